/*
 * Runs the configuration and measurement traffic of the RTD converters from one periodic task and
 * answers the handlers from memory. A handler's request changes the flags and thresholds in its
 * cookie; the configuration pass of a later cycle acts on them once the warm-up is over, and the
 * read pass then fills the cookie's record, which readReceivedMessage serialises. The reader mutex
 * guards the cookies and the shared cmdBuf, and is released between the two passes. A cookie takes
 * part only after initializeInterface has registered it.
 */
#include "mission/tcs/Max31865RtdReader.h"

#include <stdexcept>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/devices/sensorConversions.h"

using namespace MAX31865;

namespace {

// The reader mutex for the length of a scope, waiting without limit.
class ReaderLock {
 public:
  explicit ReaderLock(MutexIF* mutex) : mutex(mutex) {
    result = mutex != nullptr ? mutex->lock(LockWaitMode::WAIT_FOREVER, 0) : RESULT_FAILED;
  }
  ~ReaderLock() {
    if (result == RESULT_OK) mutex->unlock();
  }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;
  bool held() const { return result == RESULT_OK; }

 private:
  MutexIF* mutex;
  ReturnCode result;
};

// Joins two bytes, most significant first, whatever the host's byte order: 0x12, 0x34 gives
// 0x1234.
uint16_t bigEndian(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

}  // namespace

// The select goes low only once the bus mutex is held, so it cannot fall during another holder's
// transfer. A failure at either step, or a null mutex or gpio, leaves held() false.
Max31865RtdReader::ManualChipSelectLock::ManualChipSelectLock(MutexIF* busMutex, GpioIF* gpio,
                                                              SpiCookie* cookie,
                                                              LockWaitMode mode,
                                                              uint32_t timeoutMs)
    : busMutex(busMutex), gpio(gpio), cookie(cookie) {
  cookie->setManualChipSelectLock(true);
  if (busMutex != nullptr) lockResult = busMutex->lock(mode, timeoutMs);
  if (lockResult == RESULT_OK && gpio != nullptr) {
    pullLowResult = gpio->pullLow(cookie->getChipSelectPin());
  }
}

// Releases the bus mutex last, so the select is high again before another user gets the bus.
// pullLowResult is RESULT_OK only after a lock and a pull that worked, which also proves gpio
// non-null here.
Max31865RtdReader::ManualChipSelectLock::~ManualChipSelectLock() {
  if (pullLowResult == RESULT_OK) gpio->pullHigh(cookie->getChipSelectPin());
  cookie->setManualChipSelectLock(false);
  if (lockResult == RESULT_OK) busMutex->unlock();
}

// The chip takes the address from the first byte after a falling select only.
void Max31865RtdReader::ManualChipSelectLock::nextAccess() {
  if (!held()) return;
  gpio->pullHigh(cookie->getChipSelectPin());
  pullLowResult = gpio->pullLow(cookie->getChipSelectPin());
}

Max31865RtdReader::Max31865RtdReader(ObjectId objectId, SpiComIF* comIF, GpioIF* gpioIF)
    : SystemObject(objectId),
      readerMutex(MutexFactory::singleton()->newMutex()),
      comIF(comIF),
      gpioIF(gpioIF) {}

Max31865RtdReader::~Max31865RtdReader() { MutexFactory::singleton()->destroyMutex(readerMutex); }

ReturnCode Max31865RtdReader::initialize() {
  if (comIF != nullptr) busMutex = comIF->getMutex();
  return RESULT_OK;
}

// Configures first, so an RTD whose configuration finishes in this cycle is also read in it. With
// nothing to read the result stays RESULT_OK, and the error lines are settled either way.
ReturnCode Max31865RtdReader::performOperation(uint8_t) {
  ReturnCode result = RESULT_OK;
  if (periodicInitHandling()) {
    result = periodicReadReqHandling();
  }
  settleErrorLines();
  return result;
}

bool Max31865RtdReader::periodicInitHandling() {
  ReaderLock lock(readerMutex);
  if (!lock.held()) {
    warningStream << "Max31865RtdReader::periodicInitHandling: Mutex lock failed" << std::endl;
    return false;
  }
  for (Max31865ReaderCookie* rtd : rtds) {
    if (rtd == nullptr || !(rtd->switchedOn || rtd->readingEnabled) || rtd->configDone) {
      continue;
    }
    if (!rtd->warmUpCountdown.isExpired()) {
      continue;
    }
    // Taken anew for each RTD and released at the end of the loop body, so other bus users get a
    // turn between two chips. The reader mutex is already held, which keeps the lock order.
    ManualChipSelectLock csLock(busMutex, gpioIF, rtd->spiCookie, csLockMode, csLockTimeoutMs);
    if (!csLock.held()) {
      // The remaining RTDs wait for the next cycle.
      errorStream << "Max31865RtdReader::periodicInitHandling: Manual CS lock failed"
                  << std::endl;
      break;
    }
    configure(*rtd, csLock);
  }
  for (const Max31865ReaderCookie* rtd : rtds) {
    if (rtd != nullptr && isRead(*rtd)) return true;
  }
  return false;
}

// SPI errors are counted and printed; the RTD counts as configured all the same.
void Max31865RtdReader::configure(Max31865ReaderCookie& rtd, ManualChipSelectLock& lock) {
  SpiCookie& cookie = *rtd.spiCookie;
  // The lock's constructor has already lowered the select for this first access; the accesses
  // after it need nextAccess.
  ReturnCode result = writeCfgReg(cookie);
  if (result != RESULT_OK) handleSpiError(&rtd, result, "writeCfgReg");
  // The pending flags stay set: the thresholds are written at every configuration.
  if (rtd.lowThresholdPending) {
    lock.nextAccess();
    result = writeThreshold(cookie, WRITE_FLAG | LOW_THRESHOLD_MSB_REGISTER, rtd.lowThreshold);
    if (result != RESULT_OK) handleSpiError(&rtd, result, "writeLowThreshold");
  }
  if (rtd.highThresholdPending) {
    lock.nextAccess();
    result = writeThreshold(cookie, WRITE_FLAG | HIGH_THRESHOLD_MSB_REGISTER, rtd.highThreshold);
    if (result != RESULT_OK) handleSpiError(&rtd, result, "writeHighThreshold");
  }
  lock.nextAccess();
  result = clearFaultStatus(cookie, lock);
  if (result != RESULT_OK) handleSpiError(&rtd, result, "clearFaultStatus");
  rtd.configDone = true;
  rtd.db.isConfigured = true;
}

ReturnCode Max31865RtdReader::writeCfgReg(SpiCookie& cookie) {
  cmdBuf[0] = WRITE_FLAG | CONFIG_REGISTER;
  cmdBuf[1] = CONFIG_VALUE;
  return comIF->sendMessage(&cookie, cmdBuf, 2);
}

ReturnCode Max31865RtdReader::writeThreshold(SpiCookie& cookie, uint8_t address, uint16_t value) {
  // One access fills both threshold registers, because the chip moves on to the next address by
  // itself: 0x1234 goes out as address, 0x12, 0x34.
  cmdBuf[0] = address;
  cmdBuf[1] = static_cast<uint8_t>(value >> 8);
  cmdBuf[2] = static_cast<uint8_t>(value & 0xFF);
  return comIF->sendMessage(&cookie, cmdBuf, 3);
}

// Reads the configuration register and writes it back through faultClearConfig, so the written
// value builds on what the chip holds. Read and write are two accesses, hence the nextAccess
// between them.
ReturnCode Max31865RtdReader::clearFaultStatus(SpiCookie& cookie, ManualChipSelectLock& lock) {
  cmdBuf[0] = CONFIG_REGISTER;
  // The second byte just clocks the register out; its answer is in reply[1], since reply[0]
  // arrived while the address was being sent.
  cmdBuf[1] = 0x00;
  if (comIF->sendMessage(&cookie, cmdBuf, 2) != RESULT_OK) {
    return RESULT_FAILED;
  }
  uint8_t* reply = nullptr;
  size_t size = 0;
  ReturnCode result = comIF->readReceivedMessage(&cookie, &reply, &size);
  if (result != RESULT_OK) {
    return result;
  }
  if (reply == nullptr || size < 2) {
    return RESULT_FAILED;
  }
  const uint8_t config = reply[1];
  lock.nextAccess();
  cmdBuf[0] = WRITE_FLAG | CONFIG_REGISTER;
  cmdBuf[1] = faultClearConfig(config);
  return comIF->sendMessage(&cookie, cmdBuf, 2);
}

// Takes the reader mutex afresh, so a request applied since the configuration pass counts: an RTD
// switched off in between fails isRead and is skipped.
ReturnCode Max31865RtdReader::periodicReadReqHandling() {
  ReaderLock lock(readerMutex);
  if (!lock.held()) {
    warningStream << "Max31865RtdReader::periodicReadReqHandling: Mutex lock failed" << std::endl;
    return RESULT_FAILED;
  }
  for (Max31865ReaderCookie* rtd : rtds) {
    if (rtd == nullptr || !isRead(*rtd)) continue;
    // The later RTDs keep their last code.
    if (readRtdVal(*rtd) != RESULT_OK) return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode Max31865RtdReader::readRtdVal(Max31865ReaderCookie& rtd) {
  // Reads two registers in one access, starting at the most significant byte; the two zero bytes
  // clock them out into reply[1] and reply[2].
  cmdBuf[0] = RTD_MSB_REGISTER;
  cmdBuf[1] = 0x00;
  cmdBuf[2] = 0x00;
  if (comIF->sendMessage(rtd.spiCookie, cmdBuf, 3) != RESULT_OK) {
    handleSpiError(&rtd, RESULT_FAILED, "readRtdVal");
    return RESULT_FAILED;
  }
  uint8_t* reply = nullptr;
  size_t size = 0;
  ReturnCode result = comIF->readReceivedMessage(rtd.spiCookie, &reply, &size);
  if (result == RESULT_OK && (reply == nullptr || size < 3)) {
    result = RESULT_FAILED;
  }
  if (result != RESULT_OK) {
    // A failed transfer raises spiErrors but leaves isActive and rtdCode alone, so the handler
    // goes on seeing the last measurement.
    handleSpiError(&rtd, result, "readRtdVal");
    return RESULT_FAILED;
  }
  // Checked before the fault bit: the all-ones answer 0xFF, 0xFF has that bit set too and would
  // otherwise latch faultFlag and replace the last code.
  if (sensors::readsAsDeadChip(reply + 1, 2, true)) {
    // An idle data line (a chip unpowered or gone) reads code 0x7FFF, about 768 degrees C: no
    // measurement. The code is kept, the reading is not active until the chip answers again,
    // and the pass goes on to the other RTDs.
    rtd.db.isActive = false;
    handleSpiError(&rtd, DeviceHandlerBase::DEVICE_REPLY_INVALID, "readRtdVal");
    return RESULT_OK;
  }
  // The flag latches: a later reading without the fault bit does not clear it, an OFF request
  // does.
  if (rtdFault(reply[2])) rtd.db.faultFlag = true;
  rtd.db.rtdCode = MAX31865::rtdCode(reply[1], reply[2]);
  // From the first read on the code is a measurement.
  rtd.db.isActive = true;
  return RESULT_OK;
}

// Throws on a cookie of another type or an index out of range; a failing SPI set-up is returned
// and the RTD stays unregistered. The pointer is kept, so the cookie must outlive the cycles. The
// table is written without the reader mutex, so registration comes before the cycles start.
ReturnCode Max31865RtdReader::initializeInterface(CookieIF* cookie) {
  auto* rtd = dynamic_cast<Max31865ReaderCookie*>(cookie);
  if (rtd == nullptr) {
    throw std::invalid_argument("Invalid MAX31865 Reader Cookie");
  }
  ReturnCode result = comIF != nullptr ? comIF->initializeInterface(rtd->spiCookie)
                                       : RESULT_FAILED;
  if (result != RESULT_OK) {
    return result;
  }
  if (rtd->rtdIndex >= NUM_RTDS) {
    throw std::invalid_argument("Invalid RTD index");
  }
  rtds[rtd->rtdIndex] = rtd;
  return RESULT_OK;
}

ReturnCode Max31865RtdReader::sendMessage(CookieIF* cookie, const uint8_t* sendData,
                                          size_t sendLen) {
  if (sendLen == 0) {
    return RESULT_OK;
  }
  auto* rtd = dynamic_cast<Max31865ReaderCookie*>(cookie);
  if (rtd == nullptr || sendData == nullptr) {
    return RESULT_FAILED;
  }
  ReaderLock lock(readerMutex);
  if (!lock.held()) {
    warningStream << "Max31865RtdReader::sendMessage: Mutex lock failed" << std::endl;
    return RESULT_FAILED;
  }
  return applyRequest(*rtd, sendData, sendLen);
}

void Max31865RtdReader::switchOn(Max31865ReaderCookie& rtd, bool reading, const uint8_t* data,
                                 size_t length) {
  if (!rtd.switchedOn) {
    rtd.warmUpCountdown.restartWithTimeout(WARM_UP_MS);
    rtd.switchedOn = true;
    rtd.configDone = false;
    rtd.readingEnabled = reading;
  } else if (reading) {
    rtd.readingEnabled = true;
  } else {
    // ON to an RTD that is on: nothing, its thresholds included.
    return;
  }
  // The request holds the command, then the low and the high threshold, both big-endian, at
  // offsets 1 and 3. If the RTD is already configured, they are written at its next configuration.
  if (length == REQUEST_WITH_THRESHOLDS_LEN) {
    rtd.lowThreshold = bigEndian(data + 1);
    rtd.highThreshold = bigEndian(data + 3);
    rtd.lowThresholdPending = true;
    rtd.highThresholdPending = true;
  }
}

ReturnCode Max31865RtdReader::applyRequest(Max31865ReaderCookie& rtd, const uint8_t* data,
                                           size_t length) {
  switch (data[0]) {
    case RTD_CMD_ON:
    case RTD_CMD_ACTIVE:
      // A request cut short within its thresholds is refused, not half applied.
      if (length != 1 && length != REQUEST_WITH_THRESHOLDS_LEN) {
        return RESULT_FAILED;
      }
      switchOn(rtd, data[0] == RTD_CMD_ACTIVE, data, length);
      return RESULT_OK;
    case RTD_CMD_LOW_THRESHOLD:
    case RTD_CMD_HIGH_THRESHOLD: {
      if (length != THRESHOLD_REQUEST_LEN) {
        return RESULT_FAILED;
      }
      const bool low = data[0] == RTD_CMD_LOW_THRESHOLD;
      (low ? rtd.lowThreshold : rtd.highThreshold) = bigEndian(data + 1);
      (low ? rtd.lowThresholdPending : rtd.highThresholdPending) = true;
      return RESULT_OK;
    }
    case RTD_CMD_OFF:
      // Thresholds, their pending flags, rtdCode and spiErrors survive the OFF, so a later
      // switch-on without thresholds writes the old ones again.
      rtd.switchedOn = false;
      rtd.configDone = false;
      rtd.readingEnabled = false;
      // The next start-up waits for a new configuration and a new first read.
      rtd.db.isConfigured = false;
      rtd.db.isActive = false;
      rtd.db.faultFlag = false;
      return RESULT_OK;
    default:
      if (data[0] >= FIRST_INVALID_REQUEST) {
        warningStream << "Max31865RtdReader::sendMessage: Invalid command" << std::endl;
        return RESULT_FAILED;
      }
      return RESULT_OK;
  }
}

// Nothing is outstanding between the calls: sendMessage has applied the request when it returns,
// and readReceivedMessage builds the reply itself.
ReturnCode Max31865RtdReader::getSendSuccess(CookieIF*) { return RESULT_OK; }

ReturnCode Max31865RtdReader::requestReceiveMessage(CookieIF*, size_t) { return RESULT_OK; }

// No SPI transfer happens here: the handler gets the record as it stands. The returned pointer
// leads into the cookie's own buffer, so the bytes hold until the next call for the same cookie
// overwrites them.
ReturnCode Max31865RtdReader::readReceivedMessage(CookieIF* cookie, uint8_t** buffer,
                                                  size_t* size) {
  ReaderLock lock(readerMutex);
  auto* rtd = dynamic_cast<Max31865ReaderCookie*>(cookie);
  if (!lock.held() || rtd == nullptr || buffer == nullptr || size == nullptr) {
    return RESULT_FAILED;
  }
  uint8_t* cursor = rtd->exchangeBuffer;
  size_t written = 0;
  if (rtd->db.serialize(&cursor, &written, sizeof(rtd->exchangeBuffer), ByteOrder::HOST) !=
      RESULT_OK) {
    return RESULT_FAILED;
  }
  *buffer = rtd->exchangeBuffer;
  *size = written;
  return RESULT_OK;
}

// Changes the record's counter, so the callers in the cycle hold the reader mutex. ctx is matched
// by text against SPI_CONTEXTS; an unknown context, a null cookie or an index out of range has no
// ErrorLine and is printed at once.
ReturnCode Max31865RtdReader::handleSpiError(Max31865ReaderCookie* cookie, ReturnCode result,
                                             const char* ctx) {
  if (cookie != nullptr) cookie->db.spiErrors = cookie->db.spiErrors.get() + 1;
  size_t context = 0;
  while (context < CONTEXT_COUNT && std::strcmp(SPI_CONTEXTS[context], ctx) != 0) context++;
  if (cookie == nullptr || cookie->rtdIndex >= NUM_RTDS || context == CONTEXT_COUNT) {
    printSpiError(ctx, result, 0);
    return result;
  }
  ErrorLine& error = errorLines[cookie->rtdIndex][context];
  error.lastCode = result;
  error.line.occurred([&](uint32_t more) { printSpiError(ctx, result, more); });
  return result;
}

void Max31865RtdReader::printSpiError(const char* ctx, ReturnCode result, uint32_t more) {
  warningStream << "Max31865RtdReader::handleSpiError: " << ctx << " | Failed with result "
                << result << RepeatedLine::countSuffix(more) << std::endl;
}

void Max31865RtdReader::settleErrorLines() {
  for (auto& rtd : errorLines) {
    for (size_t context = 0; context < CONTEXT_COUNT; context++) {
      ErrorLine& error = rtd[context];
      error.line.settle(
          [&](uint32_t more) { printSpiError(SPI_CONTEXTS[context], error.lastCode, more); });
    }
  }
}
