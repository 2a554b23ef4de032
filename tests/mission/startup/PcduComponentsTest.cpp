/*
 * Exercises the factory function for the power components twice: once with null arguments, looking
 * only at what was registered, and once as a full chain from handler to simulated device and back.
 * The second test builds the services first, then the factory's objects, then initialises the
 * handlers and lets the fill function collect the slots. It compares those with a computed list
 * and plays them itself in order, so the task is never started and no slot time is waited for.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "mission/power/CspComIF.h"
#include "mission/power/P60DockHandler.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/objectIds.h"
#include "mission/startup/pollingSequences.h"
#include "platform/SimCanBus.h"
#include "sim/gomspace/GomspaceDeviceSim.h"
#include "tests/support/CaptureStdout.h"

namespace {

using Slot = std::tuple<ObjectId, uint32_t, int>;
// The order counts: it is the order within each time step of the expected slot list.
constexpr ObjectId GOMSPACE[] = {objects::P60DOCK_HANDLER, objects::PDU1_HANDLER,
                                 objects::PDU2_HANDLER, objects::ACU_HANDLER};

// Turns each slot into a tuple, in the container's own order, so that one vector comparison covers
// object, time, step and sequence.
std::vector<Slot> slotsOf(const FixedTimeslotTask& task) {
  std::vector<Slot> out;
  for (const auto& slot : task.getSequence().getSlots()) {
    out.emplace_back(slot.handlerId, slot.pollingTimeMs, slot.opcode);
  }
  return out;
}

}  // namespace

TEST(PcduComponents, WithoutAPlaceAllFiveObjectsAreBuilt) {
  ObjectFactory::createPcduComponents(nullptr, nullptr);
  for (ObjectId id : {objects::P60DOCK_HANDLER, objects::PDU1_HANDLER, objects::PDU2_HANDLER,
                      objects::ACU_HANDLER, objects::PCDU_HANDLER}) {
    EXPECT_NE(ObjectManager::singleton()->findObject(id), nullptr) << std::hex << id;
  }
}

// The real objects on the simulated devices: one period of the GomSpace sequence runs every
// exchange in its slot and leaves the four handlers normal without a mode command.
TEST(PcduComponents, OnePeriodOfTheGomSpaceSequenceWithTheRealObjects) {
  // A static that outlives this test, set before the factory creates the handlers.
  LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
  PoolManager ipcStore{objects::IPC_STORE, {{16, 32}, {16, 64}, {4, 512}}};
  HealthTable healthTable{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  new CspComIF(objects::CSP_COM_IF);
  sim::gomspace::GomspaceSimulators sims(platform::SimCanBus::named("can0")->attach());
  sims.start();
  PowerSwitchIF* place = nullptr;
  ObjectFactory::createPcduComponents(nullptr, &place);
  ASSERT_NE(place, nullptr);
  // One object can have different addresses for its different bases, so the pointer is cast to the
  // manager's type before the two are compared.
  EXPECT_EQ(dynamic_cast<SystemObjectIF*>(place),
            ObjectManager::singleton()->findObject(objects::PCDU_HANDLER));
  for (ObjectId id : GOMSPACE) {
    auto* handler = ObjectManager::singleton()->findObjectAs<DeviceHandlerBase>(id);
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(handler->initialize(), RESULT_OK) << std::hex << id;
    handler->initializeInTaskContext();
  }

  FixedTimeslotTask task("GS_PST_TASK", 70, 65536, 1.0, nullptr);
  testsupport::CaptureStdout capture;
  ASSERT_EQ(fillGomSpacePst(task), RESULT_OK);
  capture.stop();
  // The PCDU handler runs first, at slot time 0, then the four devices step by step.
  ASSERT_NE(ObjectManager::singleton()->findObjectAs<ExecutableObjectIF>(objects::PCDU_HANDLER),
            nullptr);
  // One slot plus five steps of four devices gives 21 entries; step 3, for example, puts the four
  // at 600 ms with opcode 3.
  std::vector<Slot> expected = {{objects::PCDU_HANDLER, 0, 0}};
  for (int step = 0; step <= 4; step++) {
    for (ObjectId id : GOMSPACE) expected.emplace_back(id, 200 * step, step);
  }
  EXPECT_EQ(slotsOf(task), expected);

  for (const auto& slot : task.getSequence().getSlots()) {
    auto* object = ObjectManager::singleton()->findObjectAs<ExecutableObjectIF>(slot.handlerId);
    ASSERT_NE(object, nullptr);
    object->performOperation(slot.opcode);
  }
  for (ObjectId id : GOMSPACE) {
    auto* handler = ObjectManager::singleton()->findObjectAs<DeviceHandlerBase>(id);
    Mode mode = 0;
    Submode submode = 0;
    handler->getModeAndSubmode(&mode, &submode);
    EXPECT_EQ(mode, HasModesIF::MODE_NORMAL) << std::hex << id;
  }
  for (sim::gomspace::GomspaceDeviceSim* device :
       {&sims.dock(), &sims.pdu1(), &sims.pdu2(), &sims.acu()}) {
    // The five steps of a period make up a single exchange, so the count is one, not five.
    EXPECT_EQ(device->requests(), 1U) << device->name();
  }
  auto* dock =
      ObjectManager::singleton()->findObjectAs<P60DockHandler>(objects::P60DOCK_HANDLER);
  // The request counts show only that something was sent; valid data in the dock's set shows that
  // an answer was taken in too.
  EXPECT_TRUE(dock->getDataSetHandle(Sid(objects::P60DOCK_HANDLER, P60Dock::CORE_HK_SET_ID))
                  ->isDataValid());
}
