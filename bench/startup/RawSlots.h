#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/objectmanager/ObjectId.h"
#include "mission/startup/taskTable.h"

// The slots of ruza's polling sequences as their fill functions add them, so the raw program
// wakes at the same times and lays each exchange on the wake of the step that makes it.
namespace rawwork {

struct Slot {
  uint32_t timeMs;
  ObjectId object;
  uint8_t step;
};

// The sequence's slots in the order the task runs them (by time, then in the order of adding);
// `result` gets the fill function's check.
std::vector<Slot> slotsOf(const tasks::FixedTimeslotTaskRow& row, ReturnCode* result = nullptr);

// The wakes of a sequence: the index of each slot's time among the distinct slot times.
std::vector<size_t> wakeIndices(const std::vector<Slot>& slots);

// The index of the wake at which the task's sequence runs the object's step; the raw program
// ends when the sequence has no such slot.
size_t wakeOf(const std::string& task, ObjectId object, uint8_t step);

}  // namespace rawwork
