#pragma once

#include <array>
#include <cstdint>

#include "framework/datapool/LocalPoolDataSetBase.h"

// A dataset with room for N variables inside the object. Mission datasets derive from it and
// declare their pool variables as members, which register in declaration order.
template <uint8_t N>
class StaticLocalDataSet : public LocalPoolDataSetBase {
 public:
  StaticLocalDataSet(HasLocalDataPoolIF* hkOwner, SetId setId)
      : LocalPoolDataSetBase(hkOwner, setId, nullptr, N, true) {
    setVariableArray(poolVarList.data());
    setPassSteps(passSteps.data());
  }
  explicit StaticLocalDataSet(Sid sid) : LocalPoolDataSetBase(sid, nullptr, N) {
    setVariableArray(poolVarList.data());
    setPassSteps(passSteps.data());
  }
  ~StaticLocalDataSet() override { teardown(); }

 private:
  std::array<PoolVariableIF*, N> poolVarList{};
  std::array<PassStep, N> passSteps{};
};
