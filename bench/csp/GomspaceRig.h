#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/tasks/FixedTimeslotTaskBase.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "mission/power/CspComIF.h"
#include "mission/power/PCDUHandler.h"
#include "sim/gomspace/GomspaceDeviceSim.h"

// The GomSpace power objects of the program against the simulators on "can0": what the object
// factory builds, initialised as at start-up, in the GS_PST_TASK sequence. They live for the whole
// run, as in the program, among framework objects of their own: this process holds nothing else
// that would make and destroy objects under the same ids.
namespace gsbench {

// The run's CSP interface. The stack starts when the first node registers, as on the board;
// every benchmark on the stack runs on that one.
CspComIF& cspInterface();
// Registers a node as a handler's initialisation does; false when the stack did not start.
bool registerNode(uint8_t address, uint16_t maxReplyLength);

// A fixed-timeslot task that runs its sequence on the calling thread, one slot at a time. The
// slots run back to back; the task's wake rule is applied to a clock that moves by their run
// times instead of sleeping, so a period shows the deadlines the task would miss and when each
// slot would run, without waiting through the task's idle time.
class SteppedTimeslotTask : public FixedTimeslotTaskBase {
 public:
  explicit SteppedTimeslotTask(double periodSeconds)
      : FixedTimeslotTaskBase(periodSeconds, nullptr) {}

  // Never a thread of its own.
  ReturnCode start() override { return RESULT_FAILED; }
  ReturnCode sleepMs(uint32_t) override { return RESULT_OK; }
  void runTaskBody() override {}

  ReturnCode initializeObjects() { return pollingSequence.intializeSequenceAfterTaskCreation(); }
  // Runs the current slot, then wakes for the next one as the task would.
  void step();
  size_t currentSlot() const { return pollingSequence.getCurrentIndex(); }
  size_t slotCount() const { return pollingSequence.getSlots().size(); }

  // Task time since the first slot: where the next slot starts.
  uint64_t clockNs() const { return clock; }
  // Task time at which the last slot ended.
  uint64_t lastSlotEndNs() const { return slotEnd; }
  // Run time of every slot so far.
  uint64_t usedNs() const { return used; }
  uint64_t missedDeadlines() const { return missed; }

 private:
  uint64_t clock = 0;
  uint64_t lastWake = 0;
  uint64_t slotEnd = 0;
  uint64_t used = 0;
  uint64_t missed = 0;
};

// What one period of the sequence cost.
struct PeriodCost {
  uint64_t usedNs = 0;  // the slots' run time
  uint64_t spanNs = 0;  // from this period's first slot to the next period's
  uint64_t missedDeadlines = 0;
};

class PowerRig {
 public:
  PowerRig();
  bool ready() const { return built; }

  sim::gomspace::GomspaceSimulators& simulators() { return *sims; }
  SteppedTimeslotTask& task() { return pst; }
  PCDUHandler& pcdu() { return *pcduHandler; }
  DeviceHandlerBase& handler(ObjectId id);

  // One whole period from the first slot; the events it raised are handed on afterwards.
  PeriodCost runPeriod();
  // Hands on every event waiting for the event manager.
  void drainEvents() { eventManager.performOperation(0); }
  // Every GomSpace handler in normal mode.
  bool allNormal();
  // The first `count` devices in the order ACU, PDU2, PDU1, dock answer nothing; 0 heals all.
  void silence(size_t count);
  // Frames held for their time at 1 Mbit/s.
  void setBusTiming(bool on);

 private:
  PoolManager ipcStore;
  HealthTable healthTable;
  EventManager eventManager;
  sim::gomspace::GomspaceSimulators* sims = nullptr;
  SteppedTimeslotTask pst{1.0};
  PCDUHandler* pcduHandler = nullptr;
  bool built = false;
};

// Built on first use; null when the objects could not be built and brought to normal mode.
PowerRig* powerRig();

}  // namespace gsbench
