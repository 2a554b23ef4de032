/*
 * Runs a GomSpace device handler against simulated power units and checks what it sends, how it
 * answers commands and which events it raises. A typical test starts one handler through the rig,
 * queues an action or sets a fault, runs some cycles and then compares the recorded sends, the
 * command replies and the events. Two parameterized suites pin accepted payloads to their exact
 * bytes and refused ones to their exact result codes. The other tests follow housekeeping,
 * replies, raw mode and failure isolation over several cycles. Taking the recorded sends empties
 * the recorder, so the place of that call decides which cycles a check covers.
 */
#include <gtest/gtest.h>

#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/failure/ObservedEvents.h"
#include "mission/power/GomspaceRemoteParam.h"
#include "mission/startup/objectIds.h"
#include "tests/mission/power/GomspaceHandlerRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace gstest;
using namespace GomspaceCommandId;
using testsupport::Received;
using testsupport::SeenEvent;
namespace gs = sim::gomspace;
using Bytes = std::vector<uint8_t>;

namespace {

// CSP node addresses that start() puts into the cookie. Each has to match the node its simulator
// answers on, otherwise requests run into the time-out.
constexpr uint8_t PDU1_NODE = 3;
constexpr uint8_t PDU2_NODE = 6;
constexpr uint8_t DOCK_NODE = 4;

// A failure reply keeps its return code in the low 16 bits of p2, so the upper half is masked off
// before comparing: 0x00011402 would give 0x1402.
ReturnCode codeOf(const Received& r) { return static_cast<ReturnCode>(r.p2 & 0xFFFF); }

// Gives lower-case digits without a prefix or leading zeros, so 0x2A becomes 2a and the caller
// writes the 0x itself. A 32-bit value needs at most eight digits and the terminator, which fit
// the 16 characters.
std::string hexOf(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

}  // namespace

class GomspaceHandlerTest : public GomspaceHandlerRig {};

// The handler starts in normal mode, where its periodic hook asks for the housekeeping table. Two
// cycles therefore have to give exactly two sends and two images.
TEST_F(GomspaceHandlerTest, NormalFromTheFirstCycleReadsHousekeepingEveryCycle) {
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, true);
  sims->pdu1().fillDistinct(rparam::TABLE_HK, 3);
  cycle(2);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
  std::vector<SentCommand> sent = recorder.take();
  ASSERT_EQ(sent.size(), 2U);
  for (const SentCommand& s : sent) {
    EXPECT_EQ(s.request, csprequest::PDU_HK);
    EXPECT_EQ(s.port, 7);
    EXPECT_EQ(s.replyLength, 144);
  }
  ASSERT_EQ(h->hkImages.size(), 2U);
  // The reference image is read from the same node directly through the parameter library,
  // bypassing the handler. Only its first 144 bytes are compared, because the hook copies just
  // hkTableSize bytes out of each reply.
  Bytes direct(318, 0);
  ParamTableInstance table;
  table.memory = direct.data();
  table.memorySize = direct.size();
  ASSERT_TRUE(rparamGetPduHk(&table, PDU1_NODE, 500));
  direct.resize(144);
  EXPECT_EQ(h->hkImages.back(), direct);
  // Matching images alone would not show that the base also counted a reply as missing or
  // unreadable, so both events are ruled out separately.
  EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_MISSED_REPLY,
                        DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED})
                  .empty());
}

// With the handler in MODE_ON no periodic read mixes in, so the single recorded send has to be the
// configuration request with its 318-byte reply length.
TEST_F(GomspaceHandlerTest, ConfigurationTableReachesItsHook) {
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, false);
  sendAction(REQUEST_CONFIG_TABLE);
  cycle();
  std::vector<SentCommand> sent = recorder.take();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].request, csprequest::PDU_CONFIG);
  EXPECT_EQ(sent[0].replyLength, 318);
  ASSERT_EQ(h->configImages.size(), 1U);
  std::vector<Received> r = replies();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
}

// One accepted action: the payload given to the handler and what has to arrive at the CSP
// interface as a result.
struct BuildCase {
  const char* name;
  ObjectId handler;
  DeviceCommandId command;
  // Action payload as a commander would send it. For a get this is table, two address bytes and
  // size; for a set it is two address bytes, value count and values.
  Bytes data;
  // Complete buffer handed to sendMessage, compared byte for byte.
  Bytes wire;
  // Request value the cookie holds at the moment of sending. It is checked beside the bytes
  // because it travels in the cookie and would not show up in them.
  uint32_t request;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of BuildCase. Without it a failing case would be printed as a raw dump of the object.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class GomspaceBuild : public GomspaceHandlerRig, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(GomspaceBuild, CommandBecomesTheseBytes) {
  const BuildCase& c = GetParam();
  // Starting outside normal mode keeps housekeeping reads out of the recorder, which the exact
  // count of one send below depends on.
  start(c.handler, c.handler == objects::PDU2_HANDLER ? PDU2_NODE : PDU1_NODE, false);
  sendAction(c.command, c.data);
  cycle();
  std::vector<SentCommand> sent = recorder.take();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].bytes, c.wire);
  EXPECT_EQ(sent[0].request, c.request);
  EXPECT_EQ(sent[0].result, RESULT_OK);
  // The completion is looked for at the end because a step reply can come before it.
  std::vector<Received> r = replies();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS) << std::hex << r.back().p2;
}

// The ping shows the plain layout: port 1, the length 3 as two big-endian bytes, then the three
// data bytes. In a get or set the address stays big-endian at the end, and the 2 or 3 in front of
// 0x0B 0xB0 equals the number of bytes after the zeros. Saving takes the target from the second
// payload byte, so {1, 7} stays {1, 7}, but a single byte {2} becomes {2, 2}, and table 4 keeps
// its own id, turning {4, 7} into {4, 4}. The default save of table 1 goes to 5. Names become test
// suffixes and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, GomspaceBuild,
    ::testing::Values(
        BuildCase{"getSize4",
                  objects::PDU1_HANDLER,
                  PARAM_GET,
                  {1, 0x01, 0x28, 4},
                  {0x07, 0x00, 0x10, 0x00, 0x01, 0x00, 0x02, 0x0B, 0xB0, 0, 0, 0, 0, 0x01, 0x28},
                  0},
        BuildCase{"setPdu1Channel3",
                  objects::PDU1_HANDLER,
                  PARAM_SET,
                  {0x00, 0x4B, 0x01, 0x01},
                  {0x07, 0x00, 0x01, 0xFF, 0x01, 0x00, 0x03, 0x0B, 0xB0, 0, 0, 0, 0, 0x00, 0x4B, 0x01},
                  0},
        BuildCase{"setPdu2Channel1",
                  objects::PDU2_HANDLER,
                  PARAM_SET,
                  {0x00, 0x49, 0x01, 0x01},
                  {0x07, 0x00, 0x01, 0xFF, 0x01, 0x00, 0x03, 0x0B, 0xB0, 0, 0, 0, 0, 0x00, 0x49, 0x01},
                  0},
        BuildCase{"ping", objects::PDU1_HANDLER, PING, {1, 2, 3}, {1, 0, 3, 1, 2, 3}, 0},
        BuildCase{"watchdog", objects::PDU1_HANDLER, GNDWDT_RESET, {}, {9, 0, 1, 0x78}, 0},
        BuildCase{"reboot", objects::PDU1_HANDLER, REBOOT, {}, {4, 0, 0, 0, 0}, 0},
        BuildCase{"saveHkKeepsItsId", objects::PDU1_HANDLER, SAVE_TABLE_FILE, {4, 7}, {4, 4}, 7},
        BuildCase{"saveToStore", objects::PDU1_HANDLER, SAVE_TABLE_FILE, {1, 7}, {1, 7}, 7},
        BuildCase{"saveOneByte", objects::PDU1_HANDLER, SAVE_TABLE_FILE, {2}, {2, 2}, 7},
        BuildCase{"saveDefault", objects::PDU1_HANDLER, SAVE_TABLE_DEFAULT, {1}, {1, 5}, 7},
        BuildCase{"load", objects::PDU1_HANDLER, LOAD_TABLE, {3, 1}, {3, 1}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused action with the result code, the event and the log line it has to produce.
struct RefusalCase {
  const char* name;
  ObjectId handler;
  DeviceCommandId command;
  Bytes data;
  ReturnCode code;
  bool denialEvent;
  const char* line = nullptr;  // the error line, to the letter; none for a refusal by event
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GomspaceRefusal : public GomspaceHandlerRig,
                        public ::testing::WithParamInterface<RefusalCase> {};

// A refusal has to happen while the command is built: no send, no request at a simulator, and one
// step failure as the only reply.
TEST_P(GomspaceRefusal, NothingReachesTheBus) {
  const RefusalCase& c = GetParam();
  start(c.handler,
        c.handler == objects::PDU2_HANDLER     ? PDU2_NODE
        : c.handler == objects::P60DOCK_HANDLER ? DOCK_NODE
                                                : PDU1_NODE,
        false);
  // The simulators' counters are compared as well as the recorder, so traffic that went around the
  // recorder would also be noticed. The count is taken after start, which leaves earlier requests
  // out of it.
  const uint32_t before =
      sims->pdu1().requests() + sims->pdu2().requests() + sims->dock().requests();
  testsupport::CaptureStdout capture;
  sendAction(c.command, c.data);
  // The second cycle would expose a refused command that is still sent, or answered again, one
  // period later.
  cycle(2);
  capture.stop();
  std::vector<std::string> errors;
  // Only error lines are collected, so warnings and information printed during the same cycles do
  // not disturb the comparison.
  for (const std::string& line : testsupport::logMessagesWithLevel(capture.text())) {
    if (line.rfind("ERROR: ", 0) == 0) errors.push_back(line);
  }
  // A case without a line expects an empty list, so an unexpected error message fails it too.
  EXPECT_EQ(errors, c.line == nullptr ? std::vector<std::string>{}
                                      : std::vector<std::string>{std::string("ERROR: ") + c.line});
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_EQ(sims->pdu1().requests() + sims->pdu2().requests() + sims->dock().requests(), before);
  std::vector<Received> r = replies();
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(codeOf(r[0]), c.code) << std::hex << codeOf(r[0]);
  // The event is compared with both parameters at 0, and its absence is checked for the other
  // cases, so an ordinary parameter error cannot pass as a denied switching.
  const std::vector<SeenEvent> denied = eventsOf({powerEvents::SWITCHING_Q7S_DENIED});
  if (c.denialEvent) {
    EXPECT_EQ(denied, (std::vector<SeenEvent>{{powerEvents::SWITCHING_Q7S_DENIED, 0, 0}}));
  } else {
    EXPECT_TRUE(denied.empty());
  }
}

// Address limits are hit one above the maximum: 0x013D is 317 against 316, and 0x8E is 142 against
// 141. On PDU2 the value for 0x48 must not be 0, also when a longer set reaches it: {0, 0x47, 2,
// 1, 0} writes 1 to 0x47 and 0 to 0x48. A count of 5 on that address still gives the denial, not
// 0x1403, so the supply check comes before the count check. On the dock, four values from 0x68 end
// at 0x6B, where the last one is the 0. Table 4 can be saved to a file, but not as default.
INSTANTIATE_TEST_SUITE_P(
    Cases, GomspaceRefusal,
    ::testing::Values(
        RefusalCase{"configAddressAboveMax", objects::PDU1_HANDLER, PARAM_GET, {1, 0x01, 0x3D, 1},
                    gsResult::INVALID_ADDRESS, false,
                    "GomspaceDeviceHandler: Invalid address to get parameter from configuration "
                    "table"},
        RefusalCase{"hkAddressAboveMax", objects::PDU1_HANDLER, PARAM_GET, {4, 0x00, 0x8E, 1},
                    gsResult::INVALID_ADDRESS, false,
                    "GomspaceDeviceHandler: Invalid address to get parameter from housekeeping "
                    "table"},
        RefusalCase{"unknownTable", objects::PDU1_HANDLER, PARAM_GET, {3, 0, 0, 1},
                    gsResult::INVALID_TABLE_ID, false,
                    "GomspaceDeviceHandler: Invalid table id in get parameter message"},
        RefusalCase{"getSize5", objects::PDU1_HANDLER, PARAM_GET, {1, 0, 0x10, 5},
                    gsResult::INVALID_PARAM_SIZE, false,
                    "GomspaceDeviceHandler: GET_PARAM: Invalid parameter size"},
        RefusalCase{"getShort", objects::PDU1_HANDLER, PARAM_GET, {1, 0}, 0x1402, false,
                    "Failed to deserialize message to extract information from get parameter "
                    "message"},
        RefusalCase{"setCount5", objects::PDU1_HANDLER, PARAM_SET, {0, 0x4B, 5, 1, 1, 1, 1, 1},
                    0x1403, false, "GomspaceDeviceHandler: Failed to deserialize set parameter message"},
        RefusalCase{"setAddressAboveMax", objects::PDU1_HANDLER, PARAM_SET, {0x01, 0x3D, 1, 1},
                    gsResult::INVALID_ADDRESS, false,
                    "GomspaceDeviceHandler: Invalid address for set parameter action"},
        RefusalCase{"pdu2ComputerSupply", objects::PDU2_HANDLER, PARAM_SET, {0, 0x48, 1, 0},
                    RESULT_FAILED, true},
        RefusalCase{"pdu2TwoBytesOverComputerSupply", objects::PDU2_HANDLER, PARAM_SET,
                    {0, 0x47, 2, 1, 0}, RESULT_FAILED, true},
        RefusalCase{"pdu2ComputerSupplyBadCount", objects::PDU2_HANDLER, PARAM_SET,
                    {0, 0x48, 5, 0, 0, 0, 0, 0}, RESULT_FAILED, true},
        // The dock's outputs 3 and 7 (enables at 0x6B and 0x6F) feed PDU2: turning either off,
        // also inside a longer set, is refused.
        RefusalCase{"dockPdu2VccOff", objects::P60DOCK_HANDLER, PARAM_SET, {0, 0x6B, 1, 0},
                    RESULT_FAILED, true},
        RefusalCase{"dockPdu2VbatOff", objects::P60DOCK_HANDLER, PARAM_SET, {0, 0x6F, 1, 0},
                    RESULT_FAILED, true},
        RefusalCase{"dockFourBytesEndingWithPdu2VccOff", objects::P60DOCK_HANDLER, PARAM_SET,
                    {0, 0x68, 4, 1, 1, 1, 0}, RESULT_FAILED, true},
        RefusalCase{"dockFourBytesStartingWithPdu2VbatOff", objects::P60DOCK_HANDLER, PARAM_SET,
                    {0, 0x6F, 4, 0, 1, 1, 1}, RESULT_FAILED, true},
        RefusalCase{"ping34Bytes", objects::PDU1_HANDLER, PING, Bytes(34, 0xAB), 0x1401, false,
                    "GomspaceDeviceHandler: Failed to serialize ping command"},
        RefusalCase{"saveUnknownTable", objects::PDU1_HANDLER, SAVE_TABLE_FILE, {3},
                    HasActionsIF::INVALID_PARAMETERS, false},
        RefusalCase{"saveThreeBytes", objects::PDU1_HANDLER, SAVE_TABLE_FILE, {1, 1, 1},
                    HasActionsIF::INVALID_PARAMETERS, false},
        RefusalCase{"saveDefaultTable4", objects::PDU1_HANDLER, SAVE_TABLE_DEFAULT, {4},
                    HasActionsIF::INVALID_PARAMETERS, false},
        RefusalCase{"loadOneByte", objects::PDU1_HANDLER, LOAD_TABLE, {1},
                    HasActionsIF::INVALID_PARAMETERS, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Address 0x013D is refused for table 1 in the suite above, but the same get for table 0 goes out,
// so the configuration limit is not applied to table 0.
TEST_F(GomspaceHandlerTest, TheSameAddressInTableZeroIsAccepted) {
  start(objects::PDU1_HANDLER, PDU1_NODE, false);
  sendAction(PARAM_GET, {0, 0x01, 0x3D, 1});
  cycle();
  ASSERT_EQ(recorder.take().size(), 1U);
  // Only the sending matters here. Whatever the node answers to this address is collected and
  // dropped, during this cycle and the three that follow.
  replies();
  cycle(3);
  replies();
  events();
}

// Both print commands are served from within the handler, so they complete without a step reply
// and without a send. The second cycle would reveal a repeated completion.
TEST_F(GomspaceHandlerTest, PrintsCompleteOnceWithoutTraffic) {
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, false);
  for (DeviceCommandId id : {PRINT_SWITCH_V_I, PRINT_LATCHUPS}) {
    sendAction(id);
    cycle(2);
    std::vector<Received> r = replies();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  }
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_EQ(h->printed, (std::vector<DeviceCommandId>{PRINT_SWITCH_V_I, PRINT_LATCHUPS}));
}

// A get is answered in three steps: the send is confirmed, the value goes out as data, and then
// the command completes.
TEST_F(GomspaceHandlerTest, GetReplyGoesOutAsParameterWithItsBytes) {
  start(objects::PDU1_HANDLER, PDU1_NODE, false);
  sims->pdu1().fillDistinct(rparam::TABLE_HK, 9);
  sendAction(PARAM_GET, {4, 0, 60, 4});
  cycle();
  const Bytes image = sims->pdu1().image(rparam::TABLE_HK);
  std::vector<Received> r = replies();
  ASSERT_EQ(r.size(), 3U);
  EXPECT_EQ(r[0].id, ActionMessage::ACTION_REPLY_STEP_SUCCESS);
  ASSERT_EQ(r[1].id, ActionMessage::ACTION_REPLY_DATA);
  // After the first byte come the table 4, the address 60 and the length 4, the last two as
  // big-endian pairs, and then the four bytes that the simulator holds from offset 60.
  EXPECT_EQ(r[1].data, (Bytes{0x55, 4, 0, 60, 0, 4, image[60], image[61], image[62], image[63]}));
  EXPECT_EQ(r[2].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
}

// A reply whose length field is 0 or 1 must end as a failed completion with INVALID_PAYLOAD_SIZE
// and deliver no data reply, hence two replies instead of three.
TEST_F(GomspaceHandlerTest, GetReplyWithALengthBelowTwoIsRefused) {
  start(objects::PDU1_HANDLER, PDU1_NODE, false);
  // Both lengths run on the same handler, which also shows that the first bad reply does not block
  // the next command.
  for (gs::Fault fault : {gs::Fault::GET_LENGTH_0, gs::Fault::GET_LENGTH_1}) {
    sims->pdu1().setFault(fault);
    sendAction(PARAM_GET, {4, 0, 60, 4});
    cycle();
    std::vector<Received> r = replies();
    ASSERT_EQ(r.size(), 2U);
    EXPECT_EQ(r[1].id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
    EXPECT_EQ(codeOf(r[1]), gsResult::INVALID_PAYLOAD_SIZE);
    EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}).size(), 1U);
  }
}

// The measured time is sent as four bytes, most significant first, and an unanswered ping puts -1
// in the same place.
TEST_F(GomspaceHandlerTest, PingReportsItsTimeBigEndianOrMinusOne) {
  start(objects::PDU1_HANDLER, PDU1_NODE, false);
  sendAction(PING, {1, 2, 3, 4});
  cycle();
  std::vector<Received> r = replies();
  ASSERT_EQ(r.size(), 3U);
  ASSERT_EQ(r[1].data.size(), 4U);
  // A time below 65536 leaves the two upper bytes at 0. In big-endian order 300 reads 00 00 01 2C,
  // whereas a little-endian copy would start with 2C 01 and fail here.
  EXPECT_EQ(r[1].data[0], 0);
  EXPECT_EQ(r[1].data[1], 0);
  sims->pdu1().setFault(gs::Fault::SILENT);
  // A ping without payload is accepted as well; the silent node turns its data reply into four
  // 0xFF bytes.
  sendAction(PING);
  cycle();
  r = replies();
  ASSERT_EQ(r.size(), 3U);
  EXPECT_EQ(r[1].data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

// The set hook runs twice for a confirmed set, once before sending and once after the reply, and
// only once when the device answers with a wrong status.
TEST_F(GomspaceHandlerTest, SetIsConfirmedByTheDeviceOrFails) {
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, false);
  sendAction(PARAM_SET, {0x00, 0x4B, 0x01, 0x01});
  cycle();
  std::vector<Received> r = replies();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  // Address 0x4B is the enable of output 3, so the simulator's own state proves that the value
  // arrived.
  EXPECT_TRUE(sims->pdu1().outputOn(3));
  using Call = std::tuple<uint16_t, uint8_t, bool>;
  EXPECT_EQ(h->setCallbacks, (std::vector<Call>{{0x4B, 1, false}, {0x4B, 1, true}}));
  sims->pdu1().setFault(gs::Fault::WRONG_STATUS);
  sendAction(PARAM_SET, {0x00, 0x4B, 0x01, 0x00});
  cycle();
  r = replies();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
  EXPECT_EQ(codeOf(r.back()), RESULT_FAILED);
  // Two calls come from the first set and one from the second: the call after the reply is left
  // out when the device did not confirm, so a subclass does not take the new value as applied.
  EXPECT_EQ(h->setCallbacks.size(), 3U);
  events();
}

// The communication interface id used here differs from the recorder's, so the handler cannot be
// connected to it. Although normal mode was requested, it has to stay in MODE_OFF without sending
// or raising an error in the cycles.
TEST_F(GomspaceHandlerTest, AFailedInitialisationStaysOffAndSilent) {
  fdir = std::make_unique<GomspacePowerFdir>(objects::PDU1_HANDLER);
  auto owned = std::make_unique<TestGomspaceHandler>(objects::PDU1_HANDLER, 0x49FF00EE,
                                                     new CspCookie(318, PDU1_NODE, 500),
                                                     fdir.get());
  owned->setInitialModeNormal();
  TestGomspaceHandler* h = owned.get();
  adopt(std::move(owned), false);
  cycle(2);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_OFF);
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_TRUE(h->hkImages.empty());
  events();
  // Nobody started the stack; the rig's leak check needs one.
  ASSERT_TRUE(testsupport::startCspStack());
}

// A handler built without a cookie says so, to the letter, and stays off.
TEST_F(GomspaceHandlerTest, AMissingCookieIsReportedAtConstruction) {
  fdir = std::make_unique<GomspacePowerFdir>(objects::PDU1_HANDLER);
  testsupport::CaptureStdout capture;
  // Only construction lies inside the capture. A C++ base is constructed before its derived class,
  // which fixes the order of the two expected lines.
  auto owned = std::make_unique<TestGomspaceHandler>(objects::PDU1_HANDLER, RECORDER_ID, nullptr,
                                                     fdir.get());
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "ERROR: DeviceHandlerBase::DeviceHandlerBase: Object ID 0x44250001 | Invalid cookie",
                "ERROR: GomspaceDeviceHandler::GomspaceDeviceHandler: Invalid com cookie"}));
  // The request for normal mode must have no effect on a handler without a cookie, as the mode
  // check after two cycles confirms.
  owned->setInitialModeNormal();
  adopt(std::move(owned), false);
  cycle(2);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_OFF);
  EXPECT_TRUE(recorder.take().empty());
  events();
  ASSERT_TRUE(testsupport::startCspStack());
}

// ---- failure isolation

TEST_F(GomspaceHandlerTest, ElevenStrangeRepliesRaiseOneIgnoredReaction) {
  // Eleven identical bad replies are enough to trigger a reaction of the failure isolation. It is
  // raised as one ignored reaction that names the cause in p1, while health and mode stay as they
  // were.
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, false);
  sims->pdu1().setFault(gs::Fault::GET_LENGTH_0);
  for (int i = 0; i < 11; i++) {
    sendAction(PARAM_GET, {4, 0, 60, 4});
    cycle();
    replies();
  }
  const std::vector<SeenEvent> ignored = eventsOf({powerEvents::FDIR_REACTION_IGNORED});
  ASSERT_EQ(ignored.size(), 1U);
  EXPECT_EQ(ignored[0].p1, DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED);
  EXPECT_EQ(h->getHealthState(), HEALTH_OK);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_ON);
}

// The 50 ms time-out keeps the unanswered reads short. Seven silent cycles must lead to one
// ignored reaction and to neither a recovery nor a switch-off.
TEST_F(GomspaceHandlerTest, ASilentNodeIsReportedButNeverRecovered) {
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, true, 50);
  sims->pdu1().setFault(gs::Fault::SILENT);
  cycle(7);
  // All three possible reactions are collected together, so the count of one also proves that the
  // other two did not occur.
  const std::vector<SeenEvent> seen =
      eventsOf({powerEvents::FDIR_REACTION_IGNORED, DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY,
                DeviceHandlerFailureIsolation::FDIR_TURNS_OFF_DEVICE});
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].event, powerEvents::FDIR_REACTION_IGNORED);
  EXPECT_EQ(seen[0].p1, DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED);
  EXPECT_EQ(h->getHealthState(), HEALTH_OK);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
}

// The base reads after every send; the last good table must not come back as a strange reply
// each period once the node stops answering.
TEST_F(GomspaceHandlerTest, ANodeGoingSilentRaisesNoUnrequestedReplies) {
  // Two good reads come first so that there is an old table which could wrongly be delivered
  // again.
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, true, 50);
  cycle(2);
  ASSERT_EQ(h->hkImages.size(), 2U);
  sims->pdu1().setFault(gs::Fault::SILENT);
  cycle(3);
  // Still two images: none of the three failed reads passed the earlier table to the hook a second
  // time.
  EXPECT_EQ(h->hkImages.size(), 2U);
  size_t sendFailures = 0;
  for (const SeenEvent& e : events()) {
    EXPECT_NE(e.event, DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY);
    EXPECT_NE(e.event, DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED);
    sendFailures += e.event == DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED ? 1 : 0;
  }
  // Each of the three unanswered reads has to show up as one failed send, so the fault is reported
  // by its real cause and not hidden.
  EXPECT_EQ(sendFailures, 3U);
}

// A blown fuse is the one event here that changes the health state. The device is marked faulty,
// yet its mode stays what it was before.
TEST_F(GomspaceHandlerTest, FuseWentOffSetsTheDeviceFaulty) {
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, false);
  Mode before = 0;
  Submode submode = 0;
  h->getModeAndSubmode(&before, &submode);
  fdir->raiseEvent(observedevents::FUSE_WENT_OFF, 0, 0);
  cycle();
  EXPECT_EQ(h->getHealthState(), HEALTH_FAULTY);
  // Given up, but never switched off by its isolation.
  for (int i = 0; i < 30; i++) cycleAfterMs(100);
  Mode after = 0;
  h->getModeAndSubmode(&after, &submode);
  EXPECT_EQ(after, before);
  // The isolation announces the switch-off exactly once over the 30 cycles, although the mode
  // comparison above shows that it is not carried out.
  EXPECT_EQ(eventsOf({DeviceHandlerFailureIsolation::FDIR_TURNS_OFF_DEVICE}).size(), 1U);
  // Only severity-info events pass a faulty device's isolation: a reboot wish is not acted on.
  fdir->raiseEvent(DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT, 0, 0);
  EXPECT_TRUE(eventsOf({powerEvents::FDIR_REACTION_IGNORED}).empty());
}

// These two events cause a reaction on their first occurrence, without a count to exceed. They are
// different events, so each gets its own ignored reaction, in the order raised.
TEST_F(GomspaceHandlerTest, RebootWishAndModeFailuresAreIgnoredAtOnce) {
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, false);
  fdir->raiseEvent(DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT, 0, 0);
  fdir->raiseEvent(HasModesIF::MODE_TRANSITION_FAILED, 0, 0);
  const std::vector<SeenEvent> ignored = eventsOf({powerEvents::FDIR_REACTION_IGNORED});
  ASSERT_EQ(ignored.size(), 2U);
  EXPECT_EQ(ignored[0].p1, DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT);
  EXPECT_EQ(ignored[1].p1, HasModesIF::MODE_TRANSITION_FAILED);
  EXPECT_EQ(h->getHealthState(), HEALTH_OK);
}

// Dock sets that leave PDU2's feed on go out: the feed turned on, another output off, a set
// that ends before output 3.
TEST_F(GomspaceHandlerTest, DockSetsThatKeepPdu2FedAreSent) {
  start(objects::P60DOCK_HANDLER, DOCK_NODE, false);
  // The third set covers 0x68 to 0x6A, so its 0 lands one address before 0x6B. The fourth reaches
  // 0x6B but writes 1 there.
  for (const Bytes& data : {Bytes{0, 0x6B, 1, 1}, Bytes{0, 0x6C, 1, 0}, Bytes{0, 0x68, 3, 1, 1, 0},
                            Bytes{0, 0x68, 4, 1, 1, 1, 1}}) {
    sendAction(PARAM_SET, data);
    cycle(2);
    ASSERT_EQ(recorder.take().size(), 1U) << testing::PrintToString(data);
    std::vector<Received> r = replies();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  }
  EXPECT_TRUE(eventsOf({powerEvents::SWITCHING_Q7S_DENIED}).empty());
  // Checked after the whole sequence: output 3 must still be on once sets to its neighbours have
  // gone through.
  EXPECT_TRUE(sims->dock().outputOn(3));
}

// A ping without echo: the data reply keeps -1, the command fails with the time-out code.
TEST_F(GomspaceHandlerTest, APingWithoutEchoFailsWithTheTimeoutCode) {
  start(objects::PDU1_HANDLER, PDU1_NODE, false);
  sims->pdu1().setFault(gs::Fault::SILENT);
  sendAction(PING, {1, 2, 3});
  cycle(2);
  std::vector<Received> r = replies();
  ASSERT_EQ(r.size(), 3U);
  // Sending counts as a successful step even though no echo came back; only the completion tells
  // the commander that the ping failed.
  EXPECT_EQ(r[0].id, ActionMessage::ACTION_REPLY_STEP_SUCCESS);
  EXPECT_EQ(r[1].id, ActionMessage::ACTION_REPLY_DATA);
  EXPECT_EQ(r[1].data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(r[2].id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
  EXPECT_EQ(codeOf(r[2]), DeviceHandlerBase::REPLY_TIMEOUT);
  eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED});
}

// A node that misses more reads than the failure isolation allows falls silent: its sets go
// invalid once, its read is tried only once every SILENT_SKIP_PERIODS + 1 periods and those
// failures raise nothing more; its first answer ends the silence.
TEST_F(GomspaceHandlerTest, ASilentNodeIsReadOnlyNowAndThen) {
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, true);
  cycle();
  ASSERT_EQ(h->hkImages.size(), 1U);
  recorder.take();
  sims->pdu1().setFault(gs::Fault::SILENT);
  constexpr size_t ALLOWED = GomspaceDeviceHandler::FAILED_READS_ALLOWED;
  // Exactly the allowed number of reads fails here, and the handler must not yet be silent. The
  // next cycle is the one that crosses the limit.
  cycle(ALLOWED);
  EXPECT_FALSE(h->isSilent());
  EXPECT_EQ(h->invalidated, 0);
  cycle();
  EXPECT_TRUE(h->isSilent());
  EXPECT_EQ(h->invalidated, 1);
  EXPECT_EQ(recorder.take().size(), ALLOWED + 1);
  // The count passed the failure isolation's limit: its reaction is ignored, once.
  const std::vector<SeenEvent> seen = eventsOf(
      {DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED, powerEvents::FDIR_REACTION_IGNORED});
  // That is one failed send for each of the ALLOWED + 1 reads, followed by a single ignored
  // reaction, which therefore stands last.
  ASSERT_EQ(seen.size(), ALLOWED + 2);
  EXPECT_EQ(seen.back().event, powerEvents::FDIR_REACTION_IGNORED);
  EXPECT_EQ(seen.back().p1, DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED);
  for (int retry = 0; retry < 2; retry++) {
    // The skipped periods must not send at all, and the one after them must send once. Running
    // this twice shows that the skip count starts again after a failed retry.
    cycle(GomspaceDeviceHandler::SILENT_SKIP_PERIODS);
    EXPECT_TRUE(recorder.take().empty());
    cycle();
    EXPECT_EQ(recorder.take().size(), 1U);
  }
  EXPECT_TRUE(events().empty());
  // The housekeeping data was invalidated on entering the silence, and the failed retries must not
  // repeat that.
  EXPECT_EQ(h->invalidated, 1);
  sims->pdu1().setFault(gs::Fault::NONE);
  // The node answers again, but this is only noticed at the next retry, so a full skip interval
  // plus one period has to pass. It brings one new image, and after it reads happen every cycle
  // again.
  cycle(GomspaceDeviceHandler::SILENT_SKIP_PERIODS + 1);
  EXPECT_FALSE(h->isSilent());
  EXPECT_EQ(h->hkImages.size(), 2U);
  cycle();
  EXPECT_EQ(h->hkImages.size(), 3U);
  recorder.take();
}

// A raw command in MODE_RAW goes out as its plain bytes, whatever table read came before; a
// bad port fails it; nothing else is read back in raw mode.
TEST_F(GomspaceHandlerTest, RawCommandsGoOutPlainAndFailAsFailures) {
  start(objects::PDU1_HANDLER, PDU1_NODE, true);
  cycle();
  recorder.take();
  // The housekeeping read before this leaves a table request in the cookie. The raw command has to
  // replace it with PLAIN, or its bytes would be handled as a table read.
  sendMode(HasModesIF::MODE_RAW);
  cycle();
  EXPECT_EQ(currentMode(), HasModesIF::MODE_RAW);
  replies();
  const uint32_t before = sims->pdu1().requests();
  sendRaw({0x01, 0x00, 0x04});
  cycle();
  std::vector<SentCommand> sent = recorder.take();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].request, csprequest::PLAIN);
  EXPECT_EQ(sent[0].result, RESULT_OK);
  // Exactly one more request arrived at the node, so the bytes really went over the bus and were
  // not merely accepted by the interface.
  EXPECT_EQ(sims->pdu1().requests(), before + 1);
  std::vector<Received> r = replies();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0].id, CommandMessage::GENERIC_REPLY_OK);
  cycle(2);
  EXPECT_TRUE(recorder.take().empty());
  // Only the first byte, the port, differs from the accepted command. The send is still recorded,
  // because the recorder stores it whatever the result, but the reply is a rejection.
  sendRaw({0x02, 0x00, 0x04});
  cycle();
  sent = recorder.take();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_NE(sent[0].result, RESULT_OK);
  r = replies();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0].id, CommandMessage::REPLY_REJECTED);
  eventsOf({DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED});
}

// Reactions for the same event within a minute of each other are one episode: one
// FDIR_REACTION_IGNORED, the rest counted; another event starts an episode of its own.
TEST_F(GomspaceHandlerTest, ARepeatedReactionIsRaisedOncePerEpisode) {
  TestGomspaceHandler* h = start(objects::PDU1_HANDLER, PDU1_NODE, false);
  for (int i = 0; i < 3; i++) fdir->raiseEvent(DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT, 0, 0);
  std::vector<SeenEvent> ignored = eventsOf({powerEvents::FDIR_REACTION_IGNORED});
  ASSERT_EQ(ignored.size(), 1U);
  EXPECT_EQ(ignored[0].p1, DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT);
  // Of three equal events the first is raised and the other two are only counted.
  EXPECT_EQ(fdir->ignoredInEpisode(), 2U);
  testsupport::CaptureStdout capture;
  // The different event closes the running episode. That is when the two suppressed reactions are
  // logged, and the counter starts again at 0.
  fdir->raiseEvent(HasModesIF::MODE_TRANSITION_FAILED, 0, 0);
  capture.stop();
  ignored = eventsOf({powerEvents::FDIR_REACTION_IGNORED});
  ASSERT_EQ(ignored.size(), 1U);
  EXPECT_EQ(ignored[0].p1, HasModesIF::MODE_TRANSITION_FAILED);
  EXPECT_EQ(fdir->ignoredInEpisode(), 0U);
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"WARNING: ReactionIgnoringFdir: 0x44250001: 2 more "
                                      "reactions to 0x" +
                                      hexOf(DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT) +
                                      " ignored"}));
  EXPECT_EQ(h->getHealthState(), HEALTH_OK);
}
