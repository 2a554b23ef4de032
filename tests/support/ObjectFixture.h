#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObjectIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/fdir/health/HealthTable.h"
#include "tests/support/EndOfTestChecks.h"
#include "tests/support/EventCapture.h"

namespace testsupport {

// The fixture of a test of flight objects among the real stores, event manager and health
// table. The Rig builds the stores and the event manager and runs the objects; it offers
// `eventManager`, `stores()`, `addObject`, `addToCycle` and `runUntilQuiet`. The objects of a
// case are owned here and destroyed newest first, before the rig. Every case ends with the rig
// run until quiet, and then no store element may be left, no watched commander may keep an
// open command the case did not declare, and no event above the info level may go untaken.
template <class Rig>
class ObjectFixture : public testing::Test {
 protected:
  template <class... Args>
  Rig& buildRig(Args&&... args) {
    rig = std::make_unique<Rig>(std::forward<Args>(args)...);
    EXPECT_TRUE(capture.attach(*rig->eventManager)) << "no event capture";
    rig->addToCycle(&capture);
    return *rig;
  }

  // Destroyed with the case's other objects, before the rig.
  template <class T>
  T* own(std::unique_ptr<T> object) {
    T* raw = object.get();
    owned.push_back(std::shared_ptr<T>(std::move(object)));
    return raw;
  }
  // Owned; a system object is initialised with the rig's objects, an executable one runs in
  // every cycle after those added before it.
  template <class T, class... Args>
  T* add(Args&&... args) {
    T* object = own(std::make_unique<T>(std::forward<Args>(args)...));
    if constexpr (std::is_base_of_v<SystemObjectIF, T>) {
      rig->addObject(object);
    }
    if constexpr (std::is_base_of_v<ExecutableObjectIF, T>) {
      rig->addToCycle(object);
    }
    return object;
  }
  HealthTable& useHealthTable() {
    healthTable = add<HealthTable>(objects::HEALTH_TABLE);
    return *healthTable;
  }
  // Its open commands are checked at the end of every case.
  template <class Commander>
  void watchOpenCommands(const Commander* commander) {
    openCommands.push_back([commander] { return commander->getOpenCommandCount(); });
  }
  // The case leaves this many commands open on purpose.
  void declareOpenCommands(uint32_t count) { declaredOpen = count; }

  // What ends a case before the checks; the default lets the rig finish its work.
  virtual void settle() { rig->runUntilQuiet(); }

  void TearDown() override {
    if (rig == nullptr) {
      return;
    }
    settle();
    expectNoStoreElementLeft(rig->stores());
    for (const auto& open : openCommands) {
      expectNoOpenCommand("the service", open(), declaredOpen);
    }
    expectNoUnexpectedEvent(capture);
    release();
  }

  // Destroys the case's objects, newest first, then the rig.
  void release() {
    while (!owned.empty()) {
      owned.pop_back();
    }
    openCommands.clear();
    healthTable = nullptr;
    capture.detach();
    rig.reset();
  }

  std::unique_ptr<Rig> rig;
  EventCapture capture;
  HealthTable* healthTable = nullptr;

 private:
  std::vector<std::shared_ptr<void>> owned;
  std::vector<std::function<uint32_t()>> openCommands;
  uint32_t declaredOpen = 0;
};

}  // namespace testsupport
