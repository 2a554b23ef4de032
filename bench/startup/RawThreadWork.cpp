#include "bench/startup/RawThreadWork.h"

namespace rawwork {

Work workOf(const std::string& task, size_t wakes) {
  if (Work work = busWorkOf(task, wakes)) return work;
  return fileWorkOf(task, wakes);
}

}  // namespace rawwork
