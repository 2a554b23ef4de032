#pragma once

#include <cstdint>

#include "framework/core/serialize/SerializeIF.h"
#include "framework/datapool/ReadCommitIF.h"

struct PoolCopy;

enum class AccessMode : uint32_t { READ_ONLY = 0, WRITE_ONLY = 1, READ_WRITE = 2 };

// A variable's own copy of one pool entry.
class PoolVariableIF : public SerializeIF, public ReadCommitIF {
 public:
  static constexpr ReturnCode VARIABLE_WRONG_ACCESS_MODE =
      makeReturnCode(ifid::POOL_VARIABLE_IF, 0xA0);
  static constexpr ReturnCode VARIABLE_ENTRY_INVALID = makeReturnCode(ifid::POOL_VARIABLE_IF, 0xA1);

  ~PoolVariableIF() override = default;
  virtual AccessMode getAccessMode() const = 0;
  virtual void setAccessMode(AccessMode mode) = 0;
  virtual LocalPoolId getLocalPoolId() const = 0;
  virtual bool isDataValid() const = 0;
  virtual void setDataValid(bool valid) = 0;

  // The variable's copy to its entry for the set passes, or nullptr for a variable without one.
  PoolCopy* poolCopy() const { return fastCopy; }

 protected:
  PoolCopy* fastCopy = nullptr;
};
