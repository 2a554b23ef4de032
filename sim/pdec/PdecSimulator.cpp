#include "sim/pdec/PdecSimulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "hal/linux/UioMapper.h"
#include "platform/HostSettings.h"
#include "platform/RunRoot.h"
#include "platform/SimulatedGpio.h"

namespace pdecsim {

namespace {

constexpr uint32_t FAR = 0x2840;
constexpr uint32_t CLCW = 0x2848;
constexpr uint32_t RELEASE = 0x2890;
constexpr uint32_t TC_ADDRESS = 0x2894;
constexpr uint32_t TC_LENGTH = 0x2898;
constexpr uint32_t FAR_RESET = 0x7FE0;
constexpr uint32_t FAR_READ = 0x80000000;
constexpr uint32_t NO_RF = 1u << 15;
constexpr uint32_t NO_BIT_LOCK = 1u << 14;
constexpr uint32_t RELEASE_PRESET = 0xFFFFFFFF;
constexpr uint32_t BASE_ADDRESS = 0x26000000;
constexpr uint32_t FRAME_OFFSET = 0x100;
constexpr uint32_t POLL_MS = 10;

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The configuration memory as the decoder expects it after the handler's writes.
uint32_t expectedConfigWord(uint32_t offset) {
  if (offset == 0x200) return 0x2274000A;
  if (offset == 0x204) return 0x970F0100;
  if (offset == 0x284) return 199;
  if (offset >= 0x280 && offset <= 0x370 && (offset - 0x280) % 16 == 0) return 0;
  if (offset >= 0x240 && offset <= 0x27C) return 0x02020202;
  return 0;
}

volatile uint32_t* mapDevice(const char* device, size_t* size) {
  UioMapper mapper(device, 0);
  uint32_t* mapped = nullptr;
  if (mapper.getMapSize(size) != RESULT_OK ||
      mapper.getMappedAdress(&mapped, UioPermissions::READ_WRITE) != RESULT_OK) {
    return nullptr;
  }
  return mapped;
}

}  // namespace

PdecSimulator::~PdecSimulator() { stop(); }

bool PdecSimulator::start(std::string& error) {
  size_t size = 0;
  registers = mapDevice("/dev/uio0", &size);
  if (registers == nullptr || size < TC_LENGTH + 4) {
    error = "/dev/uio0 not mapped";
    return false;
  }
  configMemory = mapDevice("/dev/uio2", &size);
  if (configMemory == nullptr || size < 0x380) {
    error = "/dev/uio2 not mapped";
    return false;
  }
  frameMemory = mapDevice("/dev/uio3", &frameMemorySize);
  if (frameMemory == nullptr) {
    error = "/dev/uio3 not mapped";
    return false;
  }
  char chip[64]{};
  if (platform::SimulatedGpioChips::seam().ctxlessFindLine("pdec_reset", chip, sizeof(chip),
                                                           &resetOffset) != 1) {
    error = "line pdec_reset not in the GPIO table";
    return false;
  }
  resetChip = chip;
  // In reset: no result, no carrier, no bit lock.
  reg(FAR) = FAR_READ;
  reg(CLCW) = NO_RF | NO_BIT_LOCK;
  running = true;
  thread = std::thread([this] { run(); });
  return true;
}

void PdecSimulator::stop() {
  running = false;
  if (thread.joinable()) thread.join();
}

void PdecSimulator::setLocks(bool carrier_, bool bitLock_) {
  std::lock_guard<std::mutex> guard(lock);
  carrier = carrier_;
  bitLock = bitLock_;
  if (outOfReset) writeClcw();
}

void PdecSimulator::writeClcw() {
  uint32_t clcw = reg(CLCW) & ~(NO_RF | NO_BIT_LOCK);
  if (!carrier) clcw |= NO_RF;
  if (!bitLock) clcw |= NO_BIT_LOCK;
  reg(CLCW) = clcw;
}

void PdecSimulator::run() {
  while (running) {
    step(nowMs());
    std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
  }
}

void PdecSimulator::step(uint64_t now) {
  std::lock_guard<std::mutex> guard(lock);
  switch (phase) {
    case Phase::RESET:
      if (platform::SimulatedGpioChips::instance().level(resetChip, resetOffset) != 1) return;
      releaseMs = now;
      configOk = checkConfiguration();
      reg(FAR) = FAR_RESET;
      writeClcw();
      note("released");
      // Last: who sees the release sees the check and the registers too.
      outOfReset = true;
      phase = Phase::RESET_SHOWN;
      phaseUntilMs = releaseMs + periodMs / 2;
      return;
    case Phase::RESET_SHOWN:
      if (now < phaseUntilMs) return;
      reg(FAR) = FAR_RESET | FAR_READ;
      phase = Phase::IDLE;
      return;
    case Phase::IDLE:
      if (takeNextFrame(now)) {
        // Half a period away from the handler's cycles.
        uint64_t sinceRelease = now - releaseMs;
        uint64_t k = (sinceRelease + periodMs / 2) / periodMs;
        phaseUntilMs = releaseMs + periodMs / 2 + k * periodMs;
        if (phaseUntilMs < now) phaseUntilMs += periodMs;
        phase = Phase::WAITING;
      }
      return;
    case Phase::WAITING:
      if (now < phaseUntilMs) return;
      reg(RELEASE) = RELEASE_PRESET;
      reg(FAR) = shownFar;
      fed++;
      phase = Phase::SHOWN;
      phaseUntilMs = now + periodMs;
      return;
    case Phase::SHOWN: {
      bool accepted = ((shownFar >> 28) & 0x7) == 7;
      bool releasedNow = reg(RELEASE) == 0;
      if (releasedNow) freed++;
      // An accepted frame waits for its release; give up after a few periods.
      if (accepted ? !releasedNow && now < phaseUntilMs + 4 * periodMs : now < phaseUntilMs) {
        return;
      }
      if (accepted && !releasedNow) note("frame " + currentFile + " not released");
      reg(FAR) = shownFar | FAR_READ;
      std::error_code ignored;
      std::filesystem::rename(currentFile, currentFile + ".done", ignored);
      phase = Phase::IDLE;
      return;
    }
  }
}

bool PdecSimulator::checkConfiguration() {
  bool ok = true;
  for (uint32_t offset = 0x200; offset < 0x380; offset += 4) {
    uint32_t word = configMemory[offset / 4];
    if (offset < 0x240 && offset > 0x204) continue;
    if (word != expectedConfigWord(offset)) {
      char text[96];
      snprintf(text, sizeof(text), "configuration word 0x%03x is 0x%08x, expected 0x%08x", offset,
               word, expectedConfigWord(offset));
      note(text);
      ok = false;
    }
  }
  note(ok ? "configuration ok" : "configuration wrong");
  return ok;
}

bool PdecSimulator::takeNextFrame(uint64_t /*now*/) {
  std::string folder = platform::resolvePath("/sim/pdec/frames");
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return false;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.empty() || name[0] == '.') continue;
    if (name.ends_with(".done") || name.ends_with(".bad")) continue;
    names.push_back(name);
  }
  if (names.empty()) return false;
  std::sort(names.begin(), names.end());
  std::string path = folder + "/" + names.front();
  std::ifstream file(path);
  unsigned int result = 8;
  unsigned int reason = 8;
  file >> result >> reason;
  std::vector<uint8_t> bytes;
  std::string token;
  bool readable = !file.fail() && result < 8 && reason < 8;
  while (readable && file >> token) {
    unsigned int value = 0;
    if (sscanf(token.c_str(), "%x", &value) != 1 || value > 0xFF) {
      readable = false;
      break;
    }
    bytes.push_back(static_cast<uint8_t>(value));
  }
  if (!readable || FRAME_OFFSET + bytes.size() + 4 > frameMemorySize) {
    note("frame " + path + " unreadable");
    std::filesystem::rename(path, path + ".bad", error);
    return false;
  }
  // Most significant byte first; the first word's top byte is not part of the frame.
  auto at = [&](size_t i) -> uint32_t { return i < bytes.size() ? bytes[i] : 0; };
  volatile uint32_t* frame = frameMemory + FRAME_OFFSET / 4;
  frame[0] = (at(0) << 16) | (at(1) << 8) | at(2);
  for (size_t p = 4; p <= bytes.size(); p += 4) {
    frame[p / 4] = (at(p - 1) << 24) | (at(p) << 16) | (at(p + 1) << 8) | at(p + 2);
  }
  reg(TC_ADDRESS) = BASE_ADDRESS + FRAME_OFFSET;
  reg(TC_LENGTH) = static_cast<uint32_t>(bytes.size());
  shownFar = (result << 28) | (reason << 25);
  currentFile = path;
  return true;
}

void PdecSimulator::note(const std::string& text) {
  std::string folder = platform::resolvePath("/sim/pdec");
  if (folder.empty() || !platform::makeFolders(folder)) return;
  FILE* file = fopen((folder + "/log").c_str(), "a");
  if (file == nullptr) return;
  fprintf(file, "%s\n", text.c_str());
  fclose(file);
}

}  // namespace pdecsim
