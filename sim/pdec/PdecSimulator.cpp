/*
 * Plays a telecommand decoder behind three mapped memory windows: once the reset line is high it
 * checks the configuration, then shows one frame file after another in the FAR. A thread runs a
 * phase machine that goes from RESET over RESET_SHOWN to IDLE, and then through WAITING and SHOWN
 * back to IDLE for each frame. stepOnce() moves it by at most one phase, and run() sleeps in
 * poll() until a deadline, a folder event or a wake-up. The release can also happen on the thread
 * that writes the reset line, so phases, times and registers change under the lock once the thread
 * runs.
 */
#include "sim/pdec/PdecSimulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

// Byte offsets into the register window; reg() divides them by four to index 32-bit words.
constexpr uint32_t FAR = 0x2840;
constexpr uint32_t CLCW = 0x2848;
constexpr uint32_t RELEASE = 0x2890;
constexpr uint32_t TC_ADDRESS = 0x2894;
constexpr uint32_t TC_LENGTH = 0x2898;
constexpr uint32_t FAR_RESET = 0x7FE0;
// Top bit of the FAR: clear while a value is newly shown, set once its time is over. Results are
// at most 7 and shifted by 28, so they never reach this bit.
constexpr uint32_t FAR_READ = 0x80000000;
constexpr uint32_t NO_RF = 1u << 15;
constexpr uint32_t NO_BIT_LOCK = 1u << 14;
constexpr uint32_t RELEASE_PRESET = 0xFFFFFFFF;
constexpr uint32_t BASE_ADDRESS = 0x26000000;
constexpr uint32_t FRAME_OFFSET = 0x100;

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

// The cast matters because isxdigit() is undefined for negative values, which a plain char can
// hold.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "<result> <reason> <hex bytes...>", every byte exactly two hex digits.
bool readFrameFile(const std::string& path, unsigned int& result, unsigned int& reason,
                   std::vector<uint8_t>& bytes) {
  std::ifstream file(path);
  file >> result >> reason;
  // Both numbers must fit the three bits each gets in the FAR.
  if (file.fail() || result > 7 || reason > 7) return false;
  std::string token;
  // The digit check comes before stoul(), which would throw on text that is no number. A file with
  // only the two numbers is accepted as a frame of no bytes.
  while (file >> token) {
    if (token.size() != 2 || !isHexDigit(token[0]) || !isHexDigit(token[1])) return false;
    bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  }
  return file.eof();
}

}  // namespace

PdecSimulator::~PdecSimulator() {
  // The thread must end before its descriptors are closed, and the watcher is taken off before
  // wakeFd goes, because the callback writes to it.
  stop();
  if (watching) {
    platform::SimulatedGpioChips::instance().setOutputWatcher(resetChip, resetOffset, nullptr,
                                                              nullptr);
  }
  if (wakeFd >= 0) close(wakeFd);
  if (folderFd >= 0) close(folderFd);
}

bool PdecSimulator::start(std::string& error) {
  size_t size = 0;
  registers = mapDevice("/dev/uio0", &size);
  // TC_LENGTH is the highest register used, so the window must reach the end of its word, 0x289C.
  if (registers == nullptr || size < TC_LENGTH + 4) {
    error = "/dev/uio0 not mapped";
    return false;
  }
  configMemory = mapDevice("/dev/uio2", &size);
  if (configMemory == nullptr || size < 0x380) {
    error = "/dev/uio2 not mapped";
    return false;
  }
  // The size is kept, as takeNextFrame() checks each frame against it.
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
  folder = platform::resolvePath("/sim/pdec/frames");
  if (folder.empty() || !platform::makeFolders(folder)) {
    error = "no frame folder";
    return false;
  }
  // Both descriptors are non-blocking because run() reads them until nothing is left.
  wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  folderFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (wakeFd < 0 || folderFd < 0 ||
      inotify_add_watch(folderFd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    error = "cannot watch " + folder;
    return false;
  }
  // In reset: no result, no carrier, no bit lock.
  reg(FAR) = FAR_READ;
  reg(CLCW) = NO_RF | NO_BIT_LOCK;
  // Set before the thread starts: a line that rose earlier is found by the level check in run(), a
  // later one by the watcher. Both look at the phase under the lock, so only one of them does the
  // release.
  platform::SimulatedGpioChips::instance().setOutputWatcher(resetChip, resetOffset,
                                                            &resetLineWritten, this);
  watching = true;
  // Must be true before the thread exists, or its loop could end at once.
  running = true;
  thread = std::thread([this] { run(); });
  return true;
}

void PdecSimulator::stop() {
  // The flag is cleared before the wake-up. The eventfd stays readable until it is read, so a
  // thread just about to enter poll() still wakes and sees the flag.
  running = false;
  wake();
  if (thread.joinable()) thread.join();
}

void PdecSimulator::wake() {
  if (wakeFd < 0) return;
  uint64_t one = 1;
  ssize_t written = write(wakeFd, &one, sizeof(one));
  (void)written;
}

void PdecSimulator::handlerStarted() {
  std::lock_guard<std::mutex> guard(lock);
  // Only the first call sets the origin; when release() has already set it, the call changes
  // nothing.
  if (originMs == 0) originMs = nowMs();
  wake();
}

void PdecSimulator::resetLineWritten(void* context, int level) {
  auto* self = static_cast<PdecSimulator*>(context);
  // A falling line is ignored, and no phase leads back to RESET, so the decoder is released once
  // in the life of the object.
  if (level != 1) return;
  std::lock_guard<std::mutex> guard(self->lock);
  // In the writer's call: the reset value stands before the handler's first look at the FAR.
  if (self->phase == Phase::RESET) self->release(nowMs());
  self->wake();
}

void PdecSimulator::setLocks(bool carrier_, bool bitLock_) {
  std::lock_guard<std::mutex> guard(lock);
  carrier = carrier_;
  bitLock = bitLock_;
  // Before the release the values are only stored; release() then shows them through writeClcw().
  if (outOfReset) writeClcw();
}

void PdecSimulator::writeClcw() {
  // The other CLCW bits are kept. The two flags are inverted, set when something is missing:
  // carrier without bit lock gives 0x4000.
  uint32_t clcw = reg(CLCW) & ~(NO_RF | NO_BIT_LOCK);
  if (!carrier) clcw |= NO_RF;
  if (!bitLock) clcw |= NO_BIT_LOCK;
  reg(CLCW) = clcw;
}

void PdecSimulator::run() {
  tid = static_cast<pid_t>(syscall(SYS_gettid));
  {
    // The line may have gone high before the watcher was there.
    std::lock_guard<std::mutex> guard(lock);
    if (phase == Phase::RESET &&
        platform::SimulatedGpioChips::instance().level(resetChip, resetOffset) == 1) {
      release(nowMs());
    }
  }
  while (running) {
    uint64_t deadline = 0;
    {
      std::lock_guard<std::mutex> guard(lock);
      deadline = stepLocked(nowMs());
    }
    // A deadline of 0 means sleep until a descriptor is readable; one already past gives a timeout
    // of 0, so poll() returns at once. The lock is not held here, which lets the reset callback
    // and the setters in.
    int timeout = -1;
    if (deadline != 0) {
      uint64_t now = nowMs();
      timeout = deadline > now ? static_cast<int>(deadline - now) : 0;
    }
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {folderFd, POLLIN, 0}};
    if (poll(fds, 2, timeout) > 0) {
      // Only the wake-up matters, not what it says.
      uint8_t drain[512];
      // An eventfd needs a read of at least eight bytes; the first one takes the whole counter and
      // the next one fails, which ends the loop.
      while (read(wakeFd, drain, sizeof(uint64_t)) > 0) {
      }
      // Dropping the events loses no frame, as IDLE lists the folder anew. The simulator's own
      // renames also land here and cost one extra pass.
      while (read(folderFd, drain, sizeof(drain)) > 0) {
      }
    }
  }
}

uint64_t PdecSimulator::stepLocked(uint64_t now) {
  // Phases that are due follow each other in one call, for example RESET_SHOWN to IDLE and, with a
  // file ready, on to WAITING.
  while (stepOnce(now)) {
  }
  switch (phase) {
    case Phase::RESET_SHOWN:
      // Without an origin there is no deadline yet; handlerStarted() sets it and wakes the thread.
      return originMs != 0 ? phaseUntilMs : 0;
    case Phase::WAITING:
    case Phase::SHOWN:
      return phaseUntilMs;
    default:
      return 0;
  }
}

// The caller holds the lock. A phaseUntilMs of 0 tells stepOnce() to work out the end of the reset
// display once the origin is known.
void PdecSimulator::release(uint64_t now) {
  configOk = checkConfiguration();
  reg(FAR) = FAR_RESET;
  writeClcw();
  note("released");
  if (!waitsForStart) originMs = now;
  phaseUntilMs = 0;
  // Last: who sees the release sees the check and the registers too.
  outOfReset = true;
  phase = Phase::RESET_SHOWN;
}

uint64_t PdecSimulator::nextMidPeriod(uint64_t now) const {
  // Half a period away from the handler's cycles.
  uint64_t since = now > originMs ? now - originMs : 0;
  // With origin 1000 and period 1000, a now of 1300 gives k = 0 and the time 1500, while 1700
  // gives k = 1 and 2500. A now of exactly 1500 also moves on to 2500.
  uint64_t k = (since + periodMs / 2) / periodMs;
  uint64_t at = originMs + periodMs / 2 + k * periodMs;
  return at < now ? at + periodMs : at;
}

// Returns true when the phase changed and the next may be tried, false when there is something to
// wait for. The caller holds the lock.
bool PdecSimulator::stepOnce(uint64_t now) {
  switch (phase) {
    case Phase::RESET:
      return false;
    case Phase::RESET_SHOWN:
      if (originMs == 0) return false;
      if (phaseUntilMs == 0) {
        phaseUntilMs = originMs + periodMs / 2;
      }
      if (now < phaseUntilMs) return false;
      reg(FAR) = FAR_RESET | FAR_READ;
      phase = Phase::IDLE;
      return true;
    case Phase::IDLE:
      if (!takeNextFrame()) return false;
      phaseUntilMs = nextMidPeriod(now);
      phase = Phase::WAITING;
      return true;
    case Phase::WAITING:
      if (now < phaseUntilMs) return false;
      // Preset before the FAR shows the frame, so a 0 left from the frame before is not taken for
      // this one's release.
      reg(RELEASE) = RELEASE_PRESET;
      reg(FAR) = shownFar;
      fed++;
      phase = Phase::SHOWN;
      phaseUntilMs = now + periodMs;
      // An accepted frame waits for its release; give up after a few periods.
      giveUpMs = phaseUntilMs + 4 * periodMs;
      return true;
    case Phase::SHOWN: {
      if (now < phaseUntilMs) return false;
      bool accepted = ((shownFar >> 28) & 0x7) == 7;
      bool releasedNow = reg(RELEASE) == 0;
      // Counted at most once per frame, since a frame found released leaves this phase in the same
      // step.
      if (releasedNow) freed++;
      if (accepted && !releasedNow && now < giveUpMs) {
        // Moves the deadline to the next look; stepLocked() returns it to run().
        phaseUntilMs += periodMs;
        return false;
      }
      if (accepted && !releasedNow) note("frame " + currentFile + " not released");
      reg(FAR) = shownFar | FAR_READ;
      finishFile(".done");
      phase = Phase::IDLE;
      return true;
    }
  }
  return false;
}

void PdecSimulator::finishFile(const std::string& suffix) {
  std::error_code error;
  std::filesystem::rename(currentFile, currentFile + suffix, error);
  if (error) {
    // Never read again: one note instead of the same frame fed over and over.
    note("frame " + currentFile + " cannot be renamed (" + error.message() + "), set aside");
    // The full path is stored, in the form takeNextFrame() looks up. The set lives in memory only,
    // so a new simulator tries the file again.
    setAside.insert(currentFile);
  }
}

bool PdecSimulator::checkConfiguration() {
  bool ok = true;
  // There is no early exit, so the log names each differing word.
  for (uint32_t offset = 0x200; offset < 0x380; offset += 4) {
    uint32_t word = configMemory[offset / 4];
    // The words from 0x208 to 0x23C are not compared.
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

bool PdecSimulator::takeNextFrame() {
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    // A name with a leading dot is passed over, so a file can be written under such a name and
    // renamed when complete; the rename wakes the thread.
    if (!entry.is_regular_file() || name.empty() || name[0] == '.') continue;
    if (name.ends_with(".done") || name.ends_with(".bad")) continue;
    if (setAside.count(folder + "/" + name) != 0) continue;
    names.push_back(name);
  }
  // The order is by character, so "10" comes before "9".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    currentFile = folder + "/" + name;
    std::vector<uint8_t> bytes;
    unsigned int result = 8;
    unsigned int reason = 8;
    if (!readFrameFile(currentFile, result, reason, bytes) ||
        FRAME_OFFSET + bytes.size() + 4 > frameMemorySize) {
      note("frame " + currentFile + " unreadable");
      finishFile(".bad");
      // An unreadable file does not hold up the ones after it.
      continue;
    }
    // Most significant byte first; the first word's top byte is not part of the frame.
    auto at = [&](size_t i) -> uint32_t { return i < bytes.size() ? bytes[i] : 0; };
    volatile uint32_t* frame = frameMemory + FRAME_OFFSET / 4;
    // The bytes 01 02 03 04 05 become the words 0x00010203 and 0x04050000; at() fills up with
    // zeros past the end.
    frame[0] = (at(0) << 16) | (at(1) << 8) | at(2);
    for (size_t p = 4; p <= bytes.size(); p += 4) {
      frame[p / 4] = (at(p - 1) << 24) | (at(p) << 16) | (at(p + 1) << 8) | at(p + 2);
    }
    reg(TC_ADDRESS) = BASE_ADDRESS + FRAME_OFFSET;
    // Counts the frame's bytes only, without the unused top byte: 5 in the example above.
    reg(TC_LENGTH) = static_cast<uint32_t>(bytes.size());
    // Only prepared here and written to the FAR when WAITING ends, after address, length and data
    // are in place. Result 5 with reason 3 gives 0x56000000.
    shownFar = (result << 28) | (reason << 25);
    return true;
  }
  return false;
}

void PdecSimulator::note(const std::string& text) {
  std::string folder = platform::resolvePath("/sim/pdec");
  // A note that cannot be written is dropped, and the simulation goes on.
  if (folder.empty() || !platform::makeFolders(folder)) return;
  FILE* file = fopen((folder + "/log").c_str(), "a");
  if (file == nullptr) return;
  fprintf(file, "%s\n", text.c_str());
  fclose(file);
}

}  // namespace pdecsim
