/*
 * Drives a device handler through its periodic steps and compares what comes out: action replies,
 * events, warnings in the log, bytes that reach the simulated device and calls counted on the
 * simulated interface. A test builds the handler, brings it to a mode by messages, gives the
 * device rules or ready replies, sends commands and runs cycles. Reading replies or events also
 * takes them away, so each check sees what came since the last one, and toMode() empties both
 * before the part under test. Waiting is counted in cycles, except for time-controlled replies,
 * where the clock is moved as well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"
#include "framework/fdir/health/HealthMessage.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "sim/comif/SimCookie.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestDeviceHandler.h"

using namespace testdevice;
using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;
using testsupport::Received;
using testsupport::SeenEvent;
using DH = DeviceHandlerBase;
using Bytes = std::vector<uint8_t>;

namespace {

// The warnings and errors of captured output; the event manager's event lines are left out.
std::vector<std::string> problems(const std::string& text) {
  std::vector<std::string> kept;
  for (const std::string& line : logMessagesWithLevel(text)) {
    // With a start position of 0, rfind can match only at the beginning of the line, so a line
    // that merely mentions ERROR further on is dropped. Output without problems gives an empty
    // vector.
    if (line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) {
      kept.push_back(line);
    }
  }
  return kept;
}

// Fits into 16 bits, so it survives beside the step number that stepFailed() puts into the upper
// half of the same word.
constexpr ReturnCode SIM_FAILURE = 0x3477;

// One answer cut down to what the tests compare. The brace initialisers below rely on the member
// order: message id, command or reply id, result word. The defaulted comparison lets whole vectors
// be compared, so an answer too many, too few or out of order fails the test.
struct Reply {
  CommandId id;
  uint32_t p1;
  uint32_t p2;
  bool operator==(const Reply&) const = default;
};
// gtest uses this to print a mismatch. The stream is put back to decimal at the end, as std::hex
// would otherwise stay in force for numbers printed later.
std::ostream& operator<<(std::ostream& os, const Reply& r) {
  return os << std::hex << "{0x" << r.id << ", 0x" << r.p1 << ", 0x" << r.p2 << "}" << std::dec;
}

// The last word holds the step number in its upper 16 bits and a result code in its lower 16.
// Sending is step 2, so success reads 0x00020000.
Reply stepOk(DeviceCommandId id) { return {ActionMessage::ACTION_REPLY_STEP_SUCCESS, id, 2u << 16}; }
// For SIM_FAILURE the word is 0x00020000 | 0x3477 = 0x00023477.
Reply stepFailed(DeviceCommandId id, ReturnCode code) {
  return {ActionMessage::ACTION_REPLY_STEP_FAILURE, id, (2u << 16) | code};
}
// A command turned down before it is built has step number 0, so the word is the bare code. This
// alone tells it from stepFailed(), as both share one message id.
Reply refused(DeviceCommandId id, ReturnCode code) {
  return {ActionMessage::ACTION_REPLY_STEP_FAILURE, id, code};
}
Reply done(DeviceCommandId id) { return {ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS, id, 0}; }
Reply failed(DeviceCommandId id, ReturnCode code) {
  return {ActionMessage::ACTION_REPLY_COMPLETION_FAILURE, id, code};
}

class DeviceHandlerBaseTest : public testsupport::DeviceHandlerRig {
 protected:
  // The plain pointer is taken before the unique_ptr is moved away, and the script is set before
  // adopt(), so it already holds when the handler is initialised. A test that expects the set-up
  // to fail passes false and looks at getInitializationResult() afterwards.
  void build(Script script = {}, bool expectInitialized = true,
             ObjectId comInterface = COM_IF_ID) {
    auto h = std::make_unique<TestDeviceHandler>(HANDLER_ID, comInterface, new SimCookie(ADDRESS));
    h->script = script;
    dh = h.get();
    adopt(std::move(h), expectInitialized);
  }

  // Through the mode commands, as the ground would.
  void toMode(Mode target) {
    // Switching on takes several cycles, going on from there to the target just one. The handler
    // must not be on already: the loop would then not run, the first command would still be
    // queued, and the single cycle below would take that one instead of the target's.
    sendMode(HasModesIF::MODE_ON);
    for (int i = 0; i < 5 && dh->currentMode() != HasModesIF::MODE_ON; i++) {
      cycle();
    }
    ASSERT_EQ(dh->currentMode(), HasModesIF::MODE_ON);
    if (target != HasModesIF::MODE_ON) {
      sendMode(target);
      cycle();
      ASSERT_EQ(dh->currentMode(), target);
    }
    // Discards the answers and events of the mode changes, so that a test can compare complete
    // lists from here on.
    replies();
    events();
  }

  // Turns the received messages into comparable entries in the order of arrival. Payloads of data
  // replies go to data when the caller asks for them and are dropped otherwise.
  std::vector<Reply> actionReplies(std::vector<Bytes>* data = nullptr) {
    std::vector<Reply> all;
    for (const Received& r : replies()) {
      if (r.id == ActionMessage::ACTION_REPLY_DATA) {
        if (data != nullptr) {
          data->push_back(r.data);
        }
        // The last word of a data reply is not compared: it is set to 0 here, and dataReply()
        // expects the same 0.
        all.push_back({r.id, r.p1, 0});
        continue;
      }
      all.push_back({r.id, r.p1, r.p2});
    }
    return all;
  }

  // Goes through the handler's own parameter interface: fetchParameter() fills in the target
  // wrapper, and the value moves only with the copy after it. An ASSERT in a helper leaves just
  // the helper, so the calling test would go on after a failure.
  void loadParameter(uint8_t domain, uint8_t uniqueId, uint32_t value) {
    const uint32_t newValue = value;
    ParameterWrapper source;
    source.set(newValue);
    ParameterWrapper target;
    ASSERT_EQ(dh->fetchParameter(domain, uniqueId, &target, &source, 0), RESULT_OK);
    ASSERT_EQ(target.copyFrom(&source, 0), RESULT_OK);
  }

  // Not owning: the rig holds the handler, and this pointer reaches the members of the test class,
  // such as script. Null until build() has run.
  TestDeviceHandler* dh = nullptr;
};

Reply dataReply(DeviceCommandId id) { return {ActionMessage::ACTION_REPLY_DATA, id, 0}; }

// ------------------------------------------------------------------------ lifecycle

TEST_F(DeviceHandlerBaseTest, CommandLifecycles) {
  struct Case {
    const char* name;
    DeviceCommandId command;
    Bytes data;
    std::vector<Bytes> deviceReplies;
    ReturnCode interpretResult;
    std::vector<Reply> expected;
    std::vector<Bytes> dataReplies;
  };
  // The first row gets its completion as soon as the bytes are out, since no reply is awaited. The
  // others report step 2 for the sending and finish when the reply has been decoded; a decoder
  // error takes the place of both the data and the success.
  const Case cases[] = {
      {"no reply: completion on sending, no step", CMD_NO_REPLY, {9, 8}, {}, RESULT_OK,
       {done(CMD_NO_REPLY)}, {}},
      {"reply with dataset", CMD_READ, {}, {valueFrame(0x01020304)}, RESULT_OK,
       {stepOk(CMD_READ), dataReply(CMD_READ), done(CMD_READ)}, {{1, 2, 3, 4}}},
      {"alternative reply: the completion names the reply", CMD_ALT, {}, {frame(REPLY_ALT, {7})},
       RESULT_OK, {stepOk(CMD_ALT), dataReply(REPLY_ALT), done(REPLY_ALT)}, {{7}}},
      {"decoder failure", CMD_READ, {}, {valueFrame(5)}, DH::DEVICE_REPLY_MISMATCH,
       {stepOk(CMD_READ), failed(CMD_READ, DH::DEVICE_REPLY_MISMATCH)}, {}},
  };
  build();
  toMode(HasModesIF::MODE_NORMAL);
  // The rows share one handler, so each must leave its command finished and the store empty. Rules
  // are cleared each time because two rows answer the same command with different frames.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dh->script.interpretResult = c.interpretResult;
    device.clearRules();
    Bytes prefix{static_cast<uint8_t>(c.command)};
    device.onCommand(prefix, c.deviceReplies);
    sendAction(c.command, c.data);
    cycle(3);
    std::vector<Bytes> data;
    EXPECT_EQ(actionReplies(&data), c.expected);
    EXPECT_EQ(data, c.dataReplies);
    // The device receives the command byte followed by the action's data: for the first row
    // CMD_NO_REPLY, 9, 8.
    Bytes sent = prefix;
    sent.insert(sent.end(), c.data.begin(), c.data.end());
    ASSERT_FALSE(device.commandsReceived().empty());
    EXPECT_EQ(device.commandsReceived().back(), sent);
    EXPECT_FALSE(dh->isExecuting(c.command));
    EXPECT_TRUE(ipcStoreIsEmpty());
  }
  // The last row's frame carried 5 but was rejected by the decoder, so the set must still show the
  // value of the second row, and show it as valid.
  ValueSet view(HANDLER_ID);
  ASSERT_EQ(view.read(), RESULT_OK);
  EXPECT_EQ(view.value.value, 0x01020304u);
  EXPECT_TRUE(view.value.isDataValid());
  view.commit();
  // Events were not read inside the loop, so this also proves that the three successful rows
  // raised none.
  EXPECT_EQ(events(), (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
                                               DH::DEVICE_REPLY_MISMATCH, CMD_READ}}));
}

// The cycle that sends the command does not use up the limit. After it, REPLY_DELAY_CYCLES - 1
// cycles pass quietly and the next one reports the time-out, both to the commander and as an
// event.
TEST_F(DeviceHandlerBaseTest, ReplyTimesOutAfterItsDelayLimit) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  sendAction(CMD_READ);
  cycle();
  EXPECT_EQ(actionReplies(), std::vector<Reply>{stepOk(CMD_READ)});
  cycle(REPLY_DELAY_CYCLES - 1);
  EXPECT_EQ(actionReplies(), std::vector<Reply>{});
  EXPECT_TRUE(dh->isExecuting(CMD_READ));
  cycle();
  EXPECT_EQ(actionReplies(), std::vector<Reply>{failed(CMD_READ, DH::REPLY_TIMEOUT)});
  EXPECT_EQ(events(),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_MISSED_REPLY, CMD_READ, 0}}));
  EXPECT_FALSE(dh->isExecuting(CMD_READ));
}

// The time-out walk is skipped while the kept count of expected replies is 0: each path that
// arms, closes, rearms or disarms a reply keeps the count what a walk of the map finds.
TEST_F(DeviceHandlerBaseTest, ExpectedReplyCountFollowsEveryPath) {
  // The steps build on each other: expected is the number of replies awaited after all steps so
  // far, not the change made by one. Moving or removing a step shifts the numbers after it.
  struct Step {
    const char* name;
    std::function<void()> act;
    size_t expected;
  };
  // One reply to the stream command is enough here: it shows the entry being found and armed
  // again, and the silence after it serves the time-out step.
  build();
  toMode(HasModesIF::MODE_NORMAL);
  device.onCommand({CMD_STREAM}, {frame(REPLY_PERIODIC, {1})});
  const Step steps[] = {
      {"nothing sent", [] {}, 0},
      {"sent: enabled",
       [&] {
         sendAction(CMD_SLOW);
         cycle();
       },
       1},
      {"second sent",
       [&] {
         sendAction(CMD_READ);
         cycle();
       },
       2},
      {"a reply found closes its entry",
       [&] {
         device.queueReply(valueFrame(3));
         cycle();
       },
       1},
      {"unlinked but left active stops counting cycles", [&] { dh->unlinkReply(CMD_SLOW, false); },
       0},
      {"its cycles set again by a handler",
       [&] { dh->setReplyDelayCyclesLeft(dh->replyEntry(CMD_SLOW), 2); }, 1},
      {"which times out like any other", [&] { cycle(2); }, 0},
      {"time-controlled enabled",
       [&] {
         sendAction(CMD_TIMED);
         cycle();
       },
       1},
      {"and timed out", [&] { cycleAfterMs(TIMED_REPLY_MS); }, 0},
      {"awaited again by a handler", [&] { dh->setReplyAwaited(dh->replyEntry(CMD_TIMED), true); },
       1},
      {"awaited twice counts once", [&] { dh->setReplyAwaited(dh->replyEntry(CMD_TIMED), true); },
       1},
      {"closed by a handler", [&] { dh->setReplyAwaited(dh->replyEntry(CMD_TIMED), false); }, 0},
      {"periodic stream found and rearmed",
       [&] {
         sendAction(CMD_STREAM);
         cycle();
       },
       1},
      {"periodic time-out rearms", [&] { cycle(PERIODIC_DELAY_CYCLES); }, 1},
      {"periodic disabled", [&] { dh->enablePeriodic(false); }, 0},
      {"periodic disabled twice", [&] { dh->enablePeriodic(false); }, 0},
      {"periodic enabled", [&] { dh->enablePeriodic(true); }, 1},
      {"a command pending while entering off",
       [&] {
         sendAction(CMD_TIMED);
         cycle();
       },
       2},
      {"off disarms the non-periodic, the periodic stays",
       [&] {
         sendMode(HasModesIF::MODE_OFF);
         cycle(3);
       },
       1},
      {"unlinked inactive", [&] { dh->unlinkReply(REPLY_PERIODIC, true); }, 0},
  };
  // Two checks per step: the walk of the map must find the expected number, and the count kept
  // beside it must agree. A path that changes an entry without the count fails the second check
  // under the step's name.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(dh->expectedRepliesWalked(), step.expected);
    EXPECT_TRUE(dh->expectedReplyCountIsExact());
  }
  ASSERT_EQ(dh->currentMode(), HasModesIF::MODE_OFF);
  // The reply armed by a handler behind the base's own paths still timed out.
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_MISSED_REPLY}),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_MISSED_REPLY, CMD_SLOW, 0},
                                    {DeviceHandlerIF::DEVICE_MISSED_REPLY, CMD_TIMED, 0},
                                    {DeviceHandlerIF::DEVICE_MISSED_REPLY, REPLY_PERIODIC, 0},
                                    {DeviceHandlerIF::DEVICE_MISSED_REPLY, REPLY_PERIODIC, 0}}));
  // Takes away the answers of the steps, which are not compared here.
  replies();
}

// A row with a countdown column is time-controlled: its reply is awaited for the countdown's
// time however many cycles pass, and a late one is unrequested.
TEST_F(DeviceHandlerBaseTest, TimeControlledReplyFromTheCommandTable) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  // The rule holds no reply frame, so the device stays silent until the test queues one itself.
  device.onCommand({CMD_TIMED}, {}, 1);
  sendAction(CMD_TIMED);
  cycle();
  EXPECT_EQ(actionReplies(), std::vector<Reply>{stepOk(CMD_TIMED)});
  // Far more cycles than its delay limit of 1, within the time.
  for (int i = 0; i < 8; i++) {
    // Eight cycles of a tenth each come to 0.8 of the allowed time, so the reply queued next is
    // still in time. The cycle that reads it does not move the clock.
    cycleAfterMs(TIMED_REPLY_MS / 10);
  }
  EXPECT_EQ(actionReplies(), std::vector<Reply>{});
  EXPECT_TRUE(dh->isExecuting(CMD_TIMED));
  device.queueReply(frame(CMD_TIMED, {4}));
  cycle();
  EXPECT_EQ(actionReplies(), (std::vector<Reply>{dataReply(CMD_TIMED), done(CMD_TIMED)}));
  EXPECT_EQ(events(), std::vector<SeenEvent>{});

  // Without a reply it times out when the time is over, not before.
  sendAction(CMD_TIMED);
  cycle();
  EXPECT_EQ(actionReplies(), std::vector<Reply>{stepOk(CMD_TIMED)});
  // The clock stops 10 ms short of the limit first and is then moved by 20 ms, 10 ms past it. Both
  // sides of the limit are thus seen within a small margin.
  cycleAfterMs(TIMED_REPLY_MS - 10);
  EXPECT_EQ(actionReplies(), std::vector<Reply>{});
  cycleAfterMs(20);
  EXPECT_EQ(actionReplies(), std::vector<Reply>{failed(CMD_TIMED, DH::REPLY_TIMEOUT)});
  EXPECT_EQ(events(),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_MISSED_REPLY, CMD_TIMED, 0}}));
  // The entry was closed by the time-out, so the same frame that counted as an answer above now
  // raises an event and reaches no commander.
  device.queueReply(frame(CMD_TIMED, {5}));
  cycle();
  EXPECT_EQ(events(), (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY,
                                               CMD_TIMED, 0}}));
  EXPECT_FALSE(dh->isExecuting(CMD_TIMED));
}

// A row naming a countdown that the handler did not give is refused, not made
// cycle-controlled behind its back.
TEST_F(DeviceHandlerBaseTest, TableRowWithAMissingCountdownIsRefused) {
  build();
  // The last column holds 2, while the first call below hands over one countdown and the second
  // none. Both must fail as a whole.
  static constexpr TestDeviceHandler::CommandReplyRow rows[] = {{0x30, 0x30, 1, 3, false, 0, 2}};
  UptimeCountdown one{100};
  UptimeCountdown* const countdowns[] = {&one};
  EXPECT_EQ(dh->registerCommandTable(rows, {}, countdowns), RESULT_FAILED);
  EXPECT_EQ(dh->registerCommandTable(rows, {}, {}), RESULT_FAILED);
  toMode(HasModesIF::MODE_NORMAL);
  // A refused row must leave no trace in the map, so the command is unknown and is answered with
  // step 0.
  sendAction(0x30);
  cycle();
  EXPECT_EQ(actionReplies(), std::vector<Reply>{refused(0x30, DH::COMMAND_NOT_IN_MAP)});
}

TEST_F(DeviceHandlerBaseTest, ExecutingCommandRefusesASecondOneAndStillCompletes) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  // The final argument delays the device's reply by a cycle. Without it the first command would be
  // complete before the second arrives, and nothing would be refused.
  device.onCommand({CMD_READ}, {valueFrame(1)}, 1);
  sendAction(CMD_READ);
  cycle();
  sendAction(CMD_READ);
  cycle();
  // The refusal stands before the data reply because messages are taken at the start of a cycle
  // and replies are read later in it. The first command's entry must not be touched by the
  // refusal, or its reply would count as unrequested.
  std::vector<Reply> expected{stepOk(CMD_READ), refused(CMD_READ, DH::COMMAND_ALREADY_EXECUTING),
                              dataReply(CMD_READ), done(CMD_READ)};
  EXPECT_EQ(actionReplies(), expected);
  EXPECT_EQ(device.commandsReceived().size(), 1u);
}

TEST_F(DeviceHandlerBaseTest, BusyDeviceSendsNothingAndWarns) {
  Script script;
  // The script answers for the handler's own command building in normal mode. Busy is an ordinary
  // outcome there: it is logged, but unlike the build failures in the next test it raises no
  // event.
  script.normalBuild = DH::DEVICE_BUSY;
  build(script);
  toMode(HasModesIF::MODE_NORMAL);
  // Started after toMode(), so that the output of the mode changes is not part of the comparison.
  CaptureStdout capture;
  cycle();
  capture.stop();
  EXPECT_EQ(problems(capture.text()),
            std::vector<std::string>{
                "WARNING: DeviceHandlerBase::buildInternalCommand: Object ID 0x44ff0001 | Busy."});
  EXPECT_TRUE(device.commandsReceived().empty());
  EXPECT_EQ(events(), std::vector<SeenEvent>{});
}

TEST_F(DeviceHandlerBaseTest, InternalCommandsAndTheirBuildFailures) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  dh->script.normalBuild = RESULT_OK;
  // The handler now gives itself CMD_READ in normal mode. The device answers within the same
  // cycle, so the command is finished before the script names another one.
  dh->script.normalId = CMD_READ;
  device.onCommand({CMD_READ}, {valueFrame(77)});
  cycle();
  EXPECT_EQ(device.commandsReceived().size(), 1u);
  // Internal commands have no commander: nothing is answered.
  EXPECT_EQ(actionReplies(), std::vector<Reply>{});
  // An id absent from the command map gives a warning and an event with COMMAND_NOT_IN_MAP.
  dh->script.normalId = 0x66;
  CaptureStdout capture;
  cycle();
  capture.stop();
  EXPECT_EQ(problems(capture.text()),
            std::vector<std::string>{"WARNING: DeviceHandlerBase::buildInternalCommand: Object ID "
                                     "0x44ff0001 | Command 0x00000066 unknown"});
  // Now the build itself reports a failure. The event passes its code on, and its second value is
  // still 0x66 because the script's id was not changed.
  dh->script.normalBuild = DH::INVALID_COMMAND_LENGTH;
  cycle();
  EXPECT_EQ(events(), (std::vector<SeenEvent>{
                          {DeviceHandlerIF::DEVICE_BUILDING_COMMAND_FAILED, DH::COMMAND_NOT_IN_MAP,
                           0x66},
                          {DeviceHandlerIF::DEVICE_BUILDING_COMMAND_FAILED,
                           DH::INVALID_COMMAND_LENGTH, 0x66}}));
}

// ------------------------------------------------------------------------ interface failures

TEST_F(DeviceHandlerBaseTest, EachInterfaceCallFailingInTurn) {
  // The two calls of the sending fail the command at once, with step 2 and the interface's own
  // code. The two calls of the reading come after a successful sending, so the command has its
  // step and can end only by the time-out. Their events carry 0 instead of a command id.
  struct Case {
    SimComIF::Call call;
    std::vector<SeenEvent> events;
    std::vector<Reply> replies;
  };
  const Case cases[] = {
      {SimComIF::SEND,
       {{DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED, SIM_FAILURE, CMD_READ}},
       {stepFailed(CMD_READ, SIM_FAILURE)}},
      {SimComIF::SEND_SUCCESS,
       {{DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED, SIM_FAILURE, CMD_READ}},
       {stepFailed(CMD_READ, SIM_FAILURE)}},
      // The reply is never read; its time-out is excused and raises no missed reply.
      {SimComIF::REQUEST,
       {{DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED, SIM_FAILURE, 0}},
       {stepOk(CMD_READ), failed(CMD_READ, DH::REPLY_TIMEOUT)}},
      {SimComIF::READ,
       {{DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED, SIM_FAILURE, 0}},
       {stepOk(CMD_READ), failed(CMD_READ, DH::REPLY_TIMEOUT)}},
  };
  build();
  toMode(HasModesIF::MODE_NORMAL);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    // The rule is given afresh and exactly one call is made to fail, so no row sees what the one
    // before it left behind.
    device.clearRules();
    device.onCommand({CMD_READ}, {valueFrame(3)}, 0);
    comIF.failNext(ADDRESS, c.call, SIM_FAILURE, 1);
    sendAction(CMD_READ);
    cycle();
    if (c.call == SimComIF::SEND || c.call == SimComIF::SEND_SUCCESS) {
      EXPECT_FALSE(dh->isExecuting(CMD_READ));
    } else {
      EXPECT_TRUE(dh->isExecuting(CMD_READ));
      // The reply the device sent meanwhile is now unrequested or read late: drop it.
      device.setSilent(true);
      cycle(REPLY_DELAY_CYCLES);
      device.setSilent(false);
    }
    // Filtered on purpose: a reply that turns up after the failed call may raise events of its
    // own, which do not matter here. Missed replies are in the filter so that an excused time-out
    // shows by its absence.
    EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED,
                        DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED,
                        DeviceHandlerIF::DEVICE_MISSED_REPLY}),
              c.events);
    EXPECT_EQ(actionReplies(), c.replies);
    EXPECT_FALSE(dh->isExecuting(CMD_READ));
  }
}

// A link that fails for a long time must not swallow the missed replies after it.
TEST_F(DeviceHandlerBaseTest, MissedRepliesToIgnoreOnlyWhileAwaitedCappedAndResetByAGoodRead) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  // The failure isolation would start a recovery after the sixth failure and then drop them.
  loadParameter(241, 0, 1000);
  comIF.failNext(ADDRESS, SimComIF::REQUEST, SIM_FAILURE, 50);
  cycle(50);
  // Nothing was awaited during these cycles, so no time-out may be excused in advance, yet all 50
  // failures are reported.
  EXPECT_EQ(dh->missedRepliesToIgnore(), 0u);
  EXPECT_EQ(events().size(), 50u);
  // One reply awaited: at most one time-out is excused, however often the request fails.
  sendAction(CMD_READ);
  // Two failures meet one awaited reply. Counting both would leave one excuse over, and the
  // genuine time-out of the next command would go unreported.
  comIF.failNext(ADDRESS, SimComIF::REQUEST, SIM_FAILURE, 2);
  cycle(REPLY_DELAY_CYCLES + 1);
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_MISSED_REPLY}), std::vector<SeenEvent>{});
  EXPECT_EQ(dh->missedRepliesToIgnore(), 0u);
  sendAction(CMD_READ);
  cycle(REPLY_DELAY_CYCLES + 1);
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_MISSED_REPLY}),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_MISSED_REPLY, CMD_READ, 0}}));
  // A failed read excuses, the next read that brings data cancels the excuse.
  sendAction(CMD_READ);
  comIF.failNext(ADDRESS, SimComIF::READ, SIM_FAILURE, 1);
  cycle();
  EXPECT_EQ(dh->missedRepliesToIgnore(), 1u);
  // The frame has an unknown id on purpose: it shows that the link works again without answering
  // the command. The excuse is dropped, and the time-out in the following cycle is reported.
  device.queueReply(frame(0x55));
  cycle();
  EXPECT_EQ(dh->missedRepliesToIgnore(), 0u);
  cycle();
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_MISSED_REPLY}),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_MISSED_REPLY, CMD_READ, 0}}));
  actionReplies();
}

// ------------------------------------------------------------------------ parsing

TEST_F(DeviceHandlerBaseTest, SeveralRepliesInOneBuffer) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  // One block of three frames, held back for a cycle so that CMD_ALT is also waiting when it
  // arrives. CMD_ALT has no reply of its own in the rules; the third frame serves it.
  device.onCommand({CMD_READ},
                   {valueFrame(1), frame(REPLY_UNMAPPED, {1, 2}), frame(REPLY_ALT, {5})}, 1);
  device.onCommand({CMD_ALT}, {});
  sendAction(CMD_READ);
  cycle();
  sendAction(CMD_ALT);
  cycle();
  EXPECT_EQ(actionReplies(), (std::vector<Reply>{stepOk(CMD_READ), stepOk(CMD_ALT),
                                                 dataReply(CMD_READ), done(CMD_READ),
                                                 dataReply(REPLY_ALT), done(REPLY_ALT)}));
  // The handler took the middle frame itself. It raises no event and does not stop the parse, or
  // the third frame would not have been found.
  EXPECT_EQ(dh->unmappedReplies, 1u);
  EXPECT_EQ(events(), std::vector<SeenEvent>{});
}

TEST_F(DeviceHandlerBaseTest, UnknownUnrequestedAndBrokenReplies) {
  struct Case {
    const char* name;
    Bytes block;
    std::vector<SeenEvent> events;
  };
  // A frame is the sync byte, an id, a payload length and the payload. For a failed scan the event
  // carries the error and the number of bytes given up: 6 for the pure garbage, 2 for the bytes
  // before a frame. The truncated frame announces 4 payload bytes but has one, so all 4 bytes
  // present are given up. In the last row the id 0x7E ends the parse, and the unknown frame behind
  // it stays unreported.
  const Case cases[] = {
      {"unknown id", frame(0x55), {{DeviceHandlerIF::DEVICE_UNKNOWN_REPLY, 0x55, 0}}},
      {"not requested", valueFrame(1), {{DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY, CMD_READ, 0}}},
      {"garbage is one broken block",
       {1, 2, 3, 4, 5, 6},
       {{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, DH::DEVICE_REPLY_INVALID, 6}}},
      {"garbage then a frame",
       {1, 2, SYNC, 0x55, 0},
       {{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, DH::DEVICE_REPLY_INVALID, 2},
        {DeviceHandlerIF::DEVICE_UNKNOWN_REPLY, 0x55, 0}}},
      {"truncated frame",
       {SYNC, CMD_READ, 4, 0},
       {{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, DH::DEVICE_REPLY_INVALID, 4}}},
      {"the rest dropped", {SYNC, 0x7E, 0, SYNC, 0x55, 0}, {}},
  };
  build();
  toMode(HasModesIF::MODE_NORMAL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.queueReply(c.block);
    cycle();
    EXPECT_EQ(events(), c.events);
  }
}

TEST_F(DeviceHandlerBaseTest, ScannersThatDoNotAdvanceEndTheParse) {
  // Each row switches on one kind of misbehaviour in the script. The lambdas capture nothing,
  // which lets them convert to the plain function pointer.
  struct Case {
    const char* name;
    void (*configure)(Script&);
    std::vector<SeenEvent> events;
  };
  const Case cases[] = {
      {"skipping for ever ends after as many passes as bytes",
       [](Script& s) { s.scannerSkipsForever = true; }, {}},
      // Raised once, not once per received byte into the event queue.
      {"an error without advancing is reported once",
       [](Script& s) { s.scannerErrorWithoutAdvance = true; },
       {{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, DH::DEVICE_REPLY_INVALID, 0}}},
      // Never read past the received bytes.
      {"a length beyond the data is refused",
       [](Script& s) { s.scannerLengthBeyondData = true; },
       {{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, DH::DEVICE_REPLY_INVALID, 17}}},
  };
  build();
  toMode(HasModesIF::MODE_NORMAL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the defaults first, as the flags would otherwise add up from row to row.
    dh->script = Script{};
    c.configure(dh->script);
    // The block is 7 bytes long, so the 17 in the last row's event is a length claimed by the
    // scanner, not one received. A parse that did not end would keep cycle() from returning.
    device.queueReply(valueFrame(9));
    cycle();
    EXPECT_EQ(events(), c.events);
  }
}

// A scanner that names no length for a frame does not consume the length of the frame
// before it: the scan failed, nothing more is cut from the block.
TEST_F(DeviceHandlerBaseTest, AnUnsetFoundLengthIsAFailedScanThatConsumesNothing) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  // Three frames in one block: 7 bytes with an unknown id, 4 bytes whose scan names no length, and
  // 3 bytes with another unknown id. An event for 0x56 would show that the parse went on after the
  // failed scan.
  Bytes block = frame(0x55, {1, 2, 3, 4});
  Bytes unset = frame(REPLY_LENGTH_UNSET, {9});
  block.insert(block.end(), unset.begin(), unset.end());
  Bytes unknown = frame(0x56);
  block.insert(block.end(), unknown.begin(), unknown.end());
  device.queueReply(block);
  cycle();
  // Reusing the first frame's 7 bytes would have taken the unset one as a reply of its own
  // (unknown) and cut the third frame in the middle.
  EXPECT_EQ(events(), (std::vector<SeenEvent>{
                          {DeviceHandlerIF::DEVICE_UNKNOWN_REPLY, 0x55, 0},
                          {DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, DH::DEVICE_REPLY_INVALID,
                           0}}));
  // Alone in a block, the same: reported once, nothing decoded.
  device.queueReply(unset);
  cycle();
  EXPECT_EQ(events(), (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED,
                                               DH::DEVICE_REPLY_INVALID, 0}}));
}

// ------------------------------------------------------------------------ periodic replies

TEST_F(DeviceHandlerBaseTest, PeriodicReplyStaysArmedAndNoLongerReportsToACompletedCommander) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  // Answers the command once; the later frames of the stream are queued by the test.
  device.onCommand({CMD_STREAM}, {frame(REPLY_PERIODIC, {1})});
  sendAction(CMD_STREAM);
  cycle();
  std::vector<Bytes> data;
  EXPECT_EQ(actionReplies(&data), (std::vector<Reply>{stepOk(CMD_STREAM),
                                                      dataReply(REPLY_PERIODIC),
                                                      done(REPLY_PERIODIC)}));
  for (int i = 0; i < 3; i++) {
    device.queueReply(frame(REPLY_PERIODIC, {2}));
    cycle();
  }
  // One frame for the command and three without any command. Each was decoded, and none of the
  // last three was reported to the commander, whose command was complete after the first.
  EXPECT_EQ(dh->periodicReplies, 4u);
  EXPECT_EQ(actionReplies(), std::vector<Reply>{});
  // A stream that stops: a missed reply every delay limit, and still armed.
  cycle(2 * PERIODIC_DELAY_CYCLES);
  EXPECT_EQ(events(), (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_MISSED_REPLY,
                                               REPLY_PERIODIC, 0},
                                              {DeviceHandlerIF::DEVICE_MISSED_REPLY,
                                               REPLY_PERIODIC, 0}}));
  device.queueReply(frame(REPLY_PERIODIC, {3}));
  cycle();
  EXPECT_EQ(dh->periodicReplies, 5u);
  EXPECT_EQ(dh->enablePeriodic(false), RESULT_OK);
  cycle(2 * PERIODIC_DELAY_CYCLES);
  EXPECT_EQ(events(), std::vector<SeenEvent>{});
  // CMD_READ is known but has no periodic reply, while 0x99 is not known at all. Both return the
  // same code, but only the unknown id raises an event.
  EXPECT_EQ(dh->enablePeriodicReplyOf(CMD_READ), DH::COMMAND_NOT_IN_MAP);
  EXPECT_EQ(dh->enablePeriodicReplyOf(0x99), DH::COMMAND_NOT_IN_MAP);
  EXPECT_EQ(events(), (std::vector<SeenEvent>{{DeviceHandlerIF::INVALID_DEVICE_COMMAND, 0x99, 0}}));
}

// ------------------------------------------------------------------------ messages and steps

TEST_F(DeviceHandlerBaseTest, UntakenMessageIsRejectedWithItsIdAndItsStoreElementFreed) {
  build();
  StoreId id = INVALID_STORE_ID;
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(ipcStore.storeData(&id, bytes, sizeof(bytes)), RESULT_OK);
  CommandMessage message;
  // A message type that a handler sends rather than receives. It refers to three bytes in the
  // store, and since nobody takes it, the handler has to free them when it rejects the message.
  DeviceHandlerMessage::setDeviceHandlerRawReplyMessage(&message, 0x1234, id, false);
  sendMessage(message);
  CommandMessage unknown(makeCommandId(0x7A, 3), 5, 6);
  sendMessage(unknown);
  // A rejection nobody takes is cleared, not answered with another rejection (two such
  // receivers would send each other rejections for ever).
  CommandMessage rejection(CommandMessage::REPLY_REJECTED, 0x0F01, 0);
  sendMessage(rejection);
  // A cycle takes one message, so three are needed. Two rejections come back, each with the id of
  // the message it refuses; the incoming rejection gets none.
  cycle(3);
  std::vector<Received> got = replies();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, CommandMessage::REPLY_REJECTED);
  EXPECT_EQ(got[0].p1, CommandMessage::COMMAND_UNKNOWN);
  EXPECT_EQ(got[0].p2, DeviceHandlerMessage::DEVICE_REPLY_RAW_REPLY);
  EXPECT_EQ(got[1].p2, makeCommandId(0x7A, 3));
  EXPECT_TRUE(ipcStoreIsEmpty());
}

TEST_F(DeviceHandlerBaseTest, OneMessagePerPeriod) {
  build();
  // Each announcement raises one event, which makes the number of messages taken in a cycle
  // visible. The handler is off here, so its queue is served in that mode too.
  for (int i = 0; i < 5; i++) {
    CommandMessage message;
    HealthMessage::setHealthMessage(&message, HealthMessage::HEALTH_CMD_ANNOUNCE, HEALTH_OK,
                                    HEALTH_OK);
    sendMessage(message);
  }
  for (int i = 0; i < 5; i++) {
    cycle();
    EXPECT_EQ(eventsOf({HasHealthIF::HEALTH_INFO}).size(), 1u) << i;
  }
  cycle();
  EXPECT_EQ(eventsOf({HasHealthIF::HEALTH_INFO}).size(), 0u);
  replies();
}

TEST_F(DeviceHandlerBaseTest, StepsBeyondFourAndStepsWhileOffDoNothing) {
  build();
  // All steps of a cycle and some beyond it, run while off: none may reach the interface.
  for (uint8_t step = 1; step <= 8; step++) {
    handler->performOperation(step);
  }
  for (SimComIF::Call call :
       {SimComIF::SEND, SimComIF::SEND_SUCCESS, SimComIF::REQUEST, SimComIF::READ}) {
    EXPECT_EQ(comIF.callCount(ADDRESS, call), 0u);
  }
  toMode(HasModesIF::MODE_ON);
  uint32_t requests = comIF.callCount(ADDRESS, SimComIF::REQUEST);
  // The same beyond step 4 while on, where the regular steps would make calls. The number of
  // requests must not grow.
  for (uint8_t step = 5; step < 20; step++) {
    handler->performOperation(step);
  }
  EXPECT_EQ(comIF.callCount(ADDRESS, SimComIF::REQUEST), requests);
  // Step 3 asks even when nothing is awaited, for 0 bytes.
  cycle();
  EXPECT_EQ(device.requestedLengths().back(), 0u);
  sendAction(CMD_READ);
  cycle();
  // The largest awaited frame sets the length: 3 bytes of header and 4 of value.
  EXPECT_EQ(device.requestedLengths().back(), 7u);
  device.queueReply(valueFrame(1));
  cycle();
  actionReplies();
}

// ------------------------------------------------------------------------ failed set-up

TEST_F(DeviceHandlerBaseTest, HandlerWithoutInterfaceStaysOffAndRefusesCommands) {
  // The error is printed during initialisation, so the capture has to enclose build(). No object
  // is registered under the id passed as interface.
  CaptureStdout capture;
  build({}, false, 0x49FF0099);
  capture.stop();
  EXPECT_EQ(problems(capture.text()),
            std::vector<std::string>{"ERROR: DeviceHandlerBase::initialize: Object ID 0x44ff0001 | "
                                     "Passed communication IF invalid"});
  EXPECT_EQ(dh->getInitializationResult(), ObjectManagerIF::OBJECT_MISSING);
  // A mode, an action and a raw command in turn. Each is answered in the manner of its own message
  // type, and all three answers give the cause stored by the failed initialisation.
  sendMode(HasModesIF::MODE_ON);
  cycle(3);
  sendAction(CMD_READ);
  cycle(3);
  StoreId id = INVALID_STORE_ID;
  const uint8_t raw[] = {1};
  ASSERT_EQ(ipcStore.storeData(&id, raw, 1), RESULT_OK);
  CommandMessage rawCommand;
  DeviceHandlerMessage::setDeviceHandlerRawCommandMessage(&rawCommand, id);
  sendMessage(rawCommand);
  cycle();
  EXPECT_EQ(dh->currentMode(), HasModesIF::MODE_OFF);
  std::vector<Received> got = replies();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, ModeMessage::MODE_REPLY_CANT_REACH);
  EXPECT_EQ(got[0].p1, ObjectManagerIF::OBJECT_MISSING);
  EXPECT_EQ(got[1].id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
  // The mask removes the step number in the upper half and leaves the result code.
  EXPECT_EQ(got[1].p2 & 0xFFFF, ObjectManagerIF::OBJECT_MISSING);
  EXPECT_EQ(got[2].id, CommandMessage::REPLY_REJECTED);
  EXPECT_EQ(got[2].p1, ObjectManagerIF::OBJECT_MISSING);
  // Its helpers work: health and parameters still answer.
  CommandMessage health;
  HealthMessage::setHealthMessage(&health, HealthMessage::HEALTH_CMD_SET, HEALTH_FAULTY, HEALTH_OK);
  sendMessage(health);
  cycle();
  EXPECT_EQ(dh->getHealthState(), HEALTH_FAULTY);
  replies();
}

TEST_F(DeviceHandlerBaseTest, InterfaceThatRefusesTheCookie) {
  // Must be set before build(), since the interface receives the cookie during initialisation. Its
  // code is passed on unchanged as the initialisation result.
  comIF.failNext(ADDRESS, SimComIF::INITIALIZE, SIM_FAILURE, 1);
  CaptureStdout capture;
  build({}, false);
  capture.stop();
  EXPECT_EQ(problems(capture.text()),
            std::vector<std::string>{"ERROR: DeviceHandlerBase::initialize: Object ID 0x44ff0001 | "
                                     "ComIF initialization failed"});
  EXPECT_EQ(dh->getInitializationResult(), SIM_FAILURE);
  // Puts the handler into normal mode without a command, which it would refuse. Even then its
  // steps must not use the interface.
  dh->forceMode(HasModesIF::MODE_NORMAL);
  cycle(3);
  EXPECT_EQ(comIF.callCount(ADDRESS, SimComIF::SEND), 0u);
  EXPECT_EQ(comIF.callCount(ADDRESS, SimComIF::REQUEST), 0u);
  dh->forceMode(HasModesIF::MODE_OFF);
}

TEST(DeviceHandlerProblemLines, NullCookieIsReported) {
  CaptureStdout capture;
  { TestDeviceHandler dh(0x44FF0002, 0x49FF0001, nullptr); }
  capture.stop();
  EXPECT_EQ(problems(capture.text()),
            std::vector<std::string>{
                "ERROR: DeviceHandlerBase::DeviceHandlerBase: Object ID 0x44ff0002 | Invalid cookie"});
}

// ------------------------------------------------------------------------ on a real task

TEST_F(DeviceHandlerBaseTest, ExchangeOnARealFixedTimeslotTask) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  device.onCommand({CMD_READ}, {valueFrame(0xCAFE)}, 1);
  FixedTimeslotTask task("TEST_DH", 50, 65536, 0.05, nullptr);
  // Steps 0 to 4 at 0, 10, 20, 30 and 40 ms of a 50 ms period, the order that the tests otherwise
  // run by hand.
  for (uint8_t step = 0; step <= 4; step++) {
    ASSERT_EQ(task.addPollingSlot(HANDLER_ID, handler.get(), step * 10, step), RESULT_OK);
  }
  ASSERT_EQ(task.start(), RESULT_OK);
  sendAction(CMD_READ);
  std::vector<Reply> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls until the completion arrives or 5 seconds are over. After the deadline the comparison
  // below fails with the answers received so far, so the test cannot hang.
  while (std::chrono::steady_clock::now() < deadline &&
         (got.empty() || got.back().id != ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const Reply& r : actionReplies()) {
      got.push_back(r);
    }
  }
  // Stopped before the handler is asked directly, so the task no longer runs it at the same time.
  task.stopForTests();
  EXPECT_EQ(got, (std::vector<Reply>{stepOk(CMD_READ), dataReply(CMD_READ), done(CMD_READ)}));
  EXPECT_EQ(dh->getTaskPeriodMs(), 50u);
}

}  // namespace

namespace {

// Built in one step 0 and not sent before the next: answered, and no longer executing, so the
// command can be given again.
TEST_F(DeviceHandlerBaseTest, CommandNotSentBeforeTheNextStepZeroIsAnswered) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  sendAction(CMD_READ);
  // Step 0 alone builds the command, and the sending belongs to a later step. The second step 0
  // finds it still unsent and gives it up as busy, with the step number of the sending.
  handler->performOperation(0);
  handler->performOperation(0);
  EXPECT_EQ(actionReplies(), std::vector<Reply>{stepFailed(CMD_READ, DH::DEVICE_BUSY)});
  EXPECT_FALSE(dh->isExecuting(CMD_READ));
  device.onCommand({CMD_READ}, {valueFrame(2)});
  sendAction(CMD_READ);
  cycle();
  EXPECT_EQ(actionReplies(), (std::vector<Reply>{stepOk(CMD_READ), dataReply(CMD_READ),
                                                 done(CMD_READ)}));
}

}  // namespace

namespace {

// A second set over the handler's pool stands for another reader. The time-out must withdraw the
// validity of the last value, not the value itself: 21 stays readable, marked invalid.
TEST_F(DeviceHandlerBaseTest, MissedValueReplyLeavesTheValueInvalidForOtherReaders) {
  build();
  toMode(HasModesIF::MODE_NORMAL);
  device.onCommand({CMD_READ}, {valueFrame(21)});
  sendAction(CMD_READ);
  cycle();
  ValueSet view(HANDLER_ID);
  ASSERT_EQ(view.read(), RESULT_OK);
  EXPECT_TRUE(view.value.isDataValid());
  view.commit();
  // Without a rule the device no longer answers, so the second command runs into its time-out.
  device.clearRules();
  sendAction(CMD_READ);
  cycle(REPLY_DELAY_CYCLES + 1);
  ASSERT_EQ(view.read(), RESULT_OK);
  EXPECT_FALSE(view.value.isDataValid());
  EXPECT_EQ(view.value.value, 21u);
  view.commit();
  actionReplies();
  events();
}

}  // namespace
