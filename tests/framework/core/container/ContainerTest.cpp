/*
 * Checks the fixed-capacity containers: list, map and FIFO, with the serialised form of the first
 * two. Each is filled to its limit and must then refuse further entries with its own code and keep
 * what it holds. Serialised data is a count followed by the elements, and the count is checked
 * against the capacity before elements are read. The byte arrays spell out that layout, so a
 * change of field width or byte order fails here.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "framework/core/container/ArrayList.h"
#include "framework/core/container/FIFO.h"
#include "framework/core/container/FixedMap.h"
#include "framework/core/container/SerialFixedArrayListAdapter.h"
#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"

namespace {

using Map16 = FixedMap<uint32_t, uint16_t>;

TEST(ArrayList, FillsToCapacityThenRefusesWithoutChange) {
  ArrayList<uint8_t, uint8_t> list(3);
  EXPECT_EQ(list.insert(1), RESULT_OK);
  EXPECT_EQ(list.insert(2), RESULT_OK);
  EXPECT_EQ(list.insert(3), RESULT_OK);
  EXPECT_EQ(list.insert(4), ArrayList<uint8_t>::FULL);
  EXPECT_EQ(list.size, 3);
  EXPECT_EQ(list[2], 3);
  // Index 3 is one past the last element, for which get() gives null.
  EXPECT_EQ(list.get(3), nullptr);
  EXPECT_EQ(*list.back(), 3);
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.front(), nullptr);
}

TEST(ArrayList, CapacityIsLimitedToWhatTheCountTypeCounts) {
  // The count is a uint8_t, so the requested 300 is cut to 255. Plain narrowing would have given
  // 44.
  ArrayList<uint8_t, uint8_t> list(300);
  EXPECT_EQ(list.maxSize(), 255u);
  for (int i = 0; i < 255; i++) ASSERT_EQ(list.insert(static_cast<uint8_t>(i)), RESULT_OK);
  EXPECT_EQ(list.insert(0), ArrayList<uint8_t>::FULL);
  EXPECT_EQ(list.size, 255);
}

TEST(ArrayList, OverCallerStorageAndCopiesOfFixedLists) {
  std::array<int, 4> storage{7, 8, 9, 10};
  // Capacity 4 with two elements already in use, so the next insert overwrites the 9 at index 2 of
  // the caller's array.
  ArrayList<int, uint8_t> over(storage.data(), 4, 2);
  EXPECT_EQ(over.size, 2);
  EXPECT_EQ(over.insert(11), RESULT_OK);
  EXPECT_EQ(storage[2], 11);

  FixedArrayList<int, 4, uint8_t> a;
  a.insert(1);
  a.insert(2);
  FixedArrayList<int, 4, uint8_t> b(a);
  a[0] = 99;  // the copy has its own elements
  EXPECT_EQ(b.size, 2);
  EXPECT_EQ(b[0], 1);
  b = a;
  EXPECT_EQ(b[0], 99);
  int sum = 0;
  for (int v : b) sum += v;
  // 99 from the changed first element plus 2.
  EXPECT_EQ(sum, 101);
}

TEST(SerialFixedArrayListAdapter, CountThenElementsAndTheCapacityCheck) {
  SerialFixedArrayListAdapter<uint8_t, 4, uint8_t> list;
  list.insert(0xA);
  list.insert(0xB);
  EXPECT_EQ(list.serializedLength(), 3u);
  std::array<uint8_t, 3> out{};
  size_t written = 0;
  ASSERT_EQ(list.serialize(out.data(), &written, 3), RESULT_OK);
  EXPECT_EQ(out, (std::array<uint8_t, 3>{2, 0xA, 0xB}));
  // The count and the first element fit before the space runs out, so written ends at 2. It starts
  // from 0 on each call and does not add to the earlier 3.
  EXPECT_EQ(list.serialize(out.data(), &written, 2), SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 2u);

  // Announces five elements for a capacity of four. Only the count byte is consumed, and the old
  // two elements stay.
  const uint8_t five[] = {5, 1, 2, 3, 4, 5};
  size_t consumed = 0;
  EXPECT_EQ(list.deserialize(five, &consumed, sizeof(five)),
            SerializeIF::SERIALIZE_TOO_MANY_ELEMENTS);
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(list.size, 2);

  EXPECT_EQ(list.deserialize(five, &consumed, 0), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);

  // Announces three elements but carries two. Here the list is not restored: it has the new size
  // and the elements read before the end.
  const uint8_t cut[] = {3, 0x1, 0x2};
  EXPECT_EQ(list.deserialize(cut, &consumed, sizeof(cut)), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(list.size, 3);
  EXPECT_EQ(list[0], 0x1);
  EXPECT_EQ(list[1], 0x2);

  const uint8_t four[] = {4, 9, 8, 7, 6};
  ASSERT_EQ(list.deserialize(four, &consumed, sizeof(four)), RESULT_OK);
  EXPECT_EQ(consumed, 5u);
  EXPECT_EQ(list.size, 4);
  EXPECT_EQ(list[3], 6);
}

TEST(SerialFixedArrayListAdapter, AsAFieldOfARecord) {
  class WithList : public SerialLinkedListAdapter<SerializeIF> {
   public:
    WithList() {
      // The links fix the order of the fields in the stream: tag first, then the list as the last
      // one.
      setStart(&tag);
      tag.linkNext(&list);
      list.markLast();
    }
    SerializeElement<uint8_t> tag{static_cast<uint8_t>(0x7E)};
    SerializeElement<SerialFixedArrayListAdapter<uint8_t, 4, uint8_t>> list;
  } record;
  record.list->insert(1);
  record.list->insert(2);
  // One byte for the tag, one for the count and two elements.
  EXPECT_EQ(record.serializedLength(), 4u);
  std::array<uint8_t, 4> out{};
  size_t written = 0;
  ASSERT_EQ(record.serialize(out.data(), &written, out.size()), RESULT_OK);
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0x7E, 2, 1, 2}));
}

TEST(FixedMap, UniqueKeysCapacityAndEraseByMovingTheLast) {
  FixedMap<uint32_t, uint16_t> map(3);
  EXPECT_EQ(map.insert(10, 100), RESULT_OK);
  EXPECT_EQ(map.insert(20, 200), RESULT_OK);
  EXPECT_EQ(map.insert(10, 111), Map16::KEY_ALREADY_EXISTS);
  EXPECT_EQ(map.insert(30, 300), RESULT_OK);
  EXPECT_EQ(map.insert(40, 400), Map16::MAP_FULL);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(*map.findValue(10), 100);
  EXPECT_EQ(map.find(99), map.end());

  auto first = map.find(10);
  // The last pair moves into the freed place, so erasing does not keep the order: keys 10, 20, 30
  // become 30, 20.
  ASSERT_EQ(map.erase(&first), RESULT_OK);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, 30u);  // the former third pair
  EXPECT_EQ(map.begin().value(), 300);
  EXPECT_EQ(map.erase(99u), Map16::KEY_DOES_NOT_EXIST);
  EXPECT_EQ(map.insert(40, 400), RESULT_OK);
}

TEST(FixedMap, EraseWhileIteratingVisitsEveryPairOnce) {
  FixedMap<uint32_t, uint32_t> map(5);
  for (uint32_t k = 1; k <= 5; k++) map.insert(k, k * 10);
  std::multiset<uint32_t> seen;
  for (auto it = map.begin(); it != map.end(); ++it) {
    seen.insert(it.key());
    if (it.key() % 2 == 1) {
      // Takes the iterator's address so that erase can step it back; ++it then lands on the pair
      // moved into the gap. From 1 2 3 4 5 the visits go 1, 5, 4, 2, 3. Without the step back, 5
      // would be skipped after erasing 1.
      ASSERT_EQ(map.erase(&it), RESULT_OK);
    }
  }
  EXPECT_EQ(seen, (std::multiset<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.exists(2));
  EXPECT_TRUE(map.exists(4));
}

TEST(FixedMap, SerialisedAsCountThenKeyValuePairs) {
  FixedMap<uint32_t, uint16_t> map(2);
  map.insert(0x01020304, 0x0506);
  // Four bytes of count, four of key and two of value, each with the most significant byte first.
  EXPECT_EQ(map.serializedLength(), 10u);
  std::array<uint8_t, 10> out{};
  size_t written = 0;
  ASSERT_EQ(map.serialize(out.data(), &written, out.size()), RESULT_OK);
  EXPECT_EQ(out, (std::array<uint8_t, 10>{0, 0, 0, 1, 1, 2, 3, 4, 5, 6}));

  FixedMap<uint32_t, uint16_t> back(2);
  size_t consumed = 0;
  ASSERT_EQ(back.deserialize(out.data(), &consumed, out.size()), RESULT_OK);
  EXPECT_EQ(*back.findValue(0x01020304), 0x0506);

  // A count of 3 exceeds the capacity of 2 and is refused before the stored pair is touched.
  const uint8_t tooMany[] = {0, 0, 0, 3};
  EXPECT_EQ(back.deserialize(tooMany, &consumed, sizeof(tooMany)),
            SerializeIF::SERIALIZE_TOO_MANY_ELEMENTS);
  EXPECT_EQ(back.size(), 1u);
  // Two pairs with the same key 7: keys must be unique in incoming data as well, so the second is
  // refused.
  const uint8_t repeated[] = {0, 0, 0, 2, 0, 0, 0, 7, 0, 1, 0, 0, 0, 7, 0, 2};
  EXPECT_EQ(back.deserialize(repeated, &consumed, sizeof(repeated)), Map16::KEY_ALREADY_EXISTS);
  EXPECT_EQ(back.size(), 1u);
}

TEST(FIFO, FullRefusesAndOrderIsKeptAcrossTheWrap) {
  FIFO<uint16_t, 3> fifo;
  uint16_t v = 0;
  EXPECT_EQ(fifo.retrieve(&v), FIFOBase<uint16_t>::EMPTY);
  for (uint16_t i = 1; i <= 3; i++) ASSERT_EQ(fifo.insert(i), RESULT_OK);
  EXPECT_EQ(fifo.insert(4), FIFOBase<uint16_t>::FULL);
  EXPECT_EQ(fifo.size(), 3u);
  ASSERT_EQ(fifo.retrieve(&v), RESULT_OK);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(fifo.insert(4), RESULT_OK);  // lands at index 0 after the wrap
  // Copied while the contents wrap round the end of the storage. Draining the original below must
  // not affect it.
  FIFO<uint16_t, 3> copy(fifo);
  for (uint16_t expected : {2, 3, 4}) {
    // peek() leaves the element in place, so the retrieve() that follows gives the same value.
    ASSERT_EQ(fifo.peek(&v), RESULT_OK);
    EXPECT_EQ(v, expected);
    ASSERT_EQ(fifo.retrieve(&v), RESULT_OK);
    EXPECT_EQ(v, expected);
  }
  EXPECT_TRUE(fifo.empty());
  EXPECT_EQ(copy.size(), 3u);
  ASSERT_EQ(copy.retrieve(&v), RESULT_OK);
  EXPECT_EQ(v, 2);
}

}  // namespace
