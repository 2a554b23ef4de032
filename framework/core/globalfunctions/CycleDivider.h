/*
 * Counts calls of advanceAndCheck from 1: with divider 3 they give false, false, true, and then
 * start over. Without the automatic reset, the result stays true until resetCounter.
 */
#pragma once

#include <cstdint>

// Tells its owner to act every n-th cycle.
class CycleDivider {
 public:
  explicit CycleDivider(uint32_t divider, bool resetAutomatically = true)
      : resetAutomatically(resetAutomatically), divider(divider) {}

  bool advanceAndCheck() {
    if (counter >= divider) {
      if (resetAutomatically) {
        counter = 1;
      } else {
        counter++;
      }
      return true;
    }
    counter++;
    return false;
  }

  // Asks about the next advanceAndCheck without counting a cycle.
  bool isDue() const { return counter >= divider; }
  void resetCounter() { counter = 1; }
  uint32_t getCounter() const { return counter; }
  uint32_t getDivider() const { return divider; }
  void setDivider(uint32_t newDivider) { divider = newDivider; }

 private:
  bool resetAutomatically;
  uint32_t counter = 1;
  uint32_t divider;
};
