/*
 * Runs the dock and ACU handlers against simulated devices and checks how table bytes become pool
 * values, events, printed listings and action replies. A test starts one handler, writes bytes
 * into the simulated device's table, runs a cycle and then looks at the pool, the events or the
 * output. To make a table read fail, a second thread holds the handler's pool lock during the
 * cycle. The two handlers react differently to that: the dock marks its data sets invalid, while
 * the ACU keeps its old values and their validity.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "framework/fdir/action/ActionMessage.h"
#include "mission/power/ACUHandler.h"
#include "mission/power/P60DockHandler.h"
#include "mission/startup/objectIds.h"
#include "tests/mission/power/GomspaceHandlerRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace gstest;
using testsupport::Received;
using testsupport::SeenEvent;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t P60_NODE = 4;
constexpr uint8_t ACU_NODE = 2;

// Returns double for each type so that all instances share one signature and fit the read pointer
// of TableCase. A double holds a 32-bit integer exactly, so nothing is lost.
template <typename T>
double scalar(ObjectId owner, LocalPoolId id) {
  LocalPoolVariable<T> variable(owner, id);
  EXPECT_EQ(variable.read(), RESULT_OK);
  return static_cast<double>(variable.value);
}

template <typename T, uint16_t N, uint16_t I>
double element(ObjectId owner, LocalPoolId id) {
  LocalPoolVector<T, N> vector(owner, id);
  EXPECT_EQ(vector.read(), RESULT_OK);
  return static_cast<double>(vector[I]);
}


// Holds the owner's pool mutex from another thread for the life of the object.
class PoolLockHolder {
 public:
  // Returns only once the other thread has the lock, so a cycle started afterwards is sure to find
  // it taken. Lock and unlock both run in that thread, as a mutex must be released by the thread
  // that took it.
  explicit PoolLockHolder(LocalPoolDataSetBase* set)
      : holder([this, set] {
          set->lockOwnerPool(LockWaitMode::WAIT_FOREVER);
          locked = true;
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          set->unlockOwnerPool();
        }) {
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joins after asking for the release, so the pool is free again when the object's scope ends and
  // the next cycle can read normally.
  ~PoolLockHolder() {
    release = true;
    holder.join();
  }

 private:
  // Both flags are declared before the thread because members are initialised in that order, and
  // the thread uses them as soon as it starts.
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder;
};

}  // namespace

class DockAcuTest : public GomspaceHandlerRig {
 protected:
  template <typename H>
  H* startDevice(ObjectId id, uint16_t maxReply, uint8_t node) {
    // The handler gets a plain pointer to the FDIR object, so the fixture keeps that object in its
    // own member.
    fdir = std::make_unique<GomspacePowerFdir>(id);
    auto owned = std::make_unique<H>(id, RECORDER_ID, new CspCookie(maxReply, node, 500), fdir.get());
    // Taken before the move: adopt() gets the ownership, and the returned pointer is valid only as
    // long as the adopted handler lives.
    H* raw = owned.get();
    raw->setInitialModeNormal();
    adopt(std::move(owned));
    return raw;
  }
  P60DockHandler* startDock() {
    // 412 is the size of the dock's configuration table, which is larger than its housekeeping
    // table. For the ACU it is the other way round: 124 bytes of housekeeping against 27 of
    // configuration.
    return startDevice<P60DockHandler>(objects::P60DOCK_HANDLER, 412, P60_NODE);
  }
  ACUHandler* startAcu() { return startDevice<ACUHandler>(objects::ACU_HANDLER, 124, ACU_NODE); }
  // Goes through the adopted handler, so a device must have been started first.
  LocalPoolDataSetBase* set(ObjectId owner, SetId id) {
    return handler->getDataSetHandle(Sid(owner, id));
  }
  // Keeps just these three kinds, so other events raised during a cycle do not disturb the
  // comparisons.
  std::vector<SeenEvent> dockEvents() {
    return eventsOf(
        {p60Events::P60_BOOT_COUNT, p60Events::BATT_MODE, p60Events::BATT_MODE_CHANGED});
  }
  // What the handler printed while running one cycle after the given actions.
  std::vector<std::string> printed(std::initializer_list<DeviceCommandId> actions) {
    testsupport::CaptureStdout capture;
    // Each action gets a cycle of its own, so the lines come out in the order of the list.
    for (DeviceCommandId id : actions) {
      sendAction(id);
      cycle();
    }
    capture.stop();
    return testsupport::logMessagesWithLevel(capture.text());
  }
};

// One value in the housekeeping table and the place where it must turn up. The address is a byte
// offset into the table, and read is an instance of scalar() or element() whose type has to match
// the pool entry.
struct TableCase {
  const char* name;
  uint16_t address;
  Bytes wire;  // as the device sends it (big-endian)
  LocalPoolId poolId;
  double (*read)(ObjectId, LocalPoolId);
  double expected;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class DockTable : public DockAcuTest, public ::testing::WithParamInterface<TableCase> {};
class AcuTable : public DockAcuTest, public ::testing::WithParamInterface<TableCase> {};

// One table read fills two data sets, so both must be valid whichever of them holds the value. The
// tolerance is for the scaled temperatures: 12.3 has no exact float form.
TEST_P(DockTable, TableAddressReachesItsPoolEntry) {
  const TableCase& c = GetParam();
  startDock();
  // No bytes means that the value the simulator produces itself is the one expected.
  if (!c.wire.empty()) sims->dock().writeImage(4, c.address, c.wire);
  cycle();
  EXPECT_NEAR(c.read(objects::P60DOCK_HANDLER, c.poolId), c.expected, 1e-4);
  EXPECT_TRUE(set(objects::P60DOCK_HANDLER, P60Dock::CORE_HK_SET_ID)->isDataValid());
  EXPECT_TRUE(set(objects::P60DOCK_HANDLER, P60Dock::HK_TABLE_SET_ID)->isDataValid());
  events();
}

using namespace P60Dock;
// Array elements show that the stride is right: latchup counters are two bytes wide, so element 12
// at address 114 puts element 0 at 90. Temperatures 1 and 2 are signed tenths of a degree: 0xFFCE
// is -50 and becomes -5.0. The battery temperatures stay raw, so the same bytes give -50 there.
// Multi-byte values are big-endian: {0, 1, 0, 2} is 65536 + 2 = 65538.
INSTANTIATE_TEST_SUITE_P(
    Cases, DockTable,
    ::testing::Values(
        // The simulated dock drives its outputs: ACU VCC and PDU1 VCC on, X3 VCC off.
        TableCase{"currentOfOutput1", 0, {}, CURRENTS, element<int16_t, 13, 1>, 110},
        TableCase{"voltageOfOutput0", 0, {}, VOLTAGES, element<uint16_t, 13, 0>, 5000},
        TableCase{"outputEnable2Off", 0, {}, OUT_ENABLES, element<uint8_t, 13, 2>, 0},
        TableCase{"temperature1", 68, {0xFF, 0xCE}, TEMPERATURE_1, scalar<float>, -5.0},
        TableCase{"temperature2", 70, {0x00, 0x7B}, TEMPERATURE_2, scalar<float>, 12.3},
        TableCase{"bootcause", 72, {0, 0, 1, 2}, BOOT_CAUSE, scalar<uint32_t>, 258},
        TableCase{"bootcount", 76, {0, 0, 0, 42}, BOOT_CNT, scalar<uint32_t>, 42},
        TableCase{"resetcause", 84, {0x12, 0x34}, RESETCAUSE, scalar<uint16_t>, 0x1234},
        TableCase{"battMode", 86, {3}, BATT_MODE, scalar<uint8_t>, 3},
        TableCase{"heaterOn", 87, {1}, HEATER_ON, scalar<uint8_t>, 1},
        TableCase{"conv5V", 88, {1}, CONV_5V_ENABLE_STATUS, scalar<uint8_t>, 1},
        TableCase{"latchupOfOutput12", 114, {0, 9}, LATCHUPS, element<uint16_t, 13, 12>, 9},
        TableCase{"dockVbat", 116, {0x1F, 0xA4}, DOCK_VBAT, scalar<uint16_t>, 8100},
        TableCase{"dockVccCurrent", 118, {0xFF, 0xF4}, DOCK_VCC_CURRENT, scalar<int16_t>, -12},
        TableCase{"battCurrent", 120, {0x00, 0xFA}, BATTERY_CURRENT, scalar<int16_t>, 250},
        TableCase{"battVoltage", 122, {0x20, 0x08}, BATTERY_VOLTAGE, scalar<uint16_t>, 8200},
        TableCase{"battTempUnscaled", 124, {0xFF, 0xCE}, BATTERY_TEMPERATURE_1, scalar<int16_t>,
                  -50},
        TableCase{"battTemp2", 126, {0x00, 0x7B}, BATTERY_TEMPERATURE_2, scalar<int16_t>, 123},
        TableCase{"deviceType7", 135, {5}, DEVICE_TYPES, element<uint8_t, 8, 7>, 5},
        TableCase{"deviceStatus0", 136, {2}, DEVICE_STATUSES, element<uint8_t, 8, 0>, 2},
        TableCase{"dearm", 144, {1}, DEARM_STATUS, scalar<uint8_t>, 1},
        TableCase{"wdtCntGnd", 148, {0, 1, 0, 2}, WDT_CNT_GND, scalar<uint32_t>, 65538},
        TableCase{"wdtCntCsp2", 164, {0, 0, 0, 7}, WDT_CNT_CSP_2, scalar<uint32_t>, 7},
        TableCase{"wdtCanLeft", 176, {0, 0, 1, 0}, WDT_CAN_LEFT, scalar<uint32_t>, 256},
        TableCase{"wdtCspLeft1", 180, {0x11}, WDT_CSP_LEFT_1, scalar<uint8_t>, 0x11},
        TableCase{"wdtCspLeft2", 181, {0x22}, WDT_CSP_LEFT_2, scalar<uint8_t>, 0x22},
        TableCase{"battCharge", 182, {0x01, 0x00}, BATT_CHARGE_CURRENT, scalar<int16_t>, 256},
        TableCase{"battDischarge", 184, {0xFF, 0xFF}, BATT_DISCHARGE_CURRENT, scalar<int16_t>,
                  -1},
        TableCase{"ant6DeplSigned", 186, {0xFE}, ANT6_DEPL, scalar<int8_t>, -2},
        TableCase{"ar6Depl", 187, {0x7F}, AR6_DEPL, scalar<int8_t>, 127}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(AcuTable, TableAddressReachesItsPoolEntry) {
  const TableCase& c = GetParam();
  startAcu();
  // Each ACU case brings its own bytes, so there is no exception for an empty list here.
  sims->acu().writeImage(4, c.address, c.wire);
  cycle();
  EXPECT_NEAR(c.read(objects::ACU_HANDLER, c.poolId), c.expected, 1e-4);
  EXPECT_TRUE(set(objects::ACU_HANDLER, ACU::CORE_HK_SET_ID)->isDataValid());
  EXPECT_TRUE(set(objects::ACU_HANDLER, ACU::AUX_HK_SET_ID)->isDataValid());
}

// Addresses follow from base and index: current 5 is at 0 + 5 * 2 = 10, and device status 7 at 108
// + 7 = 115. All three ACU temperatures are scaled by a tenth, so 0x00FA = 250 becomes 25.0 and
// 0xFFE2 = -30 becomes -3.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcuTable,
    ::testing::Values(
        TableCase{"current5", 10, {0xFF, 0xFB}, ACU::CURRENT_IN_CHANNELS,
                  element<int16_t, 6, 5>, -5},
        TableCase{"voltage0", 12, {0x3E, 0x80}, ACU::VOLTAGE_IN_CHANNELS,
                  element<uint16_t, 6, 0>, 16000},
        // The table lists vbat (24) before vcc (26).
        TableCase{"vbatFrom24", 24, {0x1F, 0x40}, ACU::VBAT, scalar<uint16_t>, 8000},
        TableCase{"vccFrom26", 26, {0x1F, 0x41}, ACU::VCC, scalar<uint16_t>, 8001},
        TableCase{"temp0", 28, {0x00, 0xFA}, ACU::TEMPERATURES, element<float, 3, 0>, 25.0},
        TableCase{"temp1", 30, {0xFF, 0xE2}, ACU::TEMPERATURES, element<float, 3, 1>, -3.0},
        TableCase{"temp2", 32, {0x00, 0x00}, ACU::TEMPERATURES, element<float, 3, 2>, 0.0},
        TableCase{"mpptMode", 34, {2}, ACU::MPPT_MODE, scalar<uint8_t>, 2},
        TableCase{"vboost3", 42, {0x01, 0x02}, ACU::VBOOST_IN_CHANNELS, element<uint16_t, 6, 3>,
                  258},
        TableCase{"power5", 58, {0x00, 0x10}, ACU::POWER_IN_CHANNELS, element<uint16_t, 6, 5>,
                  16},
        TableCase{"dacEnable2", 62, {1}, ACU::DAC_ENABLES, element<uint8_t, 3, 2>, 1},
        TableCase{"dacValue1", 66, {0x0F, 0xFF}, ACU::DAC_RAW_CHANNELS, element<uint16_t, 6, 1>,
                  4095},
        TableCase{"bootcause", 80, {0, 0, 0, 3}, ACU::BOOTCAUSE, scalar<uint32_t>, 3},
        TableCase{"bootcount", 84, {0, 0, 1, 0}, ACU::BOOTCNT, scalar<uint32_t>, 256},
        TableCase{"resetcause", 92, {0, 4}, ACU::RESET_CAUSE, scalar<uint16_t>, 4},
        TableCase{"mpptTime", 94, {0, 5}, ACU::MPPT_TIME, scalar<uint16_t>, 5},
        TableCase{"mpptPeriod", 96, {0, 6}, ACU::MPPT_PERIOD, scalar<uint16_t>, 6},
        TableCase{"deviceType0", 100, {9}, ACU::DEVICES_TYPE, element<uint8_t, 8, 0>, 9},
        TableCase{"deviceStatus7", 115, {1}, ACU::DEVICES_STATUS, element<uint8_t, 8, 7>, 1},
        TableCase{"wdtCntGnd", 116, {0, 0, 0, 8}, ACU::WDT_CNT_GND, scalar<uint32_t>, 8},
        TableCase{"wdtGndLeft", 120, {0, 1, 0, 0}, ACU::WDT_GND_LEFT, scalar<uint32_t>,
                  65536}),
    [](const auto& info) { return std::string(info.param.name); });

// The first table gives the boot count and then the battery mode, each with 0 as second parameter.
// After that only a change is reported, with the old mode first and the new one second; an
// unchanged table raises none of these events.
TEST_F(DockAcuTest, DockAnnouncesBootCountAndModeOnceThenReportsModeChanges) {
  startDock();
  sims->dock().writeImage(4, 76, {0, 0, 0, 42});
  sims->dock().writeImage(4, 86, {3});
  cycle();
  EXPECT_EQ(dockEvents(), (std::vector<SeenEvent>{{p60Events::P60_BOOT_COUNT, 42, 0},
                                                  {p60Events::BATT_MODE, 3, 0}}));
  sims->dock().writeImage(4, 86, {4});
  cycle();
  EXPECT_EQ(dockEvents(), (std::vector<SeenEvent>{{p60Events::BATT_MODE_CHANGED, 3, 4}}));
  cycle();
  EXPECT_TRUE(dockEvents().empty());
  events();
}

TEST_F(DockAcuTest, DockFailedReadBeforeTheFirstTableKeepsTheFirstTableEvents) {
  startDock();
  sims->dock().writeImage(4, 76, {0, 0, 0, 42});
  sims->dock().writeImage(4, 86, {3});
  // Unqualified set ids are the dock's, through the using directive above; the ACU's need their
  // prefix.
  LocalPoolDataSetBase* core = set(objects::P60DOCK_HANDLER, CORE_HK_SET_ID);
  LocalPoolDataSetBase* hk = set(objects::P60DOCK_HANDLER, HK_TABLE_SET_ID);
  {
    // The lock is that of the owner's whole pool, so taking it through the core set blocks the
    // other set as well.
    PoolLockHolder lock(core);
    cycle();
  }
  EXPECT_TRUE(dockEvents().empty());
  EXPECT_FALSE(core->isDataValid());
  EXPECT_FALSE(hk->isDataValid());
  // The failed cycle must not count as the first table: the announcements come now, with the
  // values written before it.
  cycle();
  EXPECT_EQ(dockEvents(), (std::vector<SeenEvent>{{p60Events::P60_BOOT_COUNT, 42, 0},
                                                  {p60Events::BATT_MODE, 3, 0}}));
  EXPECT_TRUE(core->isDataValid());
  EXPECT_TRUE(hk->isDataValid());
  // A later failed read makes both sets invalid until the next good table.
  {
    PoolLockHolder lock(core);
    cycle();
  }
  EXPECT_FALSE(core->isDataValid());
  EXPECT_FALSE(hk->isDataValid());
  cycle();
  EXPECT_TRUE(core->isDataValid());
  // Recovering from a later failure is not a new start, so boot count and mode are not announced
  // again.
  EXPECT_TRUE(dockEvents().empty());
  events();
}

TEST_F(DockAcuTest, AcuFailedReadLeavesValuesAndValidity) {
  startAcu();
  sims->acu().writeImage(4, 84, {0, 0, 0, 5});
  cycle();
  LocalPoolDataSetBase* core = set(objects::ACU_HANDLER, ACU::CORE_HK_SET_ID);
  ASSERT_TRUE(core->isDataValid());
  // A new value on the device makes it visible whether the failed cycle changed the pool: 5 must
  // stay until a good read brings 6.
  sims->acu().writeImage(4, 84, {0, 0, 0, 6});
  testsupport::CaptureStdout capture;
  {
    PoolLockHolder lock(core);
    cycle();
  }
  capture.stop();
  // Checked after the lock is released, because the read of the boot count below needs the pool
  // itself.
  EXPECT_TRUE(core->isDataValid());
  EXPECT_TRUE(set(objects::ACU_HANDLER, ACU::AUX_HK_SET_ID)->isDataValid());
  EXPECT_EQ(scalar<uint32_t>(objects::ACU_HANDLER, ACU::BOOTCNT), 5);
  // Only the failed read's own line: nothing of the handler's.
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: PoolReadHelper: Read failed!"}));
  cycle();
  EXPECT_EQ(scalar<uint32_t>(objects::ACU_HANDLER, ACU::BOOTCNT), 6);
}

TEST_F(DockAcuTest, DockListingsHaveTheirLabelsWidthsAndOrder) {
  startDock();
  sims->dock().writeImage(4, 76, {0, 0, 0, 42});
  sims->dock().writeImage(4, 86, {3});
  // Eight bytes cover four neighbouring values: 0x1FA4 = 8100 and 0xFFF4 = -12 for the dock,
  // 0x00FA = 250 and 0x2008 = 8200 for the battery.
  sims->dock().writeImage(4, 116, {0x1F, 0xA4, 0xFF, 0xF4, 0x00, 0xFA, 0x20, 0x08});
  // Latchup counters start at 90, so address 94 is element (94 - 90) / 2 = 2, which is listed as
  // X3 VCC in the last row.
  sims->dock().writeImage(4, 94, {0, 7});
  cycle();
  events();
  const std::vector<std::string> lines =
      printed({GomspaceCommandId::PRINT_SWITCH_V_I, GomspaceCommandId::PRINT_LATCHUPS});
  // Columns are switch state, current, voltage. Rows do not follow the table's order: output 1,
  // with 110 mA, is PDU1 VCC and stands below both ACU rows. Spaces count, since whole lines are
  // compared.
  const std::vector<std::string> expected = {
      "INFO: P60 Dock Info:",
      "INFO: Boot Cause: 0 | Boot Count:   42",
      "INFO: Reset Cause: 0 | Battery Mode: 3",
      "INFO: SwitchState, Currents [mA], Voltages [mV]:",
      "INFO: Dock VBAT VCC   | -,  -12,  8100",
      "INFO: BATT            | -,  250,  8200",
      "INFO: ACU VCC         | 1,  100,  5000",
      "INFO: ACU VBAT        | 1,  140,  5000",
      "INFO: PDU1 VCC        | 1,  110,  5000",
      "INFO: PDU1 VBAT       | 1,  150,  5000",
      "INFO: PDU2 VCC        | 1,  130,  5000",
      "INFO: PDU2 VBAT       | 1,  170,  5000",
      "INFO: Stack VBAT      | 0,    0,     0",
      "INFO: Stack 3V3       | 0,    0,     0",
      "INFO: Stack 5V        | 0,    0,     0",
      "INFO: P60 Latchup Information",
      "INFO: ACU VCC         |    0",
      "INFO: ACU VBAT        |    0",
      "INFO: PDU1 VCC        |    0",
      "INFO: PDU1 VBAT       |    0",
      "INFO: PDU2 VCC        |    0",
      "INFO: PDU2 VBAT       |    0",
      "INFO: STACK VBAT      |    0",
      "INFO: STACK 3V3       |    0",
      "INFO: STACK 5V        |    0",
      "INFO: GS 3V3          |    0",
      "INFO: GS 5V           |    0",
      "INFO: X3 VBAT         |    0",
      "INFO: X3 VCC          |    7",
  };
  EXPECT_EQ(lines, expected);
  std::vector<Received> r = replies();
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r[0].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_EQ(r[1].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_TRUE(recorder.take().size() == 3U);  // the three table reads, nothing for the prints
}

TEST_F(DockAcuTest, DockListingAfterAFailedReadPrintsOnlyTheWarning) {
  startDock();
  cycle();
  events();
  testsupport::CaptureStdout capture;
  {
    // Held over the whole cycle, so the listing cannot read its table either.
    PoolLockHolder lock(set(objects::P60DOCK_HANDLER, HK_TABLE_SET_ID));
    sendAction(GomspaceCommandId::PRINT_LATCHUPS);
    cycle();
  }
  capture.stop();
  std::vector<std::string> lines = testsupport::logMessagesWithLevel(capture.text());
  // Searched for rather than compared as a whole, because the blocked cycle may print other
  // failures too. What matters is that no INFO line, and so no part of a listing, appears.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARNING: Reading P60 Dock HK table failed"),
            lines.end());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("INFO"), std::string::npos) << line;
  }
  // The listing's failure is not the command's: it completes.
  std::vector<Received> r = replies();
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  events();
}

// Bytes at 0 and 12 are the current and voltage of channel 0: 0xFFFB is -5 and 0x3E80 is 16000.
// The untouched channels print zeros.
TEST_F(DockAcuTest, AcuListsItsInputsAndHasNoLatchupListing) {
  startAcu();
  sims->acu().writeImage(4, 0, {0xFF, 0xFB});
  sims->acu().writeImage(4, 12, {0x3E, 0x80});
  cycle();
  const std::vector<std::string> lines =
      printed({GomspaceCommandId::PRINT_SWITCH_V_I, GomspaceCommandId::PRINT_LATCHUPS});
  const std::vector<std::string> expected = {
      "INFO: ACU Info: Current [mA], Voltage [mV]",
      "INFO: Channel 0| -5          16000",
      "INFO: Channel 1| 0              0",
      "INFO: Channel 2| 0              0",
      "INFO: Channel 3| 0              0",
      "INFO: Channel 4| 0              0",
      "INFO: Channel 5| 0              0",
  };
  EXPECT_EQ(lines, expected);
  std::vector<Received> r = replies();
  // Command 33 prints nothing and still completes.
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r[0].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_EQ(r[1].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
}

struct ConfigCase {
  const char* name;
  bool dock;
  size_t size;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
class ConfigImage : public DockAcuTest, public ::testing::WithParamInterface<ConfigCase> {};

// The table has to arrive as a data reply between the first reply and the completion, and in its
// full length. The fill gives the table a pattern, so the probed byte can be compared with the
// device's own image.
TEST_P(ConfigImage, GoesOutAsDeviceDataOfItsCommand) {
  const ConfigCase& c = GetParam();
  if (c.dock) {
    startDock();
    sims->dock().fillDistinct(1, 5);
  } else {
    startAcu();
    sims->acu().fillDistinct(1, 5);
  }
  sendAction(GomspaceCommandId::REQUEST_CONFIG_TABLE);
  cycle();
  std::vector<Received> r = replies();
  ASSERT_EQ(r.size(), 3U);
  EXPECT_EQ(r[1].id, ActionMessage::ACTION_REPLY_DATA);
  ASSERT_EQ(r[1].data.size(), c.size);
  EXPECT_EQ(r[2].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  // A single-byte element arrives as the device holds it.
  const std::vector<uint8_t> device = (c.dock ? sims->dock() : sims->acu()).image(1);
  // Only a one-byte element is compared, because byte order cannot affect it. For the ACU, 26 is
  // also the last index of the 27-byte table, so its end is checked.
  const size_t probe = c.dock ? 104 : 26;  // out_en[0], ov_mode
  EXPECT_EQ(r[1].data[probe], device[probe]);
  events();
}

INSTANTIATE_TEST_SUITE_P(Devices, ConfigImage,
                         ::testing::Values(ConfigCase{"dock", true, 412},
                                           ConfigCase{"acu", false, 27}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counter is seen only through the housekeeping table, so a table read has to follow the
// command; two cycles leave room for both. The comparison is with the value read before, not with
// a fixed number.
TEST_F(DockAcuTest, GroundWatchdogResetRaisesTheDockCounter) {
  startDock();
  cycle();
  const double before = scalar<uint32_t>(objects::P60DOCK_HANDLER, WDT_CNT_GND);
  sendAction(GomspaceCommandId::GNDWDT_RESET);
  cycle();
  cycle();
  EXPECT_EQ(scalar<uint32_t>(objects::P60DOCK_HANDLER, WDT_CNT_GND), before + 1);
  replies();
  events();
}
