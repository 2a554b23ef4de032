#pragma once

#include <array>
#include <string>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/fdir/action/ActionHelper.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "hal/linux/gpio/GpioIF.h"
#include "mission/comms/commsDefinitions.h"

// The telecommand decoder (PDEC) in the programmable logic: configured and released at
// initialisation, then polled once per cycle for analysed frames and for the locks of its
// CLCW. Accepted frames are copied out of the decoder's frame memory and the space packet each
// carries is handed on: into the TC store and, as a TmTcMessage, to the TC destination's
// queue (the CCSDS distributor), where it travels like a telecommand from the ground link.
// Only its own task touches the windows.
//
// A frame in the frame memory is a whole TC transfer frame: the 5-byte primary header, the
// 1-byte segment header, the data and the 2-byte error control field. The decoder has checked
// header and error control already (its analysis said "accepted"), so only the data, one whole
// space packet, goes into the store. A frame whose packet cannot be handed on is counted and
// raises INVALID_TC_FRAME with the reason (the codes from TC_FRAME_TOO_SHORT on) and a detail.
//
// Every read stays inside the mapped windows: a frame whose address or length points outside
// the frame memory is dropped with a warning, and released so the decoder can go on. After a
// failed initialisation the cycle touches no window and actions answer OBJECT_MISSING.
class PdecHandler : public SystemObject, public ExecutableObjectIF, public HasActionsIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::PDEC_HANDLER;
  static constexpr ReturnCode CLTU_ABANDONED = makeReturnCode(INTERFACE_ID, 0xA0);
  static constexpr ReturnCode DIRTY_FRAME = makeReturnCode(INTERFACE_ID, 0xA1);
  static constexpr ReturnCode ILLEGAL_FRAME = makeReturnCode(INTERFACE_ID, 0xA2);
  static constexpr ReturnCode AD_FRAME_LOCKOUT = makeReturnCode(INTERFACE_ID, 0xA3);
  static constexpr ReturnCode AD_FRAME_NS_OR_VR = makeReturnCode(INTERFACE_ID, 0xA5);
  static constexpr ReturnCode NO_ILLEGAL_REPORT = makeReturnCode(INTERFACE_ID, 0xA6);
  static constexpr ReturnCode VERSION_OR_RESERVED_ERROR = makeReturnCode(INTERFACE_ID, 0xA7);
  static constexpr ReturnCode BYPASS_CONTROL_ILLEGAL = makeReturnCode(INTERFACE_ID, 0xA8);
  static constexpr ReturnCode SPACECRAFT_ID_INVALID = makeReturnCode(INTERFACE_ID, 0xA9);
  static constexpr ReturnCode VC_ID_LOW_BITS_MISMATCH = makeReturnCode(INTERFACE_ID, 0xAA);
  static constexpr ReturnCode VC_ID_BIT_5_MISMATCH = makeReturnCode(INTERFACE_ID, 0xAB);
  static constexpr ReturnCode BC_BD_NS_NOT_ZERO = makeReturnCode(INTERFACE_ID, 0xAC);
  static constexpr ReturnCode BC_COMMAND_FORMAT_INVALID = makeReturnCode(INTERFACE_ID, 0xAE);
  static constexpr ReturnCode UNKNOWN_PDEC_ACTION = makeReturnCode(INTERFACE_ID, 0xB0);
  // Why an accepted frame's packet was not handed on (INVALID_TC_FRAME parameter 1).
  // Shorter than the headers, the error control and a packet header; detail: the length.
  static constexpr ReturnCode TC_FRAME_TOO_SHORT = makeReturnCode(INTERFACE_ID, 0xB1);
  // The header's frame length differs from the decoder's; detail: the header's length.
  static constexpr ReturnCode TC_FRAME_LENGTH_MISMATCH = makeReturnCode(INTERFACE_ID, 0xB2);
  // A segment of a packet, not a whole one; detail: the sequence flags.
  static constexpr ReturnCode TC_FRAME_SEGMENTED = makeReturnCode(INTERFACE_ID, 0xB3);
  // The packet's own length differs from the frame's data; detail: the packet's length.
  static constexpr ReturnCode TC_PACKET_LENGTH_MISMATCH = makeReturnCode(INTERFACE_ID, 0xB4);
  // The TC store took no copy; detail: the store's code.
  static constexpr ReturnCode TC_NOT_STORED = makeReturnCode(INTERFACE_ID, 0xB5);
  // The TC destination's queue took no message; detail: the queue's code.
  static constexpr ReturnCode TC_NOT_SENT = makeReturnCode(INTERFACE_ID, 0xB6);

  static constexpr Event INVALID_TC_FRAME = pdecEvents::INVALID_TC_FRAME;
  static constexpr Event INVALID_FAR = pdecEvents::INVALID_FAR;
  static constexpr Event CARRIER_LOCK = pdecEvents::CARRIER_LOCK;
  static constexpr Event BIT_LOCK_PDEC = pdecEvents::BIT_LOCK_PDEC;
  static constexpr Event LOST_CARRIER_LOCK_PDEC = pdecEvents::LOST_CARRIER_LOCK_PDEC;
  static constexpr Event LOST_BIT_LOCK_PDEC = pdecEvents::LOST_BIT_LOCK_PDEC;

  static constexpr ActionId SHOW_CLCW = 0;
  static constexpr ActionId SHOW_MONITOR = 1;

  // Register block, byte offsets.
  static constexpr uint32_t FAR_OFFSET = 0x2840;
  static constexpr uint32_t CLCW_OFFSET = 0x2848;
  static constexpr uint32_t FRAME_RELEASE_OFFSET = 0x2890;
  static constexpr uint32_t TC_ADDRESS_OFFSET = 0x2894;
  static constexpr uint32_t TC_LENGTH_OFFSET = 0x2898;
  static constexpr uint32_t MONITOR_OFFSET = 0x289C;
  // What the first FAR read after the reset gives.
  static constexpr uint32_t FAR_RESET = 0x7FE0;
  // Bus address of the first word of the frame memory.
  static constexpr uint32_t BASE_ADDRESS_TC_RAM = 0x26000000;
  static constexpr size_t MAX_TC_FRAME_SIZE = 1017;
  static constexpr size_t FRAME_HEADER_SIZE = 5;
  static constexpr size_t SEGMENT_HEADER_SIZE = 1;
  static constexpr size_t ERROR_CONTROL_SIZE = 2;
  static constexpr size_t REFUSAL_REASONS = 6;

  static constexpr uint32_t COMMAND_QUEUE_DEPTH = 50;

  enum class State : uint8_t { CHECK_FAR_RESET = 0, FRAME_HANDLING = 1 };

  PdecHandler(ObjectId objectId, ObjectId tcDestinationId, GpioIF* gpioComIF, GpioId pdecReset,
              std::string uioConfigMemory, std::string uioRamMemory, std::string uioRegisters);
  ~PdecHandler() override;

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode = 0) override;
  QueueId getCommandQueueId() const override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;

  static std::string getMonStatusString(uint32_t status);

  // The last accepted frame, as copied out of the frame memory.
  const uint8_t* lastFrame() const { return tcSegment.data(); }
  size_t lastFrameLength() const { return lastFrameSize; }
  uint32_t acceptedFrames() const { return framesAccepted; }
  // Frames dropped for a length or address outside the frame memory.
  uint32_t droppedFrames() const { return framesDropped; }
  // Accepted frames whose packet went to the TC destination.
  uint32_t handedOnFrames() const { return framesHandedOn; }
  // Accepted frames refused for a reason (TC_FRAME_TOO_SHORT and the codes after it).
  uint32_t refusedFrames(ReturnCode reason) const;

 private:
  struct Window {
    volatile uint32_t* words = nullptr;
    size_t size = 0;
  };

  ReturnCode mapWindow(const std::string& device, size_t minimumSize, Window& window);
  void writePdecConfig();
  ReturnCode releasePdec();
  void handleCommandQueue();
  void resetFarStatFlag();
  bool checkFrameAna(uint32_t pdecFar);
  void handleIReason(uint32_t pdecFar, ReturnCode parameter1);
  ReturnCode handleNewTc();
  // Hands the copied frame's packet on; the reason (and detail) when it cannot.
  ReturnCode handOn(uint32_t& detail);
  void refuse(ReturnCode reason, uint32_t detail);
  void checkLocks();
  void printClcw();
  void printPdecMon();
  uint32_t reg(uint32_t offset) const { return registers.words[offset / sizeof(uint32_t)]; }
  void releaseFrame() { registers.words[FRAME_RELEASE_OFFSET / sizeof(uint32_t)] = 0; }

  ObjectId tcDestinationId;
  AcceptsTelecommandsIF* tcDestination = nullptr;
  GpioIF* gpioComIF;
  GpioId pdecReset;
  std::string uioConfigMemory;
  std::string uioRamMemory;
  std::string uioRegisters;
  MessageQueueIF* commandQueue = nullptr;
  // Built with the queue, so that actions are answered (OBJECT_MISSING) even when the
  // initialisation never got to give it one.
  ActionHelper actionHelper;
  StorageManagerIF* tcStore = nullptr;
  State state = State::CHECK_FAR_RESET;
  Window memoryBaseAddress;
  Window ramBaseAddress;
  Window registers;
  std::array<uint8_t, MAX_TC_FRAME_SIZE> tcSegment{};
  size_t lastFrameSize = 0;
  bool carrierLock = false;
  bool bitLock = false;
  bool initialized = false;
  uint32_t framesAccepted = 0;
  uint32_t framesDropped = 0;
  uint32_t framesHandedOn = 0;
  std::array<uint32_t, REFUSAL_REASONS> framesRefused{};
};
