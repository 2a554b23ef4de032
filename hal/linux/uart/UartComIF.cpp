/*
 * Opens and configures serial ports through termios and moves bytes between them and the callers.
 * initializeInterface has to succeed first for a device: it creates the map entry, with descriptor
 * and reply buffer, that the send, receive, flush and wait calls look up by device file. Receiving
 * takes two steps: requestReceiveMessage reads from the line into the entry's buffer, and
 * readReceivedMessage then hands that buffer out. Canonical mode gathers whole lines, while the
 * other mode reads raw bytes and can complete a fixed-size reply over several requests.
 */
#include "hal/linux/uart/UartComIF.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "framework/core/serviceinterface/OsError.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"

namespace {

// termios speed of each baud-rate index, the same number of bit/s.
constexpr speed_t BAUD_RATES[] = {
    B50,     B75,     B110,     B134,     B150,     B200,     B300,     B600,
    B1200,   B1800,   B2400,    B4800,    B9600,    B19200,   B38400,   B57600,
    B115200, B230400, B460800,  B500000,  B576000,  B921600,  B1000000, B1152000,
    B1500000, B2000000, B2500000, B3000000, B3500000, B4000000,
};

// A raw read of the line (no line of its own is printed for it): nothing waiting or an
// interrupted call is no fault of the line; a line that went away (EIO) or a bad descriptor is.
constexpr oserror::Row READ_ERRORS[] = {
    {EAGAIN, RESULT_FAILED, false},
    {EINTR, RESULT_FAILED, false},
    {EIO, RESULT_FAILED, false},
    {EBADF, RESULT_FAILED, false},
};
// A canonical read: no whole line waiting ends the request without a reply.
constexpr oserror::Row CANONICAL_READ_ERRORS[] = {
    {EAGAIN, RESULT_OK, false},
    {EINTR, RESULT_OK, false},
};

}  // namespace

UartComIF::UartComIF(ObjectId objectId) : SystemObject(objectId) {}

ReturnCode UartComIF::initializeInterface(CookieIF* cookie) {
  if (cookie == nullptr) {
    return COM_IF_INVALID_COOKIE;
  }
  auto* uartCookie = cookieOfType<UartCookie>(cookie);
  if (uartCookie == nullptr) {
    errorStream << "UartComIF::initializeInterface: Invalid UART Cookie!" << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  const std::string& deviceFile = uartCookie->getDeviceFile();
  // A device file already registered is refused before anything is opened, so a second cookie
  // cannot change the settings of a port in use.
  if (uartDeviceMap.find(deviceFile) != uartDeviceMap.end()) {
    warningStream << "UartComIF::initializeInterface: UART device " << deviceFile
                  << " already in use" << std::endl;
    return RESULT_FAILED;
  }
  int fd = configureUartPort(uartCookie);
  if (fd < 0) {
    return RESULT_FAILED;
  }
  UartElements elements;
  elements.fileDescriptor = fd;
  // Sized once from the cookie; the read handlers take their limits from this size, so it is the
  // longest reply the device can deliver.
  elements.replyBuffer.assign(uartCookie->getMaxReplyLen(), 0);
  auto inserted = uartDeviceMap.emplace(deviceFile, std::move(elements));
  if (!inserted.second) {
    warningStream << "UartComIF::initializeInterface: Failed to insert device " << deviceFile
                  << "to UART device map" << std::endl;
    // Without a map entry nothing would hold this descriptor any more, so it is closed here.
    close(fd);
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

// Takes the port's current settings, changes only what the cookie and the fixed options cover, and
// writes them back. A negative return means the port could not be opened, and the caller then
// registers nothing.
int UartComIF::configureUartPort(UartCookie* uartCookie) {
  const std::string& deviceFile = uartCookie->getDeviceFile();
  int flags = O_RDWR;
  // VMIN and VTIME have no effect on canonical reads, so only O_NONBLOCK keeps such a read from
  // blocking until a whole line has arrived.
  if (uartCookie->getUartMode() == UartMode::CANONICAL) {
    flags |= O_NONBLOCK;
  }
  std::string path = FixedPaths::resolve(deviceFile.c_str());
  int fd = path.empty() ? -1 : open(path.c_str(), flags);
  if (fd < 0) {
    // An empty path means open was not called, so errno says nothing about this failure and a
    // fixed error code is reported instead.
    int error = path.empty() ? ENAMETOOLONG : errno;
    warningStream << "UartComIF::configureUartPort: Failed to open uart " << deviceFile
                  << "with error code " << error << strerror(error) << std::endl;
    return fd;
  }
  termios options{};
  if (tcgetattr(fd, &options) != 0) {
    // Saved before printing, because stream output may itself change errno.
    int error = errno;
    warningStream << "UartComIF::configureUartPort: Error " << error
                  << "from tcgetattr: " << strerror(error) << std::endl;
    return fd;
  }
  if (uartCookie->getInputShouldBeFlushed()) {
    tcflush(fd, TCIFLUSH);
  }
  configureOptions(options, *uartCookie);
  if (tcsetattr(fd, TCSANOW, &options) != 0) {
    int error = errno;
    warningStream << "UartComIF::configureUartPort: Failed to set options with error " << error
                  << ": " << strerror(error) << std::endl;
  }
  return fd;
}

// Works on the structure alone; nothing reaches the port until the caller passes it to tcsetattr.
// As the structure starts with the port's earlier settings, the helpers clear a flag or field
// before setting it, so no old value shows through.
void UartComIF::configureOptions(termios& options, const UartCookie& cookie) {
  setParityOptions(options, cookie);
  setStopBitOptions(options, cookie);
  setDatasizeOptions(options, cookie);
  setFixedOptions(options, cookie);
  // A read returns at once with what is there.
  options.c_cc[VTIME] = 0;
  // With both values zero, a non-canonical read that finds nothing returns 0 instead of waiting,
  // which handleNoncanonicalRead counts as silence.
  options.c_cc[VMIN] = 0;
  configureBaudrate(options, cookie.getBaudrate());
}

// Parity is switched off first, so NONE needs no case of its own. PARODD only chooses between odd
// and even and has no effect while PARENB is clear.
void UartComIF::setParityOptions(termios& options, const UartCookie& cookie) {
  options.c_cflag &= ~PARENB;
  switch (cookie.getParity()) {
    case UartParity::EVEN:
      options.c_cflag |= PARENB;
      options.c_cflag &= ~PARODD;
      break;
    case UartParity::ODD:
      options.c_cflag |= PARENB;
      options.c_cflag |= PARODD;
      break;
    default:
      break;
  }
}

void UartComIF::setStopBitOptions(termios& options, const UartCookie& cookie) {
  options.c_cflag &= ~CSTOPB;
  if (cookie.getStopBits() == UartStopBits::TWO_STOP_BITS) {
    options.c_cflag |= CSTOPB;
  }
}

void UartComIF::setDatasizeOptions(termios& options, const UartCookie& cookie) {
  // The size is a field of several bits, not a single flag. Without clearing it, CS7 combined with
  // an old CS8 would still read as CS8.
  options.c_cflag &= ~CSIZE;
  switch (cookie.getBitsPerWord()) {
    case UartBitsPerWord::BITS_5:
      options.c_cflag |= CS5;
      break;
    case UartBitsPerWord::BITS_6:
      options.c_cflag |= CS6;
      break;
    case UartBitsPerWord::BITS_7:
      options.c_cflag |= CS7;
      break;
    case UartBitsPerWord::BITS_8:
      options.c_cflag |= CS8;
      break;
    default:
      warningStream << "UartComIF::setDatasizeOptions: Invalid size specified" << std::endl;
      break;
  }
}

void UartComIF::setFixedOptions(termios& options, const UartCookie& cookie) {
  options.c_cflag &= ~CRTSCTS;
  // CREAD enables the receiver, and CLOCAL ignores the modem control lines, so the port works
  // without a carrier signal.
  options.c_cflag |= CREAD | CLOCAL;
  // With ISIG off, received bytes such as 0x03 stay data instead of raising a signal.
  options.c_lflag &= ~(ECHO | ECHOE | ECHONL | ISIG);
  if (cookie.getUartMode() == UartMode::CANONICAL) {
    options.c_lflag |= ICANON;
  } else {
    options.c_lflag &= ~ICANON;
  }
  // With software flow control off, the bytes 0x11 and 0x13 arrive as data instead of starting and
  // stopping the output.
  options.c_iflag &= ~(IXON | IXOFF | IXANY);
  // Input bytes pass unchanged. As a carriage return is not turned into a newline, it does not end
  // a line in canonical mode.
  options.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
  // Without output processing, a newline byte in a binary message is not expanded to carriage
  // return and newline.
  options.c_oflag &= ~(OPOST | ONLCR);
}

void UartComIF::configureBaudrate(termios& options, UartBaudRate baudrate) {
  // The enum value is the position in BAUD_RATES, so both lists must keep the same order:
  // RATE_9600 is 12 and picks B9600. An index past the table leaves the port's current speed in
  // place.
  auto index = static_cast<size_t>(baudrate);
  if (index >= sizeof(BAUD_RATES) / sizeof(BAUD_RATES[0])) {
    warningStream << "UartComIF::configureBaudrate: Baudrate not supported" << std::endl;
    return;
  }
  cfsetispeed(&options, BAUD_RATES[index]);
  cfsetospeed(&options, BAUD_RATES[index]);
}

// Succeeds only if one write call takes the whole message. An empty message succeeds before the
// cookie or the device is looked at.
ReturnCode UartComIF::sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) {
  if (sendLen == 0) {
    return RESULT_OK;
  }
  if (sendData == nullptr) {
    warningStream << "UartComIF::sendMessage: Send data is nullptr" << std::endl;
    return RESULT_FAILED;
  }
  auto* uartCookie = cookieOfType<UartCookie>(cookie);
  if (uartCookie == nullptr) {
    warningStream << "UartComIF::sendMessasge: Invalid UART Cookie!" << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  auto found = uartDeviceMap.find(uartCookie->getDeviceFile());
  if (found == uartDeviceMap.end()) {
    debugStream << "UartComIF::sendMessage: Device file " << uartCookie->getDeviceFile()
                << "not in UART map" << std::endl;
    return RESULT_FAILED;
  }
  ssize_t written = write(found->second.fileDescriptor, sendData, sendLen);
  if (written < 0) {
    int error = errno;
    errorStream << "UartComIF::sendMessage: Failed to send data with error code " << error
                << ": Error description: " << strerror(error) << std::endl;
    return RESULT_FAILED;
  }
  // Part of the message is already out at this point, so a caller that sends it again repeats
  // those bytes on the line.
  if (static_cast<size_t>(written) != sendLen) {
    // A short write sets no error number: its line says what went out instead of "Success".
    errorStream << "UartComIF::sendMessage: Only wrote " << written << " of " << sendLen
                << " bytes" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

// sendMessage has already returned the outcome of its write, so there is nothing left to ask for
// here.
ReturnCode UartComIF::getSendSuccess(CookieIF*) { return RESULT_OK; }

// The read from the line happens here, not in readReceivedMessage. Canonical mode ignores
// requestLen, since the length of the lines decides how much arrives.
ReturnCode UartComIF::requestReceiveMessage(CookieIF* cookie, size_t requestLen) {
  auto* uartCookie = cookieOfType<UartCookie>(cookie);
  if (uartCookie == nullptr) {
    debugStream << "UartComIF::requestReceiveMessage: Invalid Uart Cookie!" << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  UartMode mode = uartCookie->getUartMode();
  if (mode == UartMode::NON_CANONICAL && requestLen == 0) {
    return RESULT_OK;
  }
  auto found = uartDeviceMap.find(uartCookie->getDeviceFile());
  if (found == uartDeviceMap.end()) {
    debugStream << "UartComIF::requestReceiveMessage: Device file "
                << uartCookie->getDeviceFile() << " not in uart map" << std::endl;
    return RESULT_FAILED;
  }
  switch (mode) {
    case UartMode::CANONICAL:
      return handleCanonicalRead(*uartCookie, found->second);
    case UartMode::NON_CANONICAL:
      return handleNoncanonicalRead(*uartCookie, found->second, requestLen);
    default:
      return RESULT_FAILED;
  }
}

// Makes up to the cookie's number of read cycles, each taking at most one line and placing it
// behind the previous one. Running out of lines early is a success, with replyLen telling how much
// was gathered.
ReturnCode UartComIF::handleCanonicalRead(UartCookie& cookie, UartElements& device) {
  // The buffer's own size bounds every read, whatever the cookie says.
  const size_t capacity = device.replyBuffer.size();
  device.replyLen = 0;
  size_t gathered = 0;
  for (uint8_t cycle = 0; cycle < cookie.getReadCycles(); cycle++) {
    // Checked before each read, so a buffer that is exactly full fails only if another cycle
    // follows. With 64 bytes of space and three cycles, lines of 40 and 24 bytes fill it and the
    // third cycle returns UART_READ_OVERFLOW.
    if (gathered >= capacity) {
      warningStream << "UartComIF::requestReceiveMessage: Next read would cause overflow!"
                    << std::endl;
      return UART_READ_OVERFLOW;
    }
    ssize_t readLen =
        read(device.fileDescriptor, device.replyBuffer.data() + gathered, capacity - gathered);
    if (readLen < 0) {
      int error = errno;
      ReturnCode result = oserror::translate(CANONICAL_READ_ERRORS, error, "UartComIF",
                                             "handleCanonicalRead", UART_READ_FAILED);
      // UART_READ_FAILED is the fallback given to translate, so it marks an error that has no row
      // in the table; the caller sees it as RESULT_FAILED.
      if (result == UART_READ_FAILED) {
        warningStream << "UartComIF::handleCanonicalRead: read failed with code" << error
                      << ": " << strerror(error) << std::endl;
        return RESULT_FAILED;
      }
      return result;
    }
    if (readLen == 0) {
      return RESULT_OK;
    }
    gathered += static_cast<size_t>(readLen);
    device.replyLen += static_cast<size_t>(readLen);
  }
  return RESULT_OK;
}

// Makes one read per request. A fixed-size reply that comes in pieces fails each request until it
// is complete: if 4 of 10 bytes arrive, they are kept, and the next request for 10 reads the other
// 6 behind them.
ReturnCode UartComIF::handleNoncanonicalRead(UartCookie& cookie, UartElements& device,
                                             size_t requestLen) {
  if (requestLen > device.replyBuffer.size()) {
    warningStream << "UartComIF::requestReceiveMessage: Next read would cause overflow!"
                  << std::endl;
    return UART_READ_OVERFLOW;
  }
  const bool fixedSize = cookie.isReplySizeFixed();
  if (device.partialLen > 0 && (!fixedSize || device.partialTarget != requestLen)) {
    // Kept for a reply of another length: it cannot be the start of this one.
    warningStream << "UartComIF::requestReceiveMessage: Dropped " << device.partialLen
                  << " bytes of an incomplete reply of " << device.partialTarget << " bytes"
                  << std::endl;
    device.partialLen = 0;
  }
  const size_t kept = device.partialLen;
  // The kept length is below requestLen here, because only an incomplete reply of this same length
  // survives the check above. The subtraction therefore cannot wrap, and the read stays inside the
  // buffer.
  ssize_t readLen = read(device.fileDescriptor, device.replyBuffer.data() + kept, requestLen - kept);
  if (readLen < 0) {
    // The kept length is left alone, so the start of a reply survives a failed read.
    return oserror::translate(READ_ERRORS, errno, "UartComIF", "requestReceiveMessage");
  }
  const size_t gathered = kept + static_cast<size_t>(readLen);
  if (fixedSize && gathered != requestLen) {
    // The rest follows: the next request reads it behind what came now.
    device.partialLen = gathered;
    device.partialTarget = requestLen;
    auto printShort = [&](uint32_t more) {
      warningStream << "UartComIF::requestReceiveMessage: Only read " << gathered << " of "
                    << requestLen << " bytes" << RepeatedLine::countSuffix(more) << std::endl;
    };
    // Only complete silence goes through the repeat counter; a partial reply is printed each time.
    if (gathered == 0) {
      device.silence.occurred(printShort);
    } else {
      printShort(0);
    }
    return RESULT_FAILED;
  }
  device.partialLen = 0;
  // Set only for an accepted reply. With no fixed size, any length counts, including zero.
  device.replyLen = gathered;
  return RESULT_OK;
}

// Hands out a pointer into the device's own buffer, not a copy, so the caller must use the bytes
// before the next receive request overwrites them.
ReturnCode UartComIF::readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) {
  auto* uartCookie = cookieOfType<UartCookie>(cookie);
  if (uartCookie == nullptr) {
    debugStream << "UartComIF::readReceivedMessage: Invalid uart cookie!" << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  auto found = uartDeviceMap.find(uartCookie->getDeviceFile());
  if (found == uartDeviceMap.end()) {
    debugStream << "UartComIF::readReceivedMessage: Device file " << uartCookie->getDeviceFile()
                << " not in uart map" << std::endl;
    return RESULT_FAILED;
  }
  if (buffer == nullptr || size == nullptr) {
    return RESULT_FAILED;
  }
  *buffer = found->second.replyBuffer.data();
  *size = found->second.replyLen;
  // A reply is delivered once: a second call without a new request succeeds with length 0.
  found->second.replyLen = 0;
  return RESULT_OK;
}

ReturnCode UartComIF::flushUartRxBuffer(CookieIF* cookie) {
  return flush(cookie, TCIFLUSH, "UartComIF::flushUartRxBuffer: Invalid uart cookie!");
}

// Also discards output that was written but not yet transmitted, so the end of a message just sent
// can be lost.
ReturnCode UartComIF::flushUartTxAndRxBuf(CookieIF* cookie) {
  return flush(cookie, TCIOFLUSH, "UartComIF::flushUartTxAndRxBuf: Invalid uart cookie!");
}

// Only unread data in the driver and an incomplete reply are dropped. A complete reply not yet
// fetched keeps its length and can still be read.
ReturnCode UartComIF::flush(CookieIF* cookie, int queue, const char* invalidCookieText) {
  auto* uartCookie = cookieOfType<UartCookie>(cookie);
  if (uartCookie == nullptr) {
    warningStream << invalidCookieText << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  auto found = uartDeviceMap.find(uartCookie->getDeviceFile());
  if (found == uartDeviceMap.end()) {
    return RESULT_FAILED;
  }
  tcflush(found->second.fileDescriptor, queue);
  // What was kept of an incomplete reply is discarded input too.
  found->second.partialLen = 0;
  return RESULT_OK;
}

ReturnCode UartComIF::waitForInput(CookieIF* cookie, uint32_t timeoutMs) {
  auto* uartCookie = cookieOfType<UartCookie>(cookie);
  if (uartCookie == nullptr) return COM_IF_INVALID_COOKIE;
  auto found = uartDeviceMap.find(uartCookie->getDeviceFile());
  if (found == uartDeviceMap.end() || found->second.fileDescriptor < 0) return RESULT_FAILED;
  const int fd = found->second.fileDescriptor;
  pollfd waiter{fd, POLLIN, 0};
  // Taken before polling, so the sleep below ends at the requested time, however early the poll
  // returned.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int ready = 0;
  do {
    ready = poll(&waiter, 1, static_cast<int>(timeoutMs));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return RESULT_FAILED;
  int waiting = 0;
  // A hang-up can be reported while bytes are still buffered. FIONREAD counts them, so the last
  // data is still announced and only an empty line is slept out.
  if (ready > 0 && (waiter.revents & (POLLHUP | POLLERR)) != 0 &&
      (ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0)) {
    // A line whose other end went away wakes every poll at once with nothing to read: the wait
    // is slept out, or its callers would spin on it until their time limits.
    std::this_thread::sleep_until(end);
    return NO_INPUT;
  }
  return ready > 0 && (waiter.revents & POLLIN) != 0 ? RESULT_OK : NO_INPUT;
}
