#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/core/returnvalues/ReturnCode.h"

// The board's persistent scratch buffer, a small key-value store that survives reboots,
// reached only through the board tool "xsc_scratch". Values are decimal integers.
namespace scratch {

static constexpr ReturnCode SCRATCH_KEY_MISSING = makeReturnCode(ifid::SCRATCH_BUFFER, 0x00);

constexpr const char* ALLOC_FAILURE_COUNT = "ALLOCERR";
constexpr const char* PREFERRED_SDC_KEY = "PREFSD";

// Numbers the temporary files of one module's reads, "/tmp/sro0" to "/tmp/sro255", wrapping.
// Each module that reads keeps its own.
using ReadCounter = std::atomic<uint8_t>;

// Reads the key into value. SCRATCH_KEY_MISSING when the store does not hold the key or the
// tool's answer has no "="; a text after "=" that is no number leaves value unchanged and is
// still RESULT_OK; a number beyond 32 bits is RESULT_FAILED. The temporary file is always
// removed.
ReturnCode readNumber(const std::string& key, int& value, ReadCounter& counter);
ReturnCode writeNumber(const std::string& key, int value);

}  // namespace scratch

// Counts one more allocation failure in the scratch buffer ("ALLOCERR").
ReturnCode incrementAllocFailureCount();
