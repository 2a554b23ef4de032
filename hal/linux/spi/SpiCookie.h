#pragma once

#include <linux/spi/spidev.h>

#include <cstdint>

#include "framework/core/ipc/MutexIF.h"
#include "framework/fdir/devicehandlers/CookieIF.h"
#include "hal/linux/gpio/gpioDefinitions.h"

class SpiComIF;
class SpiCookie;

namespace spi {

enum class SpiComIfMode : uint32_t { REGULAR = 0, CALLBACK = 1 };

// Settings written once when the device registers.
struct SpiExtraParameters {
  uint8_t bitsPerWord = 8;
  bool noCs = false;
  bool csHigh = false;
  bool threeWire = false;
  bool lsbFirst = false;
};

// The spidev mode byte: bit 0 clock phase, bit 1 clock polarity.
enum SpiModes : uint8_t { MODE_0 = 0, MODE_1 = 1, MODE_2 = 2, MODE_3 = 3 };

// Performs the whole exchange of a device that needs more than one plain transfer.
using SpiSendCallback = ReturnCode (*)(SpiComIF* comIf, SpiCookie* cookie, const uint8_t* sendData,
                                       size_t sendLen, void* args);

}  // namespace spi

// One device on an SPI bus. The transfer record points at the interface's reply buffer once
// the device is registered.
class SpiCookie final : public CookieIF {
 public:
  SpiCookie(uint32_t spiAddress, GpioId chipSelect, uint32_t maxSize, uint8_t spiMode,
            uint32_t spiSpeed);
  SpiCookie(uint32_t spiAddress, GpioId chipSelect, uint32_t maxSize, uint8_t spiMode,
            uint32_t spiSpeed, spi::SpiSendCallback callback, void* args);

  uint32_t getSpiAddress() const { return spiAddress; }
  GpioId getChipSelectPin() const { return chipSelectPin; }
  spi::SpiComIfMode getComIfMode() const { return comIfMode; }
  uint32_t getMaxBufferSize() const { return maxSize; }
  void getSpiParameters(uint8_t& mode, uint32_t& speed, spi::SpiExtraParameters* extra) const;
  void setSpiParameters(uint8_t mode, uint32_t speed);
  spi::SpiExtraParameters& extraParameters() { return extra; }

  void setTransferSize(size_t size) { transfer.len = static_cast<uint32_t>(size); }
  size_t getCurrentTransferSize() const { return transfer.len; }
  void setTxBuffer(const uint8_t* tx);
  void setRxBuffer(uint8_t* rx);
  spi_ioc_transfer* getTransfer() { return &transfer; }

  bool isFullDuplex() const { return !halfDuplex; }
  void setFullOrHalfDuplex(bool fullDuplex) { halfDuplex = !fullDuplex; }

  void getMutexParams(LockWaitMode& mode, uint32_t& timeoutMs) const;
  void setMutexParams(LockWaitMode mode, uint32_t timeoutMs);

  void setCallbackMode(spi::SpiSendCallback callback, void* args);
  void setCallbackArgs(void* args) { callbackArgs = args; }
  void getCallback(spi::SpiSendCallback* callback, void** args) const;

  // While set, the caller holds the bus lock and drives the chip select across transfers.
  void setManualChipSelectLock(bool manual) { manualCsLock = manual; }
  bool getManualChipSelectLock() const { return manualCsLock; }

 private:
  uint32_t spiAddress;
  GpioId chipSelectPin;
  spi::SpiComIfMode comIfMode;
  uint32_t maxSize;
  uint8_t spiMode;
  bool manualCsLock = false;
  uint32_t spiSpeed;
  bool halfDuplex = false;
  LockWaitMode lockMode = LockWaitMode::WAIT_TIMEOUT;
  uint32_t lockTimeoutMs = 20;
  spi::SpiSendCallback callback = nullptr;
  void* callbackArgs = nullptr;
  spi_ioc_transfer transfer{};
  spi::SpiExtraParameters extra;
};
