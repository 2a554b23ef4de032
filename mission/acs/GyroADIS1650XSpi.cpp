// The ADIS transfer: the burst as one regular transfer, every register command word by word with
// a chip select per word, the bus lock held over the whole sequence.
#include <chrono>
#include <thread>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/utility.h"
#include "mission/acs/GyroADIS1650XHandler.h"

namespace {

constexpr size_t WORD = 2;

// One word per chip select; a failed word is printed and the sequence goes on, so the chip
// select ends high and the answers keep their places.
void transferWords(SpiCookie* cookie, GpioIF* gpio, KeptDeviceFile& bus, size_t length) {
  const GpioId cs = cookie->getChipSelectPin();
  const bool withCs = cs != gpio::NO_GPIO;
  spi_ioc_transfer* transfer = cookie->getTransfer();
  for (size_t done = 0; done < length; done += WORD) {
    if (done > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(ADIS1650X::WORD_GAP_US));
      transfer->tx_buf += WORD;
      transfer->rx_buf += WORD;
    }
    if (withCs) gpio->pullLow(cs);
    if (bus.ioctl(SPI_IOC_MESSAGE(1), transfer) < 0) {
      handleIoctlError("SpiComIF::sendMessage: ioctl error.");
    }
    if (withCs) gpio->pullHigh(cs);
  }
}

}  // namespace

ReturnCode GyroADIS1650XHandler::spiSendCallback(SpiComIF* comIf, SpiCookie* cookie,
                                                 const uint8_t* sendData, size_t sendLen,
                                                 void* args) {
  auto* handler = static_cast<GyroADIS1650XHandler*>(args);
  if (handler == nullptr) {
    errorStream << "GyroADIS16507Handler::spiSendCallback: Passed handler pointer is invalid!"
                << std::endl;
    return RESULT_FAILED;
  }
  if (comIf == nullptr || cookie == nullptr || sendData == nullptr) {
    return RESULT_FAILED;
  }
  if (handler->getPendingCommandId() == ADIS1650X::READ_SENSOR_DATA) {
    return comIf->performRegularTransfer(cookie, sendData, sendLen);
  }
  uint8_t* replyBuffer = nullptr;
  if (comIf->getReadBuffer(cookie->getSpiAddress(), &replyBuffer) != RESULT_OK ||
      sendLen > cookie->getMaxBufferSize()) {
    return DeviceCommunicationIF::COM_IF_TOO_MUCH_DATA;
  }
  GpioIF* gpio = comIf->getGpioInterface();
  MutexIF* mutex = comIf->getMutex();
  if (gpio == nullptr || mutex == nullptr) {
    warningStream << "GyroADIS16507Handler::spiSendCallback: Mutex or GPIO interface invalid"
                  << std::endl;
    return RESULT_FAILED;
  }
  bool locked = false;
  if (ReturnCode held = comIf->holdBusForCallback(*cookie, locked); held != RESULT_OK) {
    return held;
  }
  KeptDeviceFile& bus = comIf->keptBusFile();
  cookie->setTxBuffer(sendData);
  cookie->setRxBuffer(replyBuffer);
  cookie->setTransferSize(WORD);
  spi_ioc_transfer* transfer = cookie->getTransfer();
  const auto txStart = transfer->tx_buf;
  const auto rxStart = transfer->rx_buf;
  transferWords(cookie, gpio, bus, sendLen - sendLen % WORD);
  transfer->tx_buf = txStart;
  transfer->rx_buf = rxStart;
  // The whole reply reaches the parser: the base refuses a found length above what it received.
  cookie->setTransferSize(sendLen);
  comIf->releaseBus(locked);
  return RESULT_OK;
}
