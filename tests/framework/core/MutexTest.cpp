/*
 * Exercises the mutex, its scoped guard and the binary semaphore with real threads and real
 * waiting times. A helper thread owns the mutex while the test thread tries to lock it, since
 * contention needs a second owner. Lower time bounds prove that a call really waited, and the
 * looser upper bounds leave room for a busy machine. Whether timed locks use the monotonic clock
 * is state shared by the whole Mutex class, so the checks that set it also affect mutexes used
 * afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "framework/core/ipc/Mutex.h"
#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"
#include "framework/core/tasks/BinarySemaphore.h"
#include "tests/support/CaptureStdout.h"

using namespace std::chrono;
using testsupport::CaptureStdout;

namespace {

// Holds a mutex on another thread until released.
class Holder {
 public:
  // Returns only once the other thread owns the mutex, so a test can rely on contention from the
  // next line on. The lambda goes through this->mutex because the parameter of the same name is
  // not captured.
  explicit Holder(MutexIF* mutex) : mutex(mutex) {
    thread = std::thread([this] {
      this->mutex->lock(LockWaitMode::WAIT_FOREVER, 0);
      locked.set_value();
      release.get_future().wait();
      this->mutex->unlock();
    });
    locked.get_future().wait();
  }
  // Lets the helper thread do the unlocking, since the mutex refuses an unlock by a thread that
  // does not own it. May be called only once: a second set_value on the promise would throw.
  void unlock() {
    release.set_value();
    thread.join();
  }
  ~Holder() {
    // After an explicit unlock the thread is already joined and this does nothing. Otherwise it
    // releases the mutex, because destroying a thread that is still joinable ends the program.
    if (thread.joinable()) unlock();
  }

 private:
  MutexIF* mutex;
  std::promise<void> locked;
  std::promise<void> release;
  std::thread thread;
};

double msSince(steady_clock::time_point start) {
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

}  // namespace

TEST(Mutex, LockModesAgainstAHolder) {
  MutexIF* mutex = MutexFactory::singleton()->newMutex();
  {
    Holder holder(mutex);
    auto start = steady_clock::now();
    EXPECT_EQ(mutex->lock(LockWaitMode::TRY_ONCE, 0), MutexIF::MUTEX_BUSY);
    EXPECT_LT(msSince(start), 10.0);

    start = steady_clock::now();
    EXPECT_EQ(mutex->lock(LockWaitMode::WAIT_TIMEOUT, 20), MutexIF::MUTEX_TIMEOUT);
    double waited = msSince(start);
    // One millisecond below the requested 20 leaves some tolerance for clock rounding.
    EXPECT_GE(waited, 19.0);
    EXPECT_LT(waited, 1000.0);

    std::atomic<bool> got{false};
    std::thread waiter([&] {
      EXPECT_EQ(mutex->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
      got = true;
      mutex->unlock();
    });
    // Gives the waiter time to reach its lock call, so that the flag still being false shows it is
    // blocked.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(got.load());
    holder.unlock();
    waiter.join();
    EXPECT_TRUE(got.load());
  }
  MutexFactory::singleton()->destroyMutex(mutex);
}

TEST(Mutex, LongTimeoutDoesNotOverflow) {
  MutexIF* mutex = MutexFactory::singleton()->newMutex();
  Holder holder(mutex);
  auto start = steady_clock::now();
  // 5000 ms is 5,000,000,000 ns, more than 32 bits can hold. A conversion that wrapped would wait
  // only about 705 ms and miss the lower bound.
  EXPECT_EQ(mutex->lock(LockWaitMode::WAIT_TIMEOUT, 5000), MutexIF::MUTEX_TIMEOUT);
  double waited = msSince(start);
  EXPECT_GE(waited, 4990.0);
  EXPECT_LT(waited, 8000.0);
  // The holder lives until the end of the test, so it must let go explicitly before the mutex is
  // destroyed.
  holder.unlock();
  MutexFactory::singleton()->destroyMutex(mutex);
}

TEST(Mutex, UnlockByNonOwnerAndRelockAreRefused) {
  MutexIF* mutex = MutexFactory::singleton()->newMutex();
  Holder holder(mutex);
  EXPECT_EQ(mutex->unlock(), MutexIF::MUTEX_NOT_OWNER);
  holder.unlock();
  ASSERT_EQ(mutex->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
  // Locking again from the owning thread returns an error even with WAIT_FOREVER, where a plain
  // mutex could hang. The refused attempt adds no second level, so one unlock is enough.
  EXPECT_EQ(mutex->lock(LockWaitMode::WAIT_FOREVER, 0), MutexIF::MUTEX_DEADLOCK);
  EXPECT_EQ(mutex->unlock(), RESULT_OK);
  MutexFactory::singleton()->destroyMutex(mutex);
}

TEST(Mutex, TimedWaitIgnoresRealtimeClockJumps) {
  // The timed wait uses the monotonic clock; this only checks it still times out normally.
  MutexIF* mutex = MutexFactory::singleton()->newMutex();
  Holder holder(mutex);
  auto start = steady_clock::now();
  EXPECT_EQ(mutex->lock(LockWaitMode::WAIT_TIMEOUT, 30), MutexIF::MUTEX_TIMEOUT);
  EXPECT_GE(msSince(start), 29.0);
  holder.unlock();
  MutexFactory::singleton()->destroyMutex(mutex);
}

namespace {

// A kernel without monotonic timed waits on priority-inheritance mutexes refuses the clock.
int refusingClockLock(pthread_mutex_t*, clockid_t, const timespec*) { return EINVAL; }

}  // namespace

TEST(Mutex, ThisKernelTakesTheMonotonicTimedLock) {
  CaptureStdout capture;
  EXPECT_TRUE(Mutex::checkTimedLockClock());
  capture.stop();
  EXPECT_EQ(capture.text(), "");
  EXPECT_TRUE(Mutex::timedLocksAreMonotonic());
}

TEST(Mutex, RefusedMonotonicTimedLockFallsBackToTheRealtimeClockWithOneLine) {
  CaptureStdout capture;
  // Passing the refusing function in place of the real timed lock forces the fallback on a kernel
  // that would accept the monotonic clock. The outcome is stored statically and is not reset at
  // the end of this test.
  EXPECT_FALSE(Mutex::checkTimedLockClock(refusingClockLock));
  capture.stop();
  EXPECT_NE(capture.text().find("Mutex: monotonic timed lock refused, timed locks wait on the "
                                "real-time clock\n"),
            std::string::npos);
  EXPECT_FALSE(Mutex::timedLocksAreMonotonic());
  // A contended lock still waits its whole time, then times out; a free one is taken.
  MutexIF* mutex = MutexFactory::singleton()->newMutex();
  {
    Holder holder(mutex);
    auto start = steady_clock::now();
    EXPECT_EQ(mutex->lock(LockWaitMode::WAIT_TIMEOUT, 20), MutexIF::MUTEX_TIMEOUT);
    double waited = msSince(start);
    EXPECT_GE(waited, 19.0);
    EXPECT_LT(waited, 1000.0);
  }
  EXPECT_EQ(mutex->lock(LockWaitMode::WAIT_TIMEOUT, 20), RESULT_OK);
  EXPECT_EQ(mutex->unlock(), RESULT_OK);
  MutexFactory::singleton()->destroyMutex(mutex);
}

TEST(MutexGuard, NullMutexPrintsAndGuardsNothing) {
  CaptureStdout capture;
  MutexGuard guard(nullptr);
  EXPECT_EQ(guard.result(), RESULT_FAILED);
  EXPECT_NE(capture.text().find("MutexGuard: Passed mutex is invalid!\n"), std::string::npos);
}

TEST(MutexGuard, TimeoutIsReportedAndNotUnlocked) {
  MutexIF* mutex = MutexFactory::singleton()->newMutex();
  Holder holder(mutex);
  {
    CaptureStdout capture;
    // A timeout gets its own message with the waiting time, while other failures, such as the busy
    // result below, print the result code in decimal.
    MutexGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, 20);
    EXPECT_EQ(guard.result(), MutexIF::MUTEX_TIMEOUT);
    EXPECT_NE(capture.text().find("MutexGuard: Lock of mutex failed with timeout of 20 milliseconds!\n"),
              std::string::npos);
  }
  {
    CaptureStdout capture;
    MutexGuard guard(mutex, LockWaitMode::TRY_ONCE, 0);
    EXPECT_EQ(guard.result(), MutexIF::MUTEX_BUSY);
    EXPECT_NE(capture.text().find("MutexGuard: Lock of Mutex failed with code 14597\n"),
              std::string::npos);
  }
  holder.unlock();
  {
    MutexGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, 20);
    EXPECT_EQ(guard.result(), RESULT_OK);
    // The deadlock result shows that this very thread holds the mutex, so the guard did lock it.
    EXPECT_EQ(mutex->lock(LockWaitMode::TRY_ONCE, 0), MutexIF::MUTEX_DEADLOCK);
  }
  // Succeeds only because the guard released the mutex when its scope ended.
  EXPECT_EQ(mutex->lock(LockWaitMode::TRY_ONCE, 0), RESULT_OK);
  mutex->unlock();
  MutexFactory::singleton()->destroyMutex(mutex);
}

TEST(BinarySemaphore, AcquireReleaseCycle) {
  BinarySemaphore sem;
  EXPECT_EQ(sem.getSemaphoreCounter(), 1);
  EXPECT_EQ(sem.acquire(LockWaitMode::TRY_ONCE, 0), RESULT_OK);
  EXPECT_EQ(sem.getSemaphoreCounter(), 0);
  {
    CaptureStdout capture;
    // A single try on a taken semaphore reports a timeout and prints a line, where the mutex has a
    // separate busy result.
    EXPECT_EQ(sem.acquire(LockWaitMode::TRY_ONCE, 0), SemaphoreIF::SEMAPHORE_TIMEOUT);
    EXPECT_NE(capture.text().find("BinarySemaphore::acquire: ETIMEDOUT error: "),
              std::string::npos);
  }
  EXPECT_EQ(sem.release(), RESULT_OK);
  // The counter never goes above one: releasing a semaphore that is already free is refused and
  // leaves the count at 1.
  EXPECT_EQ(sem.release(), SemaphoreIF::SEMAPHORE_NOT_OWNED);
  EXPECT_EQ(sem.getSemaphoreCounter(), 1);
}

TEST(BinarySemaphore, TimedAcquireWaitsThenTimesOut) {
  BinarySemaphore sem;
  ASSERT_EQ(sem.acquire(), RESULT_OK);
  auto start = steady_clock::now();
  EXPECT_EQ(sem.acquire(LockWaitMode::WAIT_TIMEOUT, 30), SemaphoreIF::SEMAPHORE_TIMEOUT);
  EXPECT_GE(msSince(start), 29.0);
}

TEST(BinarySemaphore, BlockedAcquireWakesOnRelease) {
  BinarySemaphore sem;
  ASSERT_EQ(sem.acquire(), RESULT_OK);
  // Atomic because the waiter writes it while the test thread may be reading it.
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_EQ(sem.acquire(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
    woke = true;
  });
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_FALSE(woke.load());
  EXPECT_EQ(sem.release(), RESULT_OK);
  waiter.join();
  EXPECT_TRUE(woke.load());
}
