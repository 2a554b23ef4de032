/*
 * Starts the program afresh for each test, sends it telecommands over the ground link and judges
 * it by the telemetry that comes back. A test encodes a telecommand with a sequence count of its
 * own, sends it, and lets ground.until collect packets until the expected reports are there; the
 * checks that follow look at what was collected. Service 1 reports are matched to the telecommand
 * they answer, so several telecommands can be under way together.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// Unix seconds of a CDS short stamp (P-field, days since 1958, ms of day).
double cdsToUnix(const Bytes& stamp) {
  // Byte 0 is the P-field; the day count fills bytes 1 and 2, the milliseconds bytes 3 to 6.
  uint16_t days = be16(stamp, 1);
  uint32_t ms = be32(stamp, 3);
  // 4383 days lie between the starts of 1958 and 1970: 12 * 365 plus the leap days of 1960, 1964
  // and 1968. Day 4384 with 500 ms gives 86400.5.
  return (static_cast<double>(days) - 4383.0) * 86400.0 + ms / 1000.0;
}

double unixNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

class RunningRuza : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running against a program that did not
  // start.
  void SetUp() override { ASSERT_TRUE(ground.start()) << ground.ruza.output(); }

  GroundSession ground;
};

}  // namespace

TEST_F(RunningRuza, PingIsAcceptedAnsweredAndCompleted) {
  Bytes tc = encodeTc(17, 1, {}, 42);
  double sent = unixNow();
  ASSERT_TRUE(ground.client.sendAll(tc));
  ASSERT_TRUE(ground.until([&] {
    return ground.verification(tc, 1) && ground.first(17, 2) && ground.verification(tc, 7);
  })) << ground.ruza.output();
  double received = unixNow();
  for (const auto& p : ground.packets) {
    EXPECT_TRUE(p.valid);
    EXPECT_TRUE(p.crcOk) << hexText(p.raw);
    EXPECT_EQ(p.apid, GROUND_APID);
    ASSERT_EQ(p.timeStamp.size(), CDS_STAMP_SIZE);
    EXPECT_EQ(p.timeStamp[0], 0x40);
    // Stamped between sending and receiving, within a second of the machine's time.
    EXPECT_GE(cdsToUnix(p.timeStamp), sent - 1.0);
    EXPECT_LE(cdsToUnix(p.timeStamp), received + 1.0);
  }
  EXPECT_TRUE(ground.first(17, 2)->sourceData.empty());
  // One sequence count for all telemetry, without gaps.
  std::vector<uint16_t> counts;
  for (const auto& p : ground.packets) counts.push_back(p.seqCount);
  // Packets need not arrive in the order of their counts. Sorted, 3, 5, 4 passes; a repeat gives a
  // step of 0 and a loss a step of 2.
  std::sort(counts.begin(), counts.end());
  for (size_t i = 1; i < counts.size(); i++) EXPECT_EQ(counts[i], counts[i - 1] + 1);
}

TEST_F(RunningRuza, TestEventIsReportedByServiceFive) {
  Bytes tc = encodeTc(17, 128, {}, 7);
  ASSERT_TRUE(ground.client.sendAll(tc));
  // Other objects report events of their own (the decoder's locks): look for the test's.
  constexpr uint16_t TEST_EVENT = 9700;
  ASSERT_TRUE(ground.until([&] { return ground.event(TEST_EVENT) && ground.verification(tc, 7); }))
      << ground.ruza.output();
  // The wait above ended with this event present, so there is a value to dereference.
  const EventReport report = *ground.event(TEST_EVENT);
  EXPECT_EQ(report.severity, 1u);
  EXPECT_EQ(report.reporter, 0x53000017u);
  EXPECT_EQ(report.p1, 1234u);
  EXPECT_EQ(report.p2, 5678u);
  EXPECT_NE(ground.first(17, 128), nullptr);
}

TEST_F(RunningRuza, BadCrcIsRejectedAtAcceptance) {
  TcFields fields;
  fields.service = 17;
  fields.subservice = 1;
  fields.seqCount = 5;
  fields.corruptCrc = true;
  Bytes tc = encodeTc(fields);
  ASSERT_TRUE(ground.client.sendAll(tc));
  ASSERT_TRUE(ground.until([&] { return ground.verification(tc, 2) != nullptr; }))
      << ground.ruza.output();
  const TmView* failure = ground.verification(tc, 2);
  ASSERT_EQ(failure->sourceData.size(), 14u);
  // The code follows the packet id and the sequence field, two bytes each, so it starts at byte 4.
  EXPECT_EQ(be16(failure->sourceData, 4), 0x1B07);
  EXPECT_TRUE(failure->crcOk);
  // The rejection is in by now, and a refused ping must not have been answered.
  EXPECT_EQ(ground.first(17, 2), nullptr);
}

TEST_F(RunningRuza, GarbageAndReconnectLeaveTheLinkWorking) {
  Bytes garbage = {0x00, 0xFF, 0x18, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
  ASSERT_TRUE(ground.client.sendAll(garbage));
  ground.client.close();
  ASSERT_TRUE(ground.connect());
  Bytes tc = encodeTc(17, 1, {}, 9);
  Bytes withNoise = garbage;
  // The ping follows the noise in the same write, so the receiver has to get past nine bad bytes
  // to find it.
  withNoise.insert(withNoise.end(), tc.begin(), tc.end());
  ASSERT_TRUE(ground.client.sendAll(withNoise));
  EXPECT_TRUE(ground.until([&] { return ground.verification(tc, 7) != nullptr; }))
      << ground.ruza.output();
  EXPECT_EQ(ground.ruza.waitForExit(0ms), -1) << "ruza ended";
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
  // All four go out before any waiting; sequence counts 60 to 63 keep their failure reports apart.
  for (const Case& c : cases) ASSERT_TRUE(ground.client.sendAll(c.tc));
  ASSERT_TRUE(ground.until([&] {
    return std::all_of(std::begin(cases), std::end(cases),
                       [&](const Case& c) { return ground.verification(c.tc, 4) != nullptr; });
  })) << ground.ruza.output();
  for (const Case& c : cases) {
    EXPECT_NE(ground.verification(c.tc, 1), nullptr);
    const TmView* failure = ground.verification(c.tc, 4);
    ASSERT_EQ(failure->sourceData.size(), 14u);
    EXPECT_EQ(be16(failure->sourceData, 4), c.code);
  }
}

TEST_F(RunningRuza, ScheduledTelecommandIsReleasedByTheMediumPriorityTask) {
  Bytes enable = encodeTc(11, 1, {}, 70);
  Bytes inner = encodeTc(17, 1, {}, 71);
  // A release time in the past is due at the next release cycle.
  Bytes insertData;
  // The insert carries four bytes of release time and then the whole inner telecommand, whose own
  // count 71 is the one its reports come back under.
  putBe32(insertData, static_cast<uint32_t>(unixNow()) - 100);
  insertData.insert(insertData.end(), inner.begin(), inner.end());
  Bytes insert = encodeTc(11, 4, insertData, 72);
  Bytes badWindow = encodeTc(11, 6, {0, 0, 0, 4}, 73);
  for (const Bytes& tc : {enable, insert, badWindow}) ASSERT_TRUE(ground.client.sendAll(tc));
  ASSERT_TRUE(ground.until([&] {
    return ground.verification(enable, 7) && ground.verification(insert, 7) &&
           ground.verification(badWindow, 8) && ground.verification(inner, 7);
  })) << ground.ruza.output();
  EXPECT_NE(ground.verification(inner, 1), nullptr);
  EXPECT_NE(ground.first(17, 2), nullptr);
  const TmView* failure = ground.verification(badWindow, 8);
  ASSERT_EQ(failure->sourceData.size(), 14u);
  EXPECT_EQ(be16(failure->sourceData, 4), 0x4201);
}
