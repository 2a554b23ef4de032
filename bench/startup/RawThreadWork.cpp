#include "bench/startup/RawThreadWork.h"

namespace rawwork {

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
