#pragma once

// The checks that end every object test: what a case leaves behind is a fault of the code
// under test, even when every assertion of the case held.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "framework/core/storagemanager/StorageManagerIF.h"
#include "tests/support/EventCapture.h"

namespace testsupport {

struct NamedStore {
  const char* name;
  StorageManagerIF* store;
};

// Every store is empty, judged by element counts; a store that holds anything is named.
void expectNoStoreElementLeft(const std::vector<NamedStore>& stores);
// A commander holds no more open commands than the case declared it leaves behind.
void expectNoOpenCommand(const char* commander, uint32_t open, uint32_t declared = 0);
// Every event above the info level was taken by the case.
void expectNoUnexpectedEvent(EventCapture& events);

}  // namespace testsupport
