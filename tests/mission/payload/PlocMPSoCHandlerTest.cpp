/*
 * Drives the MPSoC handler by commander messages against simulated devices and checks three
 * things: what reaches the MPSoC, what the commander is told and which events are raised. Each
 * case starts with bootMpsoc, which leaves the MPSoC on and drops the replies and events of the
 * boot. An action then goes out as a telecommand, the model answers with an acknowledgement and an
 * execution report, some commands bring a data report too, and mpsocAct returns the reply that
 * ended the action. Faults set on the model bend the answers of one APID or of the whole line, and
 * are cleared before a case shows that normal traffic works again. Time limits are real time,
 * fitted to handler cycles of 0.2 s.
 */
#include "mission/payload/PlocMPSoCHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "mission/obc/GroundPath.h"
#include "mission/obc/SdCardManager.h"
#include "tests/mission/payload/MpsocRig.h"
#include "tests/support/CaptureStdout.h"

using sim::payload::MpsocFaults;
using sim::payload::SupervisorFaults;
using testsupport::CaptureStdout;
using testsupport::Received;
using testsupport::SeenEvent;
namespace AM = ActionMessage;
using DH = DeviceHandlerIF;

namespace {

// One accepted command: the action data as the commander gives it, and the APID and payload the
// model must receive for it. The two differ where the handler cuts, pads or wraps the data.
struct Wire {
  const char* name;
  ActionId command;
  std::vector<uint8_t> data;
  uint16_t apid;
  std::vector<uint8_t> payload;
};

// One refused command: the code it must give and, where one is checked, the line it must print.
struct Refusal {
  const char* name;
  ActionId command;
  std::vector<uint8_t> data;
  ReturnCode code;
  const char* line;  // nullptr: none expected
};

// Makes memory write data: the address 0x00001000, the word count in two bytes, high byte first,
// then filler bytes that hold their own index. memWrite(1, 10) is 00 00 10 00 00 01 06 07 08 09.
// `words` and `size` are independent on purpose, so a count that disagrees with the data can be
// made.
std::vector<uint8_t> memWrite(uint16_t words, size_t size) {
  std::vector<uint8_t> d = {0x00, 0x00, 0x10, 0x00, static_cast<uint8_t>(words >> 8),
                            static_cast<uint8_t>(words)};
  while (d.size() < size) d.push_back(static_cast<uint8_t>(d.size()));
  // Matters only for a size below the six fixed bytes; otherwise the loop has already reached it.
  d.resize(size);
  return d;
}

}  // namespace

// Sends each command through the whole path and compares what the model received. Replay stop,
// command 12, has no payload and serves as the plain command in later cases.
TEST_F(MpsocHandlerTest, TelecommandsCarryTheirPayloads) {
  bootMpsoc();
  // Where data and payload differ, the handler has reshaped them. A memory write of 13 bytes with
  // one word is cut to 6 + 4 = 10. Texts and replay sequences gain a closing zero, and the two
  // downlink bytes gain two zeros. A camera command gets a carriage return and a two-byte length
  // in front that counts it: two characters give 3. Without data the camera payload stays empty.
  const Wire cases[] = {
      {"mem write", 1, memWrite(1, 10), 0x114, memWrite(1, 10)},
      {"mem write sized by n", 1, memWrite(1, 13), 0x114, memWrite(1, 10)},
      {"mem read", 2, {0, 0, 0x10, 0, 0, 1}, 0x115, {0, 0, 0x10, 0, 0, 1}},
      {"text", 10, {'a', 'b', 'c'}, 0x11C, {'a', 'b', 'c', 0}},
      {"empty text", 10, {}, 0x11C, {0}},
      {"replay start", 11, {1}, 0x110, {1}},
      {"replay stop", 12, {}, 0x111, {}},
      {"replay stop ignores data", 12, {9, 9}, 0x111, {}},
      {"replay sequence", 13, {1, 2, 3}, 0x112, {1, 2, 3, 0}},
      {"downlink on", 14, {5, 9}, 0x113, {5, 9, 0, 0}},
      {"downlink off", 15, {}, 0x124, {}},
      {"replay mode", 16, {}, 0x11F, {}},
      {"camera", 17, {0x41, 0x42}, 0x12C, {0x00, 0x03, 0x41, 0x42, 0x0D}},
      {"bare camera", 17, {}, 0x12C, {}},
      {"idle", 18, {}, 0x11E, {}},
  };
  for (const Wire& c : cases) {
    SCOPED_TRACE(c.name);
    // The model's list grows over all cases, so the difference shows that this command sent
    // exactly one telecommand.
    const size_t before = mpsocTcs().size();
    Received end = mpsocAct(c.command, c.data);
    EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
    // The execution report ends the command.
    EXPECT_EQ(end.p1, mpsoc::EXE_REPORT);
    ASSERT_EQ(mpsocTcs().size(), before + 1);
    EXPECT_EQ(lastTc().apid, c.apid);
    EXPECT_EQ(lastTc().payload, c.payload);
    EXPECT_TRUE(lastTc().crcGood);
  }
  // Checked once for the whole run: no telecommand counted as bad by the model, and no reply out
  // of sequence.
  EXPECT_EQ(mpsocModel->badTelecommands(), 0u);
  EXPECT_TRUE(mpsocEventsOf({mpsoc::MPSOC_HANDLER_SEQUENCE_COUNT_MISMATCH}).empty());
}

// Each build must fail with its own code and leave the sequence count as it was; a count used up
// by a refused command would leave a gap before the next telecommand.
TEST_F(MpsocHandlerTest, RefusedBuildsSendNothingAndKeepTheCount) {
  bootMpsoc();
  // Called in the test's thread, with the task stopped: action data beyond the rig's store.
  stopTask();
  // The sizes sit next to their limits. One word needs 6 + 4 = 10 bytes, so 9 is short; two words
  // need 14, so 13 is short although it passes the minimum. 254 words need 6 + 1016 = 1022, which
  // passes the length checks and is refused only when the packet does not fit its buffer. 0x01F8
  // is the 504 words of the memory read.
  const Refusal cases[] = {
      {"mem write short", 1, memWrite(1, 9), mpsoc::MPSOC_INVALID_LENGTH,
       "TcMemWrite: Length 9 smaller than minimum 10"},
      {"mem write long", 1, memWrite(1, 1023), mpsoc::MPSOC_INVALID_LENGTH,
       "TcMemWrite: Length 1023 larger than allowed 1022"},
      {"mem write without data", 1, {}, mpsoc::MPSOC_INVALID_LENGTH,
       "TcMemWrite: Length 0 smaller than minimum 10"},
      {"mem write short of n", 1, memWrite(2, 13), mpsoc::MPSOC_INVALID_LENGTH, nullptr},
      {"mem write beyond the buffer", 1, memWrite(254, 1022),
       SerializeIF::SERIALIZE_BUFFER_TOO_SHORT, nullptr},
      {"mem read short", 2, {0, 0, 0, 0, 1}, mpsoc::MPSOC_INVALID_LENGTH, nullptr},
      {"mem read without data", 2, {}, mpsoc::MPSOC_INVALID_LENGTH, nullptr},
      {"mem read of 504 words", 2, {0, 0, 0, 0, 0x01, 0xF8}, mpsoc::MPSOC_INVALID_LENGTH,
       nullptr},
      {"text of 151", 10, std::vector<uint8_t>(151, 'x'), mpsoc::MPSOC_TEXT_TOO_LONG, nullptr},
      {"replay value 2", 11, {2}, mpsoc::MPSOC_INVALID_PARAMETER,
       "TcReplayStart::checkData: Invalid replay value"},
      {"replay start without data", 11, {}, mpsoc::MPSOC_INVALID_LENGTH,
       "TcReplayStart: Command has invalid length 0"},
      {"replay start of 2", 11, {0, 1}, mpsoc::MPSOC_INVALID_LENGTH,
       "TcReplayStart: Command has invalid length 2"},
      {"replay sequence without data", 13, {}, mpsoc::MPSOC_INVALID_LENGTH,
       "TcReplayWriteSeq: Command has invalid length 0"},
      {"replay sequence of 258", 13, std::vector<uint8_t>(258, 1), mpsoc::MPSOC_INVALID_LENGTH,
       "TcReplayWriteSeq: Command has invalid length 258"},
      {"JESD mode 6", 14, {6, 0}, mpsoc::INVALID_JESD_MODE,
       "TcDwonlinkPwrOn::modeCheck: Invalid JESD mode"},
      {"lane rate 10", 14, {0, 10}, mpsoc::INVALID_LANE_RATE, nullptr},
      {"downlink on of 1", 14, {5}, mpsoc::MPSOC_INVALID_LENGTH,
       "TcDownlinkPwrOn: Command has invalid length 1"},
      {"downlink on without data", 14, {}, mpsoc::MPSOC_INVALID_LENGTH,
       "TcDownlinkPwrOn: Command has invalid length 0"},
      {"camera of 11", 17, std::vector<uint8_t>(11, 'c'), mpsoc::MPSOC_INVALID_LENGTH, nullptr},
      {"unknown", 99, {}, DeviceHandlerBase::COMMAND_NOT_IN_MAP, nullptr},
  };
  const uint16_t count = mpsoc->getSequenceCount();
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, as several cases print similar lines and an earlier one must
    // not satisfy a later check.
    CaptureStdout out;
    // The direct call returns the code itself, where a commanded action would report it in a step
    // failure reply.
    EXPECT_EQ(mpsoc->executeActionCommand(c.command, NO_QUEUE, c.data.data(), c.data.size()),
              c.code);
    EXPECT_EQ(mpsoc->getSequenceCount(), count);
    if (c.line != nullptr) {
      EXPECT_NE(out.text().find(std::string(c.line) + "\n"), std::string::npos) << out.text();
    }
  }
  // The boot goes through the supervisor and sends the MPSoC nothing, so the list must be empty
  // and not merely unchanged.
  EXPECT_TRUE(mpsocTcs().empty());
}

// Telecommands and replies share one running count, so a complete exchange uses three numbers: 0
// with replies 1 and 2, then 3 with 4 and 5, then 6.
TEST_F(MpsocHandlerTest, CountsRunFromZeroFollowTheRepliesAndResynchronise) {
  bootMpsoc();
  EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_EQ(lastTc().sequenceCount, 0);
  // Acknowledgement 1 and execution report 2: the next carries 3.
  EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_EQ(lastTc().sequenceCount, 3);
  // A failed build leaves the count to the next telecommand.
  EXPECT_EQ(mpsocAct(11, {2}).id, AM::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  // Still 6, the number after the last execution report; the refused command in between used none.
  EXPECT_EQ(lastTc().sequenceCount, 6);
  // Reset: the next carries 1; its execution report comes with 5 where 3 is due.
  EXPECT_EQ(mpsocAct(mpsoc::OBSW_RESET_SEQ_COUNT).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  // The skew adds 2 to the count of the execution report. The telecommand carries 1 and the
  // acknowledgement 2, so 3 is due and 5 arrives.
  mpsocModel->setFaults(faultFor(0x111, [](MpsocFaults& f) { f.exeSkew = 2; }));
  EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_EQ(lastTc().sequenceCount, 1);
  // The event holds the count that was due, then the one received. The command itself still
  // succeeds.
  EXPECT_EQ(mpsocEventsOf({mpsoc::MPSOC_HANDLER_SEQUENCE_COUNT_MISMATCH}),
            (std::vector<SeenEvent>{{mpsoc::MPSOC_HANDLER_SEQUENCE_COUNT_MISMATCH, 3, 5}}));
  mpsocModel->setFaults({});
  EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  // The handler has taken over the received 5 and goes on with 6; from its own count it would have
  // sent 4.
  EXPECT_EQ(lastTc().sequenceCount, 6);
}

// Breaks one report at a time and checks the end reply, the event and the printed line, then that
// the ended command leaves nothing waiting.
TEST_F(MpsocHandlerTest, FailureReportsEndTheCommandWithTheirCodes) {
  bootMpsoc();
  // `endedBy` is the report named in the end reply, `code` its error code, and `p2` the second
  // parameter of `event`.
  struct Case {
    const char* name;
    std::function<void(MpsocFaults&)> fault;
    ActionId endedBy;
    ReturnCode code;
    Event event;
    uint32_t p2;
    const char* line;
  };
  // The two kinds of failure differ. A failed acknowledgement hands the MPSoC's status to the
  // commander as the code; a failed execution gives a fixed code, and its status is found only in
  // the event. A bad CRC likewise raises the handler's own event for the acknowledgement but the
  // general interpreting failure for the execution report. Status 1509 has no text, so its line
  // ends after the colon.
  const Case cases[] = {
      {"ack failure", [](MpsocFaults& f) { f.ackStatus = 1505; }, mpsoc::ACK_REPORT, 1505,
       mpsoc::ACK_FAILURE, 1505, "Verification report status: TC not allowed in this mode\n"},
      {"ack failure without text", [](MpsocFaults& f) { f.ackStatus = 1509; }, mpsoc::ACK_REPORT,
       1509, mpsoc::ACK_FAILURE, 1509, "Verification report status: \n"},
      {"exe failure", [](MpsocFaults& f) { f.exeStatus = 1507; }, mpsoc::EXE_REPORT,
       mpsoc::MPSOC_EXE_FAILURE_RECEIVED, mpsoc::EXE_FAILURE, 1507,
       "Verification report status: Flash mount failed\n"},
      {"ack crc", [](MpsocFaults& f) { f.ackCrc = true; }, mpsoc::ACK_REPORT,
       mpsoc::MPSOC_CRC_FAILURE, mpsoc::MPSOC_HANDLER_CRC_FAILURE, 0,
       "PlocMPSoCHandler::handleAckReport: CRC failure\n"},
      {"exe crc", [](MpsocFaults& f) { f.exeCrc = true; }, mpsoc::EXE_REPORT,
       mpsoc::MPSOC_CRC_FAILURE, DH::DEVICE_INTERPRETING_REPLY_FAILED, mpsoc::EXE_REPORT,
       "PlocMPSoCHandler::handleExecutionReport: CRC failure\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mpsocModel->setFaults(faultFor(0x111, c.fault));
    CaptureStdout out;
    Received end = mpsocAct(12);
    EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_FAILURE) << describe();
    EXPECT_EQ(end.p1, c.endedBy);
    EXPECT_EQ(codeOf(end), c.code);
    auto seen = mpsocEventsOf({c.event});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].p2, c.p2);
    // These two events name the failed command, 12, in their first parameter; for the CRC events
    // that parameter is not checked.
    if (c.event == mpsoc::ACK_FAILURE || c.event == mpsoc::EXE_FAILURE) {
      EXPECT_EQ(seen[0].p1, 12u);
    }
    EXPECT_NE(out.text().find(c.line), std::string::npos) << out.text();
    // Nothing more comes for the ended command: no time-out after it.
    got.clear();
    // This wait is meant to run out. An execution report still awaited would time out after 3
    // cycles of 0.2 s, well within the second, and show up here as another failure.
    EXPECT_FALSE(waitFor([&] { return !repliesOf(AM::ACTION_REPLY_COMPLETION_FAILURE,
                                                 mpsoc::EXE_REPORT).empty(); },
                         1000));
    EXPECT_TRUE(mpsocEventsOf({DH::DEVICE_MISSED_REPLY}).empty());
  }
  // The line still works afterwards.
  mpsocModel->setFaults({});
  EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
}

// Replies with an APID the handler does not know are dropped before they are counted, so the
// command ends by time-out and the next telecommand follows directly on the last one sent.
TEST_F(MpsocHandlerTest, AnUnknownApidDropsTheReadAndLeavesTheCount) {
  bootMpsoc();
  EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);  // carries 0, replies 1, 2
  mpsocModel->setFaults(faultFor(0x111, [](MpsocFaults& f) { f.unknownApid = true; }));
  CaptureStdout out;
  Received end = mpsocAct(12);  // carries 3
  EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_FAILURE);
  EXPECT_EQ(codeOf(end), DeviceHandlerBase::REPLY_TIMEOUT);
  auto failed = mpsocEventsOf({DH::DEVICE_READING_REPLY_FAILED});
  // Not an exact number, since the two replies may arrive in one read or in several.
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0].p1, mpsoc::MPSOC_INVALID_APID);
  mpsocModel->setFaults({});
  EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  // One more than the 3 just sent. Had the dropped replies been counted, it would be 6.
  EXPECT_EQ(lastTc().sequenceCount, 4);
}

// Asks for four words at 0x100. The commander must get the address and word count back, followed
// by the 16 bytes the model holds there: 22 bytes in all.
TEST_F(MpsocHandlerTest, MemoryReadHandsTheReportsDataToTheCommander) {
  bootMpsoc();
  Received end = mpsocAct(2, {0x00, 0x00, 0x01, 0x00, 0x00, 0x04});
  EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
  EXPECT_EQ(end.p1, mpsoc::EXE_REPORT);
  Bytes expected = {0x00, 0x00, 0x01, 0x00, 0x00, 0x04};
  const Bytes words = mpsocModel->memory(0x100, 16);
  expected.insert(expected.end(), words.begin(), words.end());
  EXPECT_EQ(dataOf(mpsoc::TM_MEMORY_READ_REPORT), expected);  // 6 + 4n bytes

  // A report with a bad CRC still goes on, the failure as an event.
  mpsocModel->setFaults(faultFor(0x115, [](MpsocFaults& f) { f.reportCrc = true; }));
  end = mpsocAct(2, {0x00, 0x00, 0x01, 0x00, 0x00, 0x01});
  EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  // One word: 6 + 4 bytes, delivered in spite of the bad CRC. The commander's replies show nothing
  // of the failure, so the event below is its only sign.
  EXPECT_EQ(dataOf(mpsoc::TM_MEMORY_READ_REPORT).size(), 10u);
  auto failed = mpsocEventsOf({DH::DEVICE_INTERPRETING_REPLY_FAILED});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].p1, mpsoc::MPSOC_CRC_FAILURE);
  EXPECT_EQ(failed[0].p2, mpsoc::TM_MEMORY_READ_REPORT);
}

// Covers the camera's data report in three forms: normal, ahead of a late acknowledgement, and
// empty.
TEST_F(MpsocHandlerTest, CameraReportGoesToTheCommanderAndAnEmptyOneIsRefused) {
  bootMpsoc();
  Received end = mpsocAct(17, {0x41, 0x42});
  EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
  // The report is 0x41, 0x42, 0x0D and two CRC bytes. Its data length field is 6: the two bytes
  // before the command plus these five, less one.
  Bytes data = dataOf(mpsoc::TM_CAM_CMD_RPT);
  // From byte 8, the data length field - 1 bytes: the command, its carriage return, the CRC.
  ASSERT_EQ(data.size(), 5u);
  // The last two bytes are the CRC, so only the command and its carriage return are compared.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 3), (Bytes{0x41, 0x42, 0x0D}));

  // The acknowledgement a read after the camera's report is still read.
  mpsocModel->setFaults(faultFor(0x12C, [](MpsocFaults& f) { f.ackLateMs = 250; }));
  // The 250 ms are longer than a cycle of 0.2 s, which puts the acknowledgement in a later read
  // than the report. The command must stay open for it.
  end = mpsocAct(17, {0x43});
  EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
  EXPECT_EQ(end.p1, mpsoc::EXE_REPORT);
  EXPECT_EQ(dataOf(mpsoc::TM_CAM_CMD_RPT).size(), 4u);

  mpsocModel->setFaults(faultFor(0x12C, [](MpsocFaults& f) { f.emptyCamera = true; }));
  end = mpsocAct(17, {0x41});
  // mpsocAct cleared the earlier replies, so this looks at the empty report's command alone.
  EXPECT_TRUE(repliesOf(AM::ACTION_REPLY_DATA, mpsoc::TM_CAM_CMD_RPT).empty());
  auto failed = mpsocEventsOf({DH::DEVICE_INTERPRETING_REPLY_FAILED});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].p1, SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(failed[0].p2, mpsoc::TM_CAM_CMD_RPT);
}

// The action data is the on-board path, a zero byte, the MPSoC path and another zero byte. Each
// case breaks this form, a length limit or the rule that the file must lie on a card, and the
// refusal must come before the helper is given a job.
TEST_F(MpsocHandlerTest, FlashWriteChecksItsPathsBeforeTheHelperStarts) {
  bootMpsoc();
  const std::string file = "/mnt/sd0/ploc/a.bin";
  std::ofstream(root.path(file)) << "abc";
  // A link on the card that leads out of it. The path through it begins like an allowed one, so
  // comparing its beginning is not enough; it has to be resolved.
  std::filesystem::create_symlink("/etc", root.path("/mnt/sd0/ploc/out"));
  // These two lack one part each: the first has no zero byte at all, the second ends the on-board
  // path but has no MPSoC path after it.
  Bytes noTerminator(file.begin(), file.end());
  Bytes onlyOne = noTerminator;
  onlyOne.push_back(0);
  const Refusal cases[] = {
      {"no data", mpsoc::TC_FLASHWRITE, {}, mpsoc::MPSOC_INVALID_LENGTH, nullptr},
      {"no terminator", mpsoc::TC_FLASHWRITE, noTerminator, mpsoc::MPSOC_INVALID_LENGTH,
       nullptr},
      {"no MPSoC path", mpsoc::TC_FLASHWRITE, onlyOne, mpsoc::MPSOC_INVALID_LENGTH, nullptr},
      {"data of 151", mpsoc::TC_FLASHWRITE,
       flashWriteData("/mnt/sd0/" + std::string(140, 'a'), "/mnt/f"),
       mpsoc::MPSOC_PATH_TOO_LONG, nullptr},
      {"on-board path of 151", mpsoc::TC_FLASHWRITE,
       Bytes(151, 'a'), mpsoc::MPSOC_PATH_TOO_LONG, nullptr},
      {"dot dot", mpsoc::TC_FLASHWRITE, flashWriteData("/mnt/sd0/../etc/passwd", "/f"),
       FilesystemHelper::PATH_NOT_ALLOWED, nullptr},
      {"outside the cards", mpsoc::TC_FLASHWRITE, flashWriteData("/etc/passwd", "/f"),
       FilesystemHelper::PATH_NOT_ALLOWED, nullptr},
      {"relative", mpsoc::TC_FLASHWRITE, flashWriteData("ploc/a.bin", "/f"),
       FilesystemHelper::PATH_NOT_ALLOWED, nullptr},
      {"symlink out", mpsoc::TC_FLASHWRITE, flashWriteData("/mnt/sd0/ploc/out/passwd", "/f"),
       FilesystemHelper::PATH_NOT_ALLOWED, nullptr},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Received end = mpsocAct(c.command, c.data);
    EXPECT_EQ(end.id, AM::ACTION_REPLY_STEP_FAILURE);
    EXPECT_EQ(codeOf(end), c.code);
    EXPECT_FALSE(mpsoc->helperBusy());
  }
  // No helper task runs in this case, so nothing could have worked off a started job before this
  // check.
  EXPECT_EQ(mpsocHelper->getJob(), PlocMPSoCHelper::Job::IDLE);
  EXPECT_TRUE(mpsocTcs().empty());
}

// While the helper has the line, commands that need the MPSoC or the count are refused, but
// switching the UART line must still work.
TEST_F(MpsocHandlerTest, WhileAFlashWriteRunsOnlyTheLineCommandsAreTaken) {
  bootMpsoc();
  startHelperTask();
  // A silent MPSoC keeps the job running.
  MpsocFaults silent;
  silent.silent = true;
  mpsocModel->setFaults(silent);
  std::ofstream(root.path("/mnt/sd0/ploc/a.bin")) << "abc";
  Received end =
      mpsocAct(mpsoc::TC_FLASHWRITE, flashWriteData("/mnt/sd0/ploc/a.bin", "/mnt/flash/a.bin"));
  // Success here means that the job was taken, not that the file was written: the helper is still
  // busy with it.
  EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
  EXPECT_TRUE(mpsoc->helperBusy());
  // The same data is accepted in TelecommandsCarryTheirPayloads, so the refusal comes from the
  // busy helper and not from the parameter.
  end = mpsocAct(11, {1});
  EXPECT_EQ(end.id, AM::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(codeOf(end), mpsoc::MPSOC_HELPER_BUSY);
  EXPECT_EQ(codeOf(mpsocAct(mpsoc::OBSW_RESET_SEQ_COUNT)), mpsoc::MPSOC_HELPER_BUSY);
  // The line's switch still answers.
  EXPECT_EQ(mpsocAct(mpsoc::RELEASE_UART_TX).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  // Releasing takes the line low, and the tristate command below takes it high again. The model
  // answers only while the line is high, so this cuts the connection for the time between.
  EXPECT_FALSE(mpsocLineHigh());
  EXPECT_EQ(mpsocAct(mpsoc::SET_UART_TX_TRISTATE).id, AM::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_TRUE(mpsocLineHigh());
}

// Leaves out the execution report and measures how long the handler waits. The usual 3 cycles are
// 0.6 s, the downlink's 14 are 2.8 s and the replay sequence's 80 are 16 s.
TEST_F(MpsocHandlerTest, ReplaySequenceAndDownlinkExecutionReportsHaveLongerDelays) {
  bootMpsoc();
  mpsocModel->setFaults(faultFor(0x113, [](MpsocFaults& f) { f.exeSilent = true; }));
  // 14 cycles of 0.2 s, not 3: nothing ends within 2 s of real time, the time-out by 6 s.
  got.clear();
  // Taken before the command goes out, so the measured time includes its way to the handler and
  // the acknowledgement. The lower bound of 2 s still lies far above the usual 0.6 s.
  const auto sent = std::chrono::steady_clock::now();
  mpsocAction(mpsoc::TC_DOWNLINK_PWR_ON, {0, 0});
  Received end = awaitEnd(mpsoc::TC_DOWNLINK_PWR_ON, 6000);
  const auto waited = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_FAILURE) << describe();
  EXPECT_EQ(end.p1, mpsoc::EXE_REPORT);
  EXPECT_EQ(codeOf(end), DeviceHandlerBase::REPLY_TIMEOUT);
  EXPECT_GE(waited, std::chrono::seconds(2));
  // 80 cycles: still waiting where 14 had ended.
  mpsocModel->setFaults(faultFor(0x112, [](MpsocFaults& f) { f.exeSilent = true; }));
  got.clear();
  mpsocAction(mpsoc::TC_REPLAY_WRITE_SEQUENCE, {1});
  // 4 s lies between 2.8 s and 16 s, so this wait must run out.
  end = awaitEnd(mpsoc::TC_REPLAY_WRITE_SEQUENCE, 4000);
  // An id of 0 means that no end reply came in that time.
  EXPECT_EQ(end.id, 0u) << describe();
  // Shows that the telecommand did go out, so the missing end is a wait for the report and not a
  // command that never started.
  EXPECT_EQ(lastTc().apid, 0x112);
}

// The handler does not join the halves of a packet from two reads. The command must then end with
// a time-out and an event that says why, and the line must be usable afterwards.
TEST_F(MpsocHandlerTest, AReportSplitAcrossReadsEndsTheCommandWithAReportedFailure) {
  bootMpsoc();
  // Each report in two writes 300 ms apart: a read holds half a packet.
  mpsocModel->setFaults(faultFor(0x111, [](MpsocFaults& f) { f.splitMs = 300; }));
  Received end = mpsocAct(12);
  EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_FAILURE) << describe();
  EXPECT_EQ(codeOf(end), DeviceHandlerBase::REPLY_TIMEOUT);
  auto failed = mpsocEventsOf({DH::DEVICE_READING_REPLY_FAILED});
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0].p1, SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  // The next command's flush drops what is left; it goes through.
  mpsocModel->setFaults({});
  // The model may still have delayed halves to send. The flush can drop only what has already
  // arrived, so a half sent after it would land among the next command's replies.
  ASSERT_TRUE(mpsocModel->waitUntilSent(2000));
  EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
}


// The reverse of the busy helper: here the handler itself still waits for a report, and a flash
// write must be refused until that wait is over. The same data is sent twice, refused first and
// taken later, so only the open command can make the difference.
TEST_F(MpsocHandlerTest, AFlashWriteWaitsUntilNoCommandAwaitsItsReports) {
  bootMpsoc();
  startHelperTask();
  std::ofstream(root.path("/mnt/sd0/ploc/a.bin")) << "abc";
  const Bytes flash = flashWriteData("/mnt/sd0/ploc/a.bin", "/mnt/flash/a.bin");
  // Acknowledged, its execution report awaited for 14 cycles: the helper would take that report
  // for its own file open.
  mpsocModel->setFaults(faultFor(0x113, [](MpsocFaults& f) { f.exeSilent = true; }));
  got.clear();
  mpsocAction(mpsoc::TC_DOWNLINK_PWR_ON, {0, 0});
  // The step success marks the acknowledgement. Waiting for it makes sure that the flash write
  // arrives while only the execution report is outstanding.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& r : got) {
      if (r.id == AM::ACTION_REPLY_STEP_SUCCESS) return true;
    }
    return false;
  }));
  const size_t sent = mpsocTcs().size();
  got.clear();
  mpsocAction(mpsoc::TC_FLASHWRITE, flash);
  Received end = awaitEnd(mpsoc::TC_FLASHWRITE);
  EXPECT_EQ(end.id, AM::ACTION_REPLY_STEP_FAILURE) << describe();
  EXPECT_EQ(end.p1, mpsoc::TC_FLASHWRITE);
  // DEVICE_BUSY, not MPSOC_HELPER_BUSY: the open command blocks the line, and the helper is idle.
  EXPECT_EQ(codeOf(end), DeviceHandlerBase::DEVICE_BUSY);
  EXPECT_FALSE(mpsoc->helperBusy());
  EXPECT_EQ(mpsocHelper->getJob(), PlocMPSoCHelper::Job::IDLE);
  // The refused flash write put no telecommand on the line.
  EXPECT_EQ(mpsocTcs().size(), sent);
  // Once that command has timed out, the flash write is taken.
  end = awaitEnd(mpsoc::TC_DOWNLINK_PWR_ON, 6000);
  // The replies were last cleared before the flash write, so a time-out that came in the meantime
  // is still found.
  EXPECT_EQ(codeOf(end), DeviceHandlerBase::REPLY_TIMEOUT) << describe();
  mpsocModel->setFaults({});
  EXPECT_EQ(mpsocAct(mpsoc::TC_FLASHWRITE, flash).id, AM::ACTION_REPLY_COMPLETION_SUCCESS)
      << describe();
  EXPECT_TRUE(mpsoc->helperBusy());
}

// Four words are asked for, so a report must carry 6 + 16 = 22 bytes of data. The model sends 14,
// 30 or 6 instead, each with a word count other than the one requested.
TEST_F(MpsocHandlerTest, AMemoryReadReportOfAnotherLengthIsRefusedWhole) {
  bootMpsoc();
  struct Case {
    const char* name;
    int words;  // in the report, for 4 asked
  };
  for (const Case c : {Case{"shorter", 2}, Case{"longer", 6}, Case{"empty", 0}}) {
    SCOPED_TRACE(c.name);
    mpsocModel->setFaults(
        faultFor(0x115, [&](MpsocFaults& f) { f.memoryReadWords = c.words; }));
    // Drops the events of the previous round, so the count below belongs to this one.
    mpsocEvents();
    Received end = mpsocAct(2, {0x00, 0x00, 0x01, 0x00, 0x00, 0x04});
    // The report is refused: nothing of it or of the packet behind it goes to the commander as
    // memory, and the memory read ends as failed.
    EXPECT_EQ(end.id, AM::ACTION_REPLY_COMPLETION_FAILURE) << describe();
    EXPECT_EQ(codeOf(end), DeviceHandlerBase::REPLY_TIMEOUT);
    EXPECT_TRUE(dataOf(mpsoc::TM_MEMORY_READ_REPORT).empty());
    size_t refused = 0;
    for (const SeenEvent& e : mpsocEvents()) {
      if (e.event == DH::DEVICE_READING_REPLY_FAILED) refused++;
    }
    // At least one, as the bytes behind the refused report may make further reads fail.
    EXPECT_GE(refused, 1u);
    mpsocModel->setFaults({});
    // Run inside the loop, so each wrong length must leave a line on which the next command
    // succeeds.
    EXPECT_EQ(mpsocAct(12).id, AM::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
  }
}
