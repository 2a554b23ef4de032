/*
 * Reads and writes numbers kept under text keys by running the xsc_scratch shell tool. A read
 * sends the tool's output to a numbered file under /tmp, takes the number after "=" in its first
 * line and deletes the file; a write passes the number on the command line. Both first check that
 * the board tools are available, and the failure counter's increment chains one read and one
 * write.
 */
#include "mission/obc/scratchApi.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/BoardShell.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/shellStatus.h"
#include "mission/startup/utility.h"

namespace scratch {

namespace {

enum class Parsed { NUMBER, NO_NUMBER, OUT_OF_RANGE };

// What std::stoi takes: leading white space, a sign, decimal digits; the rest is ignored.
Parsed parseDecimal(const char* text, int& value) {
  while (isspace(static_cast<unsigned char>(*text))) text++;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  if (!isdigit(static_cast<unsigned char>(*text))) return Parsed::NO_NUMBER;
  int64_t magnitude = 0;
  bool tooLarge = false;
  for (; isdigit(static_cast<unsigned char>(*text)); text++) {
    // Digits stop being added once the magnitude passes 2^32, so a text of any length cannot
    // overflow the 64-bit value; tooLarge then marks it out of range.
    if (magnitude <= INT64_C(1) << 32) magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > INT64_C(1) << 32) tooLarge = true;
  }
  // The sign is applied before the range check, so "-2147483648" is accepted while "2147483648" is
  // OUT_OF_RANGE.
  int64_t result = negative ? -magnitude : magnitude;
  if (tooLarge || result > INT32_MAX || result < INT32_MIN) return Parsed::OUT_OF_RANGE;
  value = static_cast<int>(result);
  return Parsed::NUMBER;
}

bool toolsRefused(const char* context) {
  if (BoardShell::toolsAvailable()) return false;
  errorStream << context << ": Board tools unavailable, command not run" << std::endl;
  return true;
}

// Runs the command; RESULT_OK for exit status 0, else the exit status reported.
ReturnCode runReported(const std::string& command, const char* context) {
  shellstatus::Outcome outcome = shellstatus::run(command);
  if (!outcome.ran || outcome.status != 0) {
    shellstatus::report(outcome, context);
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

// Reads the first line of the file, without its line end; false when there is none.
bool readFirstLine(const std::string& path, char* line, size_t size) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  bool read = fgets(line, static_cast<int>(size), file) != nullptr;
  fclose(file);
  if (read) line[strcspn(line, "\n")] = '\0';
  return read;
}

}  // namespace

ReturnCode readNumber(const std::string& key, int& value, ReadCounter& counter) {
  if (toolsRefused("scratch::readToFile")) return RESULT_FAILED;
  // The number is eight bits wide, so file names run from sro0 to sro255 and then start again.
  uint8_t number = counter.fetch_add(1);
  std::string file = FixedPaths::resolve(("/tmp/sro" + std::to_string(number)).c_str());
  if (file.empty()) return RESULT_FAILED;
  std::string command = "xsc_scratch read " + key + " > " + file;
  shellstatus::Outcome outcome = shellstatus::run(command);
  // Exit status 1 gets its own return code, so a caller can tell an absent key from a command that
  // failed otherwise.
  if (outcome.ran && outcome.status == 1) {
    warningStream << "scratch::readToFile: Key " << key << " does not exist" << std::endl;
    unlink(file.c_str());
    return SCRATCH_KEY_MISSING;
  }
  if (!outcome.ran || outcome.status != 0) {
    shellstatus::report(outcome, "scratch::readToFile");
    unlink(file.c_str());
    return RESULT_FAILED;
  }
  char line[256];
  bool haveLine = readFirstLine(file, line, sizeof(line));
  // The line is already in memory, so the file goes before the parsing and no later return leaves
  // it behind.
  unlink(file.c_str());
  if (!haveLine) return RESULT_FAILED;
  const char* equals = strchr(line, '=');
  if (equals == nullptr) {
    warningStream << "scratch::readNumber: Output file format invalid, no \"=\" found"
                  << std::endl;
    return SCRATCH_KEY_MISSING;
  }
  // With a first line "A=42" parsing starts at "42"; only NUMBER stores into value.
  switch (parseDecimal(equals + 1, value)) {
    case Parsed::NUMBER:
      return RESULT_OK;
    case Parsed::NO_NUMBER:
      warningStream << "scratch::readNumber: stoi call failed with stoi" << std::endl;
      return RESULT_OK;
    case Parsed::OUT_OF_RANGE:
      warningStream << "scratch::readNumber: stoi call failed with stoi" << std::endl;
      return RESULT_FAILED;
  }
  return RESULT_FAILED;
}

ReturnCode writeNumber(const std::string& key, int value) {
  if (toolsRefused("scratch::writeNumber")) return RESULT_FAILED;
  return runReported("xsc_scratch write " + key + " " + std::to_string(value),
                     "scratch::writeNumber");
}

}  // namespace scratch

ReturnCode incrementAllocFailureCount() {
  static scratch::ReadCounter counter{0};
  int count = 0;
  // A failed read ends the increment without a write, so a missing key is not created with 1.
  ReturnCode result = scratch::readNumber(scratch::ALLOC_FAILURE_COUNT, count, counter);
  if (result != RESULT_OK) return result;
  if (scratch::toolsRefused("scratch::writeNumber")) return RESULT_FAILED;
  // Unsigned arithmetic keeps the step defined at the top of the range: 2147483647 becomes
  // 2147483648, where an int would overflow.
  uint32_t next = static_cast<uint32_t>(count) + 1U;
  return scratch::runReported(
      std::string("xsc_scratch write ") + scratch::ALLOC_FAILURE_COUNT + " " + std::to_string(next),
      "scratch::writeNumber");
}
