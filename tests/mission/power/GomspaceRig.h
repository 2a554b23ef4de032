#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "hal/csp/csp.h"
#include "mission/power/GomspaceParamTables.h"
#include "mission/power/GomspaceRemoteParam.h"
#include "platform/SimCanBus.h"
#include "sim/gomspace/GomspaceDeviceSim.h"
#include "tests/support/CspTestStack.h"

namespace gstest {

using testsupport::eventually;

// The stack as the CSP interface starts it, and the four simulators on "can0". Every case is a
// process of its own; TearDown proves that nothing leaked.
class GomspaceRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::startCspStack());
    sims = std::make_unique<sim::gomspace::GomspaceSimulators>(
        platform::SimCanBus::named("can0")->attach());
    sims->start();
  }

  void TearDown() override {
    EXPECT_TRUE(eventually([] { return csp_buffer_remaining() == 10; })) << csp_buffer_remaining();
    EXPECT_TRUE(testsupport::allCspConnectionsFree());
    sims.reset();
  }

  std::unique_ptr<sim::gomspace::GomspaceSimulators> sims;
};

}  // namespace gstest
