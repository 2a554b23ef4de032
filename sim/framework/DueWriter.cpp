/*
 * Answers wait in a queue sorted by due time, and one thread writes the front entry once its time
 * has come. The lock guards the queue and both flags; wake tells the thread of new entries or the
 * stop, sentAll tells waiters that nothing is left.
 */
#include "sim/framework/DueWriter.h"

namespace sim {

void DueWriter::start() {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (running) return;
    running = true;
  }
  thread = std::thread([this] { run(); });
}

void DueWriter::stop() {
  {
    std::lock_guard<std::mutex> guard(lock);
    running = false;
    outgoing.clear();
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
  sentAll.notify_all();
}

void DueWriter::schedule(std::vector<uint8_t> bytes, uint32_t delayMs) {
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
  {
    std::lock_guard<std::mutex> guard(lock);
    // Walks back past later entries only, so equal times keep their calling order: 200 put into
    // 100, 200, 300 lands after the old 200.
    auto at = outgoing.end();
    while (at != outgoing.begin() && std::prev(at)->first > due) --at;
    outgoing.insert(at, Due{due, std::move(bytes)});
  }
  wake.notify_all();
}

void DueWriter::run() {
  std::unique_lock<std::mutex> guard(lock);
  while (running) {
    if (outgoing.empty()) {
      wake.wait(guard);
      continue;
    }
    if (std::chrono::steady_clock::now() < outgoing.front().first) {
      wake.wait_until(guard, outgoing.front().first);
      continue;
    }
    std::vector<uint8_t> bytes = std::move(outgoing.front().second);
    outgoing.pop_front();
    // The entry has left the queue but is not written yet; without this flag waitUntilSent() would
    // return too early.
    writing = true;
    guard.unlock();
    line.send(bytes);
    guard.lock();
    writing = false;
    if (outgoing.empty()) sentAll.notify_all();
  }
}

bool DueWriter::waitUntilSent(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock);
  return sentAll.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [&] { return outgoing.empty() && !writing; });
}

}  // namespace sim
