#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A device driven by a script: a command that starts with a rule's prefix is answered with the
// rule's replies after its delay, counted in reply requests (one per handler period; delay 0
// answers in the period of the command). Replies that are due come back together in one read.
// Test threads script it while the handler's task talks to it.
class ScriptedDevice {
 public:
  struct Rule {
    Bytes commandPrefix;
    std::vector<Bytes> replies;
    uint16_t delayCycles = 0;
  };

  // Rules are matched in the order they were added; the first that fits answers.
  void onCommand(Bytes commandPrefix, std::vector<Bytes> replies, uint16_t delayCycles = 0);
  // A reply nobody asked for (a periodic one, or garbage).
  void queueReply(Bytes reply, uint16_t delayCycles = 0);
  // A silent device answers nothing, also what was already queued.
  void setSilent(bool silent);
  void clearRules();

  std::vector<Bytes> commandsReceived() const;
  std::vector<size_t> requestedLengths() const;
  size_t pendingReplies() const;

  // The channel's side.
  void receiveCommand(const uint8_t* data, size_t len);
  void requestCycle(size_t requestedLen);
  // Moves what is due into out, at most maxLen bytes; a reply that does not fit waits.
  void takeDueReplies(Bytes& out, size_t maxLen);

 private:
  struct Pending {
    Bytes bytes;
    uint16_t cyclesLeft;
  };
  mutable std::mutex mutex;
  std::vector<Rule> rules;
  std::deque<Pending> pending;
  std::vector<Bytes> commands;
  std::vector<size_t> lengths;
  bool silent = false;
};
