#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include <time.h>

struct gpiod_line;

// What one of ruza's task threads does besides polling its queues in an idle cycle (device
// exchanges, file reads and writes, board tools, gpsd's reports), made by the raw program through
// the same seams, libraries and system calls, without ruza's objects. It is called at each of the
// thread's wakes with the wake's index in the period (0 for a periodic task). A failed exchange
// ends the raw program, so a figure never compares work with no work.
namespace rawwork {

using Work = std::function<void(size_t wake)>;

// The work of the task's thread, empty when its idle cycles make none. `wakes` is the number of
// wakes in its period.
Work workOf(const std::string& task, size_t wakes);

// The two halves of the table: the buses (I2C, SPI, GPIO lines, CAN) and the files, processes
// and sockets.
Work busWorkOf(const std::string& task, size_t wakes);
Work fileWorkOf(const std::string& task, size_t wakes);

// Moves a time on by `ns` nanoseconds.
inline void advance(timespec& t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    t.tv_sec++;
  }
}

// Keeps a result where the compiler cannot drop the work that made it, as the objects' sets keep
// their values.
void keep(double value);

// Ends the raw program with the exit code after the line "raw program: <what>" on standard
// error; the second adds errno's text in brackets.
[[noreturn]] void fail(int code, const char* what);
[[noreturn]] void failWithError(int code, const char* what);

// The board's lines as ruza's start-up leaves them (every line of its GPIO groups at its start
// level, the chip-select decoders released), requested at the first call and kept, by name.
const std::map<std::string, gpiod_line*>& startupLines();

}  // namespace rawwork
