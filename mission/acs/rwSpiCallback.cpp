#include "mission/acs/rwSpiCallback.h"

#include <unistd.h>

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/acs/RwDefinitions.h"

namespace rwSpiCallback {

namespace {

using namespace RwDefinitions;

// Written by the first transfer of any wheel, and again after the kept bus file was opened anew
// (a device back after an unbind starts with its defaults): the bus file's open count at the
// last write, 0 before the first (an open file has been opened at least once). Only the wheels'
// task touches it.
unsigned opensWhenWritten = 0;

// Longer than the wheels' period, so a silent wheel's reads make one burst.
constexpr uint32_t MISSING_MARKER_QUIET_MS = 10000;

// What one exchange holds while bytes move.
struct Exchange {
  SpiComIF* comIf;
  GpioIF* gpio;
  MutexIF* mutex;
  GpioId chipSelect;
  LockWaitMode lockMode;
  uint32_t lockTimeoutMs;
  // The bus's kept file, used only while the lock is held.
  KeptDeviceFile* bus = nullptr;
};

void closeSpi(Exchange& ex) {
  if (ex.chipSelect != gpio::NO_GPIO && ex.gpio->pullHigh(ex.chipSelect) != RESULT_OK) {
    errorStream << "closeSpi: Failed to pull chip select high" << std::endl;
  }
  if (ex.mutex->unlock() != RESULT_OK) {
    errorStream << "rwSpiCallback::closeSpi: Failed to unlock mutex" << std::endl;
  }
}

ReturnCode openSpi(Exchange& ex) {
  ReturnCode result = ex.mutex->lock(ex.lockMode, ex.lockTimeoutMs);
  if (result != RESULT_OK) {
    debugStream << "rwSpiCallback::spiCallback: Failed to lock mutex" << std::endl;
    return result;
  }
  ex.bus = &ex.comIf->keptBusFile();
  // Quiet: the line below is the callback's own.
  if (!ex.bus->open(nullptr)) {
    errorStream << "rwSpiCallback::spiCallback: Failed to open device file" << std::endl;
    ex.mutex->unlock();
    return SpiComIF::SPI_OPENING_FILE_FAILED;
  }
  if (ex.chipSelect != gpio::NO_GPIO) {
    result = ex.gpio->pullLow(ex.chipSelect);
    if (result != RESULT_OK) {
      errorStream << "rwSpiCallback::spiCallback: Failed to pull chip select low" << std::endl;
      // Whatever level the line took, it must not stay selected.
      closeSpi(ex);
      return result;
    }
  }
  return RESULT_OK;
}

bool writeBytes(const Exchange& ex, const uint8_t* bytes, size_t length) {
  ssize_t written = ex.bus->write(bytes, length);
  return written >= 0 && static_cast<size_t>(written) == length;
}

// Flag, each byte as itself or as its escape pair, flag: one write per byte or pair.
bool writeFrame(const Exchange& ex, const uint8_t* frame, size_t length) {
  if (!writeBytes(ex, &FRAME_FLAG, 1)) {
    return false;
  }
  for (size_t k = 0; k < length; k++) {
    uint8_t pair[2] = {FRAME_ESCAPE, 0};
    if (frame[k] == FRAME_FLAG || frame[k] == FRAME_ESCAPE) {
      pair[1] = frame[k] == FRAME_FLAG ? ESCAPED_FLAG : ESCAPED_ESCAPE;
      if (!writeBytes(ex, pair, 2)) return false;
    } else if (!writeBytes(ex, &frame[k], 1)) {
      return false;
    }
  }
  return writeBytes(ex, &FRAME_FLAG, 1);
}

bool readByte(const Exchange& ex, uint8_t& byte) {
  if (ex.bus->read(&byte, 1) == 1) {
    return true;
  }
  errorStream << "rwSpiCallback::spiCallback: Read failed" << std::endl;
  return false;
}

// Reads and decodes one reply frame into `reply` of `maxSize` bytes. `stored` counts the bytes
// stored; `dataBegan` tells whether the frame got past its flags.
ReturnCode readFrame(const Exchange& ex, uint8_t* reply, size_t maxSize, size_t& stored, bool& dataBegan) {
  // A silent wheel answers every read without its marker: once per burst with its count. Only
  // the wheel task reads frames.
  static RepeatedLine missingMarker(MISSING_MARKER_QUIET_MS);
  auto printMissing = [](uint32_t more) {
    errorStream << "Invalid data, expected start marker" << RepeatedLine::countSuffix(more)
                << std::endl;
  };
  missingMarker.settle(printMissing);
  uint8_t byte = 0;
  if (!readByte(ex, byte)) {
    return FRAME_READ_FAILED;
  }
  if (byte != FRAME_FLAG) {
    missingMarker.occurred(printMissing);
    return START_MARKER_MISSING;
  }
  unsigned flags = 1;
  while (byte == FRAME_FLAG) {
    if (flags == MAX_IDLE_FLAGS) {
      errorStream << "rwSpiCallback::spiCallback: Empty frame timeout" << std::endl;
      return EMPTY_FRAME_TIMEOUT;
    }
    if (!readByte(ex, byte)) {
      return FRAME_READ_FAILED;
    }
    flags++;
  }
  dataBegan = true;
  if (maxSize == 0) {
    return RESULT_OK;
  }
  while (true) {
    if (byte == FRAME_ESCAPE) {
      if (!readByte(ex, byte)) {
        return FRAME_READ_FAILED;
      }
      if (byte == ESCAPED_FLAG) {
        byte = FRAME_FLAG;
      } else if (byte == ESCAPED_ESCAPE) {
        byte = FRAME_ESCAPE;
      } else {
        errorStream << "rwSpiCallback::spiCallback: Invalid substitute" << std::endl;
        return INVALID_SUBSTITUTE;
      }
    }
    reply[stored++] = byte;
    if (stored == maxSize) {
      return RESULT_OK;
    }
    if (!readByte(ex, byte)) {
      return FRAME_READ_FAILED;
    }
    if (byte == FRAME_FLAG) {
      return RESULT_OK;
    }
  }
}

}  // namespace

ReturnCode spiCallback(SpiComIF* comIf, SpiCookie* cookie, const uint8_t* sendData,
                       size_t sendLen, void* args) {
  if (args == nullptr) {
    errorStream << "rwSpiCallback::spiCallback: Pointer to handler is invalid" << std::endl;
    return RESULT_FAILED;
  }
  if (comIf == nullptr || cookie == nullptr || comIf->getMutex() == nullptr ||
      comIf->getGpioInterface() == nullptr) {
    debugStream << "rwSpiCallback::spiCallback: Mutex or GPIO interface invalid" << std::endl;
    return RESULT_FAILED;
  }
  Exchange ex{comIf, comIf->getGpioInterface(), comIf->getMutex(), cookie->getChipSelectPin(),
              LockWaitMode::WAIT_TIMEOUT, 0};
  cookie->getMutexParams(ex.lockMode, ex.lockTimeoutMs);

  ReturnCode result = openSpi(ex);
  if (result != RESULT_OK) {
    return result;
  }
  if (ex.bus->opens() != opensWhenWritten) {
    uint8_t mode = 0;
    uint32_t speed = 0;
    cookie->getSpiParameters(mode, speed, nullptr);
    comIf->setBusSpeedAndMode(mode, speed);
    opensWhenWritten = ex.bus->opens();
  }
  if (!writeFrame(ex, sendData, sendData == nullptr ? 0 : sendLen)) {
    errorStream << "rwSpiCallback::spiCallback: Write failed!" << std::endl;
    closeSpi(ex);
    return FRAME_WRITE_FAILED;
  }
  uint8_t* reply = nullptr;
  result = comIf->getReadBuffer(cookie->getSpiAddress(), &reply);
  if (result != RESULT_OK || reply == nullptr) {
    closeSpi(ex);
    return result != RESULT_OK ? result : RESULT_FAILED;
  }
  const size_t maxSize = cookie->getMaxBufferSize();

  // The wheel needs time to answer; the bus is free meanwhile.
  closeSpi(ex);
  usleep(WHEEL_REPLY_DELAY_US);
  result = openSpi(ex);
  if (result != RESULT_OK) {
    return result;
  }
  size_t stored = 0;
  bool dataBegan = false;
  result = readFrame(ex, reply, maxSize, stored, dataBegan);
  if (dataBegan) {
    cookie->setTransferSize(stored);
  }
  closeSpi(ex);
  return result;
}

}  // namespace rwSpiCallback
