#include "mission/obc/Xadc.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"

bool Xadc::readText(const char* path, char (&buf)[15]) {
  std::string resolved = FixedPaths::resolve(path);
  FILE* file = resolved.empty() ? nullptr : fopen(resolved.c_str(), "r");
  if (file == nullptr) {
    warningStream << "Xadc::readValFromFile: Failed to open file " << resolved << std::endl;
    return false;
  }
  memset(buf, 0, sizeof(buf));
  bool read = fgets(buf, sizeof(buf), file) != nullptr;
  fclose(file);
  if (!read) {
    warningStream << "Xadc::readValFromFile: Failed to read string from file " << resolved
                  << std::endl;
  }
  return read;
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
