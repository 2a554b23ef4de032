// The MPSoC handler's telecommands: the table, the builders of their payloads and the replies
// each command enables.
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/ByteWriter.h"
#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/payload/PlocMPSoCHandler.h"

namespace {

using B = PlocMPSoCHandler::Build;
using Row = PlocMPSoCHandler::TcRow;

// Ties a telecommand to its APID and to the payload shape writePayload builds. An id without a row
// here is refused by buildCommandFromCommand and gets no replies from enableReplyInReplyMap. The
// two UART switch actions have no row because executeActionCommand answers them itself and sends
// no packet.
constexpr Row TC_TABLE[] = {
    {mpsoc::TC_MEM_WRITE, mpsoc::APID_TC_MEM_WRITE, B::MEM_WRITE},
    {mpsoc::TC_MEM_READ, mpsoc::APID_TC_MEM_READ, B::MEM_READ},
    {mpsoc::TC_MODE_REPLAY_TEXT, mpsoc::APID_TC_MODE_REPLAY_TEXT, B::TEXT},
    {mpsoc::TC_REPLAY_START, mpsoc::APID_TC_REPLAY_START, B::REPLAY_START},
    {mpsoc::TC_REPLAY_STOP, mpsoc::APID_TC_REPLAY_STOP, B::BARE},
    {mpsoc::TC_REPLAY_WRITE_SEQUENCE, mpsoc::APID_TC_REPLAY_WRITE_SEQUENCE, B::REPLAY_SEQ},
    {mpsoc::TC_DOWNLINK_PWR_ON, mpsoc::APID_TC_DOWNLINK_PWR_ON, B::DOWNLINK_ON},
    {mpsoc::TC_DOWNLINK_PWR_OFF, mpsoc::APID_TC_DOWNLINK_PWR_OFF, B::BARE},
    {mpsoc::TC_MODE_REPLAY, mpsoc::APID_TC_MODE_REPLAY, B::BARE},
    {mpsoc::TC_CAM_CMD_SEND, mpsoc::APID_TC_CAM_CMD_SEND, B::CAMERA},
    {mpsoc::TC_MODE_IDLE, mpsoc::APID_TC_MODE_IDLE, B::BARE},
};

// The 6 header bytes and one 4-byte word.
constexpr size_t MEM_WRITE_MIN = 10;
constexpr size_t MEM_HEADER = 6;  // address, n
constexpr uint8_t MAX_JESD_MODE = 5;
constexpr uint8_t MAX_LANE_RATE = 9;
constexpr uint8_t CARRIAGE_RETURN = 0x0D;

// Reads two bytes without a length check, so the caller must have checked the size first. Both
// memory builders do so before they read n at offset 4.
uint16_t be16(const uint8_t* at) {
  return SerialCodec::fromBytes<uint16_t>(at, ByteOrder::BIG);
}

}  // namespace

// Linear search of the table. The pointer refers to static data and stays valid; nullptr means
// that the id is no telecommand of this table.
const PlocMPSoCHandler::TcRow* PlocMPSoCHandler::findTc(DeviceCommandId id) {
  for (const Row& row : TC_TABLE) {
    if (row.id == id) {
      return &row;
    }
  }
  return nullptr;
}

// Registers commands and replies as separate rows, so no command is tied to a reply here. The link
// is made per command in enableReplyInReplyMap, because the number and kind of replies differ
// between telecommands.
void PlocMPSoCHandler::setUpCommandAndReplyMaps() {
  // Commands, then the replies (delay cycles, registered length).
  static constexpr CommandReplyRow MAP_TABLE[] = {
      {mpsoc::TC_MEM_WRITE, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_MEM_READ, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_MODE_REPLAY_TEXT, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_REPLAY_START, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_REPLAY_STOP, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_DOWNLINK_PWR_ON, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_DOWNLINK_PWR_OFF, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_REPLAY_WRITE_SEQUENCE, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_MODE_REPLAY, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_MODE_IDLE, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::TC_CAM_CMD_SEND, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::SET_UART_TX_TRISTATE, NO_COMMAND_ID, 0, 0, false, 0},
      {mpsoc::RELEASE_UART_TX, NO_COMMAND_ID, 0, 0, false, 0},
      {NO_COMMAND_ID, mpsoc::ACK_REPORT, 3, mpsoc::SIZE_ACK_REPORT, false, 0},
      {NO_COMMAND_ID, mpsoc::EXE_REPORT, 3, mpsoc::SIZE_EXE_REPORT, false, 0},
      {NO_COMMAND_ID, mpsoc::TM_MEMORY_READ_REPORT, 2, 18, false, 0},
      {NO_COMMAND_ID, mpsoc::TM_CAM_CMD_RPT, 2, mpsoc::SIZE_CAM_CMD_RPT_MAX, false, 0},
  };
  registerCommandTable(MAP_TABLE);
}

// Turns an action's data into a finished packet in commandBuffer, then sets which reply is due
// next and empties the receive buffer. Checks that fail return before either of those last two
// steps, so a refused command leaves the expected reply and the received bytes as they were.
ReturnCode PlocMPSoCHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                     const uint8_t* commandData,
                                                     size_t commandDataLen) {
  const TcRow* row = findTc(deviceCommand);
  if (row == nullptr) {
    debugStream << "PlocMPSoCHandler::buildCommandFromCommand: Command not implemented"
                << std::endl;
    return COMMAND_NOT_HANDLED;
  }
  // Checked before the count is advanced, so this refusal has nothing to restore.
  if (row->build == Build::TEXT && commandDataLen > mpsoc::MAX_TEXT_SIZE) {
    return mpsoc::MPSOC_TEXT_TOO_LONG;
  }
  // A null pointer counts as no data whatever length came with it. The size checks of the builders
  // then decide: a bare command or a text still goes out, while a memory command is refused before
  // its data is read.
  if (commandData == nullptr) {
    commandDataLen = 0;
  }
  // The count is advanced before the packet is built, so the packet carries the new value: after
  // OBSW_RESET_SEQ_COUNT has set it to 0, the next telecommand goes out with 1. The old value is
  // kept for a build that fails.
  const uint16_t before = sequenceCount;
  sequenceCount = static_cast<uint16_t>((sequenceCount + 1) & mpsoc::SEQUENCE_COUNT_MASK);
  ReturnCode result = buildPacket(*row, commandData, commandDataLen);
  if (result != RESULT_OK) {
    // A telecommand that is not sent leaves the count to the next one.
    sequenceCount = before;
    return result;
  }
  // The camera command waits for its own report first; the others, the memory read included, start
  // with the acknowledgement.
  nextReplyId = row->build == Build::CAMERA ? mpsoc::TM_CAM_CMD_RPT : mpsoc::ACK_REPORT;
  // No stale byte may be taken for the reply.
  if (uartComIf != nullptr) {
    uartComIf->flushUartRxBuffer(comCookie);
  }
  return RESULT_OK;
}

// Builds the packet in place: the payload is written behind the space left for the header, then
// the header fields are set and finishTc completes the packet around it. rawPacket and
// rawPacketLen change only on success. rawPacket points into commandBuffer, so the packet lasts
// until the next build overwrites it.
ReturnCode PlocMPSoCHandler::buildPacket(const TcRow& row, const uint8_t* data, size_t size) {
  uint8_t* payload = commandBuffer.data() + ccsds::HEADER_LEN;
  size_t payloadLen = 0;
  ReturnCode result = writePayload(row, data, size, payload, payloadLen);
  if (result != RESULT_OK) {
    return result;
  }
  creator.setApid(row.apid);
  creator.setSequenceFlags(0);
  creator.setSequenceCount(sequenceCount);
  size_t packetLen = 0;
  // The payload must already be in the buffer, since finishTc gets its length alone and not its
  // address.
  result = ploc::finishTc(creator, commandBuffer.data(), commandBuffer.size(), payloadLen,
                          packetLen);
  if (result != RESULT_OK) {
    return result;
  }
  rawPacket = commandBuffer.data();
  rawPacketLen = packetLen;
  return RESULT_OK;
}

// Chooses the payload's layout from the table row. The memory and downlink builders use a writer
// of their own and return at once; the remaining shapes share the writer below and take their
// length and status from it at the end.
ReturnCode PlocMPSoCHandler::writePayload(const TcRow& row, const uint8_t* data, size_t size,
                                          uint8_t* payload, size_t& payloadLen) {
  ByteWriter out(payload, ploc::MAX_PAYLOAD_SIZE);
  switch (row.build) {
    case Build::MEM_WRITE:
      return writeMemWrite(data, size, payload, payloadLen);
    case Build::MEM_READ:
      return writeMemRead(data, size, payload, payloadLen);
    case Build::DOWNLINK_ON:
      return writeDownlinkPwrOn(data, size, payload, payloadLen);
    case Build::TEXT:
      // Without data a single 0 byte.
      out.writeBytes(data, size);
      // Ends the text with a 0 byte, so a text of 3 characters gives a payload of 4 bytes.
      out.writeBig<uint8_t>(0);
      break;
    case Build::REPLAY_START:
      // This check must come before data[0] is read, because data may be null when the size is 0.
      if (size != 1) {
        warningStream << "TcReplayStart: Command has invalid length " << size << std::endl;
        return mpsoc::MPSOC_INVALID_LENGTH;
      }
      if (data[0] > 1) {
        warningStream << "TcReplayStart::checkData: Invalid replay value" << std::endl;
        return mpsoc::MPSOC_INVALID_PARAMETER;
      }
      out.writeBytes(data, 1);
      break;
    case Build::REPLAY_SEQ:
      // The last condition counts the closing 0 byte, which must fit into the payload together
      // with the data.
      if (size == 0 || size > mpsoc::MAX_REPLAY_SEQUENCE_SIZE ||
          size + 1 > ploc::MAX_PAYLOAD_SIZE) {
        warningStream << "TcReplayWriteSeq: Command has invalid length " << size << std::endl;
        return mpsoc::MPSOC_INVALID_LENGTH;
      }
      out.writeBytes(data, size);
      out.writeBig<uint8_t>(0);
      break;
    case Build::CAMERA:
      if (size > mpsoc::MAX_CAM_CMD_SIZE) {
        return mpsoc::MPSOC_INVALID_LENGTH;
      }
      // Without data the command goes bare.
      if (size > 0) {
        // The length field counts the carriage return but not itself. A camera command of 5
        // characters is sent as 00 06, the 5 characters and 0D, 8 bytes in all.
        out.writeBig(static_cast<uint16_t>(size + 1));
        out.writeBytes(data, size);
        out.writeBig(CARRIAGE_RETURN);
      }
      break;
    case Build::BARE:
      break;
  }
  payloadLen = out.written();
  return out.status();
}

// Copies the address, n and n words of 4 bytes. The size checks go from the cheapest to the one
// that needs n, and n may be read only once the minimum size is known to be there.
ReturnCode PlocMPSoCHandler::writeMemWrite(const uint8_t* data, size_t size, uint8_t* payload,
                                           size_t& payloadLen) {
  if (size < MEM_WRITE_MIN) {
    warningStream << "TcMemWrite: Length " << size << " smaller than minimum " << MEM_WRITE_MIN
                  << std::endl;
    return mpsoc::MPSOC_INVALID_LENGTH;
  }
  // Bounds the data as it was given; the packet that n asks for is bounded separately below.
  if (size + ploc::CRC_SIZE > ploc::MAX_PACKET_SIZE) {
    warningStream << "TcMemWrite: Length " << size << " larger than allowed "
                  << ploc::MAX_PACKET_SIZE - ploc::CRC_SIZE << std::endl;
    return mpsoc::MPSOC_INVALID_LENGTH;
  }
  // The big-endian n counts 4-byte words: 00 02 at offset 4 gives 8 bytes, so at least 14 bytes of
  // data are needed. Bytes beyond the words that n announces are not sent.
  const size_t words = 4u * be16(data + 4);
  // The packet is sized by n: data short of it would send bytes the ground never gave.
  if (size < MEM_HEADER + words) {
    return mpsoc::MPSOC_INVALID_LENGTH;
  }
  // Counts the frame around the payload too, so that the finished packet stays within the largest
  // packet size.
  if (ploc::FRAME_OVERHEAD + MEM_HEADER + words > ploc::MAX_PACKET_SIZE) {
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  ByteWriter out(payload, ploc::MAX_PAYLOAD_SIZE);
  out.writeBytes(data, MEM_HEADER + words);
  payloadLen = out.written();
  return out.status();
}

// Takes exactly the address and n, and works out how long the answering report will be.
ReturnCode PlocMPSoCHandler::writeMemRead(const uint8_t* data, size_t size, uint8_t* payload,
                                          size_t& payloadLen) {
  if (size != MEM_HEADER) {
    return mpsoc::MPSOC_INVALID_LENGTH;
  }
  const uint16_t words = be16(data + 4);
  // The report's 6 + 4n bytes must reach the ground in one data reply.
  if (words > mpsoc::MAX_MEM_READ_WORDS) {
    return mpsoc::MPSOC_INVALID_LENGTH;
  }
  ByteWriter out(payload, ploc::MAX_PAYLOAD_SIZE);
  out.writeBytes(data, MEM_HEADER);
  payloadLen = out.written();
  if (out.status() == RESULT_OK) {
    // Set only once the request is written, so a refused read keeps the former length. For n = 3
    // the report is 12 bytes longer than its fixed part.
    tmMemReadReportLength = mpsoc::SIZE_MEM_READ_RPT_FIX + 4u * words;
  }
  return out.status();
}

// Expects the JESD mode (0 to 5) and the lane rate (0 to 9), one byte each. Two 0 bytes follow
// them in the payload: mode 2 and rate 5 give 02 05 00 00.
ReturnCode PlocMPSoCHandler::writeDownlinkPwrOn(const uint8_t* data, size_t size,
                                                uint8_t* payload, size_t& payloadLen) {
  if (size != 2) {
    warningStream << "TcDownlinkPwrOn: Command has invalid length " << size << std::endl;
    return mpsoc::MPSOC_INVALID_LENGTH;
  }
  if (data[0] > MAX_JESD_MODE) {
    warningStream << "TcDwonlinkPwrOn::modeCheck: Invalid JESD mode" << std::endl;
    return mpsoc::INVALID_JESD_MODE;
  }
  if (data[1] > MAX_LANE_RATE) {
    return mpsoc::INVALID_LANE_RATE;
  }
  ByteWriter out(payload, ploc::MAX_PAYLOAD_SIZE);
  out.writeBigFields(data[0], data[1], static_cast<uint8_t>(0), static_cast<uint8_t>(0));
  payloadLen = out.written();
  return out.status();
}

// Decides from the command alone which replies are awaited and ignores the caller's other
// arguments. A plain telecommand awaits the acknowledgement and the execution report, 2 replies;
// the memory read and the camera command add a data report, which makes 3.
ReturnCode PlocMPSoCHandler::enableReplyInReplyMap(CommandLink command,
                                                   uint8_t /*expectedReplies*/,
                                                   bool /*useAlternativeId*/,
                                                   DeviceCommandId /*alternativeReplyId*/) {
  const DeviceCommandId id = command->first;
  uint8_t expected = 0;
  DeviceCommandId report = mpsoc::NO_REPLY;
  if (id == mpsoc::TC_MEM_READ) {
    report = mpsoc::TM_MEMORY_READ_REPORT;
    expected = 3;
  } else if (id == mpsoc::TC_CAM_CMD_SEND) {
    report = mpsoc::TM_CAM_CMD_RPT;
    expected = 3;
  } else if (findTc(id) != nullptr) {
    expected = 2;
  } else if (id != mpsoc::OBSW_RESET_SEQ_COUNT) {
    debugStream << "PlocMPSoCHandler::enableReplyInReplyMap: Unknown command id" << std::endl;
  }
  // Reached with 0 by the sequence count reset, which sends nothing, and by an unknown id. Neither
  // enables a reply, and both count as success.
  if (expected == 0) {
    return RESULT_OK;
  }
  // The data report comes first in the list and is skipped when the command has none.
  for (DeviceCommandId replyId : {report, mpsoc::ACK_REPORT, mpsoc::EXE_REPORT}) {
    if (replyId == mpsoc::NO_REPLY) continue;
    ReturnCode result = DeviceHandlerBase::enableReplyInReplyMap(command, expected, true, replyId);
    if (result != RESULT_OK) {
      debugStream << "PlocMPSoCHandler::enableReplyInReplyMap: Reply with id " << replyId
                  << " not in replyMap" << std::endl;
      return result;
    }
  }
  auto exe = deviceReplyMap.find(mpsoc::EXE_REPORT);
  // These two commands get an execution report delay of their own. It is set after the loop so
  // that it stands whatever delay enabling the reply has set.
  if (id == mpsoc::TC_REPLAY_WRITE_SEQUENCE) {
    setReplyDelayCyclesLeft(exe->second, REPLAY_WRITE_SEQ_EXE_CYCLES);
  } else if (id == mpsoc::TC_DOWNLINK_PWR_ON) {
    setReplyDelayCyclesLeft(exe->second, DOWNLINK_PWR_ON_EXE_CYCLES);
  }
  return RESULT_OK;
}
