#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>

#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint16_t GROUND_PORT = 7301;

// Unix seconds of a CDS short stamp (P-field, days since 1958, ms of day).
double cdsToUnix(const Bytes& stamp) {
  uint16_t days = be16(stamp, 1);
  uint32_t ms = be32(stamp, 3);
  return (static_cast<double>(days) - 4383.0) * 86400.0 + ms / 1000.0;
}

double unixNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

// Every packet the link delivered so far, and lookups by identity.
struct Downlink {
  TmStreamDecoder decoder;
  std::vector<TmView> packets;

  void pull() {
    for (auto& p : decoder.take()) packets.push_back(std::move(p));
  }
  // The verification report of the given subservice for a telecommand.
  const TmView* verification(uint8_t subservice, const Bytes& tc) const {
    for (const auto& p : packets) {
      if (p.service == 1 && p.subservice == subservice && p.sourceData.size() >= 4 &&
          be16(p.sourceData, 0) == be16(tc, 0) && be16(p.sourceData, 2) == be16(tc, 2)) {
        return &p;
      }
    }
    return nullptr;
  }
  const TmView* first(uint8_t service, uint8_t subservice) const {
    for (const auto& p : packets) {
      if (p.service == service && p.subservice == subservice) return &p;
    }
    return nullptr;
  }
};

class RunningRuza : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
    ASSERT_TRUE(client.connectTo(GROUND_PORT, 10s)) << ruza.output();
  }

  bool receiveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return client.receiveUntil(
        link.decoder,
        [&] {
          link.pull();
          return done();
        },
        timeout);
  }

  RunDirectory dir;
  RuzaProcess ruza{dir.path()};
  LoopbackClient client;
  Downlink link;
};

}  // namespace

TEST_F(RunningRuza, PingIsAcceptedAnsweredAndCompleted) {
  Bytes tc = encodeTc(17, 1, {}, 42);
  double sent = unixNow();
  ASSERT_TRUE(client.sendAll(tc));
  ASSERT_TRUE(receiveUntil([&] {
    return link.verification(1, tc) && link.first(17, 2) && link.verification(7, tc);
  })) << ruza.output();
  double received = unixNow();
  for (const auto& p : link.packets) {
    EXPECT_TRUE(p.valid);
    EXPECT_TRUE(p.crcOk) << hexText(p.raw);
    EXPECT_EQ(p.apid, GROUND_APID);
    ASSERT_EQ(p.timeStamp.size(), CDS_STAMP_SIZE);
    EXPECT_EQ(p.timeStamp[0], 0x40);
    // Stamped between sending and receiving, within a second of the machine's time.
    EXPECT_GE(cdsToUnix(p.timeStamp), sent - 1.0);
    EXPECT_LE(cdsToUnix(p.timeStamp), received + 1.0);
  }
  EXPECT_TRUE(link.first(17, 2)->sourceData.empty());
  // One sequence count for all telemetry, without gaps.
  std::vector<uint16_t> counts;
  for (const auto& p : link.packets) counts.push_back(p.seqCount);
  std::sort(counts.begin(), counts.end());
  for (size_t i = 1; i < counts.size(); i++) EXPECT_EQ(counts[i], counts[i - 1] + 1);
}

TEST_F(RunningRuza, TestEventIsReportedByServiceFive) {
  Bytes tc = encodeTc(17, 128, {}, 7);
  ASSERT_TRUE(client.sendAll(tc));
  // Other objects report events of their own (the decoder's locks): look for the test's.
  auto testEvent = [&]() -> const TmView* {
    for (const auto& p : link.packets) {
      if (p.service == 5 && p.subservice == 1 && p.sourceData.size() >= 2 &&
          be16(p.sourceData, 0) == 9700) {
        return &p;
      }
    }
    return nullptr;
  };
  ASSERT_TRUE(receiveUntil([&] { return testEvent() && link.verification(7, tc); }))
      << ruza.output();
  const TmView* report = testEvent();
  ASSERT_EQ(report->sourceData.size(), 14u);
  EXPECT_EQ(be16(report->sourceData, 0), 9700);
  EXPECT_EQ(be32(report->sourceData, 2), 0x53000017u);
  EXPECT_EQ(be32(report->sourceData, 6), 1234u);
  EXPECT_EQ(be32(report->sourceData, 10), 5678u);
  EXPECT_NE(link.first(17, 128), nullptr);
}

TEST_F(RunningRuza, BadCrcIsRejectedAtAcceptance) {
  TcFields fields;
  fields.service = 17;
  fields.subservice = 1;
  fields.seqCount = 5;
  fields.corruptCrc = true;
  Bytes tc = encodeTc(fields);
  ASSERT_TRUE(client.sendAll(tc));
  ASSERT_TRUE(receiveUntil([&] { return link.verification(2, tc) != nullptr; })) << ruza.output();
  const TmView* failure = link.verification(2, tc);
  ASSERT_EQ(failure->sourceData.size(), 14u);
  EXPECT_EQ(be16(failure->sourceData, 4), 0x1B07);
  EXPECT_TRUE(failure->crcOk);
  EXPECT_EQ(link.first(17, 2), nullptr);
}

TEST_F(RunningRuza, GarbageAndReconnectLeaveTheLinkWorking) {
  Bytes garbage = {0x00, 0xFF, 0x18, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
  ASSERT_TRUE(client.sendAll(garbage));
  client.close();
  LoopbackClient second;
  ASSERT_TRUE(second.connectTo(GROUND_PORT, 10s));
  Bytes tc = encodeTc(17, 1, {}, 9);
  Bytes withNoise = garbage;
  withNoise.insert(withNoise.end(), tc.begin(), tc.end());
  ASSERT_TRUE(second.sendAll(withNoise));
  EXPECT_TRUE(second.receiveUntil(
      link.decoder,
      [&] {
        link.pull();
        return link.verification(7, tc) != nullptr;
      },
      10s))
      << ruza.output();
  EXPECT_EQ(ruza.waitForExit(0ms), -1) << "ruza ended";
}

TEST_F(RunningRuza, CommandingServicesAnswerFromTheMediumPriorityTask) {
  Bytes notAnActionTarget;
  putBe32(notAnActionTarget, 0x53000017);
  putBe32(notAnActionTarget, 1);
  Bytes shortModePacket = {0x53, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x01};
  Bytes unknownHealthTarget = {0x44, 0x00, 0x99, 0x99, 0x01};
  struct Case {
    Bytes tc;
    uint16_t code;
  };
  const Case cases[] = {
      {encodeTc(8, 128, notAnActionTarget, 60), 0x2006},
      {encodeTc(200, 1, shortModePacket, 61), 0x2006},
      {encodeTc(201, 1, unknownHealthTarget, 62), 0x2006},
      {encodeTc(201, 2, unknownHealthTarget, 63), 0x1D02},
  };
  for (const Case& c : cases) ASSERT_TRUE(client.sendAll(c.tc));
  ASSERT_TRUE(receiveUntil([&] {
    return std::all_of(std::begin(cases), std::end(cases),
                       [&](const Case& c) { return link.verification(4, c.tc) != nullptr; });
  })) << ruza.output();
  for (const Case& c : cases) {
    EXPECT_NE(link.verification(1, c.tc), nullptr);
    const TmView* failure = link.verification(4, c.tc);
    ASSERT_EQ(failure->sourceData.size(), 14u);
    EXPECT_EQ(be16(failure->sourceData, 4), c.code);
  }
}

TEST_F(RunningRuza, ScheduledTelecommandIsReleasedByTheMediumPriorityTask) {
  Bytes enable = encodeTc(11, 1, {}, 70);
  Bytes inner = encodeTc(17, 1, {}, 71);
  // A release time in the past is due at the next release cycle.
  Bytes insertData;
  putBe32(insertData, static_cast<uint32_t>(unixNow()) - 100);
  insertData.insert(insertData.end(), inner.begin(), inner.end());
  Bytes insert = encodeTc(11, 4, insertData, 72);
  Bytes badWindow = encodeTc(11, 6, {0, 0, 0, 4}, 73);
  for (const Bytes& tc : {enable, insert, badWindow}) ASSERT_TRUE(client.sendAll(tc));
  ASSERT_TRUE(receiveUntil([&] {
    return link.verification(7, enable) && link.verification(7, insert) &&
           link.verification(8, badWindow) && link.verification(7, inner);
  })) << ruza.output();
  EXPECT_NE(link.verification(1, inner), nullptr);
  EXPECT_NE(link.first(17, 2), nullptr);
  const TmView* failure = link.verification(8, badWindow);
  ASSERT_EQ(failure->sourceData.size(), 14u);
  EXPECT_EQ(be16(failure->sourceData, 4), 0x4201);
}
