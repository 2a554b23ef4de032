#pragma once

#include <cstdint>
#include <span>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/tasks/FixedTimeslotTaskIF.h"

// The polling sequences of the six fixed-timeslot tasks, as blocks of slots. Slot times are
// fractions of the task's period.
namespace pst {

struct StepAt {
  uint8_t step;
  double fraction;
};

enum class Order : uint8_t {
  PER_OBJECT,  // every step of one object before the next object
  PER_STEP,    // one step of every object before the next step
};

struct SlotBlock {
  std::span<const ObjectId> objects;
  std::span<const StepAt> steps;
  Order order;
};

// The period's share, cut toward zero; fraction 0 is slot time 0.
uint32_t slotTimeMs(uint32_t periodMs, double fraction);

// Adds the blocks' slots in their order (results ignored: the task reports a missing object)
// and returns the task's sequence check.
ReturnCode addSlotsAndCheck(FixedTimeslotTaskIF& task, std::span<const SlotBlock> blocks);

}  // namespace pst

// The fill functions; each returns what the caller decides the task's start on.
ReturnCode fillGpioPst(FixedTimeslotTaskIF& task);
ReturnCode fillRwSpiPst(FixedTimeslotTaskIF& task);
ReturnCode fillMainSpiPst(FixedTimeslotTaskIF& task);
ReturnCode fillI2cPst(FixedTimeslotTaskIF& task);
ReturnCode fillUartPst(FixedTimeslotTaskIF& task);
ReturnCode fillGomSpacePst(FixedTimeslotTaskIF& task);
