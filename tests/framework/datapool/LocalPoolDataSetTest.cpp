/*
 * Checks datasets that copy pool entries into local variables, let a caller change them and write
 * them back. A read() takes the pool lock and copies values and validity; commit() writes back
 * what was changed and ends the read state that read() began. Sets built from an owner and views
 * built from a set id work on the same entries, so what one commits the other can read. Further
 * tests cover the byte layout of serialised sets and id lists, variables that join or leave a set,
 * and concurrent readers. The last ones turn intervals in seconds into numbers of cycles.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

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

constexpr ObjectId OWNER_ID = 0x44120020;

// Can be built from the owner or, as a view, from a set id alone. The base class is constructed
// first, so the members can take the object id from getSetSid() and register with the set through
// this, in the order they are declared.
class ThreeSet : public StaticLocalDataSet<3> {
 public:
  explicit ThreeSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, 1) {}
  explicit ThreeSet(Sid sid) : StaticLocalDataSet(sid) {}

  LocalPoolVariable<uint8_t> a{getSetSid().objectId, 0, this};
  LocalPoolVariable<uint16_t> b{getSetSid().objectId, 1, this};
  LocalPoolVariable<float> c{getSetSid().objectId, 2, this};
};

class DatasetTest : public ::testing::Test {
 protected:
  // Entries 0 to 2 serve ThreeSet, with the middle one invalid so that validity is seen to travel
  // with the value. Entries 100 to 107 serve WideSet. Each of the entries 10 to 29 holds its own
  // id, so a read of id 10 gives 10.
  void SetUp() override {
    entryA = owner.addEntry<uint8_t>(0, {0x11}, true);
    entryB = owner.addEntry<uint16_t>(1, {0x2233}, false);
    entryC = owner.addEntry<float>(2, {1.5f}, true);
    for (LocalPoolId id = 100; id < 107; id++) {
      owner.addEntry<uint32_t>(id, {0});
    }
    owner.addEntry<uint32_t>(107, {0, 0, 0});
    for (LocalPoolId id = 10; id < 30; id++) {
      owner.addEntry<uint8_t>(id, {static_cast<uint8_t>(id)});
    }
    ASSERT_EQ(owner.initPool(), RESULT_OK);
  }

  // A set of n byte variables with the ids 10, 11, ...; variable i holds i + 1.
  void fillByteSet(LocalPoolDataSetBase& set, size_t n, uint32_t validMask) {
    for (size_t i = 0; i < n; i++) {
      auto variable = std::make_unique<LocalPoolVariable<uint8_t>>(
          OWNER_ID, static_cast<LocalPoolId>(10 + i), &set);
      variable->value = static_cast<uint8_t>(i + 1);
      // Bit i of the mask belongs to variable i, counted from the lowest bit, which is the reverse
      // of the order in the serialised validity bytes.
      variable->setDataValid(((validMask >> i) & 1u) != 0);
      // The set keeps pointers to its variables, so they have to live on after this function.
      // Callers clear the vector before their set is destroyed.
      variables.push_back(std::move(variable));
    }
  }

  // Declared first and so destroyed last: the variables at the end of this list go while their
  // pool still exists.
  TestPoolOwner owner{OWNER_ID};
  PoolEntry<uint8_t>* entryA = nullptr;
  PoolEntry<uint16_t>* entryB = nullptr;
  PoolEntry<float>* entryC = nullptr;
  std::vector<std::unique_ptr<LocalPoolVariable<uint8_t>>> variables;
};

// Returns just the bytes that were written, also after a failure. It checks that the cursor moved
// as far as the written count says. The buffer has 64 bytes, so maxSize must not be larger.
std::vector<uint8_t> serialise(const SerializeIF& object, ByteOrder order, ReturnCode* result,
                               size_t maxSize = 64) {
  std::vector<uint8_t> buffer(64, 0xEE);
  uint8_t* cursor = buffer.data();
  size_t written = 0;
  *result = object.serialize(&cursor, &written, maxSize, order);
  EXPECT_EQ(static_cast<size_t>(cursor - buffer.data()), written);
  buffer.resize(written);
  return buffer;
}

}  // namespace

TEST_F(DatasetTest, MembersRegisterInDeclarationOrderAndTheSetIsBound) {
  ThreeSet set(&owner);
  EXPECT_EQ(set.getVariableCount(), 3);
  EXPECT_EQ(set.getSetSid(), Sid(OWNER_ID, 1));
  // The position in the set fixes the order of serialised values and of validity bits, so moving a
  // member in the class changes the byte layout.
  EXPECT_EQ(set.getVariable(0), &set.a);
  EXPECT_EQ(set.getVariable(2), &set.c);
  EXPECT_NE(set.getPeriodicHelper(), nullptr);
  EXPECT_EQ(set.getPoolManager(), &owner.poolManager);
  EXPECT_FALSE(set.isDataValid());
  EXPECT_FALSE(set.isReportingEnabled());
  EXPECT_FALSE(set.isDiagnosticSet());
  EXPECT_FALSE(set.wasChanged());
}

TEST_F(DatasetTest, ReadAndCommitPassCopiesEveryVariable) {
  ThreeSet set(&owner);
  ASSERT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(set.a.value, 0x11);
  EXPECT_EQ(set.b.value, 0x2233);
  EXPECT_EQ(set.c.value, 1.5f);
  EXPECT_TRUE(set.a.isDataValid());
  EXPECT_FALSE(set.b.isDataValid());
  // The entry started as 0x2233 and invalid, so the checks after the commit show that both value
  // and validity went back.
  set.b.value = 7;
  set.b.setDataValid(true);
  ASSERT_EQ(set.commit(), RESULT_OK);
  EXPECT_EQ(entryB->getTypedAddress()[0], 7);
  EXPECT_TRUE(entryB->isEntryValid());
  EXPECT_FALSE(set.isReadState());
}

// A second read would overwrite local changes that are not committed yet. It is refused, the 0x55
// survives and reaches the pool with the commit, and after that the set can be read again.
TEST_F(DatasetTest, SecondReadIsRefusedUntilCommit) {
  ThreeSet set(&owner);
  ASSERT_EQ(set.read(), RESULT_OK);
  set.a.value = 0x55;
  CaptureStdout capture;
  EXPECT_EQ(set.read(), DataSetIF::SET_ALREADY_READ);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "PoolDataSetBase::read: Call made in wrong position. Don't forget to commit member "
            "datasets!");
  EXPECT_EQ(set.a.value, 0x55);
  EXPECT_EQ(set.commit(), RESULT_OK);
  EXPECT_EQ(entryA->getTypedAddress()[0], 0x55);
  EXPECT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(set.commit(), RESULT_OK);
}

TEST_F(DatasetTest, RegistrationChecks) {
  StaticLocalDataSet<2> set(&owner, 5);
  LocalPoolVariable<uint8_t> first(OWNER_ID, 10, &set);
  LocalPoolVariable<uint8_t> second(OWNER_ID, 11, &set);
  LocalPoolVariable<uint8_t> extra(OWNER_ID, 12);
  CaptureStdout capture;
  EXPECT_EQ(set.registerVariable(&extra), DataSetIF::SET_FULL);
  EXPECT_EQ(set.getVariableCount(), 2);
  // The set is already full here, yet the answer is about the null pointer, so that check comes
  // before the one for space.
  EXPECT_EQ(set.registerVariable(nullptr), DataSetIF::SET_NULL_VARIABLE);
  ASSERT_EQ(set.read(), RESULT_OK);
  // Still full, but the read state is reported first. Registering during a read would bring in a
  // variable whose value was never copied.
  EXPECT_EQ(set.registerVariable(&extra), DataSetIF::SET_REGISTER_WHILE_READ);
  EXPECT_EQ(set.commit(), RESULT_OK);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "DataSet::registerVariable: DataSet is full.");
  EXPECT_EQ(lines[1], "DataSet::registerVariable: Pool variable is nullptr.");
  EXPECT_EQ(lines[2], "DataSet::registerVariable: Call made in wrong position.");

  // Claims room for four variables but has no array to hold them, so a registration fails even
  // though the count is below the limit.
  LocalPoolDataSetBase noArray(&owner, 6, nullptr, 4, false);
  EXPECT_EQ(noArray.registerVariable(&extra), RESULT_FAILED);
}

// Id 99 is not in the pool. The read reports it, but still copies the variables before and after
// it and leaves the set in its read state, so the caller has to commit even after this error.
TEST_F(DatasetTest, FailedVariableDoesNotStopThePass) {
  StaticLocalDataSet<3> set(&owner, 7);
  LocalPoolVariable<uint8_t> before(OWNER_ID, 10, &set);
  LocalPoolVariable<uint8_t> missing(OWNER_ID, 99, &set);
  LocalPoolVariable<uint8_t> after(OWNER_ID, 11, &set);
  CaptureStdout capture;
  EXPECT_EQ(set.read(), DataSetIF::SET_VARIABLE_READ_FAILED);
  EXPECT_TRUE(set.isReadState());
  EXPECT_EQ(before.value, 10);
  EXPECT_EQ(after.value, 11);
  after.value = 200;
  EXPECT_EQ(set.commit(), RESULT_OK);
  capture.stop();
  PoolEntry<uint8_t>* entry = nullptr;
  ASSERT_EQ(owner.poolManager.fetchPoolEntry(11, &entry), RESULT_OK);
  EXPECT_EQ(entry->getTypedAddress()[0], 200);
}

// Without a read, a read-write variable holds no copy of the pool, and writing it could destroy
// good data. Id 10 therefore keeps its 10 instead of taking 1, while the write-only id 11 becomes
// 2. The two refused variables produce a single message.
TEST_F(DatasetTest, CommitWithoutReadWritesOnlyWriteOnlyVariables) {
  StaticLocalDataSet<3> set(&owner, 8);
  LocalPoolVariable<uint8_t> readWrite(OWNER_ID, 10, &set);
  LocalPoolVariable<uint8_t> writeOnly(OWNER_ID, 11, &set, AccessMode::WRITE_ONLY);
  LocalPoolVariable<uint8_t> readWrite2(OWNER_ID, 12, &set);
  readWrite.value = 1;
  writeOnly.value = 2;
  readWrite2.value = 3;
  CaptureStdout capture;
  EXPECT_EQ(set.commit(), DataSetIF::SET_COMMIT_WITHOUT_READ);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "DataSet::commit(): commit-without-read call made with non write-only variable.");
  PoolEntry<uint8_t>* entry = nullptr;
  ASSERT_EQ(owner.poolManager.fetchPoolEntry(10, &entry), RESULT_OK);
  EXPECT_EQ(entry->getTypedAddress()[0], 10);
  ASSERT_EQ(owner.poolManager.fetchPoolEntry(11, &entry), RESULT_OK);
  EXPECT_EQ(entry->getTypedAddress()[0], 2);
  EXPECT_FALSE(set.isReadState());

  StaticLocalDataSet<1> writeOnlySet(&owner, 9);
  LocalPoolVariable<uint8_t> lone(OWNER_ID, 13, &writeOnlySet, AccessMode::WRITE_ONLY);
  lone.value = 0x42;
  EXPECT_EQ(writeOnlySet.commit(), RESULT_OK);
}

// A placeholder keeps its position in the byte layout without having a pool entry. Its 0x77
// survives the read and is serialised first, followed by the 10 read from the pool. Only the
// placeholder is valid, so the validity byte is 1000 0000.
TEST_F(DatasetTest, NoParameterVariableIsSerialisedButNeverReadOrCommitted) {
  StaticLocalDataSet<2> set(&owner, 10);
  CaptureStdout capture;
  LocalPoolVariable<uint8_t> placeholder(OWNER_ID, NO_PARAMETER, &set);
  LocalPoolVariable<uint8_t> real(OWNER_ID, 10, &set);
  placeholder.value = 0x77;
  placeholder.setDataValid(true);
  ASSERT_EQ(set.read(), RESULT_OK);
  ASSERT_EQ(set.commit(), RESULT_OK);
  capture.stop();
  EXPECT_EQ(placeholder.value, 0x77);
  ReturnCode result = RESULT_FAILED;
  auto bytes = serialise(set, ByteOrder::BIG, &result);
  EXPECT_EQ(result, RESULT_OK);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x77, 10, 0x80}));
  uint8_t ids[16] = {};
  uint8_t* cursor = ids;
  size_t written = 0;
  ASSERT_EQ(set.serializeLocalPoolIds(&cursor, &written, sizeof(ids), ByteOrder::BIG, true),
            RESULT_OK);
  EXPECT_EQ(written, 9u);
  // The count 2, then two ids of 4 bytes each: the placeholder's id appears as four 0xFF bytes.
  // That makes 1 + 2 * 4 = 9 bytes.
  const uint8_t expected[9] = {2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 10};
  EXPECT_EQ(std::memcmp(ids, expected, 9), 0);
}

// The first variable takes the highest bit of the first byte. Mask 0x5 with three variables marks
// the first and the third, giving 1010 0000, or 0xA0. A ninth variable needs a second byte, where
// it again starts at the top with 0x80.
TEST_F(DatasetTest, ValidityBytesFollowTheValues) {
  struct Case {
    size_t count;
    uint32_t validMask;  // bit i: variable i valid
    std::vector<uint8_t> validity;
  };
  const Case cases[] = {
      {1, 0x1, {0x80}},         {1, 0x0, {0x00}},         {3, 0x5, {0xA0}},
      {8, 0xFF, {0xFF}},        {8, 0x80, {0x01}},        {9, 0x100, {0x00, 0x80}},
      {9, 0x1FF, {0xFF, 0x80}}, {9, 0x001, {0x80, 0x00}}, {16, 0x8001, {0x80, 0x01}},
  };
  for (const auto& c : cases) {
    variables.clear();
    StaticLocalDataSet<16> set(&owner, 20);
    fillByteSet(set, c.count, c.validMask);
    ReturnCode result = RESULT_FAILED;
    auto bytes = serialise(set, ByteOrder::BIG, &result);
    ASSERT_EQ(result, RESULT_OK) << c.count;
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.count; i++) {
      expected.push_back(static_cast<uint8_t>(i + 1));
    }
    expected.insert(expected.end(), c.validity.begin(), c.validity.end());
    EXPECT_EQ(bytes, expected) << c.count << " mask " << c.validMask;
    EXPECT_EQ(set.serializedLength(), expected.size());
    // The variables are registered with a set that ends with this loop pass, so they have to go
    // first.
    variables.clear();
  }
}

TEST_F(DatasetTest, ByteOrderAppliesToEveryValue) {
  ThreeSet set(&owner);
  set.a.value = 0x11;
  set.b.value = 0x2233;
  set.c.value = 1.5f;
  set.a.setDataValid(true);
  set.c.setDataValid(true);
  struct Case {
    ByteOrder order;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {ByteOrder::BIG, {0x11, 0x22, 0x33, 0x3F, 0xC0, 0x00, 0x00, 0xA0}},
      {ByteOrder::LITTLE, {0x11, 0x33, 0x22, 0x00, 0x00, 0xC0, 0x3F, 0xA0}},
      {ByteOrder::HOST, {0x11, 0x33, 0x22, 0x00, 0x00, 0xC0, 0x3F, 0xA0}},
  };
  for (const auto& c : cases) {
    ReturnCode result = RESULT_FAILED;
    EXPECT_EQ(serialise(set, c.order, &result), c.bytes) << static_cast<int>(c.order);
    EXPECT_EQ(result, RESULT_OK);
  }
  // Without validity bytes the length drops from 8 to 7, the size of the three values alone.
  set.appendValidityBytes(false);
  ReturnCode result = RESULT_FAILED;
  EXPECT_EQ(serialise(set, ByteOrder::BIG, &result),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x3F, 0xC0, 0x00, 0x00}));
  EXPECT_EQ(set.serializedLength(), 7u);
}

// A value is written whole or not at all. With room for 2 bytes, the first byte fits but the
// 2-byte value would end at 3, so 1 byte is written. With 6 the float would end at 7, so 3 are
// written. With 7 the values fit and the validity byte does not.
TEST_F(DatasetTest, TooShortBuffersKeepWhatWasWritten) {
  ThreeSet set(&owner);
  set.b.value = 0x2233;
  struct Case {
    size_t maxSize;
    size_t written;
  };
  // Values need 7 bytes, the validity byte one more.
  const Case cases[] = {{0, 0}, {2, 1}, {6, 3}, {7, 7}};
  for (const auto& c : cases) {
    ReturnCode result = RESULT_OK;
    auto bytes = serialise(set, ByteOrder::BIG, &result, c.maxSize);
    EXPECT_EQ(result, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT) << c.maxSize;
    EXPECT_EQ(bytes.size(), c.written) << c.maxSize;
  }
}

TEST_F(DatasetTest, DeserialisationRestoresValuesAndValidity) {
  ThreeSet set(&owner);
  // The float 2.0 is 0x40000000. The following 0x40 is the validity byte 0100 0000, which marks
  // only the second variable valid. The last byte does not belong to the set and has to stay
  // unread.
  const uint8_t stream[] = {0x99, 0x01, 0x02, 0x40, 0x00, 0x00, 0x00, 0x40, 0xAB};
  const uint8_t* cursor = stream;
  size_t remaining = sizeof(stream);
  ASSERT_EQ(set.deserialize(&cursor, &remaining, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(cursor, stream + 8);
  EXPECT_EQ(remaining, 1u);
  EXPECT_EQ(set.a.value, 0x99);
  EXPECT_EQ(set.b.value, 0x0102);
  EXPECT_EQ(set.c.value, 2.0f);
  EXPECT_FALSE(set.a.isDataValid());
  EXPECT_TRUE(set.b.isDataValid());
  EXPECT_FALSE(set.c.isDataValid());
  // The set's own flag is separate from those of its variables and is not part of the stream.
  EXPECT_FALSE(set.isDataValid());

  cursor = stream;
  // Seven bytes hold the values but no validity byte. The values are consumed before the lack is
  // noticed, so nothing remains even though the call fails.
  remaining = 7;
  EXPECT_EQ(set.deserialize(&cursor, &remaining, ByteOrder::BIG),
            SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(remaining, 0u);
}

// Serialising an empty set succeeds with no bytes while validity bytes are on, and fails once they
// are off. Deserialising fails in both cases, and a read and commit pass succeeds with nothing to
// copy.
TEST_F(DatasetTest, EmptySet) {
  StaticLocalDataSet<4> set(&owner, 30);
  ReturnCode result = RESULT_FAILED;
  EXPECT_TRUE(serialise(set, ByteOrder::BIG, &result).empty());
  EXPECT_EQ(result, RESULT_OK);
  const uint8_t stream[2] = {};
  const uint8_t* cursor = stream;
  size_t remaining = 2;
  EXPECT_EQ(set.deserialize(&cursor, &remaining, ByteOrder::BIG), RESULT_FAILED);
  set.appendValidityBytes(false);
  serialise(set, ByteOrder::BIG, &result);
  EXPECT_EQ(result, RESULT_FAILED);
  EXPECT_EQ(set.deserialize(&cursor, &remaining, ByteOrder::BIG), RESULT_FAILED);
  uint8_t ids[4];
  uint8_t* idCursor = ids;
  // With no ids to write, the null size pointer and the zero limit do no harm, and the cursor does
  // not move.
  EXPECT_EQ(set.serializeLocalPoolIds(&idCursor, nullptr, 0, ByteOrder::BIG, true), RESULT_OK);
  EXPECT_EQ(idCursor, ids);
  EXPECT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(set.commit(), RESULT_OK);
}

TEST_F(DatasetTest, PoolIdListInEachOrder) {
  ThreeSet set(&owner);
  uint8_t buffer[16] = {};
  uint8_t* cursor = buffer;
  size_t written = 0;
  ASSERT_EQ(set.serializeLocalPoolIds(&cursor, &written, sizeof(buffer), ByteOrder::BIG, true),
            RESULT_OK);
  // The leading byte is the number of variables, and each id takes 4 bytes: 1 + 3 * 4 = 13.
  // Without the count the list has 12.
  const uint8_t big[13] = {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2};
  EXPECT_EQ(written, 13u);
  EXPECT_EQ(std::memcmp(buffer, big, 13), 0);
  EXPECT_EQ(set.localPoolIdsSize(true), 13u);
  EXPECT_EQ(set.localPoolIdsSize(false), 12u);

  cursor = buffer;
  written = 0;
  ASSERT_EQ(set.serializeLocalPoolIds(&cursor, &written, sizeof(buffer), ByteOrder::LITTLE, false),
            RESULT_OK);
  const uint8_t little[12] = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(written, 12u);
  EXPECT_EQ(std::memcmp(buffer, little, 12), 0);

  cursor = buffer;
  written = 0;
  CaptureStdout capture;
  EXPECT_EQ(set.serializeLocalPoolIds(&cursor, &written, 0, ByteOrder::BIG, true),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 0u);
  // Six bytes hold the count and one id, 5 bytes together. The second id would end at 9, so it is
  // left out whole.
  EXPECT_EQ(set.serializeLocalPoolIds(&cursor, &written, 6, ByteOrder::BIG, true),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 5u);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "LocalPoolDataSetBase::serializeLocalPoolIds: Serialization error!");
}

// Shows sizes beyond a small set: the id list takes 1 + 104 * 4 = 417 bytes, and 104 validity bits
// fill exactly 13 bytes. The count byte 104 is 0x68.
TEST_F(DatasetTest, LargeSetOf104Variables) {
  StaticLocalDataSet<104> set(&owner, 40);
  std::vector<std::unique_ptr<LocalPoolVariable<uint8_t>>> many;
  for (LocalPoolId id = 0; id < 104; id++) {
    many.push_back(std::make_unique<LocalPoolVariable<uint8_t>>(OWNER_ID, 1000 + id, &set));
  }
  EXPECT_EQ(set.getVariableCount(), 104);
  EXPECT_EQ(set.localPoolIdsSize(true), 417u);
  EXPECT_EQ(set.serializedLength(), 104u + 13u);
  std::vector<uint8_t> ids(417);
  uint8_t* cursor = ids.data();
  size_t written = 0;
  ASSERT_EQ(set.serializeLocalPoolIds(&cursor, &written, ids.size(), ByteOrder::BIG, true),
            RESULT_OK);
  EXPECT_EQ(ids[0], 0x68);
  EXPECT_EQ(ids[416], static_cast<uint8_t>((1000 + 103) & 0xFF));
  // A variable takes itself out of its set when it is destroyed, so the set is empty afterwards
  // and holds no dangling pointers.
  many.clear();
  EXPECT_EQ(set.getVariableCount(), 0);
}

// Marking the set valid leaves its variables as they are unless the second argument passes the
// flag on to them.
TEST_F(DatasetTest, SetValidMarksVariablesOnRequest) {
  ThreeSet set(&owner);
  set.setDataValid(true);
  EXPECT_TRUE(set.isDataValid());
  EXPECT_FALSE(set.a.isDataValid());
  set.setDataValid(true, true);
  EXPECT_TRUE(set.a.isDataValid());
  EXPECT_TRUE(set.c.isDataValid());
  set.markChanged(true);
  EXPECT_TRUE(set.wasChanged());
}

TEST_F(DatasetTest, SetDestroyedWhileReadMarksItsVariablesInvalid) {
  auto set = std::make_unique<ThreeSet>(&owner);
  ASSERT_EQ(set->read(), RESULT_OK);
  ASSERT_TRUE(entryA->isEntryValid());
  // The members of ThreeSet are destroyed before its base class, so the variables are gone by the
  // time the base destructor runs. The entries still have to end up invalid, since the pass was
  // never finished.
  set.reset();
  EXPECT_FALSE(entryA->isEntryValid());
  EXPECT_FALSE(entryC->isEntryValid());

  // Variables outside the set that outlive it are committed invalid by the set itself.
  auto outer = std::make_unique<StaticLocalDataSet<1>>(&owner, 50);
  LocalPoolVariable<float> survivor(OWNER_ID, 2, outer.get());
  entryC->setEntryValid(true);
  ASSERT_EQ(outer->read(), RESULT_OK);
  outer.reset();
  EXPECT_FALSE(entryC->isEntryValid());
  // The variable must have let go of the destroyed set and still work alone.
  EXPECT_EQ(survivor.read(), RESULT_OK);

  // An unread set commits nothing.
  entryA->setEntryValid(true);
  { ThreeSet unread(&owner); }
  EXPECT_TRUE(entryA->isEntryValid());
}

// A set takes its lock from its owner's pool manager. Without an owner there is none, so both
// passes fail before copying: the variable stays 0 and the entry keeps 0x11.
TEST_F(DatasetTest, NullOwnerLeavesTheSetUnboundAndItsPassesFail) {
  CaptureStdout capture;
  StaticLocalDataSet<2> set(nullptr, 3);
  capture.stop();
  auto lines = testpool::messages(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "LocalPoolDataSetBase::LocalPoolDataSetBase: Owner invalid!");
  EXPECT_TRUE(set.getSetSid().notSet());
  EXPECT_EQ(set.getPeriodicHelper(), nullptr);
  // This variable found its owner, but the set has no lock for it.
  LocalPoolVariable<uint8_t> variable(OWNER_ID, 0, &set);
  EXPECT_EQ(set.read(), RESULT_FAILED);
  EXPECT_EQ(variable.value, 0);
  EXPECT_EQ(set.commit(), RESULT_FAILED);
  EXPECT_EQ(entryA->getTypedAddress()[0], 0x11);
}

// A view needs just the set id. It sees the producer's value and validity once they are committed,
// but it has no periodic helper.
TEST_F(DatasetTest, ViewReadsAnotherOwnersPool) {
  ThreeSet producer(&owner);
  ASSERT_EQ(producer.read(), RESULT_OK);
  producer.c.value = 9.75f;
  producer.c.setDataValid(false);
  ASSERT_EQ(producer.commit(), RESULT_OK);

  ThreeSet view(Sid(OWNER_ID, 1));
  EXPECT_EQ(view.getPeriodicHelper(), nullptr);
  ASSERT_EQ(view.read(), RESULT_OK);
  EXPECT_EQ(view.c.value, 9.75f);
  EXPECT_FALSE(view.c.isDataValid());
  EXPECT_EQ(view.commit(), RESULT_OK);
  // No periodic helper: the set-up is ignored.
  view.setupPeriodicHelper(1.0f, 400, 5);
}

// The view still holds 0x11 and valid from its read when the owner commits 0x66 and invalid.
// Writing the old copy back would undo the owner's update, so an unchanged variable is skipped at
// commit.
TEST_F(DatasetTest, ReaderThatChangedNothingDoesNotOverwriteNewerData) {
  ThreeSet view(Sid(OWNER_ID, 1));
  ASSERT_EQ(view.read(), RESULT_OK);
  {
    // The owner commits while the view holds its copy.
    ThreeSet producer(&owner);
    // The helper reads the set when it is created and commits it at the end of the block, so the
    // owner's data is in the pool before the view commits.
    PoolReadHelper helper(&producer);
    producer.a.value = 0x66;
    producer.a.setDataValid(false);
  }
  ASSERT_EQ(view.commit(), RESULT_OK);
  EXPECT_EQ(entryA->getTypedAddress()[0], 0x66);
  EXPECT_FALSE(entryA->isEntryValid());

  // A change made by the reader is written.
  ASSERT_EQ(view.read(), RESULT_OK);
  view.b.value = 0x0404;
  ASSERT_EQ(view.commit(), RESULT_OK);
  EXPECT_EQ(entryB->getTypedAddress()[0], 0x0404);

  // So is a lone commit without a read.
  LocalPoolVariable<uint8_t> lone(OWNER_ID, 0);
  // The same value is already in the pool, so only the validity flag can show that this commit was
  // written.
  lone.value = 0x66;
  lone.setDataValid(true);
  ASSERT_EQ(lone.commit(), RESULT_OK);
  EXPECT_TRUE(entryA->isEntryValid());
}

// Each width a pass copies as one scalar (1, 2, 4 and 8 bytes) and a vector it copies as bytes:
// a read takes every value, a commit writes back only what the reader changed.
TEST(DatasetWidths, EachWidthIsReadWholeAndOnlyAChangeIsWrittenBack) {
  constexpr ObjectId WIDTHS_OWNER = 0x44120021;
  TestPoolOwner widths{WIDTHS_OWNER};
  auto* byte = widths.addEntry<uint8_t>(1, {0xA1}, true);
  auto* half = widths.addEntry<int16_t>(2, {-2}, true);
  auto* word = widths.addEntry<uint32_t>(3, {0xA1B2C3D4}, true);
  auto* wide = widths.addEntry<double>(4, {-1.25}, true);
  auto* triple = widths.addEntry<uint32_t>(5, {7, 8, 9}, true);
  ASSERT_EQ(widths.initPool(), RESULT_OK);
  class Widths : public StaticLocalDataSet<5> {
   public:
    explicit Widths(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, 2) {}
    LocalPoolVariable<uint8_t> a{WIDTHS_OWNER, 1, this};
    LocalPoolVariable<int16_t> b{WIDTHS_OWNER, 2, this};
    LocalPoolVariable<uint32_t> c{WIDTHS_OWNER, 3, this};
    LocalPoolVariable<double> d{WIDTHS_OWNER, 4, this};
    LocalPoolVector<uint32_t, 3> e{WIDTHS_OWNER, 5, this};
  } set(&widths);
  ASSERT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(set.a.value, 0xA1);
  EXPECT_EQ(set.b.value, -2);
  EXPECT_EQ(set.c.value, 0xA1B2C3D4u);
  EXPECT_EQ(set.d.value, -1.25);
  EXPECT_EQ(set.e.value[2], 9u);
  // Newer data from the owner while the set holds its copy: only the changed ones go back.
  byte->getTypedAddress()[0] = 0x5A;
  half->getTypedAddress()[0] = 99;
  word->getTypedAddress()[0] = 1;
  wide->getTypedAddress()[0] = 2.5;
  // The pool changes at element 1 and the set changes its copy at element 0. The commit writes the
  // set's whole copy, 70, 8 and 9, so this 80 is overwritten.
  triple->getTypedAddress()[1] = 80;
  set.b.value = -3;
  set.d.value = 4.75;
  set.e.value[0] = 70;
  ASSERT_EQ(set.commit(), RESULT_OK);
  EXPECT_EQ(byte->getTypedAddress()[0], 0x5A);
  EXPECT_EQ(half->getTypedAddress()[0], -3);
  EXPECT_EQ(word->getTypedAddress()[0], 1u);
  EXPECT_EQ(wide->getTypedAddress()[0], 4.75);
  // A changed vector goes back whole, as read and changed.
  EXPECT_EQ(triple->getTypedAddress()[0], 70u);
  EXPECT_EQ(triple->getTypedAddress()[1], 8u);
  // A validity change alone is a change.
  ASSERT_EQ(set.read(), RESULT_OK);
  set.c.setDataValid(false);
  ASSERT_EQ(set.commit(), RESULT_OK);
  EXPECT_FALSE(word->isEntryValid());
  EXPECT_TRUE(wide->isEntryValid());
}

// The variables find no owner and do not join the set. The passes therefore run over an empty set
// and succeed, so RESULT_OK from read() alone does not prove that data arrived. Reading a single
// variable does report the failure.
TEST_F(DatasetTest, ViewOfMissingOwnerNeverTouchesMemory) {
  CaptureStdout capture;
  ThreeSet view(Sid(0x0BADF00D, 1));
  capture.stop();
  EXPECT_EQ(view.getVariableCount(), 0);
  EXPECT_EQ(view.getSetSid(), Sid(0x0BADF00D, 1));
  EXPECT_EQ(view.read(), RESULT_OK);
  EXPECT_EQ(view.commit(), RESULT_OK);
  EXPECT_EQ(view.a.read(), RESULT_FAILED);
}

TEST_F(DatasetTest, PoolLockTimeoutLeavesTheSetUnread) {
  ThreeSet set(&owner);
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    MutexIF* mutex = owner.poolManager.getPoolMutex();
    ASSERT_EQ(mutex->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
    locked = true;
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mutex->unlock();
  });
  // The read below must not start before the other thread owns the lock, or it would succeed
  // instead of timing out.
  while (!locked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  set.a.value = 0x5A;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(set.read(LockWaitMode::WAIT_TIMEOUT, 20), MutexIF::MUTEX_TIMEOUT);
  auto waited = std::chrono::steady_clock::now() - start;
  // The limit is set a little below the 20 ms timeout to allow for inexact timing.
  EXPECT_GE(waited, std::chrono::milliseconds(15));
  EXPECT_FALSE(set.isReadState());
  EXPECT_EQ(set.a.value, 0x5A);
  // A commit needs the lock as well. When it times out, the local 0x5A must not reach the pool,
  // which still holds 0x11.
  EXPECT_EQ(set.commit(LockWaitMode::WAIT_TIMEOUT, 20), MutexIF::MUTEX_TIMEOUT);
  EXPECT_EQ(entryA->getTypedAddress()[0], 0x11);
  {
    CaptureStdout capture;
    PoolReadHelper helper(&set);
    capture.stop();
    // The helper keeps the result of the read made in its constructor. Callers have to check it,
    // because the object exists even when the read failed.
    EXPECT_EQ(helper.getReadResult(), MutexIF::MUTEX_TIMEOUT);
  }
  release = true;
  holder.join();
  EXPECT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(set.a.value, 0x11);
  EXPECT_EQ(set.commit(), RESULT_OK);
}

namespace {

constexpr int WIDE = 8;

// Seven single values and a vector of three fill the set's eight places. The writer gives them all
// the same number, so a copy mixed from two commits shows up as a difference.
class WideSet : public StaticLocalDataSet<WIDE> {
 public:
  explicit WideSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, 2) {}
  explicit WideSet(Sid sid) : StaticLocalDataSet(sid) {}
  LocalPoolVariable<uint32_t> v0{getSetSid().objectId, 100, this};
  LocalPoolVariable<uint32_t> v1{getSetSid().objectId, 101, this};
  LocalPoolVariable<uint32_t> v2{getSetSid().objectId, 102, this};
  LocalPoolVariable<uint32_t> v3{getSetSid().objectId, 103, this};
  LocalPoolVariable<uint32_t> v4{getSetSid().objectId, 104, this};
  LocalPoolVariable<uint32_t> v5{getSetSid().objectId, 105, this};
  LocalPoolVariable<uint32_t> v6{getSetSid().objectId, 106, this};
  LocalPoolVector<uint32_t, 3> vector{getSetSid().objectId, 107, this};

  // True when every value equals the first and every validity flag matches its parity.
  bool consistent() const {
    const uint32_t expected = v0.value;
    const LocalPoolVariable<uint32_t>* all[] = {&v0, &v1, &v2, &v3, &v4, &v5, &v6};
    // Nothing written yet: the entries are still zero and invalid.
    const bool valid = expected != 0 && expected % 2 == 0;
    for (const auto* variable : all) {
      if (variable->value != expected || variable->isDataValid() != valid) {
        return false;
      }
    }
    for (uint32_t element : vector.value) {
      if (element != expected) {
        return false;
      }
    }
    return vector.isDataValid() == valid;
  }
};

}  // namespace

// One writer commits k = 1, 2, 3 and so on to each value, with validity true for even k, while
// three views read. Each pass must copy the set under one hold of the lock; otherwise a view could
// see some values from k and others from k + 1.
TEST_F(DatasetTest, ReadersThroughViewsNeverSeeATornSet) {
  WideSet producer(&owner);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> lastWritten{0};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  // The writer goes on until the readers have read a while: a fast writer would otherwise be
  // done before the readers' threads run at all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::thread writer([&] {
    for (uint32_t k = 1;
         k <= 3000 || (reads < 300 && std::chrono::steady_clock::now() < deadline); k++) {
      // Created anew in each round: it reads here and commits when the round ends, after the
      // values are set.
      PoolReadHelper helper(&producer);
      if (helper.getReadResult() != RESULT_OK) {
        // A failed read skips this k, so readers may see gaps. They only require that the numbers
        // never go down.
        continue;
      }
      LocalPoolVariable<uint32_t>* all[] = {&producer.v0, &producer.v1, &producer.v2, &producer.v3,
                                            &producer.v4, &producer.v5, &producer.v6};
      for (auto* variable : all) {
        variable->value = k;
        variable->setDataValid(k % 2 == 0);
      }
      for (auto& element : producer.vector.value) {
        element = k;
      }
      producer.vector.setDataValid(k % 2 == 0);
      lastWritten = k;
    }
    // Set after the last round, so the readers keep going for as long as the writer does.
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++) {
    readers.emplace_back([&] {
      WideSet view(Sid(OWNER_ID, 2));
      uint32_t previous = 0;
      while (!stop) {
        PoolReadHelper helper(&view);
        if (helper.getReadResult() != RESULT_OK) {
          continue;
        }
        reads++;
        // A value below the previous one would mean that an older state came back into the pool,
        // for example from a view's commit.
        if (!view.consistent() || view.v0.value < previous) {
          torn++;
        }
        previous = view.v0.value;
      }
    });
  }
  writer.join();
  for (auto& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
  WideSet finalView(Sid(OWNER_ID, 2));
  ASSERT_EQ(finalView.read(), RESULT_OK);
  EXPECT_EQ(finalView.v6.value, lastWritten.load());
  EXPECT_TRUE(finalView.consistent());
  finalView.commit();
}

// A variable's resolved entry serves the set passes only while its access mode allows the pass
// and the owner's map is the one it was found in.
TEST_F(DatasetTest, ResolvedEntryFollowsAccessModeChanges) {
  ThreeSet set(&owner);
  // The first pass looks the entries up while each mode still allows it. The mode changes below
  // must take effect although the entries are already known.
  ASSERT_EQ(set.read(), RESULT_OK);
  ASSERT_EQ(set.commit(), RESULT_OK);
  set.c.setAccessMode(AccessMode::WRITE_ONLY);
  // Changed behind the set's back: if the next read still copied this variable, it would hold 2.5
  // instead of 1.5.
  entryC->getTypedAddress()[0] = 2.5f;
  ASSERT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(set.c.value, 1.5f) << "a write-only variable is not read";
  set.c.value = 3.5f;
  ASSERT_EQ(set.commit(), RESULT_OK);
  EXPECT_EQ(entryC->getTypedAddress()[0], 3.5f);
  set.a.setAccessMode(AccessMode::READ_ONLY);
  ASSERT_EQ(set.read(), RESULT_OK);
  set.a.value = 0x55;
  ASSERT_EQ(set.commit(), RESULT_OK);
  EXPECT_EQ(entryA->getTypedAddress()[0], 0x11) << "a read-only variable is not committed";
  CaptureStdout out;
  // The set's commit passes over a read-only variable and returns RESULT_OK, while a direct commit
  // of the same variable is an error.
  EXPECT_EQ(set.a.commit(), PoolVariableIF::VARIABLE_WRONG_ACCESS_MODE);
  EXPECT_NE(out.text().find("commit call | Pool variable wrong read-write mode"),
            std::string::npos);
}

// After passes in which every copy was resolved, the set's passes skip the per-variable checks;
// a variable that joins or leaves the set, or a copy that goes unresolved, ends that.
TEST_F(DatasetTest, PassesFollowVariablesThatJoinOrLeaveAfterResolvedPasses) {
  StaticLocalDataSet<4> set(&owner, 2);
  LocalPoolVariable<uint8_t> first(OWNER_ID, 10, &set);
  // Kept on the heap so that it can be destroyed while the set and the other variable live on.
  auto second = std::make_unique<LocalPoolVariable<uint8_t>>(OWNER_ID, 11, &set);
  for (int pass = 0; pass < 2; pass++) {
    ASSERT_EQ(set.read(), RESULT_OK);
    ASSERT_EQ(set.commit(), RESULT_OK);
  }
  // Leaves: the passes must not reach the destroyed variable (the sanitizer would see it).
  second.reset();
  ASSERT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(first.value, 10);
  first.value = 40;
  ASSERT_EQ(set.commit(), RESULT_OK);
  // Joins with an id the pool does not hold: the pass reports it and still copies the rest.
  LocalPoolVariable<uint8_t> missing(OWNER_ID, 90, &set);
  CaptureStdout out;
  EXPECT_EQ(set.read(), DataSetIF::SET_VARIABLE_READ_FAILED);
  EXPECT_EQ(first.value, 40);
  first.value = 41;
  ASSERT_EQ(set.commit(), RESULT_OK);
  // The failure must come again. If the missing variable were reported once and then skipped, a
  // caller could take the later passes for complete.
  EXPECT_EQ(set.read(), DataSetIF::SET_VARIABLE_READ_FAILED) << "reported at every pass";
  EXPECT_EQ(first.value, 41);
  ASSERT_EQ(set.commit(), RESULT_OK);
}

// Both a lone variable and a member of a set remember the entry they found. When the map is filled
// again, that entry may have been replaced, so both have to look it up anew.
TEST(ResolvedPoolEntry, AMapFilledAgainIsLookedUpAgain) {
  constexpr ObjectId owner2 = 0x44120021;
  TestPoolOwner owner(owner2);
  PoolEntry<float>* first = owner.addEntry<float>(2, {1.0f}, true);
  PoolEntry<float> second({2.0f}, true);
  int calls = 0;
  owner.onInitialize = [&](LocalDataPool& map, LocalDataPoolManager&) {
    // The first initialisation fails after its entries are in; the second replaces one.
    if (calls++ == 0) return RESULT_FAILED;
    map[2] = &second;
    return RESULT_OK;
  };
  // Although this call fails, the entry is already in the map, so the reads below find 1.0.
  ASSERT_EQ(owner.initPool(), RESULT_FAILED);
  LocalPoolVariable<float> lone(owner2, 2);
  StaticLocalDataSet<1> set(&owner, 1);
  LocalPoolVariable<float> member(owner2, 2, &set);
  ASSERT_EQ(lone.read(), RESULT_OK);
  ASSERT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(lone.value, 1.0f);
  EXPECT_EQ(member.value, 1.0f);
  ASSERT_EQ(set.commit(), RESULT_OK);
  ASSERT_EQ(owner.initPool(), RESULT_OK);
  ASSERT_EQ(lone.read(), RESULT_OK);
  ASSERT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(lone.value, 2.0f);
  EXPECT_EQ(member.value, 2.0f);
  member.value = 4.0f;
  ASSERT_EQ(set.commit(), RESULT_OK);
  // The commit has to follow the new entry too. If the old one were still in use, first would
  // become 4.0 and second would stay at 2.0.
  EXPECT_EQ(second.getTypedAddress()[0], 4.0f);
  EXPECT_EQ(first->getTypedAddress()[0], 1.0f);
}

// Intervals round up to whole cycles, and ordinary sets also to multiples of the factor 5. At 400
// ms an ordinary step is 2000 ms, so 1 s gives one step of 5 cycles, reported as 2.0 s, and 10 s
// gives 25. A diagnostic set steps by single cycles: 1000 / 400 = 2.5 becomes 3, or 1.2 s. With a
// period of 0 the smallest step is used.
TEST(PeriodicHkHelper, IntervalInCycles) {
  testpool::TestPoolOwner owner(0x44120030);
  StaticLocalDataSet<1> set(&owner, 1);
  PeriodicHkHelper* helper = set.getPeriodicHelper();
  ASSERT_NE(helper, nullptr);
  struct Case {
    bool diagnostic;
    float seconds;
    uint32_t periodMs;
    uint32_t cycles;
    float reported;
  };
  const Case cases[] = {
      {false, 1.0f, 400, 5, 2.0f}, {true, 1.0f, 400, 3, 1.2f},     {false, 1.0f, 0, 5, 0.0f},
      {true, 1.0f, 0, 1, 0.0f},    {false, 10.0f, 400, 25, 10.0f}, {true, 1.6f, 1600, 1, 1.6f},
      {false, 0.0f, 400, 0, 0.0f}, {true, 0.3f, 200, 2, 0.4f},
  };
  for (const auto& c : cases) {
    set.setDiagnosticSet(c.diagnostic);
    set.setupPeriodicHelper(c.seconds, c.periodMs, 5);
    EXPECT_EQ(helper->getCollectionIntervalCycles(), c.cycles) << c.seconds << "/" << c.periodMs;
    // The counter starts at the full interval, which makes the first check due at once.
    EXPECT_EQ(helper->getCycleCounter(), c.cycles);
    EXPECT_FLOAT_EQ(helper->getIntervalSeconds(), c.reported);
  }
}

TEST(PeriodicHkHelper, ReportIsDueOnTheFirstCheckThenEveryInterval) {
  testpool::TestPoolOwner owner(0x44120031);
  StaticLocalDataSet<1> set(&owner, 1);
  PeriodicHkHelper* helper = set.getPeriodicHelper();
  set.setupPeriodicHelper(2.0f, 400, 5);  // 5 cycles
  std::vector<int> due;
  for (int cycle = 1; cycle <= 16; cycle++) {
    if (helper->isReportDue()) {
      due.push_back(cycle);
    }
  }
  EXPECT_EQ(due, (std::vector<int>{1, 6, 11, 16}));
  // A new interval keeps the counter: the counter already past it makes the next check due.
  for (int i = 0; i < 3; i++) {
    helper->isReportDue();
  }
  // The cycle time and the factor from the set-up still apply: 0.4 s rounds up to one step of 2 s,
  // or 5 cycles, and 4.0 s to two steps, or 10.
  EXPECT_EQ(helper->setIntervalSeconds(0.4f), RESULT_OK);
  EXPECT_EQ(helper->getCollectionIntervalCycles(), 5u);
  EXPECT_EQ(helper->setIntervalSeconds(4.0f), RESULT_OK);
  EXPECT_EQ(helper->getCollectionIntervalCycles(), 10u);
  // Only a few checks have passed since the report at cycle 16, fewer than 10. Had the new
  // interval refilled the counter as the set-up does, this check would be due.
  EXPECT_FALSE(helper->isReportDue());
}

// Covers negative values, values that are not finite and values that are too large. 5e6 seconds
// are 5e9 ms, more than an unsigned 32-bit number can hold (4294967295). Both the setter and the
// set-up have to keep the old 5 cycles.
TEST(PeriodicHkHelper, InvalidIntervalsAreRefusedAndChangeNothing) {
  testpool::TestPoolOwner owner(0x44120032);
  StaticLocalDataSet<1> set(&owner, 1);
  PeriodicHkHelper* helper = set.getPeriodicHelper();
  set.setupPeriodicHelper(2.0f, 400, 5);
  const float invalid[] = {-1.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           5e6f,
                           1e30f};
  for (float seconds : invalid) {
    EXPECT_EQ(helper->setIntervalSeconds(seconds), RESULT_FAILED) << seconds;
    EXPECT_EQ(helper->getCollectionIntervalCycles(), 5u);
    set.setupPeriodicHelper(seconds, 400, 5);
    EXPECT_EQ(helper->getCollectionIntervalCycles(), 5u);
  }
  // The largest interval that still counts in milliseconds.
  EXPECT_EQ(helper->setIntervalSeconds(4e6f), RESULT_OK);
  // 4e6 seconds are 4e9 ms, which still fits in 32 bits. Divided into steps of 2000 ms this makes
  // 2000000 steps of 5 cycles each.
  EXPECT_EQ(helper->getCollectionIntervalCycles(), 10000000u);
}
