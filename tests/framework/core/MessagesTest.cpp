/*
 * Pins down how the IPC message classes lay out their bytes, count their lengths and clear
 * themselves. The tests write through the accessors and read the 28-byte raw buffer back with
 * wordAt, or the other way round, so an offset that moves shows up even when setter and getter
 * still agree. The later tests follow a clear from a command message to the routine for its
 * category, which may change the message, free a stored element that parameter 2 names, or do
 * nothing. Those tests need a live pool under the IPC store id, which the fixture provides, while
 * the installed housekeeping routine and its counter stay in place for the whole process.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/MessageQueueMessage.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"

namespace {

// Copies with memcpy because the command parameters sit at offsets 6, 10 and 14, which are not
// multiples of four, so reading through a cast pointer could be misaligned. The value comes back
// in host byte order.
uint32_t wordAt(const uint8_t* raw, size_t offset) {
  uint32_t value;
  std::memcpy(&value, raw + offset, sizeof(value));
  return value;
}

}  // namespace

TEST(MessageQueueMessage, StartsZeroedWithHeaderLength) {
  MessageQueueMessage message;
  EXPECT_EQ(message.getMessageLength(), 4u);
  EXPECT_EQ(message.getMinimumMessageLength(), 4u);
  EXPECT_EQ(message.getMaximumMessageLength(), 28u);
  EXPECT_EQ(message.getMaximumPayloadLength(), 24u);
  // The plain message puts its payload right after the four sender bytes, which is why 28 bytes in
  // total leave 24 for the payload.
  EXPECT_EQ(message.getPayload(), message.getRawBuffer() + 4);
  for (size_t i = 0; i < 28; i++) EXPECT_EQ(message.getRawBuffer()[i], 0) << i;
}

TEST(MessageQueueMessage, SenderIsTheFirstWordInHostOrder) {
  MessageQueueMessage message;
  message.setSenderId(0x01020304);
  EXPECT_EQ(wordAt(message.getRawBuffer(), 0), 0x01020304u);
  EXPECT_EQ(message.getSenderId(), 0x01020304u);
}

TEST(MessageQueueMessage, ClearZeroesAllBytesButKeepsLength) {
  MessageQueueMessage message;
  // Filling the buffer directly leaves the length alone, so the length checked at the end can only
  // come from setMessageLength.
  std::memset(message.getRawBuffer(), 0xA5, 28);
  message.setMessageLength(17);
  message.clearContent();
  // Runs over all 28 bytes although the length is 17, because a clear must also wipe what lies
  // beyond the current length.
  for (size_t i = 0; i < 28; i++) EXPECT_EQ(message.getRawBuffer()[i], 0) << i;
  EXPECT_EQ(message.getMessageLength(), 17u);
}

TEST(MessageQueueMessage, LengthIsCutToTheBuffer) {
  MessageQueueMessage message;
  // An oversized length is not refused but lowered to the maximum, so 1000 becomes 28.
  message.setMessageLength(1000);
  EXPECT_EQ(message.getMessageLength(), 28u);
}

TEST(CommandMessage, LayoutAndLengths) {
  // The category is the high byte of the command id, so 0x0A0B belongs to category 0x0A. The id
  // takes two bytes at offset 4, which puts the payload at offset 6 and the three parameters at 6,
  // 10 and 14.
  CommandMessage message(0x0A0B, 0x11111111, 0x22222222);
  message.setParameter3(0x33333333);
  const uint8_t* raw = message.getRawBuffer();
  uint16_t command;
  std::memcpy(&command, raw + 4, 2);
  EXPECT_EQ(command, 0x0A0B);
  EXPECT_EQ(wordAt(raw, 6), 0x11111111u);
  EXPECT_EQ(wordAt(raw, 10), 0x22222222u);
  EXPECT_EQ(wordAt(raw, 14), 0x33333333u);
  // The length is 22 from construction on and does not depend on which parameters were set; the
  // empty message below has the same length.
  EXPECT_EQ(message.getMessageLength(), 22u);
  EXPECT_EQ(message.getMinimumMessageLength(), 10u);
  EXPECT_EQ(message.getMaximumPayloadLength(), 24u);
  EXPECT_EQ(message.getPayload(), raw + 6);
  EXPECT_EQ(message.getMessageCategory(), 0x0A);

  CommandMessage empty;
  EXPECT_EQ(empty.getCommandId(), CommandMessageIF::CMD_NONE);
  EXPECT_EQ(empty.getMessageLength(), 22u);
  EXPECT_EQ(empty.getParameter(), 0u);
  EXPECT_EQ(empty.getParameter2(), 0u);
  EXPECT_EQ(empty.getParameter3(), 0u);
}

TEST(CommandMessage, RejectAsUnknownKeepsTheRejectedIdAndParameterThree) {
  CommandMessage message(0x0501, 0x1234, 0x5678);
  message.setParameter3(0x9ABC);
  // Rejection reuses the message as its own reply: the id becomes 2, parameter 1 takes the reason
  // and parameter 2 the id that was rejected. Parameters 1 and 2 of the request are therefore
  // lost, while parameter 3 survives.
  message.rejectAsUnknown();
  EXPECT_EQ(message.getCommandId(), 2);
  EXPECT_EQ(message.getParameter(), 0x0F01u);
  EXPECT_EQ(message.getParameter2(), 0x0501u);
  EXPECT_EQ(message.getParameter3(), 0x9ABCu);
  CommandId rejected = 0;
  EXPECT_EQ(message.getRejectionReason(&rejected), CommandMessageIF::COMMAND_UNKNOWN);
  EXPECT_EQ(rejected, 0x0501);
}

TEST(CommandMessage, RejectionReasonWithoutOutArgumentWritesNothing) {
  CommandMessage message;
  message.setRejection(0x3A02, 0x0C05);
  EXPECT_EQ(message.getRejectionReason(), 0x3A02);
  // Only the low 16 bits count.
  message.setParameter(0xFFFF0F01);
  message.setParameter2(0xABCD0401);
  CommandId rejected = 0;
  EXPECT_EQ(message.getRejectionReason(&rejected), 0x0F01);
  EXPECT_EQ(rejected, 0x0401);
}

// Covers categories 1 and 2, whose clear resets the id to 0 and leaves the three parameters as
// they were.
TEST(CommandMessage, ModeAndHealthClearOnlyTheCommandId) {
  // clearContent, clearCommand and clearCommandPayload are one routine.
  void (*const clears[])(CommandMessage&) = {
      [](CommandMessage& m) { m.clearContent(); },
      [](CommandMessage& m) { m.clearCommand(); },
      [](CommandMessage& m) { m.clearCommandPayload(); },
  };
  for (auto clear : clears) {
    for (CommandId command : {CommandId{0x0101}, CommandId{0x0203}}) {
      CommandMessage message(command, 1, 2);
      message.setParameter3(3);
      clear(message);
      EXPECT_EQ(message.getCommandId(), 0) << command;
      EXPECT_EQ(message.getParameter(), 1u);
      EXPECT_EQ(message.getParameter2(), 2u);
      EXPECT_EQ(message.getParameter3(), 3u);
    }
  }
}

TEST(CommandMessage, CategoriesWithoutRoutineChangeNothing) {
  // Each id has a different high byte (0x00, 0x05, 0x06, 0x0D and 0xFF), and none of these
  // categories has a clear routine, so even the command id must survive.
  for (CommandId command : {CommandId{0x0005}, CommandId{0x0501}, CommandId{0x0601},
                            CommandId{0x0D01}, CommandId{0xFF10}}) {
    CommandMessage message(command, 1, 2);
    message.setParameter3(3);
    message.clearContent();
    EXPECT_EQ(message.getCommandId(), command);
    EXPECT_EQ(message.getParameter(), 1u);
    EXPECT_EQ(message.getParameter2(), 2u);
    EXPECT_EQ(message.getParameter3(), 3u);
  }
}

namespace {
int housekeepingClears = 0;
// Changes the id and parameter 2 but leaves parameter 1, so the test can tell this routine from
// one that wipes everything or only the id.
void clearHousekeeping(CommandMessage* message) {
  housekeepingClears++;
  message->setCommandId(CommandMessageIF::CMD_NONE);
  message->setParameter2(0);
}
}  // namespace

TEST(CommandMessageCleaner, InstalledRoutineRunsForItsCategoryOnly) {
  // Static because a category accepts a routine only once per process. If the test is repeated in
  // the same run, the first result is reused instead of a second call that would return false.
  static bool installed =
      CommandMessageCleaner::setClearRoutine(messagetypes::HOUSEKEEPING, clearHousekeeping);
  ASSERT_TRUE(installed);
  // Once per category, and only the categories of other families.
  EXPECT_FALSE(
      CommandMessageCleaner::setClearRoutine(messagetypes::HOUSEKEEPING, clearHousekeeping));
  EXPECT_FALSE(CommandMessageCleaner::setClearRoutine(5, clearHousekeeping));
  EXPECT_FALSE(
      CommandMessageCleaner::setClearRoutine(messagetypes::MODE_COMMAND, clearHousekeeping));
  // A null routine is refused as well.
  EXPECT_FALSE(CommandMessageCleaner::setClearRoutine(messagetypes::ACTION, nullptr));

  // The counter outlives a single run of the test, so the checks compare against its value at this
  // point and not against zero.
  int before = housekeepingClears;
  CommandMessage message(0x0C07, 1, 2);
  message.clearContent();
  EXPECT_EQ(housekeepingClears, before + 1);
  EXPECT_EQ(message.getCommandId(), 0);
  EXPECT_EQ(message.getParameter(), 1u);
  EXPECT_EQ(message.getParameter2(), 0u);
  // Same low byte as 0x0C07 but category 0x0B, so the housekeeping routine must not be called
  // again.
  CommandMessage other(0x0B07, 1, 2);
  other.clearCommand();
  EXPECT_EQ(housekeepingClears, before + 1);
}

TEST(EventMessage, EmptyMessageIsTwentyZeroBytes) {
  EventMessage message;
  EXPECT_EQ(message.getMessageLength(), 20u);
  EXPECT_EQ(message.getMinimumMessageLength(), 20u);
  EXPECT_EQ(message.getMaximumMessageLength(), 28u);
  // Checks the whole buffer, including the eight bytes beyond the message length of 20.
  for (size_t i = 0; i < 28; i++) EXPECT_EQ(message.getRawBuffer()[i], 0) << i;
}

TEST(EventMessage, LayoutAndAccessors) {
  // Severity 4, event id 2801; the top byte of the given value is not part of the event.
  EventMessage message(0xAB042AF1, 0x44120006, 0xCAFE, 0xBEEF);
  const uint8_t* raw = message.getRawBuffer();
  EXPECT_EQ(wordAt(raw, 4), 0x00042AF1u);
  EXPECT_EQ(wordAt(raw, 8), 0x44120006u);
  EXPECT_EQ(wordAt(raw, 12), 0xCAFEu);
  EXPECT_EQ(wordAt(raw, 16), 0xBEEFu);
  EXPECT_EQ(message.readEvent(), 0x00042AF1u);
  EXPECT_EQ(message.readEventId(), 0x2AF1);
  EXPECT_EQ(message.readSeverity(), 4);
  EXPECT_EQ(message.readKind(), EVENT_KIND_REPORT);
  EXPECT_EQ(message.readReporter(), 0x44120006u);
  EXPECT_EQ(message.readParameter1(), 0xCAFEu);
  EXPECT_EQ(message.readParameter2(), 0xBEEFu);
  EXPECT_EQ(message.getMessageLength(), 20u);
}

TEST(EventMessage, WriteKindKeepsTheEvent) {
  EventMessage message(0x00012AF8, 1, 2, 3);
  message.writeKind(EVENT_KIND_PARENTS_FAULT);
  EXPECT_EQ(message.readKind(), EVENT_KIND_PARENTS_FAULT);
  EXPECT_EQ(message.readEvent(), 0x00012AF8u);
  // The kind shares a word with the event: writing it turns 0x00012AF8 into 0x03012AF8, and
  // readEvent masks the top byte off again.
  EXPECT_EQ(wordAt(message.getRawBuffer(), 4), 0x03012AF8u);
  message.writeKind(EVENT_KIND_CONFIRM_QUERY);
  EXPECT_EQ(message.readKind(), EVENT_KIND_CONFIRM_QUERY);
  EXPECT_EQ(message.readEventId(), 0x2AF8);
}

namespace {

// A real IPC store under its id, with one element stored for the message to name.
class IpcStoreClearing : public testing::Test {
 protected:
  // Stores four bytes and returns the id that now owns them. It uses EXPECT because the ASSERT
  // macros return without a value and so cannot be used in a function that returns one.
  StoreId storeOne() {
    StoreId id = INVALID_STORE_ID;
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(store.storeData(&id, data, sizeof(data)), RESULT_OK);
    EXPECT_TRUE(store.hasEntry(id));
    return id;
  }
  PoolManager store{objects::IPC_STORE, {{10, 16}}};
};

}  // namespace

// These commands carry a store id in parameter 2. Clearing deletes that element but keeps the id
// in the message, so after a clear the message names an element that no longer exists.
TEST_F(IpcStoreClearing, Category11FreesTheElementAndLeavesTheMessage) {
  for (CommandId command :
       {0x0B01, 0x0B03, 0x0B06, 0x0B09, 0x0B0E, 0x0B82, 0x0B84, 0x0B8C, 0x0B8D, 0x0B8F}) {
    StoreId id = storeOne();
    CommandMessage message(command, 0x77, id);
    message.setParameter3(0x99);
    message.clearCommand();
    EXPECT_FALSE(store.hasEntry(id)) << std::hex << command;
    EXPECT_EQ(message.getCommandId(), command);
    EXPECT_EQ(message.getParameter(), 0x77u);
    EXPECT_EQ(message.getParameter2(), id);
    EXPECT_EQ(message.getParameter3(), 0x99u);
  }
}

TEST_F(IpcStoreClearing, OtherCategory11CommandsFreeNothing) {
  for (CommandId command : {0x0B00, 0x0B07, 0x0B0A, 0x0B81, 0x0B85, 0x0B8E, 0x0BFF}) {
    StoreId id = storeOne();
    CommandMessage message(command, 0x77, id);
    message.clearCommand();
    EXPECT_TRUE(store.hasEntry(id)) << std::hex << command;
    EXPECT_EQ(message.getCommandId(), command);
    // The clear left the element in place, so the test deletes it to keep the pool from filling up
    // over the rounds.
    store.deleteData(id);
  }
}

// Freeing and zeroing are separate effects here: 0x0901 and 0x0910 do both, four ids only zero the
// message, and 0x0904 and 0x0911 do neither. Zeroing covers the command id and parameters 1 and 2,
// but not parameter 3.
TEST_F(IpcStoreClearing, Category9FreesForTwoIdsAndZeroesSix) {
  struct Case {
    CommandId command;
    bool frees;
    bool zeroes;
  };
  const Case cases[] = {{0x0901, true, true},   {0x0910, true, true},  {0x0902, false, true},
                        {0x0903, false, true},  {0x0930, false, true}, {0x09F0, false, true},
                        {0x0904, false, false}, {0x0911, false, false}};
  for (const Case& c : cases) {
    StoreId id = storeOne();
    CommandMessage message(c.command, 0x77, id);
    message.setParameter3(0x99);
    message.clearContent();
    EXPECT_EQ(store.hasEntry(id), !c.frees) << std::hex << c.command;
    EXPECT_EQ(message.getCommandId(), c.zeroes ? 0 : c.command) << std::hex << c.command;
    EXPECT_EQ(message.getParameter(), c.zeroes ? 0u : 0x77u);
    EXPECT_EQ(message.getParameter2(), c.zeroes ? 0u : id);
    EXPECT_EQ(message.getParameter3(), 0x99u);
    if (store.hasEntry(id)) store.deleteData(id);
  }
}

TEST_F(IpcStoreClearing, RejectingAStoreCommandFreesItsElement) {
  StoreId id = storeOne();
  CommandMessage message(0x0B02, 0, id);
  // The element has to be freed before the rejection is written, because the rejected id
  // overwrites parameter 2, the only place in the message that holds the store id.
  message.rejectAsUnknown();
  EXPECT_FALSE(store.hasEntry(id));
  CommandId rejected = 0;
  EXPECT_EQ(message.getRejectionReason(&rejected), CommandMessageIF::COMMAND_UNKNOWN);
  EXPECT_EQ(rejected, 0x0B02);
}

// Uses plain TEST so that no fixture store exists. Category 9 still zeroes its message when there
// is nothing to delete from, and category 11 still leaves its message unchanged.
TEST(CommandMessage, StoreCategoriesWithoutIpcStoreClearQuietly) {
  CommandMessage nine(0x0901, 1, 2);
  nine.clearCommand();
  EXPECT_EQ(nine.getCommandId(), 0);
  EXPECT_EQ(nine.getParameter2(), 0u);
  CommandMessage eleven(0x0B03, 1, 2);
  eleven.clearCommand();
  EXPECT_EQ(eleven.getCommandId(), 0x0B03);
}

TEST(TmTcMessage, CarriesOneStoreIdInEightBytes) {
  TmTcMessage empty;
  EXPECT_EQ(empty.getMessageLength(), 8u);
  EXPECT_EQ(empty.getMinimumMessageLength(), 8u);
  EXPECT_EQ(empty.getStoreId(), 0u);
  // The first argument of make lands in the low 16 bits and the second in the high 16 bits, so 3
  // and 0x1234 give 0x12340003.
  TmTcMessage message(storeid::make(3, 0x1234));
  EXPECT_EQ(message.getStoreId(), 0x12340003u);
  EXPECT_EQ(wordAt(message.getRawBuffer(), 4), 0x12340003u);
  message.setStoreId(INVALID_STORE_ID);
  EXPECT_EQ(message.getStoreId(), INVALID_STORE_ID);
}
