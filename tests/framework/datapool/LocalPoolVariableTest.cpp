/*
 * Exercises pool variables, pool vectors, data sets and the scoped read helper against a small
 * pool, checking return codes, pool memory, validity flags and captured log text. The fixture
 * fills the pool with three entries. Tests then build local copies from an owner ID and a pool ID,
 * move data with read and commit, and look through the entry pointers to see what reached the
 * pool. Later tests hold the pool lock in one thread while another reads, to pin down that a
 * failed read is not followed by a write-back.
 */
#include <gtest/gtest.h>

#include <semaphore>
#include <thread>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "tests/framework/datapool/LogText.h"
#include "tests/framework/datapool/TestPoolOwner.h"
#include "tests/support/CaptureStdout.h"

using testpool::TestPoolOwner;
using testsupport::CaptureStdout;

namespace {

// The expected log texts spell this value out as 0x44120010, so changing it means changing those
// strings too.
constexpr ObjectId OWNER_ID = 0x44120010;

// Pool IDs 0, 1 and 2 exist here, while 55, 77 and 99 must stay unregistered because tests rely on
// their lookups failing. GoogleTest builds a new fixture for each test, so values committed in one
// do not carry over to the next.
class PoolVariableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument is the starting validity. The float entry begins valid and the vector
    // entry invalid, so tests can flip either flag and see the change.
    floatEntry = owner.addEntry<float>(0, {1.25f}, true);
    u16Entry = owner.addEntry<uint16_t>(1, {10, 20, 30}, false);
    u32Entry = owner.addEntry<uint32_t>(2, {0});
    // Runs after the entries are added. A fatal failure here makes GoogleTest skip the test body,
    // so the entry pointers are not used on a pool that failed to initialise.
    ASSERT_EQ(owner.initPool(), RESULT_OK);
  }

  TestPoolOwner owner{OWNER_ID};
  // Borrowed pointers that are not deleted here. They let tests inspect and preset pool memory
  // directly, without going through a local copy.
  PoolEntry<float>* floatEntry = nullptr;
  PoolEntry<uint16_t>* u16Entry = nullptr;
  PoolEntry<uint32_t>* u32Entry = nullptr;
};

}  // namespace

TEST_F(PoolVariableTest, ReadTakesValueAndValidityCommitWritesThemBack) {
  LocalPoolVariable<float> variable(OWNER_ID, 0);
  // Construction does not fetch the pool value: the local copy is 0 until read() brings in 1.25.
  EXPECT_EQ(variable.value, 0.0f);
  ASSERT_EQ(variable.read(), RESULT_OK);
  EXPECT_EQ(variable.value, 1.25f);
  EXPECT_TRUE(variable.isDataValid());

  variable.value = -3.5f;
  variable.setDataValid(false);
  ASSERT_EQ(variable.commit(), RESULT_OK);
  EXPECT_EQ(floatEntry->getTypedAddress()[0], -3.5f);
  EXPECT_FALSE(floatEntry->isEntryValid());

  // A second object on the same entry shows that value and validity travelled through the pool and
  // were not just kept in the first object.
  LocalPoolVariable<float> other(OWNER_ID, 0);
  ASSERT_EQ(other.read(), RESULT_OK);
  EXPECT_EQ(other.value, -3.5f);
  EXPECT_FALSE(other.isDataValid());
}

TEST_F(PoolVariableTest, MissingEntryPrintsManagerWarningAndReportLine) {
  LocalPoolVariable<uint8_t> variable(OWNER_ID, 77);
  // Preset so the last two expectations can show that a failed read keeps both value and validity.
  // A vector behaves differently and ends up zeroed.
  variable.value = 9;
  variable.setDataValid(true);
  CaptureStdout capture;
  EXPECT_EQ(variable.read(), localpool::POOL_ENTRY_NOT_FOUND);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "LocalDataPoolManager::fetchPoolEntry: Object ID 0x44120010 | Pool entry not "
            "found");
  EXPECT_EQ(lines[1],
            "LocalPoolVariable: read call | Pool entry not found | Owner: 0x44120010 "
            "LPID: 77");
  EXPECT_EQ(variable.value, 9);
  EXPECT_TRUE(variable.isDataValid());
}

TEST_F(PoolVariableTest, WrongTypeIsATypeConflictForReadAndCommit) {
  // Entry 2 holds uint32_t. int32_t has the same width, yet it is refused, so the match is on type
  // and not on size.
  LocalPoolVariable<int32_t> variable(OWNER_ID, 2);
  CaptureStdout capture;
  EXPECT_EQ(variable.read(), localpool::POOL_ENTRY_TYPE_CONFLICT);
  EXPECT_EQ(variable.commit(), localpool::POOL_ENTRY_TYPE_CONFLICT);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  // Each failing call yields two lines, and the variable's own report is the second of each pair,
  // at index 1 and 3.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            "LocalPoolVariable: read call | Pool entry type conflict | Owner: 0x44120010 "
            "LPID: 2");
  EXPECT_EQ(lines[3],
            "LocalPoolVariable: commit call | Pool entry type conflict | Owner: "
            "0x44120010 LPID: 2");
}

TEST_F(PoolVariableTest, AccessModeIsEnforced) {
  LocalPoolVariable<float> writeOnly(OWNER_ID, 0, nullptr, AccessMode::WRITE_ONLY);
  LocalPoolVariable<float> readOnly(OWNER_ID, 0, nullptr, AccessMode::READ_ONLY);
  CaptureStdout capture;
  EXPECT_EQ(writeOnly.read(), PoolVariableIF::VARIABLE_WRONG_ACCESS_MODE);
  EXPECT_EQ(writeOnly.value, 0.0f);
  readOnly.value = 8.0f;
  EXPECT_EQ(readOnly.commit(), PoolVariableIF::VARIABLE_WRONG_ACCESS_MODE);
  EXPECT_EQ(floatEntry->getTypedAddress()[0], 1.25f);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  // One line per refused call, where a failed lookup gives two.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "LocalPoolVariable: read call | Pool variable wrong read-write mode | Owner: "
            "0x44120010 LPID: 0");
  EXPECT_EQ(lines[1],
            "LocalPoolVariable: commit call | Pool variable wrong read-write mode | "
            "Owner: 0x44120010 LPID: 0");
  // The permitted directions still work. This commit puts the write-only variable's 0 into the
  // pool, so it has to come after the check for 1.25.
  EXPECT_EQ(writeOnly.commit(), RESULT_OK);
  EXPECT_EQ(readOnly.read(), RESULT_OK);
}

TEST_F(PoolVariableTest, MissingOwnerIsReportedOnceAndNothingIsReached) {
  StaticLocalDataSet<2> set(&owner, 1);
  CaptureStdout capture;
  // The set is passed so that the count below can show that a variable without an owner does not
  // join it.
  LocalPoolVariable<float> orphan(0x12345678, 0, &set);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  // The two spaces after the ID are part of the expected text.
  EXPECT_EQ(lines[0],
            "LocalPoolVariable: The supplied pool owner 0x12345678  does not exist or does "
            "not implement the correct interface HasLocalDataPoolIF");
  EXPECT_EQ(set.getVariableCount(), 0);
  EXPECT_EQ(orphan.getPoolManager(), nullptr);
  EXPECT_EQ(orphan.read(), RESULT_FAILED);
  EXPECT_EQ(orphan.commit(), RESULT_FAILED);
  EXPECT_EQ(orphan.readUnguarded(), RESULT_FAILED);
  EXPECT_EQ(orphan.commitUnguarded(), RESULT_FAILED);
  LocalPoolVector<uint8_t, 3> orphanVector(0x12345678, 0);
  EXPECT_EQ(orphanVector.read(), RESULT_FAILED);
  EXPECT_EQ(orphanVector.commitUnguarded(), RESULT_FAILED);
}

TEST_F(PoolVariableTest, NoParameterIdWarnsButBuilds) {
  CaptureStdout capture;
  LocalPoolVariable<uint8_t> variable(OWNER_ID, NO_PARAMETER);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "LocalPoolVar<T>::LocalPoolVar: 0 passed as pool ID, which is the "
            "NO_PARAMETER value!");
  // The ID only causes a warning; the owner is still resolved.
  EXPECT_NE(variable.getPoolManager(), nullptr);
}

TEST_F(PoolVariableTest, VectorReadsAndCommitsAllElements) {
  LocalPoolVector<uint16_t, 3> vector(OWNER_ID, 1);
  ASSERT_EQ(vector.read(), RESULT_OK);
  EXPECT_EQ(vector[0], 10);
  EXPECT_EQ(vector[1], 20);
  EXPECT_EQ(vector[2], 30);
  EXPECT_FALSE(vector.isDataValid());
  vector[1] = 0xBEEF;
  vector.setDataValid(true);
  ASSERT_EQ(vector.commit(), RESULT_OK);
  EXPECT_EQ(u16Entry->getTypedAddress()[1], 0xBEEF);
  EXPECT_TRUE(u16Entry->isEntryValid());
}

TEST_F(PoolVariableTest, VectorStaysWithinTheSmallerOfEntryAndVector) {
  LocalPoolVector<uint16_t, 5> longer(OWNER_ID, 1);
  // Filled with a non-zero pattern so that the zeros expected in elements 3 and 4 must come from
  // the read.
  for (auto& element : longer.value) {
    element = 0xFFFF;
  }
  ASSERT_EQ(longer.read(), RESULT_OK);
  EXPECT_EQ(longer[2], 30);
  EXPECT_EQ(longer[3], 0);
  EXPECT_EQ(longer[4], 0);
  longer[0] = 1;
  // Element 4 has no counterpart in the three-element entry, and the commit still returns
  // RESULT_OK.
  longer[4] = 5;
  ASSERT_EQ(longer.commit(), RESULT_OK);
  EXPECT_EQ(u16Entry->getTypedAddress()[0], 1);

  // Two elements against three: the read gives 1 and 20, and the commit replaces 20 with 99 while
  // the third element keeps its 30.
  LocalPoolVector<uint16_t, 2> shorter(OWNER_ID, 1);
  ASSERT_EQ(shorter.read(), RESULT_OK);
  EXPECT_EQ(shorter[1], 20);
  shorter[1] = 99;
  ASSERT_EQ(shorter.commit(), RESULT_OK);
  EXPECT_EQ(u16Entry->getTypedAddress()[1], 99);
  EXPECT_EQ(u16Entry->getTypedAddress()[2], 30);
}

TEST_F(PoolVariableTest, FailedVectorReadLeavesAllZeros) {
  LocalPoolVector<uint8_t, 4> vector(OWNER_ID, 55);
  // Non-zero start values make the clearing visible when the lookup fails.
  for (auto& element : vector.value) {
    element = 7;
  }
  CaptureStdout capture;
  EXPECT_EQ(vector.read(), localpool::POOL_ENTRY_NOT_FOUND);
  for (auto element : vector.value) {
    EXPECT_EQ(element, 0);
  }
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "LocalPoolVector: read call | Pool entry not found | Owner: 0x44120010 "
            "LPID: 55");
}

TEST_F(PoolVariableTest, FloatSerialisesInEachByteOrder) {
  LocalPoolVariable<float> variable(OWNER_ID, 0);
  variable.value = 1.5f;  // 0x3FC00000
  struct Case {
    ByteOrder order;
    uint8_t bytes[4];
  };
  // The HOST row expects the same bytes as LITTLE, so this test passes only on a little-endian
  // machine.
  const Case cases[] = {
      {ByteOrder::BIG, {0x3F, 0xC0, 0x00, 0x00}},
      {ByteOrder::LITTLE, {0x00, 0x00, 0xC0, 0x3F}},
      {ByteOrder::HOST, {0x00, 0x00, 0xC0, 0x3F}},
  };
  for (const auto& c : cases) {
    uint8_t buffer[4] = {};
    // serialize() takes the cursor by address, so the comparison below uses the start of the
    // buffer instead.
    uint8_t* cursor = buffer;
    size_t written = 0;
    ASSERT_EQ(variable.serialize(&cursor, &written, sizeof(buffer), c.order), RESULT_OK);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(std::memcmp(buffer, c.bytes, 4), 0) << static_cast<int>(c.order);
  }
  EXPECT_EQ(variable.serializedLength(), 4u);
}

TEST_F(PoolVariableTest, VectorSerialisationStopsAtTheFirstElementThatDoesNotFit) {
  LocalPoolVector<uint16_t, 9> vector(OWNER_ID, 1);
  for (uint16_t i = 0; i < 9; i++) {
    vector[i] = static_cast<uint16_t>(0x0100 + i);
  }
  // Nine elements need 18 bytes. With 17, eight elements fill 16 and the single byte left cannot
  // hold the ninth.
  uint8_t buffer[17] = {};
  uint8_t* cursor = buffer;
  size_t written = 0;
  EXPECT_EQ(vector.serialize(&cursor, &written, sizeof(buffer), ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 16u);
  // Bytes 14 and 15 are element 7, 0x0107. Byte 16 would be 0x01 had half of element 8 been
  // written.
  EXPECT_EQ(buffer[14], 0x01);
  EXPECT_EQ(buffer[15], 0x07);
  EXPECT_EQ(buffer[16], 0x00);
  EXPECT_EQ(vector.serializedLength(), 18u);

  // Two complete big-endian values, 1 and 2, then one stray byte. The elements decoded before the
  // failure are kept, and only their four bytes are consumed.
  const uint8_t stream[5] = {0, 1, 0, 2, 0};
  const uint8_t* readCursor = stream;
  size_t remaining = sizeof(stream);
  LocalPoolVector<uint16_t, 3> target(OWNER_ID, 1);
  EXPECT_EQ(target.deserialize(&readCursor, &remaining, ByteOrder::BIG),
            SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(target[0], 1);
  EXPECT_EQ(target[1], 2);
  EXPECT_EQ(remaining, 1u);
}

TEST_F(PoolVariableTest, ReadWaitsForTheLockAndGivesUpAfterTheTimeout) {
  MutexIF* mutex = owner.poolManager.getPoolMutex();
  ASSERT_EQ(mutex->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
  std::thread holder;
  LocalPoolVariable<float> variable(OWNER_ID, 0);
  variable.value = 4.0f;
  // Held by this thread; a second thread tries.
  ReturnCode result = RESULT_OK;
  float seen = 0;
  std::thread reader([&] {
    result = variable.read(LockWaitMode::WAIT_TIMEOUT, 20);
    seen = variable.value;
  });
  // The join comes before the unlock, otherwise the reader could get the lock within its timeout
  // and succeed. It also makes result and seen safe to read here.
  reader.join();
  mutex->unlock();
  EXPECT_EQ(result, MutexIF::MUTEX_TIMEOUT);
  EXPECT_EQ(seen, 4.0f);
  EXPECT_EQ(variable.read(), RESULT_OK);
  EXPECT_EQ(variable.value, 1.25f);
}

TEST(PoolReadHelper, NullObjectFailsWithoutTouchingAnything) {
  PoolReadHelper helper(nullptr);
  EXPECT_EQ(helper.getReadResult(), RESULT_FAILED);
}

TEST_F(PoolVariableTest, ReadHelperCommitsAtTheEndOfItsScope) {
  {
    // Declared before the helper, so it is destroyed after it and still exists when the helper
    // commits at the closing brace.
    LocalPoolVariable<uint32_t> counter(OWNER_ID, 2);
    PoolReadHelper helper(&counter);
    ASSERT_EQ(helper.getReadResult(), RESULT_OK);
    counter.value = 42;
    counter.setDataValid(true);
  }
  EXPECT_EQ(u32Entry->getTypedAddress()[0], 42u);
  EXPECT_TRUE(u32Entry->isEntryValid());

  LocalPoolVariable<uint8_t> missing(OWNER_ID, 99);
  CaptureStdout capture;
  {
    PoolReadHelper helper(&missing);
    EXPECT_EQ(helper.getReadResult(), localpool::POOL_ENTRY_NOT_FOUND);
  }
  capture.stop();
  auto lines = testpool::messages(capture.text());
  // read: manager warning, variable report, helper error; a failed read commits nothing.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "PoolReadHelper: Read failed!");
}

namespace {

// A reader whose read times out while the producer holds the pool lock, and whose scope ends
// after the producer let go: the end of the scope must not write the reader's defaults back.
template <typename ReadObject>
void readerMeetsBusyProducer(TestPoolOwner& owner, ReadObject& readObject) {
  MutexIF* mutex = owner.poolManager.getPoolMutex();
  // ASSERT macros return from the enclosing function, which is why this helper must return void.
  ASSERT_EQ(mutex->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
  // The two semaphores fix the order: the read times out under the lock, the lock is released, and
  // only then does the helper's scope end. If the scope ended with the lock still held, a wrong
  // write-back could fail on the lock and go unnoticed.
  std::binary_semaphore readDone{0};
  std::binary_semaphore producerDone{0};
  ReturnCode result = RESULT_OK;
  std::thread reader([&] {
    PoolReadHelper helper(&readObject, LockWaitMode::WAIT_TIMEOUT, 20);
    result = helper.getReadResult();
    readDone.release();
    producerDone.acquire();
  });
  readDone.acquire();
  mutex->unlock();
  producerDone.release();
  reader.join();
  EXPECT_EQ(result, MutexIF::MUTEX_TIMEOUT);
}

}  // namespace

TEST_F(PoolVariableTest, ReaderMeetingABusyProducerLeavesItsValueAndValidity) {
  // Differs from the variable's default of 0, so an unwanted commit would show up as 0 in the
  // pool.
  u32Entry->getTypedAddress()[0] = 77;
  u32Entry->setEntryValid(true);
  LocalPoolVariable<uint32_t> variable(OWNER_ID, 2);
  CaptureStdout capture;
  readerMeetsBusyProducer(owner, variable);
  capture.stop();
  EXPECT_EQ(u32Entry->getTypedAddress()[0], 77u);
  EXPECT_TRUE(u32Entry->isEntryValid());
}

TEST_F(PoolVariableTest, SetReaderMeetingABusyProducerLeavesItsValuesAndCanReadAgain) {
  u32Entry->getTypedAddress()[0] = 77;
  u32Entry->setEntryValid(true);
  StaticLocalDataSet<2> set(&owner, 3);
  // Passing the set registers the variable with it, so one helper on the set covers both members.
  LocalPoolVariable<uint32_t> counter(OWNER_ID, 2, &set);
  LocalPoolVector<uint16_t, 3> triple(OWNER_ID, 1, &set);
  CaptureStdout capture;
  readerMeetsBusyProducer(owner, set);
  capture.stop();
  EXPECT_EQ(u32Entry->getTypedAddress()[0], 77u);
  EXPECT_TRUE(u32Entry->isEntryValid());
  EXPECT_EQ(u16Entry->getTypedAddress()[2], 30);
  {
    // With the lock free the same set reads normally, so the earlier timeout did not leave it
    // stuck.
    PoolReadHelper again(&set);
    ASSERT_EQ(again.getReadResult(), RESULT_OK);
    EXPECT_EQ(counter.value, 77u);
  }
}

TEST_F(PoolVariableTest, SetWithOneMissingEntryWritesNothingAndCanReadAgain) {
  u32Entry->getTypedAddress()[0] = 5;
  u32Entry->setEntryValid(true);
  StaticLocalDataSet<2> set(&owner, 4);
  // The existing entry is registered ahead of the missing one, so the set holds one readable
  // member and one that fails.
  LocalPoolVariable<uint32_t> counter(OWNER_ID, 2, &set);
  LocalPoolVariable<uint8_t> missing(OWNER_ID, 99, &set);
  CaptureStdout capture;
  {
    PoolReadHelper helper(&set);
    EXPECT_EQ(helper.getReadResult(), DataSetIF::SET_VARIABLE_READ_FAILED);
    // A commit at the end of the scope would put this 6 in the pool; the 5 expected below shows
    // that none took place.
    counter.value = 6;
  }
  EXPECT_EQ(u32Entry->getTypedAddress()[0], 5u);
  EXPECT_FALSE(set.isReadState());
  // The repeated read reports the same member failure again, as the set has already left its read
  // state.
  EXPECT_EQ(set.read(), DataSetIF::SET_VARIABLE_READ_FAILED);
  capture.stop();
}
