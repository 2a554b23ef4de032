// Malformed and extreme ground input, sent to the real program over loopback TCP as a careless
// or hostile operator would: each case must end in its refusal report, a ping behind it must
// still complete, and the telemetry must stay readable and without gaps in its sequence count.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t ERROR_REPORTER = 0x53040000;

uint32_t unixNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(tv.tv_sec);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One thing the ground sends and what must come back for it.
struct FaultCase {
  std::string name;
  Bytes stream;
  // The telecommand whose verification report is awaited; none when the stream holds no
  // telecommand at all (a false header).
  Bytes reportedTc;
  uint8_t report = 8;
  uint16_t code = 0;
  std::optional<uint32_t> parameter1;
  std::optional<uint32_t> parameter2;
};

class GroundInputFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ground.start()) << ground.ruza.output(); }

  // The ping's own connection test reply: the first TM[17,2] after its acceptance.
  const TmView* pingReply(const Bytes& ping) const {
    bool accepted = false;
    for (const auto& p : ground.packets) {
      if (p.service == 1 && p.subservice == 1 && p.sourceData.size() >= 4 &&
          be16(p.sourceData, 2) == be16(ping, 2)) {
        accepted = true;
      }
      if (accepted && p.service == 17 && p.subservice == 2) return &p;
    }
    return nullptr;
  }

  // One burst: each case's stream with a ping right behind it, all in one send; then every
  // case's report and every ping's completion must arrive. Bursts stay below the depth of the
  // services' telecommand queues.
  void run(const std::vector<FaultCase>& burst) {
    ASSERT_LE(burst.size(), 8u);
    std::vector<Bytes> pings;
    Bytes stream;
    for (const FaultCase& c : burst) {
      Bytes ping = encodeTc(17, 1, {}, nextSeq++);
      pings.push_back(ping);
      stream = concat({stream, c.stream, ping});
    }
    ASSERT_TRUE(ground.client.sendAll(stream));
    auto answered = [&] {
      for (const FaultCase& c : burst) {
        if (!c.reportedTc.empty() && !ground.reported(c.reportedTc, c.report)) return false;
      }
      for (const Bytes& ping : pings) {
        if (!ground.reported(ping, 7) || pingReply(ping) == nullptr) return false;
      }
      return true;
    };
    ASSERT_TRUE(ground.until(answered, 20s)) << summary() << ground.ruza.output();
    for (const FaultCase& c : burst) {
      SCOPED_TRACE(c.name);
      if (c.reportedTc.empty() || c.report == 7) continue;
      const TmView* report = ground.verification(c.reportedTc, c.report);
      ASSERT_EQ(report->sourceData.size(), 14u);
      EXPECT_EQ(be16(report->sourceData, 4), c.code);
      if (c.parameter1) {
        EXPECT_EQ(be32(report->sourceData, 6), *c.parameter1);
      }
      if (c.parameter2) {
        EXPECT_EQ(be32(report->sourceData, 10), *c.parameter2);
      }
    }
  }

  std::string summary() const {
    std::string s;
    for (const auto& p : ground.packets) {
      s += std::to_string(p.service) + "," + std::to_string(p.subservice);
      if (p.service == 1 && p.sourceData.size() >= 4) {
        s += "[" + std::to_string(be16(p.sourceData, 2) & 0x3FFF) + "]";
      }
      s += " ";
    }
    return s + "\n";
  }

  // Every packet intact, stamped readably, and numbered without a gap.
  void expectReadableGapFreeTelemetry() {
    ASSERT_FALSE(ground.packets.empty());
    for (size_t i = 0; i < ground.packets.size(); i++) {
      const TmView& p = ground.packets[i];
      EXPECT_TRUE(p.valid && p.crcOk) << hexText(p.raw);
      ASSERT_EQ(p.timeStamp.size(), CDS_STAMP_SIZE);
      EXPECT_EQ(p.timeStamp[0], 0x40);
      const uint16_t day = be16(p.timeStamp, 1);
      EXPECT_GT(day, 4383) << hexText(p.raw);
      EXPECT_LT(be32(p.timeStamp, 3), 86400000u) << hexText(p.raw);
      if (i > 0) {
        EXPECT_EQ(p.seqCount, (ground.packets[i - 1].seqCount + 1) & 0x3FFF) << "gap before " << i;
      }
    }
  }

  uint16_t nextSeq = 1;
  GroundSession ground;
};

FaultCase refused(std::string name, Bytes tc, uint16_t code) {
  FaultCase c;
  c.name = std::move(name);
  c.stream = tc;
  c.reportedTc = tc;
  c.code = code;
  return c;
}

}  // namespace

TEST_F(GroundInputFaults, ClockTimesNoStampCanCarryAreRefused) {
  constexpr uint16_t TIME_INVALID = 0x1003;
  std::vector<FaultCase> cases = {
      refused("epoch", encodeTc(9, 128, text("1970-01-01T00:00:00.000Z"), 100), TIME_INVALID),
      refused("last ms before stamps", encodeTc(9, 128, text("1970-01-01T23:59:59.999Z"), 101),
              TIME_INVALID),
      refused("past the day count", encodeTc(9, 128, text("2137-06-07T00:00:00.000Z"), 102),
              TIME_INVALID),
      refused("CDS day 65536", encodeTc(9, 128, {0x44, 0x01, 0x00, 0x00, 0, 0, 0, 0}, 103),
              TIME_INVALID),
      refused("CCS epoch", encodeTc(9, 128, {0x50, 0x07, 0xB2, 1, 1, 0, 0, 0}, 104),
              TIME_INVALID),
      refused("CCS past the day count", encodeTc(9, 128, {0x50, 0x08, 0x59, 6, 7, 0, 0, 0}, 105),
              TIME_INVALID),
  };
  run(cases);
  // One millisecond inside each end: accepted, and telemetry afterwards still readable.
  for (const auto& [iso, seq] : {std::pair{"1970-01-02T00:00:00.000Z", 106},
                                 std::pair{"2137-06-06T23:59:59.999Z", 107}}) {
    FaultCase c;
    c.name = iso;
    c.stream = encodeTc(9, 128, text(iso), static_cast<uint16_t>(seq));
    c.reportedTc = c.stream;
    c.report = 7;
    run({c});
  }
  expectReadableGapFreeTelemetry();
  // The last ping was answered with the clock past the day count: its stamp holds the end.
  const TmView* last = ground.last(17, 2);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(hexText(last->timeStamp), "40 ff ff 05 26 5b ff");
}

TEST_F(GroundInputFaults, MalformedTelecommandsAreRefusedAndTheRoadStaysOpen) {
  const uint32_t now = unixNow();
  auto insert = [&](const Bytes& packet, uint16_t seq) {
    Bytes data;
    putBe32(data, now + 1000);
    data.insert(data.end(), packet.begin(), packet.end());
    return encodeTc(11, 4, data, seq);
  };
  auto shift = [](uint8_t subservice, uint32_t relative, const Bytes& rest, uint16_t seq) {
    Bytes data;
    putBe32(data, relative);
    data.insert(data.end(), rest.begin(), rest.end());
    return encodeTc(11, subservice, data, seq);
  };
  auto falseHeader = [](size_t totalLength) {
    Bytes header = {0x18, 0x65, 0xC0, 0x00};
    putBe16(header, static_cast<uint16_t>(totalLength - 7));
    return header;
  };
  auto sid = [](uint32_t setId) {
    Bytes data;
    putBe32(data, ERROR_REPORTER);
    putBe32(data, setId);
    return data;
  };
  TcFields badCrc;
  badCrc.seqCount = 900;
  badCrc.corruptCrc = true;
  TcFields version1;
  version1.seqCount = 901;
  version1.ccsdsVersion = 1;
  Bytes longer = encodeTc(17, 1, {}, 902);
  longer.push_back(0);
  const Bytes scheduled = insert(encodeTc(17, 1, {}, 903), 210);
  Bytes requestId;
  putBe32(requestId, 0);
  putBe16(requestId, GROUND_APID);
  putBe16(requestId, 210);

  FaultCase falseShort;
  falseShort.name = "false header of 2049 bytes";
  falseShort.stream = falseHeader(2049);
  FaultCase falseLong;
  falseLong.name = "false header of 4499 bytes";
  falseLong.stream = falseHeader(4499);
  FaultCase good = refused("insert to shift", scheduled, 0);
  good.report = 7;

  FaultCase unknownOneShot =
      refused("one-shot report of an unknown set", encodeTc(3, 28, sid(7), 220), 0x0001);
  FaultCase unknownStructure =
      refused("structure of an unknown set", encodeTc(3, 11, sid(7), 221), 0x0001);
  for (FaultCase* c : {&unknownOneShot, &unknownStructure}) {
    c->parameter1 = ERROR_REPORTER;
    c->parameter2 = 0x3E05;
  }

  run({
      falseShort,
      falseLong,
      refused("insert of nothing", insert({}, 200), 0x1B05),
      refused("insert of three bytes", insert({0x18, 0x65, 0xC0}, 201), 0x1B05),
      refused("insert shorter than a TC header", insert({0x18, 0x65, 0xC0, 0, 0, 0, 0}, 202),
              0x1C01),
      refused("insert of wrong length", insert(longer, 203), 0x1B05),
      refused("insert of telemetry", insert(encodeTm(TmFields{}), 204), 0x1B02),
      refused("insert with bad CRC", insert(encodeTc(badCrc), 205), 0x1B07),
  });
  run({
      refused("insert of CCSDS version 1", insert(encodeTc(version1), 206), 0x1B00),
      good,
      refused("shift that wraps", shift(7, 0xC0000000, requestId, 211), 0x0001),
      refused("window shift that wraps", shift(8, 0xC0000000, {0, 0, 0, 0}, 212), 0x0001),
      unknownOneShot,
      unknownStructure,
  });

  // The shifted entry did not move: a shift of one second over its exact time finds it.
  Bytes window;
  putBe32(window, 1);
  putBe32(window, 1);
  putBe32(window, now + 1000);
  putBe32(window, now + 1000);
  Bytes probe = encodeTc(11, 8, window, 230);
  ASSERT_TRUE(ground.sendAndClose(probe, 20s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(probe, 7), nullptr);
  // Nothing was released early, and no housekeeping data went out for the unknown set.
  for (const auto& p : ground.packets) {
    EXPECT_FALSE(p.service == 3 && (p.subservice == 12 || p.subservice == 26)) << hexText(p.raw);
  }
  EXPECT_EQ(ground.verification(encodeTc(17, 1, {}, 903), 1), nullptr);
  expectReadableGapFreeTelemetry();
}
