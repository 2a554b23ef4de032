#include "bench/csp/GomspaceRig.h"

#include <chrono>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "mission/power/CspCookie.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/nameTables.h"
#include "mission/startup/objectIds.h"
#include "mission/startup/pollingSequences.h"
#include "platform/SimCanBus.h"

namespace gsbench {

namespace {

// In the order of their ids, the order the object manager initialises them in.
constexpr ObjectId POWER_OBJECTS[] = {objects::PCDU_HANDLER, objects::P60DOCK_HANDLER,
                                      objects::PDU1_HANDLER, objects::PDU2_HANDLER,
                                      objects::ACU_HANDLER};
constexpr ObjectId GOMSPACE[] = {objects::P60DOCK_HANDLER, objects::PDU1_HANDLER,
                                 objects::PDU2_HANDLER, objects::ACU_HANDLER};

uint64_t nowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

CspComIF& cspInterface() {
  // Lives until the process ends, as the stack does.
  static CspComIF* comIF = [] {
    csp::setCanPortOpener(platform::hostCanPortOpener());
    return new CspComIF(objects::CSP_COM_IF);
  }();
  return *comIF;
}

bool registerNode(uint8_t address, uint16_t maxReplyLength) {
  // Registration reads only the address and the reply length.
  CspCookie cookie(maxReplyLength, address, 500);
  return cspInterface().initializeInterface(&cookie) == RESULT_OK;
}

void SteppedTimeslotTask::step() {
  const uint64_t begin = nowNs();
  pollingSequence.runCurrentSlotAndAdvance();
  const uint64_t ran = nowNs() - begin;
  used += ran;
  clock += ran;
  slotEnd = clock;
  if (pollingSequence.slotFollowsImmediately()) return;
  // The wake of the task's thread: relative to the last wake, or to now when that is past.
  const uint64_t next = lastWake + uint64_t{pollingSequence.getIntervalToCurrentSlotMs()} * 1000000;
  if (next <= clock) {
    missed++;
    lastWake = clock;
    return;
  }
  lastWake = next;
  clock = next;
}

// Room for the snapshots the PDU handlers send the PCDU each period.
PowerRig::PowerRig()
    : ipcStore(objects::IPC_STORE, PoolConfiguration{{16, 32}, {16, 64}, {8, 512}}),
      healthTable(objects::HEALTH_TABLE),
      eventManager(objects::EVENT_MANAGER) {
  EventManagerIF::resetEventQueueCache();
  // Events print by name, as in the program.
  installNameTables();
  cspInterface();
  sims = new sim::gomspace::GomspaceSimulators(platform::SimCanBus::named("can0")->attach());
  // The configuration table with a value of its own in every byte, for the table reads.
  sims->dock().fillDistinct(1, 5);
  sims->start();

  // Housekeeping goes nowhere: no ground link in the bench.
  const ObjectId savedHk = LocalDataPoolManager::defaultHkDestination;
  LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
  PowerSwitchIF* place = nullptr;
  ObjectFactory::createPcduComponents(nullptr, &place);
  pcduHandler = dynamic_cast<PCDUHandler*>(place);
  bool ok = pcduHandler != nullptr;
  for (ObjectId id : POWER_OBJECTS) {
    SystemObjectIF* object = ObjectManager::singleton()->findObject(id);
    ok = ok && object != nullptr && object->initialize() == RESULT_OK;
  }
  ok = ok && fillGomSpacePst(pst) == RESULT_OK && pst.initializeObjects() == RESULT_OK;
  LocalDataPoolManager::defaultHkDestination = savedHk;
  // Normal from the first period on; the second brings the PCDU the first snapshots.
  for (int i = 0; ok && i < 2; i++) runPeriod();
  built = ok && allNormal();
}

DeviceHandlerBase& PowerRig::handler(ObjectId id) {
  return *ObjectManager::singleton()->findObjectAs<DeviceHandlerBase>(id);
}

PeriodCost PowerRig::runPeriod() {
  const uint64_t clock = pst.clockNs();
  const uint64_t used = pst.usedNs();
  const uint64_t missed = pst.missedDeadlines();
  do {
    pst.step();
  } while (pst.currentSlot() != 0);
  drainEvents();
  return PeriodCost{pst.usedNs() - used, pst.clockNs() - clock, pst.missedDeadlines() - missed};
}

bool PowerRig::allNormal() {
  for (ObjectId id : GOMSPACE) {
    Mode mode = 0;
    Submode submode = 0;
    handler(id).getModeAndSubmode(&mode, &submode);
    if (mode != HasModesIF::MODE_NORMAL) return false;
  }
  return true;
}

void PowerRig::silence(size_t count) {
  sim::gomspace::GomspaceDeviceSim* devices[] = {&sims->acu(), &sims->pdu2(), &sims->pdu1(),
                                                 &sims->dock()};
  for (size_t i = 0; i < 4; i++) {
    devices[i]->setFault(i < count ? sim::gomspace::Fault::SILENT : sim::gomspace::Fault::NONE);
  }
}

void PowerRig::setBusTiming(bool on) { platform::SimCanBus::named("can0")->setTiming(on); }

PowerRig* powerRig() {
  static PowerRig* rig = new PowerRig();
  return rig->ready() ? rig : nullptr;
}

}  // namespace gsbench
