/*
 * A dump request goes to the dumper as an action; the dumper splits the range into chunks and has
 * the supervisor handler fetch them one after another, writing the data to a file on the SD card.
 * The action's reply tells just whether the request was accepted, and the outcome follows later as
 * an event. The cases therefore read the reply first, then collect events, and finally compare the
 * ranges the supervisor model was asked for. Dumper and supervisor handler share one task, which
 * has to be started by startTask() or switchOn() before an action can be answered.
 */
#include "mission/payload/PlocMemoryDumper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mission/obc/SdCardManager.h"
#include "tests/mission/payload/SupervisorRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/FakeRealtimeClock.h"

using sim::payload::SupervisorFaults;
using testsupport::CaptureStdout;
using testsupport::SeenEvent;

namespace {

using Bytes = std::vector<uint8_t>;

// Packs a dump request as two 32-bit addresses, high byte first. range(0, 512000) gives 00 00 00
// 00 00 07 D0 00, since 512000 is 0x0007D000.
Bytes range(uint32_t start, uint32_t end) {
  return {static_cast<uint8_t>(start >> 24), static_cast<uint8_t>(start >> 16),
          static_cast<uint8_t>(start >> 8),  static_cast<uint8_t>(start),
          static_cast<uint8_t>(end >> 24),   static_cast<uint8_t>(end >> 16),
          static_cast<uint8_t>(end >> 8),    static_cast<uint8_t>(end)};
}

// The dumper beside the real supervisor handler in one UART_PST task, dumping into the run
// directory's card 0.
class MemoryDumperTest : public SupervisorRig {
 protected:
  // The active card and its directory are prepared before the dumper is initialized. The dumper's
  // slot is registered while no task runs yet, so the task started later by a test includes it.
  void SetUp() override {
    SupervisorRig::SetUp();
    SdCardManager::singleton()->setActiveSdCard(sd::SLOT_0);
    std::filesystem::create_directories(root.path("/mnt/sd0/ploc/supervisor"));
    dumper = std::make_unique<PlocMemoryDumper>(objects::PLOC_MEMORY_DUMPER);
    ASSERT_EQ(dumper->initialize(), RESULT_OK);
    firstSlots.emplace_back(objects::PLOC_MEMORY_DUMPER, dumper.get());
  }

  // The task goes first because its slots hold a plain pointer to the dumper; destroying the
  // dumper under a running task would leave that pointer dangling.
  void TearDown() override {
    stopTask();
    SupervisorRig::TearDown();
    dumper.reset();
  }

  // An action to the dumper from the rig's commander; its answer.
  testsupport::Received dumperAction(ActionId id, const Bytes& data) {
    // The parameters travel through the IPC store; the message itself carries just their store id.
    StoreId storeId = INVALID_STORE_ID;
    EXPECT_EQ(ipcStore.storeData(&storeId, data.data(), data.size()), RESULT_OK);
    CommandMessage message;
    ActionMessage::setCommand(&message, id, storeId);
    EXPECT_EQ(commander->sendFrom(dumper->getCommandQueueId(), &message,
                                  commander->getQueueId()),
              RESULT_OK);
    got.clear();
    // This zeroed answer is returned when the wait runs out, so a silent dumper shows up in the
    // caller's check of the reply id.
    testsupport::Received answer{0, 0, 0, {}};
    waitFor([&] {
      for (const auto& r : got) {
        // Both the action id and the kind of reply must match, so other messages to the commander
        // do not end the wait.
        if (r.p1 == id && (r.id == ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS ||
                           r.id == ActionMessage::ACTION_REPLY_STEP_FAILURE)) {
          answer = r;
          return true;
        }
      }
      return false;
    });
    return answer;
  }

  // The dumper's events until one of the wanted comes; all of them.
  std::vector<SeenEvent> dumperEventsUntil(std::initializer_list<Event> wanted,
                                           uint32_t deadlineMs) {
    // Events of successive polls are kept and searched again. After a time-out the list lacks the
    // wanted event and may be empty, so callers check for that before they use back().
    std::vector<SeenEvent> seen;
    waitFor(
        [&] {
          auto more = capture.take(objects::PLOC_MEMORY_DUMPER);
          seen.insert(seen.end(), more.begin(), more.end());
          for (const auto& e : seen) {
            for (Event w : wanted) {
              if (e.event == w) return true;
            }
          }
          return false;
        },
        deadlineMs);
    return seen;
  }

  // The dump ranges the supervisor model was asked for.
  std::vector<std::pair<uint32_t, uint32_t>> dumpRanges() {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& tc : model->telecommands()) {
      // Passes over other telecommands, such as the time command of the start-up.
      if (tc.apid != 0xF4 || tc.payload.size() != 6) continue;
      const auto& p = tc.payload;
      // The payload is two 24-bit addresses, high byte first: 03 0D 40 becomes 0x030D40, which is
      // 200000.
      ranges.emplace_back((p[0] << 16) | (p[1] << 8) | p[2], (p[3] << 16) | (p[4] << 8) | p[5]);
    }
    return ranges;
  }

  // Holds the wall clock at 2022-04-07 13:05:09 UTC, which fixes the dump's file name; its date
  // and time parts have no leading zeros.
  testsupport::FakeRealtimeClock clock{{1649336709, 0}};
  std::unique_ptr<PlocMemoryDumper> dumper;
};

}  // namespace

TEST_F(MemoryDumperTest, TheWholeMramInSixChunksIntoOneFile) {
  switchOn();
  // Success here means accepted: the reply comes before the dump has run, so the finish has to be
  // awaited as an event.
  testsupport::Received answer = dumperAction(PlocMemoryDumper::DUMP_MRAM, range(0, 512000));
  ASSERT_EQ(answer.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  std::vector<SeenEvent> seen = dumperEventsUntil(
      {PlocMemoryDumper::MRAM_DUMP_FINISHED, PlocMemoryDumper::MRAM_DUMP_FAILED}, 150000);
  ASSERT_FALSE(seen.empty()) << describe();
  EXPECT_EQ(seen.back().event, PlocMemoryDumper::MRAM_DUMP_FINISHED) << describe();
  // 512000 bytes make five full chunks of 100000 and a last one of 12000. An end address is
  // exclusive and is the next chunk's start, so no byte is fetched twice.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 100000},      {100000, 200000}, {200000, 300000},
      {300000, 400000}, {400000, 500000}, {500000, 512000}};
  EXPECT_EQ(dumpRanges(), expected);
  // One file: the first chunk made it, the others were appended.
  const std::string path = root.path("/mnt/sd0/ploc/supervisor/mram-dump--2022-4-7--13-5-9.bin");
  std::ifstream in(path, std::ios::binary);
  Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The size would reveal a chunk that was lost or appended twice; the comparison with the image
  // also covers their order.
  EXPECT_EQ(file.size(), 512000u);
  EXPECT_TRUE(file == model->mramImage());
  EXPECT_EQ(dumper->getState(), PlocMemoryDumper::State::IDLE);
}

TEST_F(MemoryDumperTest, AFailedChunkEndsTheDumpWithItsStart) {
  switchOn();
  SupervisorFaults faults;
  // The fault hits the chunk starting at 200000, so the first two chunks succeed and the failure
  // falls in the middle of the dump.
  faults.onlyAddress = 200000;
  faults.exeStatus = 5;
  model->setFaults(faults);
  ASSERT_EQ(dumperAction(PlocMemoryDumper::DUMP_MRAM, range(0, 512000)).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  // The third chunk's execution failure comes where MRAM packets are awaited: it is refused as
  // no MRAM packet, and the chunk ends by its time-out.
  ASSERT_TRUE(waitFor([&] { return !eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED}).empty(); },
                      60000));
  EXPECT_EQ(dumpRanges().size(), 3u);
  // Moves the manual uptime past the chunk's execution time instead of waiting for it.
  testsupport::ManualUptime::advanceMs(PlocSupervisorHandler::MRAM_EXECUTION_MS);
  std::vector<SeenEvent> seen = dumperEventsUntil(
      {PlocMemoryDumper::MRAM_DUMP_FINISHED, PlocMemoryDumper::MRAM_DUMP_FAILED}, 10000);
  ASSERT_FALSE(seen.empty()) << describe();
  // The event names the start of the failed chunk, 200000, not the start of the whole request, 0.
  EXPECT_EQ(seen.back(), (SeenEvent{PlocMemoryDumper::MRAM_DUMP_FAILED, 200000, 0}));
  // Still three ranges: after the failure the remaining chunks are not asked for.
  EXPECT_EQ(dumpRanges().size(), 3u);
  EXPECT_EQ(dumper->getState(), PlocMemoryDumper::State::IDLE);
}

TEST_F(MemoryDumperTest, ARefusedDumpCommandFailsAtOnce) {
  // The handler is off: it refuses command 30.
  startTask();
  ASSERT_EQ(dumperAction(PlocMemoryDumper::DUMP_MRAM, range(0, 5000)).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  std::vector<SeenEvent> seen = dumperEventsUntil({PlocMemoryDumper::MRAM_DUMP_FAILED}, 5000);
  ASSERT_FALSE(seen.empty());
  // The dumper had accepted the request, so the refusal by the supervisor handler surfaces as an
  // event; its first chunk starts at 0.
  EXPECT_EQ(seen.back(), (SeenEvent{PlocMemoryDumper::MRAM_DUMP_FAILED, 0, 0}));
  EXPECT_EQ(dumper->getState(), PlocMemoryDumper::State::IDLE);
  EXPECT_TRUE(model->telecommands().empty());
}

TEST_F(MemoryDumperTest, RequestsOutsideTheMramOrWhileBusyAreRefused) {
  // The supervisor handler stays off, since these requests are turned down by the dumper before a
  // chunk is commanded.
  startTask();
  struct Case {
    ActionId id;
    Bytes data;
    ReturnCode code;
  };
  // 512001 is one above the highest end address, 512000, that the full dump uses. An equal start
  // and end would be an empty range, and seven bytes fall one short of the two addresses. The last
  // row has valid data, so its refusal comes from the id.
  const Case cases[] = {
      {PlocMemoryDumper::DUMP_MRAM, range(0, 512001), PlocMemoryDumper::MRAM_ADDRESS_TOO_HIGH},
      {PlocMemoryDumper::DUMP_MRAM, range(4000, 4000),
       PlocMemoryDumper::MRAM_INVALID_ADDRESS_COMBINATION},
      {PlocMemoryDumper::DUMP_MRAM, range(5000, 4000),
       PlocMemoryDumper::MRAM_INVALID_ADDRESS_COMBINATION},
      {PlocMemoryDumper::DUMP_MRAM, {0, 0, 0, 0, 0, 0, 1}, HasActionsIF::INVALID_PARAMETERS},
      {2, range(0, 100), HasActionsIF::INVALID_ACTION_ID},
  };
  CaptureStdout capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    testsupport::Received answer = dumperAction(c.id, c.data);
    EXPECT_EQ(answer.id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
    EXPECT_EQ(codeOf(answer), c.code);
  }
  capture.stop();
  EXPECT_NE(capture.text().find("PlocMemoryDumper::executeAction: Received command with invalid "
                                "action id"),
            std::string::npos);
  EXPECT_EQ(dumper->getState(), PlocMemoryDumper::State::IDLE);
}

TEST_F(MemoryDumperTest, ASecondDumpWhileOneRunsIsBusy) {
  switchOn();
  // 200000 bytes take two chunks, which keeps the dumper busy while the second request arrives.
  ASSERT_EQ(dumperAction(PlocMemoryDumper::DUMP_MRAM, range(0, 200000)).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  testsupport::Received busy = dumperAction(PlocMemoryDumper::DUMP_MRAM, range(0, 1000));
  EXPECT_EQ(busy.id, ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(codeOf(busy), HasActionsIF::IS_BUSY);
  std::vector<SeenEvent> seen = dumperEventsUntil(
      {PlocMemoryDumper::MRAM_DUMP_FINISHED, PlocMemoryDumper::MRAM_DUMP_FAILED}, 100000);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().event, PlocMemoryDumper::MRAM_DUMP_FINISHED);
  // Both ranges belong to the first dump; the refused request added none and did not disturb the
  // running one.
  EXPECT_EQ(dumpRanges().size(), 2u);
}
