#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <string>

namespace sim {

// The faults of a run directory's fault file, one per model of a host run, read again only when
// the file changed (its modification time or size); Fault{} (none) for every model while the
// file is missing. `read(path, index)` gives one model's fault from the file. Models ask from
// the bus's threads, so the cache is locked.
template <typename Fault, size_t N>
class FaultFileCache {
 public:
  using Reader = Fault (*)(const std::string& path, size_t index);

  FaultFileCache(std::string path, Reader read) : path(std::move(path)), read(read) {}

  Fault faultOf(size_t index) {
    std::lock_guard<std::mutex> guard(lock);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      faults.fill(Fault{});
      seenSize = -1;
      return Fault{};
    }
    if (info.st_mtim.tv_sec != seen.tv_sec || info.st_mtim.tv_nsec != seen.tv_nsec ||
        info.st_size != seenSize) {
      seen = info.st_mtim;
      seenSize = info.st_size;
      for (size_t k = 0; k < N; k++) faults[k] = read(path, k);
    }
    return faults[index];
  }

 private:
  std::mutex lock;
  std::string path;
  Reader read;
  timespec seen{};
  off_t seenSize = -1;
  std::array<Fault, N> faults{};
};

}  // namespace sim
