/*
 * Runs the exchanges of several SPI devices over one shared device file. Registration gives each
 * device a reply buffer and points its cookie's transfer record there; sendMessage then runs a
 * regular transfer or the cookie's callback. In full duplex the reply arrives during the send, in
 * half duplex requestReceiveMessage reads it in a second exchange. The cookie's transfer size
 * doubles as the reply length: a send sets it, a failed send clears it and readReceivedMessage
 * clears it after handing it out. A regular send takes the lock, opens the file, sets mode and
 * speed, selects the chip, transfers, deselects and unlocks.
 */
#include "hal/linux/spi/SpiComIF.h"

#include <fcntl.h>

#include <iomanip>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/utility.h"

namespace {

// Base and fill character persist on the stream, so both are put back; otherwise later lines would
// print their numbers in hexadecimal. A code of 0x1a prints as 0x001a.
void printLockFailure(ReturnCode code) {
  errorStream << "SpiComIF::sendMessage: Failed to lock mutex with code " << "0x" << std::hex
              << std::setfill('0') << std::setw(4) << code << std::dec << std::setfill(' ')
              << std::endl;
}

int spiIoctl(int fd, unsigned long request, void* argument) {
  return devicefile::seam().ioctl(fd, request, argument);
}

}  // namespace

// The member devname copies the parameter before busFile moves from it. This relies on devname
// being declared before busFile in the class; the other way round the member would copy a
// moved-from string. A null GPIO interface is only reported here, and the transfers then run
// without driving a chip select.
SpiComIF::SpiComIF(ObjectId objectId, std::string devname, GpioIF* gpioComIF)
    : SystemObject(objectId),
      devname(devname),
      busFile(std::move(devname), "SpiComIF"),
      gpioComIF(gpioComIF),
      spiMutex(MutexFactory::singleton()->newMutex()) {
  if (gpioComIF == nullptr) {
    errorStream << "SpiComIF::SpiComIF: GPIO communication interface invalid!" << std::endl;
  }
}

// getMutex hands out this same pointer, so its users must be done with it before the interface is
// destroyed.
SpiComIF::~SpiComIF() { MutexFactory::singleton()->destroyMutex(spiMutex); }

// A cookie without a pin drives nothing but still takes the bus lock; one with the manual lock set
// does neither, since its commander does both.
bool SpiComIF::drivesChipSelect(const SpiCookie& cookie) {
  return cookie.getChipSelectPin() != gpio::NO_GPIO && !cookie.getManualChipSelectLock();
}

// Mode and speed belong to the whole bus: a device without chip select changes them too.
bool SpiComIF::takesBusLock(const SpiCookie& cookie) { return !cookie.getManualChipSelectLock(); }

ReturnCode SpiComIF::initializeInterface(CookieIF* cookie) {
  auto* spiCookie = cookieOfType<SpiCookie>(cookie);
  if (spiCookie == nullptr) {
    return COM_IF_INVALID_COOKIE;
  }
  uint32_t address = spiCookie->getSpiAddress();
  if (spiDeviceMap.find(address) != spiDeviceMap.end()) {
    errorStream << "SpiComIF::initializeInterface: SPI address already exists!" << std::endl;
    return RESULT_FAILED;
  }
  // The buffer is never resized and map nodes do not move, so the address stored in the cookie
  // below stays valid while later devices register.
  auto inserted =
      spiDeviceMap.emplace(address, std::vector<uint8_t>(spiCookie->getMaxBufferSize(), 0));
  if (!inserted.second) {
    errorStream << "SpiComIF::initializeInterface: Failed to insert device with address "
                << address << "to SPI device map" << std::endl;
    return RESULT_FAILED;
  }
  spiCookie->setRxBuffer(inserted.first->second.data());
  GpioId chipSelect = spiCookie->getChipSelectPin();
  // The select line rests high from registration on, so the device does not listen to exchanges
  // meant for others on the bus.
  if (chipSelect != gpio::NO_GPIO && gpioComIF != nullptr) {
    gpioComIF->pullHigh(chipSelect);
  }
  // The bus file is opened at the first registration and kept for every later exchange.
  if (!busFile.open("SpiComIF::initializeInterface", true)) {
    return RESULT_FAILED;
  }
  spi::SpiExtraParameters extra;
  uint8_t mode = 0;
  uint32_t speed = 0;
  // Only the extra parameters are used here. Mode and speed are written anew in every send,
  // because another device may have changed them in between.
  spiCookie->getSpiParameters(mode, speed, &extra);
  applyExtraParameters(extra);
  return RESULT_OK;
}

// A setting that cannot be written is reported but does not fail the registration.
void SpiComIF::applyExtraParameters(const spi::SpiExtraParameters& extra) {
  if (extra.threeWire || extra.noCs || extra.csHigh) {
    // The flags are added to the mode the driver reports, because the write replaces the whole
    // word: a reported 0x01 with csHigh becomes 0x05 and keeps its clock phase.
    uint32_t fullMode = 0;
    if (busFile.ioctl(SPI_IOC_RD_MODE32, &fullMode) < 0) {
      handleIoctlError("SpiComIF::initialiezInterface: Could not read full mode!");
    }
    if (extra.threeWire) fullMode |= SPI_3WIRE;
    if (extra.noCs) fullMode |= SPI_NO_CS;
    if (extra.csHigh) fullMode |= SPI_CS_HIGH;
    if (busFile.ioctl(SPI_IOC_WR_MODE32, &fullMode) < 0) {
      handleIoctlError("SpiComIF::initialiezInterface: Could not write full mode!");
    }
  }
  if (extra.lsbFirst) {
    uint8_t lsbFirst = 1;
    if (busFile.ioctl(SPI_IOC_WR_LSB_FIRST, &lsbFirst) < 0) {
      handleIoctlError("SpiComIF::initializeInterface: Setting LSB first failed");
    }
  }
  // 8 is the default in SpiExtraParameters, so only a differing word size costs a call.
  if (extra.bitsPerWord != 8) {
    uint8_t bits = extra.bitsPerWord;
    if (busFile.ioctl(SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) {
      handleIoctlError("SpiComIF::initializeInterface: Could not write bits per word!");
    }
  }
}

ReturnCode SpiComIF::sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) {
  auto* spiCookie = cookieOfType<SpiCookie>(cookie);
  if (spiCookie == nullptr) {
    return COM_IF_INVALID_COOKIE;
  }
  // Placed before the mode is looked at, so the limit holds for callbacks too.
  if (!fitsReplyBuffer(*spiCookie, sendLen)) {
    return COM_IF_TOO_MUCH_DATA;
  }
  switch (spiCookie->getComIfMode()) {
    case spi::SpiComIfMode::REGULAR:
      return performRegularTransfer(spiCookie, sendData, sendLen);
    case spi::SpiComIfMode::CALLBACK: {
      spi::SpiSendCallback callback = nullptr;
      void* args = nullptr;
      spiCookie->getCallback(&callback, &args);
      // The callback's result is passed on unchanged. This path does not set the transfer size, so
      // the callback must leave it at the true reply length, for instance by calling
      // performRegularTransfer. With a null callback nothing is sent and the call succeeds.
      if (callback != nullptr) {
        return callback(this, spiCookie, sendData, sendLen, args);
      }
      return RESULT_OK;
    }
    default:
      return RESULT_OK;
  }
}

// The reply lands in the device's buffer of the cookie's maximum size, byte for byte.
bool SpiComIF::fitsReplyBuffer(const SpiCookie& cookie, size_t sendLen) {
  // The limit is inclusive: with a maximum of 64, 64 bytes pass and 65 are refused.
  if (sendLen <= cookie.getMaxBufferSize()) {
    return true;
  }
  warningStream << "SpiComIF::sendMessage: Too much data sent, send length " << sendLen
                << "larger than maximum buffer length " << cookie.getMaxBufferSize()
                << std::endl;
  return false;
}

// The wait comes from the cookie, so each device can have its own timeout. On any result but
// RESULT_OK the lock is not held and the caller must not unlock it.
ReturnCode SpiComIF::lockBus(const SpiCookie& cookie) {
  LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT;
  uint32_t timeoutMs = 0;
  cookie.getMutexParams(mode, timeoutMs);
  ReturnCode result = spiMutex->lock(mode, timeoutMs);
  if (result != RESULT_OK) {
    printLockFailure(result);
  }
  return result;
}

ReturnCode SpiComIF::holdBusForCallback(SpiCookie& cookie, bool& locked) {
  // Set before anything can fail, so the caller can pass it to releaseBus after any outcome.
  locked = false;
  if (!cookie.getManualChipSelectLock()) {
    LockWaitMode waitMode = LockWaitMode::WAIT_TIMEOUT;
    uint32_t timeoutMs = 0;
    cookie.getMutexParams(waitMode, timeoutMs);
    if (ReturnCode result = spiMutex->lock(waitMode, timeoutMs); result != RESULT_OK) {
      errorStream << "SpiComIF::sendMessage: Failed to lock mutex" << std::endl;
      cookie.setTransferSize(0);
      return result;
    }
    locked = true;
  }
  if (!busFile.open("SpiComIF::sendMessage")) {
    releaseBus(locked);
    // The lock is already given back; clearing the flag keeps a later releaseBus from unlocking a
    // second time.
    locked = false;
    cookie.setTransferSize(0);
    return SPI_OPENING_FILE_FAILED;
  }
  // Mode and speed belong to the whole bus: set while it is held.
  uint8_t mode = 0;
  uint32_t speed = 0;
  cookie.getSpiParameters(mode, speed, nullptr);
  // The chip select is left alone and no zero-length clock transfer is made; a callback that needs
  // them does both itself.
  applySpeedAndMode(mode, speed);
  return RESULT_OK;
}

ReturnCode SpiComIF::performRegularTransfer(SpiCookie* spiCookie, const uint8_t* sendData,
                                            size_t sendLen) {
  if (spiCookie == nullptr) {
    return COM_IF_INVALID_COOKIE;
  }
  // Send callbacks call this directly, past the check of sendMessage.
  if (!fitsReplyBuffer(*spiCookie, sendLen)) {
    return COM_IF_TOO_MUCH_DATA;
  }
  // A callback may have pointed the record at another buffer, so it is turned back to the
  // registered one before each transfer.
  auto registered = spiDeviceMap.find(spiCookie->getSpiAddress());
  if (registered != spiDeviceMap.end()) {
    spiCookie->setRxBuffer(registered->second.data());
  }
  spiCookie->setTxBuffer(sendData);
  // This is also the length readReceivedMessage will report, as a full-duplex exchange receives
  // one byte for each byte sent: 4 out, 4 back. Every failure from here on has to go through the
  // lambda below.
  spiCookie->setTransferSize(sendLen);

  // Both choices are fixed once for the whole exchange, so each pull low has its pull high and
  // each lock its unlock.
  const bool driveCs = drivesChipSelect(*spiCookie) && gpioComIF != nullptr;
  const bool lock = takesBusLock(*spiCookie);
  // A transfer that failed received nothing: no stale bytes are read out as its reply.
  auto failed = [spiCookie](ReturnCode code) {
    spiCookie->setTransferSize(0);
    return code;
  };
  if (lock) {
    ReturnCode result = lockBus(*spiCookie);
    if (result != RESULT_OK) {
      return failed(result);
    }
  }
  // The kept file is opened again (after a failure) only under the bus lock.
  if (!busFile.open("SpiComIF::sendMessage")) {
    if (lock) spiMutex->unlock();
    return failed(SPI_OPENING_FILE_FAILED);
  }
  uint8_t mode = 0;
  uint32_t speed = 0;
  spiCookie->getSpiParameters(mode, speed, nullptr);
  applySpeedAndMode(mode, speed);
  // A zero-length transfer makes the controller take the new mode and speed before the chip
  // select moves.
  clockUpdateTransfer.len = 0;
  // A failure is reported only, and the exchange goes on.
  if (busFile.ioctl(SPI_IOC_MESSAGE(1), &clockUpdateTransfer) < 0) {
    handleIoctlError("SpiComIF::setSpiSpeedAndMode: Updating SPI default clock failed");
  }
  GpioId chipSelect = spiCookie->getChipSelectPin();
  if (driveCs) {
    ReturnCode result = gpioComIF->pullLow(chipSelect);
    if (result != RESULT_OK) {
      warningStream << "SpiComIF::sendMessage: Pulling low CS pin failed" << std::endl;
      // Whatever level the line took, it must not stay selected.
      gpioComIF->pullHigh(chipSelect);
      if (lock) spiMutex->unlock();
      return failed(result);
    }
  }
  ReturnCode transferResult = RESULT_OK;
  if (spiCookie->isFullDuplex()) {
    // The record already holds the send pointer, the reply buffer and the length, so the received
    // bytes land directly in the device's buffer.
    if (busFile.ioctl(SPI_IOC_MESSAGE(1), spiCookie->getTransfer()) < 0) {
      handleIoctlError("SpiComIF::sendMessage: ioctl error.");
      transferResult = SPI_FULL_DUPLEX_TRANSFER_FAILED;
    }
  } else {
    // This only sends. The transfer size stays at sendLen, which tells the later half-duplex read
    // how many bytes to fetch.
    ssize_t written = busFile.write(sendData, sendLen);
    if (written < 0 || static_cast<size_t>(written) != sendLen) {
      warningStream << "SpiComIF::sendMessage: Half-Duplex write operation failed!" << std::endl;
      transferResult = SPI_HALF_DUPLEX_TRANSFER_FAILED;
    }
  }
  ReturnCode releaseResult = RESULT_OK;
  // Runs after a failed transfer too, and before the unlock: the next holder of the bus must not
  // find this device still selected.
  if (driveCs) {
    gpioComIF->pullHigh(chipSelect);
  }
  if (lock) {
    releaseResult = spiMutex->unlock();
    if (releaseResult != RESULT_OK) {
      errorStream << "SpiComIF::sendMessage: Failed to unlock mutex" << std::endl;
    }
  }
  // A transfer error takes precedence over an unlock error. If only the unlock failed, the
  // transfer size stays set, because the bytes did arrive.
  if (transferResult != RESULT_OK) {
    return failed(transferResult);
  }
  return releaseResult;
}

ReturnCode SpiComIF::getSendSuccess(CookieIF*) { return RESULT_OK; }

// The requested length is ignored. A full-duplex reply came in during sendMessage, and a
// half-duplex one has the length of the last send.
ReturnCode SpiComIF::requestReceiveMessage(CookieIF* cookie, size_t) {
  auto* spiCookie = cookieOfType<SpiCookie>(cookie);
  if (spiCookie == nullptr) {
    return COM_IF_INVALID_COOKIE;
  }
  if (spiCookie->isFullDuplex()) {
    return RESULT_OK;
  }
  return performHalfDuplexReception(spiCookie);
}

ReturnCode SpiComIF::performHalfDuplexReception(SpiCookie* spiCookie) {
  // Reads as many bytes as were last sent: after a 3-byte write, 3 bytes are read. A failed send
  // left 0 here.
  size_t readSize = spiCookie->getCurrentTransferSize();
  auto registered = spiDeviceMap.find(spiCookie->getSpiAddress());
  if (registered == spiDeviceMap.end()) {
    return RESULT_FAILED;
  }
  // The transfer length came from a send of at most the buffer's size; check all the same.
  if (readSize > registered->second.size()) {
    return COM_IF_TOO_MUCH_DATA;
  }
  const bool driveCs = drivesChipSelect(*spiCookie) && gpioComIF != nullptr;
  const bool lock = takesBusLock(*spiCookie);
  if (lock) {
    ReturnCode result = lockBus(*spiCookie);
    if (result != RESULT_OK) {
      return result;
    }
  }
  // Opened under the lock like in the send path, because reopening changes the descriptor that
  // every device uses.
  if (!busFile.open("SpiComIF::requestReceiveMessage")) {
    if (lock) spiMutex->unlock();
    return SPI_OPENING_FILE_FAILED;
  }
  GpioId chipSelect = spiCookie->getChipSelectPin();
  if (driveCs) {
    gpioComIF->pullLow(chipSelect);
  }
  ReturnCode readResult = RESULT_OK;
  ssize_t readLen = busFile.read(registered->second.data(), readSize);
  // A short read is a failure as well: 3 of 4 bytes do not count as a reply.
  if (readLen < 0 || static_cast<size_t>(readLen) != readSize) {
    warningStream << "SpiComIF::sendMessage: Half-Duplex read operation failed!" << std::endl;
    readResult = SPI_HALF_DUPLEX_TRANSFER_FAILED;
  }
  if (driveCs) {
    gpioComIF->pullHigh(chipSelect);
  }
  ReturnCode releaseResult = RESULT_OK;
  if (lock) {
    releaseResult = spiMutex->unlock();
    if (releaseResult != RESULT_OK) {
      errorStream << "SpiComIF::getSendSuccess: Failed to unlock mutex" << std::endl;
    }
  }
  // The read error is the one reported when both the read and the unlock fail.
  return readResult != RESULT_OK ? readResult : releaseResult;
}

ReturnCode SpiComIF::readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) {
  auto* spiCookie = cookieOfType<SpiCookie>(cookie);
  if (spiCookie == nullptr || buffer == nullptr || size == nullptr) {
    return RESULT_FAILED;
  }
  auto registered = spiDeviceMap.find(spiCookie->getSpiAddress());
  if (registered == spiDeviceMap.end()) {
    return RESULT_FAILED;
  }
  *buffer = registered->second.data();
  *size = spiCookie->getCurrentTransferSize();
  // Each reply is given out once: after a 4-byte exchange the first call reports 4 and the next 0,
  // both with RESULT_OK. The pointer leads into the live buffer, which the device's next exchange
  // overwrites.
  spiCookie->setTransferSize(0);
  return RESULT_OK;
}

// Call it with the bus lock held and the file open. Failures are reported without stopping the
// caller's exchange.
void SpiComIF::applySpeedAndMode(uint8_t mode, uint32_t speed) {
  if (busFile.ioctl(SPI_IOC_WR_MODE, &mode) < 0) {
    handleIoctlError("SpiComIF::setSpiSpeedAndMode: Setting SPI mode failed");
  }
  if (busFile.ioctl(SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
    handleIoctlError("SpiComIF::setSpiSpeedAndMode: Setting SPI speed failed");
  }
}

// Works on the caller's descriptor instead of the kept file, so the caller answers for it being
// open and for holding the bus.
void SpiComIF::setSpiSpeedAndMode(int spiFd, uint8_t mode, uint32_t speed) {
  if (spiIoctl(spiFd, SPI_IOC_WR_MODE, &mode) < 0) {
    handleIoctlError("SpiComIF::setSpiSpeedAndMode: Setting SPI mode failed");
  }
  if (spiIoctl(spiFd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
    handleIoctlError("SpiComIF::setSpiSpeedAndMode: Setting SPI speed failed");
  }
}

// Finds the buffer without a cookie and leaves the transfer size untouched. On failure the output
// pointer is not written.
ReturnCode SpiComIF::getReadBuffer(uint32_t spiAddress, uint8_t** buffer) {
  if (buffer == nullptr) {
    return RESULT_FAILED;
  }
  auto registered = spiDeviceMap.find(spiAddress);
  if (registered == spiDeviceMap.end()) {
    return RESULT_FAILED;
  }
  *buffer = registered->second.data();
  return RESULT_OK;
}
