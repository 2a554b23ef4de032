#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/objectmanager/ObjectId.h"
#include "mission/startup/taskTable.h"

// ruza's task table as the raw program reads it: the tasks' periods, and the slots of the
// polling sequences as their fill functions add them, so the raw program wakes at the same times
// and lays each exchange on the wake of the step that makes it.
namespace rawwork {

// The period of a task of the table by name, in seconds; 0 when there is none.
double periodOf(const std::string& task);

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

// The index of the wake at which the task's sequence (or its slots in hand) runs the object's
// step; the raw program ends when the sequence has no such slot.
size_t wakeOf(const std::string& task, ObjectId object, uint8_t step);
size_t wakeOf(const std::string& task, const std::vector<Slot>& slots, ObjectId object,
              uint8_t step);

}  // namespace rawwork
