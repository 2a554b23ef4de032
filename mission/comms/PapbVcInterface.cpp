/*
 * Sends packets to one encoder virtual channel through a mapped UIO window. initialize() has to
 * succeed before write() can send; write() then asks pollPapbBusySignal() ahead of each store.
 * Nothing waits or retries: a single busy reading refuses the packet or breaks it off at once, and
 * offering it again is left to the caller.
 */
#include "mission/comms/PapbVcInterface.h"

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/UioMapper.h"

PapbVcInterface::PapbVcInterface(GpioIF* gpioComIF, GpioId papbBusyId, GpioId papbEmptyId,
                                 std::string uioFile, int mapNum)
    : gpioComIF(gpioComIF),
      papbBusyId(papbBusyId),
      papbEmptyId(papbEmptyId),
      uioFile(std::move(uioFile)),
      mapNum(mapNum) {}

ReturnCode PapbVcInterface::initialize() {
  window = nullptr;
  UioMapper mapper(uioFile, mapNum);
  size_t size = 0;
  if (ReturnCode result = mapper.getMapSize(&size); result != RESULT_OK) {
    return result;
  }
  // The data word is the higher of the two: 0x400 + 4 gives a least size of 1028 bytes.
  if (size < MIN_WINDOW_SIZE) {
    warningStream << "PapbVcInterface::initialize: Map " << mapNum << " of " << uioFile
                  << " too small for the packet interface" << std::endl;
    return RESULT_FAILED;
  }
  uint32_t* mapped = nullptr;
  ReturnCode result = mapper.getMappedAdress(&mapped, UioPermissions::WRITE_ONLY);
  if (result == RESULT_OK) {
    window = mapped;
  }
  return result;
}

ReturnCode PapbVcInterface::write(const uint8_t* data, size_t size) {
  if (window == nullptr) {
    warningStream << "PapbVcInterface::write: No mapped window for map " << mapNum << std::endl;
    return RESULT_FAILED;
  }
  if (data == nullptr && size > 0) {
    return RESULT_FAILED;
  }
  // Nothing goes out unless the packet can start: the caller may offer it again.
  if (ReturnCode result = pollPapbBusySignal(); result != RESULT_OK) {
    return result;
  }
  // A packet of 3 bytes takes five stores, each after its own poll: start, three data words, end.
  // With size 0 only start and end go out.
  store(CONTROL_OFFSET, START_WORD);
  for (size_t index = 0; index < size; index++) {
    if (pollPapbBusySignal() != RESULT_OK) {
      warningStream << "PapbVcInterface::write: Only written " << index << " of " << size
                    << " data" << std::endl;
      // A busy line is no longer passed on as PAPB_BUSY here, because the start word is already
      // out and that code promises that nothing was written.
      return RESULT_FAILED;
    }
    store(DATA_OFFSET, data[index]);
  }
  // Without its end word the encoder does not close the packet: not a success.
  if (ReturnCode result = pollPapbBusySignal(); result != RESULT_OK) {
    warningStream << "PapbVcInterface::write: End of packet not written" << std::endl;
    return RESULT_FAILED;
  }
  store(CONTROL_OFFSET, END_WORD);
  return RESULT_OK;
}

ReturnCode PapbVcInterface::pollPapbBusySignal() {
  int papbBusyState = 0;
  // A missing GPIO interface counts as a line that cannot be read, so write() stops before it
  // stores anything.
  if (gpioComIF == nullptr || gpioComIF->readGpio(papbBusyId, &papbBusyState) != RESULT_OK) {
    warningStream << "PapbVcInterface::pollPapbBusySignal: Failed to read papb busy signal"
                  << std::endl;
    return RESULT_FAILED;
  }
  if (papbBusyState == 0) {
    warningStream << "PapbVcInterface::pollPapbBusySignal: PAPB busy" << std::endl;
    return PAPB_BUSY;
  }
  return RESULT_OK;
}
