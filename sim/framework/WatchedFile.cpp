#include "sim/framework/WatchedFile.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace sim {

namespace {

// One mask for every watch: adding a watch to a folder another file watches already replaces
// its mask, so all of them ask for the same events.
constexpr uint32_t MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                          IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What tells a folder above a missing one that a folder may have come.
constexpr uint32_t ABOVE_EVENTS =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr uint32_t SELF_GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

enum class Follow { NONE, FOLDER, ABOVE };

struct Entry {
  bool used = false;
  std::string folder;
  std::string name;
  Follow follow = Follow::NONE;
  int wd = -1;
  uint64_t generation = 0;
};

bool missing(int error) { return error == ENOENT || error == ENOTDIR; }

std::string parentOf(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

class Watches {
 public:
  static Watches& instance() {
    // Lives until the process ends: models outlive every static.
    static auto* watches = new Watches();
    return *watches;
  }

  size_t add(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    size_t slot = 0;
    while (slot < entries.size() && entries[slot].used) slot++;
    if (slot == entries.size()) entries.emplace_back();
    Entry& entry = entries[slot];
    entry = Entry{};
    entry.used = true;
    entry.folder = parentOf(path);
    entry.name = path.substr(path.find_last_of('/') + 1);
    return slot;
  }

  void remove(size_t slot) {
    std::lock_guard<std::mutex> guard(lock);
    entries[slot].used = false;
  }

  uint64_t generation(size_t slot) {
    std::lock_guard<std::mutex> guard(lock);
    if (fd == -2) fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Entry& entry = entries[slot];
    if (fd < 0) return ++entry.generation;
    drain();
    // Newly armed or still not followed: the file may differ either way.
    if (entry.follow == Follow::NONE) {
      arm(entry);
      entry.generation++;
    }
    return entry.generation;
  }

  bool followed(size_t slot) {
    std::lock_guard<std::mutex> guard(lock);
    return fd >= 0 && entries[slot].follow == Follow::FOLDER;
  }

 private:
  // Every event queued so far; each moves the generation of the files it may concern.
  void drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        note(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void note(const inotify_event& event) {
    for (Entry& entry : entries) {
      if (!entry.used) continue;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        entry.generation++;
        continue;
      }
      if (entry.follow == Follow::NONE || entry.wd != event.wd) continue;
      if (entry.follow == Follow::ABOVE) {
        if ((event.mask & ABOVE_EVENTS) == 0) continue;
        entry.follow = Follow::NONE;
        entry.generation++;
        continue;
      }
      if (event.len == 0) {
        if ((event.mask & SELF_GONE) == 0) continue;
        entry.follow = Follow::NONE;
        entry.generation++;
        continue;
      }
      if (entry.name == event.name) entry.generation++;
    }
  }

  // Watches the file's folder, or while it is missing the nearest folder above that exists,
  // seen missing below it only after that watch was in place, so that no making is missed.
  void arm(Entry& entry) {
    std::string watchedAbove;
    for (int round = 0; round < 64; round++) {
      const int wd = inotify_add_watch(fd, entry.folder.c_str(), MASK);
      if (wd >= 0) {
        entry.follow = Follow::FOLDER;
        entry.wd = wd;
        return;
      }
      if (!missing(errno)) return;
      std::string above = entry.folder;
      int aboveWd = -1;
      do {
        if (above == "/" || above == ".") return;
        above = parentOf(above);
        aboveWd = inotify_add_watch(fd, above.c_str(), MASK);
        if (aboveWd < 0 && !missing(errno)) return;
      } while (aboveWd < 0);
      if (above == watchedAbove) {
        entry.follow = Follow::ABOVE;
        entry.wd = aboveWd;
        return;
      }
      watchedAbove = above;
    }
  }

  std::mutex lock;
  int fd = -2;  // -2: not opened yet; -1: inotify failed
  std::vector<Entry> entries;
};

}  // namespace

WatchedFile::WatchedFile(const std::string& path) : slot(Watches::instance().add(path)) {}

WatchedFile::~WatchedFile() { Watches::instance().remove(slot); }

bool WatchedFile::changed() {
  const uint64_t now = Watches::instance().generation(slot);
  if (now == seen) return false;
  seen = now;
  return true;
}

bool WatchedFile::followed() { return Watches::instance().followed(slot); }

}  // namespace sim
