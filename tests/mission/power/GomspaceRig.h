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

namespace gstest {

template <typename F>
bool eventually(F condition, int timeoutMs = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// True when every connection can be opened again: none was left open.
inline bool allConnectionsFree() {
  std::vector<csp_conn_t*> opened;
  for (int i = 0; i < 10; i++) {
    csp_conn_t* conn = csp_connect(CSP_PRIO_NORM, 5, 7, 0, CSP_O_NONE);
    if (conn == nullptr) break;
    opened.push_back(conn);
  }
  const bool all = opened.size() == 10 && csp_connect(CSP_PRIO_NORM, 5, 7, 0, CSP_O_NONE) == nullptr;
  for (auto* conn : opened) csp_close(conn);
  return all;
}

// The stack as the CSP interface starts it, and the four simulators on "can0". Every case is a
// process of its own; TearDown proves that nothing leaked.
class GomspaceRig : public ::testing::Test {
 protected:
  void SetUp() override {
    csp::setCanPortOpener(platform::hostCanPortOpener());
    ASSERT_EQ(csp_init(1), CSP_ERR_NONE);
    ASSERT_EQ(csp_buffer_init(10, 300), CSP_ERR_NONE);
    csp_iface_t* iface = csp_can_socketcan_init("can0", 1000, 0);
    ASSERT_NE(iface, nullptr);
    ASSERT_EQ(csp_route_set(CSP_DEFAULT_ROUTE, iface, CSP_NODE_MAC), CSP_ERR_NONE);
    ASSERT_EQ(csp_route_start_task(500, 0), CSP_ERR_NONE);
    sims = std::make_unique<sim::gomspace::GomspaceSimulators>(platform::SimCanBus::named("can0")->attach());
    sims->start();
  }

  void TearDown() override {
    EXPECT_TRUE(eventually([] { return csp_buffer_remaining() == 10; })) << csp_buffer_remaining();
    EXPECT_TRUE(allConnectionsFree());
    sims.reset();
  }

  std::unique_ptr<sim::gomspace::GomspaceSimulators> sims;
};

}  // namespace gstest
