#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "framework/core/returnvalues/ReturnCode.h"
#include "mission/startracker/arcsecJsonTables.h"

// One parameter set of the star tracker read from the JSON file: the set entry named like the
// set under "properties", its "fields" by key, written as one set-parameter request content
// (0, parameter id, the values little-endian in the set's order). Made for one command; the
// file is read each time and never written. No exception of the JSON library leaves the class.
class ArcsecJsonParamBase {
 public:
  static constexpr ReturnCode JSON_FILE_MISSING = makeReturnCode(ifid::ARCSEC_JSON_PARAM_BASE, 0x01);
  static constexpr ReturnCode SET_NOT_PRESENT = makeReturnCode(ifid::ARCSEC_JSON_PARAM_BASE, 0x02);
  static constexpr ReturnCode FIELD_NOT_PRESENT = makeReturnCode(ifid::ARCSEC_JSON_PARAM_BASE, 0x03);
  // Not a JSON document, not an object where one is needed, or a file over MAX_FILE_SIZE.
  static constexpr ReturnCode JSON_FILE_INVALID = makeReturnCode(ifid::ARCSEC_JSON_PARAM_BASE, 0x04);
  // "value" missing or not a string, or a text without a leading number.
  static constexpr ReturnCode VALUE_NOT_A_NUMBER = makeReturnCode(ifid::ARCSEC_JSON_PARAM_BASE, 0x05);
  // An integer outside the 32-bit signed range, or a float that overflows or is not finite.
  static constexpr ReturnCode VALUE_OUT_OF_RANGE = makeReturnCode(ifid::ARCSEC_JSON_PARAM_BASE, 0x06);

  static constexpr size_t MAX_FILE_SIZE = 1024 * 1024;
  // Deeper documents are refused: walking or copying one must not exhaust the stack.
  static constexpr int MAX_DEPTH = 32;

  explicit ArcsecJsonParamBase(std::string setName);
  virtual ~ArcsecJsonParamBase() = default;

  // Reads the file at the board path and writes the request content into buffer; the content
  // is then the first getCommandSize() bytes.
  ReturnCode create(const std::string& boardPath, std::span<uint8_t> buffer);
  ReturnCode init(const std::string& boardPath);
  ReturnCode initSet();

  virtual size_t getCommandSize() const = 0;
  virtual ReturnCode buildParamCommand(std::span<uint8_t> buffer) = 0;

  // The first field entry named key; an empty value text reads "0".
  ReturnCode getFieldValue(const std::string& key, std::string& value) const;
  static void writeParamHeader(uint8_t* buffer, uint8_t parameterId);

  // The leading number of the text (see the data model of the file).
  static ReturnCode parseFloatValue(const std::string& text, float& value);
  static ReturnCode parseInt8Value(const std::string& text, uint8_t& value);
  static ReturnCode parseInt16Value(const std::string& text, uint16_t& value);
  static ReturnCode parseInt32Value(const std::string& text, uint32_t& value);

 protected:
  // The one build of every set, driven by its table.
  ReturnCode buildFromTable(const arcsecjson::ParamSet& set, std::span<uint8_t> buffer);

 private:
  // Prints one warning naming file, set and key (where there is one) and gives the code.
  ReturnCode refuse(const char* function, ReturnCode code, const char* reason,
                    const std::string& key = "") const;
  ReturnCode parseDocument(const std::string& text);
  ReturnCode writeField(const arcsecjson::Field& field, const std::string& text, uint8_t* at);

  nlohmann::json properties;
  nlohmann::json fields;
  std::string setName;
  std::string filePath;
};

// A set class: its name, parameter id, size and fields come from its table.
template <const arcsecjson::ParamSet& SET>
class ArcsecJsonParamSet : public ArcsecJsonParamBase {
 public:
  ArcsecJsonParamSet() : ArcsecJsonParamBase(SET.name) {}
  size_t getCommandSize() const override { return SET.size; }
  ReturnCode buildParamCommand(std::span<uint8_t> buffer) override {
    return buildFromTable(SET, buffer);
  }
};

class LogLevel final : public ArcsecJsonParamSet<arcsecjson::LOG_LEVEL> {};
class Limits final : public ArcsecJsonParamSet<arcsecjson::LIMITS> {};
class Mounting final : public ArcsecJsonParamSet<arcsecjson::MOUNTING> {};
class Camera final : public ArcsecJsonParamSet<arcsecjson::CAMERA> {};
class ImageProcessor final : public ArcsecJsonParamSet<arcsecjson::IMAGE_PROCESSOR> {};
class Centroiding final : public ArcsecJsonParamSet<arcsecjson::CENTROIDING> {};
class Lisa final : public ArcsecJsonParamSet<arcsecjson::LISA> {};
class Matching final : public ArcsecJsonParamSet<arcsecjson::MATCHING> {};
class Tracking final : public ArcsecJsonParamSet<arcsecjson::TRACKING> {};
class Validation final : public ArcsecJsonParamSet<arcsecjson::VALIDATION> {};
class Algo final : public ArcsecJsonParamSet<arcsecjson::ALGO> {};
class Subscription final : public ArcsecJsonParamSet<arcsecjson::SUBSCRIPTION> {};
class LogSubscription final : public ArcsecJsonParamSet<arcsecjson::LOG_SUBSCRIPTION> {};
class DebugCamera final : public ArcsecJsonParamSet<arcsecjson::DEBUG_CAMERA> {};
