#pragma once

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/tasks/PeriodicTaskIF.h"
#include "tests/support/LogLines.h"

namespace tasktest {

inline int64_t nowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

inline std::string threadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// What the task threads did, in the order they did it.
struct Journal {
  struct Entry {
    std::string what;  // "<tag><code>" for operations, "init <tag>" for initialisations
    int64_t atUs;
    std::string thread;
  };

  void add(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    entries.push_back({what, nowUs(), threadName()});
  }
  std::vector<Entry> snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    return entries;
  }
  size_t count(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const auto& e : entries) n += e.what == what ? 1 : 0;
    return n;
  }
  size_t operations() {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const auto& e : entries) n += e.what.rfind("init ", 0) == 0 ? 0 : 1;
    return n;
  }

  std::mutex lock;
  std::vector<Entry> entries;
};

// An executable object that writes into the journal and may take its time.
class Worker : public ExecutableObjectIF {
 public:
  Worker(std::string tag, Journal& journal) : tag(std::move(tag)), journal(journal) {}

  ReturnCode performOperation(uint8_t operationCode) override {
    journal.add(tag + std::to_string(operationCode));
    uint32_t ms = workMs;
    if (workFor) ms = workFor(++calls);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (probe) probe();
    return RESULT_OK;
  }
  void setOwningTask(PeriodicTaskIF* task) override { owner = task; }
  ReturnCode initializeInTaskContext() override {
    journal.add("init " + tag);
    return initResult;
  }

  std::string tag;
  Journal& journal;
  uint32_t workMs = 0;
  // Work time of the n-th call (from 1), when set.
  std::function<uint32_t(uint32_t)> workFor;
  // Runs in the task's thread after each operation.
  std::function<void()> probe;
  ReturnCode initResult = RESULT_OK;
  std::atomic<PeriodicTaskIF*> owner{nullptr};
  uint32_t calls = 0;
};

// A task that ends its thread when the test leaves its scope, also through a failed ASSERT,
// so that no thread outlives the objects it runs.
template <typename Task>
class Stopping : public Task {
 public:
  using Task::Task;
  ~Stopping() override { this->stopForTests(); }
};

// Waits until the condition holds, at most `timeoutMs`.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  const int64_t end = nowUs() + static_cast<int64_t>(timeoutMs) * 1000;
  while (nowUs() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// Captured log text with every preamble taken out, also those in the middle of a line that
// spilled its 124-character buffer.
using testsupport::withoutPreambles;

inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

constexpr const char* CAPABILITY_HINT =
    "For VOLN_USE_REALTIME_FOR_LINUX == 1 make sure to call \"all sudo setcap "
    "'cap_sys_nice=eip'\" on the application or set /etc/security/limit.conf\n";

// Whether this process may create SCHED_FIFO threads at all.
inline bool realtimeAllowed() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
  sched_param param{};
  param.sched_priority = 1;
  pthread_attr_setschedparam(&attributes, &param);
  pthread_t thread;
  int status = pthread_create(
      &thread, &attributes, [](void*) -> void* { return nullptr; }, nullptr);
  pthread_attr_destroy(&attributes);
  if (status != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace tasktest
