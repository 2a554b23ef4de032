#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// The telecommand decoder seen from the decoder: it maps the same "/dev/uio0" (registers),
// "/dev/uio2" (configuration memory) and "/dev/uio3" (frame memory) as the flight code. When
// the simulated "pdec_reset" line goes high it checks the configuration memory, sets the FAR
// to its reset value and shows carrier and bit lock in the CLCW. It then feeds the frames
// dropped into "<root>/sim/pdec/frames/", in name order: a text file "<result> <reason>
// <hex bytes...>" (analysis result 0-7, illegal reason 0-7, the frame's bytes). A fed file is
// renamed "<name>.done" ("<name>.bad" when it cannot be read). Notes go to
// "<root>/sim/pdec/log".
//
// A file cannot tell when it is read, so a result that is not an accepted frame stays in the
// FAR for one handler period, placed half a period away from the handler's cycles (counted
// from the reset); an accepted frame stays until the handler writes 0 to the release register.
namespace pdecsim {

class PdecSimulator {
 public:
  explicit PdecSimulator(uint32_t handlerPeriodMs = 1000) : periodMs(handlerPeriodMs) {}
  ~PdecSimulator();
  PdecSimulator(const PdecSimulator&) = delete;
  PdecSimulator& operator=(const PdecSimulator&) = delete;

  // Maps the windows, finds the reset line and starts the decoder's thread.
  bool start(std::string& error);
  void stop();

  // What the CLCW shows once the decoder is out of reset.
  void setLocks(bool carrier, bool bitLock);
  bool released() const { return outOfReset; }
  // Whether the configuration memory held the expected values at the release.
  bool configurationMatched() const { return configOk; }
  uint32_t framesFed() const { return fed; }
  uint32_t framesReleased() const { return freed; }

 private:
  enum class Phase { RESET, RESET_SHOWN, IDLE, WAITING, SHOWN };

  void run();
  void step(uint64_t nowMs);
  bool checkConfiguration();
  bool takeNextFrame(uint64_t nowMs);
  void writeClcw();
  void note(const std::string& text);
  volatile uint32_t& reg(uint32_t offset) { return registers[offset / 4]; }

  uint32_t periodMs;
  volatile uint32_t* registers = nullptr;
  volatile uint32_t* configMemory = nullptr;
  volatile uint32_t* frameMemory = nullptr;
  size_t frameMemorySize = 0;
  std::string resetChip;
  unsigned int resetOffset = 0;
  std::atomic<bool> running{false};
  std::thread thread;
  std::mutex lock;
  bool carrier = true;
  bool bitLock = true;
  std::atomic<bool> outOfReset{false};
  std::atomic<bool> configOk{false};
  std::atomic<uint32_t> fed{0};
  std::atomic<uint32_t> freed{0};
  Phase phase = Phase::RESET;
  uint64_t releaseMs = 0;
  uint64_t phaseUntilMs = 0;
  uint32_t shownFar = 0;
  std::string currentFile;
};

}  // namespace pdecsim
