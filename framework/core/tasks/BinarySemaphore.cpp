/*
 * Wraps an unnamed POSIX semaphore whose count moves between 0 and 1. acquire picks the system
 * call that fits the wait mode and turns a failure into a return code through an error table.
 * release looks at the count before posting, since the system semaphore itself would count past
 * one.
 */
#include "framework/core/tasks/BinarySemaphore.h"

#include <cerrno>
#include <ctime>

#include "framework/core/serviceinterface/OsError.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {

// EAGAIN comes from a single try on a taken semaphore and ETIMEDOUT from an expired wait; callers
// see the same code for both. The endless wait retries on EINTR, so that row serves the other two
// modes.
constexpr oserror::Row ACQUIRE_ERRORS[] = {
    {EAGAIN, SemaphoreIF::SEMAPHORE_TIMEOUT, true, "ETIMEDOUT"},
    {ETIMEDOUT, SemaphoreIF::SEMAPHORE_TIMEOUT, true},
    {EINVAL, SemaphoreIF::SEMAPHORE_INVALID, true},
    {EINTR, RESULT_FAILED, true},
};
constexpr oserror::Row RELEASE_ERRORS[] = {
    {EINVAL, SemaphoreIF::SEMAPHORE_INVALID, true},
    {EOVERFLOW, RESULT_FAILED, true},
};

}  // namespace

BinarySemaphore::BinarySemaphore() {
  // The second argument allows sharing between processes; the third is the starting count, so the
  // first acquire succeeds at once.
  if (sem_init(&handle, 1, 1) != 0) {
    printOsError("BinarySemaphore", "initSemaphore", errno == ENOSYS ? "ENOSYS" : "EINVAL");
  }
}

BinarySemaphore::~BinarySemaphore() { sem_destroy(&handle); }

ReturnCode BinarySemaphore::acquire(LockWaitMode mode, uint32_t timeoutMs) {
  int status = 0;
  if (mode == LockWaitMode::TRY_ONCE) {
    status = sem_trywait(&handle);
  } else if (mode == LockWaitMode::WAIT_TIMEOUT) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The call below takes an absolute time, so the timeout is added to the present in nanoseconds
    // and split again. At 5 s 900000000 ns, 250 ms gives 6150000000 ns, that is 6 s 150000000 ns.
    // Adding to tv_nsec directly could pass one second, which is refused with EINVAL.
    uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL +
                  static_cast<uint64_t>(now.tv_nsec) +
                  static_cast<uint64_t>(timeoutMs) * 1000000ULL;
    timespec deadline{static_cast<time_t>(ns / 1000000000ULL),
                      static_cast<long>(ns % 1000000000ULL)};
    status = sem_clockwait(&handle, CLOCK_MONOTONIC, &deadline);
    if (status != 0 && errno == EINVAL) {
      printOsError("BinarySemaphore", "acquire", "sem_timedwait");
    }
  } else {
    // A signal may interrupt the wait; only a real failure ends it.
    do {
      status = sem_wait(&handle);
    } while (status != 0 && errno == EINTR);
  }
  if (status == 0) {
    return RESULT_OK;
  }
  return oserror::translate(ACQUIRE_ERRORS, errno, "BinarySemaphore", "acquire");
}

ReturnCode BinarySemaphore::release() {
  int value = 0;
  if (sem_getvalue(&handle, &value) != 0) {
    if (errno == EINVAL) {
      printfError("BinarySemaphore::getSemaphoreCounter: Invalid semaphore\n");
    }
  } else if (value == 1) {
    // A count of 1 means that nobody holds the semaphore, so nothing is posted and the count stays
    // at one.
    return SEMAPHORE_NOT_OWNED;
  } else if (value > 1) {
    printf("BinarySemaphore::release: Value of binary semaphore greater than 1!\n");
    fflush(stdout);
    return RESULT_FAILED;
  }
  if (sem_post(&handle) == 0) {
    return RESULT_OK;
  }
  return oserror::translate(RELEASE_ERRORS, errno, "BinarySemaphore", "release");
}

// Gives 1 when available and 0 when taken; 0 is also the answer when the count cannot be read.
uint8_t BinarySemaphore::getSemaphoreCounter() const {
  int value = 0;
  if (sem_getvalue(&handle, &value) != 0) {
    if (errno == EINVAL) {
      printfError("BinarySemaphore::getSemaphoreCounter: Invalid semaphore\n");
    }
    return 0;
  }
  return static_cast<uint8_t>(value);
}
