/*
 * Reads one named parameter set from a JSON file on board and turns it into the bytes of a
 * set-parameter request. Control runs from create through init, which checks and reads the file,
 * keeps the properties part and picks the fields of the set, then on to buildParamCommand, which a
 * table drives through buildFromTable. For each field the text is looked up by key, parsed by its
 * kind and stored at its offset. The order matters, because getFieldValue finds nothing until init
 * has filled the fields.
 */
#include "mission/startracker/ArcsecJsonParamBase.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/obc/FilesystemHelper.h"
#include "mission/obc/GroundPath.h"

using nlohmann::json;

namespace {

constexpr const char* INIT_CONTEXT = "ArcsecJsonParamBase::init";

// Reads the whole file into text; false on a read error or past maxSize bytes (text then holds
// maxSize + 1 bytes).
bool readAll(int fd, std::string& text, size_t maxSize) {
  text.clear();
  char chunk[4096];
  // The text may grow one byte past maxSize, which lets the caller tell an oversized file from a
  // read error. With maxSize 5000 the first full chunk adds 4096 bytes, the second is cut to 905,
  // and the loop ends at 5001.
  while (text.size() <= maxSize) {
    ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(chunk, std::min(static_cast<size_t>(got), maxSize + 1 - text.size()));
  }
  return false;
}

bool isWalkable(const json& value) { return value.is_array() || value.is_object(); }

// The leading decimal integer of the text, in the 32-bit signed range.
ReturnCode parseInteger(const std::string& text, int32_t& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for an overflow
  // of this text.
  errno = 0;
  long long parsed = strtoll(start, &end, 10);
  // Text after the number is ignored: "12.7" gives 12, while "abc" leaves end at start.
  if (end == start) return ArcsecJsonParamBase::VALUE_NOT_A_NUMBER;
  if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
    return ArcsecJsonParamBase::VALUE_OUT_OF_RANGE;
  }
  value = static_cast<int32_t>(parsed);
  return RESULT_OK;
}

// The range is checked against 32 bits and not against the width of T, and then the low bits are
// kept. For a uint8_t, "300" becomes 44 and "-1" becomes 255.
template <typename T>
ReturnCode parseLowBits(const std::string& text, T& value) {
  int32_t parsed = 0;
  ReturnCode result = parseInteger(text, parsed);
  if (result == RESULT_OK) value = static_cast<T>(static_cast<uint32_t>(parsed));
  return result;
}

// Converts the text and, when it converts, stores the value little-endian.
template <typename T>
ReturnCode storeLittle(ReturnCode (*parse)(const std::string&, T&), const std::string& text,
                       uint8_t* at) {
  T value{};
  ReturnCode result = parse(text, value);
  if (result == RESULT_OK) SerialCodec::toBytes(value, at, ByteOrder::LITTLE);
  return result;
}

}  // namespace

ArcsecJsonParamBase::ArcsecJsonParamBase(std::string setName) : setName(std::move(setName)) {}

ReturnCode ArcsecJsonParamBase::create(const std::string& boardPath, std::span<uint8_t> buffer) {
  ReturnCode result = init(boardPath);
  if (result != RESULT_OK) {
    warningStream << "ArcsecJsonParamBase::create: Failed to init parameter command for set "
                  << setName << std::endl;
    return result;
  }
  result = buildParamCommand(buffer);
  if (result != RESULT_OK) {
    warningStream << "ArcsecJsonParamBase::create: Failed to create parameter command for set "
                  << setName << std::endl;
    return result;
  }
  return RESULT_OK;
}

ReturnCode ArcsecJsonParamBase::init(const std::string& boardPath) {
  filePath = boardPath;
  // Both are cleared first so that a second init with a failing file cannot leave the set of the
  // earlier one in place.
  properties = nullptr;
  fields = nullptr;
  FilesystemHelper::GroundPath checked;
  ReturnCode result = FilesystemHelper::checkGroundPath(
      boardPath, FilesystemHelper::PathRoots{true, false}, FilesystemHelper::PathUse::READ,
      INIT_CONTEXT, checked);
  if (result != RESULT_OK) return result;
  int fd = checked.openRegular(O_RDONLY);
  // ENOTDIR means that a part of the path before the last is not a directory, so the JSON file
  // cannot exist either.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    warningStream << "ArcsecJsonParamBase::init: JSON file " << boardPath << " does not exist"
                  << std::endl;
    return JSON_FILE_MISSING;
  }
  if (fd < 0) {
    return FilesystemHelper::refusePath(INIT_CONTEXT, boardPath,
                                        errno == EINVAL ? "not a regular file" : strerror(errno));
  }
  std::string text;
  bool whole = readAll(fd, text, MAX_FILE_SIZE);
  close(fd);
  if (!whole) {
    return refuse("init", JSON_FILE_INVALID,
                  text.size() > MAX_FILE_SIZE ? "file over 1 MiB" : "file cannot be read");
  }
  result = parseDocument(text);
  if (result != RESULT_OK) return result;
  return initSet();
}

ReturnCode ArcsecJsonParamBase::parseDocument(const std::string& text) {
  try {
    bool tooDeep = false;
    // The callback sees the nesting depth during parsing, so a deep document is cut off before it
    // is built up. tooDeep latches, and every later event is then discarded as well.
    json::parser_callback_t limitDepth = [&tooDeep](int depth, json::parse_event_t, json&) {
      tooDeep = tooDeep || depth > MAX_DEPTH;
      return !tooDeep;
    };
    // The last argument turns off parse exceptions: broken text gives a discarded value instead.
    // The catch remains for others, such as a failed allocation.
    json document = json::parse(text, limitDepth, false);
    if (tooDeep) return refuse("init", JSON_FILE_INVALID, "nested too deeply");
    if (document.is_discarded()) return refuse("init", JSON_FILE_INVALID, "no JSON document");
    if (!document.is_object()) return refuse("init", JSON_FILE_INVALID, "top level not an object");
    auto found = document.find("properties");
    // A document without the key leaves properties null, which initSet then reports as
    // SET_NOT_PRESENT.
    if (found == document.end()) return RESULT_OK;
    if (!isWalkable(*found)) {
      return refuse("init", JSON_FILE_INVALID, "\"properties\" neither array nor object");
    }
    properties = std::move(*found);
    return RESULT_OK;
  } catch (const std::exception& e) {
    return refuse("init", JSON_FILE_INVALID, e.what());
  }
}

ReturnCode ArcsecJsonParamBase::initSet() {
  if (isWalkable(properties)) {
    // Iterating a JSON object gives its values, so array and object work alike here. The first
    // entry with the right name wins, and later duplicates are not looked at.
    for (const json& entry : properties) {
      if (!entry.is_object()) {
        return refuse("initSet", JSON_FILE_INVALID, "a set entry is not an object");
      }
      auto name = entry.find("name");
      if (name == entry.end() || !name->is_string() ||
          name->get_ref<const std::string&>() != setName) {
        continue;
      }
      auto found = entry.find("fields");
      if (found == entry.end()) {
        // The set exists but has no fields: initSet succeeds, and each getFieldValue then gives
        // FIELD_NOT_PRESENT.
        fields = nullptr;
      } else if (!isWalkable(*found)) {
        return refuse("initSet", JSON_FILE_INVALID, "\"fields\" neither array nor object");
      } else {
        fields = *found;
      }
      return RESULT_OK;
    }
  } else if (!properties.is_null()) {
    return refuse("initSet", JSON_FILE_INVALID, "\"properties\" neither array nor object");
  }
  warningStream << "ArcsecJsonParamBase::initSet: Set " << setName << "not present in json file"
                << std::endl;
  return SET_NOT_PRESENT;
}

ReturnCode ArcsecJsonParamBase::getFieldValue(const std::string& key, std::string& value) const {
  if (!isWalkable(fields)) return FIELD_NOT_PRESENT;
  // Entries are checked in order, so a malformed entry ahead of the key refuses the lookup, while
  // one behind it goes unnoticed.
  for (const json& entry : fields) {
    if (!entry.is_object()) {
      return refuse("getFieldValue", JSON_FILE_INVALID, "a field entry is not an object", key);
    }
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() || name->get_ref<const std::string&>() != key) {
      continue;
    }
    auto found = entry.find("value");
    if (found == entry.end() || !found->is_string()) {
      return refuse("getFieldValue", VALUE_NOT_A_NUMBER, "\"value\" missing or not a string", key);
    }
    value = found->get_ref<const std::string&>();
    // An empty text has no leading number, so without this the parsers would answer
    // VALUE_NOT_A_NUMBER.
    if (value.empty()) value.assign(1, '0');
    return RESULT_OK;
  }
  return FIELD_NOT_PRESENT;
}

void ArcsecJsonParamBase::writeParamHeader(uint8_t* buffer, uint8_t parameterId) {
  buffer[0] = arcsec::KIND_SET_PARAMETER;
  buffer[1] = parameterId;
}

ReturnCode ArcsecJsonParamBase::parseFloatValue(const std::string& text, float& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  float parsed = strtof(start, &end);
  if (end == start) return VALUE_NOT_A_NUMBER;
  // strtof gives infinity on overflow, as for "1e50", and also accepts the words inf and nan; all
  // of these stop here.
  if (!std::isfinite(parsed)) return VALUE_OUT_OF_RANGE;
  value = parsed;
  return RESULT_OK;
}

ReturnCode ArcsecJsonParamBase::parseInt8Value(const std::string& text, uint8_t& value) {
  return parseLowBits(text, value);
}

ReturnCode ArcsecJsonParamBase::parseInt16Value(const std::string& text, uint16_t& value) {
  return parseLowBits(text, value);
}

ReturnCode ArcsecJsonParamBase::parseInt32Value(const std::string& text, uint32_t& value) {
  return parseLowBits(text, value);
}

ReturnCode ArcsecJsonParamBase::writeField(const arcsecjson::Field& field, const std::string& text,
                                           uint8_t* at) {
  ReturnCode result = RESULT_OK;
  switch (field.kind) {
    case arcsecjson::Kind::INT8:
      result = storeLittle<uint8_t>(parseInt8Value, text, at);
      break;
    case arcsecjson::Kind::INT16:
      result = storeLittle<uint16_t>(parseInt16Value, text, at);
      break;
    case arcsecjson::Kind::INT32:
      result = storeLittle<uint32_t>(parseInt32Value, text, at);
      break;
    case arcsecjson::Kind::FLOAT:
      result = storeLittle<float>(parseFloatValue, text, at);
      break;
  }
  if (result == VALUE_NOT_A_NUMBER) {
    return refuse("buildParamCommand", result, "value has no leading number", field.key);
  }
  if (result != RESULT_OK) {
    return refuse("buildParamCommand", result, "value out of range", field.key);
  }
  return RESULT_OK;
}

ReturnCode ArcsecJsonParamBase::buildFromTable(const arcsecjson::ParamSet& set,
                                               std::span<uint8_t> buffer) {
  // This one check covers every write below as long as each field of the table ends within
  // set.size.
  if (buffer.size() < set.size) {
    warningStream << "ArcsecJsonParamBase::buildParamCommand: Buffer of " << buffer.size()
                  << " bytes too short for set " << setName << std::endl;
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  writeParamHeader(buffer.data(), set.parameterId);
  for (const arcsecjson::Field& field : set.fields) {
    std::string text;
    ReturnCode result = getFieldValue(field.key, text);
    if (result == RESULT_OK) result = writeField(field, text, buffer.data() + field.offset);
    // A failing field ends the build with the header and the earlier fields already written, so
    // the buffer is to be used only on RESULT_OK.
    if (result != RESULT_OK) return result;
  }
  return RESULT_OK;
}

ReturnCode ArcsecJsonParamBase::refuse(const char* function, ReturnCode code, const char* reason,
                                       const std::string& key) const {
  warningStream << "ArcsecJsonParamBase::" << function << ": JSON file " << filePath << ", set "
                << setName;
  if (!key.empty()) warningStream << ", key " << key;
  warningStream << ": " << reason << std::endl;
  return code;
}
