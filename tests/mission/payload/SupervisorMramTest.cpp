/*
 * Checks how PlocSupervisorHandler turns MRAM dump packets from a simulated supervisor into a file
 * on card 0. Data is gathered in a temporary file and appears under its final name only when the
 * dump succeeds; a consecutive dump extends the file of the first one. The fixture fixes the clock
 * so that the file name is known, and the tests compare the file with the model's MRAM. Faults set
 * in the model before the command lead to the failing ends, where the tests look at the reply
 * code, the events and what is left on the card.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mission/obc/AtomicFile.h"
#include "mission/obc/SdCardManager.h"
#include "tests/mission/payload/SupervisorRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/FakeRealtimeClock.h"

using sim::payload::SupervisorFaults;
using testsupport::CaptureStdout;
using testsupport::ManualUptime;
using DH = DeviceHandlerIF;

namespace {

using Bytes = std::vector<uint8_t>;



// MRAM dumps into the run directory's card 0 at 2022-04-07 13:05:09 UTC.
class SupervisorMramTest : public SupervisorRig {
 protected:
  void SetUp() override {
    SupervisorRig::SetUp();
    // As the core controller does at its start.
    SdCardManager::singleton()->setActiveSdCard(sd::SLOT_0);
    // The folder has to exist beforehand: the handler does not create it, as the test with the
    // missing folder shows.
    folder = root.path("/mnt/sd0/ploc/supervisor");
    std::filesystem::create_directories(folder);
  }

  SupervisorFaults withFaults(const std::function<void(SupervisorFaults&)>& set) {
    // Starts from the defaults, so only what set changes is in force.
    SupervisorFaults f;
    set(f);
    return f;
  }

  // The bytes from start up to but not including end, matching range in the dump commands. The end
  // must lie within the model's image.
  Bytes image(uint32_t start, uint32_t end) {
    Bytes all = model->mramImage();
    return {all.begin() + start, all.begin() + end};
  }

  // Month, day, hour, minute and second are written without leading zeros.
  std::string dumpPath() const { return folder + "/mram-dump--2022-4-7--13-5-9.bin"; }

  // This second is 2022-04-07 13:05:09 UTC, and the name in dumpPath follows from it.
  testsupport::FakeRealtimeClock clock{{1649336709, 0}};
  std::string folder;
};

}  // namespace

TEST_F(SupervisorMramTest, ADumpIsStoredAndAConsecutiveOneAppended) {
  switchOn();
  testsupport::Received end = act(supv::FIRST_MRAM_DUMP, range(0, 5000));
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
  EXPECT_EQ(end.p1, supv::EXE_REPORT);
  EXPECT_EQ(supervisor->getMramDumpFile(), dumpPath());
  EXPECT_EQ(fileBytes(dumpPath()), image(0, 5000));
  // A finished dump leaves no temporary file beside it.
  EXPECT_FALSE(std::filesystem::exists(atomicfile::temporaryOf(dumpPath())));
  // Start and end are three bytes each, high byte first: 0 and 0x001388 = 5000.
  EXPECT_EQ(model->telecommands().back().payload,
            (Bytes{0x00, 0x00, 0x00, 0x00, 0x13, 0x88}));

  // Begins where the first dump ended, so the one file must then hold bytes 0 to 7999 without a
  // gap.
  end = act(supv::CONSECUTIVE_MRAM_DUMP, range(5000, 8000));
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
  EXPECT_EQ(fileBytes(dumpPath()), image(0, 8000));
  EXPECT_TRUE(eventsOf({DH::DEVICE_READING_REPLY_FAILED, DH::DEVICE_INTERPRETING_REPLY_FAILED,
                        DH::DEVICE_MISSED_REPLY})
                  .empty());
}

TEST_F(SupervisorMramTest, AConsecutiveDumpWithoutAFirstOneHasNoFile) {
  switchOn();
  CaptureStdout capture;
  testsupport::Received end = act(supv::CONSECUTIVE_MRAM_DUMP, range(0, 2000));
  capture.stop();
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE) << describe();
  // This failure names the command itself, whereas a successful dump ends with the execution
  // report's id.
  EXPECT_EQ(end.p1, supv::CONSECUTIVE_MRAM_DUMP);
  EXPECT_EQ(codeOf(end), supv::MRAM_FILE_NOT_EXISTS);
  EXPECT_NE(capture.text().find("PlocSupervisorHandler::handleMramDumpFile: MRAM file does not "
                                "exist"),
            std::string::npos);
  // The command ended: the next one is taken.
  EXPECT_EQ(act(supv::FIRST_MRAM_DUMP, range(0, 100)).id,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
}

TEST_F(SupervisorMramTest, AMissingFolderGivesNoFile) {
  std::filesystem::remove_all(folder);
  switchOn();
  CaptureStdout capture;
  testsupport::Received end = act(supv::FIRST_MRAM_DUMP, range(0, 3000));
  capture.stop();
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE) << describe();
  EXPECT_EQ(end.p1, supv::FIRST_MRAM_DUMP);
  EXPECT_EQ(codeOf(end), supv::PATH_DOES_NOT_EXIST);
  EXPECT_NE(capture.text().find("PlocSupervisorHandler::createMramDumpFile: Supervisor path does "
                                "not exist"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root.path("/mnt/sd0/ploc/supervisor")));
  // No reply is awaited any more, so the failed dump does not block later commands.
  EXPECT_EQ(supervisor->getNextReplyId(), supv::NO_REPLY);
}

TEST_F(SupervisorMramTest, APacketSplitAcrossReadsIsStoredOnce) {
  switchOn();
  model->setFaults(withFaults([](SupervisorFaults& f) { f.mramSplit = 2; }));
  // Starting at 100 shows that the file begins with the first byte asked for. A packet stored
  // twice would make it longer than 6000 bytes.
  testsupport::Received end = act(supv::FIRST_MRAM_DUMP, range(100, 6100));
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
  EXPECT_EQ(fileBytes(dumpPath()), image(100, 6100));
}

TEST_F(SupervisorMramTest, BytesWithoutAPacketEndTheDump) {
  switchOn();
  model->setFaults(withFaults([](SupervisorFaults& f) { f.mramGarbage = true; }));
  CaptureStdout capture;
  testsupport::Received end = act(supv::FIRST_MRAM_DUMP, range(0, 5000));
  capture.stop();
  ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE) << describe();
  EXPECT_EQ(end.p1, supv::FIRST_MRAM_DUMP);
  EXPECT_EQ(codeOf(end), supv::MRAM_PACKET_PARSING_FAILURE);
  std::vector<testsupport::SeenEvent> failed = eventsOf({DH::DEVICE_READING_REPLY_FAILED});
  ASSERT_FALSE(failed.empty());
  // The event and the completion reply carry the same code.
  EXPECT_EQ(failed[0].p1, supv::MRAM_PACKET_PARSING_FAILURE);
  EXPECT_NE(capture.text().find("PlocSupervisorHandler::parseMramPackets: Can not find MRAM "
                                "packet in space packet buffer"),
            std::string::npos);
  EXPECT_EQ(supervisor->getNextReplyId(), supv::NO_REPLY);
  EXPECT_FALSE(std::filesystem::exists(dumpPath()));
}

TEST_F(SupervisorMramTest, ALostOrCorruptPacketEndsByTheExecutionTimeOut) {
  switchOn();
  struct Case {
    const char* name;
    std::function<void(SupervisorFaults&)> fault;
    Event event;
    ReturnCode code;
  };
  const Case cases[] = {
      {"dropped", [](SupervisorFaults& f) { f.mramDropped = 1; }, 0, 0},
      {"bad crc", [](SupervisorFaults& f) { f.mramBadCrc = 1; },
       DH::DEVICE_INTERPRETING_REPLY_FAILED, supv::CRC_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->setFaults(withFaults(c.fault));
    // Removes the replies of the previous case, so that awaitEnd finds the end of this one.
    got.clear();
    // Only sent and not awaited, because the end comes when the uptime is moved on further down.
    sendAction(supv::FIRST_MRAM_DUMP, range(0, 4000));
    // Packet 1 is not stored; the execution report is then refused as no MRAM packet.
    std::vector<testsupport::SeenEvent> seen;
    ASSERT_TRUE(waitFor([&] {
      auto more = eventsOf({DH::DEVICE_READING_REPLY_FAILED, DH::DEVICE_INTERPRETING_REPLY_FAILED});
      seen.insert(seen.end(), more.begin(), more.end());
      for (const auto& e : seen) {
        if (e.event == DH::DEVICE_READING_REPLY_FAILED && e.p1 == supv::NO_MRAM_PACKET) return true;
      }
      return false;
    }));
    if (c.event != 0) {
      bool found = false;
      for (const auto& e : seen) found |= e.event == c.event && e.p1 == c.code;
      EXPECT_TRUE(found);
    }
    // One full packet of 1016 bytes is missing, which leaves 2984. The second case finds the same
    // size, so a first dump does not add to an earlier leftover.
    EXPECT_EQ(fileBytes(atomicfile::temporaryOf(dumpPath())).size(), 4000u - 1016);
    // Moved on only after the refused report was seen. Any earlier, and the time-out could strike
    // while packets are still coming in.
    ManualUptime::advanceMs(PlocSupervisorHandler::MRAM_EXECUTION_MS);
    testsupport::Received end = awaitEnd(supv::FIRST_MRAM_DUMP);
    ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE) << describe();
    // It is the execution report that ran out of time, so its id stands here and not the
    // command's.
    EXPECT_EQ(end.p1, supv::EXE_REPORT);
    EXPECT_EQ(codeOf(end), DeviceHandlerBase::REPLY_TIMEOUT);
    // Nothing of a failed dump is published.
    EXPECT_FALSE(std::filesystem::exists(dumpPath()));
  }
}

TEST_F(SupervisorMramTest, APacketWithoutRoomForItsCrcIsNoMramPacket) {
  switchOn();
  model->setFaults(withFaults([](SupervisorFaults& f) { f.mramEmpty = 0; }));
  got.clear();
  sendAction(supv::FIRST_MRAM_DUMP, range(0, 2000));
  std::vector<testsupport::SeenEvent> seen;
  // A generous deadline: under a loaded machine the dump's first packet can take seconds.
  ASSERT_TRUE(waitFor(
      [&] {
        auto more = eventsOf({DH::DEVICE_READING_REPLY_FAILED});
        seen.insert(seen.end(), more.begin(), more.end());
        // Any reading failure ends the wait; the checks below then look at the first one.
        return !seen.empty();
      },
      20000));
  EXPECT_EQ(seen[0].p1, supv::NO_MRAM_PACKET);
  EXPECT_EQ(seen[0].p2, 7u);
  // The very first packet was refused, so not even a temporary file was begun.
  EXPECT_FALSE(std::filesystem::exists(atomicfile::temporaryOf(dumpPath())));
}
