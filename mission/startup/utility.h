#pragma once

#include <cstdint>

// Prints a failed system call: "<context>: System call failed with code <code>: <strerror>".
void reportSystemCallError(int32_t code, const char* context);

// True when the real-time clock has been set: a clock in the year 2000 counts as never set.
bool checkClockSanity();
