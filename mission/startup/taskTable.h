#pragma once

#include <cstdint>
#include <span>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/tasks/FixedTimeslotTaskIF.h"

// The configuration of every thread of the system, as rows the start-up builder reads.
namespace tasks {

// One object of a periodic task: its operation code and the label printed when the add fails.
struct ComponentRow {
  ObjectId id;
  const char* label;
  uint8_t operationCode = 0;
};

struct PeriodicTaskRow {
  const char* name;
  int priority;
  uint32_t stackSize;
  double periodSeconds;
  std::span<const ComponentRow> components;
  // False where failed adds are not reported with a label line.
  bool reportFailedAdds = true;
};

struct FixedTimeslotTaskRow {
  const char* name;
  int priority;
  uint32_t stackSize;
  double periodSeconds;
  ReturnCode (*fill)(FixedTimeslotTaskIF& task);
  // Warning for an empty sequence (nullptr: the fill function never reports one).
  const char* emptyWarning;
  // Error for any other failed check.
  const char* failureError;
  // Started whatever its check says; only the failure line is printed.
  bool alwaysStarted = false;
};

// The periodic tasks other than the PUS tasks, in their order of creation.
std::span<const PeriodicTaskRow> periodicTasks();
// The names of those tasks started before the polling sequences, and after the PUS tasks.
std::span<const char* const> startedFirst();
std::span<const char* const> startedLast();
// The PUS tasks, in their order of creation and start.
std::span<const PeriodicTaskRow> pusTasks();
// The fixed-timeslot tasks, in their order of creation and start.
std::span<const FixedTimeslotTaskRow> fixedTimeslotTasks();

}  // namespace tasks
