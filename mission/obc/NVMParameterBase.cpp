#include "mission/obc/NVMParameterBase.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "framework/core/memory/HasFileSystemIF.h"
#include "mission/obc/AtomicFile.h"

NVMParameterBase::NVMParameterBase(std::string fullName) : fullName(std::move(fullName)) {}

ReturnCode NVMParameterBase::readJsonFile() {
  std::error_code ec;
  // Anything at the path counts; what cannot be read is a parse failure below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(fullName, ec))) {
    return HasFileSystemIF::FILE_DOES_NOT_EXIST;
  }
  try {
    std::ifstream file(fullName);
    nlohmann::json parsed = nlohmann::json::parse(file);
    json = std::move(parsed);
  } catch (const std::exception& e) {
    warningStream << "Reading JSON file failed with error " << e.what() << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode NVMParameterBase::writeJsonFile() {
  std::string text;
  try {
    text = json.dump(4) + "\n";
  } catch (const std::exception& e) {
    warningStream << "Writing JSON file failed with error " << e.what() << std::endl;
    return RESULT_FAILED;
  }
  // A parameter file holds state across a restart: replaced whole, never left half written.
  if (!atomicfile::replace(fullName, text)) {
    warningStream << "Writing JSON file failed with error " << std::strerror(errno) << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}
