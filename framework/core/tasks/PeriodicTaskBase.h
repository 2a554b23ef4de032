#pragma once

#include <utility>
#include <vector>

#include "framework/core/tasks/PeriodicTaskIF.h"
#include "framework/core/tasks/TaskDefinitions.h"

// What every periodic task shares: the ordered component list (an object may appear several
// times with different operation codes), the period and the deadline-missed callback.
class PeriodicTaskBase : public PeriodicTaskIF {
 public:
  PeriodicTaskBase(double periodSeconds, DeadlineMissedFunction deadlineMissedFunction);

  using PeriodicTaskIF::addComponent;
  ReturnCode addComponent(ObjectId object, uint8_t operationCode) override;
  ReturnCode addComponent(ExecutableObjectIF* object, uint8_t operationCode) override;
  uint32_t getPeriodInMs() const override;
  bool hasNoComponents() const override;

  // The thread body.
  virtual void runTaskBody() = 0;

 protected:
  // initializeInTaskContext once per distinct object, in the order of first appearance; the
  // last failure code wins.
  ReturnCode initObjectsInTaskContext();

  std::vector<std::pair<ExecutableObjectIF*, uint8_t>> objectList;
  double period;
  DeadlineMissedFunction deadlineMissedFunction;
};
