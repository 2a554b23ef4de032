#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hal/linux/gpio/GpiodSeam.h"

// The host's GPIO lines: a table of simulated chips with labels and named lines, in place of
// the kernel's. The GPIO interface reaches it through the libgpiod seam; simulators and tests
// drive inputs, read levels and read back every level change with its time.
namespace platform {

struct GpioLineChange {
  std::string chip;
  unsigned int offset = 0;
  int level = 0;
  uint64_t timeNs = 0;  // monotonic clock
};

class KeptLine;

class SimulatedGpioChips {
 public:
  // The table the seam works on; one per process.
  static SimulatedGpioChips& instance();
  // The libgpiod seam over instance().
  static const GpiodSeam& seam();

  // Adds a chip of lineCount lines; false when the name is taken. Chips are never removed.
  bool addChip(const std::string& name, const std::string& label, unsigned int lineCount);
  // Gives a line a name the line-name look-up finds; false for an unknown chip or offset.
  bool nameLine(const std::string& chip, unsigned int offset, const std::string& lineName);

  // What a device drives onto an input line (also allowed on unrequested lines).
  bool setInputLevel(const std::string& chip, unsigned int offset, int level);
  // A device that decides an input's level at the moment it is read: each read of the line
  // calls source(context) outside the table's lock and reads its answer (non-zero is 1). A
  // null source returns the line to its set level. False for an unknown line or an output.
  using InputSource = int (*)(void* context);
  bool setInputSource(const std::string& chip, unsigned int offset, InputSource source,
                      void* context);
  // A device that follows an output: each level written to the line calls watcher(context,
  // level) in the writer's thread, outside the table's lock. A null watcher removes it. False
  // for an unknown line.
  using OutputWatcher = void (*)(void* context, int level);
  bool setOutputWatcher(const std::string& chip, unsigned int offset, OutputWatcher watcher,
                        void* context);
  // The line's level, -1 for an unknown line.
  int level(const std::string& chip, unsigned int offset) const;
  int level(const KeptLine& line) const;
  // The levels of `count` lines of one chip, read at one instant (-1 for an unknown line), and
  // the count of level changes at that instant.
  uint64_t levels(const std::string& chip, const unsigned int* offsets, size_t count,
                  int* out) const;
  // Rises with every level change of any line: a reader that kept levels read at this count
  // still holds the current ones.
  uint64_t levelChanges() const { return changeCount.load(std::memory_order_acquire); }
  // Whether the line is requested as an output, and by whom ("" when not requested).
  bool isOutput(const std::string& chip, unsigned int offset) const;
  std::string consumer(const std::string& chip, unsigned int offset) const;
  // Makes the next level writes to this line fail (a broken driver).
  bool failWrites(const std::string& chip, unsigned int offset, bool fail);

  // Every level change of requested outputs (and of inputs set by simulators), oldest first.
  // The record keeps the newest MAX_CHANGES; `droppedChanges` counts what fell out.
  std::vector<GpioLineChange> changes() const;
  uint64_t droppedChanges() const;
  void clearChanges();

  static constexpr size_t MAX_CHANGES = 8192;

  // Called after every level change of a line (outside the table's lock, one call at a time),
  // so that a device sees the edges of its select lines. Returns the token for removal.
  using ChangeListener = void (*)(void* context);
  uint64_t addChangeListener(ChangeListener listener, void* context);
  void removeChangeListener(uint64_t token);

  // Drops every chip and change (tests only: no line handle may be in use).
  void reset();

  struct Line;
  struct Chip;

 private:
  SimulatedGpioChips();
  ~SimulatedGpioChips();
  Chip* findChipLocked(const std::string& name) const;
  Line* findLineLocked(const std::string& chip, unsigned int offset) const;
  void recordLocked(const Chip& chip, const Line& line);
  void notifyChange();

  mutable std::mutex lock;
  std::vector<std::unique_ptr<Chip>> chips;
  std::vector<GpioLineChange> record;  // ring of MAX_CHANGES
  size_t recordStart = 0;
  uint64_t dropped = 0;
  uint64_t resets = 0;
  std::atomic<uint64_t> changeCount{0};
  struct Listener {
    uint64_t token;
    ChangeListener call;
    void* context;
  };
  // Held while the listeners run, so they run one change at a time and never after removal.
  std::recursive_mutex listenerLock;
  std::vector<Listener> listeners;
  uint64_t nextToken = 1;

  friend struct GpioSeamCalls;
};

// A line of the table by chip and offset, found once so that reading its level needs no look-up
// by name (found again after a reset, and until its chip exists). Safe from any thread.
class KeptLine {
 public:
  KeptLine(std::string chip_, unsigned int offset_) : chip(std::move(chip_)), offset(offset_) {}
  // The line's level, -1 for an unknown line.
  int level() const;

 private:
  friend class SimulatedGpioChips;
  std::string chip;
  unsigned int offset;
  // Under the table's lock.
  mutable const SimulatedGpioChips::Line* line = nullptr;
  mutable uint64_t resetsSeen = 0;
};

}  // namespace platform
