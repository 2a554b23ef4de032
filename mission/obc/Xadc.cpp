#include "mission/obc/Xadc.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"

namespace {

void printLine(const char* text, const std::string& path, uint32_t more) {
  warningStream << text << path;
  warningStream << RepeatedLine::countSuffix(more) << std::endl;
}

constexpr const char* OPEN_FAILED = "Xadc::readValFromFile: Failed to open file ";
constexpr const char* READ_FAILED = "Xadc::readValFromFile: Failed to read string from file ";

// What makes a kept descriptor name another file than its path, or none: a name removed or
// replaced in the folder, the folder itself moved or removed. Writes into a file do not.
constexpr uint32_t FOLDER_CHANGES = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR;

// No number, or one no float holds: the caller's value must not turn into a valid 0.
ReturnCode convert(const char* text, float& value) {
  char* end = nullptr;
  errno = 0;
  float parsed = strtof(text, &end);
  if (end == text || errno == ERANGE || !std::isfinite(parsed)) return RESULT_FAILED;
  value = parsed;
  return RESULT_OK;
}

ReturnCode convert(const char* text, int& value) {
  char* end = nullptr;
  errno = 0;
  long parsed = strtol(text, &end, 10);
  if (end == text || errno == ERANGE || parsed > INT32_MAX || parsed < INT32_MIN) {
    return RESULT_FAILED;
  }
  value = static_cast<int>(parsed);
  return RESULT_OK;
}

}  // namespace

Xadc::Xadc() {
  const char* paths[] = {xadc::TEMP_RAW,    xadc::TEMP_OFFSET,  xadc::TEMP_SCALE,
                         xadc::VCCINT_RAW,  xadc::VCCINT_SCALE, xadc::VCCPINT_RAW,
                         xadc::VCCPINT_SCALE};
  for (size_t i = 0; i < files.size(); i++) {
    files[i].boardPath = paths[i];
    files[i].path = FixedPaths::resolve(paths[i]);
  }
  folder = FixedPaths::resolve(xadc::IIO_DEVICE);
  // Without it every read checks its own file (one more call per file).
  if (!folder.empty()) changesFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

Xadc::~Xadc() {
  for (File& file : files) drop(file);
  if (changesFd >= 0) close(changesFd);
}

void Xadc::drop(File& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
}

void Xadc::noticeChanges() {
  if (changesFd < 0) return;
  bool changed = false;
  if (folderWatch < 0) {
    folderWatch = inotify_add_watch(changesFd, folder.c_str(), FOLDER_CHANGES);
    if (folderWatch < 0) return;
    // Files opened while nothing watched may have been replaced unseen.
    changed = true;
  }
  alignas(inotify_event) char events[4096];
  for (;;) {
    ssize_t got = read(changesFd, events, sizeof(events));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    changed = true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->wd == folderWatch && (event->mask & (IN_IGNORED | IN_MOVE_SELF)) != 0) {
        // The watch no longer follows the path: set up again at the next reading.
        if ((event->mask & IN_IGNORED) == 0) inotify_rm_watch(changesFd, folderWatch);
        folderWatch = -1;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (changed) {
    for (File& file : files) drop(file);
  }
}

Xadc::File* Xadc::fileOf(const char* boardPath) {
  // The callers pass the path constants themselves: the texts are compared only otherwise.
  for (File& file : files) {
    if (file.boardPath == boardPath) return &file;
  }
  for (File& file : files) {
    if (strcmp(file.boardPath, boardPath) == 0) return &file;
  }
  return nullptr;
}

bool Xadc::open(File& file) {
  if (file.fd >= 0) return true;
  file.fd = file.path.empty() ? -1 : ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    file.openFailed.occurred([&](uint32_t more) { printLine(OPEN_FAILED, file.path, more); });
    return false;
  }
  return true;
}

bool Xadc::readText(File& file, char (&buf)[15]) {
  memset(buf, 0, sizeof(buf));
  ssize_t got = -1;
  for (int attempt = 0; attempt < 2 && got < 0; attempt++) {
    if (!open(file)) return false;
    got = pread(file.fd, buf, sizeof(buf) - 1, 0);
    struct stat info {};
    // Gone (a device error, or, with no watch on the folder, a file removed): opened again
    // once, at once.
    if (got < 0 || (folderWatch < 0 && fstat(file.fd, &info) == 0 && info.st_nlink == 0)) {
      drop(file);
      got = -1;
    }
  }
  // The first line only, as a line reader would take it.
  char* end = static_cast<char*>(memchr(buf, '\n', got > 0 ? static_cast<size_t>(got) : 0));
  if (end != nullptr) end[1] = '\0';
  if (got <= 0) {
    if (got == 0) {
      file.readFailed.occurred([&](uint32_t more) { printLine(READ_FAILED, file.path, more); });
    }
    return false;
  }
  return true;
}

void Xadc::settle() {
  for (File& file : files) {
    file.openFailed.settle([&](uint32_t more) { printLine(OPEN_FAILED, file.path, more); });
    file.readFailed.settle([&](uint32_t more) { printLine(READ_FAILED, file.path, more); });
  }
}

template <typename T>
ReturnCode Xadc::readValue(const char* path, T& value) {
  File* file = fileOf(path);
  if (file == nullptr) return RESULT_FAILED;
  char buf[15];
  if (!readText(*file, buf)) return RESULT_FAILED;
  constexpr bool asFloat = std::is_same_v<T, float>;
  Conversion& last = file->last;
  if (!last.valid || last.asFloat != asFloat || memcmp(last.text, buf, sizeof(buf)) != 0) {
    memcpy(last.text, buf, sizeof(buf));
    last.asFloat = asFloat;
    last.valid = true;
    if constexpr (asFloat) {
      last.result = convert(buf, last.floatValue);
    } else {
      last.result = convert(buf, last.intValue);
    }
  }
  if (last.result != RESULT_OK) return last.result;
  if constexpr (asFloat) {
    value = last.floatValue;
  } else {
    value = last.intValue;
  }
  return RESULT_OK;
}

ReturnCode Xadc::readValFromFile(const char* path, float& value) {
  noticeChanges();
  return readValue(path, value);
}

ReturnCode Xadc::readValFromFile(const char* path, int& value) {
  noticeChanges();
  return readValue(path, value);
}

ReturnCode Xadc::getTemperature(float& temperature) {
  int raw = 0;
  int offset = 0;
  float scale = 0;
  noticeChanges();
  ReturnCode result = readValue(xadc::TEMP_RAW, raw);
  if (result == RESULT_OK) result = readValue(xadc::TEMP_OFFSET, offset);
  if (result == RESULT_OK) result = readValue(xadc::TEMP_SCALE, scale);
  if (result != RESULT_OK) return result;
  int64_t sum = static_cast<int64_t>(raw) + offset;
  temperature = static_cast<float>(sum) * scale / 1000.0f;
  return RESULT_OK;
}

ReturnCode Xadc::readVoltage(const char* rawPath, const char* scalePath, float& voltage) {
  float raw = 0;
  float scale = 0;
  noticeChanges();
  ReturnCode result = readValue(rawPath, raw);
  if (result == RESULT_OK) result = readValue(scalePath, scale);
  if (result != RESULT_OK) return result;
  // The raw value is cut towards zero first.
  voltage = std::trunc(raw) * scale;
  return RESULT_OK;
}

ReturnCode Xadc::getVccPint(float& vccPint) {
  return readVoltage(xadc::VCCPINT_RAW, xadc::VCCPINT_SCALE, vccPint);
}

ReturnCode Xadc::getVccInt(float& vccInt) {
  return readVoltage(xadc::VCCINT_RAW, xadc::VCCINT_SCALE, vccInt);
}
