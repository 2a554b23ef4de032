#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// The telecommand decoder seen from the decoder: it maps the same "/dev/uio0" (registers),
// "/dev/uio2" (configuration memory) and "/dev/uio3" (frame memory) as the flight code. When
// the simulated "pdec_reset" line goes high (seen in the writer's call) it checks the
// configuration memory, sets the FAR to its reset value and shows carrier and bit lock in the
// CLCW. It then feeds the frames dropped into "<root>/sim/pdec/frames/", in name order: a text
// file "<result> <reason> <hex bytes...>" (analysis result 0-7, illegal reason 0-7, the frame's
// bytes, each two hex digits). A fed file is renamed "<name>.done" ("<name>.bad" when it cannot
// be read); one that cannot be renamed is set aside, with one note, and never read again.
// Notes go to "<root>/sim/pdec/log".
//
// A file cannot tell when it is read, so what the FAR shows is timed by the handler's period:
// the reset value and a result that is not an accepted frame stay for one period, placed half a
// period away from the handler's cycles; an accepted frame stays until the handler writes 0 to
// the release register (looked at half a period after each cycle). The cycles are counted from
// the release, or from handlerStarted() when the simulator is told to wait for it (the host
// run: the handler's task starts well after its initialisation released the reset).
//
// The thread sleeps on the frame folder (inotify) and a wake-up descriptor, with a deadline
// only while the FAR shows something.
namespace pdecsim {

class PdecSimulator {
 public:
  explicit PdecSimulator(uint32_t handlerPeriodMs = 1000, bool waitForHandlerStart = false)
      : periodMs(handlerPeriodMs), waitsForStart(waitForHandlerStart) {}
  ~PdecSimulator();
  PdecSimulator(const PdecSimulator&) = delete;
  PdecSimulator& operator=(const PdecSimulator&) = delete;

  // Maps the windows, follows the reset line and starts the decoder's thread.
  bool start(std::string& error);
  // Wakes the thread and waits for its end.
  void stop();
  // The handler's first cycle is now (or has just been).
  void handlerStarted();

  // What the CLCW shows once the decoder is out of reset.
  void setLocks(bool carrier, bool bitLock);
  bool released() const { return outOfReset; }
  // Whether the configuration memory held the expected values at the release.
  bool configurationMatched() const { return configOk; }
  uint32_t framesFed() const { return fed; }
  uint32_t framesReleased() const { return freed; }
  // The decoder thread's id (0 before it runs), for tests of its sleep.
  pid_t threadId() const { return tid; }

 private:
  enum class Phase { RESET, RESET_SHOWN, IDLE, WAITING, SHOWN };

  static void resetLineWritten(void* context, int level);
  void run();
  // Runs the phases due at `now`; the deadline of the next one (0: none, wait for an event).
  uint64_t stepLocked(uint64_t now);
  bool stepOnce(uint64_t now);
  void release(uint64_t now);
  uint64_t nextMidPeriod(uint64_t now) const;
  bool checkConfiguration();
  bool takeNextFrame();
  void finishFile(const std::string& suffix);
  void writeClcw();
  void note(const std::string& text);
  void wake();
  volatile uint32_t& reg(uint32_t offset) { return registers[offset / 4]; }

  uint32_t periodMs;
  bool waitsForStart;
  volatile uint32_t* registers = nullptr;
  volatile uint32_t* configMemory = nullptr;
  volatile uint32_t* frameMemory = nullptr;
  size_t frameMemorySize = 0;
  std::string resetChip;
  unsigned int resetOffset = 0;
  bool watching = false;
  int wakeFd = -1;
  int folderFd = -1;
  std::string folder;
  std::atomic<bool> running{false};
  std::thread thread;
  std::atomic<pid_t> tid{0};
  std::mutex lock;
  bool carrier = true;
  bool bitLock = true;
  std::atomic<bool> outOfReset{false};
  std::atomic<bool> configOk{false};
  std::atomic<uint32_t> fed{0};
  std::atomic<uint32_t> freed{0};
  Phase phase = Phase::RESET;
  // Where the handler's cycles are counted from; 0 while it is not known.
  uint64_t originMs = 0;
  uint64_t phaseUntilMs = 0;
  uint64_t giveUpMs = 0;
  uint32_t shownFar = 0;
  std::string currentFile;
  std::set<std::string> setAside;
};

}  // namespace pdecsim
