/*
 * Runs the radio's device handler period by period against a simulated radio on a serial line.
 * Tests send mode and action messages, let some periods pass, and then look at the frames the
 * radio received, the replies and events that came out, and the datasets. Faults are planted in
 * the radio's replies or on the line to see which event and code they cause and that old dataset
 * values stay. Position in the read cycle matters: normal mode sends one read per period, so tests
 * count periods to make a fault hit a chosen read. The last group checks how failure isolation
 * reacts, mostly by reporting an ignored reaction and leaving the radio on.
 */
#include "mission/comms/SyrlinksHkHandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/core/events/EventManagerIF.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/failure/ObservedEvents.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "tests/mission/comms/SyrlinksRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualUptime.h"

using namespace syrlinks;
using syrlinkssim::ReplyFault;
using testsupport::SeenEvent;
using DH = DeviceHandlerIF;
using testsupport::CaptureStdout;
using testsupport::ManualUptime;

namespace {

// The reads of normal mode in the order they are sent, one per period. The high byte of a register
// pair comes directly before its low byte, which the handler relies on to join them.
const std::vector<std::string> NORMAL_FRAMES = {
    "<E00::825B>",   "<R02:40:7555>", "<R02:44:B991>", "<R02:46:DFF3>", "<R02:47:ECC2>",
    "<R02:C0:28CD>", "<R02:C1:1BFC>", "<R02:C2:4EAF>", "<R02:C3:7D9E>",
};

class SyrlinksHandlerTest : public SyrlinksRig {
 protected:
  // Views of the handler's sets, as the thermal controller and housekeeping read them; built
  // once the handler exists.
  struct Views {
    RxDataset rx{objects::SYRLINKS_HK_HANDLER};
    TxDataset tx{objects::SYRLINKS_HK_HANDLER};
    TemperatureSet temperature{objects::SYRLINKS_HK_HANDLER};
  };
  // Held by pointer so that the sets can be built after the rig's SetUp and released before its
  // TearDown, while the handler they name still exists.
  std::unique_ptr<Views> views;

  void SetUp() override {
    SyrlinksRig::SetUp();
    views = std::make_unique<Views>();
  }
  void TearDown() override {
    views.reset();
    SyrlinksRig::TearDown();
  }

  template <typename Set>
  void readSet(Set& set) {
    // The read copies the current values into the local set, and abandonRead ends it without
    // writing back; the values stay in the set for the checks. On failure ASSERT_EQ leaves only
    // this helper, not the test that called it.
    ASSERT_EQ(set.read(LockWaitMode::WAIT_TIMEOUT, 20), RESULT_OK);
    set.abandonRead();
  }

  // The frames the radio received since the mark.
  std::vector<std::string> framesSince(size_t mark) {
    std::vector<std::string> all = radio.framesReceived();
    // The mark is an earlier count of received frames. Limiting it to the current size gives an
    // empty list for a mark past the end instead of an invalid range.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }

  // Nine periods, one for each read, so the cycle is at the same position afterwards as before.
  void runNormalCycle() { period(static_cast<int>(NORMAL_FRAMES.size())); }
};

}  // namespace

TEST_F(SyrlinksHandlerTest, StartUpWritesTheLclConfigurationOnceAndReachesOn) {
  EXPECT_EQ(switcher.getSwitchState(1), PowerSwitchIF::SWITCH_STATE_OFF);
  switchOn();
  EXPECT_EQ(switcher.getSwitchState(1), PowerSwitchIF::SWITCH_STATE_ON);
  EXPECT_EQ(radio.framesReceived(), std::vector<std::string>{"<W04:0707:3FE4>"});
  EXPECT_EQ(radio.readRegister(0x07), 0x07);
  EXPECT_EQ(syrlinksHandler->getStartUpState(), SyrlinksHkHandler::STARTUP_CONFIGURED);
  EXPECT_EQ(radio.badFrames(), 0u);

  // A later power cycle goes to on without the frame.
  sendMode(HasModesIF::MODE_OFF);
  // Switching off takes several periods. The loop stops as soon as the mode is reached, and the
  // check after it catches the case where six were not enough.
  for (int i = 0; i < 6 && currentMode() != HasModesIF::MODE_OFF; i++) period();
  ASSERT_EQ(currentMode(), HasModesIF::MODE_OFF);
  switchOn();
  // Still the one frame from the first start: the configured state outlives the power cycle.
  EXPECT_EQ(radio.framesReceived().size(), 1u);
}

TEST_F(SyrlinksHandlerTest, AnErrorAckDuringStartUpSendsTheFrameAgain) {
  // Spoils one reply only: the first acknowledge carries status '3', the second is good. That is
  // why exactly two frames and one failure event are expected.
  radio.injectFault(ReplyFault::ERROR_STATUS, 1, '3');
  CaptureStdout capture;
  sendMode(HasModesIF::MODE_ON);
  for (int i = 0; i < 12 && currentMode() != HasModesIF::MODE_ON; i++) period();
  capture.stop();
  ASSERT_EQ(currentMode(), HasModesIF::MODE_ON);
  EXPECT_EQ(radio.framesReceived(),
            (std::vector<std::string>{"<W04:0707:3FE4>", "<W04:0707:3FE4>"}));
  std::vector<SeenEvent> failed = eventsOf({DH::DEVICE_INTERPRETING_REPLY_FAILED});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].p1, SyrlinksHkHandler::BAD_PARAMETER_VALUE);
  // The second parameter names the reply that failed, here the acknowledge.
  EXPECT_EQ(failed[0].p2, ACK_REPLY);
  EXPECT_NE(capture.text().find("SyrlinksHkHandler::parseReplyStatus: Bad parameter value "
                                "(unexpected value detected"),
            std::string::npos);
  replies();
}

// Each status character of an acknowledge has to come back as its own return code in the failed
// action reply. '9' stands for a status without a code of its own and ends in the general failure.
TEST_F(SyrlinksHandlerTest, EveryAckStatusHasItsCode) {
  switchOn();
  const std::pair<char, ReturnCode> statuses[] = {
      {'1', SyrlinksHkHandler::UART_FRAMING_OR_PARITY_ERROR},
      {'2', SyrlinksHkHandler::BAD_CHARACTER_DETECTED},
      {'3', SyrlinksHkHandler::BAD_PARAMETER_VALUE},
      {'4', SyrlinksHkHandler::BAD_END_OF_FRAME},
      {'5', SyrlinksHkHandler::UNKNOWN_COMMAND_ID},
      {'6', SyrlinksHkHandler::BAD_CRC_ACK},
      {'9', RESULT_FAILED},
  };
  for (auto [status, code] : statuses) {
    SCOPED_TRACE(status);
    radio.injectFault(ReplyFault::ERROR_STATUS, 1, status);
    sendAction(UNIT_COMMAND_5A5A);
    period(2);
    std::vector<testsupport::Received> got = replies();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
    // The return code sits in the lower 16 bits of the second parameter.
    EXPECT_EQ(got.back().p2 & 0xFFFF, code);
    // Collects and drops the events of this status, so they do not mix with those of the next one.
    events();
  }
  // The radio's own answer to the unit command.
  sendAction(UNIT_COMMAND_5A5A);
  period(2);
  std::vector<testsupport::Received> got = replies();
  ASSERT_FALSE(got.empty());
  // After seven refused commands a good acknowledge completes normally: no earlier failure is
  // carried over.
  EXPECT_EQ(got.back().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  // The LCL configuration stays as it was: only start-up state 1 reacts to acks.
  EXPECT_EQ(syrlinksHandler->getStartUpState(), SyrlinksHkHandler::STARTUP_CONFIGURED);
}

TEST_F(SyrlinksHandlerTest, NormalCycleReadsNineRegistersAndFillsTheSets) {
  // The fields get different values, so one read at a wrong offset shows. skipped is filled too,
  // although no dataset field is checked against it: if its 0x77 ended up in a neighbouring field,
  // the comparison would fail.
  syrlinkssim::RxStatus rx;
  rx.status = 0xA5;
  rx.sensitivity = 0xABCDEF;
  rx.frequencyShift = 0xFFFF38;
  rx.iqPower = 0x1234;
  rx.agc = 0xFEDC;
  rx.skipped = 0x77;
  rx.demodEb = 0x010203;
  rx.demodN0 = 0x0A0B0C;
  rx.dataRate = 0x09;
  radio.setRxStatus(rx);
  radio.setRegister(0x40, 0x0B);
  radio.setRegister(0x44, 0x03);
  radio.setRegister(0x46, 0x8F);
  radio.setRegister(0x47, 0xE1);
  radio.setTemperatures(0x029C, 0x0300);
  switchToNormal();
  // The period that reached MODE_NORMAL sent the first read already.
  ASSERT_EQ(radio.framesReceived().back(), "<E00::825B>");
  size_t mark = radio.framesReceived().size();
  runNormalCycle();
  std::vector<std::string> expected = NORMAL_FRAMES;
  // The first read was sent before the mark, so the nine periods begin with the second frame and
  // end with the first one of the next cycle. Rotating the list by one gives that order.
  std::rotate(expected.begin(), expected.begin() + 1, expected.end());
  EXPECT_EQ(framesSince(mark), expected);

  readSet(views->rx);
  EXPECT_EQ(views->rx.rxStatus.value, 0xA5);
  EXPECT_EQ(views->rx.rxSensitivity.value, 0xABCDEFu);
  // The 24 bits are kept as they came: 0xFFFF38 is not extended to a negative number.
  EXPECT_EQ(views->rx.rxFrequencyShift.value, 0xFFFF38u);
  EXPECT_EQ(views->rx.rxIqPower.value, 0x1234);
  EXPECT_EQ(views->rx.rxAgcValue.value, 0xFEDC);
  EXPECT_EQ(views->rx.rxDemodEb.value, 0x010203u);
  EXPECT_EQ(views->rx.rxDemodN0.value, 0x0A0B0Cu);
  EXPECT_EQ(views->rx.rxDataRate.value, 0x09);
  readSet(views->tx);
  EXPECT_EQ(views->tx.txStatus.value, 0x0B);
  EXPECT_EQ(views->tx.txWaveform.value, 0x03);
  // Joined from two reads: high byte 0x8F and low byte 0xE1.
  EXPECT_EQ(views->tx.txAgcValue.value, 0x8FE1);
  readSet(views->temperature);
  EXPECT_FLOAT_EQ(views->temperature.temperaturePowerAmplifier.value, 16.955312f);
  // 0x0300 is 768, so the baseband board is at about 29.65 degrees.
  EXPECT_FLOAT_EQ(views->temperature.temperatureBasebandBoard.value,
                  static_cast<float>(0x0300 * 0.126984 - 67.87));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(radio.badFrames(), 0u);
}

// What one bad reply does: its event and code, and no dataset change. The fault hits the
// reply to the TX status read, the second frame of the cycle.
TEST_F(SyrlinksHandlerTest, BadRepliesAreReportedAndChangeNoDataset) {
  // One fault with the event it must raise. A code of 0 means that parameter 1 is not checked, and
  // a null text that no log message is expected.
  struct Case {
    ReplyFault fault;
    Event event;
    ReturnCode code;
    const char* text;
  };
  const Case cases[] = {
      {ReplyFault::CRC_DIGIT, DH::DEVICE_INTERPRETING_REPLY_FAILED, SyrlinksHkHandler::CRC_FAILURE,
       "SyrlinksHkHandler::interpretDeviceReply: Read tx status reply has invalid crc"},
      {ReplyFault::START_X, DH::DEVICE_READING_REPLY_FAILED,
       SyrlinksHkHandler::MISSING_START_FRAME_CHARACTER,
       "SyrlinksHkHandler::scanForReply: Missing start frame character"},
      {ReplyFault::NON_HEX, DH::DEVICE_INTERPRETING_REPLY_FAILED,
       DeviceHandlerBase::REPLY_CONTENT_MISMATCH, nullptr},
      {ReplyFault::RX_STATUS, DH::DEVICE_READING_REPLY_FAILED,
       DeviceHandlerBase::REPLY_LENGTH_MISMATCH, nullptr},
      {ReplyFault::LETTER_Z, DH::DEVICE_MISSED_REPLY, 0,
       "SyrlinksHkHandler::scanForReply: Unknown reply identifier"},
      // The line hands on a shorter reply as it came: the scan finds what is wrong with it.
      {ReplyFault::DROP_START, DH::DEVICE_READING_REPLY_FAILED,
       SyrlinksHkHandler::MISSING_START_FRAME_CHARACTER,
       "SyrlinksHkHandler::scanForReply: Missing start frame character"},
      {ReplyFault::SHORT, DH::DEVICE_READING_REPLY_FAILED, DeviceHandlerBase::REPLY_LENGTH_MISMATCH,
       nullptr},
      // A read the radio refuses is answered by an acknowledge with the error status.
      {ReplyFault::ERROR_STATUS, DH::DEVICE_INTERPRETING_REPLY_FAILED,
       SyrlinksHkHandler::BAD_PARAMETER_VALUE,
       "SyrlinksHkHandler::parseReplyStatus: Bad parameter value (unexpected value detected"},
  };
  radio.setRegister(0x40, 0x07);
  switchToNormal();
  // Leaves the cycle just before the TX status read, where each case below starts.
  runNormalCycle();
  readSet(views->tx);
  ASSERT_EQ(views->tx.txStatus.value, 0x07);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // The register now differs from the 0x07 in the dataset. A faulty reply that was used anyway
    // would turn the value into 0x01.
    radio.setRegister(0x40, 0x01);
    radio.injectFault(c.fault, 1);
    CaptureStdout capture;
    period(2);  // the faulty TX status read, then the waveform read whose step 0 times it out
    capture.stop();
    // Seven more periods after the two above complete the cycle of nine, so the next case again
    // starts at the TX status read.
    period(static_cast<int>(NORMAL_FRAMES.size()) - 2);
    readSet(views->tx);
    EXPECT_EQ(views->tx.txStatus.value, 0x07);
    std::vector<SeenEvent> seen = eventsOf({c.event});
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(capture.text().find("Only read"), std::string::npos) << capture.text();
    if (c.code != 0) {
      EXPECT_EQ(seen[0].p1, c.code);
    }
    if (c.text != nullptr) {
      std::vector<std::string> lines = testsupport::logMessages(capture.text());
      // Exactly one: the fault has to be logged, but not a second time for the same reply.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.text)), 1) << capture.text();
    }
    // Nothing stale is left on the line: the next cycle reads correctly again.
    radio.setRegister(0x40, 0x07);
  }
  // Drops what the cases left behind, so that the last check can demand a cycle without a single
  // event.
  events();
  radio.setRegister(0x40, 0x0B);
  runNormalCycle();
  readSet(views->tx);
  EXPECT_EQ(views->tx.txStatus.value, 0x0B);
  EXPECT_TRUE(events().empty());
}

// A kept high byte counts only for the low read right after its good read.
TEST_F(SyrlinksHandlerTest, FailedHighReadLeavesTheTemperatureAndAgcAlone) {
  // The first cycle gives good values to compare with. After it the registers change, and three
  // faults each spoil one half of a pair.
  radio.setTemperatures(0x029C, 0x029C);
  radio.setRegister(0x46, 0x01);
  radio.setRegister(0x47, 0x02);
  switchToNormal();
  runNormalCycle();
  readSet(views->temperature);
  ASSERT_FLOAT_EQ(views->temperature.temperaturePowerAmplifier.value, 16.955312f);
  readSet(views->tx);
  ASSERT_EQ(views->tx.txAgcValue.value, 0x0102);

  radio.setTemperatures(0x0500, 0x0500);
  radio.setRegister(0x46, 0x07);
  radio.setRegister(0x47, 0x08);
  period(2);  // TX status, waveform
  radio.injectFault(ReplyFault::CRC_DIGIT, 1);
  period(2);  // AGC high (bad), AGC low
  period();   // PA high
  radio.injectFault(ReplyFault::CRC_DIGIT, 1);
  period();  // PA low (bad)
  radio.injectFault(ReplyFault::CRC_DIGIT, 1);
  period(2);  // baseband high (bad), baseband low
  readSet(views->tx);
  // The low byte 0x08 arrived correctly, but its high byte did not. Joining it with the old high
  // byte would give 0x0108, so the value has to stay 0x0102 as a whole.
  EXPECT_EQ(views->tx.txAgcValue.value, 0x0102);
  readSet(views->temperature);
  // For the amplifier the high byte was good and the low byte bad, for the baseband board the
  // other way round. Both keep the old temperature.
  EXPECT_FLOAT_EQ(views->temperature.temperaturePowerAmplifier.value, 16.955312f);
  EXPECT_FLOAT_EQ(views->temperature.temperatureBasebandBoard.value, 16.955312f);
  // One event for each planted fault. The good low reads that had to be ignored raise none.
  EXPECT_EQ(eventsOf({DH::DEVICE_INTERPRETING_REPLY_FAILED}).size(), 3u);

  runNormalCycle();
  readSet(views->tx);
  // With both halves good again the new values appear: 0x07 and 0x08 give 0x0708, and 0x0500 is
  // 1280, about 94.67 degrees.
  EXPECT_EQ(views->tx.txAgcValue.value, 0x0708);
  readSet(views->temperature);
  EXPECT_FLOAT_EQ(views->temperature.temperaturePowerAmplifier.value,
                  static_cast<float>(0x0500 * 0.126984 - 67.87));
}

TEST_F(SyrlinksHandlerTest, ALateReplyIsNotTakenForTheNextRead) {
  radio.setRegister(0x40, 0x07);
  radio.setRegister(0x44, 0x02);
  switchToNormal();
  runNormalCycle();
  // Delays the reply beyond the period that asked for it. The fault is taken back right after that
  // period, so the waveform read is answered normally.
  radio.line().setFault(sim::Fault::LATE, 250);
  period();  // TX status: its reply comes after the read
  radio.line().setFault(sim::Fault::NONE);
  radio.setRegister(0x44, 0x03);
  // Waits until the radio has handled the frames sent so far. Otherwise the late reply might not
  // be on the line yet when the next period starts, and the test would prove nothing.
  ASSERT_TRUE(radio.waitForHandled(uart.framesSent, 1000));
  period();  // waveform: the late TX status reply waits on the line before this frame
  readSet(views->tx);
  // The three possible outcomes differ: 0x07 would be the late TX status, 0x02 the waveform from
  // before, and 0x03 is the answer to this read.
  EXPECT_EQ(views->tx.txWaveform.value, 0x03);
  // The line hands on what came (nothing): the TX status read missed its reply.
  EXPECT_FALSE(eventsOf({DH::DEVICE_MISSED_REPLY}).empty());
}

TEST_F(SyrlinksHandlerTest, ElevenStrangeRepliesRaiseOneIgnoredReactionAndTheRadioStaysOn) {
  switchToNormal();
  radio.injectFault(ReplyFault::CRC_DIGIT, 11);
  for (int i = 0; i < 11; i++) {
    // Uptime is set by hand in these tests, so it has to be moved along with each period for the
    // failure counting to see time pass.
    ManualUptime::advanceMs(200);
    period();
  }
  std::vector<SeenEvent> seen = eventsOf({SyrlinksFdir::FDIR_REACTION_IGNORED,
                                          DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY,
                                          DeviceHandlerFailureIsolation::FDIR_TURNS_OFF_DEVICE});
  // The list covers the ignored reaction, the recovery and the switch-off. One entry means that
  // eleven bad replies led to a single reaction and that neither of the other two happened.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, SyrlinksFdir::FDIR_REACTION_IGNORED);
  EXPECT_EQ(seen[0].p1, DH::DEVICE_INTERPRETING_REPLY_FAILED);
  EXPECT_EQ(seen[0].p2, 0u);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
  EXPECT_EQ(handler->getHealthState(), HEALTH_OK);
  EXPECT_EQ(switcher.getSwitchState(1), PowerSwitchIF::SWITCH_STATE_ON);
  EXPECT_EQ(fdir.getFdirState(), DeviceHandlerFailureIsolation::FDIR_IDLE);
}

TEST_F(SyrlinksHandlerTest, SilenceIsCountedAsMissedRepliesAndNeverSwitchesOff) {
  switchToNormal();
  radio.line().setFault(sim::Fault::SILENT);
  // A read without reply is missed one cycle later, when its time is up.
  for (int i = 0; i < 7; i++) {
    ManualUptime::advanceMs(200);
    period();
  }
  std::vector<SeenEvent> seen = events();
  size_t failures = 0;
  size_t ignored = 0;
  for (const SeenEvent& e : seen) {
    if (e.event == DH::DEVICE_REQUESTING_REPLY_FAILED || e.event == DH::DEVICE_MISSED_REPLY) {
      failures++;
    }
    if (e.event == SyrlinksFdir::FDIR_REACTION_IGNORED) ignored++;
  }
  // Seven reads went out in silence, but the last one has not run out of time yet, which leaves
  // six failures.
  EXPECT_EQ(failures, 6u);
  EXPECT_EQ(ignored, 1u);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
  EXPECT_EQ(switcher.getSwitchState(1), PowerSwitchIF::SWITCH_STATE_ON);
  radio.line().setFault(sim::Fault::NONE);
}

// The exception to the ignored reactions: a blown fuse does set the radio faulty.
TEST_F(SyrlinksHandlerTest, FuseWentOffSetsTheRadioFaulty) {
  switchToNormal();
  EventMessage fuse(observedevents::FUSE_WENT_OFF, objects::SYRLINKS_HK_HANDLER, 1, 0);
  EventManagerIF::triggerEvent(&fuse);
  // Hands the event on to its listeners; the period after it lets the failure isolation act on it.
  eventManager.performOperation(0);
  period();
  std::vector<SeenEvent> seen = eventsOf({DeviceHandlerFailureIsolation::FDIR_TURNS_OFF_DEVICE});
  ASSERT_EQ(seen.size(), 1u);
  // Here parameter 1 is just the event id, while an ignored reaction carries the whole event.
  EXPECT_EQ(seen[0].p1, event::getEventId(observedevents::FUSE_WENT_OFF));
  EXPECT_EQ(handler->getHealthState(), HEALTH_FAULTY);
  EXPECT_EQ(fdir.getFdirState(), DeviceHandlerFailureIsolation::FDIR_DEVICE_FAULTY);
  events();
  replies();
}

TEST_F(SyrlinksHandlerTest, PrintoutsOnSendNothingAndTheNextReadIsPrinted) {
  radio.setRegister(0x40, 0x0B);
  switchOn();
  size_t mark = radio.framesReceived().size();
  // Handled inside the handler: no frame goes to the radio, yet the action still gets its
  // completion reply.
  sendAction(PRINTOUTS_ON);
  period(2);
  EXPECT_TRUE(syrlinksHandler->printoutsEnabled());
  EXPECT_TRUE(framesSince(mark).empty());
  std::vector<testsupport::Received> got = replies();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);

  CaptureStdout capture;
  sendAction(READ_TX_STATUS);
  period(2);
  capture.stop();
  EXPECT_EQ(framesSince(mark), std::vector<std::string>{"<R02:40:7555>"});
  std::vector<std::string> lines = testsupport::logMessages(capture.text());
  // The value is printed in hex without a leading zero, so 0x0B appears as 0xB.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Syrlinks TX Status: 0xB"), lines.end())
      << capture.text();
  replies();

  sendAction(PRINTOUTS_OFF);
  period(2);
  EXPECT_FALSE(syrlinksHandler->printoutsEnabled());
  replies();
  // A command outside the table is refused.
  sendAction(19);
  period();
  got = replies();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().p2 & 0xFFFF, DeviceHandlerBase::COMMAND_NOT_IN_MAP);
}

TEST_F(SyrlinksHandlerTest, CommandedWriteReachesTheRadio) {
  switchOn();
  sendAction(SET_TX_STATUS_01);
  period(2);
  // The frame data "4001" means register 0x40 and value 0x01. Reading the radio's own register
  // shows that the write arrived and not merely that it was acknowledged.
  EXPECT_EQ(radio.readRegister(0x40), 0x01);
  std::vector<testsupport::Received> got = replies();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
}

TEST_F(SyrlinksHandlerTest, LineIsSetTo38400BaudWithEvenParity) {
  // A second descriptor on the same terminal sees the settings the handler's interface made.
  // O_NOCTTY keeps it from becoming the controlling terminal, and O_NONBLOCK keeps open from
  // waiting for a carrier.
  int fd = open(root.path("/dev/ul-syrlinks").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios options{};
  ASSERT_EQ(tcgetattr(fd, &options), 0);
  close(fd);
  EXPECT_EQ(cfgetispeed(&options), B38400);
  EXPECT_EQ(cfgetospeed(&options), B38400);
  // A pseudo-terminal keeps 8 data bits without parity whatever it is told: the parity is read
  // from what the interface hands to tcsetattr for this cookie.
  UartCookie cookie(objects::SYRLINKS_HK_HANDLER, "/dev/ul-syrlinks", UartBaudRate::RATE_38400,
                    MAX_REPLY_LEN);
  cookie.setParityEven();
  termios built{};
  // Starts with each flag set, so a cleared PARODD, which selects even parity, can only come from
  // configureOptions.
  built.c_cflag = ~tcflag_t{0};
  UartComIF::configureOptions(built, cookie);
  EXPECT_NE(built.c_cflag & PARENB, 0u);
  EXPECT_EQ(built.c_cflag & PARODD, 0u);
  EXPECT_EQ(built.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(SyrlinksHandlerTest, DataSetHandlesPowerSwitchAndTimeout) {
  // Ids 1 to 3 are the handler's sets. Any other, here 4, gives a null pointer and a log line, so
  // callers have to check the result.
  EXPECT_NE(handler->getDataSetHandle(Sid(objects::SYRLINKS_HK_HANDLER, 1)), nullptr);
  EXPECT_NE(handler->getDataSetHandle(Sid(objects::SYRLINKS_HK_HANDLER, 2)), nullptr);
  EXPECT_NE(handler->getDataSetHandle(Sid(objects::SYRLINKS_HK_HANDLER, 3)), nullptr);
  CaptureStdout capture;
  EXPECT_EQ(handler->getDataSetHandle(Sid(objects::SYRLINKS_HK_HANDLER, 4)), nullptr);
  capture.stop();
  EXPECT_NE(capture.text().find("SyrlinksHkHandler::getDataSetHandle: Invalid sid"),
            std::string::npos);
}

// Events about the radio that the default failure isolation answers with a recovery or a
// switch-off: here one FDIR_REACTION_IGNORED each (parameter 1 the whole event), the health and
// the power stay.
TEST_F(SyrlinksHandlerTest, RecoveriesBecomeIgnoredReactions) {
  switchToNormal();
  const Event ignoredOnce[] = {
      observedevents::POWER_BELOW_LOW_LIMIT,
      HasModesIF::MODE_TRANSITION_FAILED,
      HasModesIF::OBJECT_IN_INVALID_MODE,
      DH::DEVICE_WANTS_HARD_REBOOT,
  };
  for (Event reason : ignoredOnce) {
    SCOPED_TRACE(reason);
    EventMessage message(reason, objects::SYRLINKS_HK_HANDLER, 0, 0);
    EventManagerIF::triggerEvent(&message);
    eventManager.performOperation(0);
    period();
    std::vector<SeenEvent> seen = eventsOf({SyrlinksFdir::FDIR_REACTION_IGNORED,
                                            DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY,
                                            DeviceHandlerFailureIsolation::FDIR_TURNS_OFF_DEVICE});
    // A recovery or a switch-off would be in this list too, so one entry proves that the reaction
    // was replaced and not merely announced in addition.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, SyrlinksFdir::FDIR_REACTION_IGNORED);
    EXPECT_EQ(seen[0].p1, reason);
    EXPECT_EQ(handler->getHealthState(), HEALTH_OK);
    EXPECT_EQ(fdir.getFdirState(), DeviceHandlerFailureIsolation::FDIR_IDLE);
  }
  // Without a parent a switch that went off changes nothing.
  EventMessage off(observedevents::SWITCH_WENT_OFF, objects::SYRLINKS_HK_HANDLER, 0, 0);
  EventManagerIF::triggerEvent(&off);
  eventManager.performOperation(0);
  period();
  EXPECT_TRUE(eventsOf({SyrlinksFdir::FDIR_REACTION_IGNORED,
                        DeviceHandlerFailureIsolation::FDIR_CHANGED_STATE})
                  .empty());
  EXPECT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
  EXPECT_EQ(switcher.getSwitchState(1), PowerSwitchIF::SWITCH_STATE_ON);
}
