#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "sim/framework/WatchedFile.h"

namespace sim {

// The faults of a run directory's fault file, one per model of a host run, read again only after
// the file changed (see WatchedFile). `read(path, index)` gives one model's fault from the file,
// missing or not. Models ask from the bus's threads, so the cache is locked.
template <typename Fault, size_t N>
class FaultFileCache {
 public:
  using Reader = std::function<Fault(const std::string& path, size_t index)>;

  FaultFileCache(std::string path_, Reader read_)
      : path(std::move(path_)), read(std::move(read_)), watch(path) {}

  Fault faultOf(size_t index) {
    std::lock_guard<std::mutex> guard(lock);
    if (watch.changed()) {
      for (size_t k = 0; k < N; k++) faults[k] = read(path, k);
    }
    return faults[index];
  }

 private:
  std::mutex lock;
  std::string path;
  Reader read;
  WatchedFile watch;
  std::array<Fault, N> faults{};
};

}  // namespace sim
