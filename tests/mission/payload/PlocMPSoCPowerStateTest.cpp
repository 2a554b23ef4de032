/*
 * Mode commands go to the MPSoC handler, which asks the supervisor handler to boot or stop the
 * MPSoC, and that one talks to a simulated supervisor. A case compares the handler's mode and
 * power state with its enable line, the telecommands the model took, the events raised and the
 * printed text. Faults are set on the model before the request they should hit, limited by APID so
 * that the supervisor's own start-up still works. The tasks run beside the test, so results are
 * polled with waitFor; the transition time-out is reached by advancing a manual uptime.
 */
#include "mission/payload/PlocMPSoCHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "tests/mission/payload/MpsocRig.h"
#include "tests/support/CaptureStdout.h"

// The MPSoC's power state: booted and shut down through the real supervisor handler, and every
// answer or silence of the supervisor to those requests.

using sim::payload::SupervisorFaults;
using testsupport::CaptureStdout;
using testsupport::SeenEvent;
using DH = DeviceHandlerIF;

namespace {
// The MPSoC handler commanding a supervisor handler that does not exist.
class MpsocWithoutSupervisorTest : public MpsocHandlerTest {
 protected:
  // The target is replaced before the base set-up runs, so whatever that set-up builds from it
  // already carries the id that has no handler behind it.
  void SetUp() override {
    supervisorTarget = 0x44FFFFFE;
    MpsocHandlerTest::SetUp();
  }
};
}  // namespace

TEST_F(MpsocHandlerTest, StartUpBootsTheMpsocThroughTheSupervisorAndShutDownStopsIt) {
  bootMpsoc();
  EXPECT_TRUE(mpsocLineHigh());
  EXPECT_EQ(mpsoc->getPowerState(), PlocMPSoCHandler::PowerState::ON);
  // The supervisor's boot command, after its time command.
  auto supvTcs = model->telecommands();
  // A fatal check, because the next line indexes the list; a shorter list would be read out of
  // bounds.
  ASSERT_EQ(supvTcs.size(), 2u);
  EXPECT_EQ(supvTcs[1].apid, sim::payload::SupervisorModel::APID_START_MPSOC);
  EXPECT_TRUE(model->mpsocBooted());

  // Off: the line low, the shutdown command, then off.
  mpsocModeCommand(HasModesIF::MODE_OFF);
  ASSERT_TRUE(waitFor([&] { return mpsocMode() == HasModesIF::MODE_OFF; })) << describe();
  EXPECT_FALSE(mpsocLineHigh());
  supvTcs = model->telecommands();
  // The model's list is cumulative: time command, boot, and now the shutdown at index 2.
  ASSERT_EQ(supvTcs.size(), 3u);
  EXPECT_EQ(supvTcs[2].apid, sim::payload::SupervisorModel::APID_SHUTDOWN_MPSOC);
  EXPECT_FALSE(model->mpsocBooted());
  EXPECT_EQ(mpsoc->getPowerState(), PlocMPSoCHandler::PowerState::OFF);
  EXPECT_TRUE(mpsocEventsOf({mpsoc::MPSOC_SHUTDOWN_FAILED}).empty());
}


TEST_F(MpsocHandlerTest, ASupervisorThatIsOffRefusesTheBootAndTheStartUpEndsOff) {
  startTask();
  CaptureStdout out;
  mpsocModeCommand(HasModesIF::MODE_ON);
  // Power state and mode can read OFF before the command has been worked on, so the printed
  // failure is awaited with them as proof that the refusal came through.
  const bool ended = waitFor([&] {
    return mpsoc->getPowerState() == PlocMPSoCHandler::PowerState::OFF &&
           mpsocMode() == HasModesIF::MODE_OFF &&
           out.text().find("Failed to start") != std::string::npos;
  });
  out.stop();
  ASSERT_TRUE(ended) << describe() << " mode " << mpsocMode() << out.text();
  EXPECT_NE(out.text().find("PlocMPSoCHandler::stepFailedReceived: Failed to start MPSoC"),
            std::string::npos);
  // Not even a time command went out: the refusal came from the supervisor handler, not from the
  // model.
  EXPECT_TRUE(model->telecommands().empty());
}


TEST_F(MpsocHandlerTest, AFailedBootCommandIsTakenAsAnMpsocThatRuns) {
  SupervisorFaults f;
  // Without this limit the fault would also hit the time command that switchOn() needs to bring
  // the supervisor up.
  f.onlyApid = sim::payload::SupervisorModel::APID_START_MPSOC;
  f.ackStatus = 1;
  model->setFaults(f);
  switchOn();
  CaptureStdout out;
  mpsocModeCommand(HasModesIF::MODE_ON);
  ASSERT_TRUE(waitFor([&] { return mpsocMode() == HasModesIF::MODE_ON; })) << describe();
  EXPECT_EQ(mpsoc->getPowerState(), PlocMPSoCHandler::PowerState::ON);
  EXPECT_TRUE(mpsocLineHigh());
  // The two sides disagree here on purpose: the handler counts the MPSoC as running and keeps its
  // line high, while the model did not boot.
  EXPECT_FALSE(model->mpsocBooted());
  EXPECT_NE(out.text().find("PlocMPSoCHandler::handleActionCommandFailure: MPSoC boot command "
                            "failed"),
            std::string::npos);
}


TEST_F(MpsocWithoutSupervisorTest, ARequestThatCannotBeSentFailsTheStartUpAtOnce) {
  startTask();
  mpsocModeCommand(HasModesIF::MODE_ON);
  // The event can arrive in an earlier poll than mode OFF. Collecting it across the polls lets
  // both conditions be met in a later one.
  std::vector<SeenEvent> failed;
  // Far inside the 5 s transition time: nothing waits for a reply that cannot come.
  ASSERT_TRUE(waitFor(
      [&] {
        auto more = mpsocEventsOf({HasModesIF::MODE_TRANSITION_FAILED});
        failed.insert(failed.end(), more.begin(), more.end());
        return !failed.empty() && mpsocMode() == HasModesIF::MODE_OFF;
      },
      1500));
  // The event's first parameter gives the reason: the error from sending the request, not the
  // time-out code that an unanswered boot leaves.
  EXPECT_NE(failed[0].p1, DH::TRANSITION_TIMED_OUT);
  EXPECT_EQ(failed[0].p1, CommandActionHelper::TARGET_HAS_NO_ACTIONS);
  EXPECT_EQ(mpsoc->getPowerState(), PlocMPSoCHandler::PowerState::OFF);
}


TEST_F(MpsocHandlerTest, AShutdownRequestThatCannotBeSentRaisesShutdownFailed) {
  bootMpsoc();
  // The supervisor handler goes away; the MPSoC handler runs alone.
  stopTask();
  // The task was stopped first, so no slot can run the handler while it is destroyed. The plain
  // pointer is cleared along with it.
  handler.reset();
  supervisor = nullptr;
  // A new task is built because the old one still had slots for the destroyed handler. Five steps
  // at 0, 40, 80, 120 and 160 ms fit into the 200 ms period.
  task = std::make_unique<FixedTimeslotTask>("UART_PST", 65, 65536, 0.2, nullptr);
  for (uint8_t step = 0; step <= 4; step++) {
    ASSERT_EQ(task->addPollingSlot(objects::PLOC_MPSOC_HANDLER, mpsoc.get(), step * 40, step),
              RESULT_OK);
  }
  ASSERT_EQ(task->start(), RESULT_OK);
  mpsocModeCommand(HasModesIF::MODE_OFF);
  ASSERT_TRUE(waitFor([&] { return mpsocMode() == HasModesIF::MODE_OFF; }, 1500));
  // The failed request is reported once and does not hold the transition back: the handler still
  // ends off with its line low.
  EXPECT_EQ(mpsocEventsOf({mpsoc::MPSOC_SHUTDOWN_FAILED}).size(), 1u);
  EXPECT_FALSE(mpsocLineHigh());
  EXPECT_EQ(mpsoc->getPowerState(), PlocMPSoCHandler::PowerState::OFF);
}


TEST_F(MpsocHandlerTest, AFailedShutdownCommandRaisesShutdownFailedAndEndsOff) {
  bootMpsoc();
  SupervisorFaults f;
  f.onlyApid = sim::payload::SupervisorModel::APID_SHUTDOWN_MPSOC;
  // The shutdown is acknowledged and fails in execution. The fault is set after bootMpsoc(), with
  // the MPSoC already running.
  f.exeStatus = 5;
  model->setFaults(f);
  std::string printed;
  ASSERT_TRUE(commandOffCapturing(printed)) << describe();
  EXPECT_EQ(mpsocEventsOf({mpsoc::MPSOC_SHUTDOWN_FAILED}).size(), 1u);
  EXPECT_NE(printed.find("PlocMPSoCHandler::handleActionCommandFailure: Failed to shutdown "
                         "MPSoC"),
            std::string::npos);
  EXPECT_EQ(mpsoc->getPowerState(), PlocMPSoCHandler::PowerState::OFF);
}


TEST_F(MpsocHandlerTest, ASupervisorSwitchedOffRefusesTheShutdownWhichEndsOff) {
  bootMpsoc();
  // sendMode() and currentMode() address the supervisor handler, not the MPSoC handler. Unlike a
  // request without a receiver, this one is delivered and then refused, so it comes back through
  // stepFailedReceived.
  sendMode(HasModesIF::MODE_OFF);
  ASSERT_TRUE(waitFor([&] { return currentMode() == HasModesIF::MODE_OFF; }));
  std::string printed;
  ASSERT_TRUE(commandOffCapturing(printed)) << describe();
  EXPECT_EQ(mpsocEventsOf({mpsoc::MPSOC_SHUTDOWN_FAILED}).size(), 1u);
  EXPECT_NE(printed.find("PlocMPSoCHandler::stepFailedReceived: Failed to shutdown MPSoC"),
            std::string::npos);
  EXPECT_FALSE(mpsocLineHigh());
}


TEST_F(MpsocHandlerTest, ABootThatIsNotAnsweredTimesOutAfterFiveSeconds) {
  // A fatal assertion inside a helper leaves just that helper; the wrapper makes it end the test
  // too.
  ASSERT_NO_FATAL_FAILURE(startUnansweredBoot());
  EXPECT_EQ(mpsoc->getPowerState(), PlocMPSoCHandler::PowerState::BOOTING);
  EXPECT_NE(mpsocMode(), HasModesIF::MODE_ON);
  // Most of the five seconds gone: still waiting.
  testsupport::ManualUptime::advanceMs(PlocMPSoCHandler::TRANSITION_TIMEOUT_MS - 1000);
  // This wait is expected to run out: 4000 of the 5000 ms have been advanced, and the boot must
  // still be pending.
  EXPECT_FALSE(waitFor([&] { return mpsocMode() == HasModesIF::MODE_OFF; }, 600));
  EXPECT_TRUE(mpsocEventsOf({HasModesIF::MODE_TRANSITION_FAILED}).empty());
  // 4000 + 1000 ms completes the 5000 ms time-out.
  testsupport::ManualUptime::advanceMs(1000);
  std::vector<SeenEvent> failed;
  ASSERT_TRUE(waitFor([&] {
    auto more = mpsocEventsOf({HasModesIF::MODE_TRANSITION_FAILED});
    failed.insert(failed.end(), more.begin(), more.end());
    return !failed.empty() && mpsocMode() == HasModesIF::MODE_OFF;
  })) << describe();
  EXPECT_EQ(failed[0].p1, DH::TRANSITION_TIMED_OUT);
}


TEST_F(MpsocHandlerTest, AfterAnUnansweredBootTheNextStartUpAsksAgain) {
  ASSERT_NO_FATAL_FAILURE(startUnansweredBoot());
  testsupport::ManualUptime::advanceMs(PlocMPSoCHandler::TRANSITION_TIMEOUT_MS);
  ASSERT_TRUE(waitFor([&] {
    return mpsocMode() == HasModesIF::MODE_OFF &&
           mpsoc->getPowerState() == PlocMPSoCHandler::PowerState::OFF;
  })) << describe();
  // The supervisor goes off: its boot command ends without an answer.
  sendMode(HasModesIF::MODE_OFF);
  ASSERT_TRUE(waitFor([&] { return currentMode() == HasModesIF::MODE_OFF; }));
  // The faults are lifted while the supervisor is off, so its new start-up and the second boot are
  // both answered.
  model->setFaults({});
  switchOn();
  mpsocModeCommand(HasModesIF::MODE_ON);
  ASSERT_TRUE(waitFor([&] { return mpsocMode() == HasModesIF::MODE_ON; })) << describe();
  auto tcs = model->telecommands();
  // Two rounds of time command and boot command make four; index 3 is the repeated boot, which
  // shows that the first one left no state that suppresses a new request.
  ASSERT_EQ(tcs.size(), 4u);
  EXPECT_EQ(tcs[3].apid, sim::payload::SupervisorModel::APID_START_MPSOC);
  EXPECT_TRUE(model->mpsocBooted());
}
