#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

// A set of named parameters kept as one JSON document, read from and written to one file in
// non-volatile memory. Insertion and reading touch only the document; the file changes only
// through writeJsonFile.
class NVMParameterBase {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::NVM_PARAMETER_BASE;
  static constexpr ReturnCode NVM_KEY_NOT_FOUND = makeReturnCode(INTERFACE_ID, 0xA0);

  explicit NVMParameterBase(std::string fullName);
  virtual ~NVMParameterBase() = default;

  // FILE_DOES_NOT_EXIST (silent) when nothing is at the path; RESULT_FAILED with a warning when
  // the text does not parse, unless the kept copy of the last write does (then RESULT_OK with
  // an info line). The document is replaced only after a successful parse.
  virtual ReturnCode readJsonFile();
  // Pretty-printed with an indent of 4 and a line end, replacing the file whole (temporary file,
  // fsync, rename, folder fsync), and its kept copy after it. RESULT_FAILED with a warning when
  // it cannot be stored.
  virtual ReturnCode writeJsonFile();

  // A null document becomes an object first. A document of another kind refuses the value:
  // warning line and RESULT_FAILED.
  template <typename T>
  ReturnCode insertValue(const std::string& key, T value);
  // NVM_KEY_NOT_FOUND for a missing key or a document that is no object. Into a number, a
  // member that holds no number (a string, null, an array or object) counts as missing too,
  // with the warning "NVMParameterBase::getValue: Reading <key> failed with error type must be
  // number, but is <kind>"; a boolean reads as 0 or 1. Any other member that does not convert gives a warning and
  // RESULT_FAILED. out is written only on RESULT_OK.
  template <typename T>
  ReturnCode getValue(const std::string& key, T* out) const;

  void setFilePath(const std::string path) { fullName = path; }
  std::string getFilePath() const { return fullName; }

 protected:
  nlohmann::json json;
  std::vector<std::string> keys;
  std::string fullName;
};

template <typename T>
ReturnCode NVMParameterBase::insertValue(const std::string& key, T value) {
  try {
    json[key] = value;
  } catch (const nlohmann::json::exception& e) {
    warningStream << "NVMParameterBase::insertValue: Inserting " << key << " failed with error "
                  << e.what() << std::endl;
    return RESULT_FAILED;
  }
  bool known = false;
  for (const auto& k : keys) {
    if (k == key) {
      known = true;
      break;
    }
  }
  if (!known) {
    keys.push_back(key);
  }
  return RESULT_OK;
}

template <typename T>
ReturnCode NVMParameterBase::getValue(const std::string& key, T* out) const {
  if (out == nullptr) {
    return RESULT_FAILED;
  }
  if (!json.is_object()) {
    return NVM_KEY_NOT_FOUND;
  }
  auto member = json.find(key);
  if (member == json.end()) {
    return NVM_KEY_NOT_FOUND;
  }
  if constexpr (std::is_arithmetic_v<T>) {
    // The library would throw its type error into the caller's task: its text is printed and
    // the member counts as missing, so the caller keeps its default.
    if (!member->is_number() && !member->is_boolean()) {
      warningStream << "NVMParameterBase::getValue: Reading " << key
                    << " failed with error type must be number, but is " << member->type_name()
                    << std::endl;
      return NVM_KEY_NOT_FOUND;
    }
  }
  try {
    T value = member->template get<T>();
    *out = value;
  } catch (const nlohmann::json::exception& e) {
    warningStream << "NVMParameterBase::getValue: Reading " << key << " failed with error "
                  << e.what() << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}
