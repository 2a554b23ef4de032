/*
 * Asks a check that can be swapped atomically, at first one that answers yes, whether board tools
 * may run.
 */
#include "hal/linux/BoardShell.h"

#include <atomic>

namespace {
bool onBoard() { return true; }
std::atomic<BoardToolCheck> activeCheck{&onBoard};
}  // namespace

bool BoardShell::toolsAvailable() { return activeCheck.load()(); }

void BoardShell::setToolCheck(BoardToolCheck check) {
  activeCheck.store(check != nullptr ? check : &onBoard);
}
