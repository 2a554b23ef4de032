/*
 * Drives the payload power unit's handler against simulated power switches, GPIO lines and an SPI
 * converter; two plain tests at the end call its callback and its decoder directly. A test sends a
 * mode or an action and runs cycles, in which the handler commands channels, moves lines and
 * exchanges data. The results are then read from switch states, line levels, pool values, events
 * and replies. Line changes, transfers and switch commands are recorded as a test goes on, so a
 * test that judges a single step empties the record first. Normal mode is entered from on mode and
 * modules are added one by one, which is why tests climb through the submodes in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "hal/devices/max1227.h"
#include "sim/plpcdu/PlPcduHostRun.h"
#include "tests/mission/power/PlPcduRig.h"
#include "tests/support/CaptureStdout.h"

using namespace plpcdutest;
using namespace plpcdu;

namespace {
constexpr Mode OFF = HasModesIF::MODE_OFF;
constexpr Mode ON = HasModesIF::MODE_ON;
constexpr Mode NORMAL = HasModesIF::MODE_NORMAL;
constexpr ReturnCode REFUSED = HasModesIF::MODE_TRANSITION_REFUSED;
// One bit for each switch line, bits 0 to 6, in the numbering that mask() uses.
constexpr int ALL_SEVEN = 0x7F;
// Whether a failure reply (mode or action) carries the code in its low 16 bits of parameter 2.
bool answeredWith(const std::vector<testsupport::Received>& replies, ReturnCode code) {
  // The first parameter is compared whole, the second only in its low half. A code found in either
  // place of one reply is enough; an empty list gives false.
  for (const auto& r : replies) {
    if ((r.p2 & 0xFFFF) == code || r.p1 == code) return true;
  }
  return false;
}
// Bit n stands for the line with id FIRST_LINE + n, so results compare directly with highLines().
// An id below FIRST_LINE would shift by a negative count and must not be passed.
int mask(std::initializer_list<GpioId> ids) {
  int m = 0;
  for (GpioId id : ids) m |= 1 << (id - FIRST_LINE);
  return m;
}
// The order the unit's switch lines go low in when it powers down, as test chip offsets.
const std::vector<unsigned> POWER_DOWN_ORDER = {HPA - FIRST_LINE, MPA - FIRST_LINE,
                                                TX - FIRST_LINE,  X8 - FIRST_LINE,
                                                DRO - FIRST_LINE, VBAT0 - FIRST_LINE,
                                                VBAT1 - FIRST_LINE};
// The switch lines pulled low since the chip's changes were last cleared, in order.
std::vector<unsigned> linesPulledLow() {
  std::vector<unsigned> order;
  for (const auto& c : platform::SimulatedGpioChips::instance().changes()) {
    // The CS line shares the chip but moves with the transfers, so it is left out. A line written
    // low twice in the record would appear twice, and a comparison with POWER_DOWN_ORDER would
    // then fail.
    if (c.chip == CHIP && c.offset != CS - FIRST_LINE && c.level == 0) order.push_back(c.offset);
  }
  return order;
}
}  // namespace

// Adds nothing to the rig; it only gives the tests their suite name.
class PayloadPcduTest : public PlPcduRig {};

TEST_F(PayloadPcduTest, ModeOnSwitchesSideAOnlyAndPowersTheUnit) {
  // Side B starts on, so its off state below can only come from the handler having switched it
  // off.
  plSwitcher.forceState(SWITCH_B, true);
  ASSERT_TRUE(reach(ON, 0));
  EXPECT_EQ(plSwitcher.getSwitchState(SWITCH_A), PowerSwitchIF::SWITCH_STATE_ON);
  EXPECT_EQ(plSwitcher.getSwitchState(SWITCH_B), PowerSwitchIF::SWITCH_STATE_OFF);
  EXPECT_EQ(pl().getUnitState(), PL_PCDU_POWERED);
  EXPECT_EQ(highLines(), 0);
  // On mode powers the unit but leaves the converter alone; later tests rely on this when they
  // count transfers.
  EXPECT_TRUE(bench->transfers().empty());
}

// Traces the step cycle by cycle. The first raises both VBAT lines and waits, the second writes
// the set-up byte once, and the third enters normal mode and takes a reading. Merging two of these
// cycles, or writing the set-up before the wait, fails one of the checks in between.
TEST_F(PayloadPcduTest, SsrStepTakesThreeCyclesAndSetsUpTheConverter) {
  ASSERT_TRUE(reach(ON, 0));
  sendMode(NORMAL, 0x01);
  cycleAfterMs(500);
  EXPECT_EQ(pl().currentMode(), DeviceHandlerIF::TRANSITION_TO_NORMAL);
  EXPECT_EQ(highLines(), mask({VBAT0, VBAT1}));
  EXPECT_EQ(pl().getAdcState(), ADC_WAIT_SSR);
  EXPECT_EQ(model.setupWrites(), 0u);
  cycleAfterMs(500);
  EXPECT_EQ(model.setupWrites(), 1u);
  EXPECT_EQ(model.lastSetupByte(), 0x78);
  EXPECT_EQ(pl().currentMode(), DeviceHandlerIF::TRANSITION_TO_NORMAL);
  cycleAfterMs(500);
  EXPECT_EQ(pl().currentMode(), NORMAL);
  EXPECT_EQ(pl().getAdcState(), ADC_READING);
  replies();
  // The first reading in the same cycle: only the SSR channels are on.
  const PlPcduAdcSet& set = pl().adcSet();
  EXPECT_TRUE(set.isDataValid());
  EXPECT_EQ(set.channels.value[1], sim::plpcdu::NOMINAL_COUNTS[1]);
  EXPECT_EQ(set.channels.value[11], 0);
  EXPECT_NEAR(set.processed.value[U_NEG_V_FB], -4.0f, 0.01f);
}

// The handler may not enter normal mode on an unconfirmed set-up. Six cycles with failing
// transfers must leave it in the transition at ADC_SET_UP, and two cycles after the bus works
// again it must arrive without a new mode command.
TEST_F(PayloadPcduTest, WithoutSetUpAcknowledgementTheTransitionWaits) {
  ASSERT_TRUE(reach(ON, 0));
  model.setFault(sim::Fault::SILENT);  // the whole reply reads 0xFF, but it still arrives
  bench->bus->failTransfers(true);
  sendMode(NORMAL, 0x01);
  cycleAfterMs(500);
  cycleAfterMs(500);
  for (int i = 0; i < 4; i++) cycleAfterMs(500);
  EXPECT_EQ(pl().currentMode(), DeviceHandlerIF::TRANSITION_TO_NORMAL);
  EXPECT_EQ(pl().getAdcState(), ADC_SET_UP);
  bench->bus->failTransfers(false);
  model.setFault(sim::Fault::NONE);
  cycleAfterMs(500);
  cycleAfterMs(500);
  EXPECT_EQ(pl().currentMode(), NORMAL);
  events();
  replies();
}

// Each submode sets one bit more than the last: 0x01 stands for the SSR pair, then 0x02 DRO, 0x04
// X8, 0x08 TX, 0x10 MPA and 0x20 HPA. Six bits thus drive seven lines.
TEST_F(PayloadPcduTest, ModulesFollowTheChainAndReadingsFollowTheLines) {
  ASSERT_TRUE(reach(ON, 0));
  const Submode chain[] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F};
  // Runs parallel to chain. The zero marks the first step, whose two VBAT lines are already in
  // expected.
  const GpioId added[] = {0, DRO, X8, TX, MPA, HPA};
  int expected = mask({VBAT0, VBAT1});
  for (size_t i = 0; i < 6; i++) {
    ASSERT_TRUE(reach(NORMAL, chain[i])) << int(chain[i]);
    if (added[i] != 0) expected |= mask({added[i]});
    EXPECT_EQ(highLines(), expected) << int(chain[i]);
  }
  // One more cycle, so that the reading compared below is taken with all seven lines high.
  cycleAfterMs(500);
  const PlPcduAdcSet& set = pl().adcSet();
  for (size_t c = 0; c < NUM_CHANNELS; c++) {
    EXPECT_EQ(set.channels.value[c], sim::plpcdu::NOMINAL_COUNTS[c]) << c;
  }
  EXPECT_EQ(set.tempC.value, 25.0f);
  EXPECT_NEAR(set.processed.value[U_DRO_DIV_6], 6.0f, 0.01f);
  EXPECT_NEAR(set.processed.value[I_HPA], 2000.0f, 1.0f);
  // Any other reader sees the same twelve channels in the pool.
  PlPcduAdcSet view(HANDLER_ID);
  ASSERT_EQ(view.read(), RESULT_OK);
  for (size_t c = 0; c < NUM_CHANNELS; c++) {
    EXPECT_EQ(view.channels.value[c], sim::plpcdu::NOMINAL_COUNTS[c]) << c;
    EXPECT_FLOAT_EQ(view.processed.value[c], set.processed.value[c]) << c;
  }
  EXPECT_TRUE(view.channels.isDataValid());
  EXPECT_EQ(view.tempC.value, 25.0f);
  view.commit();
}

// The limit stages run on the converter's real readings: a channel out of its limit switches
// the unit off once, with its line printed once, and the reading stays in the pool.
TEST_F(PayloadPcduTest, OutOfLimitChannelOfTheSimulatorSwitchesTheUnitOff) {
  ASSERT_TRUE(reach(ON, 0));
  ASSERT_TRUE(reach(NORMAL, 0x01));
  ASSERT_TRUE(reach(NORMAL, 0x03));
  // Some cycles within limits first: the lines checked next prove that nominal readings do not
  // trip the unit. The events up to here are then taken away, so only those caused by the fault
  // are compared.
  for (int i = 0; i < 3; i++) cycleAfterMs(500);
  EXPECT_EQ(highLines(), mask({VBAT0, VBAT1, DRO}));
  events();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next cycle runs.
  std::ofstream(faultFile) << "channel" << int{I_DRO} << "=4095\n";
  testsupport::CaptureStdout out;
  for (int i = 0; i < 6; i++) cycleAfterMs(500);
  out.stop();
  // The expected value comes from the same conversion, with every other count at zero. This works
  // only as long as the I_DRO result depends on its own count alone, because the event is compared
  // bit for bit.
  const float measured = processAdcCounts([] {
    std::array<uint16_t, NUM_CHANNELS> c{};
    c[I_DRO] = 4095;
    return c;
  }())[I_DRO];
  EXPECT_EQ(eventsOf({I_DRO_OUT_OF_BOUNDS, TRANSITION_BACK_TO_OFF}),
            (std::vector<testsupport::SeenEvent>{
                {I_DRO_OUT_OF_BOUNDS, 1, std::bit_cast<uint32_t>(measured)},
                {TRANSITION_BACK_TO_OFF, PL_PCDU_SSR_ON, 0}}));
  const std::string line = "Detected out of bounds current for DRO: ";
  // Searching again from just behind the first hit shows that six cycles with the fault still set
  // print the line once.
  const size_t first = out.text().find(line);
  ASSERT_NE(first, std::string::npos) << out.text();
  EXPECT_EQ(out.text().find(line, first + 1), std::string::npos) << out.text();
  EXPECT_EQ(highLines(), 0);
  EXPECT_EQ(pl().currentMode(), OFF);
  PlPcduAdcSet view(HANDLER_ID);
  ASSERT_EQ(view.read(), RESULT_OK);
  // Switching off must not wipe the reading that caused it: the raw count and the converted value
  // stay readable in the pool.
  EXPECT_EQ(view.channels.value[I_DRO], 4095);
  EXPECT_FLOAT_EQ(view.processed.value[I_DRO], measured);
  view.commit();
  replies();
}

// Going from 0x07 to 0x05 clears only bit 0x02. DRO goes low while X8, which needed DRO when it
// was added, stays high.
TEST_F(PayloadPcduTest, DroppingAModuleDrivesOnlyItsLine) {
  ASSERT_TRUE(reach(ON, 0));
  for (Submode s : {0x01, 0x03, 0x07}) ASSERT_TRUE(reach(NORMAL, s));
  platform::SimulatedGpioChips::instance().clearChanges();
  testsupport::CaptureStdout out;
  ASSERT_TRUE(reach(NORMAL, 0x05));
  out.stop();
  EXPECT_NE(out.text().find("Disabling PL PCDU DRO module"), std::string::npos) << out.text();
  EXPECT_EQ(out.text().find("X8 module"), std::string::npos);
  auto changes = platform::SimulatedGpioChips::instance().changes();
  int low = 0;
  for (const auto& c : changes) {
    // Readings go on in normal mode and move the CS line, so its changes are skipped.
    if (c.chip != CHIP || c.offset == CS - FIRST_LINE) continue;
    EXPECT_EQ(c.offset, unsigned(DRO - FIRST_LINE));
    EXPECT_EQ(c.level, 0);
    low++;
  }
  // Writing the line low more than once is accepted; touching another line, or raising this one,
  // is not.
  EXPECT_GE(low, 1);
  EXPECT_EQ(highLines(), mask({VBAT0, VBAT1, X8}));
}

// One row of the mode table: the state the handler is put into, the mode and submode asked for,
// and the code the check must return.
struct ModeCase {
  const char* name;
  Mode from;
  Submode fromSubmode;
  Mode to;
  Submode toSubmode;
  ReturnCode expected;
};

TEST_F(PayloadPcduTest, ModeCombinations) {
  // A module may be added only if the one before it is already on, not merely asked for in the
  // same command: 0x0F to 0x3F adds 0x10 and 0x20 together and is refused, while 0x0F to 0x1F and
  // then 0x3F is accepted. Dropping is freer, as 0x07 to 0x05 shows, but the SSR bit cannot be
  // cleared inside normal mode; that takes a change to on or off.
  const ModeCase cases[] = {
      {"DRO without SSR from on", ON, 0, NORMAL, 0x03, REFUSED},
      {"SSR from on", ON, 0, NORMAL, 0x01, RESULT_OK},
      {"nothing from on", ON, 0, NORMAL, 0x00, RESULT_OK},
      {"X8 before DRO", NORMAL, 0x01, NORMAL, 0x07, REFUSED},
      {"DRO after SSR", NORMAL, 0x01, NORMAL, 0x03, RESULT_OK},
      {"drop DRO keep X8", NORMAL, 0x07, NORMAL, 0x05, RESULT_OK},
      {"SSR off inside normal", NORMAL, 0x01, NORMAL, 0x00, REFUSED},
      {"SSR off with TX", NORMAL, 0x0F, NORMAL, 0x08, REFUSED},
      {"MPA before TX", NORMAL, 0x07, NORMAL, 0x17, REFUSED},
      {"MPA after TX", NORMAL, 0x0F, NORMAL, 0x1F, RESULT_OK},
      {"HPA after MPA", NORMAL, 0x1F, NORMAL, 0x3F, RESULT_OK},
      {"HPA and MPA at once", NORMAL, 0x0F, NORMAL, 0x3F, REFUSED},
      {"off from normal", NORMAL, 0x01, OFF, 0, RESULT_OK},
      {"on with submode", NORMAL, 0x01, ON, 1, HasModesIF::SUBMODE_INVALID},
      {"mode 5", ON, 0, 5, 0, HasModesIF::MODE_INVALID},
      {"normal from off", OFF, 0, NORMAL, 0x01, REFUSED},
  };
  for (const ModeCase& c : cases) {
    // The starting state is set directly, with no transition run, so each row stands alone and the
    // order of the rows does not matter.
    pl().applyMode(c.from, c.fromSubmode);
    EXPECT_EQ(validate(c.to, c.toSubmode), c.expected) << c.name;
  }
  // Leaves the handler off whatever row came last.
  pl().applyMode(OFF, 0);
}

TEST_F(PayloadPcduTest, OffPullsTheSevenLinesLowInOrderBeforeTheChannelsGoOff) {
  ASSERT_TRUE(reach(ON, 0));
  for (Submode s : {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F}) ASSERT_TRUE(reach(NORMAL, s));
  ASSERT_EQ(highLines(), ALL_SEVEN);
  platform::SimulatedGpioChips::instance().clearChanges();
  // The climb to normal mode has already recorded switch commands made while powering up; only
  // those of the switch-off may be judged.
  plSwitcher.highLinesAtCommand.clear();
  ASSERT_TRUE(reach(OFF, 0));
  EXPECT_EQ(linesPulledLow(), POWER_DOWN_ORDER);
  // Without this check the loop below would pass on an empty list and prove nothing. Each entry is
  // the mask of high lines at the moment a channel was commanded, so zero means that all seven
  // were low by then.
  ASSERT_FALSE(plSwitcher.highLinesAtCommand.empty());
  for (int lines : plSwitcher.highLinesAtCommand) EXPECT_EQ(lines, 0);
  EXPECT_EQ(plSwitcher.getSwitchState(SWITCH_A), PowerSwitchIF::SWITCH_STATE_OFF);
  EXPECT_EQ(pl().getUnitState(), PL_PCDU_OFF);
  EXPECT_EQ(pl().getAdcState(), ADC_OFF);
}

TEST_F(PayloadPcduTest, LeavingNormalForOnPullsTheLinesLowAndStopsReadings) {
  ASSERT_TRUE(reach(ON, 0));
  for (Submode s : {0x01, 0x03, 0x07}) ASSERT_TRUE(reach(NORMAL, s));
  platform::SimulatedGpioChips::instance().clearChanges();
  ASSERT_TRUE(reach(ON, 0));
  EXPECT_EQ(linesPulledLow(), POWER_DOWN_ORDER);
  EXPECT_EQ(highLines(), 0);
  EXPECT_EQ(pl().getUnitState(), PL_PCDU_POWERED);
  EXPECT_EQ(pl().getAdcState(), ADC_OFF);
  // Taking the records empties them, so the check after the next cycle sees only that cycle.
  bench->transfers();
  cycleAfterMs(500);
  EXPECT_TRUE(bench->transfers().empty());
  // Back to normal: the SSR step runs again.
  ASSERT_TRUE(reach(NORMAL, 0x01));
  EXPECT_EQ(highLines(), mask({VBAT0, VBAT1}));
  // One write for each entry into normal mode. The climb from 0x01 to 0x07 added none, and falling
  // back to on mode made the second one necessary.
  EXPECT_EQ(model.setupWrites(), 2u);
}

TEST_F(PayloadPcduTest, StartUpTimeOutFailsAndSwitchesBackOff) {
  // The switch no longer follows commands and keeps reading off, so the handler waits for side A
  // until its time runs out.
  plSwitcher.setStuck(SWITCH_A, true);
  sendMode(ON, 0);
  // Twelve cycles of 500 ms make 6 s, enough for the switch wait to time out. The tests below that
  // provoke a time-out use the same span.
  for (int i = 0; i < 12; i++) cycleAfterMs(500);
  auto seen = eventsOf({HasModesIF::MODE_TRANSITION_FAILED});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].p1, uint32_t(PowerSwitchIF::SWITCH_STATE_TIMEOUT));
  EXPECT_EQ(pl().currentMode(), OFF);
  EXPECT_EQ(pl().getUnitState(), PL_PCDU_OFF);
  // The stuck switch still reads off: nothing more to command.
  auto log = plSwitcher.commandLog();
  // The single entry is the attempt to switch A on. No off command follows it, and B, which reads
  // off too, is not commanded at all.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], std::make_pair(SWITCH_A, true));
  replies();
}

// Without an assembly the isolation recovers the unit itself after a failed power-up: the
// next failed power-up is announced again (and, within the recovery window, gives it up).
TEST_F(PayloadPcduTest, SecondFailedPowerUpIsAnnouncedAfterTheIsolationRecovered) {
  using Fdir = DeviceHandlerFailureIsolation;
  plSwitcher.setStuck(SWITCH_A, true);
  sendMode(ON, 0);
  for (int i = 0; i < 12; i++) cycleAfterMs(500);
  EXPECT_EQ(eventsOf({HasModesIF::MODE_TRANSITION_FAILED, Fdir::FDIR_STARTS_RECOVERY}).size(), 2u);
  // The recovery must be over before the next command, since a failure during it is not reported
  // and the second announcement would be missing.
  ASSERT_TRUE(cycleUntilRecovered(OFF, 500, 10));
  replies();
  sendMode(ON, 0);
  for (int i = 0; i < 12; i++) cycleAfterMs(500);
  EXPECT_EQ(eventsOf({HasModesIF::MODE_TRANSITION_FAILED, Fdir::FDIR_TURNS_OFF_DEVICE}),
            (std::vector<testsupport::SeenEvent>{
                {HasModesIF::MODE_TRANSITION_FAILED, PowerSwitchIF::SWITCH_STATE_TIMEOUT, 0},
                {Fdir::FDIR_TURNS_OFF_DEVICE, 7403, 0}}));
  EXPECT_EQ(pl().currentMode(), OFF);
  // The second failure ends in a faulty health state instead of another recovery.
  EXPECT_EQ(pl().getHealthState(), HEALTH_FAULTY);
  replies();
}

TEST_F(PayloadPcduTest, StartUpTimeOutSwitchesAChannelThatCameOnOffAgain) {
  // Side B is on and cannot be switched off, so the state needed for on mode, A on and B off, is
  // never reached although A follows its command. Giving up must then take A back off.
  plSwitcher.forceState(SWITCH_B, true);
  plSwitcher.setStuck(SWITCH_B, true);
  sendMode(ON, 0);
  for (int i = 0; i < 12; i++) cycleAfterMs(500);
  EXPECT_EQ(eventsOf({HasModesIF::MODE_TRANSITION_FAILED}).size(), 1u);
  EXPECT_EQ(pl().currentMode(), OFF);
  EXPECT_EQ(plSwitcher.getSwitchState(SWITCH_A), PowerSwitchIF::SWITCH_STATE_OFF);
  replies();
}

TEST_F(PayloadPcduTest, ShutDownTimeOutLeavesTheHandlerStuckOn) {
  ASSERT_TRUE(reach(ON, 0));
  plSwitcher.setStuck(SWITCH_A, true);
  sendMode(OFF, 0);
  for (int i = 0; i < 12; i++) cycleAfterMs(500);
  auto seen = eventsOf({HasModesIF::MODE_TRANSITION_FAILED});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].p1, uint32_t(PowerSwitchIF::SWITCH_STATE_TIMEOUT));
  // The isolation's recovery tries the switch-off once more (its failure unreported while it
  // runs), then gives the health back: the handler rests stuck on.
  ASSERT_TRUE(cycleUntilRecovered(HasModesIF::MODE_STUCK_ON, 500, 40));
  EXPECT_EQ(eventsOf({HasModesIF::MODE_TRANSITION_FAILED}).size(), 0u);
  // The supply is still on here, yet the unit's own lines are low: they do not depend on the
  // channel switching off.
  EXPECT_EQ(highLines(), 0);
  replies();
}

TEST_F(PayloadPcduTest, ConversionsOfTheEdgeCounts) {
  // All counts but the first are zero. For U_NEG_V_FB that is not zero volts: 3.3 - 3.3 * 2.821168
  // gives about -6.01, the lowest value the channel can show.
  std::array<uint16_t, NUM_CHANNELS> raw{};
  raw[0] = 0x0FFF;
  auto p = processAdcCounts(raw);
  EXPECT_FLOAT_EQ(p[U_CHANNEL_0], 15.0f);
  EXPECT_NEAR(p[U_NEG_V_FB], 3.3f - 3.3f * 2.821168f, 1e-4);
  EXPECT_NEAR(p[U_NEG_V_FB], -6.01f, 0.01f);
  // The temperature is a 12-bit two's complement number in steps of 0.125 degrees. 0x0190 is 400,
  // so 50.0; 0x07FF is 2047, so 255.875; 0x0800 is -2048, so -256.0; and 0x0FFF is -1, so -0.125.
  struct {
    uint32_t raw;
    float celsius;
  } temps[] = {{0x0FFF, -0.125f}, {0x0190, 50.0f}, {0x0000, 0.0f}, {0x07FF, 255.875f},
               {0x0800, -256.0f}};
  for (auto t : temps) EXPECT_FLOAT_EQ(adcRawToTemperature(t.raw), t.celsius) << t.raw;
}

// The command goes out in two transfers of 26 and 24 bytes, together the 50 bytes that
// decodeChannels() expects with a temperature. The second command byte is the last of the first
// part, at index 25. On mode is enough for it; no reading in normal mode has to come first.
TEST_F(PayloadPcduTest, TwoPartCommandBeforeAnyPlainOneReadsTheConverter) {
  ASSERT_TRUE(reach(ON, 0));
  model.setChannelCount(0, 0x0FFF);
  model.setChannelCount(1, 0);
  model.setTemperatureCount(0x0190);
  sendAction(ADC_READ_CHANNELS_AND_TEMPERATURE);
  cycleAfterMs(500);
  replies();
  auto records = bench->transfers();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].length, 26u);
  EXPECT_EQ(records[1].length, 24u);
  EXPECT_EQ(records[0].device, "plpcdu-adc");
  EXPECT_EQ(records[0].tx[0], 0x86);
  EXPECT_EQ(records[0].tx[25], 0x87);
  const PlPcduAdcSet& set = pl().adcSet();
  EXPECT_EQ(set.channels.value[0], 0x0FFF);
  EXPECT_FLOAT_EQ(set.processed.value[U_CHANNEL_0], 15.0f);
  EXPECT_NEAR(set.processed.value[U_NEG_V_FB], -6.01f, 0.01f);
  EXPECT_FLOAT_EQ(set.tempC.value, 50.0f);
}

TEST_F(PayloadPcduTest, TemperatureReadAndUnknownCommand) {
  ASSERT_TRUE(reach(ON, 0));
  model.setTemperatureCount(0x0FFF);
  sendAction(ADC_READ_TEMPERATURE);
  cycleAfterMs(500);
  auto records = bench->transfers();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].length, 1u);
  EXPECT_EQ(records[1].length, 24u);
  EXPECT_FLOAT_EQ(pl().lastTemperature(), -0.125f);
  replies();
  sendAction(4);
  cycleAfterMs(500);
  // The base refuses an id outside the map before the handler sees it.
  EXPECT_TRUE(answeredWith(replies(), DeviceHandlerBase::COMMAND_NOT_IN_MAP));
  // Called directly, because the message path stops at the base and would never reach the
  // handler's own answer for an unknown id.
  EXPECT_EQ(pl().buildCommandFromCommand(4, nullptr, 0), DeviceHandlerBase::COMMAND_NOT_HANDLED);
}

// A second thread keeps trying for the bus lock while commands run. Whenever it gets the lock, CS
// must be high; finding it low would mean the lock was free in the middle of a transfer.
TEST_F(PayloadPcduTest, BusLockSpansBothPartsOfTheTransfer) {
  ASSERT_TRUE(reach(ON, 0));
  std::atomic<bool> stop{false};
  std::atomic<int> lockedAndSelected{0};
  std::atomic<int> acquisitions{0};
  MutexIF* mutex = bench->spi.getMutex();
  std::thread other([&] {
    while (!stop.load()) {
      // Trying once without waiting keeps this thread from queueing for the lock, and the yield
      // after it gives the handler its turn.
      if (mutex->lock(LockWaitMode::TRY_ONCE, 0) == RESULT_OK) {
        if (level(CS) == 0) lockedAndSelected++;
        acquisitions++;
        mutex->unlock();
      }
      std::this_thread::yield();
    }
  });
  while (acquisitions.load() == 0) std::this_thread::yield();
  // The other thread has had the lock at least once by now, so it is running before the first
  // transfer starts.
  platform::SimulatedGpioChips::instance().clearChanges();
  for (int i = 0; i < 20; i++) {
    sendAction(ADC_READ_CHANNELS_AND_TEMPERATURE);
    cycleAfterMs(500);
  }
  stop = true;
  other.join();
  replies();
  EXPECT_EQ(lockedAndSelected.load(), 0);
  EXPECT_GT(acquisitions.load(), 0);
  std::vector<int> csLevels;
  for (const auto& c : platform::SimulatedGpioChips::instance().changes()) {
    if (c.chip == CHIP && c.offset == CS - FIRST_LINE) csLevels.push_back(c.level);
  }
  // On mode makes no transfers of its own, so the count is exact: 20 commands with two parts each,
  // and each part pulls CS low and lets it go high again, gives 20 * 2 * 2 = 80 changes. Even
  // entries are therefore low and odd ones high.
  ASSERT_EQ(csLevels.size(), 80u);
  for (size_t i = 0; i < csLevels.size(); i++) EXPECT_EQ(csLevels[i], i % 2 == 0 ? 0 : 1) << i;
}

namespace {
// Walking the directory opens a descriptor that is counted as well. It adds one to every call, so
// results are only good for comparing with each other.
size_t openDescriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    n++;
  }
  return n;
}
}  // namespace

TEST_F(PayloadPcduTest, FailedTransfersReportAndLeaveNoDescriptorOpen) {
  ASSERT_TRUE(reach(ON, 0));
  // The bus file is already open and part of this number, which is why before - 1 further down
  // means that it has been closed.
  const size_t before = openDescriptors();
  // A lock that cannot be had.
  MutexIF* mutex = bench->spi.getMutex();
  // The lock is held by another thread while this one runs the cycle. Waiting for held makes sure
  // it is taken before the command is handled.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    mutex->lock(LockWaitMode::WAIT_FOREVER, 0);
    held = true;
    while (!release.load()) std::this_thread::yield();
    mutex->unlock();
  });
  while (!held.load()) std::this_thread::yield();
  sendAction(ADC_READ_CHANNELS_AND_TEMPERATURE);
  cycleAfterMs(500);
  // The holder spins until this is set, so it has to come before the join, which would otherwise
  // never return.
  release = true;
  holder.join();
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(answeredWith(replies(), MutexIF::MUTEX_TIMEOUT));
  // A controller that fails every transfer: the failure reaches the commander.
  bench->bus->failTransfers(true);
  sendAction(ADC_READ_CHANNELS_AND_TEMPERATURE);
  cycleAfterMs(500);
  bench->bus->failTransfers(false);
  EXPECT_TRUE(answeredWith(replies(), SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED));
  EXPECT_EQ(openDescriptors(), before);
  // The bus file is kept: a file renamed under it changes nothing.
  std::filesystem::rename(bench->root.path("/dev/spi-main"), bench->root.path("/dev/spi-gone"));
  sendAction(ADC_READ_TEMPERATURE);
  cycleAfterMs(500);
  EXPECT_FALSE(answeredWith(replies(), SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED));
  EXPECT_EQ(openDescriptors(), before);
  std::filesystem::rename(bench->root.path("/dev/spi-gone"), bench->root.path("/dev/spi-main"));
  // The device goes away and comes back, as after an unbind and bind: the kept descriptor is
  // opened again with one line and the exchange goes through.
  ASSERT_TRUE(platform::SimulatedBuses::instance().unplug("/dev/spi-main"));
  {
    testsupport::CaptureStdout capture;
    sendAction(ADC_READ_TEMPERATURE);
    cycleAfterMs(500);
    capture.stop();
    EXPECT_NE(capture.text().find("SpiComIF: Device file /dev/spi-main went away (19), reopened"),
              std::string::npos)
        << capture.text();
  }
  EXPECT_FALSE(answeredWith(replies(), SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED));
  EXPECT_EQ(openDescriptors(), before);
  // It goes away with its file: the kept descriptor cannot be opened again and is closed, the
  // transfer fails; while the file is missing, the next exchange cannot open it.
  ASSERT_TRUE(platform::SimulatedBuses::instance().unplug("/dev/spi-main"));
  std::filesystem::rename(bench->root.path("/dev/spi-main"), bench->root.path("/dev/spi-gone"));
  sendAction(ADC_READ_TEMPERATURE);
  cycleAfterMs(500);
  EXPECT_TRUE(answeredWith(replies(), SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED));
  EXPECT_EQ(openDescriptors(), before - 1);
  sendAction(ADC_READ_TEMPERATURE);
  cycleAfterMs(500);
  EXPECT_TRUE(answeredWith(replies(), SpiComIF::SPI_OPENING_FILE_FAILED));
  EXPECT_EQ(openDescriptors(), before - 1);
  // With the file back, the next exchange opens it and goes through.
  std::filesystem::rename(bench->root.path("/dev/spi-gone"), bench->root.path("/dev/spi-main"));
  sendAction(ADC_READ_TEMPERATURE);
  cycleAfterMs(500);
  EXPECT_FALSE(answeredWith(replies(), SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED));
  EXPECT_FALSE(answeredWith(replies(), SpiComIF::SPI_OPENING_FILE_FAILED));
  EXPECT_EQ(openDescriptors(), before);
  events();
}

// With every pointer null, the callback has to return its failure before it uses any of them.
TEST(PlPcduCallback, WithoutHandlerItFails) {
  EXPECT_EQ(plPcduSpiSendCallback(nullptr, nullptr, nullptr, 0, nullptr), RESULT_FAILED);
}

// The first byte of a reply is skipped and twelve counts of two bytes follow, so 1 + 24 = 25 bytes
// are needed, or 50 with a temperature in the last two. Here bytes 1 and 2 give 0x0FFF, and bytes
// 48 and 49 give 0x0190, which is 50.0 degrees.
TEST(PlPcduDecode, ShortRepliesWriteNothing) {
  uint8_t reply[50] = {};
  reply[1] = 0x0F;
  reply[2] = 0xFF;
  reply[48] = 0x01;
  reply[49] = 0x90;
  struct {
    size_t length;
    bool withTemperature;
    ReturnCode expected;
  } cases[] = {{50, true, RESULT_OK},
               {49, true, DeviceHandlerBase::DEVICE_REPLY_INVALID},
               {25, false, RESULT_OK},
               {24, false, DeviceHandlerBase::DEVICE_REPLY_INVALID}};
  for (auto c : cases) {
    std::array<uint16_t, NUM_CHANNELS> counts{};
    // Marker values no case would decode: if 7 and -1.0 are still there after a reply one byte
    // short, nothing was written.
    counts.fill(7);
    float temperature = -1.0f;
    EXPECT_EQ(decodeChannels(reply, c.length, c.withTemperature, counts, temperature), c.expected);
    if (c.expected == RESULT_OK) {
      EXPECT_EQ(counts[0], 0x0FFF);
      // A good reply without a temperature must leave the caller's old value as it was.
      EXPECT_EQ(temperature, c.withTemperature ? 50.0f : -1.0f);
    } else {
      EXPECT_EQ(counts[0], 7);
      EXPECT_EQ(temperature, -1.0f);
    }
  }
}
