#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "hal/linux/KeptDeviceFile.h"
#include "hal/linux/gpio/GpioIF.h"
#include "hal/linux/spi/SpiCookie.h"

// The devices of one SPI bus (one spidev device file, opened at the first registration and
// kept). One bus lock serves every device, the mission's send callbacks and the RTD reader:
// mode and speed are settings of the whole bus, so an exchange holds it from setting them to
// the chip select going high again.
class SpiComIF : public DeviceCommunicationIF, public SystemObject {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::SPI_COM_IF;
  static constexpr ReturnCode SPI_OPENING_FILE_FAILED = makeReturnCode(INTERFACE_ID, 0);
  static constexpr ReturnCode SPI_FULL_DUPLEX_TRANSFER_FAILED = makeReturnCode(INTERFACE_ID, 1);
  static constexpr ReturnCode SPI_HALF_DUPLEX_TRANSFER_FAILED = makeReturnCode(INTERFACE_ID, 2);

  SpiComIF(ObjectId objectId, std::string devname, GpioIF* gpioComIF);
  ~SpiComIF() override;

  ReturnCode initializeInterface(CookieIF* cookie) override;
  ReturnCode sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) override;
  ReturnCode getSendSuccess(CookieIF* cookie) override;
  ReturnCode requestReceiveMessage(CookieIF* cookie, size_t requestLen) override;
  ReturnCode readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) override;

  // Building blocks of the send callbacks.
  ReturnCode performRegularTransfer(SpiCookie* spiCookie, const uint8_t* sendData, size_t sendLen);
  void setSpiSpeedAndMode(int spiFd, uint8_t mode, uint32_t speed);
  // The kept bus file for the send callbacks, which use it only while they hold the bus lock
  // (open it first: it may have failed before), and mode and speed set on it.
  KeptDeviceFile& keptBusFile() { return busFile; }
  void setBusSpeedAndMode(uint8_t mode, uint32_t speed) { applySpeedAndMode(mode, speed); }
  // A send callback's hold of the bus for one exchange: its lock (unless the cookie's commander
  // holds it already, then `locked` is false), the kept file open and the cookie's mode and speed
  // set on it. On failure nothing is held and the cookie's transfer size is 0, so no stale bytes
  // are read out as its reply. releaseBus ends the hold.
  ReturnCode holdBusForCallback(SpiCookie& cookie, bool& locked);
  void releaseBus(bool locked) {
    if (locked) spiMutex->unlock();
  }
  MutexIF* getMutex() { return spiMutex; }
  GpioIF* getGpioInterface() { return gpioComIF; }
  const std::string& getDeviceFile() const { return devname; }
  ReturnCode getReadBuffer(uint32_t spiAddress, uint8_t** buffer);

 private:
  // Whether an exchange of this cookie drives its chip select, and whether it takes the lock.
  static bool drivesChipSelect(const SpiCookie& cookie);
  static bool takesBusLock(const SpiCookie& cookie);
  static bool fitsReplyBuffer(const SpiCookie& cookie, size_t sendLen);
  ReturnCode lockBus(const SpiCookie& cookie);
  void applyExtraParameters(const spi::SpiExtraParameters& extra);
  // setSpiSpeedAndMode on the kept bus file.
  void applySpeedAndMode(uint8_t mode, uint32_t speed);
  ReturnCode performHalfDuplexReception(SpiCookie* spiCookie);

  std::string devname;
  // Opened at the first registration, used under the bus lock by every exchange.
  KeptDeviceFile busFile;
  GpioIF* gpioComIF;
  MutexIF* spiMutex;
  std::map<uint32_t, std::vector<uint8_t>> spiDeviceMap;
  spi_ioc_transfer clockUpdateTransfer{};
};
