/*
 * Sends numbered frames through ports attached to named in-process buses and checks what the other
 * ports receive. A bus is found by its name, so ports attached under one name share its queues'
 * traffic, counters, hook and timing. Ports are attached before sending, and a frame's id serves
 * as its sequence number, which makes loss, repetition and order visible at the receiver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/SimCanBus.h"

namespace {

// The id holds the whole number, while the first data byte keeps just its low 8 bits: 300 gives id
// 300 and byte 44.
CanFrame frameNumber(uint32_t n, uint8_t dlc = 8) {
  CanFrame frame;
  frame.id = n;
  frame.dlc = dlc;
  frame.data[0] = static_cast<uint8_t>(n);
  return frame;
}

}  // namespace

TEST(SimCanBus, EveryOtherPortSeesTheFramesInOrder) {
  platform::SimCanBus* bus = platform::SimCanBus::named("canA");
  ASSERT_EQ(bus, platform::SimCanBus::named("canA"));
  CanPortIF* a = bus->attach();
  CanPortIF* b = bus->attach();
  CanPortIF* c = bus->attach();
  // Even numbers go out from a and odd ones from c, so b must merge both senders in sending order,
  // and the first frame a can see is number 1.
  for (uint32_t n = 0; n < 50; n++) ASSERT_TRUE((n % 2 == 0 ? a : c)->send(frameNumber(n)));
  for (uint32_t n = 0; n < 50; n++) {
    CanFrame got;
    ASSERT_EQ(b->receive(got, 100), CanPortIF::Receive::FRAME);
    EXPECT_EQ(got.id, n);
  }
  CanFrame got;
  ASSERT_EQ(a->receive(got, 100), CanPortIF::Receive::FRAME);
  EXPECT_EQ(got.id, 1U) << "a port never sees its own frames";
  EXPECT_EQ(platform::SimCanBus::named("canB")->attach()->receive(got, 20),
            CanPortIF::Receive::TIMEOUT)
      << "buses are apart";
  EXPECT_EQ(bus->counters().sent, 50U);
  // Each of the 50 frames counts once for each of the two ports that did not send it.
  EXPECT_EQ(bus->counters().delivered, 100U);
}

// Receivers waiting on one port all wake for bursts into the empty queue (only the first frame
// of a burst wakes them): every frame is taken once, none waits for a time-out. The receiver of
// the very first frame stays away until the end, so the others must have woken for that burst.
TEST(SimCanBus, WaitingReceiversTakeEveryFrameOfABurst) {
  platform::SimCanBus* bus = platform::SimCanBus::named("canC");
  CanPortIF* sender = bus->attach();
  CanPortIF* shared = bus->attach();
  constexpr uint32_t BURSTS = 20;
  constexpr uint32_t EACH = 40;
  std::atomic<uint32_t> taken{0};
  std::atomic<bool> stop{false};
  std::atomic<size_t> waiting{0};
  std::atomic<size_t> finished{0};
  // Sized before the threads start and not resized later, so each receiver can append to its own
  // list without a lock. The lists are read after the joins.
  std::vector<std::vector<uint32_t>> seen(3);
  std::vector<std::thread> receivers;
  for (size_t r = 0; r < seen.size(); r++) {
    receivers.emplace_back([&, r] {
      CanFrame got;
      waiting++;
      while (!stop.load()) {
        // The 5 s time-out is longer than the 3 s deadline below, so a receiver that missed its
        // wake-up cannot be rescued by the time-out and still pass. A result without a frame leads
        // back to the check of stop.
        if (shared->receive(got, 5000) != CanPortIF::Receive::FRAME) continue;
        seen[r].push_back(got.id);
        taken++;
        // Blocks until stop is no longer false, which keeps this receiver out of all later bursts.
        if (got.id == 0) stop.wait(false);
      }
      finished++;
    });
  }
  // Each receiver waits on the empty queue before the first burst (its wait follows at once).
  while (waiting.load() < receivers.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (uint32_t burst = 0; burst < BURSTS; burst++) {
    for (uint32_t n = 0; n < EACH; n++) ASSERT_TRUE(sender->send(frameNumber(burst * EACH + n)));
    // The pause gives the receivers time to empty the queue, so that the next burst again starts
    // on an empty one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (taken.load() < BURSTS * EACH && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(taken.load(), BURSTS * EACH) << "a frame waited for a time-out";
  stop = true;
  // The receiver that took frame 0 sleeps on stop itself, not on the port, so wake() would not
  // reach it.
  stop.notify_all();
  while (finished.load() < receivers.size()) {
    // Repeated until all have finished, because a receiver may pass its check of stop just before
    // the flag is set and enter receive after an earlier wake.
    shared->wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& receiver : receivers) receiver.join();
  // Ids run from 0 to 20 * 40 - 1 = 799, so one flag for each id reveals a frame taken twice.
  std::vector<bool> once(BURSTS * EACH, false);
  for (const auto& ids : seen) {
    for (size_t i = 0; i < ids.size(); i++) {
      ASSERT_LT(ids[i], once.size());
      EXPECT_FALSE(once[ids[i]]) << "frame " << ids[i] << " taken twice";
      once[ids[i]] = true;
      if (i > 0) {
        EXPECT_LT(ids[i - 1], ids[i]) << "each receiver takes them in order";
      }
    }
  }
}

TEST(SimCanBus, AFullQueueDropsAndCountsWithoutBlockingTheSender) {
  platform::SimCanBus* bus = platform::SimCanBus::named("can0");
  CanPortIF* sender = bus->attach();
  CanPortIF* slow = bus->attach();
  const uint32_t total = platform::SimCanBus::QUEUE_DEPTH + 10;
  // Nobody receives during this loop, so the last 10 frames find the queue full. Each send still
  // returns true, and the loss shows up in the counter alone.
  for (uint32_t n = 0; n < total; n++) ASSERT_TRUE(sender->send(frameNumber(n)));
  EXPECT_EQ(bus->counters().droppedQueueFull, 10U);
  CanFrame got;
  ASSERT_EQ(slow->receive(got, 10), CanPortIF::Receive::FRAME);
  EXPECT_EQ(got.id, 0U) << "the oldest frames are kept";
}

TEST(SimCanBus, HooksDropCorruptAndDelay) {
  platform::SimCanBus* bus = platform::SimCanBus::named("can0");
  CanPortIF* a = bus->attach();
  CanPortIF* b = bus->attach();
  // The hook gets the frame by reference, so its change to frame 2 is what the receiver sees. The
  // delay is set in delayMs and takes effect with the DELAY verdict.
  bus->setFrameHook([](CanFrame& frame, uint32_t& delayMs) {
    if (frame.id == 1) return platform::FrameVerdict::DROP;
    if (frame.id == 2) frame.data[0] = 0xFF;
    if (frame.id == 3) {
      delayMs = 100;
      return platform::FrameVerdict::DELAY;
    }
    return platform::FrameVerdict::DELIVER;
  });
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t n = 1; n <= 3; n++) a->send(frameNumber(n));
  // The delay is spent inside send, so the sender's own elapsed time shows it. The limit of 95 ms
  // leaves a little slack below the 100 ms asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
  CanFrame got;
  ASSERT_EQ(b->receive(got, 100), CanPortIF::Receive::FRAME);
  EXPECT_EQ(got.id, 2U);
  EXPECT_EQ(got.data[0], 0xFF);
  ASSERT_EQ(b->receive(got, 100), CanPortIF::Receive::FRAME);
  EXPECT_EQ(got.id, 3U);
  EXPECT_EQ(bus->counters().droppedByHook, 1U);
  EXPECT_EQ(bus->counters().delayedByHook, 1U);
}

TEST(SimCanBus, TimingHoldsEachFrameForItsBitTime) {
  platform::SimCanBus* bus = platform::SimCanBus::named("can0");
  CanPortIF* a = bus->attach();
  bus->attach();
  bus->setBitrate(1000);
  bus->setTiming(true);
  // 500 frames of 8 bytes: 131 bits each, 65.5 ms at 1 Mbit/s.
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t n = 0; n < 500; n++) a->send(frameNumber(n));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST(SimCanBus, HostOpenerAttachesToTheNamedBus) {
  CanPortOpener opener = platform::hostCanPortOpener();
  ASSERT_NE(opener, nullptr);
  // The opener's port and the one attached by name must meet on the same bus, otherwise the frame
  // sent below would not arrive.
  CanPortIF* opened = opener("can1", 1000);
  CanPortIF* other = platform::SimCanBus::named("can1")->attach();
  ASSERT_NE(opened, nullptr);
  ASSERT_TRUE(opened->send(frameNumber(9)));
  CanFrame got;
  EXPECT_EQ(other->receive(got, 100), CanPortIF::Receive::FRAME);
  EXPECT_EQ(opener("", 1000), nullptr);
  EXPECT_EQ(opener("a-name-far-too-long", 1000), nullptr);
}
