#include "mission/obc/NVMParameterBase.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "framework/core/memory/HasFileSystemIF.h"
#include "mission/obc/AtomicFile.h"

NVMParameterBase::NVMParameterBase(std::string fullName) : fullName(std::move(fullName)) {}

namespace {

// Parses the whole file as one document; false with the library's text in error.
bool parseFile(const std::string& path, nlohmann::json& out, std::string& error) {
  try {
    std::ifstream file(path);
    out = nlohmann::json::parse(file);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace

ReturnCode NVMParameterBase::readJsonFile() {
  std::error_code ec;
  // Anything at the path counts; what cannot be read is a parse failure below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(fullName, ec))) {
    return HasFileSystemIF::FILE_DOES_NOT_EXIST;
  }
  nlohmann::json parsed;
  std::string error;
  if (parseFile(fullName, parsed, error)) {
    json = std::move(parsed);
    return RESULT_OK;
  }
  warningStream << "Reading JSON file failed with error " << error << std::endl;
  // The last good state kept beside the file stands in for it.
  std::string ignored;
  const std::string kept = atomicfile::keptCopyOf(fullName);
  if (std::filesystem::exists(kept, ec) && parseFile(kept, parsed, ignored)) {
    infoStream << "NVMParameterBase::readJsonFile: Taking the kept copy " << kept << std::endl;
    json = std::move(parsed);
    return RESULT_OK;
  }
  return RESULT_FAILED;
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
  if (!atomicfile::replaceKeepingCopy(fullName, text)) {
    warningStream << "Writing JSON file failed with error " << std::strerror(errno) << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}
