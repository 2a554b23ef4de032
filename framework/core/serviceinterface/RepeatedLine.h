#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// A failure line that a burst prints once: the first occurrence is printed, the later ones are
// only counted, and once the burst has been quiet for quietMs the count follows in one line.
// printLine(more) prints the line itself for more == 0 and its count line ("... (N more)") else.
// One instance belongs to one thread.
class RepeatedLine {
 public:
  static constexpr uint32_t DEFAULT_QUIET_MS = 1000;

  explicit RepeatedLine(uint32_t quietMs = DEFAULT_QUIET_MS) : quietMs(quietMs) {}

  template <typename Print>
  void occurred(Print&& printLine) {
    const uint64_t now = nowMs();
    settleAt(now, printLine);
    if (started && now - last < quietMs) {
      held++;
    } else {
      printLine(0u);
    }
    started = true;
    last = now;
  }

  // Called once per pass of the owner: prints the count of a burst that has gone quiet. With
  // nothing held back there is nothing to print and the clock is not read.
  template <typename Print>
  void settle(Print&& printLine) {
    if (held == 0) return;
    settleAt(nowMs(), printLine);
  }

  uint32_t heldBack() const { return held; }

  // What a line's text takes behind it: nothing for the line itself, " (N more)" for the count.
  static std::string countSuffix(uint32_t more) {
    return more > 0 ? " (" + std::to_string(more) + " more)" : std::string();
  }

 private:
  template <typename Print>
  void settleAt(uint64_t now, Print& printLine) {
    if (held > 0 && now - last >= quietMs) {
      printLine(held);
      held = 0;
      started = false;
    }
  }
  static uint64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000ULL +
           static_cast<uint64_t>(now.tv_nsec) / 1000000ULL;
  }

  uint32_t quietMs;
  uint64_t last = 0;
  uint32_t held = 0;
  bool started = false;
};
