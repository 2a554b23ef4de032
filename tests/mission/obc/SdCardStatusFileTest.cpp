/*
 * Covers the status file through which the manager knows the state of both cards: how its text is
 * parsed, what happens when it is missing, and when a refresh replaces it. sdCardActive updates a
 * pair that the caller has already filled, so anything the text does not mention keeps its old
 * value. isSdCardMounted builds on the same file, not on the cards, which is why a change made
 * with the tool shows only after an update or refresh.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "mission/obc/SdCardManager.h"
#include "tests/mission/obc/ObcTestRoot.h"

namespace {

constexpr const char* TOO_LONG =
    "WARNING: SdCardManager::sdCardActive: /tmp/sd_status.txt has more than 6 lines and might "
    "be invalid!";

class SdCardStatusFile : public ::testing::Test {
 protected:
  SdCardManager& manager() { return *SdCardManager::singleton(); }
  ObcTestRoot root;
};

TEST_F(SdCardStatusFile, ParserCases) {
  using sd::MOUNTED;
  using sd::OFF;
  using sd::ON;
  struct Case {
    const char* text;
    SdCardStatePair before;
    SdCardStatePair after;
    size_t warnings;
  };
  // "Mounted" outranks "on" in either order, and a "Mounted at" line belongs to the card named
  // before it. Words must match exactly, so "on," and "ON" are ignored. The long-file warning
  // comes once per word after line six: in the last row "Slot 1: on x" is line seven and has four
  // words, hence 4, and it is still applied.
  const Case cases[] = {
      {"Slot 0: on\nSlot 1: off\n", {OFF, ON}, {ON, OFF}, 0},
      {"Slot 0: on\n    Mounted at /mnt/sd0 (rw)\nSlot 1: off\n", {OFF, ON}, {MOUNTED, OFF}, 0},
      {"Slot 0: off Mounted\nSlot 1: on Mounted", {OFF, OFF}, {MOUNTED, MOUNTED}, 0},
      {"Slot 0: Mounted on\n", {OFF, OFF}, {MOUNTED, OFF}, 0},
      // The card number 0 is not looked at: after "1:" every line is card 1's.
      {"Slot 1: on\nSlot 0: off\n", {MOUNTED, ON}, {MOUNTED, OFF}, 0},
      // Words before "Slot" change nothing, and only three words after it count.
      {"on Slot 0: on\noff x Slot 0: y\n", {OFF, OFF}, {ON, OFF}, 0},
      {"Slot 0: x y on\n", {OFF, OFF}, {OFF, OFF}, 0},
      {"Slot 0: on,\nSlot 0: ON\nslot 0: on\n", {OFF, OFF}, {OFF, OFF}, 0},
      {"", {ON, MOUNTED}, {ON, MOUNTED}, 0},
      {"\x01\xff garbage = Sl0t\n\n\n", {ON, OFF}, {ON, OFF}, 0},
      {"Slot 0: onnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
       {OFF, OFF}, {OFF, OFF}, 0},
      {"Slot\t0:\ton\r\n", {OFF, OFF}, {ON, OFF}, 0},
      {"Slot 0: on\n\n\n\n\n\nSlot 1: on x\n", {OFF, OFF}, {ON, ON}, 4},
  };
  for (const Case& c : cases) {
    root.board.write("/tmp/sd_status.txt", c.text);
    // The log collects warnings from all rows, so only the difference counts for this one.
    size_t before = root.count(TOO_LONG);
    SdCardStatePair pair = c.before;
    EXPECT_EQ(manager().sdCardActive(pair), RESULT_OK) << c.text;
    EXPECT_EQ(pair, c.after) << c.text;
    EXPECT_EQ(root.count(TOO_LONG) - before, c.warnings) << c.text;
  }
}

TEST_F(SdCardStatusFile, MissingFileLeavesThePairAndNoCardIsMounted) {
  SdCardStatePair pair{sd::ON, sd::MOUNTED};
  // No update has run in this new root, so the file does not exist yet.
  EXPECT_EQ(manager().sdCardActive(pair), SdCardManager::STATUS_FILE_MISSING);
  EXPECT_EQ(pair, (SdCardStatePair{sd::ON, sd::MOUNTED}));
  EXPECT_FALSE(manager().isSdCardMounted(sd::SLOT_0));
  EXPECT_FALSE(manager().isSdCardMounted(sd::SLOT_1));
  EXPECT_EQ(root.log().back(),
            "DEBUG: SdCardManager::isSdCardMounted: Failed to get SD card active state");
}

TEST_F(SdCardStatusFile, TheToolsOwnReportIsUnderstood) {
  manager().setBlocking(true);
  ASSERT_EQ(manager().updateStatusFile(), RESULT_OK);
  EXPECT_TRUE(manager().isSdCardMounted(sd::SLOT_0));
  EXPECT_FALSE(manager().isSdCardMounted(sd::SLOT_1));
  // BOTH is not answered by combining the cards; it counts as unknown and gives false.
  EXPECT_FALSE(manager().isSdCardMounted(sd::BOTH));
  EXPECT_EQ(root.log().back(), "DEBUG: SdCardManager::isSdCardMounted: Unknown SD card specified");
  ASSERT_EQ(testsupport::BoardRunRoot::run("q7hw sd set 1 on").status, 0);
  // Needed because card 1 was switched on past the manager, whose file still says off.
  ASSERT_EQ(manager().updateStatusFile(), RESULT_OK);
  SdCardStatePair pair{sd::OFF, sd::OFF};
  ASSERT_EQ(manager().sdCardActive(pair), RESULT_OK);
  EXPECT_EQ(pair, (SdCardStatePair{sd::MOUNTED, sd::ON}));
}

// A refresh whose report is what the file in place holds leaves that file alone; any other
// report (the cards changed, the file was written over or removed) replaces it, and a failed
// run changes nothing.
TEST_F(SdCardStatusFile, ARefreshReplacesTheFileOnlyWithADifferentReport) {
  const std::string file = root.path("/tmp/sd_status.txt");
  // Tells a file left alone from one replaced by an equal copy, which comparing the text could
  // not. A missing file gives 0.
  auto inode = [&] {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  manager().setBlocking(true);
  ASSERT_EQ(manager().updateStatusFile(), RESULT_OK);
  const std::string report = root.board.read("/tmp/sd_status.txt");
  // Makes sure that the report is a full one; the comparisons below would mean little with an
  // empty text.
  ASSERT_NE(report.find("Slot 1"), std::string::npos);
  const auto first = inode();
  ASSERT_EQ(manager().refreshStatusFile(), RESULT_OK);
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(root.board.read("/tmp/sd_status.txt"), report);
  // The fresh report is not left behind beside it.
  EXPECT_FALSE(std::filesystem::exists(file + ".new"));

  // Different text in place, though the cards have not changed: the refresh compares reports, not
  // card states, and puts the true one back.
  root.board.write("/tmp/sd_status.txt", "Slot 0: off\n");
  ASSERT_EQ(manager().refreshStatusFile(), RESULT_OK);
  EXPECT_EQ(root.board.read("/tmp/sd_status.txt"), report);

  std::filesystem::remove(file);
  ASSERT_EQ(manager().refreshStatusFile(), RESULT_OK);
  EXPECT_EQ(root.board.read("/tmp/sd_status.txt"), report);

  ASSERT_EQ(testsupport::BoardRunRoot::run("q7hw sd set 1 on").status, 0);
  ASSERT_EQ(manager().refreshStatusFile(), RESULT_OK);
  SdCardStatePair pair{sd::OFF, sd::OFF};
  ASSERT_EQ(manager().sdCardActive(pair), RESULT_OK);
  EXPECT_EQ(pair, (SdCardStatePair{sd::MOUNTED, sd::ON}));

  const std::string changed = root.board.read("/tmp/sd_status.txt");
  // The tool fails after a good report, so the last valid file must survive for those who read it.
  root.board.setFaults("q7hw", "exit=3\n");
  EXPECT_NE(manager().refreshStatusFile(), RESULT_OK);
  EXPECT_EQ(root.board.read("/tmp/sd_status.txt"), changed);
  root.board.setFaults("q7hw", "");
}

}  // namespace
