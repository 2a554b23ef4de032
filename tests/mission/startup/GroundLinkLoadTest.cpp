#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// The verification reports the ground saw, per telecommand sequence count.
struct Reports {
  std::map<uint16_t, std::vector<uint8_t>> bySeq;
  std::vector<TmView> packets;

  void add(std::vector<TmView> more) {
    for (auto& p : more) {
      if (p.service == 1 && p.sourceData.size() >= 4) {
        bySeq[be16(p.sourceData, 2) & 0x3FFF].push_back(p.subservice);
      }
      packets.push_back(std::move(p));
    }
  }
  size_t count(uint16_t seq, uint8_t subservice) const {
    auto it = bySeq.find(seq);
    if (it == bySeq.end()) return 0;
    return static_cast<size_t>(std::count(it->second.begin(), it->second.end(), subservice));
  }
  // Every telecommand answered: accepted and completed, or rejected.
  bool settled(uint16_t from, uint16_t to) const {
    for (uint16_t seq = from; seq < to; seq++) {
      const size_t accepted = count(seq, 1);
      if (accepted + count(seq, 2) == 0 || (accepted > 0 && count(seq, 7) == 0)) return false;
    }
    return true;
  }
};

class GroundLinkLoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ground.start()) << ground.ruza.output(); }

  bool receiveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The reports are kept by sequence count: lookups over thousands of packets stay cheap.
    return ground.client.receiveUntil(
        ground.decoder,
        [&] {
          reports.add(ground.decoder.take());
          return done();
        },
        timeout);
  }
  std::string unsettled(uint16_t from, uint16_t to) const {
    std::string text;
    for (uint16_t seq = from; seq < to; seq++) {
      if (!reports.settled(seq, static_cast<uint16_t>(seq + 1))) {
        text += std::to_string(seq) + " (" + std::to_string(reports.count(seq, 1)) + "/" +
                std::to_string(reports.count(seq, 2)) + "/" + std::to_string(reports.count(seq, 7)) +
                ") ";
      }
    }
    return text;
  }
  void expectExactlyOneVerdictEach(uint16_t from, uint16_t to) {
    for (uint16_t seq = from; seq < to; seq++) {
      const size_t accepted = reports.count(seq, 1);
      EXPECT_EQ(accepted + reports.count(seq, 2), 1u) << "telecommand " << seq;
      EXPECT_EQ(reports.count(seq, 7), accepted) << "telecommand " << seq;
    }
  }
  void expectGapFreeSequenceCounts() {
    for (size_t i = 1; i < reports.packets.size(); i++) {
      ASSERT_EQ(reports.packets[i].seqCount, (reports.packets[i - 1].seqCount + 1) & 0x3FFF)
          << "gap before packet " << i;
    }
  }

  GroundSession ground;
  Reports reports;
};

}  // namespace

// Bursts in one write: nothing is lost, the surplus waits in the distributors, the server and
// the socket.
TEST_F(GroundLinkLoad, EveryPingOfABurstGetsExactlyOneVerdict) {
  uint16_t next = 1;
  for (uint16_t size : {1, 10, 50, 500}) {
    SCOPED_TRACE(size);
    const uint16_t from = next;
    next = static_cast<uint16_t>(next + size);
    ASSERT_TRUE(ground.client.sendAll(pings(from, size)));
    // Deadlines for a loaded machine: only a lost report misses them. Every ping is executed
    // now, at service 17's rate of ten each 1.6 s: 80 s for the 500.
    ASSERT_TRUE(receiveUntil([&] { return reports.settled(from, next); }, 200s))
        << reports.bySeq.size() << " telecommands answered; " << unsettled(from, next) << "\n"
        << ground.ruza.output();
  }
  // Late duplicates would come now.
  receiveUntil([] { return false; }, 500ms);
  expectExactlyOneVerdictEach(1, next);
  expectGapFreeSequenceCounts();
}

// Faster than service 17 takes pings, for three seconds: telemetry of the earlier ones keeps
// arriving meanwhile, every ping gets its verdict, and a ping afterwards is answered at once.
TEST_F(GroundLinkLoad, PacedFloodKeepsTelemetryFlowingAndLosesNothing) {
  constexpr uint16_t RATE_PER_S = 40;
  constexpr uint16_t SECONDS = 3;
  uint16_t sent = 0;
  size_t reportsDuringFlood = 0;
  const auto start = std::chrono::steady_clock::now();
  while (sent < RATE_PER_S * SECONDS) {
    ASSERT_TRUE(ground.client.sendAll(pings(static_cast<uint16_t>(1 + sent), 4)));
    sent = static_cast<uint16_t>(sent + 4);
    const auto due = start + std::chrono::milliseconds(1000 * sent / RATE_PER_S);
    receiveUntil([&] { return std::chrono::steady_clock::now() >= due; }, 1s);
  }
  reportsDuringFlood = reports.packets.size();
  EXPECT_GT(reportsDuringFlood, 0u) << "telemetry stalled during the flood";
  const uint16_t end = static_cast<uint16_t>(1 + sent);
  ASSERT_TRUE(receiveUntil([&] { return reports.settled(1, end); }, 90s));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(ground.client.sendAll(encodeTc(17, 1, {}, end)));
  ASSERT_TRUE(receiveUntil([&] { return reports.count(end, 7) == 1; }, 20s));
  // Service 17 runs every 1.6 s: its normal answer time, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
  receiveUntil([] { return false; }, 300ms);
  expectExactlyOneVerdictEach(1, static_cast<uint16_t>(end + 1));
  expectGapFreeSequenceCounts();
}
