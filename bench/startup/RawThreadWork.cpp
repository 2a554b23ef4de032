#include "bench/startup/RawThreadWork.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rawwork {

namespace {
// One per thread: the raw threads keep their results at once, and a shared sink would race.
thread_local volatile double kept = 0;
}  // namespace

void keep(double value) { kept = kept + value; }

void fail(int code, const char* what) {
  fprintf(stderr, "raw program: %s\n", what);
  _exit(code);
}

void failWithError(int code, const char* what) {
  fprintf(stderr, "raw program: %s (%s)\n", what, strerror(errno));
  _exit(code);
}

Work workOf(const std::string& task, size_t wakes) {
  Work bus = busWorkOf(task, wakes);
  Work file = fileWorkOf(task, wakes);
  if (!bus || !file) return bus ? bus : file;
  return [bus, file](size_t wake) {
    bus(wake);
    file(wake);
  };
}

}  // namespace rawwork
