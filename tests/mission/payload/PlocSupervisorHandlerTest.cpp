/*
 * Actions are sent to the supervisor handler, which turns them into telecommands on a serial line
 * to a simulated supervisor; the cases check the bytes that arrive and the replies and events that
 * come back. A command is answered in two stages, an acknowledgement report and then an execution
 * report, and the faults break one stage for one APID. A refusal before sending is a step failure,
 * whereas a command that was sent ends in a completion carrying the id of the report that decided
 * it. Start-up sends a time command first, so counts of telecommands begin at one after
 * switchOn(). Time-outs are reached by advancing a manual uptime, once the handler is known to be
 * waiting.
 */
#include "mission/payload/PlocSupervisorHandler.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/fdir/action/CommandActionHelper.h"
#include "framework/fdir/action/CommandsActionsIF.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "tests/mission/payload/SupervisorRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/FakeRealtimeClock.h"

using sim::payload::SupervisorFaults;
using testsupport::CaptureStdout;
using testsupport::ManualUptime;
using testsupport::SeenEvent;
using AM = std::vector<testsupport::Received>;
using DH = DeviceHandlerIF;

namespace {

// Adds two helpers to the rig: one reads back what was sent, the other builds a fault bound to one
// telecommand.
class SupervisorHandlerTest : public SupervisorRig {
 protected:
  // The last telecommand the model took.
  sim::payload::Telecommand lastTc() {
    auto all = model->telecommands();
    // With nothing received, an empty telecommand is returned, so a caller's comparison fails
    // instead of back() being called on an empty list.
    return all.empty() ? sim::payload::Telecommand{} : all.back();
  }

  // Binding the fault to one APID leaves other traffic, such as the start-up's time command,
  // answered normally.
  SupervisorFaults faultFor(uint16_t apid, const std::function<void(SupervisorFaults&)>& set) {
    SupervisorFaults f;
    f.onlyApid = apid;
    set(f);
    return f;
  }
};

// One row of the telecommand table: the action and its data going in, the APID and payload
// expected on the line.
struct Wire {
  DeviceCommandId command;
  std::vector<uint8_t> data;
  uint16_t apid;
  std::vector<uint8_t> payload;
};

}  // namespace

TEST_F(SupervisorHandlerTest, StartUpBootsSetsTheTimeAndReachesOn) {
  // 2022-03-04 12:34:56.789 UTC.
  testsupport::FakeRealtimeClock clock({1646397296, 789'000'000});
  EXPECT_FALSE(uartEnabled());
  switchOn();
  EXPECT_EQ(switcher.getSwitchState(SUPV_SWITCH), PowerSwitchIF::SWITCH_STATE_ON);
  EXPECT_TRUE(uartEnabled());
  auto tcs = model->telecommands();
  ASSERT_EQ(tcs.size(), 1u);
  EXPECT_EQ(tcs[0].apid, 0xC2);
  EXPECT_EQ(tcs[0].sequenceCount, 1);
  // The time above can be traced in the bytes: 0x38, 0x22 and 0x0C are 56 s, 34 min and 12 h, then
  // come day 4, month 3 and 0x7A, which is 122 years since 1900. The first two hold the 789 ms,
  // 0x0315, with the top bit set.
  EXPECT_EQ(tcs[0].payload, (Bytes{0x83, 0x15, 0x38, 0x22, 0x0C, 0x04, 0x03, 0x7A}));
  EXPECT_TRUE(tcs[0].crcGood);
  EXPECT_EQ(supervisor->getStartUpStep(), 4);

  // Off: the line goes low, the step back to 0, the switch off.
  sendMode(HasModesIF::MODE_OFF);
  ASSERT_TRUE(waitFor([&] { return currentMode() == HasModesIF::MODE_OFF; }));
  EXPECT_FALSE(uartEnabled());
  // The step must return to 0, or the next start-up would not begin with the boot wait.
  EXPECT_EQ(supervisor->getStartUpStep(), 0);
  EXPECT_EQ(switcher.getSwitchState(SUPV_SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
}

TEST_F(SupervisorHandlerTest, AFailedTimeCommandEndsTheStartUpAfterItsTimeOut) {
  model->setFaults(faultFor(0xC2, [](SupervisorFaults& f) { f.exeStatus = 5; }));
  startTask();
  sendMode(HasModesIF::MODE_ON);
  // The boot wait has to be running before the uptime is advanced; a jump made earlier would not
  // count towards it.
  ASSERT_TRUE(waitFor([&] { return supervisor->getStartUpStep() == 1; }));
  ManualUptime::advanceMs(PlocSupervisorHandler::BOOT_WAIT_MS);
  ASSERT_TRUE(waitFor([&] { return model->telecommands().size() == 1; }));
  // The failure is reported at once as an event, although the start-up itself does not end until
  // its transition time-out.
  ASSERT_TRUE(waitFor([&] { return !eventsOf({supv::SUPV_EXE_FAILURE}).empty(); }));
  // The step waits at 3 until the base's transition time-out.
  EXPECT_EQ(supervisor->getStartUpStep(), 3);
  EXPECT_NE(currentMode(), HasModesIF::MODE_ON);
  ManualUptime::advanceMs(PlocSupervisorHandler::TRANSITION_TIMEOUT_MS);
  // Events are gathered over the polls, so that the one found last is still there for the check
  // after the wait.
  std::vector<SeenEvent> failed;
  ASSERT_TRUE(waitFor([&] {
    auto more = eventsOf({HasModesIF::MODE_TRANSITION_FAILED});
    failed.insert(failed.end(), more.begin(), more.end());
    return !failed.empty();
  }));
  EXPECT_EQ(failed[0].p1, DH::TRANSITION_TIMED_OUT);
  ASSERT_TRUE(waitFor([&] { return currentMode() == HasModesIF::MODE_OFF; }));
  // Off again: the next start-up begins with the boot wait.
  EXPECT_TRUE(waitFor([&] { return supervisor->getStartUpStep() == 0; }));
  EXPECT_EQ(switcher.getSwitchState(SUPV_SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
}

TEST_F(SupervisorHandlerTest, TelecommandsCarryTheirPayloads) {
  switchOn();
  // Some rows do more than copy their data. Command 6 sends four of its five bytes, 46 reverses
  // the byte order, and 29 drops the top byte of both addresses, so 00 01 86 A0 leaves as 01 86
  // A0. Commands 37, 40 and 41 share an APID and differ in the payload the handler adds; 56 puts
  // 0x04 in front of its parameter.
  const Wire cases[] = {
      {3, {}, 0xA1, {}},
      {4, {}, 0xA2, {}},
      {5, {1, 2, 3, 4}, 0xA3, {1, 2, 3, 4}},
      {6, {9, 8, 7, 6, 5}, 0xA4, {9, 8, 7, 6}},
      {7, {0x11}, 0xA5, {0x11}},
      {8, {}, 0xA6, {}},
      {10, {}, 0xC3, {0x00}},
      {15, {6}, 0xD0, {6}},
      {16, {0}, 0xD1, {0}},
      {18, {6, 1, 2, 3, 4}, 0xD3, {6, 1, 2, 3, 4}},
      {21, {1, 2}, 0xE1, {1, 2}},
      {22, {1, 2, 3, 4}, 0xE2, {1, 2, 3, 4}},
      {23, {4, 3, 2, 1}, 0xE3, {4, 3, 2, 1}},
      {25, {}, 0xDA, {}},
      {28, {1}, 0xF2, {1}},
      {28, {2}, 0xF2, {2}},
      {29, {0x00, 0x01, 0x23, 0x45, 0x00, 0x01, 0x86, 0xA0}, 0xF3, {0x01, 0x23, 0x45, 0x01, 0x86, 0xA0}},
      {34, {1, 2, 3}, 0xF9, {1, 2, 3}},
      {36, {}, 0xFB, {}},
      {37, {}, 0xFC, {}},
      {40, {}, 0xFC, {0x01}},
      {41, {}, 0xFC, {0x02}},
      {45, {}, 0xAA, {}},
      {46, {0x11, 0x22, 0x33, 0x44}, 0xAB, {0x44, 0x33, 0x22, 0x11}},
      {47, {}, 0xAC, {}},
      {50, {}, 0xC5, {0x01}},
      {51, {}, 0xC5, {0x00}},
      {55, {}, 0xFD, {0x03, 0x00}},
      {56, {0x07}, 0xFD, {0x04, 0x07}},
      {58, {}, 0xA7, {}},
      {59, {5, 6}, 0xF0, {5, 6}},
  };
  for (const Wire& c : cases) {
    SCOPED_TRACE(c.command);
    // The earlier count shows that the action produced exactly one telecommand, so lastTc() is the
    // one belonging to this row.
    const size_t before = model->telecommands().size();
    testsupport::Received end = act(c.command, c.data);
    EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
    // Completions carry the id of the reply that ended the command.
    EXPECT_EQ(repliesOf(ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS, supv::EXE_REPORT).size(),
              1u);
    ASSERT_EQ(model->telecommands().size(), before + 1);
    sim::payload::Telecommand tc = lastTc();
    EXPECT_EQ(tc.apid, c.apid);
    EXPECT_EQ(tc.payload, c.payload);
    EXPECT_TRUE(tc.crcGood);
    // Start-up's time command set the count: every telecommand leaves with 1.
    EXPECT_EQ(tc.sequenceCount, 1);
  }
  EXPECT_EQ(model->badTelecommands(), 0u);
}

TEST_F(SupervisorHandlerTest, ParameterErrorsAreRefusedBeforeAnythingIsSent) {
  switchOn();
  struct Refusal {
    DeviceCommandId command;
    std::vector<uint8_t> data;
    ReturnCode code;
  };
  // The values sit just outside the accepted ones: latch-up id 6 and watchdogs 1 and 2 pass in the
  // payload table, while 7, 0 and 3 fail here. The MRAM rows have an end equal to the start, an
  // end below the start, and 0x01000000, which does not fit into the three address bytes sent.
  std::vector<Refusal> cases = {
      {15, {7}, supv::INVALID_LATCHUP_ID},
      {16, {7}, supv::INVALID_LATCHUP_ID},
      {18, {7, 0, 0, 0, 0}, supv::INVALID_LATCHUP_ID},
      {28, {0}, supv::INVALID_WATCHDOG},
      {28, {3}, supv::INVALID_WATCHDOG},
      {29, {0, 0, 0x10, 0, 0, 0, 0x10, 0}, supv::INVALID_MRAM_ADDRESSES},
      {29, {0, 0, 0x10, 1, 0, 0, 0x10, 0}, supv::INVALID_MRAM_ADDRESSES},
      {29, {0, 0, 0, 0, 0x01, 0, 0, 0}, HasActionsIF::INVALID_PARAMETERS},
      {56, {}, HasActionsIF::INVALID_PARAMETERS},
      {2, {}, DeviceHandlerBase::COMMAND_NOT_IN_MAP},
      {12, {}, DeviceHandlerBase::COMMAND_NOT_IN_MAP},
      {53, {}, DeviceHandlerBase::COMMAND_NOT_IN_MAP},
  };
  // Every command with parameters, one byte short.
  for (DeviceCommandId id = 0; id < 64; id++) {
    // The short requests are derived from the handler's own table, so a new row with an id below
    // 64 is covered without a change here. Rows without parameters are left out, which also keeps
    // the subtraction from wrapping round; a row with four parameters gets three bytes.
    const PlocSupervisorHandler::TcRow* row = PlocSupervisorHandler::findTc(id);
    if (row != nullptr && row->parameters > 0) {
      cases.push_back({id, std::vector<uint8_t>(row->parameters - 1u, 1),
                       HasActionsIF::INVALID_PARAMETERS});
    }
  }
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.command);
    testsupport::Received end = act(c.command, c.data);
    // A step failure, not a completion failure: the command ended before it was sent.
    EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
    EXPECT_EQ(codeOf(end), c.code);
  }
  EXPECT_TRUE(model->telecommands().size() == 1u);  // the start-up's time command only
}

TEST_F(SupervisorHandlerTest, AnUnreadableClockRefusesTheTimeCommand) {
  // The start-up comes first, because its own time command needs a readable clock.
  switchOn();
  // Static, because the clock is given its address and must not be left with a pointer to a dead
  // local.
  static constexpr RealtimeClockSeam BROKEN{[](timespec*) { return -1; },
                                            [](const timespec*) { return -1; }};
  SystemClock::setRealtimeSeam(&BROKEN);
  CaptureStdout capture;
  testsupport::Received end = act(supv::SET_TIME_REF);
  capture.stop();
  // The real clock is restored before the assertions, since the seam is shared by the whole
  // process and would otherwise reach later tests if one of them left early.
  SystemClock::setRealtimeSeam(nullptr);
  EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(codeOf(end), supv::GET_TIME_FAILURE);
  EXPECT_NE(capture.text().find("PlocSupervisorHandler::prepareSetTimeRefCmd: Failed to get "
                                "current time"),
            std::string::npos);
  EXPECT_EQ(model->telecommands().size(), 1u);
}

TEST_F(SupervisorHandlerTest, AnAcknowledgementFailureEndsTheCommandOnce) {
  switchOn();
  // The acknowledgement reports a failure and an execution report follows regardless, to see
  // whether the handler ends the command twice.
  model->setFaults(faultFor(0xA3, [](SupervisorFaults& f) {
    f.ackStatus = 5;
    f.strayExe = true;
  }));
  CaptureStdout capture;
  testsupport::Received end = act(5, {1, 2, 3, 4});
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
  // The completion names the acknowledgement report, not command 5; the command's id is found in
  // the event.
  EXPECT_EQ(end.p1, supv::ACK_REPORT);
  EXPECT_EQ(codeOf(end), supv::RECEIVED_ACK_FAILURE);
  // The stray execution report after it ends nothing a second time.
  waitFor([] { return false; }, 1000);
  capture.stop();
  std::vector<SeenEvent> seen = events();
  size_t ackFailures = 0;
  for (const SeenEvent& e : seen) {
    if (e.event == supv::SUPV_ACK_FAILURE) {
      ackFailures++;
      // The first parameter is the command and the second the report's status. Both are 5 here;
      // the execution failure case uses 0x107 to tell them apart.
      EXPECT_EQ(e.p1, 5u);
      EXPECT_EQ(e.p2, 5u);
    }
  }
  EXPECT_EQ(ackFailures, 1u);
  // Successes and failures are counted together, so the stray report would be noticed whichever
  // way it ended the command.
  size_t completions = 0;
  for (const auto& r : got) {
    completions += r.id == ActionMessage::ACTION_REPLY_COMPLETION_FAILURE ||
                   r.id == ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS;
  }
  EXPECT_EQ(completions, 1u);
  // With no reply expected, the handler is free for the next command, which the end of this case
  // sends.
  EXPECT_EQ(supervisor->getNextReplyId(), supv::NO_REPLY);
  const std::string text = capture.text();
  EXPECT_NE(text.find("Supervisor acknowledgment report status: Header empty"),
            std::string::npos);
  EXPECT_NE(text.find("PlocSupervisorHandler: Received Ack failure report with status code: 0x5"),
            std::string::npos);
  // The next command goes out and completes.
  model->setFaults({});
  EXPECT_EQ(act(5, {1, 2, 3, 4}).id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
}

TEST_F(SupervisorHandlerTest, AnExecutionFailureEndsTheCommandOnce) {
  switchOn();
  // The status is wider than one byte, so the event check below also shows that its high byte
  // survives.
  model->setFaults(faultFor(0xA3, [](SupervisorFaults& f) { f.exeStatus = 0x107; }));
  CaptureStdout capture;
  testsupport::Received end = act(5, {1, 2, 3, 4});
  // The condition cannot become true: the wait just leaves time for a second completion to arrive.
  waitFor([] { return false; }, 600);
  capture.stop();
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
  EXPECT_EQ(end.p1, supv::EXE_REPORT);
  EXPECT_EQ(codeOf(end), supv::RECEIVED_EXE_FAILURE);
  std::vector<SeenEvent> failures = eventsOf({supv::SUPV_EXE_FAILURE});
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].p1, 5u);
  EXPECT_EQ(failures[0].p2, 0x107u);
  size_t completions = 0;
  for (const auto& r : got) {
    completions += r.id == ActionMessage::ACTION_REPLY_COMPLETION_FAILURE ||
                   r.id == ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS;
  }
  EXPECT_EQ(completions, 1u);
  EXPECT_NE(capture.text().find("Supervisor execution failure report status: MPSoC already "
                                "operational"),
            std::string::npos);
}

TEST_F(SupervisorHandlerTest, AnAcknowledgementWithABadCrcFailsTheCommand) {
  switchOn();
  // The acknowledgement arrives with a bad checksum. The command ends at that stage, so the
  // completion carries the acknowledgement's id and the CRC code.
  model->setFaults(faultFor(0xA5, [](SupervisorFaults& f) { f.ackCrc = true; }));
  CaptureStdout capture;
  testsupport::Received end = act(7, {1});
  capture.stop();
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
  EXPECT_EQ(end.p1, supv::ACK_REPORT);
  EXPECT_EQ(codeOf(end), supv::CRC_FAILURE);
  EXPECT_EQ(eventsOf({supv::SUPV_CRC_FAILURE_EVENT}).size(), 1u);
  EXPECT_NE(capture.text().find("PlocSupervisorHandler::handleAckReport: CRC failure"),
            std::string::npos);
}

TEST_F(SupervisorHandlerTest, ALateOrSplitExecutionReportIsAMissedReply) {
  switchOn();
  // The first round delays the execution report by 60000 ms, the second delivers it in two halves;
  // both must end in the same time-out.
  for (bool split : {false, true}) {
    SCOPED_TRACE(split);
    model->setFaults(faultFor(0xA5, [&](SupervisorFaults& f) {
      f.exeDelayMs = split ? 0 : 60000;
      f.splitExe = split;
    }));
    // Sending and awaiting are done separately, not with act(), because the uptime has to be
    // advanced between them.
    got.clear();
    sendAction(7, {1});
    // Waiting for the execution stage makes sure that the acknowledgement was accepted, so the
    // time advanced below runs out the execution report's count and not the acknowledgement's.
    ASSERT_TRUE(waitFor([&] { return supervisor->getNextReplyId() == supv::EXE_REPORT; }));
    // The split report's halves came and were refused; nothing succeeded.
    waitFor([] { return false; }, 800);
    EXPECT_TRUE(repliesOf(ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS, supv::EXE_REPORT).empty());
    ManualUptime::advanceMs(PlocSupervisorHandler::EXECUTION_DEFAULT_MS);
    testsupport::Received end = awaitEnd(7);
    ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
    EXPECT_EQ(end.p1, supv::EXE_REPORT);
    EXPECT_EQ(codeOf(end), DeviceHandlerBase::REPLY_TIMEOUT);
    // One missed reply per round: events are handed out once, so the first round's event does not
    // appear again in the second.
    std::vector<SeenEvent> missed = eventsOf({DH::DEVICE_MISSED_REPLY});
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0].p1, supv::EXE_REPORT);
  }
}

TEST_F(SupervisorHandlerTest, AReplyOfAnUnknownApidIsDropped) {
  switchOn();
  model->setFaults(faultFor(0xA5, [](SupervisorFaults& f) { f.wrongApid = true; }));
  got.clear();
  sendAction(7, {1});
  std::vector<SeenEvent> failed;
  ASSERT_TRUE(waitFor([&] {
    auto more = eventsOf({DH::DEVICE_READING_REPLY_FAILED});
    failed.insert(failed.end(), more.begin(), more.end());
    return !failed.empty();
  }));
  // The unknown APID is reported as a failed read, but it does not end the command, which goes on
  // waiting for its acknowledgement.
  EXPECT_EQ(failed[0].p1, supv::INVALID_APID);
  EXPECT_EQ(failed[0].p2, 14u);
  EXPECT_TRUE(repliesOf(ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS, supv::EXE_REPORT).empty());
  // The acknowledgement never came: its 70 s count ends the command.
  ManualUptime::advanceMs(PlocSupervisorHandler::ACKNOWLEDGE_MS);
  testsupport::Received end = awaitEnd(7);
  EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
}

TEST_F(SupervisorHandlerTest, StaleBytesOnTheLineAreNeverTakenForTheAnswer) {
  switchOn();
  // An acknowledgement failure and a stray byte left on the line before the command.
  const uint8_t tcHeader[4] = {0x10, 0xA5, 0xC0, 0x01};
  Bytes stale = sim::payload::verificationReport(0x201, tcHeader, 2);
  // One odd byte puts the line out of step: if it were kept, the real acknowledgement would be
  // read shifted by one.
  stale.push_back(0x55);
  model->sendRaw(stale);
  // The terminal is opened a second time just to ask how many bytes are waiting. Nothing is read
  // from it, so the stale bytes stay there for the handler.
  int fd = open(model->line().slaveName().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // The command must not go out before the stale bytes have arrived, or they could come in after
  // it and the case would test something else.
  ASSERT_TRUE(waitFor([&] {
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(stale.size());
  }));
  close(fd);
  testsupport::Received end = act(7, {1});
  EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_EQ(end.p1, supv::EXE_REPORT);
  // Neither the old failure report nor the odd byte left a trace, so both were discarded before
  // the answer was read.
  EXPECT_TRUE(eventsOf({supv::SUPV_ACK_FAILURE, DH::DEVICE_READING_REPLY_FAILED}).empty());
}

namespace {

// A commander of the supervisor's actions, as the MPSoC handler is.
class Commander : public CommandsActionsIF {
 public:
  // The queue is declared before the helper and so exists when the helper is built. The test still
  // has to call helper.initialize() before it requests an action.
  Commander() : queue(QueueFactory::singleton()->newMessageQueue(10)), helper(this) {}
  // The queue came from the factory as a plain pointer and is given back here, which ties its life
  // to this object.
  ~Commander() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  MessageQueueIF* getOwnerQueue() override { return queue; }
  void stepSuccessfulReceived(ActionId, uint8_t) override {}
  // Refusals and failed completions land in the same list, so a test can wait for either without
  // knowing at which stage the command ended.
  void stepFailedReceived(ActionId id, uint8_t, ReturnCode code) override {
    failures.push_back({id, code});
  }
  void dataReceived(ActionId, const uint8_t*, size_t) override {}
  void completionSuccessfulReceived(ActionId id) override { successes.push_back(id); }
  void completionFailedReceived(ActionId id, ReturnCode code) override {
    failures.push_back({id, code});
  }
  // Empties the queue and lets the helper call the overrides above. The lists grow just while this
  // runs, so the waits call it in their conditions.
  void drain() {
    CommandMessage message;
    while (queue->receiveMessage(&message) == RESULT_OK) helper.routeReply(&message);
  }

  MessageQueueIF* queue;
  CommandActionHelper helper;
  std::vector<ActionId> successes;
  std::vector<std::pair<ActionId, ReturnCode>> failures;
};

}  // namespace

TEST_F(SupervisorHandlerTest, MpsocBootAndShutDownCompleteWithTheExecutionReportsId) {
  switchOn();
  Commander mpsoc;
  ASSERT_EQ(mpsoc.helper.initialize(), RESULT_OK);
  ASSERT_EQ(mpsoc.helper.requestAction(objects::PLOC_SUPERVISOR_HANDLER, supv::START_MPSOC,
                                       nullptr, 0),
            RESULT_OK);
  ASSERT_TRUE(waitFor([&] {
    mpsoc.drain();
    return !mpsoc.successes.empty();
  }));
  // The success carries the execution report's id, not START_MPSOC; a commander that compares it
  // with the action it requested would not recognise its own answer.
  EXPECT_EQ(mpsoc.successes, std::vector<ActionId>{supv::EXE_REPORT});
  EXPECT_TRUE(model->mpsocBooted());

  // 0xA2 is the APID of the shutdown command, which is refused at its acknowledgement, so the
  // model must still be booted afterwards.
  model->setFaults(faultFor(0xA2, [](SupervisorFaults& f) { f.ackStatus = 1; }));
  ASSERT_EQ(mpsoc.helper.requestAction(objects::PLOC_SUPERVISOR_HANDLER, supv::SHUTDOWN_MPSOC,
                                       nullptr, 0),
            RESULT_OK);
  ASSERT_TRUE(waitFor([&] {
    mpsoc.drain();
    return !mpsoc.failures.empty();
  }));
  EXPECT_EQ(mpsoc.failures[0].first, supv::ACK_REPORT);
  EXPECT_EQ(mpsoc.failures[0].second, supv::RECEIVED_ACK_FAILURE);
  EXPECT_TRUE(model->mpsocBooted());
  model->setFaults({});
  ASSERT_EQ(mpsoc.helper.requestAction(objects::PLOC_SUPERVISOR_HANDLER, supv::SHUTDOWN_MPSOC,
                                       nullptr, 0),
            RESULT_OK);
  ASSERT_TRUE(waitFor([&] {
    mpsoc.drain();
    // The successes accumulate: the boot was the first, so the repeated shutdown makes two.
    return mpsoc.successes.size() == 2;
  }));
  EXPECT_EQ(mpsoc.successes[1], supv::EXE_REPORT);
  EXPECT_FALSE(model->mpsocBooted());
  events();
}

TEST_F(SupervisorHandlerTest, CommandsWaitForModeOn) {
  // The task runs but no mode is commanded, so the handler is alive and able to refuse. It answers
  // with a step failure and the line stays silent.
  startTask();
  testsupport::Received end = act(5, {1, 2, 3, 4});
  EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(codeOf(end), DeviceHandlerBase::COMMAND_WRONG_MODE);
  EXPECT_TRUE(model->telecommands().empty());
}

TEST_F(SupervisorHandlerTest, ReadGpioReturnsTheStatusFieldAsData) {
  switchOn();
  testsupport::Received end = act(supv::READ_GPIO, {0x01, 0x02});
  EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  // The data reply is filed under the command's own id, unlike the completion, which carries the
  // execution report's.
  std::vector<testsupport::Received> data =
      repliesOf(ActionMessage::ACTION_REPLY_DATA, supv::READ_GPIO);
  ASSERT_EQ(data.size(), 1u);
  // The two bytes come from the report's status field, which is zero after a successful execution.
  EXPECT_EQ(data[0].data, (Bytes{0x00, 0x00}));
  EXPECT_EQ(lastTc().payload, (Bytes{0x01, 0x02}));
}
