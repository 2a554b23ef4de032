/*
 * Measures how late a 10 ms periodic wake-up arrives, once through PeriodicPosixTask and once
 * through a hand-written absolute-sleep loop. On the task side a recorder stamps each cycle and
 * the benchmark thread polls its counter, stops the task and turns the stamps into lateness; the
 * bare loop computes its lateness as it runs and is joined before the result is read. Both sample
 * sets end in the same report step, which sorts them and publishes counters.
 */
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/support/BenchPairs.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/tasks/PeriodicPosixTask.h"

// Wake-up lateness of a periodic task (10 ms period, 500 cycles) beside a bare
// clock_nanosleep(TIMER_ABSTIME) loop in a thread with the same scheduling (SCHED_FIFO 50, or
// normal scheduling where real-time is refused). Both measure on the clock they sleep on, from
// their own first cycle. Reported as counters in microseconds.

namespace {

constexpr int CYCLES = 500;
constexpr int64_t PERIOD_NS = 10000000;
constexpr int PRIORITY = 50;

// The task's clock.
int64_t taskClockNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void report(benchmark::State& state, std::vector<int64_t> latenessNs, int missed) {
  std::sort(latenessNs.begin(), latenessNs.end());
  auto at = [&](double q) {
    // Rounds down to a sorted sample without interpolating: with 500 samples, 0.5 gives index 249
    // and 0.99 gives 494. There must be at least one sample, because size() - 1 is unsigned.
    size_t i = static_cast<size_t>(q * static_cast<double>(latenessNs.size() - 1));
    return static_cast<double>(latenessNs[i]) / 1000.0;
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
  state.counters["missed"] = missed;
  state.counters["cycles"] = static_cast<double>(latenessNs.size());
}

// Records the time of every cycle into storage that exists before the task starts.
class WakeRecorder : public ExecutableObjectIF {
 public:
  // One slot more than CYCLES, since the first stamp serves only as the time base.
  WakeRecorder() : times(CYCLES + 1) {}
  ReturnCode performOperation(uint8_t) override {
    int n = count.load(std::memory_order_relaxed);
    // The task keeps cycling until the polling thread stops it, so later cycles must not write
    // past the end.
    if (n <= CYCLES) {
      times[static_cast<size_t>(n)] = taskClockNs();
      // The release store follows the write of the stamp, so a reader that acquires the new count
      // also sees that stamp.
      count.store(n + 1, std::memory_order_release);
    }
    return RESULT_OK;
  }
  std::vector<int64_t> times;
  std::atomic<int> count{0};
};

std::atomic<int> missedPeriods{0};
void countMissed() { missedPeriods++; }

void BM_PeriodicTaskWakeLateness(benchmark::State& state) {
  for (auto _ : state) {
    WakeRecorder recorder;
    missedPeriods = 0;
    PeriodicPosixTask periodic("BENCH_PERIODIC", PRIORITY, 16384, 0.01, countMissed);
    periodic.addComponent(&recorder);
    if (periodic.start() != RESULT_OK) {
      state.SkipWithError("task could not be started");
      return;
    }
    // Ends at a count of 501: the base and 500 measured cycles.
    while (recorder.count.load(std::memory_order_acquire) <= CYCLES) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    periodic.stopForTests();
    // The first cycle runs at the task's time base, read on the task's clock just before it;
    // cycle k is due k periods later.
    const int64_t baseNs = recorder.times[0];
    std::vector<int64_t> lateness;
    for (int k = 1; k <= CYCLES; k++) {
      // Due times count from the base, not from the previous wake-up, so drift stays visible. For
      // k = 3, a stamp 30.08 ms after the base gives 80 us.
      lateness.push_back(recorder.times[static_cast<size_t>(k)] - (baseNs + k * PERIOD_NS));
    }
    report(state, lateness, missedPeriods.load());
  }
}
BENCHMARK(BM_PeriodicTaskWakeLateness)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

struct BareLoop {
  std::vector<int64_t> lateness;
};

void* bareLoop(void* argument) {
  auto* loop = static_cast<BareLoop*>(argument);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int k = 0; k < CYCLES; k++) {
    next.tv_nsec += PERIOD_NS;
    // Keeps tv_nsec below one second, as clock_nanosleep requires: 995000000 + 10000000 becomes
    // 5000000 with one second carried.
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      next.tv_sec++;
    }
    // The error is the return value, not errno. The deadline is absolute, so sleeping again after
    // a signal does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative; the seconds term makes up for it. Due at 1.995 s
    // and awake at 2.005 s gives 1000000000 - 990000000 = 10 ms.
    loop->lateness[static_cast<size_t>(k)] =
        (static_cast<int64_t>(now.tv_sec) - next.tv_sec) * 1000000000 +
        (now.tv_nsec - next.tv_nsec);
  }
  return nullptr;
}

void BM_BareClockNanosleepAbsLateness(benchmark::State& state) {
  for (auto _ : state) {
    BareLoop loop;
    loop.lateness.resize(CYCLES);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Without this the new thread inherits its creator's scheduling and the policy and priority
    // below are ignored.
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
    sched_param param{};
    param.sched_priority = PRIORITY;
    pthread_attr_setschedparam(&attributes, &param);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, bareLoop, &loop) != 0) {
      // Same fallback as the tasks: normal scheduling.
      pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
      // SCHED_OTHER accepts only priority 0 on Linux.
      param.sched_priority = 0;
      pthread_attr_setschedparam(&attributes, &param);
      if (pthread_create(&thread, &attributes, bareLoop, &loop) != 0) {
        pthread_attr_destroy(&attributes);
        state.SkipWithError("thread could not be started");
        return;
      }
    }
    pthread_attr_destroy(&attributes);
    // The thread writes into the local loop object, so it must finish before the samples are read
    // or the object goes out of scope.
    pthread_join(thread, nullptr);
    report(state, loop.lateness, 0);
  }
}
BENCHMARK(BM_BareClockNanosleepAbsLateness)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// The names carry the suffix that Iterations(1) adds to the registered benchmarks, so the two must
// change together.
RUZA_BENCH_PAIR("BM_PeriodicTaskWakeLateness/iterations:1",
                "BM_BareClockNanosleepAbsLateness/iterations:1", benchpairs::Measure::CPU,
                "median_us");
RUZA_BENCH_FIGURE("BM_PeriodicTaskWakeLateness/iterations:1", "median_us");
RUZA_BENCH_FIGURE("BM_BareClockNanosleepAbsLateness/iterations:1", "median_us");
RUZA_BENCH_FIGURE("BM_PeriodicTaskWakeLateness/iterations:1", "max_us");
RUZA_BENCH_FIGURE("BM_BareClockNanosleepAbsLateness/iterations:1", "max_us");

}  // namespace
