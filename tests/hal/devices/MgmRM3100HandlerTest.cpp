/*
 * Runs the RM3100 magnetometer handler against a simulated chip on a simulated SPI bus, checking
 * its start-up, the conversion of field counts, the ground commands and the way back from faults.
 * During start-up each register write is followed by its read-back; in normal mode a period
 * carries one field read unless a command takes its place. command() bundles sending, one period
 * and collecting the replies, so tests can compare a command's whole outcome at once. Settings
 * persist from one command to the next, and several tests build on that.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "hal/devices/MgmRM3100Handler.h"
#include "sim/sensors/Rm3100Model.h"
#include "tests/support/SensorHandlerRig.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
using DH = DeviceHandlerBase;
using Handler = MgmRM3100Handler;

namespace {

// The first byte is the register address, with 0x80 added for a read: 0x01 becomes 0x81, 0x0B
// becomes 0x8B. The field read clocks out nine bytes, three for each axis, and the cycle count
// read six, two for each axis.
const Bytes WRITE_CMM = {0x01, 0x75};
const Bytes READ_CMM = {0x81, 0x00};
const Bytes WRITE_TMRC = {0x0B, 0x96};
const Bytes READ_TMRC = {0x8B, 0x00};
const Bytes READ_FIELD = {0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes READ_CYCLE_COUNT = {0x84, 0, 0, 0, 0, 0, 0};

struct Sample {
  std::array<float, 3> field;
  bool valid;
};

class MgmRM3100HandlerTest : public SensorHandlerRig {
 protected:
  void SetUp() override {
    SensorHandlerRig::SetUp();
    auto made = std::make_unique<Handler>(
        HANDLER_ID, SpiSensorBench::SPI_IF_ID, SpiSensorBench::cookie(CS_LINE, 12).release(), 5000);
    // Kept as a plain pointer for the handler's own getters; the move below hands over the
    // ownership.
    mgm = made.get();
    adoptOnBus(model, std::move(made));
  }

  Sample sample() {
    RM3100::Rm3100PrimaryDataset view(HANDLER_ID);
    PoolReadHelper reader(&view);
    EXPECT_EQ(reader.getReadResult(), RESULT_OK);
    return {{view.fieldStrengths[0], view.fieldStrengths[1], view.fieldStrengths[2]},
            view.fieldStrengths.isDataValid()};
  }

  void toNormal() {
    reachMode(HasModesIF::MODE_ON);
    reachMode(HasModesIF::MODE_NORMAL);
    wire();
  }

  // Sends the command, runs one period and returns what the commander heard.
  std::vector<ActionReply> command(DeviceCommandId id, const Bytes& data = {}) {
    sendAction(id, data);
    cycle();
    return actionReplies();
  }

  void expectDeadChipCountedAndBack(sim::Fault fault);

  sim::Rm3100Model model;
  Handler* mgm = nullptr;
};

TEST_F(MgmRM3100HandlerTest, StartUpWritesAndChecksCmmAndDataRateThenReadsTheFieldEveryCycle) {
  sendMode(HasModesIF::MODE_ON);
  ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_ON, 10));
  auto transfers = bench.transfers();
  std::vector<Bytes> sent;
  for (const auto& t : transfers) sent.push_back(t.tx);
  // The data rate is written only after the CMM read-back was accepted, so a mismatch there stops
  // the sequence early.
  EXPECT_EQ(sent, (std::vector<Bytes>{WRITE_CMM, READ_CMM, WRITE_TMRC, READ_TMRC}));
  EXPECT_TRUE(bench.framedByChipSelects(transfers, CS_LINE));
  for (const auto& t : transfers) {
    EXPECT_EQ(t.settings.mode, spi::MODE_3);
    EXPECT_EQ(t.settings.speedHz, 976000u);
  }
  EXPECT_EQ(model.registers().read(RM3100::CMM_REGISTER), 0x75);
  ASSERT_EQ(replies().size(), 1u);
  // Read-backs during the start-up raise no events.
  EXPECT_TRUE(eventsOf({Handler::RM3100_TMRC_READ}).empty());
  reachMode(HasModesIF::MODE_NORMAL);
  wire();
  cycle(3);
  EXPECT_EQ(wire(), (std::vector<Bytes>(3, READ_FIELD)));
}

TEST_F(MgmRM3100HandlerTest, TwentyFourBitCountsBecomeMicroTeslaOnEachAxis) {
  // 76 counts make one microtesla, so 3800 give 50. The first two rows hold the ends of the signed
  // 24-bit range, -8388608 and 8388607, where a mistake in extending the sign would show.
  const struct {
    std::array<int32_t, 3> counts;
    std::array<float, 3> microTesla;
  } cases[] = {
      {{-8388608, 1, 76}, {-110376.42f, 0.0131579f, 1.0f}},
      {{8388607, -1, 0}, {110376.41f, -0.0131579f, 0.0f}},
      {{3800, -3800, 1000000}, {50.0f, -50.0f, 13157.895f}},
  };
  toNormal();
  for (const auto& c : cases) {
    model.setFieldCounts(c.counts);
    cycle();
    Sample s = sample();
    for (size_t axis = 0; axis < 3; axis++) {
      // The tolerance grows with the value: near 110376 neighbouring floats are already about
      // 0.008 apart. The fixed part keeps it above zero for an expected 0.
      EXPECT_NEAR(s.field[axis], c.microTesla[axis], std::fabs(c.microTesla[axis]) * 1e-6f + 1e-6f)
          << axis << " " << c.counts[axis];
    }
    EXPECT_TRUE(s.valid);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(MgmRM3100HandlerTest, CmmReadBackIgnoresBitOneAndAMismatchWritesCmmAgain) {
  // A chip whose CMM register holds 0x77 whatever is written: accepted.
  model.registers().set(RM3100::CMM_REGISTER, 0x77);
  // Read-only holds against writes over the bus; the test can still set the register itself, as it
  // does further down with 0x74.
  model.registers().setReadOnly(RM3100::CMM_REGISTER);
  sendMode(HasModesIF::MODE_ON);
  EXPECT_TRUE(cycleUntilMode(HasModesIF::MODE_ON, 10));
  EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}).empty());
  replies();
  // Back to off, so that the next start-up runs from its first step.
  reachMode(HasModesIF::MODE_OFF);

  // 0x74 lacks a bit that counts: read, refused, written again, read again.
  model.registers().set(RM3100::CMM_REGISTER, 0x74);
  wire();
  sendMode(HasModesIF::MODE_ON);
  cycle(6);
  EXPECT_NE(currentMode(), HasModesIF::MODE_ON);
  // Of the six periods the first sends nothing. The last write has not been read back yet, which
  // is why there are two failures and not three.
  EXPECT_EQ(wire(), (std::vector<Bytes>{WRITE_CMM, READ_CMM, WRITE_CMM, READ_CMM, WRITE_CMM}));
  auto failures = eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED});
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0], (SeenEvent{DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
                                    DH::DEVICE_REPLY_MISMATCH, RM3100::READ_CMM}));
  cycleAfterMs(5001);
  cycle(2);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_OFF);
  EXPECT_EQ(replies().back().id, ModeMessage::MODE_REPLY_WRONG_MODE);
}

TEST_F(MgmRM3100HandlerTest, ReadBacksFromTheGroundInNormalModeAnswerWithEvents) {
  toNormal();
  // After construction the cycle counts are 200, as the chip's.
  EXPECT_EQ(command(RM3100::READ_CYCLE_COUNT),
            (std::vector<ActionReply>{actionSent(RM3100::READ_CYCLE_COUNT),
                                      actionDone(RM3100::READ_CYCLE_COUNT)}));
  // The first parameter packs x into the upper and y into the lower 16 bits; z is the second
  // parameter.
  EXPECT_EQ(eventsOf({Handler::RM3100_CYCLE_COUNT_READ}),
            (std::vector<SeenEvent>{{Handler::RM3100_CYCLE_COUNT_READ, (200u << 16) | 200u, 200u}}));
  EXPECT_EQ(command(RM3100::READ_TMRC), (std::vector<ActionReply>{actionSent(RM3100::READ_TMRC),
                                                                  actionDone(RM3100::READ_TMRC)}));
  EXPECT_EQ(eventsOf({Handler::RM3100_TMRC_READ}),
            (std::vector<SeenEvent>{{Handler::RM3100_TMRC_READ, 0x96, 0}}));
  // The CMM read-back is compared outside the start-up too.
  EXPECT_EQ(command(RM3100::READ_CMM), (std::vector<ActionReply>{actionSent(RM3100::READ_CMM),
                                                                 actionDone(RM3100::READ_CMM)}));
  model.registers().set(RM3100::CMM_REGISTER, 0x00);
  EXPECT_EQ(command(RM3100::READ_CMM),
            (std::vector<ActionReply>{actionSent(RM3100::READ_CMM),
                                      actionFailed(RM3100::READ_CMM, DH::DEVICE_REPLY_MISMATCH)}));
  // Outside the start-up a mismatch fails the command but does not change the mode.
  EXPECT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
  // Four commands in four periods: none of them left room for a field read.
  EXPECT_EQ(wire(), (std::vector<Bytes>{READ_CYCLE_COUNT, READ_TMRC, READ_CMM, READ_CMM}));
}

TEST_F(MgmRM3100HandlerTest, CycleCountAndDataRateCommands) {
  toNormal();
  // Two bytes set the same count for the three axes, six bytes set one for each; other lengths are
  // refused. The highest count accepted is 450 (0x01C2), while 451 (0x01C3) is refused even when
  // only the last axis has it. Rows build on each other: a refused one expects the values of the
  // row before, so {100, 200, 300} stays until the end.
  const struct {
    DeviceCommandId id;
    Bytes data;
    // Empty: refused with INVALID_COMMAND_PARAMETER before anything is sent.
    Bytes sent;
    RM3100::CycleCounts counts;
    uint8_t dataRate;
  } cases[] = {
      {RM3100::WRITE_CYCLE_COUNT, {0x01, 0xC2}, {0x04, 0x01, 0xC2, 0x01, 0xC2, 0x01, 0xC2},
       {450, 450, 450}, 0x96},
      {RM3100::WRITE_CYCLE_COUNT, {0x01, 0xC3}, {}, {450, 450, 450}, 0x96},
      {RM3100::WRITE_CYCLE_COUNT, {0x00, 0x64, 0x00, 0xC8, 0x01, 0x2C},
       {0x04, 0x00, 0x64, 0x00, 0xC8, 0x01, 0x2C}, {100, 200, 300}, 0x96},
      {RM3100::WRITE_CYCLE_COUNT, {0x00, 0x64, 0x00, 0xC8, 0x01, 0xC3}, {}, {100, 200, 300}, 0x96},
      {RM3100::WRITE_CYCLE_COUNT, {0x00, 0x64, 0x00, 0xC8}, {}, {100, 200, 300}, 0x96},
      {RM3100::WRITE_CYCLE_COUNT, {}, {}, {100, 200, 300}, 0x96},
      {RM3100::WRITE_TMRC, {0x95}, {0x0B, 0x95}, {100, 200, 300}, 0x95},
      {RM3100::WRITE_TMRC, {0x94, 0x00}, {}, {100, 200, 300}, 0x95},
      {RM3100::WRITE_TMRC, {}, {}, {100, 200, 300}, 0x95},
  };
  for (const auto& c : cases) {
    auto answers = command(c.id, c.data);
    if (c.sent.empty()) {
      EXPECT_EQ(answers, (std::vector<ActionReply>{
                             actionRefused(c.id, DH::INVALID_COMMAND_PARAMETER)}));
      // A refused command does not use up the period, so the normal field read still goes out.
      EXPECT_EQ(wire(), (std::vector<Bytes>{READ_FIELD}));
    } else {
      EXPECT_EQ(answers, (std::vector<ActionReply>{actionSent(c.id), actionDone(c.id)}));
      EXPECT_EQ(wire(), (std::vector<Bytes>{c.sent}));
    }
    // Checked after refused rows too: {0x00, 0x64, 0x00, 0xC8, 0x01, 0xC3} has two good counts,
    // and neither may be taken over on its own.
    EXPECT_EQ(mgm->getCycleCounts(), c.counts);
    EXPECT_EQ(mgm->getDataRate(), c.dataRate);
  }
  // What the write put into the chip reads back as the handler's own values.
  EXPECT_EQ(model.cycleCounts(), (RM3100::CycleCounts{100, 200, 300}));
  command(RM3100::READ_CYCLE_COUNT);
  // Three different counts show that no axes are swapped, which the equal 200s after construction
  // could not.
  EXPECT_EQ(eventsOf({Handler::RM3100_CYCLE_COUNT_READ}),
            (std::vector<SeenEvent>{{Handler::RM3100_CYCLE_COUNT_READ, (100u << 16) | 200u, 300u}}));
  command(RM3100::READ_TMRC);
  EXPECT_EQ(eventsOf({Handler::RM3100_TMRC_READ}),
            (std::vector<SeenEvent>{{Handler::RM3100_TMRC_READ, 0x95, 0}}));
  EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}).empty());
}

TEST_F(MgmRM3100HandlerTest, BrokenBusGivesSendFailuresUntilTheFailureIsolationActs) {
  toNormal();
  bench.bus->failTransfers(true);
  cycle(6);
  auto seen = eventsOf({DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED,
                        DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY});
  // The first entry must be a send failure and the last the start of the recovery, so there are at
  // least two.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], (SeenEvent{DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED,
                                SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED, 0}));
  EXPECT_EQ(event::getEventId(seen.back().event),
            event::getEventId(DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY));
  EXPECT_EQ(handler->getHealthState(), HEALTH_RECOVERY_NEEDED);
  bench.bus->failTransfers(false);
  // 76 counts are exactly one microtesla, the value expected after the recovery.
  model.setFieldCounts({76, 0, 0});
  ASSERT_TRUE(cycleUntilRecovered(HasModesIF::MODE_NORMAL));
  cycle();
  EXPECT_NEAR(sample().field[0], 1.0f, 1e-6f);
}

// A dead chip: the idle line (all ones) would read as -1 counts on each axis, a line stuck low as
// an exact zero field; both are refused as invalid, the set goes invalid, the failure isolation
// counts it, and the field comes back with the chip.
void MgmRM3100HandlerTest::expectDeadChipCountedAndBack(sim::Fault fault) {
  toNormal();
  model.setFieldCounts({3800, 0, 0});
  cycle();
  ASSERT_TRUE(sample().valid);
  auto seen = runDeadChip(model, fault, DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED, 12);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], (SeenEvent{DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
                                DH::DEVICE_REPLY_INVALID, RM3100::READ_FIELD}));
  Sample dead = sample();
  EXPECT_FALSE(dead.valid);
  // 3800 / 76 = 50: the last good field stays in the pool, marked invalid, and is not overwritten
  // by the -1 or 0 counts of the dead line.
  EXPECT_NEAR(dead.field[0], 50.0f, 1e-4f);
  model.setFault(sim::Fault::NONE);
  // Without an assembly the isolation recovers the chip itself: off, on, back to normal.
  ASSERT_TRUE(cycleUntilRecovered(HasModesIF::MODE_NORMAL));
  cycle();
  // The model's field is the same as before the fault, so it is this flag, not the value, that
  // proves a new reading came in.
  EXPECT_TRUE(sample().valid);
  EXPECT_NEAR(sample().field[0], 50.0f, 1e-4f);
}

TEST_F(MgmRM3100HandlerTest, SilentChipMakesTheSetInvalidIsCountedAndRecoversWhenBack) {
  expectDeadChipCountedAndBack(sim::Fault::SILENT);
}

TEST_F(MgmRM3100HandlerTest, ChipStuckLowMakesTheSetInvalidIsCountedAndRecoversWhenBack) {
  expectDeadChipCountedAndBack(sim::Fault::STUCK_LOW);
}

}  // namespace
