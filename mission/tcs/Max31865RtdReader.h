#pragma once

#include <array>
#include <cstring>
#include <iterator>

#include "framework/core/ipc/MutexIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "hal/linux/gpio/GpioIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "mission/tcs/Max31865ReaderCookie.h"

// All SPI traffic of the sixteen MAX31865 converters, in its own task: each cycle it configures
// the chips switched on (after their warm-up) and reads the chips to be read. To the handlers
// it is their communication interface: a request is one byte applied to the RTD's cookie, a
// reply the RTD's serialised exchange record. Lock order: the reader mutex, then the bus mutex.
class Max31865RtdReader : public SystemObject,
                          public ExecutableObjectIF,
                          public DeviceCommunicationIF {
 public:
  Max31865RtdReader(ObjectId objectId, SpiComIF* comIF, GpioIF* gpioIF);
  ~Max31865RtdReader() override;

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode) override;

  ReturnCode initializeInterface(CookieIF* cookie) override;
  ReturnCode sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) override;
  ReturnCode getSendSuccess(CookieIF* cookie) override;
  ReturnCode requestReceiveMessage(CookieIF* cookie, size_t requestLen) override;
  ReturnCode readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) override;

  // Counts the error on the RTD, prints it with its context and returns the code.
  ReturnCode handleSpiError(Max31865ReaderCookie* cookie, ReturnCode result, const char* ctx);

 private:
  // Holds the bus mutex and the RTD's chip select for a configuration sequence; each access
  // inside it is framed by its own select (nextAccess raises and lowers it between two).
  class ManualChipSelectLock {
   public:
    ManualChipSelectLock(MutexIF* busMutex, GpioIF* gpio, SpiCookie* cookie, LockWaitMode mode,
                         uint32_t timeoutMs);
    ~ManualChipSelectLock();
    ManualChipSelectLock(const ManualChipSelectLock&) = delete;
    ManualChipSelectLock& operator=(const ManualChipSelectLock&) = delete;
    bool held() const { return lockResult == RESULT_OK && pullLowResult == RESULT_OK; }
    void nextAccess();

   private:
    MutexIF* busMutex;
    GpioIF* gpio;
    SpiCookie* cookie;
    ReturnCode lockResult = RESULT_FAILED;
    ReturnCode pullLowResult = RESULT_FAILED;
  };

  // True when some RTD is on, to be read and configured.
  bool periodicInitHandling();
  ReturnCode periodicReadReqHandling();
  // Steps 4 to 8 of a configuration, under the lock.
  void configure(Max31865ReaderCookie& rtd, ManualChipSelectLock& lock);
  ReturnCode writeCfgReg(SpiCookie& cookie);
  ReturnCode writeThreshold(SpiCookie& cookie, uint8_t address, uint16_t value);
  ReturnCode clearFaultStatus(SpiCookie& cookie, ManualChipSelectLock& lock);
  ReturnCode readRtdVal(Max31865ReaderCookie& rtd);
  ReturnCode applyRequest(Max31865ReaderCookie& rtd, const uint8_t* data, size_t length);
  static void switchOn(Max31865ReaderCookie& rtd, bool reading, const uint8_t* data,
                       size_t length);
  static bool isRead(const Max31865ReaderCookie& rtd) {
    return rtd.switchedOn && rtd.readingEnabled && rtd.configDone;
  }

  // The contexts of handleSpiError; a failure that repeats prints its line once per burst and
  // then its count, per RTD and context.
  static constexpr const char* SPI_CONTEXTS[] = {"writeCfgReg", "writeLowThreshold",
                                                 "writeHighThreshold", "clearFaultStatus",
                                                 "readRtdVal"};
  static constexpr size_t CONTEXT_COUNT = std::size(SPI_CONTEXTS);
  struct ErrorLine {
    RepeatedLine line;
    ReturnCode lastCode = RESULT_OK;
  };
  void printSpiError(const char* ctx, ReturnCode result, uint32_t more);
  void settleErrorLines();

  std::array<Max31865ReaderCookie*, MAX31865::NUM_RTDS> rtds{};
  std::array<std::array<ErrorLine, CONTEXT_COUNT>, MAX31865::NUM_RTDS> errorLines;
  uint8_t cmdBuf[4] = {};
  MutexIF* readerMutex = nullptr;
  SpiComIF* comIF;
  GpioIF* gpioIF;
  MutexIF* busMutex = nullptr;
  LockWaitMode csLockMode = LockWaitMode::WAIT_FOREVER;
  uint32_t csLockTimeoutMs = 0;
};
