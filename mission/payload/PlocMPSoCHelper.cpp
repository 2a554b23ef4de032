/*
 * Writes one on-board file into the MPSoC's flash as a series of telecommands: an open, one packet
 * for each chunk of data, and a close. The handler's task calls startFlashWrite, which stores the
 * file names, sets the job and releases the semaphore; the helper's own task then wakes in
 * performOperation and runs the job. Each packet is built in the same buffer, sent, and answered
 * by two reports before the next one is built, and a failed exchange ends the job. The serial
 * interface, the cookie and the sequence count pointer must be set before a job can start.
 */
#include "mission/payload/PlocMPSoCHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "framework/core/serialize/ByteWriter.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/obc/SdCardManager.h"
#include "mission/payload/plocLink.h"

namespace {

// Sequence counts have 14 bits and wrap: 0x3FFF + 1 is 0x4000, which the mask turns into 0.
uint16_t nextCount(uint16_t count) {
  return static_cast<uint16_t>((count + 1) & mpsoc::SEQUENCE_COUNT_MASK);
}

}  // namespace

PlocMPSoCHelper::PlocMPSoCHelper(ObjectId objectId) : SystemObject(objectId) {}

ReturnCode PlocMPSoCHelper::initialize() {
  sdcMan = SdCardManager::singleton();
  if (sdcMan == nullptr) {
    warningStream << "PlocMPSoCHelper::initialize: Invalid SD Card Manager" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode PlocMPSoCHelper::initialize(DeviceCommunicationIF* comIF) {
  // The cast gives null for a null pointer as well as for another kind of interface. The member is
  // set only on success, so startFlashWrite refuses to run after a failed initialisation.
  auto* uart = dynamic_cast<UartComIF*>(comIF);
  if (uart == nullptr) {
    warningStream << "PlocMPSoCHelper::initialize: Invalid uart com if" << std::endl;
    return RESULT_FAILED;
  }
  uartComIF = uart;
  return RESULT_OK;
}

void PlocMPSoCHelper::setComCookie(CookieIF* cookie) {
  // A cookie of another type becomes null here without a message; it shows up later, when
  // startFlashWrite fails.
  comCookie = dynamic_cast<UartCookie*>(cookie);
}

// Only the pointer is kept, so the count it points to must live as long as the helper uses it.
// Each packet and report of a job moves the handler's own count on.
void PlocMPSoCHelper::setSequenceCount(uint16_t* sequenceCount_) { sequenceCount = sequenceCount_; }

ReturnCode PlocMPSoCHelper::performOperation(uint8_t /*operationCode*/) {
  while (!exitRequested) {
    semaphore.acquire();
    // wakeToExit releases the same semaphore as a new job, so the flag is tested again after
    // waking, before a job is run.
    if (exitRequested) break;
    runJob();
  }
  return RESULT_OK;
}

void PlocMPSoCHelper::wakeToExit() {
  // The flag is set before the release. The other way round, the task could wake, still see false
  // and block again.
  exitRequested = true;
  semaphore.release();
}

void PlocMPSoCHelper::runJob() {
  switch (job.load()) {
    case Job::IDLE:
      return;
    case Job::FLASH_WRITE: {
      const ReturnCode result = performFlashWrite();
      // Idle before the final event: the handler may start the next job as soon as it sees it.
      job = Job::IDLE;
      raiseEvent(result == RESULT_OK ? mpsoc::MPSOC_FLASH_WRITE_SUCCESSFUL
                                     : mpsoc::MPSOC_FLASH_WRITE_FAILED);
      return;
    }
    default:
      debugStream << "PlocMPSoCHelper::performOperation: Invalid state" << std::endl;
      job = Job::IDLE;
      return;
  }
}

ReturnCode PlocMPSoCHelper::startFlashWrite(const std::string& obcFile_,
                                            const std::string& mpsocFile_) {
  // A half-initialised helper has no line to write on.
  if (uartComIF == nullptr || comCookie == nullptr || sequenceCount == nullptr) {
    return RESULT_FAILED;
  }
  // The path and size found here serve only the check, which lets a bad file be refused in the
  // caller's task. performFlashWrite opens the file again and takes its size anew.
  std::string openPath;
  uint32_t size = 0;
  ReturnCode result =
      ploc::checkBoardFile(obcFile_, "PlocMPSoCHelper::startFlashWrite", openPath, size);
  if (result != RESULT_OK) {
    return result;
  }
  // No job may be running here: the names are replaced in place, and sendClose still reads
  // mpsocFile at a job's end.
  obcFile = obcFile_;
  mpsocFile = mpsocFile_;
  // Bytes left over in the receive buffer would otherwise be read as the start of the first
  // acknowledgement.
  result = uartComIF->flushUartRxBuffer(comCookie);
  if (result != RESULT_OK) {
    return result;
  }
  // The names and the job are set before the release, since the task reads them as soon as it
  // wakes.
  job = Job::FLASH_WRITE;
  semaphore.release();
  return RESULT_OK;
}

ReturnCode PlocMPSoCHelper::performFlashWrite() {
  ReturnCode result = sendOpen();
  if (result != RESULT_OK) {
    return result;
  }
  int fd = ploc::openBoardFile(obcFile, "PlocMPSoCHelper::performFlashWrite");
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    if (fd >= 0) close(fd);
    return mpsoc::MPSOC_FILE_NOT_OPEN;
  }
  // The size is taken once, so bytes appended during the write are not sent. An empty file skips
  // the loop and gives only an open and a close. A file of two full chunks and 10 bytes gives
  // three data packets, the last with n = 10.
  const uint32_t size = static_cast<uint32_t>(info.st_size);
  uint32_t position = 0;
  while (result == RESULT_OK && position < size) {
    const size_t n = std::min<size_t>(size - position, mpsoc::MAX_FLASH_CHUNK);
    result = sendFileData(fd, position, n);
    position += static_cast<uint32_t>(n);
  }
  close(fd);
  // After a failure no close is sent: the MPSoC's file stays open.
  return result == RESULT_OK ? sendClose() : result;
}

ReturnCode PlocMPSoCHelper::sendFileData(int fd, uint32_t position, size_t n) {
  // The payload is a 4-byte big-endian length followed by the data. The file is read straight into
  // its place in the packet, and skip reserves the n bytes first, so a chunk that does not fit is
  // refused before the read.
  ByteWriter out(packetBuffer.data() + ccsds::HEADER_LEN, ploc::MAX_PAYLOAD_SIZE);
  out.writeBig(static_cast<uint32_t>(n));
  uint8_t* data = out.current();
  if (out.skip(n) != RESULT_OK) {
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  // The read names its own position and leaves the file offset alone, so a chunk depends only on
  // the arguments passed in.
  const ssize_t got = pread(fd, data, n, position);
  if (got < 0 || static_cast<size_t>(got) != n) {
    // A file that shrank or cannot be read any more would send bytes it does not hold.
    warningStream << "PlocMPSoCHelper::performFlashWrite: Read only " << (got > 0 ? got : 0)
                  << " of " << n << " bytes at " << position << std::endl;
    return RESULT_FAILED;
  }
  return sendAndConfirm(mpsoc::APID_TC_FLASHWRITE, out.written());
}

ReturnCode PlocMPSoCHelper::sendOpen() {
  // The payload is the MPSoC's file name, a 0 byte that ends it and the mode byte. A name too long
  // for the payload is found by the status check, before a sequence count is taken or anything is
  // sent.
  ByteWriter out(packetBuffer.data() + ccsds::HEADER_LEN, ploc::MAX_PAYLOAD_SIZE);
  out.writeBytes(reinterpret_cast<const uint8_t*>(mpsocFile.data()), mpsocFile.size());
  out.writeBigFields(uint8_t{0}, FILE_OPEN_APPEND);
  if (out.status() != RESULT_OK) {
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  return sendAndConfirm(mpsoc::APID_TC_FLASHFOPEN, out.written());
}

// The file to close is named by the same text as in sendOpen, without a mode byte, so mpsocFile
// must not change between the two.
ReturnCode PlocMPSoCHelper::sendClose() {
  ByteWriter out(packetBuffer.data() + ccsds::HEADER_LEN, ploc::MAX_PAYLOAD_SIZE);
  out.writeBytes(reinterpret_cast<const uint8_t*>(mpsocFile.data()), mpsocFile.size());
  out.writeBig(uint8_t{0});
  if (out.status() != RESULT_OK) {
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  return sendAndConfirm(mpsoc::APID_TC_FLASHFCLOSE, out.written());
}

ReturnCode PlocMPSoCHelper::sendAndConfirm(uint16_t apid, size_t payloadLen) {
  // A successful exchange uses three counts, because the MPSoC's reports share the numbering. From
  // 0x3FFF the telecommand carries 0, the acknowledgement 1 and the execution report 2, and the
  // next telecommand carries 3.
  const uint16_t count = nextCount(*sequenceCount);
  creator.setApid(apid);
  creator.setSequenceFlags(0);
  creator.setSequenceCount(count);
  size_t packetLen = 0;
  ReturnCode result =
      ploc::finishTc(creator, packetBuffer.data(), packetBuffer.size(), payloadLen, packetLen);
  if (result != RESULT_OK) {
    return result;
  }
  // A packet never built takes no count: the MPSoC would see a gap.
  *sequenceCount = count;
  result = sendCommand(packetLen);
  if (result != RESULT_OK) {
    return result;
  }
  // The execution report is read only after a positive acknowledgement. A refused command
  // therefore ends at once instead of waiting for a second report.
  result = handleReport(true);
  if (result != RESULT_OK) {
    return result;
  }
  return handleReport(false);
}

ReturnCode PlocMPSoCHelper::sendCommand(size_t packetLen) {
  ReturnCode result = uartComIF->sendMessage(comCookie, packetBuffer.data(), packetLen);
  if (result != RESULT_OK) {
    warningStream << "PlocMPSoCHelper::sendCommand: Failed to send command" << std::endl;
    raiseEvent(mpsoc::MPSOC_SENDING_COMMAND_FAILED, result, jobParam());
  }
  return result;
}

ReturnCode PlocMPSoCHelper::receive(size_t n) {
  // The caller gives the exact report size, as the reception waits for that many bytes. Each
  // failure raises its own event with the job as second parameter, and the caller sees only
  // RESULT_FAILED.
  const ploc::Reception got = ploc::receiveExactly(*uartComIF, comCookie, replyBuffer.data(), n,
                                                   REPORT_TIMEOUT_MS, exitRequested);
  switch (got.status) {
    case ploc::Reception::Status::DONE:
      return RESULT_OK;
    case ploc::Reception::Status::REQUEST_FAILED:
      warningStream << "PlocMPSoCHelper::receive: Failed to request reply" << std::endl;
      raiseEvent(mpsoc::MPSOC_HELPER_REQUESTING_REPLY_FAILED, got.code, jobParam());
      break;
    case ploc::Reception::Status::READ_FAILED:
      warningStream << "PlocMPSoCHelper::receive: Failed to read received message" << std::endl;
      raiseEvent(mpsoc::MPSOC_HELPER_READING_REPLY_FAILED, got.code, jobParam());
      break;
    case ploc::Reception::Status::TIMED_OUT:
      warningStream << "PlocMPSoCHelper::handleTmReception: Failed to receive reply" << std::endl;
      // Both kinds of report are received here, so this event also stands for a missing
      // acknowledgement. Its first parameter is the number of bytes still missing.
      raiseEvent(mpsoc::MPSOC_MISSING_EXE, static_cast<uint32_t>(got.missing), jobParam());
      break;
  }
  return RESULT_FAILED;
}

ReturnCode PlocMPSoCHelper::handleReport(bool acknowledgement) {
  const size_t size = acknowledgement ? mpsoc::SIZE_ACK_REPORT : mpsoc::SIZE_EXE_REPORT;
  ReturnCode result = receive(size);
  if (result != RESULT_OK) {
    return result;
  }
  ploc::SpTmReader reader(replyBuffer.data(), replyBuffer.size());
  result = reader.checkLength();
  if (result != RESULT_OK) {
    errorStream << "PlocMPSoCHelper::handleTmReception: Size check on received TM failed"
                << std::endl;
    raiseEvent(mpsoc::MPSOC_TM_SIZE_ERROR);
    return result;
  }
  // Over the bytes read: what lies beyond them in the buffer is no part of this report.
  if (!ploc::crcValid(replyBuffer.data(), size)) {
    raiseEvent(mpsoc::MPSOC_TM_CRC_MISSMATCH);
    return RESULT_FAILED;
  }
  // A wrong count raises an event but does not fail the report; the helper adopts the received
  // count so that one lost packet does not upset all later ones. With 5 expected and 7 received,
  // the count becomes 7 and the next telecommand carries 8.
  const uint16_t expected = nextCount(*sequenceCount);
  const uint16_t received = reader.getSequenceCount();
  *sequenceCount = expected;
  if (received != expected) {
    raiseEvent(mpsoc::MPSOC_HELPER_SEQ_CNT_MISMATCH, expected, received);
    *sequenceCount = received;
  }
  return checkReportApid(acknowledgement, reader.getApid());
}

ReturnCode PlocMPSoCHelper::checkReportApid(bool acknowledgement, uint16_t apid) {
  // A failure report and an unexpected APID both end the job, but with different events; only the
  // second carries the APID, since the first event already implies it.
  if (acknowledgement) {
    if (apid == mpsoc::APID_ACK_SUCCESS) return RESULT_OK;
    if (apid == mpsoc::APID_ACK_FAILURE) {
      raiseEvent(mpsoc::MPSOC_ACK_FAILURE_REPORT, jobParam());
      warningStream << "PlocMPSoCHelper::handleAckApidFailure: Received acknowledgement failure "
                    << "report" << std::endl;
    } else {
      raiseEvent(mpsoc::MPSOC_ACK_INVALID_APID, apid, jobParam());
      warningStream << "PlocMPSoCHelper::handleAckApidFailure: Expected acknowledgement report "
                    << "but received space packet with apid " << std::hex << apid << std::dec
                    << std::endl;
    }
    return RESULT_FAILED;
  }
  if (apid == mpsoc::APID_EXE_SUCCESS) return RESULT_OK;
  if (apid == mpsoc::APID_EXE_FAILURE) {
    raiseEvent(mpsoc::MPSOC_EXE_FAILURE_REPORT, jobParam());
    warningStream << "PlocMPSoCHelper::handleExeApidFailure: Received execution failure "
                  << "report" << std::endl;
  } else {
    raiseEvent(mpsoc::MPSOC_EXE_INVALID_APID, apid, jobParam());
    warningStream << "PlocMPSoCHelper::handleExeApidFailure: Expected execution report "
                  << "but received space packet with apid " << std::hex << apid << std::dec
                  << std::endl;
  }
  return RESULT_FAILED;
}
