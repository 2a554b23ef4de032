/*
 * Turns the bytes read from the simulated serial line into telecommands, carries them out on a
 * memory image or on host files, and queues the answers for a delayed writer. respond() cuts the
 * packets, handle() decodes and records each one, faultsFor() picks the faults that apply to it,
 * and answer() runs execute() and builds the reports in the order their sequence counts need. The
 * image, the open flash file and the per-APID counters share the base class's mutex with the
 * getters. That mutex is not recursive, so a method that locks it must not be called while it is
 * held.
 */
#include "sim/payload/MpsocModel.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/payload/PlocSimFrame.h"

namespace sim::payload {

namespace {

constexpr size_t HEADER = 6;
constexpr uint16_t COUNT_MASK = 0x3FFF;

uint16_t be16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

uint32_t be32(const uint8_t* at) {
  // Each byte is widened before its shift: as an int, a first byte of 0x80 or more would not fit
  // after a shift by 24.
  return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
         (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

// XOR with a non-zero value changes the last byte whatever it was. Call it on the finished packet,
// since later changes to the bytes would need a new CRC.
void corruptCrc(std::vector<uint8_t>& packet) {
  if (!packet.empty()) packet.back() ^= 0x5A;
}

// The text up to the first 0 byte from `from`; false without one.
bool terminated(const std::vector<uint8_t>& bytes, size_t from, std::string& text) {
  auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), 0);
  if (end == bytes.end()) return false;
  text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from), end);
  return true;
}

}  // namespace

// Pairs are applied one by one, and one that is not understood neither stops nor undoes the
// others. A number out of range fails its branch and ends in the last else: ack=-1 leaves
// ackStatus alone and makes the result false. The on/off keys are understood with any value, but
// only "1" turns them on.
bool parseMpsocFaults(const std::vector<std::pair<std::string, std::string>>& entries,
                      MpsocFaults& faults) {
  bool understood = true;
  for (const auto& [key, value] : entries) {
    long number = 0;
    const bool numeric = parseWholeNumber(value, number);
    if (key == "silent") {
      faults.silent = value == "1";
    } else if (key == "ack" && numeric && number >= 0) {
      faults.ackStatus = static_cast<int>(number);
    } else if (key == "exe" && numeric && number >= 0) {
      faults.exeStatus = static_cast<int>(number);
    } else if (key == "crc" && (value == "ack" || value == "exe" || value == "report")) {
      (value == "ack" ? faults.ackCrc : value == "exe" ? faults.exeCrc : faults.reportCrc) = true;
    } else if (key == "skew_ack" && numeric) {
      faults.ackSkew = static_cast<int>(number);
    } else if (key == "skew" && numeric) {
      faults.exeSkew = static_cast<int>(number);
    } else if (key == "apid") {
      faults.unknownApid = value == "1";
    } else if (key == "exe_silent") {
      faults.exeSilent = value == "1";
    } else if (key == "split_ms" && numeric && number >= 0) {
      faults.splitMs = static_cast<uint32_t>(number);
    } else if (key == "ack_late_ms" && numeric && number >= 0) {
      faults.ackLateMs = static_cast<uint32_t>(number);
    } else if (key == "cam_empty") {
      faults.emptyCamera = value == "1";
    } else if (key == "mem_words" && numeric && number >= 0) {
      faults.memoryReadWords = static_cast<int>(number);
    } else if (key == "when" && numeric) {
      faults.onlyApid = static_cast<int>(number);
    } else if (key == "index" && numeric) {
      faults.onlyIndex = static_cast<int>(number);
    } else {
      understood = false;
    }
  }
  return understood;
}

MpsocModel::MpsocModel(Reachable reachable) : reachable(std::move(reachable)), image(MEMORY_SIZE) {
  for (size_t i = 0; i < MEMORY_SIZE; i++) {
    // The i >> 8 term keeps the 256-byte pages apart, as i * 13 alone repeats in its low byte:
    // image[0] is 0xA5, image[256] is 0xA4.
    image[i] = static_cast<uint8_t>((i * 13) ^ (i >> 8) ^ 0xA5);
  }
}

MpsocModel::~MpsocModel() { stop(); }

bool MpsocModel::start() { return startLine(LINE); }

void MpsocModel::stop() {
  // The line is stopped before the lock is taken, so a respond() still under way can take the lock
  // itself. Clearing openFile lets the destructor call stop() again without closing the file
  // twice.
  stopLine();
  std::lock_guard<std::mutex> guard(lock);
  if (openFile != nullptr) {
    std::fclose(openFile);
    openFile = nullptr;
  }
}

void MpsocModel::setFlashFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(lock);
  flashFolder = folder;
}

std::vector<uint8_t> MpsocModel::memory(uint32_t address, size_t length) const {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<uint8_t> bytes(length);
  // A range past the end continues at the start: address 65535 with length 2 gives the last byte,
  // then the first.
  for (size_t i = 0; i < length; i++) bytes[i] = image[(address + i) % MEMORY_SIZE];
  return bytes;
}

std::vector<uint8_t> MpsocModel::flashFile(const std::string& mpsocPath) const {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(lock);
    path = flashPathOf(mpsocPath);
    // flashData() writes through a buffered stream, so without the flush a file still open would
    // read back short.
    if (openFile != nullptr) std::fflush(openFile);
  }
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string MpsocModel::openFlashFile() const {
  std::lock_guard<std::mutex> guard(lock);
  return openFile != nullptr ? openPath : std::string();
}

void MpsocModel::respond(const uint8_t* data, size_t length) {
  // The check is made once per read from the line. take() is called even when the device cannot
  // hear, because it then drops a half-received packet that would otherwise join later bytes.
  const bool hearing = !reachable || reachable();
  for (const auto& packet : take(data, length, hearing)) handle(packet);
}

void MpsocModel::handle(const std::vector<uint8_t>& packet) {
  MpsocTelecommand tc;
  // The APID is the low 11 bits of the first word, the count the low 14 of the second: 0x1914
  // gives APID 0x114.
  tc.apid = be16(&packet[0]) & 0x7FF;
  tc.sequenceCount = be16(&packet[2]) & COUNT_MASK;
  // Header and CRC are cut off, so the packet must have at least 8 bytes for this range to be
  // valid.
  tc.payload.assign(packet.begin() + HEADER, packet.end() - 2);
  // Run over a packet together with its own CRC, the check gives 0 when nothing was altered.
  tc.crcGood = plocSimCrc(packet.data(), packet.size()) == 0;
  record(tc);
  answer(tc, packet.data(), faultsFor(tc));
}

MpsocFaults MpsocModel::faultsFor(const MpsocTelecommand& tc) {
  // Fetched before the guard below, since currentFaults() takes the same mutex.
  const MpsocFaults faults = currentFaults();
  int index = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto seen = std::find_if(seenPerApid.begin(), seenPerApid.end(),
                             [&](const auto& entry) { return entry.first == tc.apid; });
    if (seen == seenPerApid.end()) {
      // The first telecommand of an APID has index 0 and stores 1 for the next. Counting comes
      // before the filters, so telecommands without faults count too: with index=1 the first of an
      // APID is answered normally and the second gets the faults.
      seenPerApid.emplace_back(tc.apid, 1);
    } else {
      index = seen->second++;
    }
  }
  if (faults.onlyApid >= 0 && faults.onlyApid != tc.apid) return MpsocFaults{};
  if (faults.onlyIndex >= 0 && faults.onlyIndex != index) return MpsocFaults{};
  return faults;
}

void MpsocModel::answer(const MpsocTelecommand& tc, const uint8_t* header,
                        const MpsocFaults& faults) {
  // A silent MPSoC does not execute the telecommand either, so memory and flash files stay as they
  // were.
  if (faults.silent) return;
  uint16_t count = tc.sequenceCount;
  // Steps the count that all reports of this telecommand share, so packets must be built in the
  // order they are sent. A skew carries on: from count 5 with ackSkew 2 the acknowledgement has 8
  // and the next report 9. The mask wraps 16383 to 0.
  auto next = [&count](int skew) {
    count = static_cast<uint16_t>((count + 1 + skew) & COUNT_MASK);
    return count;
  };
  const std::vector<uint8_t> echo = {header[0], header[1], header[2], header[3]};
  auto verification = [&](uint16_t apid, uint16_t status, int skew) {
    std::vector<uint8_t> data = echo;
    data.push_back(static_cast<uint8_t>(status >> 8));
    data.push_back(static_cast<uint8_t>(status));
    return plocSimPacket(apid, next(skew), data);
  };
  if (faults.unknownApid) {
    schedule(verification(APID_UNKNOWN, 0, 0), 0, faults);
    return;
  }
  // A telecommand that failed its CRC is refused as such.
  const bool refused = !tc.crcGood || faults.ackStatus >= 0;
  const uint16_t ackStatus = !tc.crcGood ? 1503 : static_cast<uint16_t>(faults.ackStatus);
  // Each report leaves after the one before it, split or not.
  uint32_t at = 0;
  std::vector<uint8_t> reportData;
  uint16_t reportApid = 0;
  uint16_t status = 0;
  if (!refused) status = execute(tc, reportData, reportApid);
  // Applied after execute(), so a forced failure is reported although a memory write, for example,
  // has taken effect.
  if (faults.exeStatus >= 0) status = static_cast<uint16_t>(faults.exeStatus);
  auto report = [&]() {
    if (faults.memoryReadWords >= 0 && reportApid == APID_MEMORY_READ_REPORT) {
      // Words missing or added after those asked, the length field as asked.
      reportData.resize(6 + 4u * static_cast<size_t>(faults.memoryReadWords), 0xEE);
    }
    std::vector<uint8_t> packet = plocSimPacket(reportApid, next(0), reportData);
    if (faults.emptyCamera && reportApid == APID_CAMERA_REPORT) {
      // A data field of one byte: no room for data and CRC.
      packet.resize(HEADER + 1);
      packet[4] = 0;
      packet[5] = 0;
      packet[6] = 0;
    }
    if (faults.reportCrc) corruptCrc(packet);
    // Moves `at` to when this report's last byte is due. For a memory read with splitMs 50 the
    // acknowledgement goes at 0 and 50, the report at 50 and 100, the execution report at 100 and
    // 150.
    at = schedule(std::move(packet), at, faults);
  };
  // The camera answers before the MPSoC acknowledges.
  if (!refused && reportApid == APID_CAMERA_REPORT) report();
  std::vector<uint8_t> ack = verification(refused ? APID_ACK_FAILURE : APID_ACK_SUCCESS,
                                          refused ? ackStatus : 0, faults.ackSkew);
  if (faults.ackCrc) corruptCrc(ack);
  at = schedule(std::move(ack), at + faults.ackLateMs, faults);
  if (refused) return;
  if (reportApid == APID_MEMORY_READ_REPORT) report();
  if (faults.exeSilent) return;
  std::vector<uint8_t> exe =
      verification(status == 0 ? APID_EXE_SUCCESS : APID_EXE_FAILURE, status, faults.exeSkew);
  if (faults.exeCrc) corruptCrc(exe);
  schedule(std::move(exe), at, faults);
}

uint16_t MpsocModel::execute(const MpsocTelecommand& tc, std::vector<uint8_t>& reportData,
                             uint16_t& reportApid) {
  const std::vector<uint8_t>& p = tc.payload;
  switch (tc.apid) {
    case APID_MEM_WRITE: {
      if (p.size() < 6) return STATUS_INVALID_PARAMETER;
      const uint32_t address = be32(p.data());
      const size_t bytes = 4u * be16(&p[4]);
      // The length field counts 4-byte words: 2 words need a payload of at least 14 bytes. Bytes
      // beyond them are ignored.
      if (p.size() < 6 + bytes) return STATUS_INVALID_PARAMETER;
      std::lock_guard<std::mutex> guard(lock);
      for (size_t i = 0; i < bytes; i++) image[(address + i) % MEMORY_SIZE] = p[6 + i];
      return 0;
    }
    case APID_MEM_READ: {
      if (p.size() != 6) return STATUS_INVALID_PARAMETER;
      reportData = p;
      // No guard in this case, because memory() locks by itself.
      const std::vector<uint8_t> words = memory(be32(p.data()), 4u * be16(&p[4]));
      reportData.insert(reportData.end(), words.begin(), words.end());
      reportApid = APID_MEMORY_READ_REPORT;
      return 0;
    }
    case APID_CAMERA:
      // The camera echoes its command: length, bytes and carriage return.
      reportData = p;
      reportApid = APID_CAMERA_REPORT;
      return 0;
    case APID_FLASH_OPEN:
      return flashOpen(p);
    case APID_FLASH_DATA:
      return flashData(p);
    case APID_FLASH_CLOSE:
      return flashClose(p);
    default:
      // Other APIDs succeed without effect or data report.
      return 0;
  }
}

// Reads flashFolder without locking, so the caller holds the lock. Dropping the root keeps
// "/a/b.bin" below the folder; joined as an absolute path, it would replace the folder.
std::string MpsocModel::flashPathOf(const std::string& mpsocPath) const {
  if (flashFolder.empty() || mpsocPath.empty()) return {};
  const std::filesystem::path path(mpsocPath);
  for (const auto& part : path.relative_path()) {
    if (part == "..") return {};
  }
  if (path.relative_path().empty()) return {};
  return (std::filesystem::path(flashFolder) / path.relative_path()).string();
}

uint16_t MpsocModel::flashOpen(const std::vector<uint8_t>& payload) {
  std::string mpsocPath;
  if (!terminated(payload, 0, mpsocPath)) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(lock);
  const std::string file = flashPathOf(mpsocPath);
  if (file.empty()) return STATUS_INVALID_PARAMETER;
  // Only one file is open at a time: a new open closes the earlier one, and "wb" empties a file
  // that already exists.
  if (openFile != nullptr) std::fclose(openFile);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  openFile = std::fopen(file.c_str(), "wb");
  openPath = mpsocPath;
  return openFile != nullptr ? 0 : STATUS_INVALID_PARAMETER;
}

uint16_t MpsocModel::flashData(const std::vector<uint8_t>& payload) {
  if (payload.size() < 4) return STATUS_INVALID_PARAMETER;
  const size_t n = be32(payload.data());
  // The length field must match exactly, so a short or overlong payload writes nothing.
  if (payload.size() != 4 + n) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(lock);
  if (openFile == nullptr) return STATUS_FILE_NOT_OPEN;
  return std::fwrite(payload.data() + 4, 1, n, openFile) == n ? 0 : STATUS_INVALID_PARAMETER;
}

uint16_t MpsocModel::flashClose(const std::vector<uint8_t>& payload) {
  std::string mpsocPath;
  if (!terminated(payload, 0, mpsocPath)) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(lock);
  // Compares the MPSoC path as text, so the close must spell it just as the open did.
  if (openFile == nullptr || mpsocPath != openPath) return STATUS_FILE_NOT_OPEN;
  std::fclose(openFile);
  openFile = nullptr;
  return 0;
}

uint32_t MpsocModel::schedule(std::vector<uint8_t> bytes, uint32_t delayMs,
                              const MpsocFaults& faults) {
  if (faults.splitMs == 0 || bytes.size() < 2) {
    writer.schedule(std::move(bytes), delayMs);
    return delayMs;
  }
  // With an odd size the second part is the longer one: 15 bytes go as 7 and 8.
  const auto half = static_cast<std::ptrdiff_t>(bytes.size() / 2);
  writer.schedule({bytes.begin(), bytes.begin() + half}, delayMs);
  writer.schedule({bytes.begin() + half, bytes.end()}, delayMs + faults.splitMs);
  return delayMs + faults.splitMs;
}

}  // namespace sim::payload
