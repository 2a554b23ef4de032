/*
 * Plays the supervisor's side of the serial line, turning received telecommands into timed
 * answers. Bytes enter through respond, are cut into packets, decoded and recorded by handle, and
 * answered by answer, which consults the faults in force and hands each reply to the writer with a
 * delay. Memory contents, report data and the folder name are shared with callers on other threads
 * and are touched under the lock; the boot state is an atomic flag instead.
 */
#include "sim/payload/SupervisorModel.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "sim/payload/PlocSimFrame.h"

namespace sim::payload {

namespace {

constexpr size_t HEADER = 6;
constexpr uint16_t APID_ACK_SUCCESS = 0x200;
constexpr uint16_t APID_ACK_FAILURE = 0x201;
constexpr uint16_t APID_EXE_SUCCESS = 0x202;
constexpr uint16_t APID_EXE_FAILURE = 0x203;
constexpr uint16_t APID_UNEXPECTED = 0x206;

uint16_t be16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

// Flips bits in the CRC's low byte, so the result always differs from the right CRC. It has to
// come after the last change to the packet, since recomputing the CRC would undo it, as would a
// second call.
void corruptCrc(std::vector<uint8_t>& packet) {
  if (!packet.empty()) packet.back() ^= 0x5A;
}

}  // namespace

// Reads only the first four bytes of tcHeader, so helperJob can pass a short made-up header. The
// six data bytes plus header and CRC give the 14 bytes.
std::vector<uint8_t> verificationReport(uint16_t apid, const uint8_t* tcHeader, uint16_t status) {
  return plocSimPacket(apid, 0,
                    {tcHeader[0], tcHeader[1], tcHeader[2], tcHeader[3],
                     static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)});
}

// Changes only the faults that are named; the others keep what the caller passed in. A pair that
// is not understood makes the result false but does not stop the loop, so the pairs after it still
// apply. For on/off keys a value other than "1" switches the fault off and counts as understood. A
// repeated key overrides the earlier one, except crc, where ack and exe add up.
bool parseSupervisorFaults(const std::vector<std::pair<std::string, std::string>>& entries,
                           SupervisorFaults& faults) {
  bool understood = true;
  for (const auto& [key, value] : entries) {
    long number = 0;
    const bool numeric = parseWholeNumber(value, number);
    if (key == "silent") {
      faults.silent = value == "1";
    } else if (key == "ack" && numeric) {
      faults.ackStatus = static_cast<int>(number);
    } else if (key == "exe" && numeric) {
      faults.exeStatus = static_cast<int>(number);
    } else if (key == "crc" && (value == "ack" || value == "exe")) {
      (value == "ack" ? faults.ackCrc : faults.exeCrc) = true;
    } else if (key == "apid") {
      faults.wrongApid = value == "1";
    } else if (key == "late_ms" && numeric && number >= 0) {
      // Negative delays were turned away by the condition, as they would wrap to a huge unsigned
      // value here.
      faults.exeDelayMs = static_cast<uint32_t>(number);
    } else if (key == "split") {
      faults.splitExe = value == "1";
    } else if (key == "stray") {
      faults.strayExe = value == "1";
    } else if (key == "when" && numeric) {
      faults.onlyApid = static_cast<int>(number);
    } else if (key == "at" && numeric) {
      faults.onlyAddress = static_cast<int>(number);
    } else if (key == "report_crc") {
      faults.reportCrc = value == "1";
    } else if (key == "mram_crc" && numeric) {
      faults.mramBadCrc = static_cast<int>(number);
    } else if (key == "mram_drop" && numeric) {
      faults.mramDropped = static_cast<int>(number);
    } else if (key == "mram_apid" && numeric) {
      faults.mramWrongApid = static_cast<int>(number);
    } else if (key == "mram_split" && numeric) {
      faults.mramSplit = static_cast<int>(number);
    } else if (key == "mram_empty" && numeric) {
      faults.mramEmpty = static_cast<int>(number);
    } else if (key == "mram_garbage") {
      faults.mramGarbage = value == "1";
    } else if (key == "write_ack" && numeric) {
      faults.writeAckFailure = static_cast<int>(number);
    } else if (key == "write_silent" && numeric) {
      faults.writeSilent = static_cast<int>(number);
    } else if (key == "check_exe") {
      faults.checkExeFailure = value == "1";
    } else if (key == "check_crc") {
      faults.checkOtherCrc = value == "1";
    } else if (key == "buffer_crc" && numeric) {
      faults.bufferBadCrc = static_cast<int>(number);
    } else if (key == "buffer_apid" && numeric) {
      faults.bufferWrongApid = static_cast<int>(number);
    } else if (key == "buffer_pause" && numeric) {
      faults.bufferPauseAt = static_cast<int>(number);
    } else if (key == "oversize") {
      faults.oversizeHeader = value == "1";
    } else {
      understood = false;
    }
  }
  return understood;
}

SupervisorModel::SupervisorModel(Powered powered) : powered(std::move(powered)), mram(MRAM_SIZE) {
  // Byte i is (i * 31) ^ (i >> 9), kept to 8 bits. Within a block of 512 bytes (i >> 9) is one
  // value and (i * 31) repeats modulo 256, so the image is one block's pattern XOR-ed with the
  // block number: filled a block at a time, a start-up costs no per-byte arithmetic.
  constexpr size_t BLOCK = 512;
  // The fill loop covers whole blocks only; a remainder would stay zero.
  static_assert(MRAM_SIZE % BLOCK == 0);
  uint8_t pattern[BLOCK];
  for (size_t j = 0; j < BLOCK; j++) pattern[j] = static_cast<uint8_t>(j * 31);
  for (size_t block = 0; block < MRAM_SIZE / BLOCK; block++) {
    uint8_t* out = mram.data() + block * BLOCK;
    // Block numbers wrap at 256, just as the formula keeps 8 bits. Byte 513 is block 1, j 1: 31 ^
    // 1 = 30.
    const auto number = static_cast<uint8_t>(block);
    for (size_t j = 0; j < BLOCK; j++) out[j] = pattern[j] ^ number;
  }
}

// Lengths count the whole packet, so answer takes off 8 bytes for header and CRC: a 52-byte
// housekeeping report carries 44 data bytes. Each APID that reportFor can return needs an entry
// here, or that subtraction would wrap below zero.
size_t SupervisorModel::reportLength(uint16_t reportApid) {
  switch (reportApid) {
    case APID_HK_REPORT:
      return 52;
    case APID_BOOT_STATUS_REPORT:
      return 24;
    case APID_ADC_REPORT:
      return 72;
    case APID_LATCHUP_REPORT:
      return 31;
    case APID_LOGGING_REPORT:
      return 73;
    default:
      return 0;
  }
}

// Keeps one entry per APID. The size is not compared with reportLength; the report goes out as
// long as the data given here.
void SupervisorModel::setReport(uint16_t reportApid, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> guard(lock);
  for (auto& [apid, stored] : reports) {
    if (apid == reportApid) {
      stored = data;
      return;
    }
  }
  reports.emplace_back(reportApid, data);
}

// Returns a copy, so the caller can read it without holding the lock.
std::vector<uint8_t> SupervisorModel::mramImage() const {
  std::lock_guard<std::mutex> guard(lock);
  return mram;
}

uint16_t SupervisorModel::reportFor(const Telecommand& tc) {
  switch (tc.apid) {
    case 0xC6:
      return APID_HK_REPORT;
    case 0xA8:
      return APID_BOOT_STATUS_REPORT;
    case 0xD9:
      return APID_LATCHUP_REPORT;
    case 0xDB:
      return APID_ADC_REPORT;
    case 0xFD:
      // The first payload byte selects what is asked for: 0x01 is the logging report, while 0x02
      // is the event buffer, which helperJob supplies.
      return !tc.payload.empty() && tc.payload[0] == 0x01 ? APID_LOGGING_REPORT : 0;
    default:
      return 0;
  }
}

// False means nothing was scheduled, and answer turns it into an execution failure. The payload is
// two 24-bit big-endian addresses, start and an exclusive end.
bool SupervisorModel::dumpMram(const Telecommand& tc, const SupervisorFaults& faults) {
  if (tc.payload.size() != 6) return false;
  const size_t start = (tc.payload[0] << 16) | (tc.payload[1] << 8) | tc.payload[2];
  const size_t end = (tc.payload[3] << 16) | (tc.payload[4] << 8) | tc.payload[5];
  // An end equal to MRAM_SIZE is allowed, as it is exclusive. This check keeps the slices below
  // inside the image.
  if (end <= start || end > MRAM_SIZE) return false;
  if (faults.mramGarbage) {
    schedule(std::vector<uint8_t>(1024, 0xFF), 0);
    // Counts as a success, so a normal execution report follows the garbage.
    return true;
  }
  std::vector<uint8_t> image = mramImage();
  // Rounds up: a dump from 0 to 2000 takes 2 packets, of 1016 and 984 bytes.
  const size_t count = (end - start + MRAM_PACKET_DATA - 1) / MRAM_PACKET_DATA;
  for (size_t k = 0; k < count; k++) {
    const size_t from = start + k * MRAM_PACKET_DATA;
    const size_t to = std::min(end, from + MRAM_PACKET_DATA);
    const int index = static_cast<int>(k);
    // The numbering goes on, so the omitted packet shows as a gap in the sequence counts.
    if (index == faults.mramDropped) continue;
    std::vector<uint8_t> data(image.begin() + static_cast<std::ptrdiff_t>(from),
                              image.begin() + static_cast<std::ptrdiff_t>(to));
    // Sequence flags: 3 for a packet that stands alone, 1 for the first, 2 for the last, 0 for
    // those between.
    const uint8_t flags = count == 1 ? 3 : k == 0 ? 1 : k + 1 == count ? 2 : 0;
    std::vector<uint8_t> packet =
        plocSimPacket(index == faults.mramWrongApid ? 0x206 : APID_MRAM_DUMP,
                   static_cast<uint16_t>(k), data);
    // plocSimPacket set the flags to 3 and computed the CRC over them, so changing them means
    // computing the CRC again.
    packet[2] = static_cast<uint8_t>((packet[2] & 0x3F) | (flags << 6));
    const uint16_t crc = plocSimCrc(packet.data(), packet.size() - 2);
    packet[packet.size() - 2] = static_cast<uint8_t>(crc >> 8);
    packet.back() = static_cast<uint8_t>(crc);
    if (index == faults.mramBadCrc) corruptCrc(packet);
    if (index == faults.mramEmpty) {
      // A data field of one byte: no room for data and CRC.
      packet.resize(7);
      // A length field of 0 stands for 7 bytes in total, exactly what is left, so a reader going
      // by the length finds the next packet in step.
      packet[4] = 0;
      packet[5] = 0;
      packet[6] = 0;
    }
    if (index == faults.mramSplit) {
      const size_t half = packet.size() / 2;
      schedule({packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(half)}, 0);
      schedule({packet.begin() + static_cast<std::ptrdiff_t>(half), packet.end()},
               SPLIT_PAUSE_MS);
    } else {
      // Packets after the split one get the delay of its second half, so they are not due before
      // it. Without the check for 0 or more, the default of -1 would delay every packet.
      schedule(packet, index > faults.mramSplit && faults.mramSplit >= 0 ? SPLIT_PAUSE_MS : 0);
    }
  }
  return true;
}

// Stops the line while this class's members still exist, because respond uses them.
SupervisorModel::~SupervisorModel() { stop(); }

bool SupervisorModel::start() { return startLine(LINE); }

void SupervisorModel::stop() {
  stopLine();
}

// Takes effect at the next memory check; an empty name means no file is written.
void SupervisorModel::setMemoryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(lock);
  memoryFolder = folder;
}

void SupervisorModel::respond(const uint8_t* data, size_t length) {
  // Asked once per chunk of bytes, so all telecommands cut from it share one power state.
  const bool hearing = !powered || powered();
  for (const auto& packet : take(data, length, hearing)) handle(packet);
}

void SupervisorModel::handle(const std::vector<uint8_t>& packet) {
  Telecommand tc;
  // The mask keeps the 11 APID bits and drops the version, type and secondary header bits above
  // them.
  tc.apid = be16(&packet[0]) & 0x7FF;
  tc.sequenceFlags = static_cast<uint8_t>(packet[2] >> 6);
  tc.sequenceCount = be16(&packet[2]) & 0x3FFF;
  tc.payload.assign(packet.begin() + HEADER, packet.end() - 2);
  // Run over the packet including its own CRC, the checksum ends at 0 exactly when they agree.
  tc.crcGood = plocSimCrc(packet.data(), packet.size()) == 0;
  // Happens before the faults are looked at, so silenced telecommands are recorded too.
  record(tc);
  answer(tc, packet.data(), faultsFor(tc));
}

// Narrows the current faults to the telecommands they are meant for; the others get a default,
// fault-free set. When both filters are set, both must match. With an address set, everything but
// a dump is answered without faults, since its start of -1 can never match.
SupervisorFaults SupervisorModel::faultsFor(const Telecommand& tc) {
  SupervisorFaults faults = currentFaults();
  if (faults.onlyApid >= 0 && faults.onlyApid != tc.apid) return SupervisorFaults{};
  if (faults.onlyAddress >= 0) {
    const bool dump = tc.apid == 0xF4 && tc.payload.size() == 6;
    const int start = dump ? (tc.payload[0] << 16) | (tc.payload[1] << 8) | tc.payload[2] : -1;
    if (start != faults.onlyAddress) return SupervisorFaults{};
  }
  return faults;
}

// Takes the lock itself, so it must not be called while the lock is held. A memory that was never
// written gives an empty vector.
std::vector<uint8_t> SupervisorModel::memoryImage(uint8_t memId) const {
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& [id, bytes] : memories) {
    if (id == memId) return bytes;
  }
  return {};
}

std::vector<uint8_t> SupervisorModel::eventBufferData() {
  std::vector<uint8_t> data(24 * 1016 + 192);
  // The shifted term makes one 256-byte stretch differ from the next: byte 0 is 0 and byte 256 is
  // 1. Bytes put in the wrong place can thus be noticed.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
  return data;
}

std::vector<std::vector<uint8_t>> SupervisorModel::eventBufferPackets(
    const SupervisorFaults& faults) {
  std::vector<std::vector<uint8_t>> packets;
  const std::vector<uint8_t> data = eventBufferData();
  size_t at = 0;
  for (uint32_t k = 0; k < EVENT_BUFFER_PACKETS; k++) {
    // The sizes must add up to the data's length: 24 packets of 1016 bytes and one of 192 make
    // 24576.
    const size_t n = k + 1 == EVENT_BUFFER_PACKETS ? 192 : 1016;
    const int index = static_cast<int>(k);
    std::vector<uint8_t> packet =
        plocSimPacket(index == faults.bufferWrongApid ? 0x206 : APID_MRAM_DUMP,
                   static_cast<uint16_t>(k),
                   {data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + n)});
    if (index == faults.bufferBadCrc) corruptCrc(packet);
    if (k == 0 && faults.oversizeHeader) {
      // The length field becomes 2000 while the packet keeps its 1024 bytes, and its CRC is not
      // computed again.
      packet[4] = 0x07;
      packet[5] = 0xD0;
    }
    packets.push_back(std::move(packet));
    at += n;
  }
  return packets;
}

// Does the work of a telecommand before it is acknowledged. Through refuse and silent it tells
// answer to reject it or say nothing, and it fills between with packets to send after the
// acknowledgement. The caller starts with both flags false and between empty. Telecommands it does
// not know pass through as true.
bool SupervisorModel::helperJob(const Telecommand& tc, const SupervisorFaults& faults,
                                bool& refuse, bool& silent,
                                std::vector<std::vector<uint8_t>>& between) {
  const std::vector<uint8_t>& p = tc.payload;
  // Does no bounds check; each use follows a check of the payload's size.
  auto be32At = [&](size_t i) {
    return static_cast<uint32_t>((p[i] << 24) | (p[i + 1] << 16) | (p[i + 2] << 8) | p[i + 3]);
  };
  switch (tc.apid) {
    case 0xA9:
      // Restarts the count, so the write fault indices refer to the current update.
      writesSincePrepare = 0;
      return true;
    case 0xB1: {
      // Counted before anything is checked, so refused, silent and short writes use up an index
      // too. With writeAckFailure at 2, the third write is refused.
      const int index = writesSincePrepare++;
      if (index == faults.writeAckFailure) refuse = true;
      if (faults.writeSilent >= 0 && index >= faults.writeSilent) silent = true;
      // A refused or silent write leaves the memory untouched. One too short for its 8 leading
      // bytes is answered as a success without storing anything.
      if (refuse || silent || p.size() < 8) return true;
      const uint8_t memId = p[0];
      const uint32_t address = be32At(2);
      const size_t n = static_cast<size_t>((p[6] << 8) | p[7]);
      if (p.size() < 8 + n) return true;
      std::lock_guard<std::mutex> guard(lock);
      std::vector<uint8_t>* memory = nullptr;
      for (auto& [id, bytes] : memories) {
        if (id == memId) memory = &bytes;
      }
      // The pointer is into the vector's own storage, so no other entry may be added before the
      // copy below is done.
      if (memory == nullptr) memory = &memories.emplace_back(memId, std::vector<uint8_t>{}).second;
      // Grows only as far as needed and fills gaps with zeros: a first write of 4 bytes at address
      // 100 makes 104 bytes.
      if (memory->size() < address + n) memory->resize(address + n, 0);
      std::copy(p.begin() + 8, p.begin() + 8 + static_cast<std::ptrdiff_t>(n),
                memory->begin() + address);
      return true;
    }
    case 0xB2: {
      if (p.size() < 10) return true;
      if (faults.checkExeFailure) {
        // A fixed header, so this failure quotes sequence count 1 whatever the telecommand's own
        // count was.
        const uint8_t header[4] = {0x10, 0xB2, 0xC0, 0x01};
        between.push_back(verificationReport(APID_EXE_FAILURE, header, 0x0201));
        // The failure just queued is itself the execution report, so answer must not add another.
        return false;
      }
      const uint32_t start = be32At(2);
      const uint32_t length = be32At(6);
      // Works on a copy: padding it below does not enlarge the stored memory, and the file
      // receives only the bytes held before padding.
      std::vector<uint8_t> memory = memoryImage(p[0]);
      std::string folder;
      {
        // Held just long enough to copy the name, not during the file write.
        std::lock_guard<std::mutex> guard(lock);
        folder = memoryFolder;
      }
      if (!folder.empty()) {
        std::ofstream(folder + "/mem" + std::to_string(p[0]) + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(memory.data()),
                   static_cast<std::streamsize>(memory.size()));
      }
      if (memory.size() < start + length) memory.resize(start + length, 0);
      uint16_t crc = plocSimCrc(memory.data() + start, length);
      // Changes the reported value only. The packet's own CRC is computed afterwards and is right.
      if (faults.checkOtherCrc) crc ^= 0x1234;
      std::vector<uint8_t> status = {p[0], 1};
      // Repeats the address and length from the telecommand, giving 12 status bytes with the
      // memory's id, the 1 and the CRC.
      for (size_t i = 2; i < 10; i++) status.push_back(p[i]);
      status.push_back(static_cast<uint8_t>(crc >> 8));
      status.push_back(static_cast<uint8_t>(crc));
      std::vector<uint8_t> report = plocSimPacket(0x206, 0, status);
      if (faults.oversizeHeader) {
        report[4] = 0x07;
        report[5] = 0xD0;
      }
      between.push_back(std::move(report));
      return true;
    }
    case 0xFD:
      if (!p.empty() && p[0] == 0x02) between = eventBufferPackets(faults);
      return true;
    default:
      return true;
  }
}

// Sends the acknowledgement first, then the helper's packets, a report or dump, and the execution
// report last. The faults can end this sequence at several points, and the early returns decide
// which work still takes effect.
void SupervisorModel::answer(const Telecommand& tc, const uint8_t* header,
                             const SupervisorFaults& faults) {
  // Leaves before helperJob, so a silent telecommand writes no memory and does not advance the
  // write count.
  if (faults.silent) return;
  bool refuseWrite = false;
  bool silentWrite = false;
  // Whatever a write does, it happens before its acknowledgement goes out.
  bool withExe = true;
  std::vector<std::vector<uint8_t>> between;
  // A telecommand that will be refused or answered with the wrong APID must not change anything.
  if (tc.crcGood && faults.ackStatus < 0 && !faults.wrongApid) {
    withExe = helperJob(tc, faults, refuseWrite, silentWrite, between);
  }
  if (silentWrite) return;
  if (refuseWrite) {
    // A refused write gets this failure alone, with no execution report after it.
    schedule(verificationReport(APID_ACK_FAILURE, header, 1), 0);
    return;
  }
  if (faults.wrongApid) {
    schedule(verificationReport(APID_UNEXPECTED, header, 0), 0);
    return;
  }
  // A telecommand that failed its CRC is refused as received wrongly (RX error).
  const bool refused = !tc.crcGood || faults.ackStatus >= 0;
  // A bad CRC wins over a configured status. Without a refusal this holds the converted -1, which
  // is why the report below picks 0 instead.
  const uint16_t ackStatus = !tc.crcGood ? 3 : static_cast<uint16_t>(faults.ackStatus);
  std::vector<uint8_t> ack =
      verificationReport(refused ? APID_ACK_FAILURE : APID_ACK_SUCCESS, header,
                         refused ? ackStatus : 0);
  if (faults.ackCrc) corruptCrc(ack);
  schedule(ack, 0);
  uint32_t pauseMs = 0;
  for (size_t k = 0; k < between.size(); k++) {
    // Once set, the pause stays for all later packets and is added to the execution report's
    // delay, so that report does not come ahead of them.
    if (tc.apid == 0xFD && static_cast<int>(k) == faults.bufferPauseAt) pauseMs = 1000;
    schedule(std::move(between[k]), pauseMs);
  }
  if (!withExe) return;
  std::vector<uint8_t> exe;
  if (!refused) {
    bool failed = faults.exeStatus >= 0;
    uint16_t exeStatus = failed ? static_cast<uint16_t>(faults.exeStatus) : 0;
    const uint16_t report = reportFor(tc);
    if (report != 0 && !failed) {
      std::vector<uint8_t> data(reportLength(report) - 8, 0);
      {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [apid, stored] : reports) {
          // Replaces the zeros entirely, including their length.
          if (apid == report) data = stored;
        }
      }
      std::vector<uint8_t> packet = plocSimPacket(report, 0, data);
      if (faults.reportCrc) corruptCrc(packet);
      schedule(packet, 0);
    }
    // An execution fault skips the dump altogether. Otherwise its packets are scheduled within
    // this condition, before the execution report.
    if (tc.apid == 0xF4 && !failed && !dumpMram(tc, faults)) {
      failed = true;
      exeStatus = 2;  // bad param
    }
    // The execution report follows the dump's last packet.
    const uint32_t afterDump = faults.mramSplit >= 0 && tc.apid == 0xF4 ? SPLIT_PAUSE_MS : 0;
    exe = verificationReport(failed ? APID_EXE_FAILURE : APID_EXE_SUCCESS, header, exeStatus);
    if (faults.exeCrc) corruptCrc(exe);
    // Changes at once, even when the execution report is delayed, so whoever has received that
    // report already sees the new state. A failed command leaves it as it was.
    if (!failed && tc.apid == APID_START_MPSOC) booted = true;
    if (!failed && tc.apid == APID_SHUTDOWN_MPSOC) booted = false;
    if (faults.splitExe) {
      const size_t half = exe.size() / 2;
      schedule({exe.begin(), exe.begin() + static_cast<std::ptrdiff_t>(half)}, faults.exeDelayMs);
      schedule({exe.begin() + static_cast<std::ptrdiff_t>(half), exe.end()},
               faults.exeDelayMs + SPLIT_PAUSE_MS);
    } else {
      // The delays add up: 500 ms late after a paused event buffer makes 1500 ms.
      schedule(exe, faults.exeDelayMs + afterDump + pauseMs);
    }
  }
  // Stands outside the refusal check, so the stray success report also follows a refused
  // telecommand.
  if (faults.strayExe) {
    schedule(verificationReport(APID_EXE_SUCCESS, header, 0),
             faults.exeDelayMs + SPLIT_PAUSE_MS);
  }
}

void SupervisorModel::schedule(std::vector<uint8_t> bytes, uint32_t delayMs) {
  writer.schedule(std::move(bytes), delayMs);
}

}  // namespace sim::payload
