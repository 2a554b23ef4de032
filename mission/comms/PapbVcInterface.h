#pragma once

#include <string>

#include "hal/linux/gpio/GpioIF.h"
#include "mission/comms/VcInterfaceIF.h"

// The packet interface (PAPB) of one encoder virtual channel: a start word, one data word per
// byte and an end word, each store only while the channel's busy line says it can take it.
// Used only from the CCSDS handler's task, so it takes no lock.
class PapbVcInterface : public VcInterfaceIF {
 public:
  static constexpr ReturnCode PAPB_BUSY = makeReturnCode(ifid::PAPB_VC_INTERFACE, 0xA0);

  // Byte offsets of the two words in the channel's window.
  static constexpr size_t CONTROL_OFFSET = 0x000;
  static constexpr size_t DATA_OFFSET = 0x400;
  static constexpr uint32_t START_WORD = 8;
  static constexpr uint32_t END_WORD = 0;
  // The window must reach the data word.
  static constexpr size_t MIN_WINDOW_SIZE = DATA_OFFSET + sizeof(uint32_t);

  PapbVcInterface(GpioIF* gpioComIF, GpioId papbBusyId, GpioId papbEmptyId, std::string uioFile,
                  int mapNum);

  // Maps the window write-only. A failed or too small mapping leaves no window: every write is
  // then refused.
  ReturnCode initialize() override;
  // RESULT_OK when the whole packet with start and end word went out. PAPB_BUSY (or
  // RESULT_FAILED when the line cannot be read) at the start check: nothing was written, the
  // packet may be offered again. RESULT_FAILED afterwards: the packet is incomplete.
  ReturnCode write(const uint8_t* data, size_t size) override;
  // RESULT_OK when the busy line reads non-zero (ready), PAPB_BUSY at 0, RESULT_FAILED when
  // it cannot be read.
  ReturnCode pollPapbBusySignal();

 private:
  void store(size_t offset, uint32_t word) { window[offset / sizeof(uint32_t)] = word; }

  GpioIF* gpioComIF;
  GpioId papbBusyId;
  // Kept for the encoder's logic; no operation reads it.
  GpioId papbEmptyId;
  std::string uioFile;
  int mapNum;
  volatile uint32_t* window = nullptr;
};
