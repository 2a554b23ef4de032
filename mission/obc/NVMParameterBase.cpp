#include "mission/obc/NVMParameterBase.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "framework/core/memory/HasFileSystemIF.h"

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
  std::ofstream file(fullName, std::ios::out | std::ios::trunc);
  if (!file.is_open()) {
    warningStream << "Writing JSON file failed with error " << std::strerror(errno) << std::endl;
    return RESULT_FAILED;
  }
  try {
    file << json.dump(4) << "\n";
    file.flush();
  } catch (const std::exception& e) {
    warningStream << "Writing JSON file failed with error " << e.what() << std::endl;
    return RESULT_FAILED;
  }
  if (!file) {
    warningStream << "Writing JSON file failed with error " << std::strerror(errno) << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}
