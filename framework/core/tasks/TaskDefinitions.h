#pragma once

#include <cstdint>

// Called in a task's own thread when one of its cycles overran the period.
using DeadlineMissedFunction = void (*)();

namespace task {
// Prints "task::printMissedDeadline: " and the calling thread's name on the warning stream;
// the misses that follow within MISSED_DEADLINE_QUIET_MS of each other are counted, and the
// count (" (N more)") is printed with the next miss after such a quiet spell.
constexpr uint32_t MISSED_DEADLINE_QUIET_MS = 10000;
void printMissedDeadline();
}  // namespace task
