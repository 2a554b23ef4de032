#pragma once

// Called in a task's own thread when one of its cycles overran the period.
using DeadlineMissedFunction = void (*)();

namespace task {
// Prints "task::printMissedDeadline: " and the calling thread's name on the warning stream.
void printMissedDeadline();
}  // namespace task
