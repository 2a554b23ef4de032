/*
 * Turns a row of the task table into the slots its fill function adds, without running a task, and
 * works out from them at which wake of the period a step falls. The recorder takes the real task's
 * place for the fill function, slotsOf copies out what it collected in run order, and wakeIndices
 * numbers the distinct times. wakeOf joins the two and ends the program when the step is absent.
 */
#include "bench/startup/RawSlots.h"

#include <cstdio>
#include <map>
#include <tuple>

#include "bench/startup/RawThreadWork.h"
#include "framework/core/tasks/FixedTimeslotTaskIF.h"

namespace rawwork {

namespace {

// Records the slots a polling sequence's fill function adds, as the real task would take them.
class SlotRecorder : public FixedTimeslotTaskIF {
 public:
  explicit SlotRecorder(uint32_t periodMs) : periodMs(periodMs) {}
  ReturnCode start() override { return RESULT_OK; }
  ReturnCode addComponent(ObjectId, uint8_t) override { return RESULT_FAILED; }
  ReturnCode addComponent(ExecutableObjectIF*, uint8_t) override { return RESULT_FAILED; }
  ReturnCode sleepMs(uint32_t) override { return RESULT_OK; }
  uint32_t getPeriodInMs() const override { return periodMs; }
  bool hasNoComponents() const override { return slots.empty(); }
  ReturnCode addPollingSlot(ObjectId id, ExecutableObjectIF*, uint32_t timeMs,
                            uint8_t step) override {
    return addPollingSlot(id, timeMs, step);
  }
  ReturnCode addPollingSlot(ObjectId id, uint32_t timeMs, uint8_t step) override {
    // A time equal to the period is refused too: with a period of 400 ms, 399 is the last one
    // taken.
    if (timeMs >= periodMs) return SLOT_TIME_OUT_OF_PERIOD;
    slots.emplace(timeMs, std::make_pair(id, step));
    return RESULT_OK;
  }
  ReturnCode checkSequence() override { return slots.empty() ? SLOT_LIST_EMPTY : RESULT_OK; }

  // By slot time, then in order of adding.
  std::multimap<uint32_t, std::pair<ObjectId, uint8_t>> slots;

 private:
  uint32_t periodMs;
};

}  // namespace

std::vector<Slot> slotsOf(const tasks::FixedTimeslotTaskRow& row, ReturnCode* result) {
  SlotRecorder recorder(static_cast<uint32_t>(row.periodSeconds * 1000.0));
  // When the fill function reports an error, the slots recorded up to then are still returned, so
  // only `result` tells the caller.
  const ReturnCode filled = row.fill(recorder);
  if (result != nullptr) *result = filled;
  std::vector<Slot> slots;
  for (const auto& [timeMs, slot] : recorder.slots) slots.push_back({timeMs, slot.first, slot.second});
  return slots;
}

// Equal times must be neighbours, as slotsOf leaves them: times 0, 0, 100, 250 give 0, 0, 1, 2.
std::vector<size_t> wakeIndices(const std::vector<Slot>& slots) {
  std::vector<size_t> wakes;
  for (size_t i = 0; i < slots.size(); i++) {
    const bool sameTime = i > 0 && slots[i].timeMs == slots[i - 1].timeMs;
    wakes.push_back(i == 0 ? 0 : wakes.back() + (sameTime ? 0 : 1));
  }
  return wakes;
}

double periodOf(const std::string& task) {
  for (auto rows : {tasks::periodicTasks(), tasks::pusTasks()}) {
    for (const auto& row : rows) {
      if (task == row.name) return row.periodSeconds;
    }
  }
  for (const auto& row : tasks::fixedTimeslotTasks()) {
    if (task == row.name) return row.periodSeconds;
  }
  return 0;
}

size_t wakeOf(const std::string& task, const std::vector<Slot>& slots, ObjectId object,
              uint8_t step) {
  const std::vector<size_t> wakes = wakeIndices(slots);
  for (size_t i = 0; i < slots.size(); i++) {
    // A step that occurs more than once gives its earliest wake.
    if (slots[i].object == object && slots[i].step == step) return wakes[i];
  }
  char what[128];
  snprintf(what, sizeof(what), "%s has no slot of step %u of 0x%x", task.c_str(), step, object);
  fail(13, what);
}

size_t wakeOf(const std::string& task, ObjectId object, uint8_t step) {
  for (const auto& row : tasks::fixedTimeslotTasks()) {
    if (task == row.name) return wakeOf(task, slotsOf(row), object, step);
  }
  // An unknown task name searches an empty list, so it ends in the same failure as a missing step.
  return wakeOf(task, {}, object, step);
}

}  // namespace rawwork
