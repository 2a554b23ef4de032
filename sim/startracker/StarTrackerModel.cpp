/*
 * Plays the star tracker's side of a serial line, with its programs, flash, parameters and
 * telemetry held in memory. Bytes from the line reach respond, which cuts them into requests,
 * brings faults, power and boot up to date, and has answer and its helpers build the reply
 * content. The content then goes to send, which applies the chosen fault, frames it and writes it.
 * The setters and getters work on the same state, so one mutex guards it; sleeping and sending
 * happen after it is released.
 */
#include "sim/startracker/StarTrackerModel.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serialize/SerialCodec.h"

namespace strsim {

namespace {

constexpr uint8_t SET_PARAMETER = 0;
constexpr uint8_t GET_PARAMETER = 1;
constexpr uint8_t TELEMETRY = 2;
constexpr uint8_t ACTION = 3;
// A reply's kind is the request's kind plus this: an action, 3, is answered with 131.
constexpr uint8_t REPLY_OFFSET = 128;

constexpr uint8_t TM_VERSION = 2;
constexpr uint8_t TM_TEMPERATURE = 27;
constexpr uint8_t ACTION_PING = 0;
constexpr uint8_t ACTION_BOOT = 1;
constexpr uint8_t ACTION_CHECKSUM = 4;
constexpr uint8_t ACTION_WRITE = 2;
constexpr uint8_t ACTION_READ = 3;
constexpr uint8_t ACTION_ERASE = 5;
constexpr uint8_t ACTION_UNLOCK = 6;
constexpr uint8_t ACTION_REBOOT = 7;
constexpr uint8_t ACTION_DOWNLOAD = 9;
constexpr uint8_t ACTION_UPLOAD = 10;
constexpr size_t BLOCK = 1024;
constexpr uint8_t STATUS_LOCKED = 3;
constexpr uint8_t STATUS_BAD_ADDRESS = 4;
constexpr uint8_t BEHIND[] = {0x00, 0x11};
// The device's own unlock codes, region by region.
constexpr uint32_t UNLOCK_CODES[16] = {0x1C3B5A79, 0x5E1F0A37, 0x9C24B6D1, 0x3A7E58C2,
                                       0xD41B90E6, 0x67C2F31B, 0xB08D4E75, 0x2F95A6C8,
                                       0xE3516D0A, 0x4A6B8C0D, 0x8E2F4061, 0x1D3F5B79,
                                       0xC5E7092B, 0x7A9CBE1F, 0x0B2D4F61, 0xF1E2D3C4};
constexpr uint8_t ACTION_15 = 15;

constexpr uint8_t STATUS_OK = 0;
constexpr uint8_t STATUS_UNKNOWN = 1;
constexpr uint8_t STATUS_BAD_LENGTH = 2;
// What the bootloader answers to what only the firmware does.
constexpr uint8_t STATUS_NOT_IN_BOOTLOADER = 5;

constexpr uint8_t UNKNOWN_KIND_BYTE = 0x90;
constexpr uint8_t UNKNOWN_ID_BYTE = 0xEE;
constexpr uint8_t GARBAGE[] = {0x55, 0xAA, 0x13};

// The number of data bytes that belong to an id, without kind, id or status.
struct Length {
  uint8_t id;
  uint16_t bytes;
};
constexpr Length TELEMETRY_LENGTHS[] = {{1, 24},  {2, 15},  {3, 20},  {11, 76},
                                        {24, 78}, {27, 24}, {28, 156}};
constexpr Length PARAMETER_LENGTHS[] = {{3, 16},  {5, 41},  {6, 16},  {9, 34},  {10, 7},
                                        {11, 49}, {12, 50}, {13, 8},  {14, 13}, {15, 10},
                                        {16, 11}, {18, 16}, {19, 4},  {20, 8}};

// Zero stands for an id that is not in the table, so no row may have a length of zero.
size_t lengthOf(std::span<const Length> table, uint8_t id) {
  for (const Length& row : table) {
    if (row.id == id) return row.bytes;
  }
  return 0;
}

struct FaultName {
  const char* name;
  ReplyFault fault;
};
// The fault file can choose only what is listed here, so a new ReplyFault needs a row too.
constexpr FaultName FAULT_NAMES[] = {
    {"none", ReplyFault::NONE},
    {"silent", ReplyFault::SILENT},
    {"late", ReplyFault::LATE},
    {"garbage_first", ReplyFault::GARBAGE_FIRST},
    {"wrong_hash", ReplyFault::WRONG_HASH},
    {"too_short", ReplyFault::TOO_SHORT},
    {"wrong_lead", ReplyFault::WRONG_LEAD},
    {"split", ReplyFault::SPLIT},
    {"two_in_one", ReplyFault::TWO_IN_ONE},
    {"error_status", ReplyFault::ERROR_STATUS},
    {"data_short", ReplyFault::DATA_SHORT},
    {"unknown_kind", ReplyFault::UNKNOWN_KIND},
    {"unknown_id", ReplyFault::UNKNOWN_ID},
    {"wrong_echo", ReplyFault::WRONG_ECHO},
    {"boot_ignored", ReplyFault::BOOT_IGNORED},
    {"bytes_behind", ReplyFault::BYTES_BEHIND},
    {"silent_after", ReplyFault::SILENT_AFTER},
};

template <typename T>
void putLittle(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  SerialCodec::toBytes(value, bytes, ByteOrder::LITTLE);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Reads without a bounds check: the caller must have compared the request's size first.
template <typename T>
T getLittle(const std::vector<uint8_t>& in, size_t at) {
  return SerialCodec::fromBytes<T>(in.data() + at, ByteOrder::LITTLE);
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  // Two digits, a space and the terminating zero.
  char digits[4];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof(digits), "%02X ", b);
    text += digits;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// The image's bytes follow from their position: made when read, not kept (4 MiB built at every
// start-up otherwise).
uint8_t imageByte(size_t i) { return static_cast<uint8_t>((i * 7) ^ (i / BLOCK)); }

}  // namespace

// The flag tells the name "none" from a name not in the table, as both return NONE.
ReplyFault faultNamed(const std::string& name, bool& known) {
  for (const FaultName& row : FAULT_NAMES) {
    if (name == row.name) {
      known = true;
      return row.fault;
    }
  }
  known = false;
  return ReplyFault::NONE;
}

size_t telemetryLength(uint8_t telemetryId) { return lengthOf(TELEMETRY_LENGTHS, telemetryId); }
size_t parameterLength(uint8_t parameterId) { return lengthOf(PARAMETER_LENGTHS, parameterId); }

// Only the id is kept here, because the object need not exist yet; powered() looks it up.
StarTrackerModel::StarTrackerModel(ObjectId switcherId) : StarTrackerModel(nullptr) {
  this->switcherId = switcherId;
}

// Gives every listed id a zeroed record of its full length. The flash regions stay empty vectors,
// which the rest of the code reads as erased.
StarTrackerModel::StarTrackerModel(PowerSwitchIF* switcher) : switcher(switcher) {
  for (const Length& row : TELEMETRY_LENGTHS) telemetryData[row.id].assign(row.bytes, 0);
  for (const Length& row : PARAMETER_LENGTHS) parameters[row.id].assign(row.bytes, 0);
  std::vector<uint8_t>& temperature = telemetryData[TM_TEMPERATURE];
  // The temperature is a little-endian float in bytes 12 to 15 of its 24-byte record;
  // setMcuTemperature writes to the same place.
  SerialCodec::toBytes(DEFAULT_MCU_TEMPERATURE, temperature.data() + 12, ByteOrder::LITTLE);
}

// The line is closed while the state its handler uses still exists. The pty member is declared
// before most of that state and so would be destroyed after it.
StarTrackerModel::~StarTrackerModel() { stop(); }

bool StarTrackerModel::start() {
  if (!pty.open(LINE)) return false;
  pty.start([this](const uint8_t* data, size_t length) { return respond(data, length); });
  return true;
}

void StarTrackerModel::stop() { pty.closeLine(); }

// Replaces the current fault with all its counters. With WRONG_HASH, count 2 and after 3, three
// replies go out sound, two with a bad hash, and the rest sound again.
void StarTrackerModel::injectFault(ReplyFault kind, int count, uint32_t value, uint32_t after) {
  std::lock_guard<std::mutex> guard(lock);
  fault = Fault{kind, count, value, after};
}

void StarTrackerModel::setFaultFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock);
  faultFile = path;
  // Path and watcher change together under the lock; readFaultFile relies on a non-empty path
  // having a watcher.
  faultWatch = path.empty() ? nullptr : std::make_unique<sim::WatchedFile>(path);
}

void StarTrackerModel::setLog(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock);
  logFile = path;
}

// Counts from the next BOOT or REBOOT; a boot in progress keeps its deadline.
void StarTrackerModel::setBootTimeMs(uint32_t ms) {
  std::lock_guard<std::mutex> guard(lock);
  bootTimeMs = ms;
}

void StarTrackerModel::setProgramAfterPowerOn(Program program) {
  std::lock_guard<std::mutex> guard(lock);
  afterPowerOn = program;
}

void StarTrackerModel::setFirmwareVersion(uint8_t newMajor, uint8_t newMinor) {
  std::lock_guard<std::mutex> guard(lock);
  major = newMajor;
  minor = newMinor;
}

Program StarTrackerModel::program() {
  std::lock_guard<std::mutex> guard(lock);
  // A boot ends only when someone looks, so its deadline is checked before the program is read.
  advanceBoot();
  return running;
}

// A record never shrinks: 4 bytes given for a 24-byte record leave 20 zeros behind them, while
// longer data makes it grow. An id that is not in the table gets a record too and is answered from
// then on.
void StarTrackerModel::setTelemetry(uint8_t telemetryId, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<uint8_t>& stored = telemetryData[telemetryId];
  size_t length = std::max(stored.size(), data.size());
  stored = data;
  stored.resize(length, 0);
}

std::vector<uint8_t> StarTrackerModel::telemetry(uint8_t telemetryId) const {
  std::lock_guard<std::mutex> guard(lock);
  auto found = telemetryData.find(telemetryId);
  return found == telemetryData.end() ? std::vector<uint8_t>{} : found->second;
}

void StarTrackerModel::setMcuTemperature(float celsius) {
  std::lock_guard<std::mutex> guard(lock);
  SerialCodec::toBytes(celsius, telemetryData[TM_TEMPERATURE].data() + 12, ByteOrder::LITTLE);
}

std::vector<uint8_t> StarTrackerModel::parameter(uint8_t parameterId) const {
  std::lock_guard<std::mutex> guard(lock);
  auto found = parameters.find(parameterId);
  return found == parameters.end() ? std::vector<uint8_t>{} : found->second;
}

// Writes past the lock of a region, and cuts at its end instead of refusing: 4 bytes at 0x1FFFE
// store only 2. The region's memory is allocated at its first write.
void StarTrackerModel::writeFlash(uint8_t region, uint32_t address,
                                  const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(lock);
  if (region >= FLASH_REGIONS || address >= REGION_SIZE) return;
  std::vector<uint8_t>& memory = flash[region];
  if (memory.empty()) memory.assign(REGION_SIZE, 0xFF);
  size_t count = std::min(bytes.size(), REGION_SIZE - address);
  std::copy_n(bytes.begin(), count, memory.begin() + address);
}

std::vector<uint8_t> StarTrackerModel::readFlash(uint8_t region, uint32_t address,
                                                size_t length) const {
  std::lock_guard<std::mutex> guard(lock);
  if (region >= FLASH_REGIONS || address >= REGION_SIZE) return {};
  size_t count = std::min<size_t>(length, REGION_SIZE - address);
  // A region never written or erased has no memory and reads as 0xFF.
  if (flash[region].empty()) return std::vector<uint8_t>(count, 0xFF);
  return {flash[region].begin() + address, flash[region].begin() + address + count};
}

bool StarTrackerModel::unlocked(uint8_t region) const {
  std::lock_guard<std::mutex> guard(lock);
  return region < FLASH_REGIONS && regionUnlocked[region];
}

void StarTrackerModel::setEraseTimeMs(uint32_t ms) {
  std::lock_guard<std::mutex> guard(lock);
  eraseTimeMs = ms;
}

uint32_t StarTrackerModel::unlockCode(uint8_t region) {
  return region < FLASH_REGIONS ? UNLOCK_CODES[region] : 0;
}

std::vector<uint8_t> StarTrackerModel::image() const {
  std::vector<uint8_t> bytes(IMAGE_BLOCKS * BLOCK);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = imageByte(i);
  return bytes;
}

std::map<uint32_t, std::vector<uint8_t>> StarTrackerModel::uploads() const {
  std::lock_guard<std::mutex> guard(lock);
  return uploadStore;
}

// Takes the lock and leaves the work to checksumOf. answerAction already holds the lock and calls
// checksumOf directly, since a std::mutex must not be locked twice by one thread.
uint32_t StarTrackerModel::flashChecksum(uint8_t region, uint32_t address,
                                         uint32_t length) const {
  std::lock_guard<std::mutex> guard(lock);
  return checksumOf(region, address, length);
}

// XXH32 (seed 0) of the bytes from the address, cut at the region's end; erased bytes are 0xFF.
uint32_t StarTrackerModel::checksumOf(uint8_t region, uint32_t address, uint32_t length) const {
  if (region >= FLASH_REGIONS || address >= REGION_SIZE) return XXH32(nullptr, 0, 0);
  size_t count = std::min<size_t>(length, REGION_SIZE - address);
  if (flash[region].empty()) {
    std::vector<uint8_t> erased(count, 0xFF);
    return XXH32(erased.data(), erased.size(), 0);
  }
  return XXH32(flash[region].data() + address, count, 0);
}

std::vector<std::vector<uint8_t>> StarTrackerModel::requests() const {
  std::lock_guard<std::mutex> guard(lock);
  return seen.kept();
}

uint32_t StarTrackerModel::badRequests() const {
  std::lock_guard<std::mutex> guard(lock);
  return bad;
}

void StarTrackerModel::clearRequests() {
  std::lock_guard<std::mutex> guard(lock);
  seen.clear();
}

// Polls the atomic counter without the lock, so it does not hold up respond. The count runs from
// construction, includes bad requests and is not reset by clearRequests: to wait for one more,
// pass handled() + 1.
bool StarTrackerModel::waitForHandled(size_t count, uint32_t timeoutMs) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (handledCount.load() < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// With neither switcher nor id the device is on. With an id whose object is not found it is off,
// and the lookup is tried again at the next request; once found, the pointer is kept.
bool StarTrackerModel::powered() {
  if (switcher == nullptr && switcherId != NO_OBJECT) {
    switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
    if (switcher == nullptr) return false;
  }
  return switcher == nullptr ||
         switcher->getSwitchState(POWER_SWITCH) == PowerSwitchIF::SWITCH_STATE_ON;
}

// No timer ends a boot: the first call at or after the deadline switches the program. The caller
// holds the lock.
void StarTrackerModel::advanceBoot() {
  if (bootPending && std::chrono::steady_clock::now() >= bootDone) {
    running = booting;
    bootPending = false;
  }
}

void StarTrackerModel::readFaultFile() {
  if (faultFile.empty() || !faultWatch->changed()) return;
  std::ifstream in(faultFile);
  std::stringstream text;
  text << in.rdbuf();
  // The same text written again does not renew a fault that has been used up; the content has to
  // differ.
  if (text.str() == faultFileSeen) return;
  faultFileSeen = text.str();
  // Each new text starts from these values, so a missing count means all replies and a missing or
  // unknown fault name clears the fault. "fault=late", "count=1" and "value=300" make one reply
  // 300 ms late.
  Fault read{ReplyFault::NONE, -1, 0};
  std::string line;
  while (std::getline(text, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    bool known = false;
    if (key == "fault") read.kind = faultNamed(value, known);
    if (key == "count") read.count = std::atoi(value.c_str());
    // Base 0 accepts hexadecimal too: "0x10" is 16, but "010" is octal and gives 8.
    if (key == "value") read.value = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
  }
  fault = read;
}

// Called once for each non-empty reply, so unanswered requests use up nothing. BOOT_IGNORED passes
// through untouched because takeBootIgnored counts it.
StarTrackerModel::Fault StarTrackerModel::nextFault() {
  if (fault.after > 0 && fault.kind != ReplyFault::BOOT_IGNORED) {
    fault.after--;
    return Fault{};
  }
  // Here the value is the number of replies still to go out, and count is not looked at: with 2,
  // two replies pass and all later ones are dropped.
  if (fault.kind == ReplyFault::SILENT_AFTER) {
    if (fault.value > 0) {
      fault.value--;
      return Fault{};
    }
    return Fault{ReplyFault::SILENT, 1, 0};
  }
  if (fault.kind == ReplyFault::NONE || fault.kind == ReplyFault::BOOT_IGNORED ||
      fault.count == 0) {
    return Fault{};
  }
  Fault taken = fault;
  // A count of -1 fails the first test and so never runs out; the last counted use resets the
  // fault.
  if (fault.count > 0 && --fault.count == 0) fault = Fault{};
  return taken;
}

bool StarTrackerModel::takeBootIgnored() {
  if (fault.kind != ReplyFault::BOOT_IGNORED || fault.count == 0) return false;
  if (fault.count > 0 && --fault.count == 0) fault = Fault{};
  return true;
}

// The file is opened and closed for each line, so it can be read during the run. Replies are
// logged before send applies the fault: the log shows the sound content, even of a reply that is
// then withheld.
void StarTrackerModel::log(const char* what, const std::vector<uint8_t>& bytes) {
  if (logFile.empty()) return;
  std::ofstream(logFile, std::ios::app) << what << " " << hex(bytes) << "\n";
}

std::vector<uint8_t> StarTrackerModel::respond(const uint8_t* data, size_t length) {
  for (Request& request : cutter.feed(std::span<const uint8_t>(data, length))) {
    std::vector<uint8_t> reply;
    Fault replyFault;
    uint32_t waitMs = 0;
    {
      std::lock_guard<std::mutex> guard(lock);
      readFaultFile();
      bool on = powered();
      // Power is sampled once per request. A change from off to on starts the chosen program and
      // drops a pending boot; this must come before advanceBoot, or a boot begun before the power
      // loss could still take effect.
      if (on && !wasPowered) {
        running = afterPowerOn;
        bootPending = false;
      }
      wasPowered = on;
      advanceBoot();
      if (request.check != Request::Check::GOOD || request.lead != LEAD) {
        bad++;
      } else {
        // Good requests are recorded even while the device is off or booting and stays silent.
        seen.add(request.content);
        log("request", request.content);
        if (on && !bootPending) {
          // Only an erase sets the wait, so it is cleared before each answer and copied out while
          // the lock is held.
          pendingWaitMs = 0;
          reply = answer(request.content);
          waitMs = pendingWaitMs;
          if (!reply.empty()) {
            replyFault = nextFault();
            log("reply", reply);
          }
        }
      }
    }
    // An erase takes its time before the device answers.
    if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    // Sent without the lock, so a late or split reply does not block the setters and getters. The
    // count goes up afterwards, so whoever waits for it finds the sending done.
    if (!reply.empty()) send(std::move(reply), replyFault);
    handledCount++;
  }
  // Nothing is left for the pty to write, since send has already written the replies itself.
  return {};
}

// The content starts with kind and id. An empty result means the device stays silent, and respond
// then sends nothing and takes no fault.
std::vector<uint8_t> StarTrackerModel::answer(const std::vector<uint8_t>& request) {
  if (request.size() < 2) return {};
  const uint8_t kind = request[0];
  const uint8_t id = request[1];
  const bool firmware = running == Program::FIRMWARE;
  switch (kind) {
    case SET_PARAMETER: {
      uint8_t status = STATUS_OK;
      if (!firmware) {
        status = STATUS_NOT_IN_BOOTLOADER;
      } else if (parameterLength(id) == 0) {
        status = STATUS_UNKNOWN;
      } else {
        // Stored as received, whatever its length; the read side fits it to the table.
        parameters[id].assign(request.begin() + 2, request.end());
      }
      return {REPLY_OFFSET + SET_PARAMETER, id, status};
    }
    case GET_PARAMETER: {
      size_t n = parameterLength(id);
      if (!firmware || n == 0) return {};
      std::vector<uint8_t> reply{REPLY_OFFSET + GET_PARAMETER, id};
      std::vector<uint8_t> values = parameters[id];
      // Works on a copy: id 19 has 4 bytes, so 6 stored ones are answered with the first 4, and 2
      // with two zeros added. This reply carries no status byte, which send takes into account.
      values.resize(n, 0);
      reply.insert(reply.end(), values.begin(), values.end());
      return reply;
    }
    case TELEMETRY:
      return answerTelemetry(id);
    case ACTION:
      return answerAction(request);
    default:
      return {};
  }
}

std::vector<uint8_t> StarTrackerModel::answerTelemetry(uint8_t id) {
  auto found = telemetryData.find(id);
  // Checked before the program, so an unknown id gets STATUS_UNKNOWN from the bootloader as well.
  if (found == telemetryData.end()) return {REPLY_OFFSET + TELEMETRY, id, STATUS_UNKNOWN};
  if (running != Program::FIRMWARE && id != TM_VERSION) {
    return {REPLY_OFFSET + TELEMETRY, id, STATUS_NOT_IN_BOOTLOADER};
  }
  std::vector<uint8_t> data = found->second;
  // Program and version are filled in at each answer and so override what setTelemetry stored in
  // these bytes. The record has 15 bytes and cannot shrink, so index 14 exists.
  if (id == TM_VERSION) {
    data[12] = static_cast<uint8_t>(running);
    data[13] = major;
    data[14] = minor;
  }
  std::vector<uint8_t> reply{REPLY_OFFSET + TELEMETRY, id, STATUS_OK};
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

std::vector<uint8_t> StarTrackerModel::answerAction(const std::vector<uint8_t>& request) {
  const uint8_t id = request[1];
  std::vector<uint8_t> reply{REPLY_OFFSET + ACTION, id, STATUS_OK};
  switch (id) {
    case ACTION_PING:
      if (request.size() != 6) return {REPLY_OFFSET + ACTION, id, STATUS_BAD_LENGTH};
      putLittle(reply, getLittle<uint32_t>(request, 2));
      return reply;
    case ACTION_BOOT:
    case ACTION_REBOOT: {
      // Unanswered: the device restarts into the other program.
      Program target = id == ACTION_BOOT ? Program::FIRMWARE : Program::BOOTLOADER;
      // BOOT in the running firmware is no restart, and it returns before takeBootIgnored so that
      // it uses up no fault. REBOOT in the bootloader does restart.
      if (id == ACTION_BOOT && running == Program::FIRMWARE) return {};
      if (takeBootIgnored()) return {};
      // The old program stays in `running` until advanceBoot sees the deadline pass; meanwhile
      // respond asks for no answers.
      bootPending = true;
      booting = target;
      bootDone = std::chrono::steady_clock::now() + std::chrono::milliseconds(bootTimeMs);
      return {};
    }
    case ACTION_CHECKSUM: {
      // Kind, id, region, 4 bytes of address and 4 of length.
      if (request.size() != 11) return {REPLY_OFFSET + ACTION, id, STATUS_BAD_LENGTH};
      const uint8_t region = request[2];
      const auto address = getLittle<uint32_t>(request, 3);
      const auto length = getLittle<uint32_t>(request, 7);
      reply.push_back(region);
      putLittle(reply, address);
      putLittle(reply, length);
      uint32_t sum = checksumOf(region, address, length);
      putLittle(reply, sum);
      return reply;
    }
    case ACTION_15:
      return reply;
    default:
      return answerTransfer(request, pendingWaitMs);
  }
}

// Runs in either program. Each case checks the request's size before reading its fields, and the
// region before using it as an index.
std::vector<uint8_t> StarTrackerModel::answerTransfer(const std::vector<uint8_t>& request,
                                                      uint32_t& waitMs) {
  const uint8_t id = request[1];
  auto status = [id](uint8_t code) { return std::vector<uint8_t>{REPLY_OFFSET + ACTION, id, code}; };
  const bool hasRegion = request.size() >= 3 && request[2] < FLASH_REGIONS;
  switch (id) {
    case ACTION_UNLOCK: {
      if (request.size() != 7) return status(STATUS_BAD_LENGTH);
      if (!hasRegion || getLittle<uint32_t>(request, 3) != UNLOCK_CODES[request[2]]) {
        return status(STATUS_LOCKED);
      }
      // Nothing locks a region again: it stays unlocked through erases, reboots and power cycles.
      regionUnlocked[request[2]] = true;
      return status(STATUS_OK);
    }
    case ACTION_ERASE: {
      if (request.size() != 3) return status(STATUS_BAD_LENGTH);
      if (!hasRegion || !regionUnlocked[request[2]]) return status(STATUS_LOCKED);
      flash[request[2]].assign(REGION_SIZE, 0xFF);
      // The memory is erased at once; only the answer waits, slept by respond outside the lock.
      waitMs = eraseTimeMs;
      return status(STATUS_OK);
    }
    case ACTION_WRITE: {
      // A write always carries a full block behind its 9 header bytes, 1033 in all; the length
      // field says how many of them are stored.
      if (request.size() != 9 + BLOCK) return status(STATUS_BAD_LENGTH);
      const auto address = getLittle<uint32_t>(request, 3);
      const auto length = getLittle<uint16_t>(request, 7);
      if (!hasRegion || !regionUnlocked[request[2]]) return status(STATUS_LOCKED);
      if (length > BLOCK || address + length > REGION_SIZE) return status(STATUS_BAD_ADDRESS);
      std::vector<uint8_t>& memory = flash[request[2]];
      if (memory.empty()) memory.assign(REGION_SIZE, 0xFF);
      std::copy_n(request.begin() + 9, length, memory.begin() + address);
      return status(STATUS_OK);
    }
    // Reading needs no unlocking.
    case ACTION_READ: {
      if (request.size() != 9) return status(STATUS_BAD_LENGTH);
      const auto address = getLittle<uint32_t>(request, 3);
      const auto length = getLittle<uint16_t>(request, 7);
      if (!hasRegion || length > BLOCK || address + length > REGION_SIZE) {
        return status(STATUS_BAD_ADDRESS);
      }
      std::vector<uint8_t> reply;
      reply.reserve(3 + 7 + length);
      reply = status(STATUS_OK);
      // Bytes 2 to 8 of the request are echoed, so the data starts at index 10: a read of 16 bytes
      // gives a reply of 26.
      for (size_t i = 2; i < request.size(); i++) reply.push_back(request[i]);
      const std::vector<uint8_t>& memory = flash[request[2]];
      for (size_t i = 0; i < length; i++) {
        reply.push_back(memory.empty() ? 0xFF : memory[address + i]);
      }
      return reply;
    }
    case ACTION_DOWNLOAD: {
      if (request.size() != 6) return status(STATUS_BAD_LENGTH);
      const auto position = getLittle<uint32_t>(request, 2);
      if (position >= IMAGE_BLOCKS) return status(STATUS_BAD_ADDRESS);
      std::vector<uint8_t> reply = status(STATUS_OK);
      putLittle(reply, position);
      // Position 2 covers image bytes 2048 to 3071.
      for (size_t i = position * BLOCK; i < (position + 1) * BLOCK; i++) {
        reply.push_back(imageByte(i));
      }
      return reply;
    }
    case ACTION_UPLOAD: {
      if (request.size() != 6 + BLOCK) return status(STATUS_BAD_LENGTH);
      // Any position is accepted, and a second upload to it replaces the first.
      uploadStore[getLittle<uint32_t>(request, 2)].assign(request.begin() + 6, request.end());
      return status(STATUS_OK);
    }
    default:
      return status(STATUS_UNKNOWN);
  }
}

// Needs non-empty content. Content faults are applied before encodeReply, so the frame is built
// around the altered bytes; garbage, trailing bytes, doubling and splitting act on the finished
// frame.
void StarTrackerModel::send(std::vector<uint8_t> content, const Fault& f) {
  const uint8_t kind = content[0];
  // A get-parameter reply has data at index 2, where the others have their status.
  const bool hasStatus = kind != REPLY_OFFSET + GET_PARAMETER && content.size() >= 3;
  FrameFault frameFault = FrameFault::NONE;
  switch (f.kind) {
    case ReplyFault::SILENT:
      return;
    case ReplyFault::LATE:
      std::this_thread::sleep_for(std::chrono::milliseconds(f.value));
      break;
    case ReplyFault::WRONG_HASH:
      frameFault = FrameFault::WRONG_HASH_BYTE;
      break;
    case ReplyFault::TOO_SHORT:
      frameFault = FrameFault::TOO_SHORT;
      break;
    case ReplyFault::WRONG_LEAD:
      frameFault = FrameFault::WRONG_LEAD;
      break;
    case ReplyFault::ERROR_STATUS:
      if (hasStatus) {
        content[2] = static_cast<uint8_t>(f.value);
        // An error reply ends at its status: with value 4, a ping reply of 7 bytes becomes 131, 0,
        // 4.
        content.resize(3);
      }
      break;
    case ReplyFault::DATA_SHORT:
      // Capped at the content's size, as the unsigned subtraction would otherwise wrap round.
      content.resize(content.size() - std::min<size_t>(f.value, content.size()));
      break;
    case ReplyFault::UNKNOWN_KIND:
      content[0] = UNKNOWN_KIND_BYTE;
      break;
    case ReplyFault::UNKNOWN_ID:
      if (content.size() > 1) content[1] = UNKNOWN_ID_BYTE;
      break;
    case ReplyFault::WRONG_ECHO:
      // The ping id or the checksum region: the first byte behind the status.
      if (kind == REPLY_OFFSET + ACTION && content.size() > 3) content[3]++;
      break;
    default:
      break;
  }
  std::vector<uint8_t> frame = encodeReply(content, frameFault);
  if (f.kind == ReplyFault::GARBAGE_FIRST) {
    frame.insert(frame.begin(), std::begin(GARBAGE), std::end(GARBAGE));
  }
  if (f.kind == ReplyFault::BYTES_BEHIND) frame.insert(frame.end(), std::begin(BEHIND), std::end(BEHIND));
  if (f.kind == ReplyFault::TWO_IN_ONE) {
    // A vector must not be given its own range to insert, hence the copy.
    std::vector<uint8_t> copy = frame;
    frame.insert(frame.end(), copy.begin(), copy.end());
  }
  if (f.kind == ReplyFault::SPLIT) {
    size_t cut = f.value != 0 ? f.value : frame.size() / 2;
    for (const std::vector<uint8_t>& piece : splitAt(frame, {cut})) {
      pty.send(piece);
      // The reader on the other side sees two reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return;
  }
  pty.send(frame);
}

}  // namespace strsim
