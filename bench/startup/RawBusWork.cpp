#include "bench/startup/RawThreadWork.h"

namespace rawwork {

Work busWorkOf(const std::string& task, size_t wakes) {
  (void)task;
  (void)wakes;
  return {};
}

}  // namespace rawwork
