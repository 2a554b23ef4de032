/*
 * Keeps one device's bus settings, callback and kernel transfer record, which SpiComIF reads and
 * updates around each exchange.
 */
#include "hal/linux/spi/SpiCookie.h"

SpiCookie::SpiCookie(uint32_t spiAddress, GpioId chipSelect, uint32_t maxSize, uint8_t spiMode,
                     uint32_t spiSpeed)
    : spiAddress(spiAddress),
      chipSelectPin(chipSelect),
      comIfMode(spi::SpiComIfMode::REGULAR),
      maxSize(maxSize),
      spiMode(spiMode),
      spiSpeed(spiSpeed) {}

SpiCookie::SpiCookie(uint32_t spiAddress, GpioId chipSelect, uint32_t maxSize, uint8_t spiMode,
                     uint32_t spiSpeed, spi::SpiSendCallback callback, void* args)
    : SpiCookie(spiAddress, chipSelect, maxSize, spiMode, spiSpeed) {
  // The delegated constructor has set REGULAR; this switches the cookie over to its callback.
  setCallbackMode(callback, args);
}

void SpiCookie::getSpiParameters(uint8_t& mode, uint32_t& speed,
                                 spi::SpiExtraParameters* extraOut) const {
  mode = spiMode;
  speed = spiSpeed;
  // Exchanges pass null, as they need only mode and speed; registration asks for the extras.
  if (extraOut != nullptr) *extraOut = extra;
}

void SpiCookie::setSpiParameters(uint8_t mode, uint32_t speed) {
  spiMode = mode;
  spiSpeed = speed;
}

void SpiCookie::setTxBuffer(const uint8_t* tx) {
  // The kernel record holds addresses as integers, hence the cast. The bytes are not copied, so
  // they must live until the transfer ends. Null leaves the former address in place.
  if (tx != nullptr) transfer.tx_buf = reinterpret_cast<uintptr_t>(tx);
}

void SpiCookie::setRxBuffer(uint8_t* rx) {
  if (rx != nullptr) transfer.rx_buf = reinterpret_cast<uintptr_t>(rx);
}

void SpiCookie::getMutexParams(LockWaitMode& mode, uint32_t& timeoutMs) const {
  mode = lockMode;
  timeoutMs = lockTimeoutMs;
}

void SpiCookie::setMutexParams(LockWaitMode mode, uint32_t timeoutMs) {
  lockMode = mode;
  lockTimeoutMs = timeoutMs;
}

void SpiCookie::setCallbackMode(spi::SpiSendCallback newCallback, void* args) {
  // Mode and callback change together, and the class offers no way back to REGULAR.
  comIfMode = spi::SpiComIfMode::CALLBACK;
  callback = newCallback;
  callbackArgs = args;
}

void SpiCookie::getCallback(spi::SpiSendCallback* callbackOut, void** argsOut) const {
  if (callbackOut != nullptr) *callbackOut = callback;
  if (argsOut != nullptr) *argsOut = callbackArgs;
}
