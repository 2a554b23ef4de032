/*
 * Runs the magnetorquer handler over the I2C interface against a simulated board and checks how
 * replies are scanned, converted, stored and reported. The fixture installs the simulated bus
 * before it creates the handler, and the board model takes its power from the same switch the
 * handler operates. Most tests call reach for a mode, set a fault or result on the model, and then
 * use act, which sends one action, runs one cycle and returns the commander's replies. Stored
 * values are read through data sets of the handler's object id. The last test hands the cycles to
 * a real task shared with a battery handler.
 */
#include "mission/acs/ImtqHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "mission/power/BpxBatteryHandler.h"
#include "mission/startup/objectIds.h"
#include "mission/startup/pollingSequences.h"
#include "platform/SimulatedBuses.h"
#include "sim/acs/ImtqModel.h"
#include "sim/framework/RegisterDevices.h"
#include "sim/power/BpxBatterySimulator.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/BusNeighbour.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/SensorHandlerRig.h"

namespace {

using namespace IMTQ;
using testsupport::ActionReply;
using testsupport::actionDone;
using testsupport::actionFailed;
using testsupport::actionRefused;
using testsupport::SeenEvent;
using Bytes = std::vector<uint8_t>;
using Replies = std::vector<ActionReply>;

// What the commander of a command that went out hears.
Replies done(DeviceCommandId id) { return {testsupport::actionSent(id), actionDone(id)}; }
// The command went out but its reply was not accepted: the sent reply still comes first, followed
// by the failure with its code.
Replies failed(DeviceCommandId id, ReturnCode code) {
  return {testsupport::actionSent(id), actionFailed(id, code)};
}
using Result = std::array<uint8_t, sim::ImtqModel::RESULT_SIZE>;

// The bus is registered under this path and the cookies name it too, so both must stay the same
// string.
const char* const BUS = "/dev/i2c-kelu";
// Shared by the handler, which switches it, and the model, which takes its power from it.
constexpr uint8_t SWITCH = 3;

// The handler's own lines of captured output (the event manager prints the events too).
std::vector<std::string> handlerLines(const std::string& text) {
  // The handler's messages start with its class name, so even a text that spells the device
  // differently, like the one for status 7, passes the filter.
  std::vector<std::string> lines;
  for (const std::string& line : testsupport::logMessagesWithLevel(text)) {
    if (line.find("IMTQ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Writes a little-endian field into a result block.
void put(Result& result, size_t at, uint32_t value, size_t width) {
  // Lowest byte first: 1000 (0x03E8) with width 4 writes E8 03 00 00. Negative values arrive as
  // two's complement, so -25 with width 2 writes E7 FF. There is no range check; at + width must
  // stay within the result size.
  for (size_t k = 0; k < width; k++) result[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// The magnetorquer handler on the real I2C interface of the board's bus, with the board model
// behind it, powered by switch 3 of the rig's switcher.
class ImtqRig : public testsupport::DeviceHandlerRig {
 protected:
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    // Installed before the bus and the handler are set up, so that opening the device path ends at
    // the simulated bus.
    devicefile::setSeam(&platform::SimulatedBuses::seam());
    bus = platform::SimulatedBuses::instance().addI2cBus(BUS);
    ASSERT_NE(bus, nullptr);
    model.attachTo(*bus);
    checkQuietAtEnd = false;
    auto made = std::make_unique<IMTQHandler>(objects::IMTQ_HANDLER, objects::I2C_COM_IF,
                                              new I2cCookie(0x10, MAX_REPLY_SIZE, BUS), SWITCH);
    made->usePowerSwitcher(&switcher);
    // Taken before the move, after which the unique pointer is empty. The rig owns the handler
    // from adopt on.
    imtq = made.get();
    adopt(std::move(made));
  }
  // The base finishes with the handler while the simulated device files are still in place; the
  // seam goes last.
  void TearDown() override {
    DeviceHandlerRig::TearDown();
    devicefile::setSeam(nullptr);
  }

  // Asks the handler directly instead of sending a mode message, so no extra reply lands in the
  // commander's queue.
  Mode mode() {
    Mode m = 0;
    Submode s = 0;
    handler->getModeAndSubmode(&m, &s);
    return m;
  }
  // Gives the handler up to ten cycles and then drops the replies and events of the change. The
  // model's list of commands is kept, so a test that counts them has to take the number
  // beforehand.
  void reach(Mode target) {
    sendMode(target);
    for (int i = 0; i < 10 && mode() != target; i++) cycle();
    ASSERT_EQ(mode(), target);
    replies();
    events();
  }
  // Leaves out the data bytes of a reply; a test that needs them takes replies() itself.
  std::vector<ActionReply> actionReplies() {
    std::vector<ActionReply> all;
    for (const auto& r : replies()) all.push_back({r.id, r.p1, r.p2});
    return all;
  }
  // The command as an action, one period for its exchange; the commander's replies.
  std::vector<ActionReply> act(DeviceCommandId id, Bytes data = {}) {
    sendAction(id, std::move(data));
    cycle();
    return actionReplies();
  }
  // Empty if the board has received nothing, since back() must not be called on an empty list.
  Bytes lastCommand() {
    auto all = model.commands();
    return all.empty() ? Bytes{} : all.back();
  }
  // Sets the first axis and leaves the other two at the defaults of Field, which the conversion
  // test relies on.
  void setField(int32_t raw, int32_t calibrated) {
    model.setFieldSource([raw, calibrated] {
      sim::ImtqModel::Field field;
      field.raw[0] = raw;
      field.calibrated[0] = calibrated;
      return field;
    });
  }

  HostRunRoot root;
  // Created under the object id that the handler is given for its communication interface.
  I2cComIF i2c{objects::I2C_COM_IF};
  // Belongs to the SimulatedBuses instance, not to the fixture.
  platform::SimulatedI2cBus* bus = nullptr;
  // The board asks for the switch state through this function instead of keeping a copy, so it
  // follows the handler's switching.
  sim::ImtqModel model{[this] {
    return switcher.getSwitchState(SWITCH) == PowerSwitchIF::SWITCH_STATE_ON;
  }};
  // The handler held by the rig, kept under its own type for calls the base does not offer, such
  // as setPrintSelfTestResults. Not owned.
  IMTQHandler* imtq = nullptr;
};

// A status byte with the return code and the message text it must lead to.
struct StatusCase {
  uint8_t status;
  ReturnCode code;
  const char* line;
};
// The low four bits alone are the error field: 0x39 is reported as 9 and 0xFF as 15. The values 1
// to 5 and 7 have codes of their own; 6 and 8 to 15 share CMD_ERR_UNKNOWN and differ in the number
// printed.
const StatusCase STATUS_CASES[] = {
    {1, REJECTED_WITHOUT_REASON, "Command rejected without reason"},
    {2, INVALID_COMMAND_CODE, "Command has invalid command code"},
    {3, PARAMETER_MISSING, "Command has missing parameter"},
    {4, PARAMETER_INVALID, "Command has invalid parameter"},
    {5, CC_UNAVAILABLE, "CC unavailable"},
    {6, CMD_ERR_UNKNOWN, "CMD Error field contains unknown error code 6"},
    {7, INTERNAL_PROCESSING_ERROR, "IMQT replied internal processing error"},
    {8, CMD_ERR_UNKNOWN, "CMD Error field contains unknown error code 8"},
    {0x39, CMD_ERR_UNKNOWN, "CMD Error field contains unknown error code 9"},
    {10, CMD_ERR_UNKNOWN, "CMD Error field contains unknown error code 10"},
    {11, CMD_ERR_UNKNOWN, "CMD Error field contains unknown error code 11"},
    {12, CMD_ERR_UNKNOWN, "CMD Error field contains unknown error code 12"},
    {13, CMD_ERR_UNKNOWN, "CMD Error field contains unknown error code 13"},
    {14, CMD_ERR_UNKNOWN, "CMD Error field contains unknown error code 14"},
    {0xFF, CMD_ERR_UNKNOWN, "CMD Error field contains unknown error code 15"},
};

class ImtqStatus : public ImtqRig, public ::testing::WithParamInterface<StatusCase> {};

// Every error field fails the command with its code and line and stores nothing.
TEST_P(ImtqStatus, ErrorFieldFailsTheCommandAndStoresNothing) {
  const StatusCase& c = GetParam();
  reach(HasModesIF::MODE_ON);
  // Set after reach, so the mode change itself is not disturbed.
  model.setFaults({.status = c.status});
  testsupport::CaptureStdout capture;
  EXPECT_EQ(act(GET_ENG_HK_DATA), failed(GET_ENG_HK_DATA, c.code));
  capture.stop();
  EXPECT_EQ(handlerLines(capture.text()),
            (std::vector<std::string>{std::string("ERROR: IMTQHandler::parseStatusByte: ") +
                                      c.line}));
  // The event carries the return code first and the command second.
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}),
            (std::vector<SeenEvent>{
                {DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED, c.code, GET_ENG_HK_DATA}}));
  EngHkDataset view(objects::IMTQ_HANDLER);
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_FALSE(view.digitalVoltageMv.isDataValid());
  // The set has not been written before in this test, so anything but 0 would come from the
  // rejected reply.
  EXPECT_EQ(view.digitalVoltageMv.value, 0);
}

// The status is printed as a decimal number, so 0x39 appears as Status57.
INSTANTIATE_TEST_SUITE_P(Fields, ImtqStatus, ::testing::ValuesIn(STATUS_CASES),
                         [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// A status whose error field is 0 is accepted, whatever its high bits.
TEST_F(ImtqRig, StatusWithErrorFieldZeroIsAccepted) {
  reach(HasModesIF::MODE_ON);
  // Low four bits 0, high four bits set: an implementation comparing the whole byte with 0 would
  // reject it.
  model.setFaults({.status = 0xF0});
  EXPECT_EQ(act(GET_ENG_HK_DATA), done(GET_ENG_HK_DATA));
  EngHkDataset view(objects::IMTQ_HANDLER);
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_TRUE(view.mcuTemperature.isDataValid());
  EXPECT_EQ(view.digitalVoltageMv.value, 3300);
}

// The four big-endian values of the ground go out little-endian; any other length than eight
// bytes is refused before anything reaches the bus.
TEST_F(ImtqRig, DipoleCommandSwapsItsValuesAndTakesExactlyEightBytes) {
  reach(HasModesIF::MODE_ON);
  EXPECT_EQ(act(START_ACTUATION_DIPOLE, {1, 2, 3, 4, 5, 6, 7, 8}),
            done(START_ACTUATION_DIPOLE));
  // After the command code each pair is swapped on its own: 01 02 becomes 02 01 and so on up to 08
  // 07.
  EXPECT_EQ(lastCommand(), (Bytes{0x06, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}));
  // One byte too few, one too many and none at all.
  for (const Bytes& data : {Bytes(7, 1), Bytes(9, 1), Bytes{}}) {
    // An unchanged number of commands shows that the refusal came before the bus; the last command
    // alone would look the same if nothing or a repeat had been sent.
    const size_t before = model.commands().size();
    EXPECT_EQ(act(START_ACTUATION_DIPOLE, data),
              (std::vector<ActionReply>{
                  actionRefused(START_ACTUATION_DIPOLE, DeviceHandlerBase::INVALID_COMMAND_PARAMETER)}))
        << data.size();
    EXPECT_EQ(model.commands().size(), before);
  }
  // The other commands ignore their data.
  EXPECT_EQ(act(START_MTM_MEASUREMENT, {9, 9, 9}),
            done(START_MTM_MEASUREMENT));
  // Just the command code, without a trace of the three data bytes.
  EXPECT_EQ(lastCommand(), (Bytes{0x04}));
  events();
}

// Checks scale and sign of each kind of value. Raw field counts are worth 7.5 nT, so -2 gives
// -15.0, while calibrated values are stored unscaled. Currents are worth 0.1 mA; the digital
// current is unsigned, so 0xFFFF gives 6553.5, and the coil current is signed, so FF FF gives
// -0.1.
TEST_F(ImtqRig, MeasurementAndHousekeepingConversions) {
  reach(HasModesIF::MODE_ON);
  setField(-2, -2);  // FE FF FF FF
  sim::ImtqModel::Housekeeping hk;
  hk.digitalCurrent = 0xFFFF;
  hk.coilCurrent[0] = -1;  // FF FF
  hk.mcuTemperature = -12;
  model.setHousekeeping(hk);
  EXPECT_EQ(act(START_MTM_MEASUREMENT), done(START_MTM_MEASUREMENT));
  EXPECT_EQ(act(GET_RAW_MTM_MEASUREMENT),
            done(GET_RAW_MTM_MEASUREMENT));
  EXPECT_EQ(act(GET_CAL_MTM_MEASUREMENT),
            done(GET_CAL_MTM_MEASUREMENT));
  EXPECT_EQ(act(GET_ENG_HK_DATA), done(GET_ENG_HK_DATA));
  RawMtmMeasurementSet raw(objects::IMTQ_HANDLER);
  CalibratedMtmMeasurementSet calibrated(objects::IMTQ_HANDLER);
  EngHkDataset eng(objects::IMTQ_HANDLER);
  PoolReadHelper r1(&raw, LockWaitMode::WAIT_TIMEOUT, 20);
  PoolReadHelper r2(&calibrated, LockWaitMode::WAIT_TIMEOUT, 20);
  PoolReadHelper r3(&eng, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_TRUE(raw.mtmNanotesla.isDataValid());
  EXPECT_FLOAT_EQ(raw.mtmNanotesla[0], -15.0f);
  // The axes that setField leaves alone show the model's defaults: -2000 counts times 7.5 here,
  // and an unscaled 22500 for the third calibrated axis.
  EXPECT_FLOAT_EQ(raw.mtmNanotesla[1], -15000.0f);
  EXPECT_EQ(calibrated.mtmNanotesla[0], -2);
  EXPECT_EQ(calibrated.mtmNanotesla[2], 22500);
  EXPECT_FLOAT_EQ(eng.digitalCurrentmA.value, 6553.5f);
  EXPECT_FLOAT_EQ(eng.coilXCurrentmA.value, -0.1f);
  // Default of the model, -200 counts of 0.1 mA.
  EXPECT_FLOAT_EQ(eng.coilYCurrentmA.value, -20.0f);
  EXPECT_EQ(eng.mcuTemperature.value, -12);
  EXPECT_EQ(eng.analogVoltageMv.value, 5000);
}

// The three little-endian values reach the commander big-endian before the completion.
TEST_F(ImtqRig, CommandedDipoleIsReportedBigEndianToTheCommander) {
  reach(HasModesIF::MODE_ON);
  model.setCommandedDipole(0x1234, 0x5678, 0x9ABC);  // 46 00 34 12 78 56 BC 9A
  sendAction(GET_COMMANDED_DIPOLE);
  cycle();
  // Taken in full because the data bytes are compared. The order is sent, data, completion.
  auto all = replies();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].id, ActionMessage::ACTION_REPLY_DATA);
  EXPECT_EQ(all[1].p1, GET_COMMANDED_DIPOLE);
  EXPECT_EQ(all[1].data, (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  EXPECT_EQ((ActionReply{all[2].id, all[2].p1, all[2].p2}), actionDone(GET_COMMANDED_DIPOLE));
}

// A reply the scan cannot name is skipped byte by byte with one line for the whole reply; the
// command then misses its reply.
TEST_F(ImtqRig, UnknownEchoIsSkippedWithOneLineAndStoresNothing) {
  reach(HasModesIF::MODE_ON);
  model.setFaults({.wrongEcho = true});
  testsupport::CaptureStdout capture;
  // In this cycle the commander hears just that the command was sent; neither success nor failure
  // follows yet.
  EXPECT_EQ(act(GET_ENG_HK_DATA), Replies{testsupport::actionSent(GET_ENG_HK_DATA)});
  capture.stop();
  EXPECT_EQ(handlerLines(capture.text()),
            (std::vector<std::string>{
                "DEBUG: IMTQHandler::scanForReply: Reply contains invalid command code"}));
  EngHkDataset view(objects::IMTQ_HANDLER);
  {
    PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
    EXPECT_FALSE(view.digitalVoltageMv.isDataValid());
  }
  // One more cycle lets the missing reply run into its timeout, which then fails the command.
  cycle();
  EXPECT_EQ(actionReplies(),
            Replies{actionFailed(GET_ENG_HK_DATA, DeviceHandlerBase::REPLY_TIMEOUT)});
  events();
}

// Housekeeping reaches all nine sets by their whole Sid; another owner's Sid names none.
TEST_F(ImtqRig, DatasetHandlesByWholeSid) {
  for (SetId id = 1; id <= 9; id++) {
    LocalPoolDataSetBase* set = imtq->getDataSetHandle(Sid(objects::IMTQ_HANDLER, id));
    ASSERT_NE(set, nullptr) << id;
    EXPECT_EQ(set->getSetSid().ownerSetId, id);
  }
  testsupport::CaptureStdout capture;
  // Number 1 exists for this handler, so here the owner alone makes the Sid invalid. The next call
  // has the right owner and a number just past the last set.
  EXPECT_EQ(imtq->getDataSetHandle(Sid(objects::BPX_BATT_HANDLER, 1)), nullptr);
  EXPECT_EQ(imtq->getDataSetHandle(Sid(objects::IMTQ_HANDLER, 10)), nullptr);
  capture.stop();
  EXPECT_EQ(handlerLines(capture.text()),
            (std::vector<std::string>(2, "ERROR: IMTQHandler::getDataSetHandle: Invalid sid")));
}

// A parser that does not get its set's lock in time stores nothing and fails the command with
// the lock's code, instead of committing a half-read set.
TEST_F(ImtqRig, ParserWithoutItsSetLockStoresNothingAndFailsTheCommand) {
  reach(HasModesIF::MODE_ON);
  // Occupies the mutex that guards the handler's pool while the command runs, so the parser cannot
  // get it in time.
  auto holder = std::make_unique<testsupport::HeldLock>(
      *handler->getPoolManager()->getPoolMutex(), std::chrono::milliseconds(60));
  testsupport::CaptureStdout capture;
  auto got = act(GET_ENG_HK_DATA);
  capture.stop();
  // Ended before the test reads the pool, which needs the same mutex.
  holder.reset();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
  // The lock's own code is passed on, so it is enough here that it is not RESULT_OK.
  EXPECT_NE(got[1].p2, RESULT_OK);
  EngHkDataset view(objects::IMTQ_HANDLER);
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_EQ(view.digitalVoltageMv.value, 0);
  EXPECT_FALSE(view.digitalVoltageMv.isDataValid());
  events();
}

// ---- self-test

class ImtqSelfTest : public ImtqRig {
 protected:
  void SetUp() override {
    ImtqRig::SetUp();
    reach(HasModesIF::MODE_ON);
  }
  // Starts the test of the axis (action 6 + axis) and fetches the result.
  void runTest(uint8_t axis) {
    // The axis is offset by 6 to get the action and is also the parameter sent to the board: axis
    // 1 is action 7 and goes out as 08 01. In the tests below 1 and 2 stand for +X and -X, 3 and 4
    // for +Y and -Y.
    EXPECT_EQ(act(6 + axis), done(6 + axis));
    EXPECT_EQ(lastCommand(), (Bytes{0x08, axis}));
    EXPECT_EQ(act(GET_SELF_TEST_RESULT), done(GET_SELF_TEST_RESULT));
  }
  // Restricted to the events of the error byte, so that other events of the handler do not disturb
  // the comparison.
  std::vector<SeenEvent> selfTestEvents() {
    return eventsOf({SELF_TEST_I2C_FAILURE, SELF_TEST_SPI_FAILURE, SELF_TEST_ADC_FAILURE,
                     SELF_TEST_PWM_FAILURE, SELF_TEST_TC_FAILURE, SELF_TEST_MTM_RANGE_FAILURE,
                     SELF_TEST_COIL_CURRENT_FAILURE, INVALID_ERROR_BYTE});
  }
};

// 0x21 has bits 0 and 5 set, which raise the I2C and the MTM range failure in that order. Step 1
// is the axis block, and the set bits do not stop the test command itself from completing.
TEST_F(ImtqSelfTest, ErrorBitsOfTheAxisBlockRaiseTheirEventsWithTheStep) {
  model.setSelfTestResult(1, model.generatedResult(1, 0x21));
  testsupport::CaptureStdout capture;
  runTest(1);
  capture.stop();
  EXPECT_EQ(selfTestEvents(), (std::vector<SeenEvent>{{SELF_TEST_I2C_FAILURE, 1, 0},
                                                      {SELF_TEST_MTM_RANGE_FAILURE, 1, 0}}));
  EXPECT_EQ(handlerLines(capture.text()),
            (std::vector<std::string>{
                "ERROR: IMTQHandler::checkErrorByte: Self test I2C failure for step +X",
                "ERROR: IMTQHandler::checkErrorByte: Self test MTM range failure for step +X"}));
  // Stored, never valid.
  PosXSelfTestSet view(objects::IMTQ_HANDLER);
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_EQ(view.axis.errorByte.value, 0x21);
  EXPECT_FALSE(view.init.errorByte.isDataValid());
  EXPECT_FALSE(view.axis.errorByte.isDataValid());
}

// A result is three blocks of 40 bytes: INIT at 0, the axis at 40 and FINA at 80. Byte 2 of a
// block is its error byte, so index 82 belongs to FINA, which reports itself as step 7. The top
// bit raises INVALID_ERROR_BYTE.
TEST_F(ImtqSelfTest, InvalidErrorBitOfTheFinaBlock) {
  Result result = model.generatedResult(5, 0);
  result[2 * 40 + 2] = 0x80;
  model.setSelfTestResult(5, result);
  testsupport::CaptureStdout capture;
  runTest(5);
  capture.stop();
  EXPECT_EQ(selfTestEvents(), (std::vector<SeenEvent>{{INVALID_ERROR_BYTE, 7, 0}}));
  EXPECT_EQ(handlerLines(capture.text()),
            (std::vector<std::string>{"ERROR: IMTQHandler::checkErrorByte: Self test result of "
                                      "step FINA has invalid error byte"}));
}

// The board's second block names the set, whatever test was started.
TEST_F(ImtqSelfTest, SecondBlockStepChoosesTheSet) {
  Result result = model.generatedResult(4, 0);
  // The raw field starts at byte 4 of a block; 1000 counts times 7.5 nT give the 7500 expected
  // below.
  put(result, 40 + 4, 1000, 4);
  // The result for step 4 is returned to the test of axis 1, so the request and the block
  // disagree.
  model.setSelfTestResult(1, result);
  runTest(1);
  NegYSelfTestSet negY(objects::IMTQ_HANDLER);
  PosXSelfTestSet posX(objects::IMTQ_HANDLER);
  PoolReadHelper r1(&negY, LockWaitMode::WAIT_TIMEOUT, 20);
  PoolReadHelper r2(&posX, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_FLOAT_EQ(negY.axis.rawField[0].value, 7500.0f);
  EXPECT_FLOAT_EQ(posX.axis.rawField[0].value, 0.0f);
}

// A first block with an impossible step is not evaluated; the result is still stored by the
// second block's step. A second block outside 1 to 6 stores nothing.
TEST_F(ImtqSelfTest, InvalidStepsOfTheBlocks) {
  Result result = model.generatedResult(2, 0);
  result[2] = 0x01;  // an error bit that must not be reported
  // Byte 3 of a block holds its step, and 9 is beyond FINA, which is 7.
  result[3] = 9;
  put(result, 40 + 16, 77, 4);
  model.setSelfTestResult(2, result);
  testsupport::CaptureStdout capture;
  runTest(2);
  capture.stop();
  EXPECT_EQ(selfTestEvents(), std::vector<SeenEvent>{});
  EXPECT_EQ(handlerLines(capture.text()),
            (std::vector<std::string>{"DEBUG: IMTQHandler::checkErrorByte: Invalid step"}));
  {
    NegXSelfTestSet negX(objects::IMTQ_HANDLER);
    PoolReadHelper read(&negX, LockWaitMode::WAIT_TIMEOUT, 20);
    EXPECT_FLOAT_EQ(negX.axis.calibratedField[0].value, 77.0f);
    // The error byte is stored although it raised no event.
    EXPECT_EQ(negX.init.errorByte.value, 0x01);
  }
  Result outside = model.generatedResult(3, 0x01);
  // Byte 3 of the second block, at 40 + 3. The error bit passed to generatedResult must stay
  // silent too, as the whole result is dropped.
  outside[43] = 8;
  put(outside, 40 + 16, 55, 4);
  model.setSelfTestResult(3, outside);
  runTest(3);
  EXPECT_EQ(selfTestEvents(), std::vector<SeenEvent>{});
  PosYSelfTestSet posY(objects::IMTQ_HANDLER);
  PoolReadHelper read(&posY, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_FLOAT_EQ(posY.axis.calibratedField[0].value, 0.0f);
}

// Fields of a block start at byte 4 (raw field), 16 (calibrated field), 28 (coil current) and 34
// (coil temperature). The same 1000 is 7500 nT as a raw value and 1000 as a calibrated one; -25 is
// -2.5 mA and -7 stays -7.
TEST_F(ImtqSelfTest, BlockConversionsAndPrintout) {
  Result result = model.generatedResult(3, 0);
  put(result, 40 + 4, 1000, 4);
  put(result, 40 + 16, 1000, 4);
  put(result, 40 + 28, static_cast<uint16_t>(-25), 2);
  put(result, 40 + 34, static_cast<uint16_t>(-7), 2);
  model.setSelfTestResult(3, result);
  imtq->setPrintSelfTestResults(true);
  testsupport::CaptureStdout capture;
  runTest(3);
  capture.stop();
  PosYSelfTestSet view(objects::IMTQ_HANDLER);
  {
    PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
    EXPECT_FLOAT_EQ(view.axis.rawField[0].value, 7500.0f);
    EXPECT_FLOAT_EQ(view.axis.calibratedField[0].value, 1000.0f);
    EXPECT_FLOAT_EQ(view.axis.coilCurrent[0].value, -2.5f);
    EXPECT_EQ(view.axis.coilTemperature[0].value, -7);
  }
  auto lines = handlerLines(capture.text());
  // Three blocks of 13 lines: the error byte and three axes each of raw field, calibrated field,
  // coil current and coil temperature. The second block therefore starts at 13, its currents at 20
  // and its temperatures at 23.
  ASSERT_EQ(lines.size(), 39u);
  EXPECT_EQ(lines[0], "INFO: IMTQ self test (INIT) err: 0");
  EXPECT_EQ(lines[13], "INFO: IMTQ self test (+Y) err: 0");
  EXPECT_EQ(lines[14], "INFO: IMTQ self test (+Y) raw magnetic field X: 7500 nT");
  EXPECT_EQ(lines[20], "INFO: IMTQ self test (+Y) coil X current: -2.5 mA");
  EXPECT_EQ(lines[23], "INFO: IMTQ self test (+Y) coil X temperature: -7 °C");
  EXPECT_EQ(lines[38], "INFO: IMTQ self test (FINA) coil Z temperature: 22 °C");
}

// An acknowledgement while the result request is pending belongs to no self-test.
TEST_F(ImtqSelfTest, AcknowledgementWithoutPendingSelfTest) {
  Result result{};
  // These two bytes look like the accepted acknowledgement of a self-test command, while the
  // pending command is the request for a result.
  result[0] = 0x08;
  result[1] = 0x00;
  std::fill(result.begin() + 2, result.end(), 0x42);  // read as raw measurement echoes
  result[2] = 0x99;
  model.setSelfTestResult(1, result);
  EXPECT_EQ(act(POS_X_SELF_TEST), done(POS_X_SELF_TEST));
  testsupport::CaptureStdout capture;
  sendAction(GET_SELF_TEST_RESULT);
  cycle();
  capture.stop();
  // This local hides the function failed for the rest of the test.
  auto failed = eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED});
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0], (SeenEvent{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED,
                                  UNEXPECTED_SELF_TEST_REPLY, 2}));
  auto lines = handlerLines(capture.text());
  ASSERT_FALSE(lines.empty());
  // Just the first line is compared, as the bytes behind the acknowledgement may add lines of
  // their own.
  EXPECT_EQ(lines[0],
            "ERROR: IMTQHandler::getSelfTestCommandId: Reply does not match to pending command");
  cycle();
  replies();
  events();
}

// ---- the real task

// The handler in a real 0.2 s I2C_PST with the battery beside it, while a second thread talks to
// a temperature sensor at 0x48 on the same interface all the time: the normal sequence runs one
// command per cycle, survives MODE_OFF with set 3 still valid, and no reply is ever mixed.
TEST_F(ImtqRig, NormalSequenceInTheRealTaskSurvivesModeChanges) {
  sim::BpxBatterySimulator pack;
  pack.attachTo(*bus);
  BpxBatteryHandler battery(objects::BPX_BATT_HANDLER, objects::I2C_COM_IF,
                            new I2cCookie(7, 100, BUS));
  // The rig looks after the magnetorquer handler alone, so the battery handler is initialised
  // here.
  ASSERT_EQ(battery.initialize(), RESULT_OK);
  sim::I2cRegisterDevice sensor{4};
  sensor.attachTo(*bus, 0x48);
  // The two register bytes are the answer the neighbour expects; a reply mixed with another
  // device's would differ from them.
  sensor.registers().set(0, 0x1B);
  sensor.registers().set(1, 0x40);
  I2cCookie sensorCookie(0x48, 2, BUS);
  ASSERT_EQ(i2c.initializeInterface(&sensorCookie), RESULT_OK);

  // Declared after the battery handler and the models, and therefore destroyed before them.
  std::unique_ptr<FixedTimeslotTaskIF> task(
      TaskFactory::singleton()->newFixedTimeslotTask("I2C_PST", 65, 65536, 0.2, nullptr));
  ASSERT_EQ(fillI2cPst(*task), RESULT_OK);
  ASSERT_EQ(task->start(), RESULT_OK);
  testsupport::I2cNeighbour other(i2c, sensorCookie, {0x1B, 0x40});
  auto waitFor = [&](auto done, std::chrono::milliseconds deadline) {
    return testsupport::waitServingEvents(eventManager, done, deadline);
  };
  // Sends the mode by message and waits, because reach would run handler cycles on this thread
  // while the task runs them on its own. The ASSERTs leave the lambda but not the test.
  auto command = [&](Mode target) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, target, 0);
    ASSERT_EQ(commander->send(handler->getCommandQueueId(), &message), RESULT_OK);
    ASSERT_TRUE(waitFor([&] { return mode() == target; }, std::chrono::seconds(5))) << target;
  };
  // Command codes the board has received from the given index on.
  auto codes = [&](size_t from) {
    Bytes seen;
    auto all = model.commands();
    for (size_t k = from; k < all.size(); k++) seen.push_back(all[k][0]);
    return seen;
  };
  // True if the stored raw field is valid and holds the model's default, 1000 counts times 7.5 nT.
  auto rawValid = [] {
    RawMtmMeasurementSet view(objects::IMTQ_HANDLER);
    PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
    return view.mtmNanotesla.isDataValid() && view.mtmNanotesla[0] == 7500.0f;
  };

  command(HasModesIF::MODE_ON);
  command(HasModesIF::MODE_NORMAL);
  // Nine commands are two full rounds of four and one more, so the return to the start of the
  // sequence is covered.
  ASSERT_TRUE(waitFor([&] { return model.commands().size() >= 9; }, std::chrono::seconds(5)));
  const Bytes first = codes(0);
  const Bytes cycleOf4{0x4A, 0x04, 0x43, 0x42};
  for (size_t k = 0; k < first.size(); k++) EXPECT_EQ(first[k], cycleOf4[k % 4]) << k;
  EXPECT_TRUE(rawValid());

  command(HasModesIF::MODE_OFF);
  // Taken once MODE_OFF is reached, so the next command belongs to the restarted sequence.
  const size_t sentBeforeOff = model.commands().size();
  const uint8_t lastBeforeOff = codes(0).back();
  // The board is off; the last measurement stays valid.
  EXPECT_EQ(switcher.getSwitchState(SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
  EXPECT_TRUE(rawValid());
  command(HasModesIF::MODE_ON);
  command(HasModesIF::MODE_NORMAL);
  ASSERT_TRUE(waitFor([&] { return model.commands().size() >= sentBeforeOff + 2; },
                      std::chrono::seconds(5)));
  const size_t position =
      std::find(cycleOf4.begin(), cycleOf4.end(), lastBeforeOff) - cycleOf4.begin();
  // The sequence goes on where it stopped: after 0x43 at position 2 comes 0x42, and after 0x42 at
  // position 3 it wraps round to 0x4A.
  EXPECT_EQ(codes(sentBeforeOff).front(), cycleOf4[(position + 1) % 4]);

  other.stop();
  // The task must stand still before events, replies and counters are evaluated on this thread.
  dynamic_cast<FixedTimeslotTask&>(*task).stopForTests();
  eventManager.performOperation(0);
  EXPECT_EQ(other.mixed(), 0);
  // Without a single exchange, the zero of mixed replies would prove nothing.
  EXPECT_GT(other.exchanges(), 0);
  replies();
  events();
}

}  // namespace
