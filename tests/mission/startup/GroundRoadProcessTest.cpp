// The ground road of the real program under load: back-pressure from the services to the
// socket, a full TC store, a telecommand larger than any store element, the scheduler's reserve
// of the store, and a ground that drops the link.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint16_t STORE_DATA_TOO_LARGE = 0x2801;
constexpr uint16_t STORE_RESERVE_REACHED = 0x4205;

uint32_t unixNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(tv.tv_sec);
}

// The verification reports per telecommand sequence count, in arrival order.
struct Verdicts {
  std::map<uint16_t, std::vector<uint8_t>> bySeq;
  std::vector<uint16_t> accepted;
  size_t seen = 0;

  void take(const std::vector<TmView>& packets) {
    for (; seen < packets.size(); seen++) {
      const TmView& p = packets[seen];
      if (p.service != 1 || p.sourceData.size() < 4) continue;
      const uint16_t seq = be16(p.sourceData, 2) & 0x3FFF;
      bySeq[seq].push_back(p.subservice);
      if (p.subservice == 1) accepted.push_back(seq);
    }
  }
  size_t count(uint16_t seq, uint8_t sub) const {
    auto it = bySeq.find(seq);
    return it == bySeq.end() ? 0 : static_cast<size_t>(std::count(it->second.begin(), it->second.end(), sub));
  }
  bool completed(uint16_t from, uint16_t to) const {
    for (uint16_t seq = from; seq < to; seq++) {
      if (count(seq, 7) == 0 && count(seq, 2) == 0) return false;
    }
    return true;
  }
};

class GroundRoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ground.start()) << ground.ruza.output(); }

  bool until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    return ground.until(
        [&] {
          verdicts.take(ground.packets);
          return done();
        },
        deadline);
  }

  GroundSession ground;
  Verdicts verdicts;
};

}  // namespace

// 300 pings in one write: the services' queues fill, the distributors keep what they cannot
// hand on, the server leaves the rest in the socket, and every ping is executed, in order.
TEST_F(GroundRoad, BurstInOneWriteIsExecutedCompletelyAndInOrder) {
  constexpr uint16_t COUNT = 300;
  ASSERT_TRUE(ground.client.sendAll(pings(1, COUNT)));
  // Service 17 takes ten pings each 1.6 s: about 50 s, with room for a loaded machine.
  ASSERT_TRUE(until([&] { return verdicts.completed(1, COUNT + 1); }, 150s))
      << verdicts.accepted.size() << " accepted\n"
      << ground.ruza.output();
  for (uint16_t seq = 1; seq <= COUNT; seq++) {
    EXPECT_EQ(verdicts.count(seq, 1), 1u) << "telecommand " << seq;
    EXPECT_EQ(verdicts.count(seq, 2), 0u) << "telecommand " << seq;
    EXPECT_EQ(verdicts.count(seq, 7), 1u) << "telecommand " << seq;
  }
  std::vector<uint16_t> inOrder(COUNT);
  for (uint16_t i = 0; i < COUNT; i++) inOrder[i] = static_cast<uint16_t>(i + 1);
  EXPECT_EQ(verdicts.accepted, inOrder);
  EXPECT_EQ(ground.count(17, 2), COUNT);
}

// A whole telecommand longer than the TC store's largest element (2048 bytes) is answered with
// TM[1,2] 0x2801; the ping behind it is executed.
TEST_F(GroundRoad, TelecommandLargerThanAnyStoreElementIsRefusedWithItsReport) {
  Bytes large = encodeTc(17, 1, Bytes(2100 - 13, 0x5A), 40);
  ASSERT_EQ(large.size(), 2100u);
  Bytes ping = encodeTc(17, 1, {}, 41);
  Bytes both = large;
  both.insert(both.end(), ping.begin(), ping.end());
  ASSERT_TRUE(ground.client.sendAll(both));
  ASSERT_TRUE(ground.until([&] { return ground.reported(large, 2) && ground.reported(ping, 7); },
                           20s))
      << ground.ruza.output();
  const TmView* refusal = ground.verification(large, 2);
  ASSERT_GE(refusal->sourceData.size(), 6u);
  EXPECT_EQ(be16(refusal->sourceData, 4), STORE_DATA_TOO_LARGE);
  EXPECT_FALSE(ground.reported(large, 1));
  EXPECT_EQ(ground.count(17, 2), 1u);
}

// The schedule fills the TC store's sub-pool of its telecommands only up to the ground's
// reserve: the insert after is refused with its code, and a ground telecommand of the next
// size still finds an element.
TEST_F(GroundRoad, FullScheduleLeavesTheGroundItsStoreElements) {
  const uint32_t release = unixNow() + 3600;
  auto insert = [&](uint16_t seq) {
    Bytes inner = encodeTc(17, 1, Bytes(100 - 13, 0x11), static_cast<uint16_t>(5000 + seq));
    Bytes data;
    putBe32(data, release);
    data.insert(data.end(), inner.begin(), inner.end());
    return encodeTc(11, 4, data, seq);
  };
  uint16_t seq = 1;
  const Bytes* refused = nullptr;
  std::vector<Bytes> sent;
  sent.reserve(400);
  // In groups the scheduler takes in one cycle, until it refuses.
  while (refused == nullptr && seq < 300) {
    std::vector<Bytes> group;
    for (int i = 0; i < 10; i++) {
      sent.push_back(insert(seq++));
      group.push_back(sent.back());
    }
    ASSERT_TRUE(ground.sendAndClose(group, 30s)) << ground.problem.str() << ground.ruza.output();
    for (const Bytes& tc : sent) {
      if (ground.reported(tc, 8)) {
        refused = &tc;
        break;
      }
    }
  }
  ASSERT_NE(refused, nullptr) << "the schedule took " << seq - 1 << " inserts";
  const TmView* report = ground.verification(*refused, 8);
  EXPECT_EQ(be16(report->sourceData, 4), STORE_RESERVE_REACHED);
  // 128-byte elements: 200, less the ground's reserve of 20, less the inserts themselves that
  // wait in the queues meanwhile (they are of the same size).
  size_t completed = 0;
  for (const Bytes& tc : sent) completed += ground.reported(tc, 7) ? 1 : 0;
  EXPECT_LE(completed, 180u);
  EXPECT_GE(completed, 170u);
  Bytes groundTc = encodeTc(17, 1, Bytes(163 - 13, 0x22), 1000);
  ASSERT_TRUE(ground.sendAndClose(groundTc, 20s)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(groundTc, 1));
  EXPECT_NE(ground.ruza.output().find("TC store reserve of the ground reached"), std::string::npos);
}

// The ground drops the link in the middle of a burst: 250 pings in one write, nothing read, a
// reset after 0.3 s (or a close with telemetry unread). Every whole telecommand still reaches
// the services, and a new client sees the report of each.
TEST_F(GroundRoad, EveryWholeTelecommandSurvivesADroppedLink) {
  constexpr uint16_t COUNT = 250;
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    const uint16_t from = reset ? 1 : 1001;
    LoopbackClient dropping;
    ground.client.close();
    ASSERT_TRUE(dropping.connectTo(GroundLink::GROUND_PORT, 10s));
    ASSERT_TRUE(dropping.sendAll(pings(from, COUNT)));
    std::this_thread::sleep_for(300ms);
    if (reset) {
      dropping.abort();
    } else {
      dropping.close();
    }
    ground.decoder = TmStreamDecoder();
    ground.packets.clear();
    verdicts = Verdicts();
    ASSERT_TRUE(ground.connect());
    ASSERT_TRUE(until([&] { return verdicts.completed(from, from + COUNT); }, 150s))
        << verdicts.accepted.size() << " accepted\n"
        << ground.ruza.output();
    // Acceptances sent before the drop went into the dropped socket; every completion comes
    // on the new link.
    for (uint16_t seq = from; seq < from + COUNT; seq++) {
      EXPECT_LE(verdicts.count(seq, 1), 1u) << "telecommand " << seq;
      EXPECT_EQ(verdicts.count(seq, 2), 0u) << "telecommand " << seq;
      EXPECT_EQ(verdicts.count(seq, 7), 1u) << "telecommand " << seq;
    }
  }
  EXPECT_EQ(ground.ruza.output().find("bytes of telecommands not taken"), std::string::npos);
}
