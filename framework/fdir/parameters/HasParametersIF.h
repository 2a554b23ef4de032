#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/fdir/parameters/ParameterWrapper.h"

// Domain id in bits 24-31, unique id in bits 16-23, linear start index in bits 0-15.
using ParameterId = uint32_t;

// An object whose parameters can be dumped and loaded.
class HasParametersIF {
 public:
  static constexpr ReturnCode PARAMETER_UNIQUE_ID_UNKNOWN =
      makeReturnCode(ifid::HAS_PARAMETERS_IF, 0x01);
  static constexpr ReturnCode PARAMETER_DOMAIN_UNKNOWN =
      makeReturnCode(ifid::HAS_PARAMETERS_IF, 0x02);
  // The value of a load lies outside the parameter's range.
  static constexpr ReturnCode PARAMETER_VALUE_OUT_OF_RANGE =
      makeReturnCode(ifid::HAS_PARAMETERS_IF, 0x03);

  static constexpr uint8_t getDomain(ParameterId id) { return static_cast<uint8_t>(id >> 24); }
  static constexpr uint8_t getUniqueIdentifierId(ParameterId id) {
    return static_cast<uint8_t>(id >> 16);
  }
  static constexpr uint16_t getIndex(ParameterId id) { return static_cast<uint16_t>(id); }
  static constexpr ParameterId getFullParameterId(uint8_t domainId, uint8_t uniqueId,
                                                  uint16_t index) {
    return (static_cast<uint32_t>(domainId) << 24) | (static_cast<uint32_t>(uniqueId) << 16) |
           index;
  }

  virtual ~HasParametersIF() = default;
  // Points parameterWrapper at the parameter's memory; for a load the helper then copies
  // newValues into it from startAtIndex on.
  virtual ReturnCode fetchParameter(uint8_t domainId, uint8_t uniqueId,
                                    ParameterWrapper* parameterWrapper,
                                    const ParameterWrapper* newValues, uint16_t startAtIndex) = 0;
};
