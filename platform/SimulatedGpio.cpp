/*
 * Keeps a process-wide table of GPIO chips and lines and answers libgpiod-style calls from it.
 * Flight code comes in through the function table from seam(), simulators through the methods of
 * SimulatedGpioChips, and both work on the same Line records. A new level is stored and recorded
 * under the table's lock; watchers, input sources and change listeners run after that lock is
 * released, because it is not recursive and they may call back into the table. Helpers ending in
 * Locked expect the caller to hold it. Handles are plain pointers into the table, so reset()
 * invalidates them.
 */
#include "platform/SimulatedGpio.h"

#include <time.h>

#include <cerrno>
#include <cstdio>

namespace platform {

struct SimulatedGpioChips::Line {
  Chip* chip = nullptr;
  unsigned int offset = 0;
  std::string name;
  std::string consumer;  // "" while not requested
  bool output = false;
  bool failWrites = false;
  int level = 0;
  SimulatedGpioChips::InputSource source = nullptr;
  void* sourceContext = nullptr;
  SimulatedGpioChips::OutputWatcher watcher = nullptr;
  void* watcherContext = nullptr;
};

// Held through unique_ptr, so a chip keeps its address when the chips vector grows; the back
// pointers in Line and the handles given out depend on that.
struct SimulatedGpioChips::Chip {
  std::string name;
  std::string label;
  std::vector<Line> lines;  // sized once: line handles stay valid
};

namespace {

uint64_t nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

using Line = SimulatedGpioChips::Line;
using Chip = SimulatedGpioChips::Chip;

Line* asLine(gpiod_line* line) { return reinterpret_cast<Line*>(line); }

}  // namespace

// The libgpiod calls, answered from the table with libgpiod's contracts.
struct GpioSeamCalls {
  static SimulatedGpioChips& table() { return SimulatedGpioChips::instance(); }

  // Returns 1 when found, 0 when no line has the name and -1 for bad arguments. nameLine() accepts
  // duplicates; the first match then wins, by order of chip addition and then by offset.
  static int findLine(const char* name, char* chipname, size_t size, unsigned int* offset) {
    if (name == nullptr || chipname == nullptr || size == 0 || offset == nullptr) return -1;
    std::lock_guard<std::mutex> guard(table().lock);
    for (const auto& chip : table().chips) {
      for (const Line& line : chip->lines) {
        if (!line.name.empty() && line.name == name) {
          snprintf(chipname, size, "%s", chip->name.c_str());
          *offset = line.offset;
          return 1;
        }
      }
    }
    return 0;
  }

  static gpiod_chip* openByName(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(table().lock);
    return reinterpret_cast<gpiod_chip*>(table().findChipLocked(name));
  }

  static gpiod_chip* openByLabel(const char* label) {
    if (label == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(table().lock);
    for (const auto& chip : table().chips) {
      if (chip->label == label) return reinterpret_cast<gpiod_chip*>(chip.get());
    }
    return nullptr;
  }

  // Needs no lock: a chip's lines are sized before the chip enters the table and are not resized
  // later. With 13 lines, offset 12 is the last valid one and 13 gives null.
  static gpiod_line* getLine(gpiod_chip* handle, unsigned int offset) {
    auto* chip = reinterpret_cast<Chip*>(handle);
    if (chip == nullptr || offset >= chip->lines.size()) return nullptr;
    return reinterpret_cast<gpiod_line*>(&chip->lines[offset]);
  }

  // Claims a line for a consumer. The claim lasts until reset(), so a second request fails with
  // EBUSY even from the same consumer.
  static int request(gpiod_line* handle, const char* consumer, bool output, int level) {
    Line* line = asLine(handle);
    if (line == nullptr) return -1;
    {
      std::lock_guard<std::mutex> guard(table().lock);
      if (!line->consumer.empty()) {
        errno = EBUSY;
        return -1;
      }
      // An empty consumer means a free line, so a request without a name is stored as "?";
      // otherwise the line could be claimed twice and getValue() would refuse it.
      line->consumer = consumer != nullptr && consumer[0] != '\0' ? consumer : "?";
      line->output = output;
      if (!output) return 0;
      line->level = level != 0 ? 1 : 0;
      table().recordLocked(*line->chip, *line);
    }
    table().notifyChange();
    return 0;
  }

  static int requestInput(gpiod_line* line, const char* consumer) {
    return request(line, consumer, false, 0);
  }

  static int requestOutput(gpiod_line* line, const char* consumer, int level) {
    return request(line, consumer, true, level);
  }

  // Writes a level, then tells the line's watcher, then the general listeners. A write that
  // repeats the current level is recorded and announced as well.
  static int setValue(gpiod_line* handle, int value) {
    Line* line = asLine(handle);
    if (line == nullptr) return -1;
    SimulatedGpioChips::OutputWatcher watcher = nullptr;
    void* context = nullptr;
    int level = 0;
    {
      std::lock_guard<std::mutex> guard(table().lock);
      if (!line->output || line->failWrites) return -1;
      line->level = value != 0 ? 1 : 0;
      table().recordLocked(*line->chip, *line);
      // Copied under the lock so that function and context belong together. A call already under
      // way may still use them after setOutputWatcher() has replaced them.
      watcher = line->watcher;
      context = line->watcherContext;
      level = line->level;
    }
    // The device follows without the table's lock, so it may read the table itself.
    if (watcher != nullptr) watcher(context, level);
    table().notifyChange();
    return 0;
  }

  static int getValue(gpiod_line* handle) {
    Line* line = asLine(handle);
    if (line == nullptr) return -1;
    SimulatedGpioChips::InputSource source = nullptr;
    void* context = nullptr;
    {
      std::lock_guard<std::mutex> guard(table().lock);
      if (line->consumer.empty()) return -1;
      if (line->output || line->source == nullptr) return line->level;
      source = line->source;
      context = line->sourceContext;
    }
    // The device answers without the table's lock, so it may use the table itself.
    int level = source(context) != 0 ? 1 : 0;
    // Polling an input whose answer stays the same adds nothing to the record; a changed answer is
    // stored, so level() sees it too.
    std::lock_guard<std::mutex> guard(table().lock);
    if (line->level != level) {
      line->level = level;
      table().recordLocked(*line->chip, *line);
    }
    return level;
  }

  // Requested lines stay requested: the interface closes a chip only when a line was not found.
  static void close(gpiod_chip*) {}
};

namespace {
const GpiodSeam simulatedSeam{
    GpioSeamCalls::findLine,     GpioSeamCalls::openByName,    GpioSeamCalls::openByLabel,
    GpioSeamCalls::getLine,      GpioSeamCalls::requestInput,  GpioSeamCalls::requestOutput,
    GpioSeamCalls::setValue,     GpioSeamCalls::getValue,      GpioSeamCalls::close,
};
}  // namespace

SimulatedGpioChips::SimulatedGpioChips() { record.reserve(MAX_CHANGES); }
SimulatedGpioChips::~SimulatedGpioChips() = default;

SimulatedGpioChips& SimulatedGpioChips::instance() {
  static SimulatedGpioChips table;
  return table;
}

const GpiodSeam& SimulatedGpioChips::seam() { return simulatedSeam; }

bool SimulatedGpioChips::addChip(const std::string& name, const std::string& label,
                                 unsigned int lineCount) {
  std::lock_guard<std::mutex> guard(lock);
  if (name.empty() || findChipLocked(name) != nullptr) return false;
  auto chip = std::make_unique<Chip>();
  chip->name = name;
  chip->label = label;
  chip->lines.resize(lineCount);
  for (unsigned int i = 0; i < lineCount; i++) {
    chip->lines[i].chip = chip.get();
    chip->lines[i].offset = i;
  }
  chips.push_back(std::move(chip));
  // Levels kept by readers may name lines of no chip as unknown.
  changeCount.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool SimulatedGpioChips::nameLine(const std::string& chip, unsigned int offset,
                                  const std::string& lineName) {
  std::lock_guard<std::mutex> guard(lock);
  Line* line = findLineLocked(chip, offset);
  if (line == nullptr) return false;
  line->name = lineName;
  return true;
}

// Drives an input; lines requested as outputs are refused. On a line with a source the value lasts
// until the next read through the seam, which takes the source's answer.
bool SimulatedGpioChips::setInputLevel(const std::string& chip, unsigned int offset, int level) {
  {
    std::lock_guard<std::mutex> guard(lock);
    Line* line = findLineLocked(chip, offset);
    if (line == nullptr || line->output) return false;
    line->level = level != 0 ? 1 : 0;
    recordLocked(*line->chip, *line);
  }
  notifyChange();
  return true;
}

bool SimulatedGpioChips::setInputSource(const std::string& chip, unsigned int offset,
                                        InputSource source, void* context) {
  std::lock_guard<std::mutex> guard(lock);
  Line* line = findLineLocked(chip, offset);
  if (line == nullptr || line->output) return false;
  line->source = source;
  line->sourceContext = source != nullptr ? context : nullptr;
  return true;
}

bool SimulatedGpioChips::setOutputWatcher(const std::string& chip, unsigned int offset,
                                          OutputWatcher watcher, void* context) {
  std::lock_guard<std::mutex> guard(lock);
  Line* line = findLineLocked(chip, offset);
  if (line == nullptr) return false;
  line->watcher = watcher;
  line->watcherContext = watcher != nullptr ? context : nullptr;
  return true;
}

// Gives the stored level without asking an input source, so such a line shows whatever was stored
// last, not a fresh answer.
int SimulatedGpioChips::level(const std::string& chip, unsigned int offset) const {
  std::lock_guard<std::mutex> guard(lock);
  Line* line = findLineLocked(chip, offset);
  return line == nullptr ? -1 : line->level;
}

int SimulatedGpioChips::level(const KeptLine& kept) const {
  std::lock_guard<std::mutex> guard(lock);
  // A reset frees the lines, so the count is compared before the pointer is used. An unknown line
  // stays null and is looked up again on the next call.
  if (kept.line == nullptr || kept.resetsSeen != resets) {
    kept.line = findLineLocked(kept.chip, kept.offset);
    kept.resetsSeen = resets;
  }
  return kept.line == nullptr ? -1 : kept.line->level;
}

int KeptLine::level() const { return SimulatedGpioChips::instance().level(*this); }

uint64_t SimulatedGpioChips::levels(const std::string& chip, const unsigned int* offsets,
                                    size_t count, int* out) const {
  std::lock_guard<std::mutex> guard(lock);
  Chip* found = findChipLocked(chip);
  for (size_t i = 0; i < count; i++) {
    out[i] = found != nullptr && offsets[i] < found->lines.size() ? found->lines[offsets[i]].level
                                                                   : -1;
  }
  // Read while the lock is still held: recordLocked() raises the count under the same lock, so no
  // change can fall between the levels and the count.
  return changeCount.load(std::memory_order_acquire);
}

bool SimulatedGpioChips::isOutput(const std::string& chip, unsigned int offset) const {
  std::lock_guard<std::mutex> guard(lock);
  Line* line = findLineLocked(chip, offset);
  return line != nullptr && line->output;
}

std::string SimulatedGpioChips::consumer(const std::string& chip, unsigned int offset) const {
  std::lock_guard<std::mutex> guard(lock);
  Line* line = findLineLocked(chip, offset);
  return line == nullptr ? std::string() : line->consumer;
}

bool SimulatedGpioChips::failWrites(const std::string& chip, unsigned int offset, bool fail) {
  std::lock_guard<std::mutex> guard(lock);
  Line* line = findLineLocked(chip, offset);
  if (line == nullptr) return false;
  line->failWrites = fail;
  return true;
}

std::vector<GpioLineChange> SimulatedGpioChips::changes() const {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<GpioLineChange> ordered;
  ordered.reserve(record.size());
  // Until the ring is full recordStart is 0. After 8193 changes it is 1: slot 0 holds the newest
  // entry, and the copy runs from slot 1 to 8191 and then 0.
  for (size_t i = 0; i < record.size(); i++) {
    ordered.push_back(record[(recordStart + i) % record.size()]);
  }
  return ordered;
}

uint64_t SimulatedGpioChips::droppedChanges() const {
  std::lock_guard<std::mutex> guard(lock);
  return dropped;
}

void SimulatedGpioChips::clearChanges() {
  std::lock_guard<std::mutex> guard(lock);
  record.clear();
  // The record refills from slot 0, so an old start would put the entries out of order.
  // changeCount stays, as no level has changed.
  recordStart = 0;
  dropped = 0;
}

void SimulatedGpioChips::reset() {
  std::lock_guard<std::mutex> guard(lock);
  chips.clear();
  record.clear();
  recordStart = 0;
  dropped = 0;
  // Makes a KeptLine drop its pointer into the freed chips at its next read.
  resets++;
  // Raised, not zeroed: a reader comparing counts must notice that its kept levels are stale.
  changeCount.fetch_add(1, std::memory_order_acq_rel);
}

SimulatedGpioChips::Chip* SimulatedGpioChips::findChipLocked(const std::string& name) const {
  for (const auto& chip : chips) {
    if (chip->name == name) return chip.get();
  }
  return nullptr;
}

SimulatedGpioChips::Line* SimulatedGpioChips::findLineLocked(const std::string& chip,
                                                             unsigned int offset) const {
  Chip* found = findChipLocked(chip);
  if (found == nullptr || offset >= found->lines.size()) return nullptr;
  return &found->lines[offset];
}

uint64_t SimulatedGpioChips::addChangeListener(ChangeListener listener, void* context) {
  std::lock_guard<std::recursive_mutex> guard(listenerLock);
  listeners.push_back({nextToken, listener, context});
  return nextToken++;
}

// Waits for a notification running in another thread, so the context may be freed after the
// return. An unknown token does nothing.
void SimulatedGpioChips::removeChangeListener(uint64_t token) {
  std::lock_guard<std::recursive_mutex> guard(listenerLock);
  for (auto it = listeners.begin(); it != listeners.end(); ++it) {
    if (it->token == token) {
      listeners.erase(it);
      return;
    }
  }
}

// Recursive: a listener whose device drives a line itself sees that change at once.
void SimulatedGpioChips::notifyChange() {
  std::lock_guard<std::recursive_mutex> guard(listenerLock);
  // Indexed, because a listener may add another and make the vector reallocate; the new one is
  // then called in the same round.
  for (size_t i = 0; i < listeners.size(); i++) listeners[i].call(listeners[i].context);
}

void SimulatedGpioChips::recordLocked(const Chip& chip, const Line& line) {
  changeCount.fetch_add(1, std::memory_order_acq_rel);
  GpioLineChange change{chip.name, line.offset, line.level, nowNs()};
  if (record.size() < MAX_CHANGES) {
    record.push_back(std::move(change));
    return;
  }
  // The ring is full: the oldest entry, at recordStart, is overwritten and the start moves on,
  // wrapping from 8191 to 0.
  record[recordStart] = std::move(change);
  recordStart = (recordStart + 1) % MAX_CHANGES;
  dropped++;
}

}  // namespace platform
