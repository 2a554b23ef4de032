// The supervisor helper's jobs: update, continued update, memory check and event buffer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iomanip>

#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/serialize/ByteWriter.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/obc/AtomicFile.h"
#include "mission/obc/GroundPath.h"
#include "mission/obc/Timestamp.h"
#include "mission/payload/PlocSupvHelper.h"

namespace {

constexpr uint16_t APID_SELECT_MEMORY = 0xA3;
constexpr uint16_t APID_PREPARE_UPDATE = 0xA9;
constexpr uint16_t APID_ERASE_MEMORY = 0xB0;
constexpr uint16_t APID_WRITE_MEMORY = 0xB1;
constexpr uint16_t APID_CHECK_MEMORY = 0xB2;
constexpr uint16_t APID_REQUEST_EVENT_BUFFER = 0xFD;
// The creator's count is left as the previous telecommand set it.
constexpr int COUNT_KEPT = -1;
constexpr size_t STATUS_REPORT_SIZE = 20;
// A space packet's length field holds the number of bytes behind the 6-byte header minus one, so
// total size is the field plus 7: 13 + 7 gives the 20 bytes of STATUS_REPORT_SIZE.
constexpr uint16_t STATUS_REPORT_DATA_LENGTH = 13;
// Values of the two-bit sequence flags in the space packet header, set for each write packet to
// mark its place in the image.
constexpr uint8_t FLAGS_FIRST = 1;
constexpr uint8_t FLAGS_CONTINUATION = 0;
constexpr uint8_t FLAGS_LAST = 2;

// write may store only part of the bytes, so the loop goes on from where the last call ended. An
// interrupted call is repeated, while a return of 0 counts as a failure because it would otherwise
// loop without progress. A size of 0 succeeds without writing.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The steps build on each other: the CRC taken from the file first is what the closing memory
// check compares with, and the memory is selected and prepared before anything is erased or
// written. The first step that fails ends the update with its code, and the later steps are not
// sent.
ReturnCode PlocSupvHelper::performUpdate() {
  infoStream << "PLOC SUPV Update MPSoC: Calculating Image CRC" << std::endl;
  ReturnCode result = calcImageCrc();
  if (result != RESULT_OK) return result;
  infoStream << "PLOC SUPV Update MPSoC: Selecting Memory" << std::endl;
  result = selectMemory();
  if (result != RESULT_OK) return result;
  infoStream << "PLOC SUPV Update MPSoC: Preparing Update" << std::endl;
  result = prepareUpdate();
  if (result != RESULT_OK) return result;
  if (eraseFirst) {
    infoStream << "PLOC SUPV Update MPSoC: Erasing Memory" << std::endl;
    result = eraseMemory();
    if (result != RESULT_OK) return result;
  }
  infoStream << "PlocSupvHelper::performUpdate: Writing Update Packets" << std::endl;
  result = handleUpdatePackets();
  if (result != RESULT_OK) return result;
  infoStream << "PlocSupvHelper::performUpdate: Memory Check" << std::endl;
  return handleCheckMemoryCommand();
}

// Resumes from the members as they stand: handleUpdatePackets goes on at bytesWritten with
// updateSequenceCount, and the final check compares with the imageCrc already held. Neither the
// CRC nor the memory selection is done again here, so resetting one of these members between the
// jobs would break the continuation.
ReturnCode PlocSupvHelper::performContinueUpdate() {
  ReturnCode result = prepareUpdate();
  if (result != RESULT_OK) return result;
  infoStream << "PlocSupvHelper::performUpdate: Writing Update Packets" << std::endl;
  result = handleUpdatePackets();
  if (result != RESULT_OK) return result;
  infoStream << "PlocSupvHelper::performUpdate: Memory Check" << std::endl;
  return handleCheckMemoryCommand();
}

// Goes through the same preparation as an update but erases and writes nothing. The file only
// supplies the expected CRC and, through fileSize, the length of the region to be checked.
ReturnCode PlocSupvHelper::performMemoryCheck() {
  infoStream << "PLOC SUPV Mem Check: Calculating Image CRC" << std::endl;
  ReturnCode result = calcImageCrc();
  if (result != RESULT_OK) return result;
  infoStream << "PLOC SUPV Mem Check: Selecting Memory" << std::endl;
  result = selectMemory();
  if (result != RESULT_OK) return result;
  infoStream << "PLOC SUPV Mem Check: Preparing Update" << std::endl;
  result = prepareUpdate();
  if (result != RESULT_OK) return result;
  infoStream << "PLOC SUPV Mem Check: Memory Check" << std::endl;
  return handleCheckMemoryCommand();
}

ReturnCode PlocSupvHelper::calcImageCrc() {
  // An empty image is refused before the file is opened, as there is nothing to compare with.
  if (fileSize == 0) {
    return RESULT_FAILED;
  }
  int fd = openImage("PlocSupvHelper::calcImageCrc");
  if (fd < 0) {
    warningStream << "PlocSupvHelper::calcImageCrc: File " << imageFile << " does not exist"
                  << std::endl;
    return FilesystemHelper::PATH_NOT_ALLOWED;
  }
  // The CRC starts at 0xFFFF and each block's result seeds the next, so the value equals one pass
  // over the whole file whatever the block size. A file of 2500 bytes is taken as 1024, 1024 and
  // 452 bytes.
  uint16_t crc = 0xFFFF;
  uint8_t block[1024];
  ssize_t n = 0;
  // Reads up to the end of the file, not up to fileSize. Zero ends the loop, an interrupted read
  // is repeated, and another error leaves imageCrc at its former value because it is assigned only
  // after the last block.
  while ((n = read(fd, block, sizeof(block))) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return RESULT_FAILED;
    }
    crc = computeCrc16(block, static_cast<size_t>(n), crc);
  }
  close(fd);
  imageCrc = crc;
  return RESULT_OK;
}

ReturnCode PlocSupvHelper::selectMemory() {
  ByteWriter out(packetBuffer.data() + ccsds::HEADER_LEN, ploc::MAX_PAYLOAD_SIZE);
  out.writeBigFields(memId, uint8_t{0}, uint8_t{0}, uint8_t{0});
  return sendAndConfirm(APID_SELECT_MEMORY, 1, out.written(), EXE_TIMEOUT_MS);
}

// Sends no payload. It is the one telecommand here that passes COUNT_KEPT, where the others give a
// sequence count of their own.
ReturnCode PlocSupvHelper::prepareUpdate() {
  return sendAndConfirm(APID_PREPARE_UPDATE, COUNT_KEPT, 0, PREPARE_UPDATE_EXE_MS);
}

ReturnCode PlocSupvHelper::eraseMemory() {
  ByteWriter out(packetBuffer.data() + ccsds::HEADER_LEN, ploc::MAX_PAYLOAD_SIZE);
  // The erased range begins where the next write packet will land: with startAddress 0x1000 and
  // 512 bytes already written, that is 0x1200. Its length is remainingSize, which has to match
  // that starting point.
  out.writeBigFields(memId, uint8_t{1}, startAddress + bytesWritten, remainingSize);
  return sendAndConfirm(APID_ERASE_MEMORY, 1, out.written(), EXE_TIMEOUT_MS);
}

// Sends the image from bytesWritten to its end, one confirmed packet at a time. Both counters
// advance only after a packet is confirmed, so after a stop or a failure they still name the first
// packet that was not, which is where a continuation begins. If bytesWritten has already reached
// fileSize, nothing is sent and the result is RESULT_OK.
ReturnCode PlocSupvHelper::handleUpdatePackets() {
  int fd = openImage("PlocSupvHelper::performUpdate");
  if (fd < 0) {
    return SUPV_FILE_NOT_OPEN;
  }
  ReturnCode result = RESULT_OK;
  while (bytesWritten < fileSize) {
    // Taking the request also clears it, so it cannot end the next job too. It is looked at only
    // between packets, so a packet already sent still gets its reports read.
    if (stopRequested.exchange(false)) {
      raise(TERMINATED_UPDATE_PROCEDURE);
      result = SUPV_JOB_STOPPED;
      break;
    }
    const size_t n = std::min<size_t>(fileSize - bytesWritten, MAX_UPDATE_DATA);
    // The 64-bit factor keeps the product from overflowing 32 bits, which would happen from about
    // 43 MB on. As the loop runs only while bytesWritten is below fileSize, the value is at most
    // 99 and fits the byte.
    const uint8_t percentage = static_cast<uint8_t>(100ULL * bytesWritten / fileSize);
    // Many packets of a large image share one percentage, and this lets each value count once.
    // With 10240 bytes, the second packet finds 512 written, thus 5 %, and raises the event. With
    // 1536 bytes the steps are 0, 33 and 66 %, and no progress event is raised.
    if (percentage > lastReportedPercentage) {
      lastReportedPercentage = percentage;
      if (percentage % 5 == 0) {
        // The first parameter packs two values: the percentage in the top byte and the 16-bit
        // sequence count in the low half. 5 % at count 1 gives 0x05000001.
        raise(SUPV_UPDATE_PROGRESS, updateSequenceCount + (static_cast<uint32_t>(percentage) << 24),
              bytesWritten);
      }
    }
    result = writeUpdatePacket(fd, n);
    if (result != RESULT_OK) {
      raise(WRITE_MEMORY_FAILED,
            updateSequenceCount + (static_cast<uint32_t>(lastReportedPercentage) << 24),
            bytesWritten);
      break;
    }
    bytesWritten += static_cast<uint32_t>(n);
    updateSequenceCount++;
  }
  close(fd);
  return result;
}

// Lays out memory id, a constant 1, target address and data length (8 bytes), then the data. The
// length field carries the true n without the pad byte: for n = 511 the payload is 8 + 512 = 520
// bytes, yet the field says 511.
ReturnCode PlocSupvHelper::writeUpdatePacket(int fd, size_t n) {
  uint8_t* payload = packetBuffer.data() + ccsds::HEADER_LEN;
  ByteWriter out(payload, ploc::MAX_PAYLOAD_SIZE);
  out.writeBigFields(memId, uint8_t{1}, startAddress + bytesWritten, static_cast<uint16_t>(n));
  // The data's place must be noted before skip moves the writer past it, since the file is read
  // straight into the packet.
  uint8_t* data = out.current();
  // Room for the data (zeroed, so a short read sends zeros) and the pad byte of an odd count.
  out.skip(n % 2 != 0 ? n + 1 : n);
  // Reading at an explicit offset makes the packet independent of the descriptor's position, so a
  // continued update on a newly opened file needs no seek.
  ssize_t got = pread(fd, data, n, bytesWritten);
  const size_t read = got > 0 ? static_cast<size_t>(got) : 0;
  // A failed read counts as 0 bytes here. It is logged but does not end the update: the packet
  // still goes out at its full length.
  if (read < n) {
    warningStream << "PlocSupvHelper::performUpdate: Read only " << read << " of " << n
                  << " bytes" << std::endl;
    infoStream << "PlocSupvHelper::performUpdate: Failed when trying to read byte "
               << bytesWritten << std::endl;
  }
  uint8_t flags = FLAGS_CONTINUATION;
  if (bytesWritten == 0) {
    flags = FLAGS_FIRST;
  } else if (bytesWritten + n >= fileSize) {
    flags = FLAGS_LAST;
  }
  creator.setSequenceFlags(flags);
  return sendAndConfirm(APID_WRITE_MEMORY, updateSequenceCount, out.written(), EXE_TIMEOUT_MS);
}

// Has the supervisor report the CRC of the memory region and compares it with the file's. The
// status report comes between the acknowledgement and the execution report, so sendAndConfirm gets
// a timeout of 0 and leaves the execution report to this method.
ReturnCode PlocSupvHelper::handleCheckMemoryCommand() {
  ByteWriter out(packetBuffer.data() + ccsds::HEADER_LEN, ploc::MAX_PAYLOAD_SIZE);
  out.writeBigFields(memId, uint8_t{1}, startAddress, fileSize);
  ReturnCode result = sendAndConfirm(APID_CHECK_MEMORY, 1, out.written(), 0);
  if (result != RESULT_OK) return result;
  // Only the header is read at first, because its APID decides what the rest is and who reads it.
  result = receive(nullptr, ccsds::HEADER_LEN, REPORT_TIMEOUT_MS);
  if (result != RESULT_OK) return result;
  std::array<uint8_t, STATUS_REPORT_SIZE> status{};
  bool statusTaken = false;
  const uint16_t apid = replyApid();
  if (apid == supv::APID_EXE_FAILURE) {
    // Whatever its result: no status report came.
    handleExeFailureInPlace();
  } else if (apid == supv::APID_UPDATE_STATUS_REPORT) {
    result = receiveRest(REPORT_TIMEOUT_MS);
    if (result != RESULT_OK) {
      warningStream << "PlocSupvHelper::handleCheckMemoryCommand: Failed to receive update "
                       "status report"
                    << std::endl;
      return result;
    }
    // Length field plus 7 gives the whole packet, header and CRC included, which is the span the
    // CRC check needs.
    const size_t total = static_cast<size_t>(replyDataLength()) + 7;
    if (!ploc::crcValid(replyBuffer.data(), total)) {
      warningStream << "PlocSupvHelper::handleCheckMemoryCommand: CRC check failed" << std::endl;
      return RESULT_FAILED;
    }
    // Copied out before handleExe, which reads the next report into the same reply buffer. The
    // bound keeps a longer report from running past the 20 bytes, and a shorter one leaves zeros
    // behind it.
    std::copy_n(replyBuffer.begin(), std::min(total, status.size()), status.begin());
    statusTaken = true;
    result = handleExe(EXE_TIMEOUT_MS);
    if (result != RESULT_OK) return result;
  } else {
    result = handleExe(EXE_TIMEOUT_MS);
    if (result != RESULT_OK) return result;
  }
  const uint16_t statusLength = static_cast<uint16_t>((status[4] << 8) | status[5]);
  // Reached without a status report after an execution failure or an unexpected APID; both end
  // with the same code as a report of the wrong length.
  if (!statusTaken || statusLength != STATUS_REPORT_DATA_LENGTH) {
    return supv::UPDATE_STATUS_REPORT_INVALID_LENGTH;
  }
  // Bytes 16 and 17 hold the region's CRC, high byte first: 0x12 and 0x34 read as 0x1234.
  const uint16_t regionCrc = static_cast<uint16_t>((status[16] << 8) | status[17]);
  if (regionCrc != imageCrc) {
    warningStream << "PlocSupvHelper::handleCheckMemoryCommand: CRC failure. Expected CRC 0x"
                  << std::setfill('0') << std::hex << std::setw(4) << imageCrc
                  << " but received CRC 0x" << std::setw(4) << regionCrc << std::dec
                  << std::setfill(' ') << std::endl;
    return supv::UPDATE_CRC_FAILURE;
  }
  return RESULT_OK;
}

// The dump packets come between the acknowledgement and the execution report, hence the timeout of
// 0. The header read here belongs to the first dump packet and stays in the reply buffer, where
// storeEventBufferPackets relies on finding it.
ReturnCode PlocSupvHelper::performEventBufferRequest() {
  ByteWriter out(packetBuffer.data() + ccsds::HEADER_LEN, ploc::MAX_PAYLOAD_SIZE);
  out.writeBigFields(uint8_t{2}, uint8_t{0});
  ReturnCode result = sendAndConfirm(APID_REQUEST_EVENT_BUFFER, 1, out.written(), 0);
  if (result != RESULT_OK) return result;
  result = receive(nullptr, ccsds::HEADER_LEN, REPORT_TIMEOUT_MS);
  if (result != RESULT_OK) return result;
  const uint16_t apid = replyApid();
  if (apid == supv::APID_EXE_FAILURE) {
    return handleExeFailureInPlace();
  }
  ReturnCode reception = RESULT_OK;
  if (apid == supv::APID_MRAM_DUMP_TM) {
    reception = handleEventBufferReception();
  }
  // The execution report closes the exchange; the first failure is the job's result.
  result = handleExe(EVENT_BUFFER_EXE_MS);
  return reception != RESULT_OK ? reception : result;
}

// Into the temporary of the time-stamped file, published whole once every packet is in.
ReturnCode PlocSupvHelper::handleEventBufferReception() {
  constexpr const char* CONTEXT = "PlocSupvHelper::handleEventBufferReception";
  const std::string path = buildTimestampedFilePath(eventBufferDir, EVENT_BUFFER_NAME, true);
  FilesystemHelper::GroundPath checked;
  ReturnCode result = FilesystemHelper::checkGroundPath(
      path, {true, false}, FilesystemHelper::PathUse::CHANGE, CONTEXT, checked);
  if (result != RESULT_OK) return result;
  const std::string target = checked.openPath();
  const std::string temporary = atomicfile::temporaryOf(target);
  // The temporary is created relative to the directory descriptor of the path check. O_TRUNC drops
  // what an earlier attempt left, O_NOFOLLOW refuses a symbolic link in its place, and O_NONBLOCK
  // keeps the open from hanging on a FIFO.
  int fd = openat(checked.parentFd(), atomicfile::temporaryOf(checked.name()).c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    warningStream << CONTEXT << ": Failed to open " << path << std::endl;
    return RESULT_FAILED;
  }
  uint32_t packetsWritten = 0;
  result = storeEventBufferPackets(fd, packetsWritten);
  close(fd);
  // The file is closed before it is published, and only a complete buffer gets that far.
  if (result == RESULT_OK && !atomicfile::commitTemporary(target)) {
    warningStream << CONTEXT << ": Failed to publish " << path << std::endl;
    result = RESULT_FAILED;
  }
  if (result != RESULT_OK) {
    // After a stop, a bad packet or a failed publication the temporary is removed, so no partial
    // event buffer stays behind.
    unlink(temporary.c_str());
  }
  return result;
}

// Expects a fixed series: 24 packets of the maximum size and a last one of 200 bytes. Each is
// checked for length, CRC and APID before its data is appended, and the first mismatch ends the
// job.
ReturnCode PlocSupvHelper::storeEventBufferPackets(int fd, uint32_t& packetsWritten) {
  for (uint32_t packet = 1; packet <= EVENT_BUFFER_PACKETS; packet++) {
    if (stopRequested.exchange(false)) {
      raise(SUPV_EVENT_BUFFER_REQUEST_TERMINATED, packetsWritten - 1);
      return SUPV_JOB_STOPPED;
    }
    // Sizes are known in advance, so later packets are read whole, header included. The last
    // packet's length field must be 193, as 193 + 7 = 200.
    const size_t expected = packet == EVENT_BUFFER_PACKETS ? EVENT_BUFFER_LAST_PACKET
                                                           : ploc::MAX_PACKET_SIZE;
    ReturnCode result = RESULT_OK;
    if (packet == 1) {
      // Its header came already; the bytes behind it are what its length field claims.
      if (static_cast<size_t>(replyDataLength()) + 7 != expected) {
        raise(SUPV_REPLY_SIZE_MISSMATCH, lastApid);
        return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
      }
      result = receive(replyBuffer.data() + ccsds::HEADER_LEN, expected - ccsds::HEADER_LEN,
                       REPORT_TIMEOUT_MS);
    } else {
      result = receive(replyBuffer.data(), expected, REPORT_TIMEOUT_MS);
    }
    if (result != RESULT_OK) {
      debugStream << "PlocSupvHelper::handleEventBufferReception: Failed while trying to read "
                     "packet"
                  << " " << packet << std::endl;
      return result;
    }
    if (static_cast<size_t>(replyDataLength()) + 7 != expected) {
      raise(SUPV_REPLY_SIZE_MISSMATCH, lastApid);
      return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
    }
    if (!ploc::crcValid(replyBuffer.data(), expected)) {
      raise(SUPV_REPLY_CRC_MISSMATCH, lastApid);
      return RESULT_FAILED;
    }
    if (replyApid() != supv::APID_MRAM_DUMP_TM) {
      warningStream << "PlocSupvHelper::handleEventBufferReception: Did not expect space packet "
                    << "with APID 0x" << std::hex << replyApid() << std::dec << std::endl;
      return SUPV_EVENT_BUFFER_APID_INVALID;
    }
    // The data bytes without the CRC.
    if (!writeAll(fd, replyBuffer.data() + ccsds::HEADER_LEN, expected - ploc::FRAME_OVERHEAD)) {
      warningStream << "PlocSupvHelper::handleEventBufferReception: Writing the file failed"
                    << std::endl;
      return RESULT_FAILED;
    }
    packetsWritten++;
  }
  return RESULT_OK;
}
