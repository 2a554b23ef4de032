/*
 * Runs the supervisor's long jobs, which are updates, memory checks and event buffer requests, on
 * a task of its own. A start method checks its arguments in the caller's context, stores them in
 * members, sets job, flushes the serial line and releases the semaphore; performOperation then
 * wakes and runJob does the work and raises an event with the outcome. Commands go out through
 * sendAndConfirm, which waits for the acknowledgement and, if asked to, the execution report. Jobs
 * share one packet buffer, one reply buffer and the job members, so a job must have ended before
 * the next is started.
 */
#include "mission/payload/PlocSupvHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/obc/FilesystemHelper.h"
#include "mission/obc/GroundPath.h"
#include "mission/obc/SdCardManager.h"
#include "mission/payload/plocLink.h"
#include "mission/payload/supvReports.h"

namespace {

constexpr FilesystemHelper::PathRoots CARDS{true, false};

}  // namespace

PlocSupvHelper::PlocSupvHelper(ObjectId objectId) : SystemObject(objectId) {}

ReturnCode PlocSupvHelper::initialize() {
  sdcMan = SdCardManager::singleton();
  if (sdcMan == nullptr) {
    warningStream << "PlocSupvHelper::initialize: Invalid SD Card Manager" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode PlocSupvHelper::initialize(UartComIF* uartComIF_) {
  if (uartComIF_ == nullptr) {
    warningStream << "PlocSupvHelper::initialize: Provided invalid uart com if" << std::endl;
    return RESULT_FAILED;
  }
  uartComIF = uartComIF_;
  return RESULT_OK;
}

// The cast leaves comCookie null if the cookie is of another class.
void PlocSupvHelper::setComCookie(CookieIF* cookie) {
  comCookie = dynamic_cast<UartCookie*>(cookie);
}

// Sleeps until a start method or wakeToExit releases the semaphore, and runs one job for each
// release.
ReturnCode PlocSupvHelper::performOperation(uint8_t /*operationCode*/) {
  while (!exitRequested) {
    semaphore.acquire();
    // wakeToExit releases the semaphore without setting a job, so the flag has to be looked at
    // again after waking.
    if (exitRequested) break;
    runJob();
  }
  return RESULT_OK;
}

void PlocSupvHelper::wakeToExit() {
  // Set before the release: the other way round the task could wake, miss the flag and block
  // again.
  exitRequested = true;
  semaphore.release();
}

// Turns the job's result into its event. An update that was stopped on request counts neither as
// done nor as failed, so no event is raised for it here.
void PlocSupvHelper::runJob() {
  ReturnCode result = RESULT_OK;
  switch (job.load()) {
    case Job::IDLE:
      break;
    case Job::UPDATE:
      result = performUpdate();
      if (result == RESULT_OK) {
        raise(SUPV_UPDATE_SUCCESSFUL);
      } else if (result != SUPV_JOB_STOPPED) {
        raise(SUPV_UPDATE_FAILED, result);
      }
      break;
    case Job::CONTINUE_UPDATE:
      result = performContinueUpdate();
      if (result == RESULT_OK) {
        raise(SUPV_CONTINUE_UPDATE_SUCCESSFUL);
      } else if (result != SUPV_JOB_STOPPED) {
        raise(SUPV_CONTINUE_UPDATE_FAILED, result);
      }
      break;
    case Job::EVENT_BUFFER:
      result = performEventBufferRequest();
      if (result == RESULT_OK) {
        raise(SUPV_EVENT_BUFFER_REQUEST_SUCCESSFUL);
      } else {
        raise(SUPV_EVENT_BUFFER_REQUEST_FAILED, result);
      }
      break;
    case Job::MEMORY_CHECK:
      result = performMemoryCheck();
      if (result == RESULT_OK) {
        raise(SUPV_MEM_CHECK_OK);
      } else {
        raise(SUPV_MEM_CHECK_FAIL, result);
      }
      break;
    default:
      debugStream << "PlocSupvHelper::performOperation: Invalid state" << std::endl;
      break;
  }
  // Last of all, since sendCommand and receive put the current job into their events while it
  // runs.
  job = Job::IDLE;
}

ReturnCode PlocSupvHelper::checkImageFile(const std::string& boardPath, const char* context,
                                          std::string& openPath, uint32_t& size) {
  return ploc::checkBoardFile(boardPath, context, openPath, size);
}

// Refuses a bad file before any member changes, so what an earlier update left for continueUpdate
// survives a refused call.
ReturnCode PlocSupvHelper::startUpdate(const UpdateParams& params) {
  std::string openPath;
  uint32_t size = 0;
  ReturnCode result = checkImageFile(params.file, "PlocSupvHelper::startUpdate", openPath, size);
  if (result != RESULT_OK) {
    return result;
  }
  // Also keeps the subtraction for remainingSize from wrapping. With a file of 1000 bytes and 400
  // already written, 600 remain; a start at the very end is allowed and leaves 0.
  if (size < params.bytesWritten) {
    warningStream << "Invalid start bytes counter " << params.bytesWritten
                  << ", smaller than full file length" << size << std::endl;
    return RESULT_FAILED;
  }
  imageFile = params.file;
  fileSize = size;
  remainingSize = size - params.bytesWritten;
  memId = params.memId;
  startAddress = params.startAddress;
  bytesWritten = params.bytesWritten;
  updateSequenceCount = params.seqCount;
  eraseFirst = params.eraseFirst;
  lastReportedPercentage = 0;
  // A stop asked for while nothing ran is not this job's.
  stopRequested = false;
  // The job and its parameters must be in place, and old bytes gone from the line, before the
  // semaphore is released. From then on the helper task may be sending, and a late flush could
  // take away part of a reply.
  job = Job::UPDATE;
  uartComIF->flushUartTxAndRxBuf(comCookie);
  semaphore.release();
  return RESULT_OK;
}

// Stores no parameters: the job finds the members as the last start method and job left them.
ReturnCode PlocSupvHelper::continueUpdate() {
  stopRequested = false;
  job = Job::CONTINUE_UPDATE;
  uartComIF->flushUartTxAndRxBuf(comCookie);
  semaphore.release();
  return RESULT_OK;
}

ReturnCode PlocSupvHelper::startMemoryCheck(const std::string& file, uint8_t memId_,
                                            uint32_t startAddress_) {
  std::string openPath;
  uint32_t size = 0;
  ReturnCode result = checkImageFile(file, "PlocSupvHelper::startMemoryCheck", openPath, size);
  if (result != RESULT_OK) {
    return result;
  }
  // The same members serve the update, so a check replaces its image, size, memory id and start
  // address, while bytesWritten and the sequence count stay.
  imageFile = file;
  fileSize = size;
  memId = memId_;
  startAddress = startAddress_;
  stopRequested = false;
  job = Job::MEMORY_CHECK;
  uartComIF->flushUartTxAndRxBuf(comCookie);
  semaphore.release();
  return RESULT_OK;
}

ReturnCode PlocSupvHelper::startEventBufferRequest(const std::string& directory) {
  constexpr const char* CONTEXT = "PlocSupvHelper::startEventBufferRequest";
  FilesystemHelper::GroundPath checked;
  ReturnCode result = FilesystemHelper::checkGroundPath(
      directory, CARDS, FilesystemHelper::PathUse::READ, CONTEXT, checked);
  if (result != RESULT_OK) {
    return result;
  }
  struct stat info {};
  // A missing path is told apart from one that exists but cannot be opened as a folder, which is
  // refused below.
  if (!checked.exists(&info)) {
    return SUPV_PATH_MISSING;
  }
  int fd = checked.openDirectory();
  if (fd < 0) {
    return FilesystemHelper::refusePath(CONTEXT, directory, "no folder");
  }
  // The descriptor was needed just to show that the path is a folder; the job gets the path
  // itself.
  close(fd);
  eventBufferDir = checked.boardPath();
  stopRequested = false;
  job = Job::EVENT_BUFFER;
  uartComIF->flushUartTxAndRxBuf(comCookie);
  semaphore.release();
  return RESULT_OK;
}

int PlocSupvHelper::openImage(const char* context) {
  return ploc::openBoardFile(imageFile, context);
}

// Sends one telecommand whose payload the caller has already put into packetBuffer, and waits for
// its answers. A negative sequenceCount leaves the creator's count as it is. With exeTimeoutMs at
// 0 it returns after the acknowledgement, and reading what follows is up to the caller.
ReturnCode PlocSupvHelper::sendAndConfirm(uint16_t apid, int sequenceCount, size_t payloadLen,
                                          uint32_t exeTimeoutMs) {
  creator.setApid(apid);
  if (sequenceCount >= 0) {
    creator.setSequenceCount(static_cast<uint16_t>(sequenceCount));
  }
  size_t packetLen = 0;
  ReturnCode result =
      ploc::finishTc(creator, packetBuffer.data(), packetBuffer.size(), payloadLen, packetLen);
  if (result != RESULT_OK) {
    return result;
  }
  result = sendCommand(packetLen);
  if (result != RESULT_OK) {
    return result;
  }
  result = handleAck();
  if (result != RESULT_OK || exeTimeoutMs == 0) {
    return result;
  }
  return handleExe(exeTimeoutMs);
}

ReturnCode PlocSupvHelper::sendCommand(size_t packetLen) {
  // Kept for the events of the reply handling, which name the command by it when the reply itself
  // cannot be used.
  lastApid = creator.getApid();
  ReturnCode result = uartComIF->sendMessage(comCookie, packetBuffer.data(), packetLen);
  if (result != RESULT_OK) {
    warningStream << "PlocSupvHelper::sendCommand: Failed to send command" << std::endl;
    raise(SUPV_SENDING_COMMAND_FAILED, result, static_cast<uint32_t>(job.load()));
  }
  return result;
}

// Reads exactly n bytes, to the start of replyBuffer if destination is null. The UART's own error
// code goes into the event, while the caller gets RESULT_FAILED for each kind of failure.
ReturnCode PlocSupvHelper::receive(uint8_t* destination, size_t n, uint32_t timeoutMs) {
  uint8_t* to = destination != nullptr ? destination : replyBuffer.data();
  const ploc::Reception got =
      ploc::receiveExactly(*uartComIF, comCookie, to, n, timeoutMs, exitRequested);
  switch (got.status) {
    case ploc::Reception::Status::DONE:
      return RESULT_OK;
    case ploc::Reception::Status::REQUEST_FAILED:
      warningStream << "PlocSupvHelper::receive: Failed to request reply" << std::endl;
      raise(SUPV_HELPER_REQUESTING_REPLY_FAILED, got.code, static_cast<uint32_t>(job.load()));
      break;
    case ploc::Reception::Status::READ_FAILED:
      warningStream << "PlocSupvHelper::receive: Failed to read received message" << std::endl;
      raise(SUPV_HELPER_READING_REPLY_FAILED, got.code, static_cast<uint32_t>(job.load()));
      break;
    // Just logged here; handleAck and handleExe raise their reception event for it.
    case ploc::Reception::Status::TIMED_OUT:
      warningStream << "PlocSupvHelper::handleTmReception: Failed to read " << got.missing
                    << " remaining bytes" << std::endl;
      break;
  }
  return RESULT_FAILED;
}

// The mask takes off the version, type and secondary header bits that share the first two bytes
// with the APID.
uint16_t PlocSupvHelper::replyApid() const {
  return static_cast<uint16_t>(((replyBuffer[0] << 8) | replyBuffer[1]) & ccsds::APID_MAX);
}

uint16_t PlocSupvHelper::replyDataLength() const {
  return static_cast<uint16_t>((replyBuffer[4] << 8) | replyBuffer[5]);
}

ReturnCode PlocSupvHelper::handleAck() {
  ReturnCode result = receive(nullptr, supv::SIZE_ACK_REPORT, ACK_TIMEOUT_MS);
  if (result != RESULT_OK) {
    raise(ACK_RECEPTION_FAILURE, result, lastApid);
    warningStream << "PlocSupvHelper::handleAck: Error in reception of acknowledgment report"
                  << std::endl;
    return result;
  }
  return checkVerification(true);
}

ReturnCode PlocSupvHelper::handleExe(uint32_t timeoutMs) {
  ReturnCode result = receive(nullptr, supv::SIZE_EXE_REPORT, timeoutMs);
  if (result != RESULT_OK) {
    raise(EXE_RECEPTION_FAILURE, result, lastApid);
    warningStream << "PlocSupvHelper::handleExe: Error in reception of execution report"
                  << std::endl;
    return result;
  }
  return checkVerification(false);
}

// Checks the report in replyBuffer by length, then CRC, then APID, so its contents are not
// interpreted before the CRC holds. A well-formed failure report also returns an error, which ends
// the caller's sequence.
ReturnCode PlocSupvHelper::checkVerification(bool acknowledgement) {
  const size_t size = acknowledgement ? supv::SIZE_ACK_REPORT : supv::SIZE_EXE_REPORT;
  // Both objects are views of the same buffer; the flag decides which one is checked.
  supv::AcknowledgmentReport ack(replyBuffer.data(), size);
  supv::ExecutionReport exe(replyBuffer.data(), size);
  supv::VerificationReport& report = acknowledgement
                                         ? static_cast<supv::VerificationReport&>(ack)
                                         : static_cast<supv::VerificationReport&>(exe);
  ReturnCode result = report.checkLength();
  if (result != RESULT_OK) {
    raise(SUPV_REPLY_SIZE_MISSMATCH, lastApid);
    return result;
  }
  if (!report.crcValid()) {
    raise(SUPV_REPLY_CRC_MISSMATCH, lastApid);
    return RESULT_FAILED;
  }
  result = report.checkApid();
  if (result == supv::RECEIVED_ACK_FAILURE) {
    ack.printStatusInformation();
    // A failure report names the command it refers to. For an APID that fits neither outcome, the
    // last command sent is given instead.
    raise(SUPV_ACK_FAILURE_REPORT, report.getRefApid());
  } else if (result == supv::RECEIVED_EXE_FAILURE) {
    exe.printStatusInformation();
    raise(SUPV_EXE_FAILURE_REPORT, report.getRefApid());
  } else if (result == supv::INVALID_APID) {
    raise(acknowledgement ? SUPV_ACK_INVALID_APID : SUPV_EXE_INVALID_APID, lastApid);
  }
  return result;
}

// Reads what follows a header that is already in replyBuffer. A length field of 9 means 16 bytes
// in all, of which 10 are still to come and go behind the 6 of the header.
ReturnCode PlocSupvHelper::receiveRest(uint32_t timeoutMs) {
  const size_t total = static_cast<size_t>(replyDataLength()) + 7;
  // A header claiming more than the buffer holds is refused before anything is read.
  if (total > replyBuffer.size()) {
    raise(SUPV_REPLY_SIZE_MISSMATCH, lastApid);
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  return receive(replyBuffer.data() + ccsds::HEADER_LEN, total - ccsds::HEADER_LEN, timeoutMs);
}

// For an execution report that arrives where other data was expected and whose header has
// therefore been read already. Once completed, it is checked like one from handleExe.
ReturnCode PlocSupvHelper::handleExeFailureInPlace() {
  ReturnCode result = receiveRest(REPORT_TIMEOUT_MS);
  if (result != RESULT_OK) {
    warningStream << "Reading exe failure report failed" << std::endl;
    return result;
  }
  result = checkVerification(false);
  // A report of a failed execution ends up here as well, and its code goes back to the caller.
  if (result != RESULT_OK) {
    warningStream << "Handling exe report failed" << std::endl;
  }
  return result;
}
