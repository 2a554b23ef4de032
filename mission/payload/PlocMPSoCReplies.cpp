// The MPSoC handler's replies: cutting them from the line, their sequence counts, their
// handlers and the failure reports to the commander.
#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/payload/PlocMPSoCHandler.h"

namespace {

// The packet header and the status field are big-endian, whatever the byte order of the processor.
uint16_t be16(const uint8_t* at) {
  return SerialCodec::fromBytes<uint16_t>(at, ByteOrder::BIG);
}

// The texts serve only the log; events carry the number itself.
struct StatusText {
  uint16_t status;
  const char* text;
};

constexpr StatusText STATUS_TEXTS[] = {
    {1501, "Unknown APID"},
    {1502, "Incorrect length"},
    {1503, "Incorrect crc"},
    {1504, "Incorrect packet sequence count"},
    {1505, "TC not allowed in this mode"},
    {1506, "TC execution disabled"},
    {1507, "Flash mount failed"},
    {1508, "Flash file already closed"},
    {1511, "Flash file not open"},
    {1512, "Flash unmount failed"},
    {1513, "Heap allocation failed"},
    {1514, "Invalid parameter"},
    {1515, "Not initialized"},
    {1516, "Reboot imminent"},
    {1517, "Corrupt data"},
    {1518, "Flash correctable mismatch"},
    {1519, "Flash uncorrectable mismatch"},
};

// The camera report's data from byte 8 (its data field without the first two bytes).
constexpr size_t CAMERA_DATA_OFFSET = 8;

}  // namespace

void PlocMPSoCHandler::printStatus(uint16_t status) {
  const char* text = "";
  for (const StatusText& row : STATUS_TEXTS) {
    if (row.status == status) {
      text = row.text;
    }
  }
  infoStream << "Verification report status: " << text << std::endl;
}

// The length follows from nextReplyId, which the reply handlers move on, and not from the command
// passed in. The result is 0 when no reply is due, when the reply has no map entry or when its
// delay cycles have run out.
size_t PlocMPSoCHandler::getNextReplyLength(DeviceCommandId /*deviceCommand*/) {
  if (nextReplyId == mpsoc::NO_REPLY) {
    return 0;
  }
  auto found = deviceReplyMap.find(nextReplyId);
  if (found == deviceReplyMap.end()) {
    debugStream << "PlocMPSoCHandler::getNextReplyLength: No entry for reply with reply id "
                << nextReplyId << " in deviceReplyMap" << std::endl;
    return 0;
  }
  if (found->second.delayCyclesLeft() == 0) {
    return 0;
  }
  // The memory read report's length depends on the words asked for and is held in a member. The
  // camera report's length is known only once it arrives, so its maximum is asked for. Other
  // replies have the fixed length from the map.
  switch (nextReplyId) {
    case mpsoc::TM_MEMORY_READ_REPORT:
      return tmMemReadReportLength;
    case mpsoc::TM_CAM_CMD_RPT:
      return mpsoc::SIZE_CAM_CMD_RPT_MAX;
    default:
      return found->second.replyLength;
  }
}

ReturnCode PlocMPSoCHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                          DeviceCommandId* foundId, size_t* foundLen) {
  if (remainingSize == 0) {
    return RESULT_FAILED;
  }
  // The header length is tested first, because the second test already reads bytes 4 and 5.
  if (remainingSize < ccsds::HEADER_LEN ||
      remainingSize < static_cast<size_t>(be16(start + 4)) + 7) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  // The CCSDS length field holds the bytes after the 6-byte header, less one. A field of 7
  // therefore means 7 + 1 + 6 = 14 bytes in all, the size of a report.
  const size_t total = static_cast<size_t>(be16(start + 4)) + 7;
  const uint16_t apid = be16(start) & ccsds::APID_MAX;
  ReturnCode result = RESULT_OK;
  // A report whose own length is not the one expected is cut at its own length and refused (its
  // count still taken): cut at the expected one it would take in the next packet's bytes, or
  // leave some of its own to be scanned as a packet.
  auto expectLength = [&](size_t length) {
    *foundLen = total;
    if (total != length) result = mpsoc::MPSOC_INVALID_LENGTH;
  };
  switch (apid) {
    case mpsoc::APID_ACK_SUCCESS:
    case mpsoc::APID_ACK_FAILURE:
      *foundId = mpsoc::ACK_REPORT;
      expectLength(mpsoc::SIZE_ACK_REPORT);
      break;
    case mpsoc::APID_EXE_SUCCESS:
    case mpsoc::APID_EXE_FAILURE:
      *foundId = mpsoc::EXE_REPORT;
      expectLength(mpsoc::SIZE_EXE_REPORT);
      break;
    case mpsoc::APID_TM_MEMORY_READ_REPORT:
      *foundId = mpsoc::TM_MEMORY_READ_REPORT;
      // With no memory read length set, the packet is measured against its own length and so
      // passes this check.
      expectLength(tmMemReadReportLength != 0 ? tmMemReadReportLength : total);
      break;
    case mpsoc::APID_TM_CAM_CMD_RPT:
      *foundId = mpsoc::TM_CAM_CMD_RPT;
      *foundLen = total;
      // handleCamCmdRpt gets only a pointer to the packet, so the length is kept for it here.
      tmCamCmdRptLength = total;
      break;
    default:
      debugStream << "PlocMPSoCHandler::scanForReply: Reply has invalid apid" << std::endl;
      *foundLen = remainingSize;
      // With an unknown APID the length field is not relied on either: all remaining bytes are
      // dropped. The return comes before the count is touched, so such bytes do not move the
      // sequence.
      return mpsoc::MPSOC_INVALID_APID;
  }
  // Replies continue the numbering of the telecommands. With 4 expected and 6 received, an event
  // is raised, the count becomes 6 and the next packet in either direction carries 7. A mismatch
  // alone does not refuse the reply.
  const uint16_t expected =
      static_cast<uint16_t>((sequenceCount + 1) & mpsoc::SEQUENCE_COUNT_MASK);
  sequenceCount = expected;
  const uint16_t received = be16(start + 2) & mpsoc::SEQUENCE_COUNT_MASK;
  if (received != expected) {
    relayEvent(mpsoc::MPSOC_HANDLER_SEQUENCE_COUNT_MISMATCH, expected, received);
    sequenceCount = received;
  }
  return result;
}

ReturnCode PlocMPSoCHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  switch (id) {
    case mpsoc::ACK_REPORT:
      return handleAckReport(packet);
    case mpsoc::EXE_REPORT:
      return handleExecutionReport(packet);
    case mpsoc::TM_MEMORY_READ_REPORT:
      return handleMemoryReadReport(packet);
    case mpsoc::TM_CAM_CMD_RPT:
      return handleCamCmdRpt(packet);
    default:
      debugStream << "PlocMPSoCHandler::interpretDeviceReply: Unknown device reply id"
                  << std::endl;
      return DEVICE_REPLY_ID_UNKNOWN;
  }
}

ReturnCode PlocMPSoCHandler::handleAckReport(const uint8_t* data) {
  if (!ploc::crcValid(data, mpsoc::SIZE_ACK_REPORT)) {
    warningStream << "PlocMPSoCHandler::handleAckReport: CRC failure" << std::endl;
    // After a CRC failure the APID cannot tell success from failure, so the command is given up:
    // the raw bytes are forwarded, the commander is told and no further reply is awaited.
    nextReplyId = mpsoc::NO_REPLY;
    forwardRawReplyToReceiver(data, mpsoc::SIZE_ACK_REPORT);
    relayEvent(mpsoc::MPSOC_HANDLER_CRC_FAILURE);
    // The report reaches the commander through the command linked to the reply, so it goes out
    // before disableAllReplies undoes that link.
    sendFailureReport(mpsoc::ACK_REPORT, mpsoc::MPSOC_CRC_FAILURE);
    disableAllReplies();
    return SKIP_REPLY_DATA;
  }
  const DeviceCommandId pending = getPendingCommandId();
  switch (be16(data) & ccsds::APID_MAX) {
    case mpsoc::APID_ACK_SUCCESS:
      // A memory read sends its data between acknowledgement and execution report. The camera
      // command needs no case here, because its data report comes before the acknowledgement.
      nextReplyId =
          pending == mpsoc::TC_MEM_READ ? mpsoc::TM_MEMORY_READ_REPORT : mpsoc::EXE_REPORT;
      return RESULT_OK;
    case mpsoc::APID_ACK_FAILURE: {
      debugStream << "PlocMPSoCHandler::handleAckReport: Received Ack failure report"
                  << std::endl;
      const uint16_t status = be16(data + mpsoc::STATUS_OFFSET);
      printStatus(status);
      // The event's first parameter is the command, so without a pending one it is left out.
      if (pending != NO_COMMAND_ID) {
        relayEvent(mpsoc::ACK_FAILURE, pending, status);
      }
      // The commander gets the MPSoC's own status number as the failure code.
      sendFailureReport(mpsoc::ACK_REPORT, status);
      disableAllReplies();
      nextReplyId = mpsoc::NO_REPLY;
      return SKIP_REPLY_DATA;
    }
    default:
      debugStream << "PlocMPSoCHandler::handleAckReport: Invalid APID in Ack report" << std::endl;
      return RESULT_FAILED;
  }
}

// The execution report is the last reply of a command, so each path through this method ends with
// no reply due.
ReturnCode PlocMPSoCHandler::handleExecutionReport(const uint8_t* data) {
  if (!ploc::crcValid(data, mpsoc::SIZE_EXE_REPORT)) {
    warningStream << "PlocMPSoCHandler::handleExecutionReport: CRC failure" << std::endl;
    nextReplyId = mpsoc::NO_REPLY;
    // Unlike in handleAckReport, the failure is not reported to the commander here; the error code
    // goes back to the caller.
    return mpsoc::MPSOC_CRC_FAILURE;
  }
  switch (be16(data) & ccsds::APID_MAX) {
    case mpsoc::APID_EXE_SUCCESS:
      nextReplyId = mpsoc::NO_REPLY;
      return RESULT_OK;
    case mpsoc::APID_EXE_FAILURE: {
      warningStream << "PlocMPSoCHandler::handleExecutionReport: Received execution failure "
                       "report"
                    << std::endl;
      const DeviceCommandId pending = getPendingCommandId();
      const uint16_t status = be16(data + mpsoc::STATUS_OFFSET);
      if (pending == NO_COMMAND_ID) {
        debugStream << "PlocMPSoCHandler::handleExecutionReport: Unknown command id" << std::endl;
      } else {
        relayEvent(mpsoc::EXE_FAILURE, pending, status);
      }
      printStatus(status);
      // The commander gets a fixed code here, unlike after a refused acknowledgement. The MPSoC's
      // status number is in the event.
      sendFailureReport(mpsoc::EXE_REPORT, mpsoc::MPSOC_EXE_FAILURE_RECEIVED);
      // Only this reply is left to unlink: the acknowledgement and any data report come before it.
      unlinkReply(mpsoc::EXE_REPORT, true);
      nextReplyId = mpsoc::NO_REPLY;
      return SKIP_REPLY_DATA;
    }
    default:
      warningStream << "PlocMPSoCHandler::handleExecutionReport: Unknown APID" << std::endl;
      nextReplyId = mpsoc::NO_REPLY;
      return RESULT_FAILED;
  }
}

ReturnCode PlocMPSoCHandler::handleMemoryReadReport(const uint8_t* data) {
  ReturnCode result = RESULT_OK;
  if (!ploc::crcValid(data, tmMemReadReportLength)) {
    warningStream << "PlocMPSoCHandler::handleMemoryReadReport: Memory read report has invalid "
                     "crc"
                  << std::endl;
    // A bad CRC does not end the sequence. The data still goes to the commander, the error is
    // returned at the end, and the execution report is still awaited.
    result = mpsoc::MPSOC_CRC_FAILURE;
  }
  // The command's n sizes what goes on: address, length and the 4n bytes read.
  if (tmMemReadReportLength >= mpsoc::SIZE_MEM_READ_RPT_FIX) {
    // The data starts behind the header, and the size leaves out the frame's overhead. The test
    // above keeps this unsigned subtraction from wrapping when the length is 0 or too small.
    handleDeviceTM(data + ccsds::HEADER_LEN, tmMemReadReportLength - ploc::FRAME_OVERHEAD,
                   mpsoc::TM_MEMORY_READ_REPORT);
  }
  nextReplyId = mpsoc::EXE_REPORT;
  return result;
}

ReturnCode PlocMPSoCHandler::handleCamCmdRpt(const uint8_t* data) {
  // A data length field of 0 leaves no room for data and CRC: nothing to hand on.
  if (tmCamCmdRptLength < CAMERA_DATA_OFFSET) {
    // A length field of 0 gives a total of 7, one less than the data offset, and the subtraction
    // below would wrap. The command goes on all the same, so its acknowledgement is still awaited.
    nextReplyId = mpsoc::ACK_REPORT;
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  ReturnCode result = RESULT_OK;
  if (!ploc::crcValid(data, tmCamCmdRptLength)) {
    warningStream << "PlocMPSoCHandler::handleCamCmdRpt: CRC failure" << std::endl;
    result = mpsoc::MPSOC_CRC_FAILURE;
  }
  // Data length field - 1 bytes from byte 8, the CRC's two bytes with them.
  handleDeviceTM(data + CAMERA_DATA_OFFSET, tmCamCmdRptLength - CAMERA_DATA_OFFSET,
                 mpsoc::TM_CAM_CMD_RPT);
  // The acknowledgement follows the camera's report.
  nextReplyId = mpsoc::ACK_REPORT;
  return result;
}

void PlocMPSoCHandler::handleDeviceTM(const uint8_t* data, size_t dataSize,
                                      DeviceCommandId replyId) {
  // In raw wiretapping mode no data report is sent from here.
  if (wiretappingMode == WIRETAP_RAW) {
    return;
  }
  auto found = deviceReplyMap.find(replyId);
  if (found == deviceReplyMap.end()) {
    debugStream << "PlocMPSoCHandler::handleDeviceTM: Unknown reply id" << std::endl;
    return;
  }
  CommandLink command = found->second.linkedCommand;
  // The link is an iterator into the command map, and its end means that no command is linked. It
  // has to be tested before the queue is read through it. NO_QUEUE means there is nobody to report
  // to.
  if (command == deviceCommandMap.end() || command->second.commanderQueue == NO_QUEUE) {
    return;
  }
  // A report that cannot be sent is only logged, so the reply sequence goes on without it.
  if (actionHelper.reportData(command->second.commanderQueue, replyId, data, dataSize) !=
      RESULT_OK) {
    debugStream << "PlocMPSoCHandler::handleDeviceTM: Failed to report data" << std::endl;
  }
}

void PlocMPSoCHandler::sendFailureReport(DeviceCommandId replyId, ReturnCode status) {
  // The two cases in which no commander could be told are only logged; callers go on in the same
  // way.
  switch (failLinkedCommand(replyId, status)) {
    case LinkedFailure::NO_REPLY_ENTRY:
      debugStream << "PlocMPSoCHandler::sendFailureReport: Reply not in reply map" << std::endl;
      break;
    case LinkedFailure::NO_LINKED_COMMAND:
      debugStream << "PlocMPSoCHandler::sendFailureReport: Reply has no active command"
                  << std::endl;
      break;
    case LinkedFailure::REPORTED:
      break;
  }
}

void PlocMPSoCHandler::disableAllReplies() {
  // The acknowledgement and the execution report belong to each command. Whether a data report has
  // to be unlinked as well depends on the pending command, which must still be known at this
  // point.
  unlinkReply(mpsoc::ACK_REPORT, false);
  unlinkReply(mpsoc::EXE_REPORT, false);
  const DeviceCommandId pending = getPendingCommandId();
  if (pending == mpsoc::TC_MEM_READ) {
    unlinkReply(mpsoc::TM_MEMORY_READ_REPORT, true);
  } else if (pending == mpsoc::TC_CAM_CMD_SEND) {
    unlinkReply(mpsoc::TM_CAM_CMD_RPT, true);
  } else if (pending != mpsoc::TC_MEM_WRITE) {
    debugStream << "PlocMPSoCHandler::disableAllReplies: Unknown command id: " << pending
                << std::endl;
  }
  nextReplyId = mpsoc::NO_REPLY;
}
