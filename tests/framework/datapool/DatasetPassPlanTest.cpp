#include <gtest/gtest.h>

#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "tests/framework/datapool/TestPoolOwner.h"

// From its second pass on, a set whose copies are all resolved runs its plan: one typed loop
// when every copy is a scalar of one width, the copies' own read and commit for a mix. These
// cases run several passes, so that each holds for the planned passes as for the first.

using testpool::TestPoolOwner;

namespace {

constexpr ObjectId PLAN_OWNER = 0x44120040;
constexpr int PASSES = 4;

template <typename T>
T valueFor(int pass, int variable) {
  return static_cast<T>(10 * pass + variable + 1);
}

template <typename T>
class PlannedPass : public ::testing::Test {
 protected:
  class Triple : public StaticLocalDataSet<3> {
   public:
    explicit Triple(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, 1) {}
    LocalPoolVariable<T> v[3] = {{PLAN_OWNER, 1, this}, {PLAN_OWNER, 2, this},
                                 {PLAN_OWNER, 3, this}};
  };

  void SetUp() override {
    for (LocalPoolId id = 1; id <= 3; id++) {
      entries[id - 1] = owner.addEntry<T>(id, {T{}}, false);
    }
    ASSERT_EQ(owner.initPool(), RESULT_OK);
  }
  T entryValue(int i) { return entries[i]->getTypedAddress()[0]; }

  TestPoolOwner owner{PLAN_OWNER};
  PoolEntry<T>* entries[3] = {};
};

using Widths = ::testing::Types<uint8_t, int16_t, uint32_t, float, uint64_t, double>;
TYPED_TEST_SUITE(PlannedPass, Widths);

// Each pass reads what the owner wrote since, with its validity; of the reader's copies only a
// changed value or a changed validity goes back, and one left as read never overwrites what the
// owner committed meanwhile.
TYPED_TEST(PlannedPass, ReadsEveryEntryAndWritesBackOnlyChanges) {
  using T = TypeParam;
  typename TestFixture::Triple set(&this->owner);
  for (int pass = 0; pass < PASSES; pass++) {
    SCOPED_TRACE(pass);
    const bool ownerValid = pass % 2 == 0;
    for (int i = 0; i < 3; i++) {
      this->entries[i]->getTypedAddress()[0] = valueFor<T>(pass, i);
      this->entries[i]->setEntryValid(ownerValid);
    }
    ASSERT_EQ(set.read(), RESULT_OK);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(set.v[i].value, valueFor<T>(pass, i));
      EXPECT_EQ(set.v[i].isDataValid(), ownerValid);
    }
    // The owner commits newer data while the set holds its copy.
    this->entries[0]->getTypedAddress()[0] = valueFor<T>(pass, 7);
    this->entries[1]->getTypedAddress()[0] = valueFor<T>(pass, 8);
    this->entries[2]->getTypedAddress()[0] = valueFor<T>(pass, 9);
    set.v[1].value = valueFor<T>(pass, 5);
    set.v[2].setDataValid(!ownerValid);
    ASSERT_EQ(set.commit(), RESULT_OK);
    EXPECT_EQ(this->entryValue(0), valueFor<T>(pass, 7)) << "unchanged: nothing written";
    EXPECT_EQ(this->entries[0]->isEntryValid(), ownerValid);
    EXPECT_EQ(this->entryValue(1), valueFor<T>(pass, 5));
    EXPECT_EQ(this->entries[1]->isEntryValid(), ownerValid);
    EXPECT_EQ(this->entryValue(2), valueFor<T>(pass, 2)) << "a validity change writes the copy";
    EXPECT_EQ(this->entries[2]->isEntryValid(), !ownerValid);
  }
}

// A value changed and set back before the commit is unchanged.
TYPED_TEST(PlannedPass, ValueSetBackToWhatWasReadIsNotWritten) {
  using T = TypeParam;
  typename TestFixture::Triple set(&this->owner);
  for (int pass = 0; pass < PASSES; pass++) {
    SCOPED_TRACE(pass);
    this->entries[0]->getTypedAddress()[0] = valueFor<T>(pass, 0);
    ASSERT_EQ(set.read(), RESULT_OK);
    set.v[0].value = valueFor<T>(pass, 4);
    set.v[0].value = valueFor<T>(pass, 0);
    this->entries[0]->getTypedAddress()[0] = valueFor<T>(pass, 6);
    ASSERT_EQ(set.commit(), RESULT_OK);
    EXPECT_EQ(this->entryValue(0), valueFor<T>(pass, 6));
  }
}

// A mix of widths and vectors (longer and shorter than their entries) in planned passes.
TEST(PlannedPassMix, EachCopyKeepsItsOwnWidth) {
  TestPoolOwner owner{PLAN_OWNER};
  auto* byte = owner.addEntry<uint8_t>(1, {1}, true);
  auto* wide = owner.addEntry<double>(2, {2.0}, true);
  auto* triple = owner.addEntry<uint16_t>(3, {3, 4, 5}, true);
  auto* pair = owner.addEntry<uint32_t>(4, {6, 7}, true);
  ASSERT_EQ(owner.initPool(), RESULT_OK);
  class Mix : public StaticLocalDataSet<4> {
   public:
    explicit Mix(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, 1) {}
    LocalPoolVariable<uint8_t> a{PLAN_OWNER, 1, this};
    LocalPoolVariable<double> b{PLAN_OWNER, 2, this};
    LocalPoolVector<uint16_t, 2> c{PLAN_OWNER, 3, this};  // two of the entry's three
    LocalPoolVector<uint32_t, 3> d{PLAN_OWNER, 4, this};  // the third reads zero
  } set(&owner);
  for (int pass = 0; pass < PASSES; pass++) {
    SCOPED_TRACE(pass);
    const auto n = static_cast<uint8_t>(10 * pass);
    byte->getTypedAddress()[0] = n;
    wide->getTypedAddress()[0] = n + 0.5;
    triple->getTypedAddress()[1] = n;
    triple->getTypedAddress()[2] = 99;
    pair->getTypedAddress()[1] = n;
    ASSERT_EQ(set.read(), RESULT_OK);
    EXPECT_EQ(set.a.value, n);
    EXPECT_EQ(set.b.value, n + 0.5);
    EXPECT_EQ(set.c.value[1], n);
    EXPECT_EQ(set.d.value[1], n);
    EXPECT_EQ(set.d.value[2], 0u);
    // Only the vectors change; the owner meanwhile writes the scalars.
    byte->getTypedAddress()[0] = 200;
    wide->getTypedAddress()[0] = -1.0;
    set.c.value[0] = static_cast<uint16_t>(n + 1);
    set.d.value[0] = n + 2u;
    set.d.value[2] = 1234;
    ASSERT_EQ(set.commit(), RESULT_OK);
    EXPECT_EQ(byte->getTypedAddress()[0], 200);
    EXPECT_EQ(wide->getTypedAddress()[0], -1.0);
    EXPECT_EQ(triple->getTypedAddress()[0], n + 1);
    EXPECT_EQ(triple->getTypedAddress()[2], 99) << "beyond the vector: untouched";
    EXPECT_EQ(pair->getTypedAddress()[0], n + 2u);
    EXPECT_EQ(pair->getTypedAddress()[1], n);
  }
}

// A map filled again ends the plan by itself, with no other copy resolved in between: the
// planned pass would otherwise keep the entries of the map before.
TEST(PlannedPassMap, AMapFilledAgainEndsThePlan) {
  TestPoolOwner owner{PLAN_OWNER};
  owner.addEntry<float>(1, {1.0f}, true);
  PoolEntry<float> replacement({2.0f}, true);
  int calls = 0;
  owner.onInitialize = [&](LocalDataPool& map, LocalDataPoolManager&) {
    if (calls++ == 0) return RESULT_FAILED;
    map[1] = &replacement;
    return RESULT_OK;
  };
  ASSERT_EQ(owner.initPool(), RESULT_FAILED);
  StaticLocalDataSet<1> set(&owner, 1);
  LocalPoolVariable<float> member(PLAN_OWNER, 1, &set);
  for (int pass = 0; pass < 2; pass++) {
    ASSERT_EQ(set.read(), RESULT_OK);
    EXPECT_EQ(member.value, 1.0f);
    ASSERT_EQ(set.commit(), RESULT_OK);
  }
  ASSERT_EQ(owner.initPool(), RESULT_OK);
  ASSERT_EQ(set.read(), RESULT_OK);
  EXPECT_EQ(member.value, 2.0f);
  member.value = 3.0f;
  ASSERT_EQ(set.commit(), RESULT_OK);
  EXPECT_EQ(replacement.getTypedAddress()[0], 3.0f);
}

}  // namespace
