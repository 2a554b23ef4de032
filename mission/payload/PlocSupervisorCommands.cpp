// The supervisor handler's telecommands: the table and the builders of their payloads.
#include <algorithm>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/ByteWriter.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "mission/payload/PlocSupervisorHandler.h"

namespace {

using B = PlocSupervisorHandler::Build;
using Row = PlocSupervisorHandler::TcRow;

// Id, APID, payload kind, parameter bytes, fixed bytes.
constexpr Row TC_TABLE[] = {
    {supv::GET_HK_REPORT, 0xC6, B::EMPTY, 0},
    {supv::START_MPSOC, 0xA1, B::EMPTY, 0},
    {supv::SHUTDOWN_MPSOC, 0xA2, B::EMPTY, 0},
    {5, 0xA3, B::COPY, 4},
    {6, 0xA4, B::COPY, 4},
    {7, 0xA5, B::COPY, 1},
    {8, 0xA6, B::EMPTY, 0},
    {supv::SET_TIME_REF, 0xC2, B::TIME, 0},
    {10, 0xC3, B::FIXED, 0, 1, {0x00}},
    {supv::GET_BOOT_STATUS_REPORT, 0xA8, B::EMPTY, 0},
    {15, 0xD0, B::LATCHUP, 1},
    {16, 0xD1, B::LATCHUP, 1},
    {18, 0xD3, B::LATCHUP, 5},
    {21, 0xE1, B::COPY, 2},
    {22, 0xE2, B::COPY, 4},
    {23, 0xE3, B::COPY, 4},
    {supv::GET_LATCHUP_STATUS_REPORT, 0xD9, B::EMPTY, 0},
    {supv::FACTORY_RESET_CLEAR_ALL, 0xDA, B::EMPTY, 0},
    {28, 0xF2, B::WATCHDOG, 1},
    {29, 0xF3, B::ADDRESSES, 8},
    {supv::FIRST_MRAM_DUMP, 0xF4, B::ADDRESSES, 8},
    {supv::SET_GPIO, 0xF9, B::COPY, 3},
    {supv::READ_GPIO, 0xFA, B::COPY, 2},
    {36, 0xFB, B::EMPTY, 0},
    // No payload, but a builder that sets the count.
    {37, 0xFC, B::FIXED, 0, 0},
    {supv::REQUEST_LOGGING_DATA, 0xFD, B::FIXED, 0, 2, {0x01, 0x00}},
    {40, 0xFC, B::FIXED, 0, 1, {0x01}},
    {41, 0xFC, B::FIXED, 0, 1, {0x02}},
    {supv::CONSECUTIVE_MRAM_DUMP, 0xF4, B::ADDRESSES, 8},
    {45, 0xAA, B::EMPTY, 0},
    {46, 0xAB, B::REVERSED, 4},
    {47, 0xAC, B::EMPTY, 0},
    {50, 0xC5, B::FIXED, 0, 1, {0x01}},
    {51, 0xC5, B::FIXED, 0, 1, {0x00}},
    {55, 0xFD, B::FIXED, 0, 2, {0x03, 0x00}},
    {56, 0xFD, B::PREFIXED, 1, 1, {0x04}},
    {supv::REQUEST_ADC_REPORT, 0xDB, B::EMPTY, 0},
    {58, 0xA7, B::EMPTY, 0},
    {59, 0xF0, B::COPY, 2},
};

// The largest value that fits in the three bytes sent per address, 16777215.
constexpr uint32_t MAX_ADDRESS = 0xFFFFFF;
// Milliseconds reach at most 999 and need ten bits, so bit 15 is free to carry this flag in the
// same 16-bit field.
constexpr uint16_t TIME_MS_FLAG = 0x8000;

}  // namespace

// Linear search that returns the first match, so ids must stay unique in TC_TABLE or a later
// duplicate would never be built. The pointer refers to static data and stays valid; null tells
// the caller that the id has no telecommand here.
const PlocSupervisorHandler::TcRow* PlocSupervisorHandler::findTc(DeviceCommandId id) {
  for (const TcRow& row : TC_TABLE) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Walks the same table that buildCommandFromCommand searches, so a new row is both registered and
// buildable with no second list to keep in step.
void PlocSupervisorHandler::setUpCommandAndReplyMaps() {
  for (const TcRow& row : TC_TABLE) {
    // The dump ids serve as command and as reply, since the dump packets are handled under the id
    // of the command that asked for them. getNextReplyLength returns a size for them before it
    // looks at the reply map.
    if (row.id == supv::FIRST_MRAM_DUMP || row.id == supv::CONSECUTIVE_MRAM_DUMP) {
      registerCommandAndReply(row.id, 0, nullptr, 0, false, false, 0, &mramDumpTimeout);
    } else {
      registerCommand(row.id);
    }
  }
  registerReply(supv::ACK_REPORT, 3, nullptr, supv::SIZE_ACK_REPORT, false,
                &acknowledgementReportTimeout);
  // enableReplyInReplyMap sets this timer per command, because a factory reset and a dump get
  // other limits than the default.
  registerReply(supv::EXE_REPORT, 0, nullptr, supv::SIZE_EXE_REPORT, false,
                &executionReportTimeout);
  registerReply(supv::HK_REPORT, 3, &hkset, supv::SIZE_HK_REPORT);
  registerReply(supv::BOOT_STATUS_REPORT, 3, &bootStatusReport, supv::SIZE_BOOT_STATUS_REPORT);
  registerReply(supv::LATCHUP_REPORT, 3, &latchupStatusReport, supv::SIZE_LATCHUP_STATUS_REPORT);
  registerReply(supv::LOGGING_REPORT, 3, &loggingReport, supv::SIZE_LOGGING_REPORT);
  registerReply(supv::ADC_REPORT, 3, &adcReport, supv::SIZE_ADC_REPORT);
}

ReturnCode PlocSupervisorHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                          const uint8_t* commandData,
                                                          size_t commandDataLen) {
  const TcRow* row = findTc(deviceCommand);
  if (row == nullptr) {
    return COMMAND_NOT_IN_MAP;
  }
  // A rejected command returns before the flush, so the receive buffer is left as it was.
  ReturnCode result = buildPacket(*row, commandData, commandDataLen);
  if (result != RESULT_OK) {
    return result;
  }
  // Bytes of an earlier exchange must not be read as this command's answer.
  uartComIf->flushUartRxBuffer(comCookie);
  return RESULT_OK;
}

// Builds the packet in commandBuffer: the payload goes in first, behind the space kept for the
// header, then finishTc completes the packet and gives its total length. Data longer than
// row.parameters is accepted and the surplus ignored; null data is accepted for rows without
// parameters.
ReturnCode PlocSupervisorHandler::buildPacket(const TcRow& row, const uint8_t* data,
                                              size_t size) {
  // Parameters are read only once the data is known to hold them.
  if (row.parameters > 0 && (data == nullptr || size < row.parameters)) {
    return HasActionsIF::INVALID_PARAMETERS;
  }
  size_t payloadLen = 0;
  ReturnCode result = writePayload(row, data, size, commandBuffer.data() + ccsds::HEADER_LEN,
                                   payloadLen);
  if (result != RESULT_OK) {
    return result;
  }
  creator.setApid(row.apid);
  // EMPTY rows leave the count that the creator holds. This is what sets them apart from a FIXED
  // row with zero bytes, such as id 37.
  if (row.build != Build::EMPTY) {
    creator.setSequenceCount(1);
  }
  size_t packetLen = 0;
  result = ploc::finishTc(creator, commandBuffer.data(), commandBuffer.size(), payloadLen,
                          packetLen);
  if (result != RESULT_OK) {
    return result;
  }
  // rawPacket points into commandBuffer, so the buffer must not be rewritten before the packet is
  // sent. nextReplyId is set last: a failed build does not start a wait for an acknowledgement.
  rawPacket = commandBuffer.data();
  rawPacketLen = packetLen;
  nextReplyId = supv::ACK_REPORT;
  return RESULT_OK;
}

ReturnCode PlocSupervisorHandler::writePayload(const TcRow& row, const uint8_t* data, size_t size,
                                               uint8_t* payload, size_t& payloadLen) {
  (void)size;
  ByteWriter out(payload, ploc::MAX_PAYLOAD_SIZE);
  switch (row.build) {
    case Build::EMPTY:
      break;
    case Build::FIXED:
      out.writeBytes(row.fixed.data(), row.fixedLen);
      break;
    case Build::PREFIXED:
      out.writeBytes(row.fixed.data(), row.fixedLen);
      out.writeBytes(data, row.parameters);
      break;
    case Build::COPY:
      out.writeBytes(data, row.parameters);
      break;
    case Build::LATCHUP:
      // data[0] is readable because buildPacket has checked the size against row.parameters, which
      // is at least 1 in the LATCHUP and WATCHDOG rows. A new row of either kind must keep to
      // that.
      if (data[0] > supv::MAX_LATCHUP_ID) {
        return supv::INVALID_LATCHUP_ID;
      }
      out.writeBytes(data, row.parameters);
      break;
    case Build::WATCHDOG:
      if (data[0] != 1 && data[0] != 2) {
        return supv::INVALID_WATCHDOG;
      }
      out.writeBytes(data, row.parameters);
      break;
    case Build::REVERSED: {
      // Parameter bytes 01 02 03 04 are sent as 04 03 02 01. The array holds four bytes, so a
      // REVERSED row must not ask for more.
      std::array<uint8_t, 4> reversed{};
      std::reverse_copy(data, data + row.parameters, reversed.begin());
      out.writeBytes(reversed.data(), row.parameters);
      break;
    }
    case Build::ADDRESSES: {
      uint32_t start = 0;
      uint32_t end = 0;
      ByteReader in(data, row.parameters);
      in.readBigFields(start, end);
      // An end at or below the start would make the packet count wrap.
      if (end <= start) {
        return supv::INVALID_MRAM_ADDRESSES;
      }
      // Only the low 24 bits are sent.
      if (start > MAX_ADDRESS || end > MAX_ADDRESS) {
        return HasActionsIF::INVALID_PARAMETERS;
      }
      // After the range check both values are below 2^24, so the cast to int32_t cannot make them
      // negative. Eight parameter bytes thus shrink to six payload bytes.
      out.writeSignedBig24(static_cast<int32_t>(start));
      out.writeSignedBig24(static_cast<int32_t>(end));
      if (row.id == supv::FIRST_MRAM_DUMP || row.id == supv::CONSECUTIVE_MRAM_DUMP) {
        // Rounds up, so a partly filled last packet counts: with P for MRAM_PACKET_DATA, a range
        // of P bytes gives (2P - 1) / P = 1 and P + 1 bytes give 2P / P = 2. The counters change
        // after the checks above, so a rejected range leaves those of the previous dump alone. Id
        // 29 shares the payload layout but does not touch them.
        expectedMramDumpPackets = (end - start + MRAM_PACKET_DATA - 1) / MRAM_PACKET_DATA;
        receivedMramDumpPackets = 0;
        mramStaged = false;
      }
      break;
    }
    case Build::TIME:
      // Returns directly because writeTime has a writer of its own and sets payloadLen; running on
      // would replace that length with the 0 bytes written through out.
      return writeTime(payload, payloadLen);
  }
  payloadLen = out.written();
  return out.status();
}

ReturnCode PlocSupervisorHandler::writeTime(uint8_t* payload, size_t& payloadLen) {
  CalendarTime time;
  // Without a clock reading no packet is built: the error goes up through writePayload and
  // buildPacket to the caller.
  if (SystemClock::readCalendarTime(time) != RESULT_OK) {
    warningStream << "PlocSupervisorHandler::prepareSetTimeRefCmd: Failed to get current time"
                  << std::endl;
    return supv::GET_TIME_FAILURE;
  }
  ByteWriter out(payload, ploc::MAX_PAYLOAD_SIZE);
  // With usecond at 250000 the field is 250 | 0x8000 = 0x80FA. It takes two bytes and the six
  // fields below one each, eight in total.
  out.writeBig(static_cast<uint16_t>((time.usecond / 1000) | TIME_MS_FLAG));
  out.writeBig(static_cast<uint8_t>(time.second));
  out.writeBig(static_cast<uint8_t>(time.minute));
  out.writeBig(static_cast<uint8_t>(time.hour));
  out.writeBig(static_cast<uint8_t>(time.day));
  out.writeBig(static_cast<uint8_t>(time.month));
  // Counted from 1900 to fit one byte: 2025 is sent as 125, and 2155 is the last year that fits.
  out.writeBig(static_cast<uint8_t>(time.year - 1900));
  payloadLen = out.written();
  return out.status();
}
