#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/SimCanBus.h"
#include "sim/csp/CspNodeHost.h"
#include "sim/gomspace/GomspaceDeviceSim.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

// With nothing to do the host's thread sleeps: no frame, no reply due, its nodes' next tick a
// second away. Stopped, it wakes and ends at once instead of at that tick.
TEST(CspNodeHost, AnIdleHostSleepsAndAStoppedOneEndsAtOnce) {
  platform::SimCanBus* bus = platform::SimCanBus::named("idle-bus");
  ASSERT_NE(bus, nullptr);
  sim::gomspace::GomspaceDeviceSim device(2, sim::gomspace::acuLayout(), "acu");
  sim::EchoNode echo(9);
  sim::CspNodeHost host(bus->attach());
  ASSERT_TRUE(host.add(device));
  ASSERT_TRUE(host.add(echo));
  host.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A 10 ms poll would have woken about 30 times; the device's second ticks at most once.
  EXPECT_LE(host.passes(), 2u);
  const Clock::time_point stopping = Clock::now();
  host.stop();
  EXPECT_LT(msSince(stopping), 500) << "the thread waited for its next tick";
}

// A host without nodes waits for ever; stop() still ends it.
TEST(CspNodeHost, AHostWithoutNodesStopsAtOnce) {
  platform::SimCanBus* bus = platform::SimCanBus::named("empty-bus");
  ASSERT_NE(bus, nullptr);
  sim::CspNodeHost host(bus->attach());
  host.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host.passes(), 0u);
  const Clock::time_point stopping = Clock::now();
  host.stop();
  EXPECT_LT(msSince(stopping), 500);
}
