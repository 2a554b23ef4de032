/*
 * Shared end-of-test checks that use non-fatal expectations, so one leftover does not hide the
 * next.
 */
#include "tests/support/EndOfTestChecks.h"

#include <gtest/gtest.h>

#include "tests/support/StoreCounts.h"

namespace testsupport {

void expectNoStoreElementLeft(const std::vector<NamedStore>& stores) {
  for (const NamedStore& s : stores) {
    EXPECT_EQ(usedElements(*s.store), 0u) << "the " << s.name << " store still holds elements";
  }
}

// The counts must be equal: a case that declares 2 open commands and leaves 1 fails as well.
void expectNoOpenCommand(const char* commander, uint32_t open, uint32_t declared) {
  EXPECT_EQ(open, declared) << commander << " ends with open commands";
}

void expectNoUnexpectedEvent(EventCapture& events) {
  for (const auto& [reporter, e] : events.takeUnexpected()) {
    ADD_FAILURE() << "unexpected event " << e << " of 0x" << std::hex << reporter;
  }
}

}  // namespace testsupport
