/*
 * Polls the telecommand decoder's registers and turns what they report into stored packets, events
 * and counters. initialize() maps three windows and configures the decoder; until it has
 * succeeded, performOperation() only serves commands. In a normal cycle an accepted frame goes
 * through handleNewTc(), which copies it into tcSegment and releases it in the decoder, and then
 * handOn(), which checks the copy, stores the packet and sends its store ID to the destination.
 * Refused frames end in a counter and an event. The lock bits are compared with their last known
 * state at the end of the cycle.
 */
#include "mission/comms/PdecHandler.h"

#include <iomanip>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/UioMapper.h"
#include "framework/tmtc/packets/ccsds/ccsdsHeader.h"
#include "mission/comms/PdecConfig.h"

namespace {

// Configuration memory, byte offsets.
constexpr uint32_t CONFIG_WORD_0_OFFSET = 0x200;
constexpr uint32_t CONFIG_WORD_1_OFFSET = 0x204;
constexpr uint32_t PARAMETER_TABLE_OFFSET = 0x280;
constexpr uint32_t PARAMETER_TABLE_STRIDE = 16;
constexpr uint32_t PARAMETER_TABLE_ENTRY_1 = 0x284;
constexpr uint32_t PARAMETER_TABLE_ENTRY_1_VALUE = 199;
constexpr uint32_t MAPPING_TABLE_OFFSET = 0x240;
constexpr uint32_t MAPPING_TABLE_VALUE = 0x02020202;
constexpr uint32_t TABLE_ENTRIES = 16;
// Reaches to the last entry of the parameter table: 0x280 + 15 * 16 = 0x370, plus 4 bytes for the
// word, makes 0x374.
constexpr size_t CONFIG_MEMORY_MIN_SIZE =
    PARAMETER_TABLE_OFFSET + (TABLE_ENTRIES - 1) * PARAMETER_TABLE_STRIDE + sizeof(uint32_t);
constexpr size_t REGISTERS_MIN_SIZE = PdecHandler::MONITOR_OFFSET + sizeof(uint32_t);

// handleIReason() uses the 3-bit field directly as the index, so the table needs eight rows in the
// order of the field's values.
struct ReasonRow {
  const char* text;
  ReturnCode code;
};

// Illegal-frame reason (FAR bits 27-25): reason 4 carries 0x5FAB and 5 carries 0x5FAA.
constexpr ReasonRow REASONS[8] = {
    {"PdecHandler::handleIReason: No illegal report", PdecHandler::NO_ILLEGAL_REPORT},
    {"PdecHandler::handleIReason: Error in version number and reserved A and B fields",
     PdecHandler::VERSION_OR_RESERVED_ERROR},
    {"PdecHandler::handleIReason: Illegal combination (AC) of bypass and control command flags",
     PdecHandler::BYPASS_CONTROL_ILLEGAL},
    {"PdecHandler::handleIReason: Invalid spacecraft identifier ",
     PdecHandler::SPACECRAFT_ID_INVALID},
    {"PdecHandler::handleIReason: VC identifier bit 5 did not match ",
     PdecHandler::VC_ID_BIT_5_MISMATCH},
    {"PdecHandler::handleIReason: VC identifier bit 0 to 4 did not match ",
     PdecHandler::VC_ID_LOW_BITS_MISMATCH},
    {"PdecHandler::handleIReason: N(S) of BC or BD frame not set to all zeros",
     PdecHandler::BC_BD_NS_NOT_ZERO},
    {"PdecHandler::handleIReason: Invalid BC control command format",
     PdecHandler::BC_COMMAND_FORMAT_INVALID},
};

// Also indexed directly by a 3-bit field. Code 0 in rows 2 and 3 sends checkFrameAna() on to the
// reason table; row 7 only fills the table, as acceptance is decided before the lookup.
struct ResultRow {
  const char* text;
  ReturnCode code;  // 0: the frame is accepted or the reason decides
};

// Frame analysis result (FAR bits 30-28).
constexpr ResultRow RESULTS[8] = {
    {"PdecHandler::checkFrameAna: Abondoned CLTU", PdecHandler::CLTU_ABANDONED},
    {"PdecHandler::checkFrameAna: Frame dirty", PdecHandler::DIRTY_FRAME},
    {"PdecHandler::checkFrameAna: Frame illegal for one reason", 0},
    {"PdecHandler::checkFrameAna: Frame illegal for multiple reasons", 0},
    {"PdecHandler::checkFrameAna: AD frame discarded because of lockout",
     PdecHandler::AD_FRAME_LOCKOUT},
    {"PdecHandler::checkFrameAna: AD frame discarded because of wait",
     PdecHandler::AD_FRAME_LOCKOUT},
    {"PdecHandler::checkFrameAna: AD frame discarded because N(S) or V(R)",
     PdecHandler::AD_FRAME_NS_OR_VR},
    {"", 0},
};
constexpr uint32_t FRAME_ACCEPTED = 7;

// Cuts out count bits from bit low upwards: for 0x26000000, low 28 and count 3 give 2, low 25 and
// count 3 give 3. count must stay below 32, or the shift is undefined; the callers use 8 at most.
uint32_t bits(uint32_t word, unsigned int low, unsigned int count) {
  return (word >> low) & ((1u << count) - 1);
}

}  // namespace

PdecHandler::PdecHandler(ObjectId objectId, ObjectId tcDestinationId, GpioIF* gpioComIF,
                         GpioId pdecReset, std::string uioConfigMemory, std::string uioRamMemory,
                         std::string uioRegisters)
    : SystemObject(objectId),
      tcDestinationId(tcDestinationId),
      gpioComIF(gpioComIF),
      pdecReset(pdecReset),
      uioConfigMemory(std::move(uioConfigMemory)),
      uioRamMemory(std::move(uioRamMemory)),
      uioRegisters(std::move(uioRegisters)),
      commandQueue(QueueFactory::singleton()->newMessageQueue(COMMAND_QUEUE_DEPTH)),
      actionHelper(this, commandQueue) {}

PdecHandler::~PdecHandler() { QueueFactory::singleton()->destroyMessageQueue(commandQueue); }

ReturnCode PdecHandler::initialize() {
  // Dropped first and set again only at the very end, so a failure in between keeps
  // performOperation() and the show commands away from the registers.
  initialized = false;
  tcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::TC_STORE);
  if (tcStore == nullptr) {
    errorStream << "PdecHandler::initialize: Invalid TC store" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  tcDestination = ObjectManager::singleton()->findObjectAs<AcceptsTelecommandsIF>(tcDestinationId);
  if (tcDestination == nullptr) {
    errorStream << "PdecHandler::initialize: Invalid tc destination specified" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // Stops at the first window that fails, and nothing is written to the decoder unless all three
  // are mapped. One word is enough for the frame memory here, because handleNewTc() checks each
  // frame against the window's real size.
  if (mapWindow(uioRegisters, REGISTERS_MIN_SIZE, registers) != RESULT_OK ||
      mapWindow(uioConfigMemory, CONFIG_MEMORY_MIN_SIZE, memoryBaseAddress) != RESULT_OK ||
      mapWindow(uioRamMemory, sizeof(uint32_t), ramBaseAddress) != RESULT_OK) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // The configuration is written before the reset line is released, so that it is complete when
  // the decoder starts.
  writePdecConfig();
  releasePdec();
  ReturnCode result = actionHelper.initialize(commandQueue);
  if (result == RESULT_OK) {
    initialized = true;
  }
  return result;
}

ReturnCode PdecHandler::mapWindow(const std::string& device, size_t minimumSize, Window& window) {
  // Emptied first, so that a failed mapping does not leave an earlier address in use.
  window = Window{};
  UioMapper mapper(device, 0);
  size_t size = 0;
  if (mapper.getMapSize(&size) != RESULT_OK) {
    return RESULT_FAILED;
  }
  if (size < minimumSize) {
    warningStream << "PdecHandler::initialize: Map 0 of " << device << " smaller than 0x"
                  << std::hex << minimumSize << std::dec << " bytes" << std::endl;
    return RESULT_FAILED;
  }
  uint32_t* mapped = nullptr;
  if (mapper.getMappedAdress(&mapped, UioPermissions::READ_WRITE) != RESULT_OK) {
    return RESULT_FAILED;
  }
  // Address and size are set together; the range check in handleNewTc() depends on the size
  // belonging to this address.
  window.words = mapped;
  window.size = size;
  return RESULT_OK;
}

void PdecHandler::writePdecConfig() {
  PdecConfig pdecConfig;
  volatile uint32_t* memory = memoryBaseAddress.words;
  // The offsets are in bytes and the pointer counts in words, hence the division: 0x200 becomes
  // index 128.
  memory[CONFIG_WORD_0_OFFSET / 4] = pdecConfig.getConfigWord(0);
  memory[CONFIG_WORD_1_OFFSET / 4] = pdecConfig.getConfigWord(1);
  for (uint32_t k = 0; k < TABLE_ENTRIES; k++) {
    memory[(PARAMETER_TABLE_OFFSET + PARAMETER_TABLE_STRIDE * k) / 4] = 0;
  }
  memory[PARAMETER_TABLE_ENTRY_1 / 4] = PARAMETER_TABLE_ENTRY_1_VALUE;
  // Sixteen words from 0x240 to 0x27C, ending right before the parameter table at 0x280.
  for (uint32_t k = 0; k < TABLE_ENTRIES; k++) {
    memory[(MAPPING_TABLE_OFFSET + 4 * k) / 4] = MAPPING_TABLE_VALUE;
  }
}

ReturnCode PdecHandler::releasePdec() {
  // A missing GPIO interface is treated like a failed release.
  ReturnCode result = gpioComIF == nullptr ? RESULT_FAILED : gpioComIF->pullHigh(pdecReset);
  if (result != RESULT_OK) {
    errorStream << "PdecHandler::releasePdec: Failed to release PDEC reset signal" << std::endl;
  }
  return result;
}

ReturnCode PdecHandler::performOperation(uint8_t /*operationCode*/) {
  // Served before the test of initialized, so that a sender gets an answer even when start-up has
  // failed.
  handleCommandQueue();
  if (!initialized) {
    return RESULT_OK;
  }
  switch (state) {
    // Lasts one cycle: frame handling follows whatever value the register held.
    case State::CHECK_FAR_RESET:
      resetFarStatFlag();
      state = State::FRAME_HANDLING;
      break;
    case State::FRAME_HANDLING: {
      // Read once per cycle, so that result and reason come from the same report. With bit 31 at 1
      // the frame part is skipped; at 0 the report is evaluated, and at most one frame is fetched
      // before the locks are checked.
      uint32_t pdecFar = reg(FAR_OFFSET);
      if (bits(pdecFar, 31, 1) == 0 && checkFrameAna(pdecFar)) {
        handleNewTc();
      }
      checkLocks();
      break;
    }
  }
  return RESULT_OK;
}

void PdecHandler::handleCommandQueue() {
  CommandMessage command;
  if (commandQueue->receiveMessage(&command) != RESULT_OK) {
    return;
  }
  if (actionHelper.handleCommand(&command) == RESULT_OK) {
    return;
  }
  // Nobody takes it: free what it carries before answering.
  CommandId rejected = command.getCommandId();
  command.clearCommandPayload();
  CommandMessage reply;
  reply.setRejection(CommandMessageIF::COMMAND_UNKNOWN, rejected);
  commandQueue->replyToSender(&reply);
}

void PdecHandler::resetFarStatFlag() {
  uint32_t pdecFar = reg(FAR_OFFSET);
  // Only compares and logs; a different value does not hold up the change of state.
  if (pdecFar != FAR_RESET) {
    warningStream << "PdecHandler::resetFarStatFlag: FAR register did not match expected value."
                  << " Read value: 0x" << std::hex << pdecFar << std::dec << std::endl;
  }
}

// True only for result 7, and only then is a frame fetched. Each other result raises one
// INVALID_TC_FRAME event, either here with the row's code or in handleIReason() with the reason.
bool PdecHandler::checkFrameAna(uint32_t pdecFar) {
  uint32_t frameAna = bits(pdecFar, 28, 3);
  if (frameAna == FRAME_ACCEPTED) {
    return true;
  }
  const ResultRow& row = RESULTS[frameAna];
  if (row.code != 0) {
    raiseEvent(INVALID_TC_FRAME, row.code, 0);
    warningStream << row.text << std::endl;
    return false;
  }
  warningStream << row.text << std::endl;
  handleIReason(pdecFar, ILLEGAL_FRAME);
  return false;
}

// A register value of 0x26000000 holds result 2 and reason 3: the event then carries ILLEGAL_FRAME
// as its first parameter and SPACECRAFT_ID_INVALID as its second.
void PdecHandler::handleIReason(uint32_t pdecFar, ReturnCode parameter1) {
  const ReasonRow& row = REASONS[bits(pdecFar, 25, 3)];
  raiseEvent(INVALID_TC_FRAME, parameter1, row.code);
  infoStream << row.text << std::endl;
}

// Each path releases the frame exactly once. Length and address come from registers, so both are
// checked before anything is copied; the content is judged afterwards, on the copy.
ReturnCode PdecHandler::handleNewTc() {
  uint32_t tcAddress = reg(TC_ADDRESS_OFFSET);
  uint32_t tcLength = reg(TC_LENGTH_OFFSET);
  // Checked first because this length bounds the writes into tcSegment below.
  if (tcLength > MAX_TC_FRAME_SIZE) {
    warningStream << "PdecHandler::handleNewTc: Read invalid TC length from PDEC register"
                  << std::endl;
    // Released all the same: kept, it would stall the uplink.
    framesDropped++;
    releaseFrame();
    return RESULT_FAILED;
  }
  // The frame occupies the word at the address and tcLength / 4 words after it.
  uint64_t firstWord = tcAddress >= BASE_ADDRESS_TC_RAM
                           ? (static_cast<uint64_t>(tcAddress - BASE_ADDRESS_TC_RAM) & ~3ull) / 4
                           : UINT64_MAX;
  // The first word holds three frame bytes and the others four: 10 bytes take 10 / 4 + 1 = 3
  // words, 12 bytes take 4.
  uint64_t words = tcLength / 4 + 1;
  // UINT64_MAX marks an address below the base and needs its own test, as adding the word count to
  // it would wrap round to a small number. Otherwise the address is cut to its word: 0x12 above
  // the base becomes word 4.
  if (firstWord == UINT64_MAX || (firstWord + words) * 4 > ramBaseAddress.size) {
    warningStream << "PdecHandler::handleNewTc: TC address 0x" << std::hex << tcAddress
                  << std::dec << " with length " << tcLength << " outside the TC frame memory"
                  << std::endl;
    framesDropped++;
    releaseFrame();
    return RESULT_FAILED;
  }
  volatile const uint32_t* frame = ramBaseAddress.words + firstWord;
  // Bits 31-24 of the first word are not part of the frame.
  uint32_t word = frame[0];
  // Frame byte 0 sits in bits 23-16, so the first word fills indices 0 to 2.
  tcSegment[0] = static_cast<uint8_t>(word >> 16);
  tcSegment[1] = static_cast<uint8_t>(word >> 8);
  tcSegment[2] = static_cast<uint8_t>(word);
  // position runs one ahead of the byte index, as the first word gave three bytes and not four.
  // Position 4 fills indices 3 to 6 and position 8 fills 7 to 10; with a length of 10 the break
  // stops before index 10.
  for (uint32_t position = 4; position <= tcLength; position += 4) {
    word = frame[position / 4];
    for (uint32_t byte = 0; byte < 4; byte++) {
      uint32_t index = position - 1 + byte;
      if (index >= tcLength) break;
      tcSegment[index] = static_cast<uint8_t>(word >> (24 - 8 * byte));
    }
  }
  lastFrameSize = tcLength;
  framesAccepted++;
  // The copy is complete, so the decoder gets the frame back before the checks: a full store or
  // queue in handOn() does not keep it occupied.
  releaseFrame();
  uint32_t detail = 0;
  ReturnCode result = handOn(detail);
  if (result != RESULT_OK) {
    refuse(result, detail);
  }
  return result;
}

// Checks run from the outside in: frame length, segment flags, packet length. Each relies on the
// ones before it, so their order matters. On a refusal, detail holds the value for the event.
ReturnCode PdecHandler::handOn(uint32_t& detail) {
  constexpr size_t PACKET_START = FRAME_HEADER_SIZE + SEGMENT_HEADER_SIZE;
  constexpr size_t OVERHEAD = PACKET_START + ERROR_CONTROL_SIZE;
  const uint8_t* frame = tcSegment.data();
  const size_t length = lastFrameSize;
  // The frame length is the default; a later refusal replaces it with the value that failed or
  // with the error code of the call.
  detail = static_cast<uint32_t>(length);
  // Guarantees that the header bytes read below belong to this frame and that the subtraction for
  // packetSize cannot go below zero.
  if (length < OVERHEAD + ccsds::HEADER_LEN) {
    return TC_FRAME_TOO_SHORT;
  }
  // Frame length field: bits 9-0 of bytes 2-3, the frame's length minus one.
  const uint32_t headerLength = (((frame[2] & 0x03u) << 8) | frame[3]) + 1;
  // The upper six bits of byte 2 are masked out of the length: 0x05 and 0x10 in bytes 2 and 3 give
  // 256 + 16 + 1 = 273.
  if (headerLength != length) {
    detail = headerLength;
    return TC_FRAME_LENGTH_MISMATCH;
  }
  // The two top bits of the segment header: 0xC0 gives 3, a whole packet in one frame, and 0x41
  // gives 1. Nothing is reassembled here, so any value but 3 is refused.
  const uint32_t sequenceFlags = frame[FRAME_HEADER_SIZE] >> 6;
  if (sequenceFlags != 0x3) {
    detail = sequenceFlags;
    return TC_FRAME_SEGMENTED;
  }
  const uint8_t* packet = frame + PACKET_START;
  const size_t packetSize = length - OVERHEAD;
  // The packet's length field counts its data bytes minus one, so 7 is added for that one and the
  // 6 header bytes: a field of 3 means a packet of 10 bytes.
  const size_t announced = ((static_cast<size_t>(packet[4]) << 8) | packet[5]) + 7;
  if (announced != packetSize) {
    detail = static_cast<uint32_t>(announced);
    return TC_PACKET_LENGTH_MISMATCH;
  }
  StoreId storeId = INVALID_STORE_ID;
  // Only the packet is stored, without frame header, segment header and error control.
  ReturnCode result = tcStore->storeData(&storeId, packet, packetSize);
  if (result != RESULT_OK) {
    detail = result;
    return TC_NOT_STORED;
  }
  // Asked every time: the destination learns its queue only in its own initialisation.
  TmTcMessage message(storeId);
  result = sendMessageToQueue(tcDestination->getTcQueueId(), &message);
  if (result != RESULT_OK) {
    // Nobody has learned the store ID when sending fails, so the entry must be deleted here or it
    // would stay in the store for good.
    tcStore->deleteData(storeId);
    detail = result;
    return TC_NOT_SENT;
  }
  framesHandedOn++;
  return RESULT_OK;
}

// The low byte of the code, counted from TC_FRAME_TOO_SHORT, is the index of the counter. There is
// no range check, so the codes handOn() returns must stay consecutive from that one; a new one
// also needs room in framesRefused.
void PdecHandler::refuse(ReturnCode reason, uint32_t detail) {
  framesRefused[(reason & 0xFF) - (TC_FRAME_TOO_SHORT & 0xFF)]++;
  raiseEvent(INVALID_TC_FRAME, reason, detail);
}

uint32_t PdecHandler::refusedFrames(ReturnCode reason) const {
  // Unlike refuse(), this takes any code. The index is signed so that a code below
  // TC_FRAME_TOO_SHORT turns negative and is caught; codes of another interface give 0 as well.
  const int index = static_cast<int>(reason & 0xFF) - static_cast<int>(TC_FRAME_TOO_SHORT & 0xFF);
  if ((reason >> 8) != INTERFACE_ID || index < 0 || index >= static_cast<int>(REFUSAL_REASONS)) {
    return 0;
  }
  return framesRefused[static_cast<size_t>(index)];
}

// Raises events only on a change, by comparing the register with carrierLock and bitLock. Both
// bits are inverted: 1 means no lock. With both locks held, a value of 0x4000 raises
// LOST_BIT_LOCK_PDEC alone.
void PdecHandler::checkLocks() {
  uint32_t clcw = reg(CLCW_OFFSET);
  bool noRf = bits(clcw, 15, 1) != 0;
  bool noBitLock = bits(clcw, 14, 1) != 0;
  if (noRf && carrierLock) {
    carrierLock = false;
    raiseEvent(LOST_CARRIER_LOCK_PDEC, 0, 0);
  } else if (!noRf && !carrierLock) {
    raiseEvent(CARRIER_LOCK, 0, 0);
    carrierLock = true;
  }
  if (noBitLock && bitLock) {
    bitLock = false;
    raiseEvent(LOST_BIT_LOCK_PDEC, 0, 0);
  } else if (!noBitLock && !bitLock) {
    // The CCSDS handler switches the transmitter on at this event. A lock that simply persists
    // raises no second one, so after the transmitter's time-out the lock has to be lost and found
    // again, or a command has to come.
    raiseEvent(BIT_LOCK_PDEC, 0, 0);
    bitLock = true;
  }
}

QueueId PdecHandler::getCommandQueueId() const { return commandQueue->getQueueId(); }

ReturnCode PdecHandler::executeActionCommand(ActionId actionId, QueueId /*commandedBy*/,
                                             const uint8_t* /*data*/, size_t /*size*/) {
  // An unknown ID is refused as unknown even before start-up has succeeded; the second test then
  // protects the register reads of both show actions.
  if (actionId != SHOW_CLCW && actionId != SHOW_MONITOR) {
    return UNKNOWN_PDEC_ACTION;
  }
  if (!initialized) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  if (actionId == SHOW_CLCW) {
    printClcw();
  } else {
    printPdecMon();
  }
  return HasActionsIF::EXECUTION_COMPLETE;
}

void PdecHandler::printClcw() {
  struct Field {
    const char* label;
    unsigned int low;
    unsigned int count;
  };
  static constexpr Field FIELDS[] = {
      {"CLCW type: ", 31, 1},          {"CLCW version no: ", 29, 2},
      {"CLCW status: ", 26, 3},        {"CLCW COP: ", 24, 2},
      {"CLCW virtual channel ID: ", 18, 6}, {"CLCW no RF: ", 15, 1},
      {"CLCW no bit lock: ", 14, 1},   {"CLCW lockout flag: ", 13, 1},
      {"CLCW wait flag: ", 12, 1},     {"CLCW retransmit flag: ", 11, 1},
      {"CLCW FARM B count: ", 9, 2},   {"CLCW rep value: ", 0, 8},
  };
  // Read once before the loop, so that all printed fields belong to the same moment. A value of
  // 0x01000005 prints 0x1 for the COP and 0x5 for the rep value.
  uint32_t clcw = reg(CLCW_OFFSET);
  for (const Field& field : FIELDS) {
    infoStream << std::setw(30) << std::left << field.label << "0x" << std::hex
               << bits(clcw, field.low, field.count) << std::dec << std::right << std::endl;
  }
}

void PdecHandler::printPdecMon() {
  uint32_t monitor = reg(MONITOR_OFFSET);
  // Two bits per entry from bit 0 upwards, so TC5 ends at bit 11 and the start sequence lock
  // follows in bits 13-12. A value of 0x1002 prints TC0 as timed out, the others as inactive and
  // the lock as 1.
  for (unsigned int tc = 0; tc < 6; tc++) {
    std::string label = "TC" + std::to_string(tc) + " status: ";
    infoStream << std::setw(30) << std::left << label << getMonStatusString(bits(monitor, 2 * tc, 2))
               << std::right << std::endl;
  }
  infoStream << std::setw(30) << std::left << "Start sequence lock: " << bits(monitor, 12, 2)
             << std::right << std::endl;
  // The handler's own frame counters after the decoder's fields.
  static constexpr const char* REFUSED_LABELS[REFUSAL_REASONS] = {
      "Frames too short: ",     "Frames of wrong length: ", "Frames segmented: ",
      "Packets of wrong length: ", "Packets not stored: ",  "Packets not sent: "};
  infoStream << std::setw(30) << std::left << "Frames accepted: " << framesAccepted << std::right
             << std::endl;
  infoStream << std::setw(30) << std::left << "Frames handed on: " << framesHandedOn
             << std::right << std::endl;
  // Label and counter share the index, so the labels must keep the order of the refusal codes that
  // refuse() counts by.
  for (size_t i = 0; i < REFUSAL_REASONS; i++) {
    infoStream << std::setw(30) << std::left << REFUSED_LABELS[i] << framesRefused[i]
               << std::right << std::endl;
  }
}

// The caller passes a 2-bit field, so only 3 reaches the default branch; the line is then printed
// with an empty status.
std::string PdecHandler::getMonStatusString(uint32_t status) {
  switch (status) {
    case 0:
      return "inactive";
    case 1:
      return "active";
    case 2:
      return "timed out";
    default:
      warningStream << "PdecHandler::getMonStatusString: Invalid status" << std::endl;
      return "";
  }
}
