#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// A file a model reads its faults from, so that it reads it again only after it changed. One
// inotify descriptor of the process, read without blocking at each call, follows the file's
// folder (or, while the folder is missing, the nearest folder above it that exists): inotify
// queues an event inside the writer's own call, so a change made before a call is seen by it.
// Where inotify cannot follow the file, every call says "changed".
class WatchedFile {
 public:
  explicit WatchedFile(const std::string& path);
  ~WatchedFile();
  WatchedFile(const WatchedFile&) = delete;
  WatchedFile& operator=(const WatchedFile&) = delete;

  // True at the first call and whenever the file may differ from what the last true call saw:
  // written, replaced, removed, its folder made or removed, an event lost, or not followed.
  // One caller at a time.
  bool changed();
  // Whether inotify follows the file now (tests).
  bool followed();

 private:
  size_t slot;
  uint64_t seen = UINT64_MAX;
};

}  // namespace sim
