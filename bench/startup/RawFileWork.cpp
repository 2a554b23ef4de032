#include "bench/startup/RawThreadWork.h"

namespace rawwork {

Work fileWorkOf(const std::string& task, size_t wakes) {
  (void)task;
  (void)wakes;
  return {};
}

}  // namespace rawwork
