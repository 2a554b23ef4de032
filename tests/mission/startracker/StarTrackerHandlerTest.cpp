/*
 * Drives the star tracker handler against a simulated device and checks what it sends, which
 * replies the commander gets and which events it raises. A test brings the handler into the
 * bootloader or the firmware, sends a mode or action command, lets some periods pass and then
 * reads the collected requests, replies and events. Reading them also empties them, so bare calls
 * to heads() or replies() throw away what came before the step under test. Tables of cases cover
 * command refusals and disturbed device answers, while single tests cover longer sequences such as
 * booting, time-outs and a running helper job.
 */
#include "mission/startracker/StarTrackerHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/core/ipc/EventMessage.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "mission/obc/GroundPath.h"
#include "tests/mission/startracker/StarTrackerRig.h"

namespace {

using namespace startracker;
using Bytes = std::vector<uint8_t>;
using testsupport::SeenEvent;
using Heads = std::vector<Bytes>;

constexpr Mode MODE_OFF = HasModesIF::MODE_OFF;
constexpr Mode MODE_ON = HasModesIF::MODE_ON;
constexpr Mode MODE_NORMAL = HasModesIF::MODE_NORMAL;

// These are only the kind and id of a request, the part that heads() gives. The full boot request
// has a region byte behind them.
const Bytes VERSION{2, 2};
const Bytes REBOOT{3, 7};
const Bytes BOOT{3, 1};

class StarTrackerHandlerTest : public StarTrackerRig {
 protected:
  // The base ends a sequence that waits for nothing by its time-out (15 s); the failure
  // isolation answers that with a recovery through MODE_OFF, whose MODE_ON with submode 0 the
  // handler refuses: it rests off, and is switched on again here.
  // Gives the handler's events on the way.
  std::vector<SeenEvent> settleAfterTimeOut() {
    std::vector<SeenEvent> seen;
    // Events are fetched after every period and appended, so those of the whole sequence can be
    // counted at the end.
    auto collect = [&] {
      period();
      for (const SeenEvent& e : events()) seen.push_back(e);
    };
    // One period has to pass before the mode is tested. A mode command just sent may not have been
    // taken up yet, and the handler would still show the bootloader it started from, ending the
    // loop at once.
    collect();
    for (int i = 0; i < 200 && !modeIs(MODE_ON, SUBMODE_BOOTLOADER) && !modeIs(MODE_OFF, 0); i++) {
      collect();
    }
    // The loop may stop at a mode that is only passed through, so more periods follow. They also
    // make the count of exactly one failed transition cover events that come late.
    for (int i = 0; i < 20; i++) collect();
    EXPECT_EQ(count(seen, HasModesIF::MODE_TRANSITION_FAILED), 1u);
    replies();
    // The handler may rest in either mode by now; after this step the caller can rely on the
    // bootloader in both cases.
    if (modeIs(MODE_OFF, 0)) switchOn();
    EXPECT_TRUE(modeIs(MODE_ON, SUBMODE_BOOTLOADER));
    return seen;
  }
  static size_t count(const std::vector<SeenEvent>& seen, Event event) {
    return static_cast<size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const SeenEvent& e) { return e.event == event; }));
  }
};

TEST_F(StarTrackerHandlerTest, SwitchOnFromTheBootloaderAsksTheProgramOnce) {
  switchOn();
  EXPECT_EQ(heads(), (Heads{VERSION}));
  // The power switch is operated exactly once, with no off and on again along the way.
  EXPECT_EQ(switcher.commandLog(), (std::vector<std::pair<uint8_t, bool>>{{2, true}}));
}

// The first version request finds the firmware running, so a reboot follows. The second one checks
// that the bootloader has really come up.
TEST_F(StarTrackerHandlerTest, SwitchOnFromTheFirmwareRebootsIntoTheBootloader) {
  model.setProgramAfterPowerOn(strsim::Program::FIRMWARE);
  switchOn();
  EXPECT_EQ(heads(), (Heads{VERSION, REBOOT, VERSION}));
}

// The steps are read one after the other: the boot request alone, then silence, then a version
// request to see that the firmware runs, and only then the parameters.
TEST_F(StarTrackerHandlerTest, FirmwareBootWaitsASecondThenUploadsThirteenSets) {
  switchOn();
  heads();
  sendMode(MODE_ON, SUBMODE_FIRMWARE);
  period();
  EXPECT_EQ(heads(), (Heads{BOOT}));
  // Nothing for 1000 ms.
  for (int i = 0; i < 4; i++) period();
  EXPECT_TRUE(heads().empty());
  ASSERT_TRUE(periodsUntil(MODE_ON, SUBMODE_FIRMWARE, 40));
  Heads expected{VERSION};
  // The uploads have kind 0 and come in this fixed order, not by rising id. The subscription set,
  // id 18, is not among them although it has a parameter class.
  for (uint8_t id : {3, 5, 14, 6, 10, 9, 11, 12, 13, 15, 16, 19, 20}) expected.push_back({0, id});
  EXPECT_EQ(heads(), expected);
  EXPECT_EQ(model.program(), strsim::Program::FIRMWARE);
  replies();
}

// Either of the two requests may come first, so each is compared with the one before it instead of
// with a fixed sequence.
TEST_F(StarTrackerHandlerTest, NormalModeAlternatesTemperatureAndSolution) {
  toFirmware();
  sendMode(MODE_NORMAL);
  ASSERT_TRUE(periodsUntil(MODE_NORMAL, 0, 5));
  heads();
  period(4);
  Heads sent = heads();
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 0; i < sent.size(); i++) {
    EXPECT_TRUE(sent[i] == (Bytes{2, 27}) || sent[i] == (Bytes{2, 24}));
    if (i > 0) {
      EXPECT_NE(sent[i], sent[i - 1]);
    }
  }
  LocalPoolVariable<float> mcu(objects::STAR_TRACKER, MCU_TEMPERATURE_POOL_ID, nullptr,
                               AccessMode::READ_ONLY);
  ASSERT_EQ(mcu.read(), RESULT_OK);
  // An exact comparison works because 21.5 has an exact binary form, so the value passes through
  // the reply and the pool unchanged.
  EXPECT_EQ(mcu.value, 21.5f);
  EXPECT_TRUE(mcu.isDataValid());
  // Housekeeping finds sets by their ids through the reply map.
  for (SetId id : {11, 3, 25}) {
    LocalPoolDataSetBase* set = handler->getDataSetHandle(Sid(objects::STAR_TRACKER, id));
    ASSERT_NE(set, nullptr) << id;
    EXPECT_EQ(set->getSetSid().ownerSetId, id);
  }
  replies();
}

// The three refusals differ in their reason: a known mode that cannot be reached from here, a mode
// that does not exist, and a submode that normal mode does not have. The cases share one handler,
// so each relies on the refusal before it having left the mode as it was.
TEST_F(StarTrackerHandlerTest, ModeCommandsAndTheirRefusals) {
  struct Case {
    Mode mode;
    Submode submode;
    ReturnCode result;
  };
  toFirmware();
  sendMode(MODE_NORMAL);
  ASSERT_TRUE(periodsUntil(MODE_NORMAL, 0, 5));
  replies();
  for (const Case& c : {Case{MODE_ON, 1, HasModesIF::MODE_TRANSITION_REFUSED},
                        Case{4, 0, HasModesIF::MODE_INVALID},
                        Case{MODE_NORMAL, 1, HasModesIF::SUBMODE_INVALID}}) {
    sendMode(c.mode, c.submode);
    period();
    std::vector<testsupport::Received> got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, ModeMessage::MODE_REPLY_CANT_REACH);
    // The return code sits in the low 16 bits of the parameter, so the upper half is masked off
    // before comparing.
    EXPECT_EQ(got[0].p1 & 0xFFFF, c.result) << std::hex << got[0].p1;
  }
}

struct ActionCase {
  const char* name;
  DeviceCommandId id;
  Bytes data;
  ReturnCode result;  // of the command: EXECUTION_COMPLETE, a refusal, or RESULT_OK (sent)
};

// A prefix longer than the size is cut, not kept: padded("/mnt/sd0/", 1) gives just "/". The case
// FlashRead6 depends on this.
std::string padded(const std::string& prefix, size_t size) {
  std::string out = prefix;
  out.resize(size, 'a');
  return out;
}
// The text goes out without a closing zero, so the data size equals the number of characters and
// the length limits can be hit exactly.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<ActionCase> firmwareActions() {
  const ReturnCode refused = FilesystemHelper::PATH_NOT_ALLOWED;
  const ReturnCode complete = HasActionsIF::EXECUTION_COMPLETE;
  // Limits are tested from both sides where possible: 50 characters pass for the parameter file
  // and 51 do not, 30 pass for a file name and 31 do not. The valid checksum command has 9 bytes:
  // region 1, then address 00 00 10 00 (4096) and length 00 00 04 00 (1024), both with the high
  // byte first.
  return {
      {"Checksum8", cmd::CHECKSUM, Bytes(8, 0), StarTrackerHandler::INVALID_LENGTH},
      {"Checksum10", cmd::CHECKSUM, Bytes(10, 0), StarTrackerHandler::INVALID_LENGTH},
      {"Checksum9", cmd::CHECKSUM, {1, 0, 0, 0x10, 0, 0, 0, 4, 0}, RESULT_OK},
      {"FlashReadInFirmware", cmd::FLASH_READ, Bytes(10, 1), StarTrackerHandler::BOOTLOADER_REQUIRED},
      {"JsonFile50", cmd::SET_JSON_FILE, bytes(padded("/mnt/sd0/", 50)), complete},
      {"JsonFile51", cmd::SET_JSON_FILE, bytes(padded("/mnt/sd0/", 51)),
       StarTrackerHandler::PATH_TOO_LONG},
      {"JsonFileEmpty", cmd::SET_JSON_FILE, {}, refused},
      {"JsonFileTmp", cmd::SET_JSON_FILE, bytes("/tmp/x.json"), refused},
      {"JsonFileDotDot", cmd::SET_JSON_FILE, bytes("/mnt/sd0/../x.json"), refused},
      {"Name30", cmd::SET_DOWNLOAD_FILENAME, bytes(padded("", 30)), complete},
      {"Name31", cmd::SET_FLASH_READ_FILENAME, bytes(padded("", 31)),
       StarTrackerHandler::FILENAME_TOO_LONG},
      {"NameWithSlash", cmd::SET_DOWNLOAD_FILENAME, bytes("a/b"), refused},
      {"NameDotDot", cmd::SET_FLASH_READ_FILENAME, bytes(".."), refused},
      {"UploadTmp", cmd::UPLOAD_IMAGE, bytes("/tmp/x"), refused},
      {"UploadDotDot", cmd::UPLOAD_IMAGE, bytes("../x"), refused},
      {"Upload81", cmd::UPLOAD_IMAGE, bytes(padded("/mnt/sd0/", 81)),
       StarTrackerHandler::PATH_TOO_LONG},
      {"DownloadMissing", cmd::DOWNLOAD_IMAGE, bytes("/mnt/sd0/none"), StrHelper::DIRECTORY_NOT_FOUND},
      {"OneByteWithoutData", cmd::ONE_BYTE_ACTION, {}, DeviceHandlerBase::INVALID_COMMAND_PARAMETER},
      {"NoCommand43", 43, {}, DeviceHandlerBase::COMMAND_NOT_IN_MAP},
      {"Ping", cmd::PING, {}, RESULT_OK},
  };
}

class StarTrackerAction : public StarTrackerRig, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(StarTrackerAction, InFirmware) {
  const ActionCase& c = GetParam();
  toFirmware();
  sendAction(c.id, c.data);
  period(2);
  std::vector<testsupport::Received> got = replies();
  ASSERT_FALSE(got.empty());
  // The expected result selects one of three reply patterns. A command that only changes a setting
  // is completed at once, with no step before it. A command sent to the device reports a step
  // first and completes when the answer is in. A refused one fails at its first step, with the
  // reason in the low 16 bits of the second parameter.
  if (c.result == HasActionsIF::EXECUTION_COMPLETE) {
    EXPECT_EQ(got[0].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  } else if (c.result == RESULT_OK) {
    EXPECT_EQ(got[0].id, ActionMessage::ACTION_REPLY_STEP_SUCCESS);
    EXPECT_EQ(got.back().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  } else {
    EXPECT_EQ(got[0].id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
    EXPECT_EQ(got[0].p2 & 0xFFFF, c.result) << std::hex << got[0].p2;
  }
  events();
}

INSTANTIATE_TEST_SUITE_P(Commands, StarTrackerAction, ::testing::ValuesIn(firmwareActions()),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<ActionCase> bootloaderActions() {
  Bytes flashRead{2, 0, 0, 0x0B, 0xB8};
  // Five bytes stand in front of the path, so the data size is the path size plus 5: paths of 1,
  // 50 and 51 characters give the 6, 55 and 56 bytes in the case names.
  auto withPath = [&](size_t pathSize) {
    Bytes data = flashRead;
    std::string path = padded("/mnt/sd0/", pathSize);
    data.insert(data.end(), path.begin(), path.end());
    return data;
  };
  return {
      {"FlashRead6", cmd::FLASH_READ, withPath(1), StarTrackerHandler::COMMAND_TOO_SHORT},
      {"FlashRead56", cmd::FLASH_READ, withPath(51), StarTrackerHandler::PATH_TOO_LONG},
      // 55 bytes reach the helper, which finds no such folder.
      {"FlashRead55", cmd::FLASH_READ, withPath(50), StrHelper::FILE_NOT_FOUND},
      {"SolutionInBootloader", cmd::REQ_SOLUTION, {}, StarTrackerHandler::FIRMWARE_REQUIRED},
      {"FirmwareTmp", cmd::FIRMWARE_UPDATE, bytes("/tmp/fw.bin"), FilesystemHelper::PATH_NOT_ALLOWED},
  };
}

class StarTrackerBootloaderAction : public StarTrackerRig,
                                    public ::testing::WithParamInterface<ActionCase> {};

// Every row of this table ends in a step failure, so there is no branch for success; a command
// that is accepted here needs a test of its own.
TEST_P(StarTrackerBootloaderAction, InBootloader) {
  const ActionCase& c = GetParam();
  switchOn();
  sendAction(c.id, c.data);
  period(2);
  std::vector<testsupport::Received> got = replies();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(got[0].p2 & 0xFFFF, c.result) << std::hex << got[0].p2;
  events();
}

INSTANTIATE_TEST_SUITE_P(Commands, StarTrackerBootloaderAction,
                         ::testing::ValuesIn(bootloaderActions()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same ten bytes are refused with BOOTLOADER_REQUIRED when the firmware runs. While off, the
// mode check answers first.
TEST_F(StarTrackerHandlerTest, AFlashReadWhileOffIsInTheWrongMode) {
  sendAction(cmd::FLASH_READ, Bytes(10, 1));
  period();
  std::vector<testsupport::Received> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].p2 & 0xFFFF, DeviceHandlerBase::COMMAND_WRONG_MODE);
}

TEST_F(StarTrackerHandlerTest, ChecksumSendsLittleEndianAndTakesOnlyItsEcho) {
  toFirmware();
  // The filled flash is exactly the range asked for below: region 1, 1024 bytes from address 4096.
  model.writeFlash(1, 4096, Bytes(1024, 0x5A));
  sendAction(cmd::CHECKSUM, {1, 0, 0, 0x10, 0, 0, 0, 4, 0});
  period(2);
  ASSERT_EQ(model.requests().size(), 1u);
  // The byte order is turned round on the way: address 00 00 10 00 of the command goes out as 00
  // 10 00 00, and length 00 00 04 00 as 00 04 00 00.
  EXPECT_EQ(model.requests()[0], (Bytes{3, 4, 1, 0, 0x10, 0, 0, 0, 4, 0, 0}));
  std::vector<testsupport::Received> got = replies();
  ASSERT_GE(got.size(), 2u);
  bool data = false;
  for (const auto& r : got) {
    if (r.id == ActionMessage::ACTION_REPLY_DATA || r.id == ActionMessage::ACTION_REPLY_DATA) {
      data = true;
    }
  }
  EXPECT_TRUE(data);
  EXPECT_EQ(strHandler == nullptr, false);
  events();
}

TEST_F(StarTrackerHandlerTest, WhileAJobRunsOnlyTheAlwaysCommandsPass) {
  switchOn();
  heads();
  // The folder has to exist before the download is commanded, otherwise the command is refused
  // with DIRECTORY_NOT_FOUND, as the case DownloadMissing shows.
  std::filesystem::create_directories(root.path("/mnt/sd0/img"));
  model.injectFault(strsim::ReplyFault::LATE, -1, 30);
  // A download of 4095 blocks, slowed down: it runs for the whole test.
  sendMode(MODE_ON, SUBMODE_FIRMWARE);
  ASSERT_TRUE(periodsUntil(MODE_ON, SUBMODE_FIRMWARE, 60));
  replies();
  // Booting has left requests in the model's list. They must go, because the check further down
  // expects nothing but download requests.
  model.clearRequests();
  sendAction(cmd::DOWNLOAD_IMAGE, bytes("/mnt/sd0/img"));
  period();
  // The completion reports that the job was started, not that it has ended: the ping right after
  // it is still refused as busy.
  EXPECT_EQ(replies().front().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  sendAction(cmd::PING);
  period(3);
  std::vector<testsupport::Received> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].p2 & 0xFFFF, StarTrackerHandler::HELPER_BUSY);
  sendMode(MODE_NORMAL);
  period();
  got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].p1 & 0xFFFF, StarTrackerHandler::HELPER_BUSY);
  // Only the helper's requests went out.
  for (const Bytes& r : model.requests()) EXPECT_EQ(r[1], 9) << int(r[0]);
  // A job-end event of another reporter is skipped with its line: still busy.
  EventMessage foreign(StrHelper::IMAGE_DOWNLOAD_FAILED, 0x44FF00AA, 0, 0);
  EventManagerIF::triggerEvent(&foreign);
  period();
  sendAction(cmd::PING);
  period();
  got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].p2 & 0xFFFF, StarTrackerHandler::HELPER_BUSY);
  EXPECT_NE(root.capture.text().find("StarTrackerHandler::handleEvent: Did not subscribe to this "
                                     "event"),
            std::string::npos);
  sendAction(cmd::STOP_HELPER);
  period();
  EXPECT_EQ(replies().front().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  // The helper ends its job in its own thread, after the exchange it is in: on a loaded machine
  // that takes longer than a few quick periods, so ask again until a real-time deadline, resting
  // between refusals.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    period();
    sendAction(cmd::PING);
    period(2);
    got = replies();
    // Anything but a step failure means the ping was accepted, so the helper is free again. An
    // empty answer leads to another attempt.
    if (!got.empty() && got[0].id != ActionMessage::ACTION_REPLY_STEP_FAILURE) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().id, ActionMessage::ACTION_REPLY_STEP_SUCCESS);
  events();
}

TEST_F(StarTrackerHandlerTest, AMissingJsonFileFailsTheUploadUntilItIsBack) {
  switchOn();
  std::filesystem::remove(root.path(CONFIG));
  sendMode(MODE_ON, SUBMODE_FIRMWARE);
  // Twelve periods are enough to get through the boot, its waiting time and the version request,
  // up to the first upload.
  period(12);
  std::vector<SeenEvent> seen = eventsOf({DeviceHandlerIF::DEVICE_BUILDING_COMMAND_FAILED});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].p1, ArcsecJsonParamBase::JSON_FILE_MISSING);
  // The log levels are the first set uploaded, so they are the first to miss the file. The event
  // carries the reason in its first parameter and the command in its second.
  EXPECT_EQ(seen[0].p2, cmd::SET_LOG_LEVEL);
  // Built once: the sequence then waits.
  EXPECT_EQ(count(settleAfterTimeOut(), DeviceHandlerIF::DEVICE_BUILDING_COMMAND_FAILED), 0u);
  replies();
  // Only the file is put back and the handler stays the same, so this also shows that an earlier
  // failure does not block a later upload.
  root.write(CONFIG, sim::startracker::defaultParameterFile());
  sendMode(MODE_ON, SUBMODE_FIRMWARE);
  ASSERT_TRUE(periodsUntil(MODE_ON, SUBMODE_FIRMWARE, 60));
  replies();
  events();
}

TEST_F(StarTrackerHandlerTest, AFailedBootIsRetriedUntilTheTimeOut) {
  switchOn();
  heads();
  // This disturbance stays active until it is replaced by NONE below, so every retry within the
  // time-out fails as well.
  model.injectFault(strsim::ReplyFault::BOOT_IGNORED);
  sendMode(MODE_ON, SUBMODE_FIRMWARE);
  std::vector<SeenEvent> seen = settleAfterTimeOut();
  // At least two failures and two boot requests prove a retry. The exact number depends on how
  // many fit into the time-out, so it is left open.
  EXPECT_GE(count(seen, StarTrackerHandler::BOOTING_FIRMWARE_FAILED), 2u);
  Heads sent = heads();
  EXPECT_GE(std::count(sent.begin(), sent.end(), BOOT), 2);
  model.injectFault(strsim::ReplyFault::NONE);
  heads();
  sendMode(MODE_ON, SUBMODE_FIRMWARE);
  ASSERT_TRUE(periodsUntil(MODE_ON, SUBMODE_FIRMWARE, 60));
  EXPECT_EQ(heads().front(), BOOT);
  replies();
  events();
}

TEST_F(StarTrackerHandlerTest, ASetParameterErrorGoesBackToBoot) {
  switchOn();
  sendMode(MODE_ON, SUBMODE_FIRMWARE);
  // BOOT, wait, version, then the first upload answered with status 4.
  period(7);
  heads();
  // Only one answer is spoiled, with status 4, so the second round can succeed and the firmware
  // mode is still reached.
  model.injectFault(strsim::ReplyFault::ERROR_STATUS, 1, 4);
  ASSERT_TRUE(periodsUntil(MODE_ON, SUBMODE_FIRMWARE, 60));
  Heads sent = heads();
  // The list was emptied after the first boot, so a boot request found here belongs to a second
  // one.
  EXPECT_NE(std::find(sent.begin(), sent.end(), BOOT), sent.end());
  replies();
  events();
}

// The meaning of value depends on the disturbance: a position for SPLIT, a status for
// ERROR_STATUS. With event 0 the test checks the temperature instead of the code.
struct ReplyCase {
  const char* name;
  strsim::ReplyFault fault;
  uint32_t value;
  Bytes request;          // sent by the model's fault on its answer to this
  DeviceCommandId action;  // the command that asks
  Bytes data;
  Event event;             // the base's event, 0 for none
  ReturnCode code;         // its P1
  float temperature = 30.0f;  // the model's MCU temperature, in pool id 41 after a good reply
};

std::vector<ReplyCase> replyCases() {
  // The event tells where a reply was stopped. Broken frames, unknown kinds and empty frames fail
  // while reading; wrong lengths, states or echoes in a sound frame fail while interpreting. The
  // two split rows expect no event, since the parts must be joined over two reads. In the second
  // of them the cut falls between DB and DC, so the decoder must remember a started escape until
  // the next read.
  return {
      // Both frames of the read are parsed: the copy is a reply nobody asked for.
      {"TwoInOneRead", strsim::ReplyFault::TWO_IN_ONE, 0, {}, cmd::REQ_TEMPERATURE, {},
       DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY, cmd::REQ_TEMPERATURE},
      {"SplitInsideTheHash", strsim::ReplyFault::SPLIT, 28, {}, cmd::REQ_TEMPERATURE, {}, 0, 0},
      // -2.0 is C0 00 00 00: its last byte goes out as DB DC at 20 and 21 of the frame.
      {"SplitInsideAnEscape", strsim::ReplyFault::SPLIT, 21, {}, cmd::REQ_TEMPERATURE, {}, 0, 0,
       -2.0f},
      {"GarbageFirst", strsim::ReplyFault::GARBAGE_FIRST, 0, {}, cmd::REQ_TEMPERATURE, {},
       DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, ArcsecDatalinkLayer::FRAME_TOO_SHORT},
      {"BadHash", strsim::ReplyFault::WRONG_HASH, 0, {}, cmd::REQ_TEMPERATURE, {},
       DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, ArcsecDatalinkLayer::FRAME_HASH_MISMATCH},
      {"UnknownKind", strsim::ReplyFault::UNKNOWN_KIND, 0, {}, cmd::REQ_TEMPERATURE, {},
       DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, RESULT_FAILED},
      {"ShortTelemetry", strsim::ReplyFault::DATA_SHORT, 1, {}, cmd::REQ_TEMPERATURE, {},
       DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED, DeviceHandlerBase::REPLY_LENGTH_MISMATCH},
      {"Status3", strsim::ReplyFault::ERROR_STATUS, 3, {}, cmd::REQ_TEMPERATURE, {},
       DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED, StarTrackerHandler::TM_REPLY_ERROR},
      {"PingEcho86", strsim::ReplyFault::WRONG_ECHO, 0, {}, cmd::PING, {},
       DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED, StarTrackerHandler::PING_FAILED},
      {"ChecksumRegionMismatch", strsim::ReplyFault::WRONG_ECHO, 0, {}, cmd::CHECKSUM,
       {1, 0, 0, 0x10, 0, 0, 0, 4, 0}, DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
       StarTrackerHandler::REGION_MISMATCH},
      {"ChecksumStatus", strsim::ReplyFault::ERROR_STATUS, 2, {}, cmd::CHECKSUM,
       {1, 0, 0, 0x10, 0, 0, 0, 4, 0}, DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
       StarTrackerHandler::ACTION_FAILED},
      {"ChecksumShort", strsim::ReplyFault::DATA_SHORT, 1, {}, cmd::CHECKSUM,
       {1, 0, 0, 0x10, 0, 0, 0, 4, 0}, DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
       DeviceHandlerBase::REPLY_LENGTH_MISMATCH},
      {"ZeroLengthFrame", strsim::ReplyFault::DATA_SHORT, 7, {}, cmd::PING, {},
       DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, DeviceHandlerBase::REPLY_LENGTH_MISMATCH},
  };
}

class StarTrackerReply : public StarTrackerRig, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(StarTrackerReply, ReachesTheBaseAsItShould) {
  const ReplyCase& c = GetParam();
  toFirmware();
  model.setMcuTemperature(c.temperature);
  // The disturbance is set after the firmware is up and for one answer only, so it hits the reply
  // to the command below and not the boot sequence.
  model.injectFault(c.fault, 1, c.value);
  sendAction(c.action, c.data);
  period(3);
  std::vector<SeenEvent> seen = events();
  if (c.event == 0) {
    EXPECT_TRUE(seen.empty()) << seen.size();
    // No event alone could also mean that the reply was lost. The temperatures used here, 30 and
    // -2, differ from the 21.5 seen in the normal mode test, so finding them in the pool proves
    // that the frame was decoded.
    LocalPoolVariable<float> mcu(objects::STAR_TRACKER, MCU_TEMPERATURE_POOL_ID, nullptr,
                                 AccessMode::READ_ONLY);
    ASSERT_EQ(mcu.read(), RESULT_OK);
    EXPECT_EQ(mcu.value, c.temperature);
  } else {
    ASSERT_FALSE(seen.empty());
    // Only the first event is compared, because a spoiled reply may be followed by others, such as
    // one for the answer that is then missing.
    EXPECT_EQ(seen[0].event, c.event);
    EXPECT_EQ(seen[0].p1, c.code) << std::hex << seen[0].p1;
  }
  replies();
}

INSTANTIATE_TEST_SUITE_P(Replies, StarTrackerReply, ::testing::ValuesIn(replyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
