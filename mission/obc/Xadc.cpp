#include "mission/obc/Xadc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"

namespace {

void printLine(const char* text, const std::string& path, uint32_t more) {
  warningStream << text << path;
  warningStream << RepeatedLine::countSuffix(more) << std::endl;
}

constexpr const char* OPEN_FAILED = "Xadc::readValFromFile: Failed to open file ";
constexpr const char* READ_FAILED = "Xadc::readValFromFile: Failed to read string from file ";

}  // namespace

Xadc::Xadc() {
  const char* paths[] = {xadc::TEMP_RAW,    xadc::TEMP_OFFSET,  xadc::TEMP_SCALE,
                         xadc::VCCINT_RAW,  xadc::VCCINT_SCALE, xadc::VCCPINT_RAW,
                         xadc::VCCPINT_SCALE};
  for (size_t i = 0; i < files.size(); i++) {
    files[i].boardPath = paths[i];
    files[i].path = FixedPaths::resolve(paths[i]);
  }
}

Xadc::~Xadc() {
  for (File& file : files) {
    if (file.fd >= 0) close(file.fd);
  }
}

Xadc::File* Xadc::fileOf(const char* boardPath) {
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

bool Xadc::readText(const char* path, char (&buf)[15]) {
  File* file = fileOf(path);
  if (file == nullptr) return false;
  memset(buf, 0, sizeof(buf));
  ssize_t got = -1;
  for (int attempt = 0; attempt < 2 && got < 0; attempt++) {
    if (!open(*file)) return false;
    got = pread(file->fd, buf, sizeof(buf) - 1, 0);
    struct stat info {};
    // Gone (a device error, or a file removed): opened again once, at once.
    if (got < 0 || (fstat(file->fd, &info) == 0 && info.st_nlink == 0)) {
      close(file->fd);
      file->fd = -1;
      got = -1;
    }
  }
  // The first line only, as a line reader would take it.
  char* end = static_cast<char*>(memchr(buf, '\n', got > 0 ? static_cast<size_t>(got) : 0));
  if (end != nullptr) end[1] = '\0';
  if (got <= 0) {
    if (got == 0) {
      file->readFailed.occurred([&](uint32_t more) { printLine(READ_FAILED, file->path, more); });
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

ReturnCode Xadc::readValFromFile(const char* path, float& value) {
  char buf[15];
  if (!readText(path, buf)) return RESULT_FAILED;
  char* end = nullptr;
  errno = 0;
  float parsed = strtof(buf, &end);
  // No number, or one no float holds: the caller's value must not turn into a valid 0.
  if (end == buf || errno == ERANGE || !std::isfinite(parsed)) return RESULT_FAILED;
  value = parsed;
  return RESULT_OK;
}

ReturnCode Xadc::readValFromFile(const char* path, int& value) {
  char buf[15];
  if (!readText(path, buf)) return RESULT_FAILED;
  char* end = nullptr;
  errno = 0;
  long parsed = strtol(buf, &end, 10);
  if (end == buf || errno == ERANGE || parsed > INT32_MAX || parsed < INT32_MIN) {
    return RESULT_FAILED;
  }
  value = static_cast<int>(parsed);
  return RESULT_OK;
}

ReturnCode Xadc::getTemperature(float& temperature) {
  int raw = 0;
  int offset = 0;
  float scale = 0;
  ReturnCode result = readValFromFile(xadc::TEMP_RAW, raw);
  if (result == RESULT_OK) result = readValFromFile(xadc::TEMP_OFFSET, offset);
  if (result == RESULT_OK) result = readValFromFile(xadc::TEMP_SCALE, scale);
  if (result != RESULT_OK) return result;
  int64_t sum = static_cast<int64_t>(raw) + offset;
  temperature = static_cast<float>(sum) * scale / 1000.0f;
  return RESULT_OK;
}

ReturnCode Xadc::readVoltage(const char* rawPath, const char* scalePath, float& voltage) {
  float raw = 0;
  float scale = 0;
  ReturnCode result = readValFromFile(rawPath, raw);
  if (result == RESULT_OK) result = readValFromFile(scalePath, scale);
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
