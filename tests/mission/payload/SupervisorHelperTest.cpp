/*
 * Drives the supervisor helper's long jobs (image update, memory check, event buffer request) from
 * action command to final event, against a simulated supervisor on the serial line. The handler
 * takes the action and the helper works in a task of its own, so its outcome arrives later as
 * events, which helperEventsUntilEnd collects. While a job runs the helper owns the line and the
 * handler counts as busy. Tests that start another job therefore wait for helperBusy to drop
 * first. Results are judged by the telecommands the model received, its memory and the files on
 * the simulated card.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/core/memory/HasFileSystemIF.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "mission/obc/FilesystemHelper.h"
#include "mission/obc/GroundPath.h"
#include "mission/obc/SdCardManager.h"
#include "tests/mission/obc/HostilePaths.h"
#include "tests/mission/payload/SupervisorRig.h"
#include "tests/support/CaptureStdout.h"

using sim::payload::SupervisorFaults;
using testsupport::CaptureStdout;
using testsupport::SeenEvent;
using H = PlocSupvHelper;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes bytes(n);
  // The i >> 8 term keeps the pattern from repeating every 256 bytes. With seed 1, byte 0 is 1 and
  // byte 512 is 3, so two 512-byte packets that changed places would be noticed.
  for (size_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
  return bytes;
}

// Action 48's data: the name, its zero, memory id, start, bytes written, count, erase flag.
Bytes updateData(const std::string& file, uint32_t written = 0, uint8_t erase = 0) {
  Bytes d(file.begin(), file.end());
  d.push_back(0);
  d.push_back(3);  // memory id
  for (uint32_t v : {0x00001000u, written}) {
    // Both words go out with the highest byte first: 0x1000 becomes 00 00 10 00.
    for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(v >> shift));
  }
  // The count takes two bytes, high byte first. The first write packet is expected to carry this
  // 5.
  d.push_back(0);
  d.push_back(5);  // start sequence count
  d.push_back(erase);
  return d;
}

// Starts like updateData with the name, its zero, memory id 3 and address 0x1000, but ends there:
// a check has no progress, sequence count or erase flag.
Bytes checkData(const std::string& file) {
  Bytes d(file.begin(), file.end());
  d.push_back(0);
  d.push_back(3);
  for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(0x1000u >> shift));
  return d;
}

// The helper in its own PLOC_SUPV_HELPER task beside the handler's UART_PST task, on the same
// line; images on the simulated board's card 0, mounted.
class SupervisorHelperTest : public SupervisorRig {
 protected:
  void SetUp() override {
    SupervisorRig::SetUp();
    SdCardManager::singleton()->setActiveSdCard(sd::SLOT_0);
    testsupport::BoardRunRoot::run("q7hw sd info all > " + root.path("/tmp/sd_status.txt"));
    std::filesystem::create_directories(root.path("/mnt/sd0/ploc"));
    helperTask.reset(static_cast<PeriodicPosixTask*>(TaskFactory::singleton()->newPeriodicTask(
        "PLOC_SUPV_HELPER", 10, 16384, 1.0, nullptr)));
    // The helper is added before the task starts, so the very first period already runs it.
    ASSERT_EQ(helperTask->addComponent(objects::PLOC_SUPERVISOR_HELPER), RESULT_OK);
    ASSERT_EQ(helperTask->start(), RESULT_OK);
  }

  void TearDown() override {
    // The helper is woken first so that its task can come to an end. The rig goes last, because
    // the task may use the rig's objects until it has stopped.
    helper->wakeToExit();
    helperTask->stopForTests();
    SupervisorRig::TearDown();
  }

  std::string image(const std::string& name, const Bytes& bytes) {
    // The file is written below the run directory, while the returned path is the one the board
    // software uses. The temporary stream closes at the end of the statement, so the file is
    // complete before any action names it.
    std::ofstream(root.path("/mnt/sd0/ploc/" + name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return "/mnt/sd0/ploc/" + name;
  }

  // The helper's events until a final one; all of them in order.
  std::vector<SeenEvent> helperEventsUntilEnd(uint32_t deadlineMs = 10000) {
    std::vector<SeenEvent> seen;
    // The result of the wait is not looked at: after the deadline the caller gets whatever has
    // arrived, possibly nothing, and has to look for its event with has or find.
    waitFor(
        [&] {
          // Each poll fetches only the new events, so they are gathered in seen; progress events
          // usually arrive well before the final one.
          auto more = capture.take(objects::PLOC_SUPERVISOR_HELPER);
          seen.insert(seen.end(), more.begin(), more.end());
          for (const auto& e : seen) {
            const EventId id = event::getEventId(e.event);
            // Together with the next line this ends the wait on any id from 13600 to 13609 except
            // 13607. Events outside that set are kept in the list but do not end it.
            if (id >= 13600 && id <= 13609 && id != 13607 && id != 13604) return true;
            if (id == 13604) return true;
          }
          return false;
        },
        deadlineMs);
    return seen;
  }

  static bool has(const std::vector<SeenEvent>& seen, Event event) {
    for (const auto& e : seen) {
      if (e.event == event) return true;
    }
    return false;
  }
  // Gives the first match, or null if there is none. The pointer leads into the caller's vector
  // and is good only until that vector changes.
  static const SeenEvent* find(const std::vector<SeenEvent>& seen, Event event) {
    for (const auto& e : seen) {
      if (e.event == event) return &e;
    }
    return nullptr;
  }

  std::vector<sim::payload::Telecommand> writes() {
    std::vector<sim::payload::Telecommand> out;
    for (const auto& tc : model->telecommands()) {
      // The model's list is not emptied between jobs, so after a stopped and continued update this
      // gives the packets of both runs.
      if (tc.apid == 0xB1) out.push_back(tc);
    }
    return out;
  }

  std::vector<uint16_t> apids() {
    std::vector<uint16_t> out;
    for (const auto& tc : model->telecommands()) out.push_back(tc.apid);
    return out;
  }

  std::unique_ptr<PeriodicPosixTask> helperTask;
};

}  // namespace

TEST_F(SupervisorHelperTest, AnUpdateWritesItsPacketsChecksAndShutsTheMpsocDown) {
  switchOn();
  const Bytes bytes = pattern(1024, 1);
  // 1024 bytes make two packets of 512.
  testsupport::Received end = act(supv::UPDATE_MPSOC, updateData(image("image.bin", bytes)));
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
  std::vector<SeenEvent> seen = helperEventsUntilEnd();
  ASSERT_TRUE(has(seen, H::SUPV_UPDATE_SUCCESSFUL)) << describe();
  std::vector<sim::payload::Telecommand> w = writes();
  ASSERT_EQ(w.size(), 2u);
  // As in space packet headers, 1 marks the first segment and 2 the last.
  EXPECT_EQ(w[0].sequenceFlags, 1);
  EXPECT_EQ(w[1].sequenceFlags, 2);
  EXPECT_EQ(w[0].sequenceCount, 5);
  EXPECT_EQ(w[1].sequenceCount, 6);
  // Memory 3, byte 1, the address, the count, the data.
  EXPECT_EQ(Bytes(w[1].payload.begin(), w[1].payload.begin() + 8),
            (Bytes{3, 1, 0x00, 0x00, 0x12, 0x00, 0x02, 0x00}));
  Bytes memory = model->memoryImage(3);
  ASSERT_GE(memory.size(), 0x1000u + 1024);
  EXPECT_EQ(Bytes(memory.begin() + 0x1000, memory.begin() + 0x1000 + 1024), bytes);
  // Select, prepare, two writes, check; then the handler's MPSoC shut-down.
  ASSERT_TRUE(waitFor([&] { return apids().back() == 0xA2; }));
  const std::vector<uint16_t> expected = {0xC2, 0xA3, 0xA9, 0xB1, 0xB1, 0xB2, 0xA2};
  EXPECT_EQ(apids(), expected);
  EXPECT_FALSE(supervisor->helperBusy());
}

TEST_F(SupervisorHelperTest, AnOddSizedImageEndsWithAPaddedPacket) {
  switchOn();
  // One byte more than a full packet holds, which leaves a second packet with a single byte.
  const Bytes bytes = pattern(513, 2);
  ASSERT_EQ(act(supv::UPDATE_MPSOC, updateData(image("odd.bin", bytes), 0, 1)).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  ASSERT_TRUE(has(helperEventsUntilEnd(), H::SUPV_UPDATE_SUCCESSFUL));
  std::vector<sim::payload::Telecommand> w = writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].payload.size(), 8u + 512);
  ASSERT_EQ(w[1].payload.size(), 8u + 2);
  // The count gives the real number of bytes, although the data is filled up to two.
  EXPECT_EQ(w[1].payload[7], 1);           // one byte
  EXPECT_EQ(w[1].payload[8], bytes[512]);  // and its pad
  EXPECT_EQ(w[1].payload[9], 0);
  // Erase first: memory 3 from the start, the whole length.
  bool erased = false;
  for (const auto& tc : model->telecommands()) {
    // The last four bytes are the length to erase, 0x0201 = 513, which is the image without its
    // pad.
    erased |= tc.apid == 0xB0 &&
              tc.payload == (Bytes{3, 1, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x01});
  }
  EXPECT_TRUE(erased);
}

TEST_F(SupervisorHelperTest, BytesAlreadyWrittenDecideWhatIsSent) {
  switchOn();
  const std::string file = image("full.bin", pattern(1024, 3));
  // The bytes written equal the file's length. That is the highest value taken; 1025 is refused
  // further down.
  ASSERT_EQ(act(supv::UPDATE_MPSOC, updateData(file, 1024)).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  std::vector<SeenEvent> seen = helperEventsUntilEnd();
  // Nothing left to write: the check finds the memory empty, so its CRC differs.
  EXPECT_TRUE(writes().empty());
  EXPECT_NE(std::find(apids().begin(), apids().end(), 0xB2), apids().end());
  EXPECT_TRUE(has(seen, H::SUPV_UPDATE_FAILED) || has(seen, H::SUPV_UPDATE_SUCCESSFUL));
  // The final event can arrive while the handler still counts as busy, and a new job would then be
  // refused.
  ASSERT_TRUE(waitFor([&] { return !supervisor->helperBusy(); }));

  // This local hides the rig's event capture of the same name. The fixture's own methods still use
  // the rig's.
  CaptureStdout capture;
  testsupport::Received end = act(supv::UPDATE_MPSOC, updateData(file, 1025));
  capture.stop();
  // The failure comes at the step and not at completion: the request is turned down before any job
  // starts.
  EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(codeOf(end), RESULT_FAILED);
  EXPECT_NE(capture.text().find("Invalid start bytes counter 1025, smaller than full file "
                                "length1024"),
            std::string::npos);
  EXPECT_FALSE(supervisor->helperBusy());
}

TEST_F(SupervisorHelperTest, ProgressIsReportedAtEachFurtherFivePercent) {
  switchOn();
  ASSERT_EQ(act(supv::UPDATE_MPSOC, updateData(image("progress.bin", pattern(2048, 4)))).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  std::vector<SeenEvent> seen = helperEventsUntilEnd();
  ASSERT_TRUE(has(seen, H::SUPV_UPDATE_SUCCESSFUL));
  std::vector<uint32_t> percentages;
  for (const auto& e : seen) {
    // The top byte of p1 is the percentage and the lower 24 bits are the sequence count, so the
    // first event here carries 0x19000006: 25 percent, count 6.
    if (e.event == H::SUPV_UPDATE_PROGRESS) percentages.push_back(e.p1 >> 24);
  }
  // Four packets of 512 bytes give steps of 25. Neither 0 nor 100 is reported as progress.
  EXPECT_EQ(percentages, (std::vector<uint32_t>{25, 50, 75}));
  const SeenEvent* first = find(seen, H::SUPV_UPDATE_PROGRESS);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->p1 & 0xFFFFFF, 6u);  // the sequence count of the packet at 512
  EXPECT_EQ(first->p2, 512u);
}

TEST_F(SupervisorHelperTest, AStoppedUpdateContinuesAtItsNextPacket) {
  switchOn();
  // Sixty packets at 50 ms each take at least three seconds, which leaves the stop plenty of time
  // to arrive in the middle.
  const Bytes bytes = pattern(512 * 60, 5);
  // Each packet's execution report takes 50 ms: the stop comes while packets go out.
  SupervisorFaults f;
  f.onlyApid = 0xB1;
  f.exeDelayMs = 50;
  model->setFaults(f);
  ASSERT_EQ(act(supv::UPDATE_MPSOC, updateData(image("stop.bin", bytes))).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  ASSERT_EQ(act(supv::TERMINATE_SUPV_HELPER).id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  std::vector<SeenEvent> seen = helperEventsUntilEnd(20000);
  ASSERT_TRUE(has(seen, H::TERMINATED_UPDATE_PROCEDURE)) << describe();
  EXPECT_FALSE(has(seen, H::SUPV_UPDATE_FAILED));
  EXPECT_FALSE(has(seen, H::SUPV_UPDATE_SUCCESSFUL));
  const size_t written = writes().size();
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 60u);
  // The counter moves by whole packets, so the update can be taken up again at a packet border.
  EXPECT_EQ(helper->getBytesWritten(), written * 512);
  ASSERT_TRUE(waitFor([&] { return !supervisor->helperBusy(); }));
  // No shut-down after a stopped update.
  EXPECT_NE(apids().back(), 0xA2);

  ASSERT_EQ(act(supv::CONTINUE_UPDATE).id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  seen = helperEventsUntilEnd(20000);
  ASSERT_TRUE(has(seen, H::SUPV_CONTINUE_UPDATE_SUCCESSFUL)) << describe();
  std::vector<sim::payload::Telecommand> w = writes();
  // Sixty over both runs means that no packet was left out at the stop and none was sent twice.
  ASSERT_EQ(w.size(), 60u);
  // The continuation starts with the packet after the last one written.
  EXPECT_EQ(w[written].sequenceCount, 5 + written);
  Bytes memory = model->memoryImage(3);
  // Comparing up to the end of the memory also shows that nothing was written behind the image.
  EXPECT_EQ(Bytes(memory.begin() + 0x1000, memory.end()), bytes);
}

TEST_F(SupervisorHelperTest, TheMemoryCheckComparesTheRegionCrc) {
  switchOn();
  const Bytes bytes = pattern(1500, 6);
  const std::string file = image("check.bin", bytes);
  ASSERT_EQ(act(supv::UPDATE_MPSOC, updateData(file)).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  ASSERT_TRUE(has(helperEventsUntilEnd(), H::SUPV_UPDATE_SUCCESSFUL));
  // The helper must have let go, the shut-down must be out and its replies must be in. Otherwise
  // the first check below could meet a handler that is still busy.
  ASSERT_TRUE(waitFor([&] { return !supervisor->helperBusy() && apids().back() == 0xA2; }));
  ASSERT_TRUE(waitFor([&] { return supervisor->getNextReplyId() == supv::NO_REPLY; }));

  struct Case {
    const char* name;
    std::function<void(SupervisorFaults&)> fault;
    // The final event expected for this case; its p1 must equal code.
    Event event;
    ReturnCode code;
  };
  const Case cases[] = {
      {"equal", [](SupervisorFaults&) {}, H::SUPV_MEM_CHECK_OK, 0},
      {"other crc", [](SupervisorFaults& f) { f.checkOtherCrc = true; }, H::SUPV_MEM_CHECK_FAIL,
       supv::UPDATE_CRC_FAILURE},
      {"exe failure in its place", [](SupervisorFaults& f) { f.checkExeFailure = true; },
       H::SUPV_MEM_CHECK_FAIL, supv::UPDATE_STATUS_REPORT_INVALID_LENGTH},
      {"header of 2000 bytes", [](SupervisorFaults& f) { f.oversizeHeader = true; },
       H::SUPV_MEM_CHECK_FAIL, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the defaults in every round, so the fault of one case does not reach the next.
    SupervisorFaults f;
    c.fault(f);
    model->setFaults(f);
    CaptureStdout capture;
    ASSERT_EQ(act(supv::MEMORY_CHECK_WITH_FILE, checkData(file)).id,
              ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
    std::vector<SeenEvent> seen = helperEventsUntilEnd();
    capture.stop();
    const SeenEvent* final = find(seen, c.event);
    ASSERT_NE(final, nullptr) << describe();
    EXPECT_EQ(final->p1, c.code);
    if (c.code == supv::UPDATE_CRC_FAILURE) {
      char line[128];
      // With this fault the reported CRC is the right one XOR 0x1234, so the whole message can be
      // built from the helper's own value.
      std::snprintf(line, sizeof(line),
                    "PlocSupvHelper::handleCheckMemoryCommand: CRC failure. Expected CRC 0x%04x "
                    "but received CRC 0x%04x",
                    helper->getImageCrc(), helper->getImageCrc() ^ 0x1234);
      EXPECT_NE(capture.text().find(line), std::string::npos) << capture.text();
    }
    if (c.code == SerializeIF::SERIALIZE_STREAM_TOO_SHORT) {
      EXPECT_TRUE(has(seen, H::SUPV_REPLY_SIZE_MISSMATCH));
    }
    // Every end of a check shuts the MPSoC down.
    ASSERT_TRUE(waitFor([&] { return !supervisor->helperBusy() && apids().back() == 0xA2; }));
    ASSERT_TRUE(waitFor([&] { return supervisor->getNextReplyId() == supv::NO_REPLY; }));
    model->line();
  }
}

TEST_F(SupervisorHelperTest, TheEventBufferGoesIntoOneFile) {
  switchOn();
  // The folder is given without a closing zero, unlike the file names of the update and the check.
  ASSERT_EQ(act(supv::REQUEST_EVENT_BUFFER, Bytes{'/', 'm', 'n', 't', '/', 's', 'd', '0', '/', 'p',
                                                  'l', 'o', 'c'})
                .id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  std::vector<SeenEvent> seen = helperEventsUntilEnd();
  ASSERT_TRUE(has(seen, H::SUPV_EVENT_BUFFER_REQUEST_SUCCESSFUL)) << describe();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(root.path("/mnt/sd0/ploc"))) {
    files.push_back(entry.path().string());
  }
  ASSERT_EQ(files.size(), 1u);
  // Only the end of the name is compared; what stands before it is left open.
  EXPECT_NE(files[0].find("--event-buffer.bin"), std::string::npos) << files[0];
  std::ifstream in(files[0], std::ios::binary);
  // Braces are needed here, as round brackets could be read as the declaration of a function.
  Bytes stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // 24 full packets of 1016 bytes and one of 192 make 24576 bytes.
  EXPECT_EQ(stored.size(), 24u * 1016 + 192);
  EXPECT_TRUE(stored == sim::payload::SupervisorModel::eventBufferData());
}

TEST_F(SupervisorHelperTest, AFaultyBufferPacketFailsTheJob) {
  switchOn();
  const Bytes path{'/', 'm', 'n', 't', '/', 's', 'd', '0', '/', 'p', 'l', 'o', 'c'};
  struct Case {
    const char* name;
    std::function<void(SupervisorFaults&)> fault;
    ReturnCode code;
    // A further event that must accompany the failure, or 0 if none is required.
    Event also;
  };
  const Case cases[] = {
      {"bad crc", [](SupervisorFaults& f) { f.bufferBadCrc = 6; }, RESULT_FAILED,
       H::SUPV_REPLY_CRC_MISSMATCH},
      {"other apid", [](SupervisorFaults& f) { f.bufferWrongApid = 6; },
       H::SUPV_EVENT_BUFFER_APID_INVALID, 0},
      {"header of 2000 bytes", [](SupervisorFaults& f) { f.oversizeHeader = true; },
       SerializeIF::SERIALIZE_STREAM_TOO_SHORT, H::SUPV_REPLY_SIZE_MISSMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupervisorFaults f;
    c.fault(f);
    model->setFaults(f);
    ASSERT_EQ(act(supv::REQUEST_EVENT_BUFFER, path).id,
              ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
    std::vector<SeenEvent> seen = helperEventsUntilEnd();
    const SeenEvent* failed = find(seen, H::SUPV_EVENT_BUFFER_REQUEST_FAILED);
    ASSERT_NE(failed, nullptr) << describe();
    EXPECT_EQ(failed->p1, c.code);
    EXPECT_FALSE(has(seen, H::SUPV_EVENT_BUFFER_REQUEST_SUCCESSFUL));
    if (c.also != 0) {
      EXPECT_TRUE(has(seen, c.also));
    }
    // Nothing of a failed buffer is left on the card.
    EXPECT_TRUE(std::filesystem::is_empty(root.path("/mnt/sd0/ploc")));
    ASSERT_TRUE(waitFor([&] { return !supervisor->helperBusy(); }));
    // The rest of the buffer is still on its way: the next start's flush must find all of it.
    ASSERT_TRUE(drainLine());
  }
}

TEST_F(SupervisorHelperTest, AStopInTheBufferKeepsTheHandlerOffTheLineUntilTheEnd) {
  switchOn();
  SupervisorFaults f;
  f.bufferPauseAt = 10;
  model->setFaults(f);
  ASSERT_EQ(act(supv::REQUEST_EVENT_BUFFER, Bytes{'/', 'm', 'n', 't', '/', 's', 'd', '0'}).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_TRUE(supervisor->helperBusy());
  // While the helper owns the line every command but the stop is refused.
  testsupport::Received refused = act(5, {1, 2, 3, 4});
  EXPECT_EQ(refused.id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(codeOf(refused), supv::SUPV_HELPER_EXECUTING);
  // Counted after the refused command, so anything the handler sends during the rest of the job
  // changes the number compared at the end.
  const size_t sent = model->telecommands().size();
  ASSERT_EQ(act(supv::TERMINATE_SUPV_HELPER).id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  std::vector<SeenEvent> seen;
  // Polls by itself instead of using helperEventsUntilEnd, because two events matter here and the
  // busy state has to be looked at between them.
  ASSERT_TRUE(waitFor([&] {
    auto more = capture.take(objects::PLOC_SUPERVISOR_HELPER);
    seen.insert(seen.end(), more.begin(), more.end());
    if (has(seen, H::SUPV_EVENT_BUFFER_REQUEST_TERMINATED)) {
      // The handler keeps off until the job's final event.
      EXPECT_TRUE(supervisor->helperBusy() || has(seen, H::SUPV_EVENT_BUFFER_REQUEST_FAILED));
    }
    return has(seen, H::SUPV_EVENT_BUFFER_REQUEST_FAILED);
  }));
  const SeenEvent* terminated = find(seen, H::SUPV_EVENT_BUFFER_REQUEST_TERMINATED);
  ASSERT_NE(terminated, nullptr);
  // Ten packets came at once, the eleventh after the pause, then the stop was looked at.
  EXPECT_EQ(terminated->p1, 10u);
  // The code tells a commanded stop from a failure caused by a faulty packet.
  EXPECT_EQ(find(seen, H::SUPV_EVENT_BUFFER_REQUEST_FAILED)->p1, H::SUPV_JOB_STOPPED);
  EXPECT_FALSE(has(seen, H::SUPV_EVENT_BUFFER_REQUEST_SUCCESSFUL));
  ASSERT_TRUE(waitFor([&] { return !supervisor->helperBusy(); }));
  // The handler sent nothing while the job ran.
  EXPECT_EQ(model->telecommands().size(), sent);
}

TEST_F(SupervisorHelperTest, HostilePathsAreRefusedWithoutAJob) {
  switchOn();
  std::vector<hostile::Path> table = hostile::paths(root.board);
  // Created before the snapshot, so the folder itself does not count as a change.
  std::filesystem::create_directories(root.path("/mnt/sd0/ploc/folder"));
  table.push_back({"a folder as image", "/mnt/sd0/ploc/folder"});
  auto before = hostile::snapshot(root.board);
  const size_t sent = model->telecommands().size();
  for (const hostile::Path& p : table) {
    // Longer than any action's data may be: the sizes are tried below. Reading a state file
    // is allowed (only changing it is not).
    if (p.path.size() > 140 || FilesystemHelper::isStateFile(p.path)) continue;
    for (ActionId action : {supv::UPDATE_MPSOC, supv::MEMORY_CHECK_WITH_FILE,
                            supv::REQUEST_EVENT_BUFFER}) {
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(action));
      // Each action gets the path in its own layout, so that it is the path and not the shape of
      // the data that is refused.
      Bytes data = action == supv::UPDATE_MPSOC ? updateData(p.path)
                   : action == supv::MEMORY_CHECK_WITH_FILE
                       ? checkData(p.path)
                       : Bytes(p.path.begin(), p.path.end());
      testsupport::Received end = act(action, data);
      const ReturnCode code = codeOf(end);
      // Only the event buffer wants a folder. The same path is still refused as an image by the
      // update and the check.
      const bool folderForBuffer =
          action == supv::REQUEST_EVENT_BUFFER && std::string(p.name) == "a folder as image";
      if (folderForBuffer) {
        // A folder is what the event buffer asks for: that one is taken.
        EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
        // The accepted job has to finish first; otherwise the following paths would be refused for
        // a busy helper and not for what they are.
        ASSERT_TRUE(waitFor([&] { return !supervisor->helperBusy(); }));
        continue;
      }
      EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
      // Which check catches a path first depends on the path, so any of these codes is accepted.
      EXPECT_TRUE(code == FilesystemHelper::PATH_NOT_ALLOWED ||
                  code == FilesystemHelper::SD_CARD_NOT_MOUNTED || code == supv::NAME_TOO_LONG ||
                  code == H::SUPV_PATH_MISSING || code == HasFileSystemIF::FILE_DOES_NOT_EXIST ||
                  code == FilesystemHelper::FILE_DOES_NOT_EXIST_ON_FS)
          << std::hex << code;
      EXPECT_FALSE(supervisor->helperBusy());
    }
  }
  // Too long, and without its terminating zero.
  EXPECT_EQ(codeOf(act(supv::UPDATE_MPSOC, updateData("/mnt/sd0/" + std::string(141, 'a')))),
            supv::NAME_TOO_LONG);
  EXPECT_EQ(codeOf(act(supv::REQUEST_EVENT_BUFFER, Bytes(101, 'a'))), supv::NAME_TOO_LONG);
  EXPECT_EQ(codeOf(act(supv::UPDATE_MPSOC, Bytes{'/', 'm', 'n', 't'})), RESULT_FAILED);
  EXPECT_EQ(codeOf(act(supv::MEMORY_CHECK_WITH_FILE, Bytes{'/', 'm', 'n', 't'})), RESULT_FAILED);
  EXPECT_EQ(codeOf(act(supv::MEMORY_CHECK_WITH_FILE, checkData("/mnt/sd0/ploc/none.bin"))),
            HasFileSystemIF::FILE_DOES_NOT_EXIST);
  // After the name and its zero come the memory id 1 and a single byte, too few for the four-byte
  // address.
  EXPECT_EQ(codeOf(act(supv::UPDATE_MPSOC, Bytes{'/', 'x', 0, 1, 2})),
            SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  // Nothing changed on the board but the event buffer file in the folder taken above.
  EXPECT_EQ(hostile::snapshot(root.board).size(), before.size() + 1);
  EXPECT_FALSE(std::filesystem::exists(root.path("/mnt/sd0/pwned")));
  // Of all these, only that one job reached the line.
  std::vector<uint16_t> after;
  // Starts at the count taken before the loop, so the commands of switchOn are left out.
  for (size_t i = sent; i < model->telecommands().size(); i++) {
    after.push_back(model->telecommands()[i].apid);
  }
  EXPECT_EQ(after, std::vector<uint16_t>{0xFD});
}
