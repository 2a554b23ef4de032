/*
 * Plays two receivers from one worker thread that runs a tick per period. A tick asks for the
 * faults and line levels, builds the state under the lock, then sends the sentences with the lock
 * released. The lock covers the running flag, the no-fix deadlines and the published state, which
 * other threads reach through resetSeen(), state() and stop().
 */
#include "sim/gnss/GnssReceiverSim.h"

#include <chrono>
#include <sstream>

namespace sim::gnss {

namespace {

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

bool parseGnssFaults(const std::string& text, GnssFaults& faults) {
  std::stringstream words(text);
  std::string word;
  bool understood = true;
  // Words must match exactly, blanks included. Known words take effect even beside an unknown one,
  // and flags are only ever set, so pass a fresh GnssFaults.
  while (std::getline(words, word, ',')) {
    if (word == "nofix") {
      faults.noFix = true;
    } else if (word == "noalt") {
      faults.noAltitude = true;
    } else if (word == "silent") {
      faults.silent = true;
    } else if (word == "gpsd-down") {
      faults.gpsdDown = true;
    } else if (word != "none" && !word.empty()) {
      understood = false;
    }
  }
  return understood;
}

GnssReceiverSim::GnssReceiverSim(Lines lines) : lines(std::move(lines)) {
  nextTime = time(nullptr);
}

GnssReceiverSim::~GnssReceiverSim() { stop(); }

bool GnssReceiverSim::start(const std::string& boardPath) {
  if (!line.open(boardPath)) return false;
  line.start();
  std::lock_guard<std::mutex> guard(lock);
  // Powered up just now: no fix yet, as after a reset.
  noFixUntilMs.fill(nowMs() + NO_FIX_AFTER_RESET_MS);
  running = true;
  worker = std::thread([this] { run(); });
  return true;
}

void GnssReceiverSim::stop() {
  {
    std::lock_guard<std::mutex> guard(lock);
    // Makes a repeated stop, or one without a start, return before the join.
    if (!running) return;
    running = false;
  }
  wake.notify_all();
  // Joined with the lock released, because run() needs it to see the flag and leave.
  worker.join();
}

void GnssReceiverSim::resetSeen(unsigned receiver) {
  std::lock_guard<std::mutex> guard(lock);
  if (receiver < 2) noFixUntilMs[receiver] = nowMs() + NO_FIX_AFTER_RESET_MS;
}

ReceiverState GnssReceiverSim::state() const {
  std::lock_guard<std::mutex> guard(lock);
  return current;
}

void GnssReceiverSim::run() {
  std::unique_lock<std::mutex> guard(lock);
  while (running) {
    // tick() takes this same non-recursive mutex itself.
    guard.unlock();
    tick();
    guard.lock();
    // The receivers' own second: the wait is the period, ended early only by stop().
    wake.wait_for(guard, std::chrono::milliseconds(PERIOD_MS), [this] { return !running; });
  }
}

void GnssReceiverSim::tick() {
  GnssFaults faults = faultSource ? faultSource() : GnssFaults{};
  const unsigned receiver = lines.select && lines.select() == 1 ? 1 : 0;
  const bool inReset = lines.reset[receiver] && lines.reset[receiver]() == 0;
  ReceiverState state;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Each tick in reset pushes the deadline on: low last seen at 10000 ms means no fix before
    // 13000.
    if (inReset) noFixUntilMs[receiver] = nowMs() + NO_FIX_AFTER_RESET_MS;
    // Counts on in silent cycles too, so the time has no lag when sentences return.
    state.utcSeconds = nextTime++;
    if (faults.noFix || nowMs() < noFixUntilMs[receiver]) {
      state.fixMode = 1;
      state.used = 0;
    }
    state.withAltitude = !faults.noAltitude;
    // Published before the silent return below, so state() also follows cycles that send nothing.
    current = state;
  }
  if (inReset || faults.silent) return;
  std::string cycle;
  for (const std::string& sentence : cycleSentences(state)) cycle += sentence;
  line.send(cycle);
}

}  // namespace sim::gnss
