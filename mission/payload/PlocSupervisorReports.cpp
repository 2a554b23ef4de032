// The supervisor handler's report packets and MRAM dumps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"
#include "mission/obc/AtomicFile.h"
#include "mission/obc/SdCardManager.h"
#include "mission/payload/PlocSupervisorHandler.h"

namespace {

// Report fields and MRAM data both begin directly behind the packet header.
constexpr size_t DATA_OFFSET = ccsds::HEADER_LEN;

// How handleReport checks one kind of report: length is that of the whole packet with its CRC, and
// crcAsWarning picks the stream for the log line.
struct ReportRow {
  DeviceCommandId reply;
  size_t length;
  const char* crcLine;
  bool crcAsWarning;
};

constexpr ReportRow REPORTS[] = {
    {supv::HK_REPORT, supv::SIZE_HK_REPORT,
     "PlocSupervisorHandler::handleHkReport: Hk report has invalid crc", false},
    {supv::BOOT_STATUS_REPORT, supv::SIZE_BOOT_STATUS_REPORT,
     "PlocSupervisorHandler::handleBootStatusReport: Boot status report has invalid crc", false},
    {supv::LATCHUP_REPORT, supv::SIZE_LATCHUP_STATUS_REPORT,
     "PlocSupervisorHandler::handleLatchupStatusReport: Latchup status report has invalid crc",
     false},
    {supv::LOGGING_REPORT, supv::SIZE_LOGGING_REPORT,
     "PlocSupervisorHandler::handleLoggingReport: Logging report has invalid crc", true},
    {supv::ADC_REPORT, supv::SIZE_ADC_REPORT,
     "PlocSupervisorHandler::handleAdcReport: ADC report has invalid crc", false},
};

// The CCSDS length field holds one less than the number of bytes behind the 6 byte header, so a
// whole packet is this value plus 7. A full MRAM packet has 1016 data bytes and 2 CRC bytes: the
// field reads 1017 and the packet is 1024 bytes long.
uint16_t dataLengthOf(const uint8_t* packet) {
  return static_cast<uint16_t>((packet[4] << 8) | packet[5]);
}

// CCSDS sequence flags: 01 is the first packet of a sequence, 00 one in the middle, 10 the last,
// and 11 a packet that stands alone.
uint8_t sequenceFlagsOf(const uint8_t* packet) { return static_cast<uint8_t>(packet[2] >> 6); }


}  // namespace

// Finds the report's row, checks the CRC over its fixed length and stores the values. Until all of
// that has worked nextReplyId is left alone, so a damaged report does not move the command on to
// its execution report.
ReturnCode PlocSupervisorHandler::handleReport(DeviceCommandId id, const uint8_t* data) {
  const ReportRow* row = nullptr;
  for (const ReportRow& candidate : REPORTS) {
    if (candidate.reply == id) row = &candidate;
  }
  if (row == nullptr) {
    return DEVICE_REPLY_ID_UNKNOWN;
  }
  // The CRC is run over the packet together with its own CRC bytes, which leaves zero for an
  // intact packet.
  if (computeCrc16(data, row->length) != 0) {
    (row->crcAsWarning ? warningStream : errorStream) << row->crcLine << std::endl;
    return supv::CRC_FAILURE;
  }
  ReturnCode result = storeReport(id, data);
  if (result == RESULT_OK) {
    nextReplyId = supv::EXE_REPORT;
  }
  return result;
}

// Writes a report's fields into its dataset, within updateDataset. Expects a packet of the full
// length for id, since the lengths below come from constants and not from the packet's header.
ReturnCode PlocSupervisorHandler::storeReport(DeviceCommandId id, const uint8_t* data) {
  // Starts with no bytes; the cases that read through it give it their own payload length first.
  ByteReader in(data + DATA_OFFSET, 0);
  switch (id) {
    case supv::HK_REPORT:
      in = ByteReader(data + DATA_OFFSET, supv::SIZE_HK_REPORT - ploc::FRAME_OVERHEAD);
      return updateDataset(hkset, [&] {
        // The arguments stand in the order of the fields in the packet, and their types set how
        // many bytes are taken. Swapping two or changing a type shifts all that follow.
        in.readBigFields(hkset.tempPs.value, hkset.tempPl.value, hkset.tempSup.value,
                         hkset.uptime.value, hkset.cpuLoad.value, hkset.availableHeap.value,
                         hkset.numTcs.value, hkset.numTms.value, hkset.socState.value,
                         hkset.nvm0_1State.value, hkset.nvm3State.value,
                         hkset.missionIoState.value, hkset.fmcState.value);
      });
    case supv::BOOT_STATUS_REPORT: {
      in = ByteReader(data + DATA_OFFSET, supv::SIZE_BOOT_STATUS_REPORT - ploc::FRAME_OVERHEAD);
      supv::BootStatusReport& b = bootStatusReport;
      return updateDataset(b, [&] {
        in.readBigFields(b.bootSignal.value, b.resetCounter.value, b.bootAfterMs.value,
                         b.bootTimeoutMs.value, b.activeNvm.value, b.bp0State.value,
                         b.bp1State.value, b.bp2State.value, b.bootState.value,
                         b.bootCycles.value);
      });
    }
    case supv::LATCHUP_REPORT: {
      in = ByteReader(data + DATA_OFFSET,
                      supv::SIZE_LATCHUP_STATUS_REPORT - ploc::FRAME_OVERHEAD);
      supv::LatchupStatusReport& l = latchupStatusReport;
      return updateDataset(l, [&] {
        // The set flag and the milliseconds share two bytes, so these are read into locals and
        // split once the rest is in.
        uint8_t timeHigh = 0;
        uint8_t timeLow = 0;
        in.readBigFields(l.id.value, l.cnt0.value, l.cnt1.value, l.cnt2.value, l.cnt3.value,
                         l.cnt4.value, l.cnt5.value, l.cnt6.value, timeHigh, timeLow,
                         l.timeSec.value, l.timeMin.value, l.timeHour.value, l.timeDay.value,
                         l.timeMon.value, l.timeYear.value);
        // Bit 7 of the first time byte is the set flag; the 15 bits below are milliseconds.
        l.timeMsec.value = static_cast<uint16_t>(((timeHigh & 0x7F) << 8) | timeLow);
        // The bytes 0x81 and 0xF4, for example, give isSet 1 and 0x01F4, which is 500 ms.
        l.isSet.value = static_cast<uint8_t>(timeHigh >> 7);
      });
    }
    case supv::LOGGING_REPORT:
    case supv::ADC_REPORT: {
      // The logging report's byte 6 is not interpreted.
      const bool logging = id == supv::LOGGING_REPORT;
      // These two sets can deserialize themselves, so one branch serves both and differs just in
      // set, offset and length.
      LocalPoolDataSetBase& set = logging ? static_cast<LocalPoolDataSetBase&>(loggingReport)
                                          : static_cast<LocalPoolDataSetBase&>(adcReport);
      const size_t offset = logging ? DATA_OFFSET + 1 : DATA_OFFSET;
      // What is left of the whole packet once the skipped front and the CRC at the end are taken
      // off.
      const size_t length = (logging ? supv::SIZE_LOGGING_REPORT : supv::SIZE_ADC_REPORT) -
                            offset - ploc::CRC_SIZE;
      return updateDataset(set, [&] {
        const uint8_t* cursor = data + offset;
        size_t remaining = length;
        // The packet carries values without validity bytes, so the set must not count on them
        // while it deserializes.
        set.appendValidityBytes(false);
        if (set.deserialize(&cursor, &remaining, ByteOrder::BIG) != RESULT_OK) {
          warningStream << (logging ? "PlocSupervisorHandler::handleLoggingReport: "
                                      "Deserialization failed"
                                    : "PlocSupervisorHandler::handleAdcReport: Deserialization "
                                      "failed")
                        << std::endl;
        }
        // Also reached after a failed deserialization, so the set gets its validity bytes back
        // either way.
        set.appendValidityBytes(true);
      });
    }
    default:
      return DEVICE_REPLY_ID_UNKNOWN;
  }
}

// Collects the line's bytes in spacePacketBuffer until one packet is complete. bufferTop lives on
// between calls, so a packet may be spread over several reads. It returns at the end of the first
// complete packet, with foundLen telling how much of this read was used; the bytes behind it are
// for the next call.
ReturnCode PlocSupervisorHandler::parseMramPackets(const uint8_t* packet, size_t remainingSize,
                                                   DeviceCommandId* foundId, size_t* foundLen) {
  *foundId = nextReplyId;
  if (remainingSize == 0) {
    *foundLen = 0;
    return DROP_REMAINING_DATA;
  }
  size_t consumed = 0;
  size_t packetLen = 0;
  while (consumed < remainingSize) {
    spacePacketBuffer[bufferTop++] = packet[consumed++];
    // The length field ends the header, so it can be read from here on. It is worked out again for
    // each byte because packetLen is local and the header may have come with an earlier read. The
    // shortest packet has 7 bytes and is thus recognised on the very byte that first gives its
    // length.
    if (bufferTop > ccsds::HEADER_LEN) {
      packetLen = static_cast<size_t>(dataLengthOf(spacePacketBuffer.data())) + 7;
    }
    if (packetLen != 0 && bufferTop == packetLen) {
      packetInBuffer = true;
      // The next packet will start at the front again, but the bytes stay: handleMramDumpPacket
      // has to use them before more input is parsed.
      bufferTop = 0;
      *foundLen = consumed;
      const bool mram = (spacePacketBuffer[0] & 0x03) == 0x02 && spacePacketBuffer[1] == 0x0A;
      // A data field of one byte has no room for its CRC.
      return mram && dataLengthOf(spacePacketBuffer.data()) > 0 ? REPLY_WITHOUT_MAP_ENTRY
                                                                 : supv::NO_MRAM_PACKET;
    }
    // The buffer is full and the header claims more than it can hold. A packet that fills it
    // exactly has already returned above. With no packet boundary left to go by, the rest of the
    // read is dropped and the dump ends.
    if (bufferTop == spacePacketBuffer.size()) {
      *foundLen = remainingSize;
      bufferTop = 0;
      infoStream << "PlocSupervisorHandler::parseMramPackets: Can not find MRAM packet in space "
                    "packet buffer"
                 << std::endl;
      endMramDump(*foundId, supv::MRAM_PACKET_PARSING_FAILURE);
      return supv::MRAM_PACKET_PARSING_FAILURE;
    }
  }
  return DROP_REMAINING_DATA;
}

// Takes the packet that parseMramPackets left in the buffer: CRC first, then the file, then the
// counters. Nothing is counted before its data has been written.
ReturnCode PlocSupervisorHandler::handleMramDumpPacket(DeviceCommandId id) {
  if (!packetInBuffer) {
    return RESULT_FAILED;
  }
  const size_t packetLen = static_cast<size_t>(dataLengthOf(spacePacketBuffer.data())) + 7;
  // A packet with a bad CRC is neither written nor counted. Unlike a file error, it does not end
  // the dump here.
  if (computeCrc16(spacePacketBuffer.data(), packetLen) != 0) {
    warningStream << "PlocSupervisorHandler::handleMramDumpPacket: CRC failure" << std::endl;
    return supv::CRC_FAILURE;
  }
  ReturnCode result = handleMramDumpFile(id);
  if (result != RESULT_OK) {
    endMramDump(id, result);
    return result;
  }
  packetInBuffer = false;
  receivedMramDumpPackets++;
  // With the last expected packet stored, the execution report is next on the line.
  if (receivedMramDumpPackets == expectedMramDumpPackets) {
    nextReplyId = supv::EXE_REPORT;
  }
  // Reads the sequence flags from the same buffer, so it must run before another packet is parsed.
  increaseExpectedMramReplies(id);
  return RESULT_OK;
}

void PlocSupervisorHandler::endMramDump(DeviceCommandId id, ReturnCode code) {
  // Without an entry for the command there is nobody to tell, but the replies are still stopped
  // below.
  auto command = deviceCommandMap.find(id);
  if (command != deviceCommandMap.end()) {
    if (command->second.commanderQueue != NO_QUEUE) {
      actionHelper.reportCompletion(false, command->second.commanderQueue, id, code);
    }
    // The command has ended: nothing else will answer its commander.
    command->second.executing = false;
  }
  disableAllReplies();
  nextReplyId = supv::NO_REPLY;
}

// Keeps the command open for as long as packets come. After a packet with more to follow two
// replies are expected, the next packet and the execution report; after the last one just the
// execution report.
void PlocSupervisorHandler::increaseExpectedMramReplies(DeviceCommandId id) {
  auto mram = deviceReplyMap.find(id);
  if (mram == deviceReplyMap.end()) {
    debugStream << "PlocSupervisorHandler::increaseExpectedMramReplies: Dump MRAM reply not "
                << "in reply map" << std::endl;
    return;
  }
  auto exe = deviceReplyMap.find(supv::EXE_REPORT);
  if (exe == deviceReplyMap.end()) {
    debugStream << "PlocSupervisorHandler::increaseExpectedMramReplies: Execution report not "
                << "in reply map" << std::endl;
    return;
  }
  const uint8_t flags = sequenceFlagsOf(spacePacketBuffer.data());
  auto command = deviceCommandMap.find(id);
  // 10 closes a sequence and 11 is a sequence of one packet, so either means that no more data
  // follows.
  const bool last = flags == 0b10 || flags == 0b11;
  if (command != deviceCommandMap.end()) {
    command->second.repliesExpected = last ? 1 : 2;
  }
  // After the last packet the dump's reply is no longer awaited and its timer is ended at once;
  // otherwise the timer starts anew for the next packet.
  if (last) {
    setReplyAwaited(mram->second, false);
    mramDumpTimeout.forceExpiry();
  } else {
    mramDumpTimeout.restart();
  }
  // The execution report can come only after the data, so each packet gives it the full time
  // again. Otherwise a long dump would run into its timeout.
  executionReportTimeout.restart();
}

// Makes sure there is a temporary to write to, then appends the packet's data. A new file is begun
// by the first packet of the first dump command; another command without a temporary goes on from
// the published file; later packets find mramStaged set and just append.
ReturnCode PlocSupervisorHandler::handleMramDumpFile(DeviceCommandId id) {
  const uint8_t flags = sequenceFlagsOf(spacePacketBuffer.data());
  ReturnCode result = RESULT_OK;
  // The low flag bit is set in 01 and 11, the two values that begin a sequence.
  if (id == supv::FIRST_MRAM_DUMP && (flags & 0x01) != 0) {
    result = createMramDumpFile();
  } else if (!mramStaged) {
    result = stageMramDumpFile();
  }
  if (result != RESULT_OK) {
    return result;
  }
  const uint16_t dataLength = dataLengthOf(spacePacketBuffer.data());
  // The field is one less than data and CRC together, so taking off 1 more leaves the data: 1017
  // gives 1016. It cannot wrap, because parseMramPackets passes on no packet whose field is 0.
  return appendToMramDumpFile(spacePacketBuffer.data() + DATA_OFFSET, dataLength - 1u);
}

// Begins a dump under a name made from the current time. The folder has to exist already; it is
// not created here.
ReturnCode PlocSupervisorHandler::createMramDumpFile() {
  CalendarTime time;
  if (SystemClock::readCalendarTime(time) != RESULT_OK) {
    warningStream << "PlocSupervisorHandler::getTimeStampString: Failed to get current time"
                  << std::endl;
    return supv::GET_TIME_FAILURE;
  }
  char name[80];
  // The numbers are not padded, so 09:05:02 appears as 9-5-2 and the names do not sort by time.
  // Two dumps begun in the same second would get the same name.
  std::snprintf(name, sizeof(name), "mram-dump--%u-%u-%u--%u-%u-%u.bin", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  const std::string folder = sdcMan->getCurrentMountPrefix() + "/" + SUPERVISOR_FOLDER;
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    warningStream << "PlocSupervisorHandler::createMramDumpFile: Supervisor path does not exist"
                  << std::endl;
    return supv::PATH_DOES_NOT_EXIST;
  }
  const std::string path = folder + "/" + name;
  // The data collects in the temporary; the ground sees the file once the dump completed.
  int fd = open(atomicfile::temporaryOf(path).c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  // O_NOFOLLOW makes the open fail when the temporary's name is a symbolic link. A leftover
  // temporary of the same name is emptied by O_TRUNC instead.
  if (fd < 0) {
    warningStream << "PlocSupervisorHandler::createMramDumpFile: Failed to create " << path
                  << std::endl;
    return supv::MRAM_FILE_NOT_EXISTS;
  }
  // The open served to create the file; appendToMramDumpFile opens it again for each packet.
  close(fd);
  // Set once the temporary exists, so a failure above leaves the earlier dump file as the active
  // one.
  activeMramFile = path;
  mramStaged = true;
  return RESULT_OK;
}

// A command that goes on with the current dump file: its published contents are the start
// of the temporary, so a failed command leaves the published file as it was.
ReturnCode PlocSupervisorHandler::stageMramDumpFile() {
  // An empty name means that no dump has been started yet, so there is nothing to go on with.
  int from = activeMramFile.empty() ? -1 : open(activeMramFile.c_str(), O_RDONLY | O_NOFOLLOW |
                                                                            O_CLOEXEC);
  if (from < 0) {
    warningStream << "PlocSupervisorHandler::handleMramDumpFile: MRAM file does not exist"
                  << std::endl;
    return supv::MRAM_FILE_NOT_EXISTS;
  }
  int to = open(atomicfile::temporaryOf(activeMramFile).c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  // If the temporary could not be opened the loop is skipped and the failure is reported below,
  // after from has been closed.
  bool copied = to >= 0;
  uint8_t block[1024];
  while (copied) {
    ssize_t n = read(from, block, sizeof(block));
    // An interrupted read has failed with nothing lost, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file and completes the copy; a negative value is a read error.
      copied = n == 0;
      break;
    }
    copied = atomicfile::writeAll(to, block, static_cast<size_t>(n));
  }
  close(from);
  if (to >= 0) close(to);
  if (!copied) {
    warningStream << "PlocSupervisorHandler::handleMramDumpFile: MRAM file does not exist"
                  << std::endl;
    return supv::MRAM_FILE_NOT_EXISTS;
  }
  // Set after the whole copy, so that later packets are not appended to a partial one.
  mramStaged = true;
  return RESULT_OK;
}

// Opens without O_CREAT: the temporary must come from createMramDumpFile or stageMramDumpFile.
// O_APPEND puts the data behind that of the packets before it.
ReturnCode PlocSupervisorHandler::appendToMramDumpFile(const uint8_t* data, size_t size) {
  int fd = open(atomicfile::temporaryOf(activeMramFile).c_str(),
                O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    warningStream << "PlocSupervisorHandler::handleMramDumpFile: MRAM file does not exist"
                  << std::endl;
    return supv::MRAM_FILE_NOT_EXISTS;
  }
  bool written = atomicfile::writeAll(fd, data, size);
  // Some file systems report a failed write as late as the close, so its result counts too.
  if (close(fd) != 0) written = false;
  if (!written) {
    warningStream << "PlocSupervisorHandler::handleMramDumpFile: Writing to " << activeMramFile
                  << " failed" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode PlocSupervisorHandler::publishMramDumpFile() {
  // Cleared before the rename and whatever its result, so the next command creates or stages a
  // temporary of its own.
  mramStaged = false;
  if (!atomicfile::commitTemporary(activeMramFile)) {
    warningStream << "PlocSupervisorHandler::handleExecutionReport: Publishing " << activeMramFile
                  << " failed" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}
