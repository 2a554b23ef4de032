/*
 * Abstract contract for a collection of pool variables that are registered by pointer and can be
 * counted, with the result codes for its misuse and failures.
 */
#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

class PoolVariableIF;

class DataSetIF {
 public:
  /* Codes share the DATASET interface id, so each needs its own second number. */
  static constexpr ReturnCode SET_VARIABLE_READ_FAILED = makeReturnCode(ifid::DATASET, 0x01);
  static constexpr ReturnCode SET_ALREADY_READ = makeReturnCode(ifid::DATASET, 0x02);
  static constexpr ReturnCode SET_COMMIT_WITHOUT_READ = makeReturnCode(ifid::DATASET, 0x03);
  static constexpr ReturnCode SET_REGISTER_WHILE_READ = makeReturnCode(ifid::DATASET, 0x04);
  static constexpr ReturnCode SET_FULL = makeReturnCode(ifid::DATASET, 0x05);
  static constexpr ReturnCode SET_NULL_VARIABLE = makeReturnCode(ifid::DATASET, 0x06);

  virtual ~DataSetIF() = default;
  virtual ReturnCode registerVariable(PoolVariableIF* variable) = 0;
  virtual uint16_t getVariableCount() const = 0;
};
