#pragma once

#include <cstddef>
#include <cstdint>

// The GomSpace devices' parameter tables as the simulators hold them, typed apart from the
// flight client's rows so that a test can hold the two against each other.
namespace sim::gomspace {

enum class Kind : uint8_t { U8, U16, U32, I8, I16, F32, TEXT8 };

constexpr uint8_t bytesOf(Kind kind) {
  switch (kind) {
    case Kind::U8:
    case Kind::I8:
      return 1;
    case Kind::U16:
    case Kind::I16:
      return 2;
    case Kind::U32:
    case Kind::F32:
      return 4;
    case Kind::TEXT8:
      return 8;
  }
  return 1;
}

struct Param {
  const char* name;
  uint16_t address;
  Kind kind;
  uint8_t elements;  // 1 for a single value
};

struct Table {
  const Param* params;
  size_t count;
  size_t imageSize;
};

// Table 4 (housekeeping) and table 1 (configuration) of each device kind.
const Table& pduHk();
const Table& pduConfig();
const Table& acuHk();
const Table& acuConfig();
const Table& p60Hk();
const Table& p60Config();

}  // namespace sim::gomspace
