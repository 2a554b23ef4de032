/*
 * Turns command ids into frames for the radio, recognises each reply by its second character,
 * checks its CRC and decodes it into the datasets. Register replies are told apart by the frame
 * that was built last, so rememberedCommand ties the building half to the scanning and
 * interpreting half. On start-up the LCL configuration is offered until it is acknowledged, and
 * doStartUp moves the mode on only after that. The transmitter's AGC and both temperatures take
 * two reads each: the high byte is kept and joined with the low byte that directly follows.
 */
#include "mission/comms/SyrlinksHkHandler.h"

#include <cstring>
#include <iomanip>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/PoolReadHelper.h"
#include "hal/linux/uart/UartComIF.h"
#include "hal/linux/uart/UartCookie.h"
#include "mission/comms/SyrlinksFrame.h"

using namespace syrlinks;

namespace {

// The reads of MODE_NORMAL, one per period, for the life of the handler.
constexpr DeviceCommandId NORMAL_CYCLE[] = {
    READ_RX_STATUS_REGISTERS, READ_TX_STATUS,         READ_TX_WAVEFORM,
    READ_TX_AGC_HIGH_BYTE,    READ_TX_AGC_LOW_BYTE,   READ_TEMP_PA_HIGH_BYTE,
    READ_TEMP_PA_LOW_BYTE,    READ_TEMP_BASEBAND_HIGH_BYTE, READ_TEMP_BASEBAND_LOW_BYTE,
};
// Counted from the array, so the wrap-around of nextNormalCommand follows when the cycle grows or
// shrinks. Each high byte read must stay directly before its low byte read, or prepareFrame drops
// the kept byte and the cycle stores no value.
constexpr size_t NORMAL_CYCLE_LENGTH = sizeof(NORMAL_CYCLE) / sizeof(NORMAL_CYCLE[0]);

constexpr uint16_t REPLY_DELAY_CYCLES = 1;
// Bound on the wait for a dataset. When the read fails, the parsers drop the new values and carry
// on.
constexpr uint32_t DATASET_LOCK_TIMEOUT_MS = 20;
// The datasets' collection intervals in seconds.
constexpr float DIAGNOSTIC_INTERVAL_S = 5.0f;
constexpr float TEMPERATURE_INTERVAL_S = 10.0f;


// The frame letter of each reply id, and so its length.
char letterOf(DeviceCommandId replyId) {
  // Only the reads and ACK_REPLY have a letter, any other id gives 0. scanForReply uses this to
  // tell a sent read from a sent write, interpretDeviceReply to turn down ids that are no reply.
  switch (replyId) {
    case ACK_REPLY:
      return 'A';
    case READ_RX_STATUS_REGISTERS:
      return 'E';
    case READ_TX_STATUS:
    case READ_TX_WAVEFORM:
    case READ_TX_AGC_HIGH_BYTE:
    case READ_TX_AGC_LOW_BYTE:
    case READ_LCL_CONFIG:
    case READ_TEMP_PA_HIGH_BYTE:
    case READ_TEMP_PA_LOW_BYTE:
    case READ_TEMP_BASEBAND_HIGH_BYTE:
    case READ_TEMP_BASEBAND_LOW_BYTE:
      return 'R';
    default:
      return 0;
  }
}

// Length of the whole frame, counted from its '<'. An unknown letter gives 0, and both callers
// sort those out before they ask.
size_t lengthOf(char letter) {
  switch (letter) {
    case 'A':
      return ACK_REPLY_LEN;
    case 'E':
      return RX_STATUS_REPLY_LEN;
    case 'R':
      return READ_REPLY_LEN;
    default:
      return 0;
  }
}

// Covers the same ids as letterOf, and a reply added there needs a text here. Without one,
// printCrcFailure stays silent while CRC_FAILURE is still returned.
const char* crcFailureText(DeviceCommandId id) {
  switch (id) {
    case ACK_REPLY:
      return "SyrlinksHkHandler::interpretDeviceReply: Acknowledgment reply has invalid crc";
    case READ_RX_STATUS_REGISTERS:
      return "SyrlinksHkHandler::interpretDeviceReply: Read rx status registers reply "
             "has invalid crc";
    case READ_TX_STATUS:
      return "SyrlinksHkHandler::interpretDeviceReply: Read tx status reply has invalid crc";
    case READ_TX_WAVEFORM:
      return "SyrlinksHkHandler::interpretDeviceReply: Read tx waveform reply has invalid crc";
    case READ_TX_AGC_HIGH_BYTE:
      return "SyrlinksHkHandler::interpretDeviceReply: Read tx AGC high byte reply "
             "has invalid crc";
    case READ_TX_AGC_LOW_BYTE:
      return "SyrlinksHkHandler::interpretDeviceReply: Read tx AGC low byte reply "
             "has invalid crc";
    case READ_LCL_CONFIG:
      return "SyrlinksHkHandler::interpretDeviceReply: Read config lcl reply has invalid crc";
    case READ_TEMP_PA_HIGH_BYTE:
      return "SyrlinksHkHandler::interpretDeviceReply: Read temperature power amplifier "
             "board high byte reply has invalid crc";
    case READ_TEMP_PA_LOW_BYTE:
      return "SyrlinksHkHandler::interpretDeviceReply: Read temperature power amplifier"
             " board low byte reply has invalid crc";
    case READ_TEMP_BASEBAND_HIGH_BYTE:
      return "SyrlinksHkHandler::interpretDeviceReply: Read temperature baseband board "
             "high byte reply has invalid crc";
    case READ_TEMP_BASEBAND_LOW_BYTE:
      return "SyrlinksHkHandler::interpretDeviceReply: Read temperature baseband board low "
             "byte reply has invalid crc";
    default:
      return nullptr;
  }
}

struct AckStatusRow {
  char status;
  ReturnCode code;
  const char* text;
};

// The status is compared as a character, '3' and not the number 3. '0' has no row because
// parseAckStatus handles success before it searches.
constexpr AckStatusRow ACK_STATUSES[] = {
    {'1', SyrlinksHkHandler::UART_FRAMING_OR_PARITY_ERROR,
     "SyrlinksHkHandler::parseReplyStatus: Uart framing or parity error"},
    {'2', SyrlinksHkHandler::BAD_CHARACTER_DETECTED,
     "SyrlinksHkHandler::parseReplyStatus: Bad character detected"},
    {'3', SyrlinksHkHandler::BAD_PARAMETER_VALUE,
     "SyrlinksHkHandler::parseReplyStatus: Bad parameter value (unexpected value detected"},
    {'4', SyrlinksHkHandler::BAD_END_OF_FRAME,
     "SyrlinksHkHandler::parseReplyStatus: Bad end of frame"},
    {'5', SyrlinksHkHandler::UNKNOWN_COMMAND_ID,
     "SyrlinksHkHandler::parseReplyStatus: Unknown command id or attempt to access a protected "
     "register"},
    {'6', SyrlinksHkHandler::BAD_CRC_ACK, "SyrlinksHkHandler::parseReplyStatus: Bad CRC"},
};

// The cast makes a one-byte value print as a number and not as a character, so 10 comes out as A.
// Base and letter case stick to the stream and are set back for whatever is printed next.
template <typename T>
void printHex(const char* label, T value) {
  infoStream << label << std::hex << std::uppercase << static_cast<unsigned>(value) << std::dec
             << std::nouppercase << std::endl;
}

// The unary plus promotes uint8_t to int: a data rate of 65 prints as 65 and not as the letter A.
template <typename T>
void printDecimal(const char* label, T value) {
  infoStream << label << +value << std::endl;
}

}  // namespace

// Datasets: 1 RX, 2 TX.
constexpr DeviceHandlerBase::CommandReplyRow SyrlinksHkHandler::COMMAND_TABLE[] = {
    {UNIT_COMMAND_5A5A, ACK_REPLY, REPLY_DELAY_CYCLES, ACK_REPLY_LEN, false, 0},
    {SET_TX_STATUS_00, ACK_REPLY, REPLY_DELAY_CYCLES, ACK_REPLY_LEN, false, 0},
    {SET_TX_STATUS_01, ACK_REPLY, REPLY_DELAY_CYCLES, ACK_REPLY_LEN, false, 0},
    {SET_TX_STATUS_02, ACK_REPLY, REPLY_DELAY_CYCLES, ACK_REPLY_LEN, false, 0},
    {WRITE_LCL_CONFIG_07, ACK_REPLY, REPLY_DELAY_CYCLES, ACK_REPLY_LEN, false, 0},
    {SET_TX_STATUS_07, ACK_REPLY, REPLY_DELAY_CYCLES, ACK_REPLY_LEN, false, 0},
    {SET_TX_STATUS_0B, ACK_REPLY, REPLY_DELAY_CYCLES, ACK_REPLY_LEN, false, 0},
    {PRINTOUTS_ON, NO_COMMAND_ID, 0, 0, false, 0},
    {PRINTOUTS_OFF, NO_COMMAND_ID, 0, 0, false, 0},
    {READ_LCL_CONFIG, READ_LCL_CONFIG, REPLY_DELAY_CYCLES, READ_REPLY_LEN, false, 0},
    {READ_TX_STATUS, READ_TX_STATUS, REPLY_DELAY_CYCLES, READ_REPLY_LEN, false, 2},
    {READ_TX_WAVEFORM, READ_TX_WAVEFORM, REPLY_DELAY_CYCLES, READ_REPLY_LEN, false, 2},
    {READ_TX_AGC_HIGH_BYTE, READ_TX_AGC_HIGH_BYTE, REPLY_DELAY_CYCLES, READ_REPLY_LEN, false, 2},
    {READ_TX_AGC_LOW_BYTE, READ_TX_AGC_LOW_BYTE, REPLY_DELAY_CYCLES, READ_REPLY_LEN, false, 2},
    {READ_TEMP_PA_HIGH_BYTE, READ_TEMP_PA_HIGH_BYTE, REPLY_DELAY_CYCLES, READ_REPLY_LEN, false, 0},
    {READ_TEMP_PA_LOW_BYTE, READ_TEMP_PA_LOW_BYTE, REPLY_DELAY_CYCLES, READ_REPLY_LEN, false, 0},
    {READ_TEMP_BASEBAND_HIGH_BYTE, READ_TEMP_BASEBAND_HIGH_BYTE, REPLY_DELAY_CYCLES,
     READ_REPLY_LEN, false, 0},
    {READ_TEMP_BASEBAND_LOW_BYTE, READ_TEMP_BASEBAND_LOW_BYTE, REPLY_DELAY_CYCLES, READ_REPLY_LEN,
     false, 0},
    {READ_RX_STATUS_REGISTERS, READ_RX_STATUS_REGISTERS, REPLY_DELAY_CYCLES, RX_STATUS_REPLY_LEN,
     false, 1},
};

// A missing cookie is only reported and construction goes on. The cast of a null pointer gives
// null, so the line setup is skipped, as it is for a cookie of another type.
SyrlinksHkHandler::SyrlinksHkHandler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie,
                                     uint8_t powerSwitch, SyrlinksFdir* fdir)
    : DeviceHandlerBase(objectId, comIF, comCookie, fdir, COMMAND_QUEUE_DEPTH),
      powerSwitch(powerSwitch) {
  if (comCookie == nullptr) {
    warningStream << "SyrlinksHkHandler: Invalid com cookie" << std::endl;
  }
  // The radio answers a read it refuses with a 12-character acknowledge instead of the
  // 13-character register reply: the line must hand on the shorter reply too.
  if (auto* uartCookie = dynamic_cast<UartCookie*>(comCookie)) {
    uartCookie->setNoFixedSizeReply();
  }
}

ReturnCode SyrlinksHkHandler::convertHexStringToUint32(const uint8_t* characters,
                                                       uint32_t* value) {
  // The namespace has to be written out: the bare name would find this member and call it without
  // end.
  return syrlinks::convertHexStringToUint32(characters, value);
}

// The interface is found at initialisation: its type is looked up once (none after a failed one).
ReturnCode SyrlinksHkHandler::initialize() {
  // The base goes first because it fills communicationInterface. If that is no UartComIF, the cast
  // gives null and discardStaleInput does nothing; the base's result is returned either way.
  ReturnCode result = DeviceHandlerBase::initialize();
  uart = dynamic_cast<UartComIF*>(communicationInterface);
  return result;
}

// Both extra steps run before the base handles the same operation code. A flush after the sending
// could take away the reply to the new frame, and the warning flag has to be clear before the scan
// of a new read begins.
ReturnCode SyrlinksHkHandler::performOperation(uint8_t operationCode) {
  if (operationCode == COM_STEP_SEND) {
    discardStaleInput();
  }
  if (operationCode == COM_STEP_READ_REPLY) {
    unknownLetterReported = false;
  }
  return DeviceHandlerBase::performOperation(operationCode);
}

// The line is a byte stream and every read takes a fixed length: bytes that came too late for
// their read, or beyond it, would start the next reply and shift every later one. Whatever
// waits on the line before a frame is sent belongs to no exchange.
void SyrlinksHkHandler::discardStaleInput() {
  // The transition modes flush as well, since the start-up frame is exchanged in them.
  if (uart != nullptr && mode != MODE_OFF) {
    uart->flushUartRxBuffer(comCookie);
  }
}

// Works together with buildTransitionDeviceCommand and parseAckStatus. From STARTUP_IDLE it only
// opens the way for the configuration frame, then it waits. A good acknowledge sets
// STARTUP_CONFIGURED and the next call changes the mode; a refusal sets STARTUP_IDLE and the round
// begins again.
void SyrlinksHkHandler::doStartUp() {
  switch (startUpState) {
    case STARTUP_IDLE:
      startUpState = STARTUP_LCL_SENT;
      break;
    case STARTUP_LCL_SENT:
      break;
    case STARTUP_CONFIGURED:
      applyMode(TRANSITION_TO_ON);
      break;
  }
}

void SyrlinksHkHandler::doShutDownStep() { applyMode(MODE_SWITCHING_OFF); }

ReturnCode SyrlinksHkHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  *id = NORMAL_CYCLE[nextNormalCommand];
  // The index moves on before the frame is built, so a read that cannot be built does not block
  // the cycle. It wraps after the last entry: (8 + 1) % 9 = 0. Commands from outside do not move
  // it.
  nextNormalCommand = (nextNormalCommand + 1) % NORMAL_CYCLE_LENGTH;
  return prepareFrame(*id);
}

ReturnCode SyrlinksHkHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  // The frame is offered on each call while the state is STARTUP_LCL_SENT, so a lost acknowledge
  // leads to a repeat.
  if (startUpState != STARTUP_LCL_SENT) {
    return NO_COMMAND_TO_SEND;
  }
  *id = WRITE_LCL_CONFIG_07;
  return prepareFrame(*id);
}

ReturnCode SyrlinksHkHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                      const uint8_t* commandData,
                                                      size_t commandDataLen) {
  (void)commandData;
  (void)commandDataLen;
  // The printout switches act on the handler alone. A length of 0 leaves nothing to send, and
  // rememberedCommand and the kept high bytes stay as they are.
  if (deviceCommand == PRINTOUTS_ON || deviceCommand == PRINTOUTS_OFF) {
    printouts = deviceCommand == PRINTOUTS_ON;
    rawPacket = commandBuffer.data();
    rawPacketLen = 0;
    return RESULT_OK;
  }
  return prepareFrame(deviceCommand);
}

ReturnCode SyrlinksHkHandler::prepareFrame(DeviceCommandId id) {
  std::string_view frame = commandFrame(id);
  // The size check keeps the copy inside the 16 bytes of commandBuffer. A refused frame leaves
  // before any state changes, so rememberedCommand still names the last frame that was built.
  if (frame.empty() || frame.size() > commandBuffer.size()) {
    return COMMAND_NOT_HANDLED;
  }
  std::memcpy(commandBuffer.data(), frame.data(), frame.size());
  rawPacket = commandBuffer.data();
  rawPacketLen = frame.size();
  // scanForReply names an 'R' reply by this id, and parseAckStatus uses it to see whether an
  // acknowledge concerns the LCL configuration. It must change only together with the frame in the
  // buffer.
  rememberedCommand = id;
  // A kept high byte belongs to the low read that directly follows it.
  if (id != READ_TX_AGC_LOW_BYTE) txAgcHigh.fresh = false;
  // READ_TEMP_PA_LOW_BYTE, for example, keeps tempPaHigh and clears the other two. A commanded
  // READ_TX_STATUS between the two halves clears tempPaHigh too, and the temperature waits for the
  // next round.
  if (id != READ_TEMP_PA_LOW_BYTE) tempPaHigh.fresh = false;
  if (id != READ_TEMP_BASEBAND_LOW_BYTE) tempBasebandHigh.fresh = false;
  return RESULT_OK;
}

// Names the reply that begins at start and measures it; the CRC is left to interpretDeviceReply.
// At least one byte must be there, because start[0] is read before remainingSize is looked at.
ReturnCode SyrlinksHkHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                           DeviceCommandId* foundId, size_t* foundLen) {
  if (start[0] != '<') {
    warningStream << "SyrlinksHkHandler::scanForReply: Missing start frame character"
                  << std::endl;
    *foundLen = remainingSize;
    return MISSING_START_FRAME_CHARACTER;
  }
  // A lone '<' gives letter 0 and ends in the default case as a length mismatch, without start[1]
  // being read.
  const char letter = remainingSize > 1 ? static_cast<char>(start[1]) : 0;
  switch (letter) {
    case 'A':
      // An acknowledge to a read is its refusal: the reply of that read, with an error status.
      *foundId = letterOf(rememberedCommand) == 'R' || letterOf(rememberedCommand) == 'E'
                     ? rememberedCommand
                     : ACK_REPLY;
      break;
    // One read alone is answered with 'E', so the letter is enough and the sent command is not
    // asked.
    case 'E':
      *foundId = READ_RX_STATUS_REGISTERS;
      break;
    // The last command may be no register read. After READ_RX_STATUS_REGISTERS, for instance,
    // interpretDeviceReply finds 'R' where it expects 'E' and reports a mismatch.
    case 'R':
      *foundId = rememberedCommand;
      break;
    default:
      if (remainingSize < 2) {
        *foundLen = remainingSize;
        return REPLY_LENGTH_MISMATCH;
      }
      // The base scans the same position again, once per received byte: one line per read.
      if (!unknownLetterReported) {
        warningStream << "SyrlinksHkHandler::scanForReply: Unknown reply identifier"
                      << std::endl;
        unknownLetterReported = true;
      }
      return SKIP_REPLY_DATA;
  }
  // Only 'A', 'E' and 'R' get here, so the length is known. With 12 bytes received, an 'A' frame
  // of 12 passes, while an 'R' frame of 13 is a mismatch.
  const size_t claimed = lengthOf(letter);
  if (claimed > remainingSize) {
    // Nothing past the received bytes may be read.
    *foundLen = remainingSize;
    return REPLY_LENGTH_MISMATCH;
  }
  *foundLen = claimed;
  return RESULT_OK;
}

// The checks go from the kind of frame to its content: the id's letter, the frame's letter, the
// CRC, then the fields. No parser gets a packet whose CRC has not matched.
ReturnCode SyrlinksHkHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  const char letter = letterOf(id);
  if (letter == 0) {
    debugStream << "SyrlinksHkHandler::interpretDeviceReply: Unknown device reply id"
                << std::endl;
    return UNKNOWN_REPLY_ID;
  }
  // This has to come before the comparison of letters, which would report a plain mismatch and
  // lose the radio's reason. The CRC of an acknowledge also has to be checked over its own length,
  // not over that of the read's reply.
  if (static_cast<char>(packet[1]) == 'A' && letter != 'A') {
    return interpretRefusedRead(packet);
  }
  // The scanner measured the frame by its own letter: another one is not this reply, and its
  // length is not this reply's length.
  if (static_cast<char>(packet[1]) != letter) {
    return REPLY_CONTENT_MISMATCH;
  }
  if (!replyCrcMatches(packet, lengthOf(letter))) {
    printCrcFailure(id);
    return CRC_FAILURE;
  }
  switch (id) {
    case ACK_REPLY:
      return parseAckStatus(packet);
    case READ_RX_STATUS_REGISTERS:
      return parseRxStatus(packet);
    // Just the register reads arrive here, since letterOf has already turned away ids that are no
    // reply.
    default:
      return parseRegisterReply(id, packet);
  }
}

ReturnCode SyrlinksHkHandler::interpretRefusedRead(const uint8_t* packet) {
  if (!replyCrcMatches(packet, ACK_REPLY_LEN)) {
    printCrcFailure(ACK_REPLY);
    return CRC_FAILURE;
  }
  // The last command was a read, so parseAckStatus leaves startUpState alone here.
  ReturnCode status = parseAckStatus(packet);
  // A positive acknowledge carries no register value: it is not the reply of a read either.
  return status == RESULT_OK ? REPLY_CONTENT_MISMATCH : status;
}

void SyrlinksHkHandler::printCrcFailure(DeviceCommandId id) {
  const char* text = crcFailureText(id);
  if (text != nullptr) {
    warningStream << text << std::endl;
  }
}

// Turns the status character into a return code and, if the last command was the LCL
// configuration, moves the start-up on or back. Callers check the CRC first, so a damaged frame
// cannot move it.
ReturnCode SyrlinksHkHandler::parseAckStatus(const uint8_t* packet) {
  const char status = static_cast<char>(packet[DATA_START]);
  if (status == '0') {
    if (rememberedCommand == WRITE_LCL_CONFIG_07) {
      startUpState = STARTUP_CONFIGURED;
    }
    return RESULT_OK;
  }
  // Any status but '0' sets the start-up back, even one without a row in ACK_STATUSES, so the next
  // doStartUp asks for the configuration again.
  if (rememberedCommand == WRITE_LCL_CONFIG_07) {
    startUpState = STARTUP_IDLE;
  }
  for (const AckStatusRow& row : ACK_STATUSES) {
    if (row.status == status) {
      debugStream << row.text << std::endl;
      return row.code;
    }
  }
  debugStream << "SyrlinksHkHandler::parseReplyStatus: Status reply contains an invalid "
                 "status id"
              << std::endl;
  return RESULT_FAILED;
}

ReturnCode SyrlinksHkHandler::parseRxStatus(const uint8_t* packet) {
  // The fields are taken by position: each read moves the reader on, so the order of the calls
  // below is the layout of the frame.
  HexFieldReader reader(packet, RX_STATUS_REPLY_LEN);
  uint8_t status = 0;
  uint32_t sensitivity = 0;
  uint32_t frequencyShift = 0;
  uint16_t iqPower = 0;
  uint16_t agc = 0;
  uint32_t eb = 0;
  uint32_t n0 = 0;
  uint8_t dataRate = 0;
  reader.readByte(status);
  reader.readUint24(sensitivity);
  reader.readUint24(frequencyShift);
  reader.readWord(iqPower);
  reader.readWord(agc);
  // The stretch between AGC and Eb is not kept. Without the skip, eb, n0 and dataRate would be
  // read from the wrong place.
  reader.skip(2);
  reader.readUint24(eb);
  reader.readUint24(n0);
  reader.readByte(dataRate);
  // Nothing is stored before this check, so a failed reader leaves the dataset as it was and not
  // half filled.
  if (reader.status() != RESULT_OK) {
    return reader.status();
  }
  {
    // The block ends the guard before the printing starts. When the guard's read fails the values
    // are dropped, yet the reply still counts as good and is printed.
    PoolReadHelper guard(&rxDataset, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
    if (guard.getReadResult() == RESULT_OK) {
      rxDataset.rxStatus.value = status;
      rxDataset.rxSensitivity.value = sensitivity;
      rxDataset.rxFrequencyShift.value = frequencyShift;
      rxDataset.rxIqPower.value = iqPower;
      rxDataset.rxAgcValue.value = agc;
      rxDataset.rxDemodEb.value = eb;
      rxDataset.rxDemodN0.value = n0;
      rxDataset.rxDataRate.value = dataRate;
    }
  }
  if (printouts) {
    printHex("Syrlinks RX Status: 0x", status);
    printDecimal("Syrlinks RX Sensitivity: ", sensitivity);
    printDecimal("Syrlinks RX Frequency Shift: ", frequencyShift);
    printDecimal("Syrlinks RX IQ Power: ", iqPower);
    printDecimal("Syrlinks RX AGC Value: ", agc);
    printDecimal("Syrlinks RX Demod Eb: ", eb);
    printDecimal("Syrlinks RX Demod N0: ", n0);
    printDecimal("Syrlinks RX Datarate: ", dataRate);
  }
  return RESULT_OK;
}

// Handles the single value byte by id: status and waveform go straight into the TX dataset, high
// bytes are kept for the low read, and the LCL configuration is only printed.
ReturnCode SyrlinksHkHandler::parseRegisterReply(DeviceCommandId id, const uint8_t* packet) {
  HexFieldReader reader(packet, READ_REPLY_LEN);
  uint8_t value = 0;
  if (reader.readByte(value) != RESULT_OK) {
    return reader.status();
  }
  switch (id) {
    case READ_TX_STATUS: {
      PoolReadHelper guard(&txDataset, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
      if (guard.getReadResult() == RESULT_OK) {
        txDataset.txStatus.value = value;
      }
      if (printouts) printHex("Syrlinks TX Status: 0x", value);
      break;
    }
    case READ_TX_WAVEFORM: {
      PoolReadHelper guard(&txDataset, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
      if (guard.getReadResult() == RESULT_OK) {
        txDataset.txWaveform.value = value;
      }
      if (printouts) printHex("Syrlinks TX Waveform: 0x", value);
      break;
    }
    case READ_TX_AGC_HIGH_BYTE:
      txAgcHigh = {value, true};
      break;
    case READ_TX_AGC_LOW_BYTE: {
      // A low byte without its high byte gives no value. The reply itself is good, so the dataset
      // keeps its old value and RESULT_OK is returned.
      if (!txAgcHigh.fresh) {
        break;
      }
      // Used up before the dataset is tried, so one high byte never joins two low bytes, even when
      // the value cannot be stored.
      txAgcHigh.fresh = false;
      // High byte 0x01 and low byte 0x2C give 1 * 256 + 44 = 300. The largest result, 255 * 256 +
      // 255 = 65535, still fits uint16_t.
      const uint16_t agc = static_cast<uint16_t>(txAgcHigh.value * 256 + value);
      PoolReadHelper guard(&txDataset, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
      if (guard.getReadResult() == RESULT_OK) {
        txDataset.txAgcValue.value = agc;
      }
      if (printouts) printDecimal("Syrlinks TX AGC Value: ", agc);
      break;
    }
    case READ_LCL_CONFIG:
      if (printouts) printHex("Syrlinks LCL config: 0x", value);
      break;
    case READ_TEMP_PA_HIGH_BYTE:
      tempPaHigh = {value, true};
      break;
    case READ_TEMP_BASEBAND_HIGH_BYTE:
      tempBasebandHigh = {value, true};
      break;
    case READ_TEMP_PA_LOW_BYTE:
    case READ_TEMP_BASEBAND_LOW_BYTE:
      storeTemperature(id, value);
      break;
    default:
      break;
  }
  return RESULT_OK;
}

// Joins the low byte with the high byte kept for the same board. lowRead must be one of the two
// low reads: anything but READ_TEMP_PA_LOW_BYTE is taken for the baseband board.
void SyrlinksHkHandler::storeTemperature(DeviceCommandId lowRead, uint8_t low) {
  const bool powerAmplifier = lowRead == READ_TEMP_PA_LOW_BYTE;
  // A reference, so that clearing fresh below acts on the member and not on a copy.
  KeptHighByte& high = powerAmplifier ? tempPaHigh : tempBasebandHigh;
  if (!high.fresh) {
    return;
  }
  high.fresh = false;
  // High byte 0x0A and low byte 0x1F give 10 * 256 + 31 = 2591, the raw value handed to
  // temperatureOf.
  const auto raw = static_cast<uint16_t>(high.value * 256 + low);
  const auto celsius = static_cast<float>(temperatureOf(raw));
  (powerAmplifier ? tempPowerAmplifier : tempBaseband) = celsius;
  {
    // The handler's own member already has the new temperature, even if this read fails and the
    // dataset stays behind.
    PoolReadHelper guard(&temperatureSet, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
    if (guard.getReadResult() == RESULT_OK) {
      (powerAmplifier ? temperatureSet.temperaturePowerAmplifier
                      : temperatureSet.temperatureBasebandBoard)
          .value = celsius;
    }
  }
  if (printouts) {
    infoStream << (powerAmplifier ? "Syrlinks temperature power amplifier board: "
                                  : "Syrlinks temperature baseband board: ")
               << celsius << std::endl;
  }
}

void SyrlinksHkHandler::setUpCommandAndReplyMaps() {
  // The order is tied to the last column of COMMAND_TABLE, where 1 means the first entry and 2 the
  // second. The temperature reads carry 0 there, and storeTemperature fills their set.
  LocalPoolDataSetBase* const datasets[] = {&rxDataset, &txDataset};
  // Every acknowledging command names reply 6: only the first row registers it.
  registerCommandTable(COMMAND_TABLE, datasets);
}

uint32_t SyrlinksHkHandler::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  return TRANSITION_TIMEOUT_MS;
}

// With NO_SWITCH both outputs stay untouched, so the caller must go by the return code. Otherwise
// the pointer leads to the member powerSwitch and is valid only as long as the handler lives.
ReturnCode SyrlinksHkHandler::listPowerSwitches(const uint8_t** switches,
                                                uint8_t* numberOfSwitches) {
  if (powerSwitch == NO_SWITCH) {
    return NO_POWER_SWITCH;
  }
  *switches = &powerSwitch;
  *numberOfSwitches = 1;
  return RESULT_OK;
}

// An unknown sid gives nullptr after a warning, so the result has to be checked before use.
LocalPoolDataSetBase* SyrlinksHkHandler::getDataSetHandle(Sid sid) {
  if (sid == rxDataset.getSetSid()) return &rxDataset;
  if (sid == txDataset.getSetSid()) return &txDataset;
  if (sid == temperatureSet.getSetSid()) return &temperatureSet;
  warningStream << "SyrlinksHkHandler::getDataSetHandle: Invalid sid" << std::endl;
  return nullptr;
}

ReturnCode SyrlinksHkHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                         LocalDataPoolManager& manager) {
  // The map gets pointers to members of this handler, so the entries must not be used after the
  // handler is gone.
  localDataPoolMap.emplace(RX_STATUS, &rxStatusEntry);
  localDataPoolMap.emplace(RX_SENSITIVITY, &rxSensitivityEntry);
  localDataPoolMap.emplace(RX_FREQUENCY_SHIFT, &rxFrequencyShiftEntry);
  localDataPoolMap.emplace(RX_IQ_POWER, &rxIqPowerEntry);
  localDataPoolMap.emplace(RX_AGC_VALUE, &rxAgcValueEntry);
  localDataPoolMap.emplace(RX_DEMOD_EB, &rxDemodEbEntry);
  localDataPoolMap.emplace(RX_DEMOD_N0, &rxDemodN0Entry);
  localDataPoolMap.emplace(RX_DATA_RATE, &rxDataRateEntry);
  localDataPoolMap.emplace(TX_STATUS, &txStatusEntry);
  localDataPoolMap.emplace(TX_WAVEFORM, &txWaveformEntry);
  localDataPoolMap.emplace(TX_AGC_VALUE, &txAgcValueEntry);
  localDataPoolMap.emplace(TEMP_POWER_AMPLIFIER, &tempPowerAmplifierEntry);
  localDataPoolMap.emplace(TEMP_BASEBAND_BOARD, &tempBasebandEntry);
  manager.subscribePeriodic(rxDataset.getSetSid(), false, DIAGNOSTIC_INTERVAL_S, true);
  manager.subscribePeriodic(txDataset.getSetSid(), false, DIAGNOSTIC_INTERVAL_S, true);
  manager.subscribePeriodic(temperatureSet.getSetSid(), false, TEMPERATURE_INTERVAL_S, false);
  return DeviceHandlerBase::initializeLocalPoolEntries(localDataPoolMap, manager);
}
