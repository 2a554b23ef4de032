/*
 * Checks how a LocalDataPoolManager fills its owner's map of pool entries, finds typed entries in
 * it and words its messages. A TestPoolOwner supplies the entries, and initPool() has the manager
 * ask the owner to fill the map, after which fetchPoolEntry() looks entries up by id and type.
 * Printed text is captured and compared whole, including the owner's object id. The last test
 * checks that filling the map waits for the pool lock that readers use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/datapool/LocalDataPoolManager.h"
#include "tests/framework/datapool/LogText.h"
#include "tests/framework/datapool/TestPoolOwner.h"
#include "tests/support/CaptureStdout.h"

using testpool::TestPoolOwner;
using testsupport::CaptureStdout;

namespace {
constexpr ObjectId OWNER_ID = 0x44120001;
}

TEST(LocalDataPoolManager, FetchFindsEntryOfTheRightType) {
  TestPoolOwner owner(OWNER_ID);
  PoolEntry<float>* floatEntry = owner.addEntry<float>(3, {2.5f});
  ASSERT_EQ(owner.initPool(), RESULT_OK);
  PoolEntry<float>* found = nullptr;
  EXPECT_EQ(owner.poolManager.fetchPoolEntry(3, &found), RESULT_OK);
  // The same pointer is expected, so a fetch hands out the owner's entry itself and not a copy.
  EXPECT_EQ(found, floatEntry);
}

TEST(LocalDataPoolManager, FetchWithWrongTypeReportsTypeConflict) {
  TestPoolOwner owner(OWNER_ID);
  owner.addEntry<float>(3, {0.0f});
  ASSERT_EQ(owner.initPool(), RESULT_OK);
  PoolEntry<uint16_t>* found = nullptr;
  CaptureStdout capture;
  // Id 3 exists but holds a float. The type asked for comes from the pointer's own type, here
  // uint16_t, and the caller's pointer must stay null.
  EXPECT_EQ(owner.poolManager.fetchPoolEntry(3, &found), localpool::POOL_ENTRY_TYPE_CONFLICT);
  EXPECT_EQ(found, nullptr);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "LocalDataPoolManager::fetchPoolEntry: Object ID 0x44120001 | Pool entry "
            "type conflict");
}

TEST(LocalDataPoolManager, FetchOfUnknownIdReportsNotFound) {
  // A small object id shows that the message pads it to eight hex digits.
  TestPoolOwner owner(0x00000012);
  ASSERT_EQ(owner.initPool(), RESULT_OK);
  PoolEntry<uint8_t>* found = nullptr;
  CaptureStdout capture;
  EXPECT_EQ(owner.poolManager.fetchPoolEntry(9, &found), localpool::POOL_ENTRY_NOT_FOUND);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "LocalDataPoolManager::fetchPoolEntry: Object ID 0x00000012 | Pool entry not "
            "found");
  // The type is named explicitly because it cannot be deduced from nullptr. The call comes after
  // the line count, so it may print without disturbing it.
  EXPECT_EQ(owner.poolManager.fetchPoolEntry<uint8_t>(9, nullptr), RESULT_FAILED);
}

// An entry of three values is found through the same type as a single one, so the caller has to
// look at getElementCount() before using more than the first.
TEST(LocalDataPoolManager, TypeCheckIgnoresElementCount) {
  TestPoolOwner owner(OWNER_ID);
  owner.addEntry<uint16_t>(1, {1, 2, 3});
  ASSERT_EQ(owner.initPool(), RESULT_OK);
  PoolEntry<uint16_t>* found = nullptr;
  EXPECT_EQ(owner.poolManager.fetchPoolEntry(1, &found), RESULT_OK);
  EXPECT_EQ(found->getElementCount(), 3);
}

// A second call is harmless: it returns RESULT_OK with a warning, and the owner is not asked to
// fill the map again.
TEST(LocalDataPoolManager, PoolIsInitialisedOnlyOnce) {
  TestPoolOwner owner(OWNER_ID);
  EXPECT_EQ(owner.initPool(), RESULT_OK);
  EXPECT_TRUE(owner.poolManager.isMapInitialized());
  CaptureStdout capture;
  EXPECT_EQ(owner.initPool(), RESULT_OK);
  EXPECT_EQ(owner.initializeCalls, 1);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 1u) << capture.text();
  EXPECT_EQ(lines[0],
            "LocalDataPoolManager::initializeHousekeepingPoolEntriesOnce: Object ID "
            "0x44120001 | The map should only be initialized once");
}

// The owner's own error code is passed through, and the map does not count as initialised. The
// next call therefore asks the owner again, which makes two calls in all.
TEST(LocalDataPoolManager, FailedPoolInitialisationIsReturnedAndMayBeRetried) {
  TestPoolOwner owner(OWNER_ID);
  owner.initializeResult = 0x1234;
  EXPECT_EQ(owner.initPool(), 0x1234);
  EXPECT_FALSE(owner.poolManager.isMapInitialized());
  owner.initializeResult = RESULT_OK;
  EXPECT_EQ(owner.initPool(), RESULT_OK);
  EXPECT_EQ(owner.initializeCalls, 2);
}

TEST(LocalDataPoolManager, ManagerWithoutOwnerWarnsAndUsesNoObjectId) {
  CaptureStdout capture;
  // The constructor itself prints the warning, so the manager has to be created while the capture
  // runs.
  LocalDataPoolManager manager(nullptr, nullptr);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "LocalDataPoolManager::LocalDataPoolManager: Object ID 0xffffffff | "
            "Invalid supplied owner");
  EXPECT_EQ(manager.getOwnerObjectId(), NO_OBJECT);
  // The lock exists even without an owner, although the pool cannot be initialised.
  EXPECT_NE(manager.getPoolMutex(), nullptr);
  EXPECT_EQ(manager.initializeHousekeepingPoolEntriesOnce(5), RESULT_FAILED);
}

// The text depends on level and code together: RESULT_FAILED reads "Generic Warning" at one level
// and "Generic error" at the other. Each %s in the table stands for the common prefix, which the
// loop puts in before comparing.
TEST(LocalDataPoolManager, MessageTextsFollowTheirCodes) {
  TestPoolOwner owner(OWNER_ID);
  struct Case {
    LocalDataPoolManager::MessageLevel level;
    ReturnCode code;
    const char* expected;
  };
  using L = LocalDataPoolManager::MessageLevel;
  const Case cases[] = {
      {L::WARNING, hk::HK_NO_QUEUE_OR_DESTINATION, "%sQueue or destination not set"},
      {L::WARNING, hk::HK_WRONG_PACKET_TYPE, "%sWrong Packet Type"},
      {L::WARNING, hk::HK_POOL_OBJECT_NOT_FOUND, "%sPool Object not found"},
      {L::WARNING, hk::HK_DATASET_NOT_FOUND, "%sDataset not found"},
      {L::WARNING, RESULT_FAILED, "%sGeneric Warning"},
      {L::ERROR, RESULT_FAILED, "%sGeneric error"},
      {L::ERROR, 0x4711, "%sUnknown error"},
  };
  for (const auto& c : cases) {
    CaptureStdout capture;
    owner.poolManager.printWarningOrError(c.level, "op", c.code);
    capture.stop();
    auto lines = testpool::messages(capture.text());
    ASSERT_EQ(lines.size(), 1u);
    std::string expected = c.expected;
    expected.replace(expected.find("%s"), 2, "LocalDataPoolManager::op: Object ID 0x44120001 | ");
    EXPECT_EQ(lines[0], expected);
  }
}

TEST(LocalDataPoolManager, PoolIsFilledUnderThePoolLock) {
  // A viewer in another task holds the lock: the owner's task fills its map only afterwards.
  TestPoolOwner owner(OWNER_ID);
  owner.addEntry<uint32_t>(1, {7});
  // Atomic because the owner's thread sets it while this thread reads it.
  std::atomic<bool> entered{false};
  owner.onInitialize = [&](LocalDataPool&, LocalDataPoolManager&) {
    entered = true;
    return RESULT_OK;
  };
  MutexIF* mutex = owner.poolManager.getPoolMutex();
  ASSERT_EQ(mutex->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
  std::thread ownerTask([&] { EXPECT_EQ(owner.initPool(), RESULT_OK); });
  // Gives the other thread time to reach the lock. If the map were filled without locking, entered
  // would be true by the end of the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered);
  mutex->unlock();
  ownerTask.join();
  EXPECT_TRUE(entered);
  // Released again: a reader gets the entry.
  ASSERT_EQ(mutex->lock(LockWaitMode::WAIT_TIMEOUT, 20), RESULT_OK);
  PoolEntry<uint32_t>* entry = nullptr;
  EXPECT_EQ(owner.poolManager.fetchPoolEntry(1, &entry), RESULT_OK);
  mutex->unlock();
}
