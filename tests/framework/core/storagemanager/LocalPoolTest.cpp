/*
 * Checks the observable contract of LocalPool, its locking subclass PoolManager and
 * StorageAccessor: which element a request gets, what each refusal returns and logs, and when an
 * element is freed. A typical test builds a pool from a PoolConfiguration, stores or reserves
 * data, decodes the returned id into sub-pool and element, then reads, deletes or clears. Tests
 * that need initialize() to succeed or count full stores create a CountingReporter, which
 * registers itself under a global object id. Several tests run twice, once per pool class, because
 * both must behave alike. Log lines are compared literally, so rewording a message in the pools
 * breaks tests here.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/storagemanager/LocalPool.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "tests/framework/core/storagemanager/StoreTestSupport.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/StoreCounts.h"

using storetest::CountingReporter;
using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;

namespace {

// One store to run a test body against; the name appears only in failure messages, to tell which
// loop pass failed.
struct StoreCase {
  const char* name;
  ObjectId id;
  PoolConfiguration config;
};

std::vector<StoreCase> systemStores() {
  return {{"TC_STORE", objects::TC_STORE, storetest::tcStoreConfig()},
          {"TM_STORE", objects::TM_STORE, storetest::tmStoreConfig()},
          {"IPC_STORE", objects::IPC_STORE, storetest::ipcStoreConfig()}};
}

// Every sub-pool of every system store: fill it with requests that only it can serve, the next
// one fails with STORE_FULL and is counted, nothing spills into another sub-pool, and freeing one
// element makes room again.
TEST(PoolManager, EachSubPoolOfTheSystemStoresFillsAndRefusesWithoutSpilling) {
  // Has to exist before initialize(), which fails when no reporter is registered. The one instance
  // serves the pools of all loop passes, so its counter keeps growing and is compared only with a
  // value taken just before.
  CountingReporter reporter;
  for (const StoreCase& store : systemStores()) {
    PoolManager pool(store.id, store.config);
    ASSERT_EQ(pool.initialize(), RESULT_OK) << store.name;
    ASSERT_EQ(pool.getSubPoolCount(), store.config.size());
    EXPECT_EQ(pool.getLargestElementSize(), 2048u) << store.name;
    for (size_t sp = 0; sp < store.config.size(); sp++) {
      const auto& sub = store.config[sp];
      std::vector<StoreId> ids;
      // Filling an empty sub-pool hands out its elements in ascending order, so element i is
      // expected on pass i. Requests of the full element size cannot land in a smaller sub-pool.
      for (uint16_t i = 0; i < sub.numberOfElements; i++) {
        StoreId id = INVALID_STORE_ID;
        ASSERT_EQ(pool.storeData(&id, std::vector<uint8_t>(sub.elementSize, 0x5A).data(),
                                 sub.elementSize),
                  RESULT_OK)
            << store.name << " sub-pool " << sp << " element " << i;
        ASSERT_EQ(storeid::subPool(id), sp);
        ASSERT_EQ(storeid::element(id), i);
        ids.push_back(id);
      }
      uint32_t before = reporter.storeFull;
      // A recognisable value, so the check after the refused request proves that a failed
      // storeData() leaves the caller's id as it was.
      StoreId id = 0x1234;
      // The smallest request this sub-pool alone serves.
      size_t request = sp == 0 ? 1 : store.config[sp - 1].elementSize + 1;
      std::vector<uint8_t> data(request, 1);
      EXPECT_EQ(pool.storeData(&id, data.data(), request), StorageManagerIF::STORE_FULL)
          << store.name << " sub-pool " << sp;
      EXPECT_EQ(id, 0x1234u);
      EXPECT_EQ(reporter.storeFull, before + 1);
      EXPECT_EQ(pool.storeData(&id, data.data(), request, true), StorageManagerIF::STORE_FULL);
      EXPECT_EQ(reporter.storeFull, before + 1) << "ignoreFault must not count";
      // With this sub-pool full and refusing, the others must still be empty. That holds only
      // because each pass clears its own sub-pool at the end.
      for (size_t other = 0; other < store.config.size(); other++) {
        EXPECT_EQ(pool.getUsedElements(static_cast<uint8_t>(other)),
                  other == sp ? sub.numberOfElements : 0);
      }
      // Free one in the middle: the next request takes exactly that element.
      StoreId middle = ids[ids.size() / 2];
      ASSERT_EQ(pool.deleteData(middle), RESULT_OK);
      uint8_t* p = nullptr;
      // The freed element is the only one available, for example element 150 of 300, so
      // reserveElement() has to return the same id. This also shows that reserving and storing
      // draw on the same free elements.
      ASSERT_EQ(pool.reserveElement(&id, sub.elementSize, &p), RESULT_OK);
      EXPECT_EQ(id, middle);
      EXPECT_NE(p, nullptr);
      // Empties the sub-pool for the next pass, whose check of the other sub-pools expects zero
      // used elements.
      pool.clearSubPool(static_cast<uint8_t>(sp));
      EXPECT_EQ(pool.getUsedElements(static_cast<uint8_t>(sp)), 0);
    }
  }
}

TEST(PoolManager, DataLargerThanTheLargestElementIsRefusedWithTheLogLine) {
  for (const StoreCase& store : systemStores()) {
    PoolManager pool(store.id, store.config);
    // One byte more than the largest element of the three stores, which is 2048 bytes, so no
    // sub-pool can hold it.
    std::vector<uint8_t> data(2049, 1);
    StoreId id = INVALID_STORE_ID;
    CaptureStdout capture;
    EXPECT_EQ(pool.storeData(&id, data.data(), data.size()),
              StorageManagerIF::STORE_DATA_TOO_LARGE);
    capture.stop();
    char hex[16];
    // The log line prints the store id in lower-case hex without a prefix or padding, so the
    // expected text is built in the same format.
    snprintf(hex, sizeof(hex), "%x", store.id);
    EXPECT_EQ(logMessagesWithLevel(capture.text()),
              std::vector<std::string>{"ERROR: LocalPool( " + std::string(hex) +
                                       " )::reserveSpace: Packet too large."});
    EXPECT_EQ(id, INVALID_STORE_ID);
  }
}

TEST(PoolManager, RequestTakesTheSmallestFittingSubPool) {
  CountingReporter reporter;
  PoolManager pool(objects::TC_STORE, storetest::tcStoreConfig());
  struct Case {
    size_t size;
    uint16_t subPool;
  };
  // Both sides of each element size are tried: 16 bytes still go to sub-pool 0, while 17 go to
  // sub-pool 1. A request of 0 bytes is valid too and occupies an element of the smallest
  // sub-pool.
  const Case cases[] = {{0, 0},  {1, 0},   {16, 0},  {17, 1},   {32, 1},   {33, 2},  {64, 2},
                        {65, 3}, {128, 3}, {129, 4}, {1024, 4}, {1025, 5}, {2048, 5}};
  for (const Case& c : cases) {
    // One spare byte keeps the data pointer usable for the zero-size case, since data() of an
    // empty vector may be null.
    std::vector<uint8_t> data(c.size + 1, 0x77);
    StoreId id = INVALID_STORE_ID;
    ASSERT_EQ(pool.storeData(&id, data.data(), c.size), RESULT_OK) << c.size;
    EXPECT_EQ(storeid::subPool(id), c.subPool) << c.size;
    const uint8_t* p = nullptr;
    // Starts with a size that no case uses, so the check fails if readData() does not write it.
    // The size read back is the requested one, not that of the element: 17 stays 17 in a 32-byte
    // element.
    size_t size = 99;
    ASSERT_EQ(pool.readData(id, &p, &size), RESULT_OK);
    EXPECT_EQ(size, c.size);
  }
  EXPECT_EQ(reporter.storeFull, 0u);
}

// Element sizes that are no powers of two, equal ones and a sub-pool of empty elements: every
// request size takes the first sub-pool whose elements hold it, whatever size class the search
// starts from, in both stores.
TEST(LocalPool, EverySizeTakesTheFirstSubPoolThatHoldsIt) {
  // Given out of order on purpose. Sorted by size and then count, the element sizes are 0, 3, 5,
  // 5, 24, 100, 4096 and 5000, so a request of 4 bytes belongs to sub-pool 2, the 5-byte one with
  // a single element.
  const PoolConfiguration config{{2, 0},   {2, 3},    {2, 5},    {1, 5},
                                 {2, 24},  {2, 100},  {2, 4096}, {2, 5000}};
  std::vector<size_t> sizes;
  for (size_t size = 0; size <= 5001; size++) sizes.push_back(size);
  // Sizes beyond 32 bits catch a narrowing before the size check: cut to 32 bits, 2^32 + 1 would
  // become 1 and seem to fit. The source buffer is far shorter than these sizes, so the pool must
  // refuse them before it copies anything.
  sizes.insert(sizes.end(), {size_t{1} << 32, (size_t{1} << 32) + 1, SIZE_MAX});
  const std::vector<uint8_t> data(5001, 0x3C);
  for (bool locked : {false, true}) {
    std::unique_ptr<LocalPool> pool =
        locked ? std::make_unique<PoolManager>(0x10000012, config)
               : std::make_unique<LocalPool>(0x10000002, config);
    for (size_t size : sizes) {
      // A plain linear search serves as the reference. It relies on the configuration having
      // sorted itself, so that its index equals the sub-pool number in the id. Reaching the end
      // means that no sub-pool fits.
      size_t expected = 0;
      while (expected < config.size() && config[expected].elementSize < size) expected++;
      StoreId id = INVALID_STORE_ID;
      CaptureStdout capture;
      ReturnCode result = pool->storeData(&id, data.data(), size);
      capture.stop();
      if (expected == config.size()) {
        EXPECT_EQ(result, StorageManagerIF::STORE_DATA_TOO_LARGE) << size;
        EXPECT_EQ(logMessagesWithLevel(capture.text()).size(), 1u) << size;
        continue;
      }
      ASSERT_EQ(result, RESULT_OK) << size << " locked " << locked;
      EXPECT_EQ(storeid::subPool(id), expected) << size << " locked " << locked;
      const uint8_t* p = nullptr;
      size_t stored = 0;
      ASSERT_EQ(pool->readData(id, &p, &stored), RESULT_OK);
      EXPECT_EQ(stored, size);
      if (size > 0) {
        // The last byte is the one lost first if the copy were too short or the element too small.
        EXPECT_EQ(p[size - 1], 0x3C) << size;
      }
      // The sub-pools here hold only one or two elements, so without freeing them the next size of
      // the same class would soon be refused as full.
      pool->clearAllPools();
    }
  }
}

// The same for the store that locks (whose reservation tries the first fitting sub-pool on its
// own before the general path).
TEST(LocalPool, SpillingPoolFallsBackThenAnswersTooLarge) {
  for (bool locked : {false, true}) {
    CountingReporter reporter;
    const PoolConfiguration config{{1, 24}, {2, 16}};
    // Spilling is switched on through the third constructor argument of PoolManager but the fourth
    // of LocalPool.
    std::unique_ptr<LocalPool> pool =
        locked ? std::make_unique<PoolManager>(0x10000011, config, true)
               : std::make_unique<LocalPool>(0x10000001, config, false, true);
    ASSERT_EQ(pool->initialize(), RESULT_OK);
    uint8_t data[10] = {};
    StoreId ids[3];
    // The 16-byte sub-pool has two elements, so the third 10-byte request finds it full and moves
    // on to the single 24-byte element.
    for (StoreId& id : ids) ASSERT_EQ(pool->storeData(&id, data, 10), RESULT_OK);
    EXPECT_EQ(storeid::subPool(ids[0]), 0) << locked;  // the 16-byte sub-pool sorts first
    EXPECT_EQ(storeid::subPool(ids[1]), 0) << locked;
    EXPECT_EQ(storeid::subPool(ids[2]), 1) << locked;
    StoreId id;
    // With spilling on, a request that finds all fitting sub-pools full runs past the last one and
    // gets the same answer as one that never fitted. Callers cannot tell the two apart by the
    // return code.
    EXPECT_EQ(pool->storeData(&id, data, 10), StorageManagerIF::STORE_DATA_TOO_LARGE) << locked;
    EXPECT_EQ(pool->storeData(&id, data, 30), StorageManagerIF::STORE_DATA_TOO_LARGE) << locked;
    // Only the 10-byte request counts as a full store. The 30-byte one exceeds the largest element
    // of 24 bytes and fails for its size alone.
    EXPECT_EQ(reporter.storeFull, 1u) << locked;
    ASSERT_EQ(pool->deleteData(ids[1]), RESULT_OK);
    ASSERT_EQ(pool->storeData(&id, data, 10), RESULT_OK);
    EXPECT_EQ(id, ids[1]) << locked;
  }
}

// Elements freed in any order across the 64-element words of the free set come back lowest
// first; a second delete of a free element counts nothing twice; clears make all free again.
TEST(LocalPool, FreedElementsComeBackLowestFirstAcrossWords) {
  CountingReporter reporter;
  // 150 elements need three words of 64: elements 0 to 63, 64 to 127, and 128 to 149 in a last
  // word that is only partly used. Searching must not offer elements past 149.
  LocalPool pool(0x10000005, PoolConfiguration{{150, 8}});
  ASSERT_EQ(pool.initialize(), RESULT_OK);
  uint8_t data[8] = {};
  StoreId id = INVALID_STORE_ID;
  for (uint16_t i = 0; i < 150; i++) {
    ASSERT_EQ(pool.storeData(&id, data, 8), RESULT_OK);
    ASSERT_EQ(storeid::element(id), i);
  }
  ASSERT_EQ(pool.storeData(&id, data, 8, true), StorageManagerIF::STORE_FULL);
  // Covers both edges of words: 63 ends the first, 64 and 127 bound the second, and 149 is the
  // last element of all. The shuffled order shows that reuse does not follow the order of
  // deletion.
  for (uint16_t element : {149, 3, 64, 127, 70, 63}) {
    ASSERT_EQ(pool.deleteData(storeid::make(0, element)), RESULT_OK);
  }
  EXPECT_EQ(pool.deleteData(storeid::make(0, 64)), RESULT_OK);
  // Six of the 150 elements are free. Had the repeated delete of 64 lowered the count again, this
  // would read 143.
  EXPECT_EQ(pool.getUsedElements(0), 144);
  for (uint16_t expected : {3, 63, 64, 70, 127, 149}) {
    ASSERT_EQ(pool.storeData(&id, data, 8), RESULT_OK);
    EXPECT_EQ(storeid::element(id), expected);
  }
  EXPECT_EQ(pool.storeData(&id, data, 8, true), StorageManagerIF::STORE_FULL);
  EXPECT_EQ(pool.getUsedElements(0), 150);
  // A freed element below one taken after it is found again.
  ASSERT_EQ(pool.deleteData(storeid::make(0, 140)), RESULT_OK);
  // Freeing 140 first and 5 second makes any remembered search position move back down, or element
  // 5 would be missed.
  ASSERT_EQ(pool.deleteData(storeid::make(0, 5)), RESULT_OK);
  ASSERT_EQ(pool.storeData(&id, data, 8), RESULT_OK);
  EXPECT_EQ(storeid::element(id), 5);
  ASSERT_EQ(pool.storeData(&id, data, 8), RESULT_OK);
  EXPECT_EQ(storeid::element(id), 140);
  pool.clearSubPool(0);
  EXPECT_EQ(pool.getUsedElements(0), 0);
  ASSERT_EQ(pool.storeData(&id, data, 8), RESULT_OK);
  EXPECT_EQ(storeid::element(id), 0);
  pool.clearAllPools();
  // A full refill after the clear proves that the free set is complete again in all three words,
  // not just that the counter was reset.
  for (uint16_t i = 0; i < 150; i++) {
    ASSERT_EQ(pool.storeData(&id, data, 8), RESULT_OK);
    ASSERT_EQ(storeid::element(id), i);
  }
  EXPECT_EQ(pool.storeData(&id, data, 8, true), StorageManagerIF::STORE_FULL);
  // The refused requests above passed true for ignoreFault, so none of them may reach the
  // reporter.
  EXPECT_EQ(reporter.storeFull, 0u);
}

// A full sub-pool of exactly one word spills; once an element of it is freed, requests go back
// to it, the lowest free one first.
TEST(LocalPool, FullSubPoolSpillsAndTakesItsFreedElementBack) {
  CountingReporter reporter;
  LocalPool pool(0x10000006, PoolConfiguration{{64, 16}, {2, 32}}, false, true);
  ASSERT_EQ(pool.initialize(), RESULT_OK);
  uint8_t data[16] = {};
  StoreId id = INVALID_STORE_ID;
  for (uint16_t i = 0; i < 64; i++) ASSERT_EQ(pool.storeData(&id, data, 16), RESULT_OK);
  ASSERT_EQ(pool.storeData(&id, data, 16), RESULT_OK);
  EXPECT_EQ(id, storeid::make(1, 0));
  // Freed highest first, while the requests below must get element 0 before element 63, the two
  // ends of the word.
  ASSERT_EQ(pool.deleteData(storeid::make(0, 63)), RESULT_OK);
  ASSERT_EQ(pool.deleteData(storeid::make(0, 0)), RESULT_OK);
  ASSERT_EQ(pool.storeData(&id, data, 16), RESULT_OK);
  EXPECT_EQ(id, storeid::make(0, 0));
  ASSERT_EQ(pool.storeData(&id, data, 16), RESULT_OK);
  EXPECT_EQ(id, storeid::make(0, 63));
  ASSERT_EQ(pool.storeData(&id, data, 16), RESULT_OK);
  // Sub-pool 0 is full once more, so the request spills again. Element 0 of the second sub-pool is
  // still taken by the first spill, which leaves element 1.
  EXPECT_EQ(id, storeid::make(1, 1));
  EXPECT_EQ(pool.storeData(&id, data, 16), StorageManagerIF::STORE_DATA_TOO_LARGE);
  // The two requests that spilled successfully are not reported; only the final one, which found
  // no room anywhere, is.
  EXPECT_EQ(reporter.storeFull, 1u);
}

TEST(PoolConfiguration, SortedBySizeThenCountWhateverTheOrderOfFilling) {
  // Entries are {number of elements, element size}. The two identical {300, 16} entries must both
  // survive sorting, so a container that drops duplicates would not do.
  PoolConfiguration config{{10, 2048}, {300, 16}, {5, 16}, {300, 16}, {1, 64}};
  std::vector<PoolConfiguration::SubPool> expected = {
      {5, 16}, {300, 16}, {300, 16}, {1, 64}, {10, 2048}};
  EXPECT_EQ(std::vector<PoolConfiguration::SubPool>(config.begin(), config.end()), expected);
}

TEST(LocalPool, DeleteZeroesExactlyItsElement) {
  LocalPool pool(0x10000002, storetest::tcStoreConfig());
  // Fill the whole 1024-byte sub-pool with 0xAB.
  std::vector<uint8_t> data(1024, 0xAB);
  std::vector<StoreId> ids;
  // 100 is the number of 1024-byte elements in the TC store layout, so the loop fills that
  // sub-pool and element numbers equal loop indices.
  for (int i = 0; i < 100; i++) {
    StoreId id;
    ASSERT_EQ(pool.storeData(&id, data.data(), data.size()), RESULT_OK);
    ids.push_back(id);
  }
  uint8_t* block = nullptr;
  size_t size = 0;
  ASSERT_EQ(pool.accessData(ids[0], &block, &size), RESULT_OK);
  ASSERT_EQ(storeid::element(ids[70]), 70);
  ASSERT_EQ(pool.deleteData(ids[70]), RESULT_OK);
  // Reads the whole sub-pool through the pointer to element 0, which relies on its elements lying
  // back to back. Element 70 covers bytes 70 * 1024 = 71680 to 71 * 1024 - 1 = 72703; a zeroed
  // byte on either side would mean the delete had damaged a neighbour.
  for (size_t i = 0; i < 100 * 1024; i++) {
    ASSERT_EQ(block[i], (i >= 71680 && i <= 72703) ? 0 : 0xAB) << i;
  }
  // Deleting a free element is allowed.
  EXPECT_EQ(pool.deleteData(ids[70]), RESULT_OK);
}

TEST(LocalPool, IllegalAndStaleIds) {
  LocalPool pool(0x10000003, storetest::tcStoreConfig());
  uint8_t data[4] = {1, 2, 3, 4};
  StoreId id;
  ASSERT_EQ(pool.storeData(&id, data, 4), RESULT_OK);
  ASSERT_EQ(pool.deleteData(id), RESULT_OK);

  // An address that is never dereferenced; it only tells an untouched pointer from one set to
  // null. The two access paths differ here: readData() leaves the pointer alone on failure,
  // accessData() sets it to null.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(0x1);
  size_t size = 0;
  EXPECT_EQ(pool.readData(id, &p, &size), StorageManagerIF::STORE_DATA_NOT_FOUND);
  EXPECT_EQ(p, reinterpret_cast<const uint8_t*>(0x1));  // left alone on failure
  uint8_t* w = reinterpret_cast<uint8_t*>(0x1);
  EXPECT_EQ(pool.accessData(id, &w, &size), StorageManagerIF::STORE_DATA_NOT_FOUND);
  EXPECT_EQ(w, nullptr);
  EXPECT_FALSE(pool.hasEntry(id));

  // The layout has sub-pools 0 to 5, with 300 elements in the first and 10 in the last. The first
  // three ids are therefore each one past a valid limit, and the other two are far outside.
  const StoreId illegal[] = {storeid::make(6, 0), storeid::make(0, 300), storeid::make(5, 10),
                             INVALID_STORE_ID, storeid::make(0xFFFF, 0)};
  for (StoreId bad : illegal) {
    EXPECT_EQ(pool.readData(bad, &p, &size), StorageManagerIF::STORE_ILLEGAL_ID) << bad;
    EXPECT_EQ(pool.accessData(bad, &w, &size), StorageManagerIF::STORE_ILLEGAL_ID) << bad;
    EXPECT_FALSE(pool.hasEntry(bad));
    CaptureStdout capture;
    EXPECT_EQ(pool.deleteData(bad), StorageManagerIF::STORE_ILLEGAL_ID);
    capture.stop();
    EXPECT_EQ(
        logMessagesWithLevel(capture.text()),
        std::vector<std::string>{"ERROR: LocalPool::deleteData: Illegal store ID, no deletion!"});
  }
}

TEST(LocalPool, DeleteByPointerFindsTheElement) {
  LocalPool pool(0x10000004, storetest::ipcStoreConfig());
  uint8_t data[100] = {};
  StoreId first, second;
  ASSERT_EQ(pool.storeData(&first, data, 100), RESULT_OK);
  ASSERT_EQ(pool.storeData(&second, data, 100), RESULT_OK);
  uint8_t* p = nullptr;
  size_t size = 0;
  ASSERT_EQ(pool.accessData(second, &p, &size), RESULT_OK);
  StoreId found = 0;
  // Any byte inside the element names it.
  EXPECT_EQ(pool.deleteData(p + 127, 1, &found), RESULT_OK);
  EXPECT_EQ(found, second);
  EXPECT_FALSE(pool.hasEntry(second));
  EXPECT_TRUE(pool.hasEntry(first));

  uint8_t outside[4];
  // A stack address belongs to no sub-pool. The id from the successful delete is overwritten with
  // INVALID_STORE_ID, so a caller cannot mistake it for a new result.
  EXPECT_EQ(pool.deleteData(outside, 4, &found), StorageManagerIF::STORE_ILLEGAL_ADDRESS);
  EXPECT_EQ(found, INVALID_STORE_ID);
}

TEST(LocalPool, FillLevelsTotalSizeAndClears) {
  LocalPool pool(objects::IPC_STORE, storetest::ipcStoreConfig());
  uint8_t data[16] = {};
  for (int i = 0; i < 3; i++) {
    StoreId id;
    ASSERT_EQ(pool.storeData(&id, data, 16), RESULT_OK);
  }
  // Levels are percentages, one per sub-pool, followed by their mean. Three of 300 elements give
  // 1, and the mean of 1 and seven zeros rounds down to 0. The tenth byte keeping 0xEE proves that
  // only nine were written, so callers need room for the sub-pool count plus one.
  std::array<uint8_t, 16> levels{};
  levels.fill(0xEE);
  uint8_t count = 0;
  pool.reportFillLevels(levels.data(), &count);
  EXPECT_EQ(count, 9);
  EXPECT_EQ(std::vector<uint8_t>(levels.begin(), levels.begin() + 10),
            (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
  pool.reportFillLevels(nullptr, &count);
  EXPECT_EQ(count, 9);

  size_t extra = 0;
  LocalPool tc(0x10000005, storetest::tcStoreConfig());
  // The sum of count times element size over the six sub-pools. The extra size is the pool's
  // bookkeeping: 4440 bytes for 1110 elements, or 4 bytes each.
  EXPECT_EQ(tc.getTotalSize(&extra), 175680u);
  EXPECT_EQ(extra, 4440u);
  EXPECT_EQ(tc.getTotalSize(nullptr), 175680u);

  // Half of the 32-byte sub-pool of a small pool, then the mean of 0 and 50.
  LocalPool small(0x10000006, PoolConfiguration{{4, 8}, {2, 32}});
  StoreId id;
  ASSERT_EQ(small.storeData(&id, data, 9), RESULT_OK);
  count = 0;
  small.reportFillLevels(levels.data(), &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[1], 50);
  EXPECT_EQ(levels[2], 25);

  // clearSubPool zeroes the first element's bytes; clearAllPools leaves the data alone.
  uint8_t pattern[32];
  memset(pattern, 0xCD, sizeof(pattern));
  uint8_t* p = nullptr;
  StoreId a, b;
  // Takes element 0 of the 8-byte sub-pool and the store below takes element 1, so the two
  // pointers show which elements a clear has zeroed.
  ASSERT_EQ(small.reserveElement(&a, 8, &p), RESULT_OK);
  memset(p, 0xCD, 8);
  ASSERT_EQ(small.storeData(&b, pattern, 8), RESULT_OK);
  uint8_t* second = nullptr;
  size_t size;
  ASSERT_EQ(small.accessData(b, &second, &size), RESULT_OK);
  small.clearAllPools();
  EXPECT_FALSE(small.hasEntry(a));
  EXPECT_EQ(second[0], 0xCD);
  // Element 0 is free again after the clear and is refilled with 0xCD, so the zero found next can
  // only come from clearSubPool().
  ASSERT_EQ(small.storeData(&a, pattern, 8), RESULT_OK);
  small.clearSubPool(0);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(second[0], 0xCD);
  small.clearSubPool(7);  // out of range: nothing
}

TEST(LocalPool, EmptyConfigurationAndOversizedElement) {
  CaptureStdout capture;
  LocalPool empty(0x10000007, PoolConfiguration{});
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{
                "ERROR: LocalPool::LocalPool: Passed pool configuration is  invalid!"});
  EXPECT_EQ(empty.getSubPoolCount(), 0);
  EXPECT_EQ(empty.getLargestElementSize(), 0u);
  StoreId id;
  uint8_t byte = 0;
  {
    CaptureStdout quiet;
    EXPECT_EQ(empty.storeData(&id, &byte, 1), StorageManagerIF::STORE_DATA_TOO_LARGE);
  }
  uint8_t levels[2] = {0xEE, 0xEE};
  uint8_t count = 0;
  empty.reportFillLevels(levels, &count);
  // Without sub-pools just the mean is written, and it is 0 rather than the result of a division
  // by zero.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(levels[0], 0);

  CountingReporter reporter;
  LocalPool huge(0x10000008, PoolConfiguration{{4, 16}, {2, 0xFFFFFFFF}});
  CaptureStdout capture2;
  EXPECT_EQ(huge.initialize(), StorageManagerIF::STORE_POOL_TOO_LARGE);
  capture2.stop();
  EXPECT_EQ(logMessagesWithLevel(capture2.text()),
            std::vector<std::string>{"ERROR: LocalPool::initialize: Pool is too large! Max. "
                                     "allowed size is: 4294967294"});
  // The oversized sub-pool was never allocated and serves nothing.
  EXPECT_EQ(huge.getTotalSize(nullptr), 64u);
  EXPECT_EQ(huge.storeData(&id, &byte, 17), StorageManagerIF::STORE_FULL);
}

TEST(LocalPool, InitializeWithoutReporterFailsAndFullStoreStaysQuiet) {
  LocalPool pool(0x10000009, PoolConfiguration{{1, 8}});
  // No CountingReporter exists yet, which makes initialize() fail. The elements are usable all the
  // same, and a full store without a reporter is refused without a crash.
  EXPECT_EQ(pool.initialize(), ObjectManagerIF::OBJECT_INIT_FAILED);
  EXPECT_EQ(ObjectManagerIF::OBJECT_INIT_FAILED, 0x0204);
  uint8_t byte = 0;
  StoreId id;
  ASSERT_EQ(pool.storeData(&id, &byte, 1), RESULT_OK);
  EXPECT_EQ(pool.storeData(&id, &byte, 1), StorageManagerIF::STORE_FULL);
  // Once the reporter exists, the next full store is counted.
  CountingReporter reporter;
  EXPECT_EQ(pool.storeData(&id, &byte, 1), StorageManagerIF::STORE_FULL);
  // The earlier full store is not made up for, and the pool picks up the reporter without a second
  // initialize().
  EXPECT_EQ(reporter.storeFull, 1u);
  EXPECT_EQ(pool.storeData(nullptr, nullptr, 1), RESULT_FAILED);
}

// Data stored without an id could never be read or freed: both stores refuse it and keep
// their elements free.
TEST(LocalPool, StoringWithoutAnIdIsRefused) {
  for (bool locked : {false, true}) {
    std::unique_ptr<LocalPool> pool =
        locked ? std::make_unique<PoolManager>(0x10000013, PoolConfiguration{{1, 8}})
               : std::make_unique<LocalPool>(0x10000003, PoolConfiguration{{1, 8}});
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(pool->storeData(nullptr, bytes, 4), RESULT_FAILED) << locked;
    EXPECT_EQ(pool->getUsedElements(0), 0) << locked;
    // The pool has a single element, so this succeeds only if the refused request did not keep it.
    StoreId id = INVALID_STORE_ID;
    EXPECT_EQ(pool->storeData(&id, bytes, 4), RESULT_OK) << locked;
  }
}

TEST(StorageAccessor, DeletesOnDestructionUnlessKept) {
  PoolManager pool(objects::TC_STORE, storetest::tcStoreConfig());
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  StoreId id;
  ASSERT_EQ(pool.storeData(&id, data, 5), RESULT_OK);
  {
    // The accessor takes over the element: leaving this block deletes it from the pool, even
    // though the data was only read.
    auto [result, accessor] = pool.readData(id);
    ASSERT_EQ(result, RESULT_OK);
    EXPECT_EQ(accessor.getElementSize(), 5u);
    EXPECT_EQ(accessor.getConstPointer()[4], 5);
    uint8_t out[5];
    EXPECT_EQ(accessor.copyDataTo(out, 5), RESULT_OK);
    EXPECT_EQ(out[0], 1);
    CaptureStdout capture;
    // A buffer one byte short of the 5 stored bytes is refused as a whole.
    EXPECT_EQ(accessor.copyDataTo(out, 4), RESULT_FAILED);
    capture.stop();
    EXPECT_EQ(logMessagesWithLevel(capture.text()),
              std::vector<std::string>{"ERROR: StorageAccessor: Supplied buffer not large enough"});
  }
  EXPECT_FALSE(pool.hasEntry(id));

  ASSERT_EQ(pool.storeData(&id, data, 5), RESULT_OK);
  {
    // The other way to get an accessor: build it for an id, then let accessData() bind it to the
    // data. After keepInStore() its destructor leaves the element alone, so the changed byte can
    // be read back.
    StorageAccessor accessor(id);
    ASSERT_EQ(pool.accessData(id, accessor), RESULT_OK);
    accessor.getWritablePointer()[0] = 9;
    accessor.keepInStore();
  }
  ASSERT_TRUE(pool.hasEntry(id));
  const uint8_t* p = nullptr;
  size_t size = 0;
  ASSERT_EQ(pool.readData(id, &p, &size), RESULT_OK);
  EXPECT_EQ(p[0], 9);

  // Moving hands the deletion over: the element goes exactly once, when the target ends.
  {
    auto [result, accessor] = pool.accessData(id);
    ASSERT_EQ(result, RESULT_OK);
    StorageAccessor moved(std::move(accessor));
    EXPECT_TRUE(pool.hasEntry(id));
    {
      // Ends before the accessors it was moved from, so the element must vanish at this inner
      // brace while they still exist.
      StorageAccessor target(INVALID_STORE_ID);
      target = std::move(moved);
    }
    EXPECT_FALSE(pool.hasEntry(id));
  }
}

TEST(StorageAccessor, FailedReadsAndUnboundAccessors) {
  PoolManager pool(objects::TC_STORE, storetest::tcStoreConfig());
  // Element 5 is free in the new pool. As elements are handed out lowest first, the sixth store
  // further down gets exactly this id.
  StoreId freeId = storeid::make(0, 5);
  {
    auto [result, accessor] = pool.readData(freeId);
    EXPECT_EQ(result, StorageManagerIF::STORE_DATA_NOT_FOUND);
    uint8_t out[4];
    EXPECT_EQ(accessor.copyDataTo(out, 4), RESULT_OK);  // nothing to copy
    EXPECT_EQ(accessor.getElementSize(), 0u);
  }
  // The failed accessor must not free the element that a later reservation got under that id.
  {
    auto [result, stale] = pool.accessData(freeId);
    EXPECT_EQ(result, StorageManagerIF::STORE_DATA_NOT_FOUND);
    for (int i = 0; i < 6; i++) {
      StoreId id;
      uint8_t byte = static_cast<uint8_t>(i);
      ASSERT_EQ(pool.storeData(&id, &byte, 1), RESULT_OK);
    }
    ASSERT_TRUE(pool.hasEntry(freeId));
  }
  EXPECT_TRUE(pool.hasEntry(freeId));
  {
    CaptureStdout quiet;
    ConstStorageAccessor illegal(storeid::make(9, 0));
    EXPECT_EQ(pool.readData(storeid::make(9, 0), illegal), StorageManagerIF::STORE_ILLEGAL_ID);
    quiet.stop();
    EXPECT_EQ(quiet.text(), "");  // and no illegal-id line from its destruction
  }

  // Never passed to a pool, unlike the accessor of a failed read, which copies nothing and reports
  // success. Here copyDataTo() fails, and each of the two calls logs its own warning.
  ConstStorageAccessor unbound(freeId);
  uint8_t out[4];
  CaptureStdout capture;
  EXPECT_EQ(unbound.copyDataTo(out, 4), RESULT_FAILED);
  EXPECT_EQ(unbound.getElementSize(), 0u);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"WARNING: StorageAccessor: Not initialized!",
                                      "WARNING: StorageAccessor: Not initialized!"}));
}

}  // namespace

namespace {

// Serialises a fixed number of bytes, or fails after writing some of them.
class Blob : public SerializeIF {
 public:
  // The bytes are 1, 2, 3 and so on. With fails set, a length of 6 stops at index 3, after three
  // bytes have been written, which imitates a serializer that breaks off midway.
  Blob(size_t length, bool fails) : length(length), fails(fails) {}
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder) const override {
    for (size_t i = 0; i < length; i++) {
      if (fails && i == length / 2) {
        return SERIALIZE_BUFFER_TOO_SHORT;
      }
      if (*size >= maxSize) {
        return SERIALIZE_BUFFER_TOO_SHORT;
      }
      *(*buffer)++ = static_cast<uint8_t>(i + 1);
      (*size)++;
    }
    return RESULT_OK;
  }
  size_t serializedLength() const override { return length; }
  ReturnCode deserialize(const uint8_t**, size_t*, ByteOrder) override { return RESULT_FAILED; }

 private:
  size_t length;
  bool fails;
};

size_t elementsInUse(PoolManager& pool) { return testsupport::usedElements(pool); }

}  // namespace

TEST(StorageAccessor, ReservationIsFreedUnlessHandedOver) {
  PoolManager pool(objects::IPC_STORE, {{4, 16}});
  StoreId kept = INVALID_STORE_ID;
  {
    auto [result, element] = StorageAccessor::reserve(&pool, 10);
    ASSERT_EQ(result, RESULT_OK);
    ASSERT_NE(element.getWritablePointer(), nullptr);
    // The accessor reports the 10 bytes asked for, although the element holds 16.
    EXPECT_EQ(element.getElementSize(), 10u);
    EXPECT_TRUE(element.ownsElement());
    element.getWritablePointer()[0] = 0x42;
    // Returns the id and ends the accessor's ownership in one step; from here on the caller has to
    // delete the element, as the test does below.
    kept = element.handOver();
    EXPECT_FALSE(element.ownsElement());
  }
  ASSERT_TRUE(pool.hasEntry(kept));
  StoreId dropped = INVALID_STORE_ID;
  {
    auto [result, element] = StorageAccessor::reserve(&pool, 10);
    ASSERT_EQ(result, RESULT_OK);
    dropped = element.getId();
  }
  EXPECT_FALSE(pool.hasEntry(dropped));
  EXPECT_EQ(pool.deleteData(kept), RESULT_OK);
  // A store that refuses leaves an accessor that owns nothing.
  CaptureStdout capture;
  auto [tooLarge, none] = StorageAccessor::reserve(&pool, 17);
  capture.stop();
  EXPECT_NE(tooLarge, RESULT_OK);
  EXPECT_FALSE(none.ownsElement());
  EXPECT_EQ(StorageAccessor::reserve(nullptr, 4).first, RESULT_FAILED);
}

TEST(StorageAccessor, SerializeIntoLeavesNothingBehindOnFailure) {
  PoolManager pool(objects::IPC_STORE, {{2, 16}});
  {
    // The reservation takes its size from serializedLength(), so the element reports 6 bytes.
    auto [result, element] = StorageAccessor::serializeInto(&pool, Blob(6, false), ByteOrder::BIG);
    ASSERT_EQ(result, RESULT_OK);
    EXPECT_EQ(element.getElementSize(), 6u);
    EXPECT_EQ(element.getConstPointer()[5], 6);
    EXPECT_EQ(elementsInUse(pool), 1u);
  }
  EXPECT_EQ(elementsInUse(pool), 0u);
  {
    auto [result, element] = StorageAccessor::serializeInto(&pool, Blob(6, true), ByteOrder::BIG);
    EXPECT_EQ(result, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
    EXPECT_FALSE(element.ownsElement());
    // Checked while the accessor is still alive: the half-written element was freed inside
    // serializeInto(), not by the destructor at the end of the block.
    EXPECT_EQ(elementsInUse(pool), 0u);
  }
}
