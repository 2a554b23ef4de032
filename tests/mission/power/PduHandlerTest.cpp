/*
 * Runs the PDU1 and PDU2 handlers against simulated devices and checks the path from table bytes
 * to pool values and replies. A test first installs a handler with startPdu and may put bytes into
 * the simulator's table image; cycle() then lets the handler fetch and parse them into its local
 * pool, where the read helpers pick them up. Commands go in with sendAction and are answered
 * through replies(). One test skips the simulator and hands an image straight to the parser.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/action/ActionMessage.h"
#include "mission/power/PduHandler.h"
#include "mission/startup/objectIds.h"
#include "tests/mission/power/GomspaceHandlerRig.h"
#include "tests/support/CaptureStdout.h"

using namespace gstest;
using Bytes = std::vector<uint8_t>;

class PduHandlerTest : public GomspaceHandlerRig {
 protected:
  // The fault isolation object must exist first, since the handler gets a plain pointer to it. The
  // typed pointer is taken before the move, because the unique_ptr is empty afterwards.
  template <typename H>
  H* startPdu(ObjectId id, uint8_t node) {
    fdir = std::make_unique<GomspacePowerFdir>(id);
    auto owned = std::make_unique<H>(id, RECORDER_ID, new CspCookie(318, node, 500), fdir.get());
    H* raw = owned.get();
    // Starting in normal mode lets a single cycle() bring in table data without a mode command
    // first.
    raw->setInitialModeNormal();
    adopt(std::move(owned));
    return raw;
  }
  LocalPoolDataSetBase* set(ObjectId owner, SetId id) {
    return handler->getDataSetHandle(Sid(owner, id));
  }
};

// Rows are filled by position, so one that sets tolerance must also write element, as the uptime
// row does with 0.
struct ParseCase {
  const char* name;
  uint16_t address;
  // {0xFF, 0x33} is -205 as a signed 16-bit number and is expected in the pool as -20.5.
  Bytes wire;  // as the device sends it (big-endian)
  LocalPoolId poolId;
  double expected;
  // Latchup 8 sits at address 88, which is 72 + 8 * 2 for two-byte elements.
  uint8_t element = 0;  // of a vector entry
  // Widened where the simulator's clock can move: 65536.5 within 0.6 lets both 65536 and 65537
  // pass.
  double tolerance = 1e-4;
};

// GoogleTest finds this overload by argument lookup, so it must stay in the namespace of
// ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class PduParse : public PduHandlerTest, public ::testing::WithParamInterface<ParseCase> {};

template <typename T>
double readPool(ObjectId owner, LocalPoolId id) {
  // T has to be the type of the pool entry. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value.
  LocalPoolVariable<T> variable(owner, id);
  EXPECT_EQ(variable.read(), RESULT_OK);
  return static_cast<double>(variable.value);
}

template <typename T, size_t N>
double readElement(ObjectId owner, LocalPoolId id, uint8_t element) {
  LocalPoolVector<T, N> vector(owner, id);
  EXPECT_EQ(vector.read(), RESULT_OK);
  return static_cast<double>(vector[element]);
}

// Reads the entry (or the element of a vector entry) with its own type from the pool.
double readPduEntry(LocalPoolId id, uint8_t element) {
  constexpr ObjectId PDU1 = objects::PDU1_HANDLER;
  // A narrower entry added to the cases needs its own label here, otherwise it ends in the default
  // branch and is read as 32 bits wide.
  switch (id) {
    case PDU::TEMPERATURE:
      return readPool<float>(PDU1, id);
    case PDU::VCC:
    case PDU::VBAT:
      return readPool<int16_t>(PDU1, id);
    case PDU::RESETCAUSE:
      return readPool<uint16_t>(PDU1, id);
    case PDU::BATT_MODE:
    case PDU::WDT_CSP_LEFT1:
    case PDU::WDT_CSP_LEFT2:
      return readPool<uint8_t>(PDU1, id);
    case PDU::CONV_EN:
      return readElement<uint8_t, 3>(PDU1, id, element);
    case PDU::LATCHUPS:
      return readElement<uint16_t, 9>(PDU1, id, element);
    case PDU::DEVICE_TYPES:
    case PDU::DEVICE_STATUSES:
      return readElement<uint8_t, 8>(PDU1, id, element);
    default:  // the 32-bit counters, causes and times
      return readPool<uint32_t>(PDU1, id);
  }
}

TEST_P(PduParse, TableAddressReachesItsPoolEntry) {
  const ParseCase& c = GetParam();
  startPdu<PDU1Handler>(objects::PDU1_HANDLER, 3);
  sims->pdu1().writeImage(4, c.address, c.wire);
  cycle();
  EXPECT_NEAR(readPduEntry(c.poolId, c.element), c.expected, c.tolerance);
}

// Every entry of the auxiliary set, and the core set's scalars, from its table address.
INSTANTIATE_TEST_SUITE_P(
    Cases, PduParse,
    ::testing::Values(ParseCase{"temperature", 40, {0xFF, 0x33}, PDU::TEMPERATURE, -20.5},
                      ParseCase{"bootcount", 60, {0, 0, 0, 42}, PDU::BOOTCOUNT, 42},
                      ParseCase{"vcc", 36, {0x1F, 0x40}, PDU::VCC, 8000},
                      ParseCase{"vbat", 38, {0x1F, 0x41}, PDU::VBAT, 8001},
                      ParseCase{"convEnable2", 44, {1}, PDU::CONV_EN, 1, 2},
                      ParseCase{"bootcause", 56, {0, 0, 0x12, 0x34}, PDU::BOOTCAUSE, 0x1234},
                      // The simulator's clock may tick once in between.
                      ParseCase{"uptime", 64, {0, 1, 0, 0}, PDU::UPTIME, 65536.5, 0, 0.6},
                      ParseCase{"resetcause", 68, {0xAB, 0xCD}, PDU::RESETCAUSE, 0xABCD},
                      ParseCase{"battMode", 70, {3}, PDU::BATT_MODE, 3},
                      ParseCase{"latchup0", 72, {0, 7}, PDU::LATCHUPS, 7, 0},
                      ParseCase{"latchup8", 88, {1, 2}, PDU::LATCHUPS, 0x102, 8},
                      ParseCase{"deviceType7", 97, {9}, PDU::DEVICE_TYPES, 9, 7},
                      ParseCase{"deviceStatus7", 105, {5}, PDU::DEVICE_STATUSES, 5, 7},
                      ParseCase{"wdtCntGnd", 108, {0, 1, 0, 2}, PDU::WDT_CNT_GND, 65538},
                      ParseCase{"wdtCntI2c", 112, {0, 0, 0, 3}, PDU::WDT_CNT_I2C, 3},
                      ParseCase{"wdtCntCan", 116, {0, 0, 0, 4}, PDU::WDT_CNT_CAN, 4},
                      ParseCase{"wdtCntCsp1", 120, {0, 0, 0, 5}, PDU::WDT_CNT_CSP1, 5},
                      ParseCase{"wdtCntCsp2", 124, {0, 0, 0, 6}, PDU::WDT_CNT_CSP2, 6},
                      // The simulator's watchdog may count down once in between.
                      ParseCase{"wdtGndLeft", 128, {0, 0, 2, 0}, PDU::WDT_GND_LEFT, 511.5, 0, 0.6},
                      ParseCase{"wdtI2cLeft", 132, {0, 0, 3, 0}, PDU::WDT_I2C_LEFT, 768},
                      ParseCase{"wdtCanLeft", 136, {0, 0, 1, 0}, PDU::WDT_CAN_LEFT, 256},
                      ParseCase{"address140ToId24", 140, {0x11}, PDU::WDT_CSP_LEFT1, 0x11},
                      ParseCase{"address141ToId23", 141, {0x22}, PDU::WDT_CSP_LEFT2, 0x22}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
// Makes the parser callable from a test. The inherited constructors keep the argument list that
// startPdu passes.
class ExposedPdu1 : public PDU1Handler {
 public:
  using PDU1Handler::PDU1Handler;
  using PduHandler::parseHkTableReply;
};
}  // namespace

TEST_F(PduHandlerTest, VoltagesKeepTheirBitsAndCurrentsTheirSign) {
  ExposedPdu1* h = startPdu<ExposedPdu1>(objects::PDU1_HANDLER, 3);
  uint8_t image[144] = {};
  // 40000 is above the int16_t maximum of 32767, so the signed pool entry holds it as 0x9C40, that
  // is 40000 - 65536 = -25536.
  const uint16_t vOut = 40000;
  const int16_t cOut = -2;
  // The parser takes the image in host byte order, so the values are copied as they lie in memory
  // and not big-endian as on the wire. Nine two-byte currents fill offsets 0 to 17 and the
  // voltages follow at 18.
  std::memcpy(image + 18, &vOut, 2);
  std::memcpy(image + 0, &cOut, 2);
  ASSERT_EQ(h->parseHkTableReply(GomspaceCommandId::REQUEST_HK_TABLE, image), RESULT_OK);
  LocalPoolVector<int16_t, 9> voltages(objects::PDU1_HANDLER, PDU::VOLTAGES);
  LocalPoolVector<int16_t, 9> currents(objects::PDU1_HANDLER, PDU::CURRENTS);
  ASSERT_EQ(voltages.read(), RESULT_OK);
  ASSERT_EQ(currents.read(), RESULT_OK);
  EXPECT_EQ(voltages[0], static_cast<int16_t>(0x9C40));
  EXPECT_EQ(currents[0], -2);
}

TEST_F(PduHandlerTest, InitialOutputEnablesAndValidity) {
  startPdu<PDU2Handler>(objects::PDU2_HANDLER, 6);
  // Read before the first cycle, so these are the values the pool starts with and not device data;
  // the sets stay invalid until a reading has arrived.
  LocalPoolVector<uint8_t, 9> outEnables(objects::PDU2_HANDLER, PDU::OUT_ENABLES);
  ASSERT_EQ(outEnables.read(), RESULT_OK);
  EXPECT_EQ(outEnables[0], 1);
  EXPECT_EQ(outEnables[1], 0);
  LocalPoolDataSetBase* core = set(objects::PDU2_HANDLER, PDU2::CORE_HK_SET_ID);
  LocalPoolDataSetBase* aux = set(objects::PDU2_HANDLER, PDU2::AUX_HK_SET_ID);
  ASSERT_NE(core, nullptr);
  ASSERT_NE(aux, nullptr);
  EXPECT_FALSE(core->isDataValid());
  EXPECT_FALSE(aux->isDataValid());
  EXPECT_EQ(set(objects::PDU2_HANDLER, PDU1::CORE_HK_SET_ID), nullptr);
  cycle();
  EXPECT_TRUE(core->isDataValid());
  EXPECT_TRUE(aux->isDataValid());
  EXPECT_TRUE(core->wasChanged());
}

TEST_F(PduHandlerTest, ALockHeldTooLongLeavesValuesAndValidity) {
  startPdu<PDU1Handler>(objects::PDU1_HANDLER, 3);
  sims->pdu1().writeImage(4, 60, {0, 0, 0, 7});
  LocalPoolDataSetBase* core = set(objects::PDU1_HANDLER, PDU1::CORE_HK_SET_ID);
  // The flags order the threads: the cycle starts once the lock is held, and the lock is released
  // after the cycle returns. A handler that waited without limit would hang here.
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    core->lockOwnerPool(LockWaitMode::WAIT_FOREVER);
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    core->unlockOwnerPool();
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The reading is dropped as a whole: validity and the boot count of 0 stay as they were until
  // the next cycle brings 7.
  cycle();
  release = true;
  // The thread uses local variables by reference and has to end before they go; joining also
  // leaves the pool free for the reads below.
  holder.join();
  EXPECT_FALSE(core->isDataValid());
  EXPECT_EQ(readPool<uint32_t>(objects::PDU1_HANDLER, PDU::BOOTCOUNT), 0);
  cycle();
  EXPECT_TRUE(core->isDataValid());
  EXPECT_EQ(readPool<uint32_t>(objects::PDU1_HANDLER, PDU::BOOTCOUNT), 7);
}

TEST_F(PduHandlerTest, SwitchListingHasItsLabelsInChannelOrder) {
  startPdu<PDU1Handler>(objects::PDU1_HANDLER, 3);
  sims->pdu1().writeImage(4, 60, {0, 0, 0, 42});
  cycle();
  testsupport::CaptureStdout capture;
  sendAction(GomspaceCommandId::PRINT_SWITCH_V_I);
  sendAction(GomspaceCommandId::PRINT_LATCHUPS);
  recorder.take();
  cycle();
  cycle();
  const std::string text = capture.text();
  EXPECT_NE(text.find("PDU1 Info: "), std::string::npos) << text;
  EXPECT_NE(text.find("| Boot Count:   42"), std::string::npos) << text;
  EXPECT_NE(text.find("SwitchState, Currents [mA], Voltages [mV]:"), std::string::npos);
  EXPECT_NE(text.find("PDU1 Latchup Information"), std::string::npos);
  size_t last = 0;
  for (const char* label : {"TCS Board", "Syrlinks", "Star Tracker", "MGT", "SUS Nominal", "VOMA",
                            "PLOC", "ACS Board A Side", "Channel 8"}) {
    // The search starts at the label found before, so a label printed ahead of its predecessor is
    // not found.
    const size_t at = text.find(std::string(label) + " ", last);
    ASSERT_NE(at, std::string::npos) << label;
    last = at;
  }
  std::vector<testsupport::Received> r = replies();
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r[0].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
}

TEST_F(PduHandlerTest, ConfigurationImageGoesOutAsDeviceData) {
  startPdu<PDU2Handler>(objects::PDU2_HANDLER, 6);
  sendAction(GomspaceCommandId::REQUEST_CONFIG_TABLE);
  cycle();
  std::vector<testsupport::Received> r = replies();
  ASSERT_EQ(r.size(), 3U);
  EXPECT_EQ(r[1].id, ActionMessage::ACTION_REPLY_DATA);
  EXPECT_EQ(r[1].data.size(), 318U);
  EXPECT_EQ(r[2].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
}

namespace {
std::vector<std::tuple<uint8_t, uint8_t, bool>> switched;
void recordSwitch(uint8_t pdu, uint8_t channel, bool on, void*) {
  switched.emplace_back(pdu, channel, on);
}
}  // namespace

TEST_F(PduHandlerTest, ConfirmedOneByteOutputSetCallsTheCallback) {
  PDU2Handler* h = startPdu<PDU2Handler>(objects::PDU2_HANDLER, 6);
  h->setChannelSwitchedCallback(&recordSwitch, nullptr);
  // The bytes are a two-byte address, a length and the value. 0x4A is channel 2, so 0x51 would be
  // channel 9, past the nine outputs 0 to 8. The last set writes two bytes. Neither of these two
  // may reach the callback.
  for (const Bytes& data : {Bytes{0x00, 0x4A, 0x01, 0x01}, Bytes{0x00, 0x51, 0x01, 0x01},
                            Bytes{0x00, 0x49, 0x02, 0x01, 0x00}}) {
    sendAction(GomspaceCommandId::PARAM_SET, data);
    cycle();
    replies();
  }
  using Call = std::tuple<uint8_t, uint8_t, bool>;
  EXPECT_EQ(switched, (std::vector<Call>{{1, 2, true}}));
  events();
}
