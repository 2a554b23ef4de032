/*
 * Sends the ADC commands that include a temperature reading as two chip-select frames and hands
 * other commands to the regular transfer. The callback picks the split from the handler's pending
 * command, transferInTwoParts() checks the sizes and points the cookie at the buffers, and
 * transferTwoParts() clocks both parts out through the cookie's one transfer descriptor. The
 * checks must come first, as the last step relies on them for its pointer and length arithmetic.
 */
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/utility.h"
#include "mission/power/PayloadPcduHandler.h"

namespace {

// Both parts run under one hold of the bus lock, on the bus's kept file, so no other device is
// selected between them. A failed part is printed and the sequence goes on, so the chip select
// ends high.
ReturnCode transferTwoParts(SpiComIF* comIf, SpiCookie* cookie, size_t firstChunk, size_t total) {
  GpioIF* gpio = comIf->getGpioInterface();
  MutexIF* mutex = comIf->getMutex();
  if (gpio == nullptr || mutex == nullptr) {
    warningStream << "plPcduSpiSendCallback: GPIO interface or bus mutex missing" << std::endl;
    return RESULT_FAILED;
  }
  const GpioId cs = cookie->getChipSelectPin();
  const bool withCs = cs != gpio::NO_GPIO;
  bool locked = false;
  // Nothing is selected yet, so a failed hold can return at once. The flag set here goes back to
  // releaseBus() at the end.
  if (ReturnCode held = comIf->holdBusForCallback(*cookie, locked); held != RESULT_OK) {
    return held;
  }
  KeptDeviceFile& bus = comIf->keptBusFile();
  spi_ioc_transfer* transfer = cookie->getTransfer();
  const auto txStart = transfer->tx_buf;
  const auto rxStart = transfer->rx_buf;
  ReturnCode result = RESULT_OK;
  // With a total of 10 and a first chunk of 4 the parts are 4 and 6 bytes. The caller has ruled
  // out a first chunk above the total, which would wrap this unsigned subtraction.
  const size_t parts[2] = {firstChunk, total - firstChunk};
  for (size_t part : parts) {
    transfer->len = static_cast<uint32_t>(part);
    if (withCs) gpio->pullLow(cs);
    if (bus.ioctl(SPI_IOC_MESSAGE(1), transfer) < 0) {
      handleIoctlError("SpiComIF::sendMessage: ioctl error.");
      // A good second part does not clear this, so a failure of either part reaches the caller.
      result = SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED;
    }
    if (withCs) gpio->pullHigh(cs);
    // The descriptor holds addresses as integers, so this advances by bytes and the second part
    // goes on where the first ended.
    transfer->tx_buf += part;
    transfer->rx_buf += part;
  }
  // The descriptor belongs to the cookie and outlives this call, so it gets back its start
  // addresses and full length.
  transfer->tx_buf = txStart;
  transfer->rx_buf = rxStart;
  transfer->len = static_cast<uint32_t>(total);
  comIf->releaseBus(locked);
  return result;
}

}  // namespace

ReturnCode plpcdu::transferInTwoParts(SpiComIF* comIf, SpiCookie* cookie,
                                      const uint8_t* sendData, size_t sendLen, size_t firstChunk,
                                      size_t total) {
  if (comIf == nullptr || cookie == nullptr || firstChunk > total) {
    return RESULT_FAILED;
  }
  // Both the command and the reply buffer must hold the whole transfer.
  if (sendData == nullptr || sendLen < total || cookie->getMaxBufferSize() < total) {
    warningStream << "plPcduSpiSendCallback: Transfer of " << total << " bytes does not fit"
                  << std::endl;
    return DeviceCommunicationIF::COM_IF_TOO_MUCH_DATA;
  }
  uint8_t* replyBuffer = nullptr;
  if (comIf->getReadBuffer(cookie->getSpiAddress(), &replyBuffer) != RESULT_OK) {
    return RESULT_FAILED;
  }
  cookie->setTxBuffer(sendData);
  cookie->setRxBuffer(replyBuffer);
  cookie->setTransferSize(total);
  return transferTwoParts(comIf, cookie, firstChunk, total);
}

ReturnCode plPcduSpiSendCallback(SpiComIF* comIf, SpiCookie* cookie, const uint8_t* sendData,
                                 size_t sendLen, void* args) {
  auto* handler = static_cast<PayloadPcduHandler*>(args);
  if (handler == nullptr || comIf == nullptr || cookie == nullptr) {
    errorStream << "plPcduSpiSendCallback: No payload PCDU handler given" << std::endl;
    return RESULT_FAILED;
  }
  size_t firstChunk = 0;
  size_t total = 0;
  switch (handler->getPendingCommandId()) {
    case plpcdu::ADC_READ_TEMPERATURE:
      firstChunk = plpcdu::FIRST_CHUNK_TEMPERATURE;
      total = plpcdu::READ_TEMPERATURE_LENGTH;
      break;
    case plpcdu::ADC_READ_CHANNELS_AND_TEMPERATURE:
      firstChunk = plpcdu::FIRST_CHUNK_CHANNELS_AND_TEMPERATURE;
      total = plpcdu::READ_CHANNELS_AND_TEMPERATURE_LENGTH;
      break;
    default:
      return comIf->performRegularTransfer(cookie, sendData, sendLen);
  }
  return plpcdu::transferInTwoParts(comIf, cookie, sendData, sendLen, firstChunk, total);
}
