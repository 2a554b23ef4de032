/*
 * Matches incoming commands against prefix rules and releases the scripted replies once enough
 * request cycles have passed. receiveCommand turns the replies of a matching rule into pending
 * entries, requestCycle counts them down, and takeDueReplies empties those at zero from the front.
 * Every method takes the one mutex, because scripting and device traffic come from different
 * threads.
 */
#include "sim/comif/ScriptedDevice.h"

#include <algorithm>

void ScriptedDevice::onCommand(Bytes commandPrefix, std::vector<Bytes> replies,
                               uint16_t delayCycles) {
  std::lock_guard<std::mutex> lock(mutex);
  rules.push_back({std::move(commandPrefix), std::move(replies), delayCycles});
}

void ScriptedDevice::queueReply(Bytes reply, uint16_t delayCycles) {
  std::lock_guard<std::mutex> lock(mutex);
  // A reply due now is readable in this period; the request that follows counts it down.
  pending.push_back({std::move(reply), static_cast<uint16_t>(delayCycles + 1)});
}

void ScriptedDevice::setSilent(bool silent_) {
  std::lock_guard<std::mutex> lock(mutex);
  silent = silent_;
  if (silent) {
    pending.clear();
  }
}

void ScriptedDevice::clearRules() {
  std::lock_guard<std::mutex> lock(mutex);
  rules.clear();
}

std::vector<Bytes> ScriptedDevice::commandsReceived() const {
  std::lock_guard<std::mutex> lock(mutex);
  return commands;
}

std::vector<size_t> ScriptedDevice::requestedLengths() const {
  std::lock_guard<std::mutex> lock(mutex);
  return lengths;
}

size_t ScriptedDevice::pendingReplies() const {
  std::lock_guard<std::mutex> lock(mutex);
  return pending.size();
}

void ScriptedDevice::receiveCommand(const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mutex);
  Bytes command(data, data + len);
  // Recorded before the silent check, so a silent device still shows what it was sent.
  commands.push_back(command);
  if (silent) {
    return;
  }
  for (const Rule& rule : rules) {
    // The size test must come first: std::equal reads as many command bytes as the prefix has. An
    // empty prefix fits every command.
    if (rule.commandPrefix.size() <= command.size() &&
        std::equal(rule.commandPrefix.begin(), rule.commandPrefix.end(), command.begin())) {
      for (const Bytes& reply : rule.replies) {
        pending.push_back({reply, static_cast<uint16_t>(rule.delayCycles + 1)});
      }
      return;
    }
  }
}

void ScriptedDevice::requestCycle(size_t requestedLen) {
  std::lock_guard<std::mutex> lock(mutex);
  lengths.push_back(requestedLen);
  for (Pending& reply : pending) {
    if (reply.cyclesLeft > 0) {
      reply.cyclesLeft--;
    }
  }
}

void ScriptedDevice::takeDueReplies(Bytes& out, size_t maxLen) {
  std::lock_guard<std::mutex> lock(mutex);
  out.clear();
  // Stops at the first reply that is not due or does not fit, which keeps the queue order: a due
  // reply behind a later one waits for it.
  while (!pending.empty() && pending.front().cyclesLeft == 0 &&
         out.size() + pending.front().bytes.size() <= maxLen) {
    out.insert(out.end(), pending.front().bytes.begin(), pending.front().bytes.end());
    pending.pop_front();
  }
}
