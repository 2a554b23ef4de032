#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "framework/core/ipc/MutexIF.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "tests/framework/core/storagemanager/StoreTestSupport.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using storetest::CountingReporter;
using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;

namespace {

// Several tasks add, read and delete at once, some through accessors, in a store small enough
// to run full. Every id handed out must be unique among the elements in use, every element must
// read back exactly what its owner wrote, and at the end nothing may be left in use. The largest
// sub-pool holds fewer elements than one task keeps, so the store runs full even when a loaded
// machine runs the tasks one after the other.
TEST(PoolManager, ConcurrentAddGetDeleteLosesAndDoublesNothing) {
  CountingReporter reporter;
  PoolManager pool(objects::IPC_STORE, PoolConfiguration{{6, 16}, {6, 64}, {2, 256}});
  ASSERT_EQ(pool.initialize(), RESULT_OK);

  std::mutex heldMutex;
  std::set<StoreId> held;
  std::atomic<uint32_t> doubled{0}, corrupted{0}, stored{0}, full{0}, other{0};

  // On a loaded machine a task holding the store's mutex can be preempted past the 20 ms lock
  // wait; such a request changes nothing and is simply repeated.
  auto deleteRetrying = [&](StoreId id) {
    ReturnCode result;
    while ((result = pool.deleteData(id)) == MutexIF::MUTEX_TIMEOUT) {
    }
    return result;
  };

  auto worker = [&](uint8_t task) {
    std::vector<std::pair<StoreId, std::vector<uint8_t>>> mine;
    uint32_t seed = task * 7919u + 1;
    for (int round = 0; round < 3000; round++) {
      seed = seed * 1103515245u + 12345u;
      size_t size = 1 + (seed >> 8) % 256;
      if (mine.size() < 4 && (seed & 1)) {
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(task * 31 + round + i);
        StoreId id = INVALID_STORE_ID;
        ReturnCode result = pool.storeData(&id, data.data(), size, true);
        if (result == RESULT_OK) {
          stored++;
          std::lock_guard<std::mutex> lock(heldMutex);
          if (!held.insert(id).second) doubled++;
          mine.emplace_back(id, std::move(data));
        } else if (result == StorageManagerIF::STORE_FULL) {
          full++;
        } else if (result == MutexIF::MUTEX_TIMEOUT) {
          continue;
        } else {
          other++;
        }
      } else if (!mine.empty()) {
        auto [id, data] = std::move(mine.back());
        mine.pop_back();
        const uint8_t* p = nullptr;
        size_t got = 0;
        if (pool.readData(id, &p, &got) != RESULT_OK || got != data.size() ||
            std::memcmp(p, data.data(), got) != 0) {
          corrupted++;
        }
        {
          std::lock_guard<std::mutex> lock(heldMutex);
          held.erase(id);
        }
        if (round % 3 == 0) {
          {
            auto [result, accessor] = pool.readData(id);
            if (result != RESULT_OK || accessor.getElementSize() != data.size()) corrupted++;
            // An accessor's own delete cannot be repeated if it loses the lock race.
            accessor.keepInStore();
          }
          if (deleteRetrying(id) != RESULT_OK) other++;
        } else if (deleteRetrying(id) != RESULT_OK) {
          other++;
        }
      }
    }
    for (auto& [id, data] : mine) {
      {
        std::lock_guard<std::mutex> lock(heldMutex);
        held.erase(id);
      }
      deleteRetrying(id);
    }
  };

  std::vector<std::thread> threads;
  for (uint8_t t = 0; t < 6; t++) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();

  EXPECT_EQ(doubled, 0u);
  EXPECT_EQ(corrupted, 0u);
  EXPECT_EQ(other, 0u);
  EXPECT_GT(stored, 1000u);
  EXPECT_GT(full, 0u);                // the store did run full
  EXPECT_EQ(reporter.storeFull, 0u);  // all requests asked to ignore the fault
  for (uint8_t sp = 0; sp < pool.getSubPoolCount(); sp++) EXPECT_EQ(pool.getUsedElements(sp), 0);
}

// Gives the test the store's mutex.
class ExposedPoolManager : public PoolManager {
 public:
  using PoolManager::PoolManager;
  MutexIF* storeMutex() { return mutex; }
};

TEST(PoolManager, MutexNotHadWithinTheTimeoutChangesNothing) {
  CountingReporter reporter;
  ExposedPoolManager pool(objects::TC_STORE, PoolConfiguration{{2, 16}});
  uint8_t data[4] = {1, 2, 3, 4};
  StoreId kept;
  ASSERT_EQ(pool.storeData(&kept, data, 4), RESULT_OK);

  std::promise<void> locked, release;
  std::thread holder([&] {
    pool.storeMutex()->lock(LockWaitMode::WAIT_FOREVER, 0);
    locked.set_value();
    release.get_future().wait();
    pool.storeMutex()->unlock();
  });
  locked.get_future().wait();

  CaptureStdout capture;
  StoreId id = 0x42;
  EXPECT_EQ(pool.storeData(&id, data, 4), MutexIF::MUTEX_TIMEOUT);
  EXPECT_EQ(id, 0x42u);
  EXPECT_EQ(pool.deleteData(kept), MutexIF::MUTEX_TIMEOUT);
  capture.stop();
  release.set_value();
  holder.join();

  auto lines = logMessagesWithLevel(capture.text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR: MutexGuard: Lock of mutex failed with timeout of 20 milliseconds!");
  EXPECT_TRUE(pool.hasEntry(kept));
  EXPECT_EQ(pool.getUsedElements(0), 1);
  EXPECT_EQ(reporter.storeFull, 0u);
}

}  // namespace
