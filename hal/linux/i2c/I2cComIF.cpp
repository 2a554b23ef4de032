/*
 * Serves I2C devices by carrying out each cookie's sends and reads on a kept bus file.
 * Registration stores an instance under the device address, holding its reply buffer and its own
 * descriptor, and later calls find it again through the cookie's address. A send or a read request
 * opens the file if needed, selects the target and then makes one write or read. The read leaves
 * its bytes in the instance and their count in replyLen, which readReceivedMessage hands out and
 * sets back to 0. A device must therefore be registered first, and a reply requested before it is
 * fetched.
 */
#include "hal/linux/i2c/I2cComIF.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "framework/core/serviceinterface/OsError.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {

// The bus calls print the interface's own lines; the codes come from this one table. A device
// that does not acknowledge (ENXIO, EREMOTEIO), a bus time-out or a bus that went away is a
// failed transfer of that device, never a fault of the task.
constexpr oserror::Row BUS_ERRORS[] = {
    {ENXIO, RESULT_FAILED, false},     {EREMOTEIO, RESULT_FAILED, false},
    {ETIMEDOUT, RESULT_FAILED, false}, {EIO, RESULT_FAILED, false},
    {EAGAIN, RESULT_FAILED, false},    {EINTR, RESULT_FAILED, false},
    {ENODEV, RESULT_FAILED, false},    {EBADF, RESULT_FAILED, false},
};

}  // namespace

I2cComIF::I2cComIF(ObjectId objectId) : SystemObject(objectId) {}

ReturnCode I2cComIF::initializeInterface(CookieIF* cookie) {
  if (cookie == nullptr) {
    errorStream << "I2cComIF::initializeInterface: Invalid cookie!" << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  auto* i2cCookie = cookieOfType<I2cCookie>(cookie);
  if (i2cCookie == nullptr) {
    errorStream << "I2cComIF::initializeInterface: Invalid I2C cookie!" << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  uint32_t address = i2cCookie->getAddress();
  // The address alone is the key, whichever device file the cookie names, so a second cookie with
  // address 0x48 is refused.
  if (i2cDeviceMap.find(address) != i2cDeviceMap.end()) {
    errorStream << "I2cComIF::initializeInterface: Device with address " << address
                << "already in use" << std::endl;
    return RESULT_FAILED;
  }
  // The buffer gets its full size here and is not resized later, and map nodes do not move, so
  // pointers handed out by readReceivedMessage stay valid. With a maximum reply length of 0, every
  // read request above 0 bytes is refused.
  I2cInstance instance;
  instance.replyBuffer.assign(i2cCookie->getMaxReplyLen(), 0);
  instance.file = std::make_unique<KeptDeviceFile>(i2cCookie->getDeviceFile(), "I2cComIF");
  auto inserted = i2cDeviceMap.emplace(address, std::move(instance));
  if (!inserted.second) {
    errorStream << "I2cComIF::initializeInterface: Failed to insert device with address "
                << address << "to I2C device " << "map" << std::endl;
    return RESULT_FAILED;
  }
  // Opened here and kept; a bus file missing now is tried again at every operation.
  inserted.first->second.file->open("I2cComIF::initializeInterface");
  // Success means the device is registered, not that its bus file is open.
  return RESULT_OK;
}

// Needs an open file. The target is a setting of the descriptor, so a newly opened one has none;
// that is why both transfer paths call this after open and before their write or read.
ReturnCode I2cComIF::selectTarget(KeptDeviceFile& file, uint32_t address) {
  // The address travels as the argument's value.
  if (file.ioctl(I2C_SLAVE, reinterpret_cast<void*>(static_cast<uintptr_t>(address))) < 0) {
    // Copied at once, because printing may overwrite errno before it is translated.
    int error = errno;
    warningStream << "I2cComIF: Specifying target device failed with error code " << error << "."
                  << std::endl;
    warningStream << "Error description " << strerror(error) << std::endl;
    return oserror::translate(BUS_ERRORS, error, "I2cComIF", "selectTarget");
  }
  return RESULT_OK;
}

ReturnCode I2cComIF::sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) {
  // Checked before the length: null data fails even with length 0, while valid data with length 0
  // succeeds without looking at the cookie or the bus.
  if (sendData == nullptr) {
    errorStream << "I2cComIF::sendMessage: Send Data is nullptr" << std::endl;
    return RESULT_FAILED;
  }
  if (sendLen == 0) {
    return RESULT_OK;
  }
  auto* i2cCookie = cookieOfType<I2cCookie>(cookie);
  if (i2cCookie == nullptr) {
    errorStream << "I2cComIF::sendMessage: Invalid I2C Cookie!" << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  uint32_t address = i2cCookie->getAddress();
  auto found = i2cDeviceMap.find(address);
  if (found == i2cDeviceMap.end()) {
    errorStream << "I2cComIF::sendMessage: i2cAddress of Cookie not "
                << "registered in i2cDeviceMap" << std::endl;
    return RESULT_FAILED;
  }
  KeptDeviceFile& file = *found->second.file;
  if (!file.open("I2cComIF::sendMessage")) {
    return RESULT_FAILED;
  }
  if (ReturnCode selected = selectTarget(file, address); selected != RESULT_OK) {
    return selected;
  }
  // One write call is one transaction on the bus, so the whole message has to go out in a single
  // call.
  ssize_t written = file.write(sendData, sendLen);
  if (written < 0) {
    int error = errno;
    // Only the printing goes through the burst filter; the code returned below reports every
    // failure to the caller.
    found->second.sendFailure.occurred([&](uint32_t more) {
      errorStream << "I2cComIF::sendMessage: Failed to send data to I2C device with error code "
                  << error << ". Error description: " << strerror(error) << RepeatedLine::countSuffix(more)
                  << std::endl;
    });
    return oserror::translate(BUS_ERRORS, error, "I2cComIF", "sendMessage");
  }
  // The cast is sound because negative results have already returned. With 2 of 3 bytes written
  // the send fails, and the remaining byte is not sent on its own.
  if (static_cast<size_t>(written) != sendLen) {
    // A short write sets no error number: its line says what went out instead of "Success".
    errorStream << "I2cComIF::sendMessage: Only wrote " << written << " of " << sendLen
                << " bytes" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

// The write has finished by the time sendMessage returns, so its outcome was already reported
// there.
ReturnCode I2cComIF::getSendSuccess(CookieIF*) { return RESULT_OK; }

ReturnCode I2cComIF::requestReceiveMessage(CookieIF* cookie, size_t requestLen) {
  if (requestLen == 0) {
    return RESULT_OK;
  }
  auto* i2cCookie = cookieOfType<I2cCookie>(cookie);
  if (i2cCookie == nullptr) {
    errorStream << "I2cComIF::requestReceiveMessage: Invalid I2C Cookie!" << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  uint32_t address = i2cCookie->getAddress();
  auto found = i2cDeviceMap.find(address);
  if (found == i2cDeviceMap.end()) {
    errorStream << "I2cComIF::requestReceiveMessage: i2cAddress of Cookie not "
                << "registered in i2cDeviceMap" << std::endl;
    return RESULT_FAILED;
  }
  I2cInstance& instance = found->second;
  // Cleared before the remaining checks, so that a request refused below or a file that does not
  // open leaves no earlier reply to fetch.
  instance.replyLen = 0;
  // No reply may overrun the buffer: a longer request is refused before anything is read.
  if (requestLen > instance.replyBuffer.size()) {
    warningStream << "I2cComIF::requestReceiveMessage: Requested " << requestLen
                  << " bytes, larger than the reply buffer of " << instance.replyBuffer.size()
                  << std::endl;
    return COM_IF_TOO_MUCH_DATA;
  }
  KeptDeviceFile& file = *instance.file;
  if (!file.open("I2cComIF::requestReceiveMessage")) {
    return RESULT_FAILED;
  }
  if (ReturnCode selected = selectTarget(file, address); selected != RESULT_OK) {
    instance.replyLen = 0;
    return selected;
  }
  // The read goes straight into the device's buffer, so the previous reply's bytes are gone even
  // if this one fails.
  ssize_t readLen = file.read(instance.replyBuffer.data(), requestLen);
  if (readLen < 0) {
    int error = errno;
    instance.readFailure.occurred([&](uint32_t more) {
      warningStream << "I2cComIF::requestReceiveMessage: Reading from I2C "
                    << "device failed with error code " << error << " | " << strerror(error)
                    << RepeatedLine::countSuffix(more) << std::endl;
    });
    instance.replyLen = 0;
    return oserror::translate(BUS_ERRORS, error, "I2cComIF", "requestReceiveMessage");
  }
  // A partial reply counts as none: 6 of 8 bytes give RESULT_FAILED and length 0.
  if (static_cast<size_t>(readLen) != requestLen) {
    warningStream << "I2cComIF::requestReceiveMessage: Read only " << readLen << " from "
                  << requestLen << " bytes" << std::endl;
    instance.replyLen = 0;
    return RESULT_FAILED;
  }
  // The one place where the length becomes nonzero, reached only when every requested byte has
  // arrived.
  instance.replyLen = requestLen;
  return RESULT_OK;
}

// A reply is handed out once, as the SPI and UART interfaces do: a cycle that asked for nothing
// must not parse the previous reply again.
ReturnCode I2cComIF::readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) {
  auto* i2cCookie = cookieOfType<I2cCookie>(cookie);
  if (i2cCookie == nullptr) {
    errorStream << "I2cComIF::readReceivedMessage: Invalid I2C Cookie!" << std::endl;
    return COM_IF_INVALID_COOKIE;
  }
  auto found = i2cDeviceMap.find(i2cCookie->getAddress());
  if (found == i2cDeviceMap.end()) {
    errorStream << "I2cComIF::readReceivedMessage: i2cAddress of Cookie not "
                << "found in i2cDeviceMap" << std::endl;
    return RESULT_FAILED;
  }
  // Checked before the length is cleared, so a call without output pointers does not use up the
  // reply.
  if (buffer == nullptr || size == nullptr) {
    return RESULT_FAILED;
  }
  *buffer = found->second.replyBuffer.data();
  *size = found->second.replyLen;
  // The caller has a pointer into the instance, not a copy, and the device's next read overwrites
  // it. After a 2-byte reply the first call gives size 2 and a second gives size 0, both with
  // RESULT_OK, so callers must look at the size.
  found->second.replyLen = 0;
  return RESULT_OK;
}
