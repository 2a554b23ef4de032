/*
 * Gives tests a working loop around code that commands modes. An assembly sends mode commands to
 * its children's queues, each child handles them in its own performOperation and reports through
 * its helpers, and raised events wait in a sink queue until the test drains them. The objects find
 * each other by id through the object manager, so parents have to exist before their children are
 * initialised. A transition advances only while the cycles of child and assembly are run. Steering
 * flags and counters are atomic because those cycles may run in another thread than the test.
 */
#pragma once

// Objects for the tests of the bases that command modes: an event sink standing in for the
// event manager, a device-like child with real mode and health helpers, and a test assembly of
// three children that needs two steps from below MODE_ON to MODE_NORMAL.

#include <atomic>
#include <mutex>
#include <vector>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/fdir/assembly/AssemblyBase.h"
#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/health/HealthHelper.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/modes/ModeHelper.h"
#include "framework/fdir/modes/ModeMessage.h"

namespace modetest {

// Takes the place of the event manager: every event lands in one queue the test drains.
class EventSink : public SystemObject, public EventManagerIF {
 public:
  // Registering under the event manager's id makes lookups of that id find this sink. The cache
  // reset follows the queue creation, so that a queue id remembered from an earlier manager is not
  // used for this one. The queue is 64 deep; a test raising more has to drain in between.
  EventSink() : SystemObject(objects::EVENT_MANAGER) {
    queue = QueueFactory::singleton()->newMessageQueue(64, EventMessage::EVENT_MESSAGE_SIZE);
    EventManagerIF::resetEventQueueCache();
  }
  ~EventSink() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  QueueId getEventQueueId() const override { return queue->getQueueId(); }
  // Subscriptions succeed so that callers can finish their initialisation, but nothing is stored
  // and no event is forwarded.
  ReturnCode addListener(QueueId, bool) override { return RESULT_OK; }
  ReturnCode listenToRange(QueueId, EventId, EventId, bool, ObjectId, ObjectId, bool) override {
    return RESULT_OK;
  }
  ReturnCode stopListeningToRange(QueueId, EventId, EventId, bool, ObjectId, ObjectId,
                                  bool) override {
    return RESULT_OK;
  }
  // Events waiting now, oldest first; only those of `reporter` unless it is NO_OBJECT.
  std::vector<EventMessage> drain(ObjectId reporter = NO_OBJECT) {
    // The filter applies after receiving, so events of other reporters are taken from the queue
    // and lost. With events of A and B waiting, drain(A) returns those of A and a following
    // drain() finds nothing.
    std::vector<EventMessage> events;
    EventMessage message;
    while (queue->receiveMessage(&message) == RESULT_OK) {
      if (reporter == NO_OBJECT || message.readReporter() == reporter) {
        events.push_back(message);
      }
    }
    return events;
  }

 private:
  MessageQueueIF* queue;
};

struct RaisedEvent {
  EventId id;
  uint32_t p1;
  uint32_t p2;
  bool operator==(const RaisedEvent& o) const { return id == o.id && p1 == o.p1 && p2 == o.p2; }
};

// Order and count are kept, so comparing with a list checks both. The reporter is dropped; filter
// in drain first if it matters.
inline std::vector<RaisedEvent> summary(const std::vector<EventMessage>& events) {
  std::vector<RaisedEvent> out;
  for (const EventMessage& e : events) {
    out.push_back({e.readEventId(), e.readParameter1(), e.readParameter2()});
  }
  return out;
}

// A device-like child: modes 0-2 with submode 0, reached one cycle after the command. Its run
// can be steered from the test thread through the atomics.
class TestChild : public SystemObject,
                  public HasModesIF,
                  public HasHealthIF,
                  public ExecutableObjectIF {
 public:
  TestChild(ObjectId id, ObjectId parentId)
      : SystemObject(id), modeHelper(this), healthHelper(this, id), parentId(parentId) {
    QueueArgs args{id, this};
    queue = QueueFactory::singleton()->newMessageQueue(10, MessageQueueMessage::MAX_MESSAGE_SIZE,
                                                       &args);
  }
  ~TestChild() override { QueueFactory::singleton()->destroyMessageQueue(queue); }

  // The parent is looked up here and not in the constructor, as it may not exist yet then. An id
  // without a HasModesIF object leaves NO_QUEUE, and the helpers are initialised all the same.
  ReturnCode initialize() override {
    QueueId parentQueue = NO_QUEUE;
    if (auto* parent = ObjectManager::singleton()->findObjectAs<HasModesIF>(parentId)) {
      parentQueue = parent->getCommandQueueId();
    }
    modeHelper.initialize(parentQueue);
    return healthHelper.initialize(parentQueue);
  }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  // Gives the mode last reached, not the target of a running transition.
  void getModeAndSubmode(Mode* m, Submode* s) override {
    *m = mode;
    *s = 0;
  }
  ReturnCode validateModeCommand(Mode m, Submode s, uint32_t* timeMs) override {
    *timeMs = 10;
    // Checked before the mode itself, so a refusing child answers even an invalid mode with
    // MODE_TRANSITION_REFUSED.
    if (refuse) {
      return MODE_TRANSITION_REFUSED;
    }
    return (m <= MODE_NORMAL && s == 0) ? RESULT_OK : MODE_INVALID;
  }
  void beginModeTransition(Mode m, Submode) override {
    commands++;
    lastCommanded = m;
    if (modeHelper.isForcedCommand()) {
      forcedCommands++;
    }
    // Works once and only for a mode other than off; a command to MODE_OFF leaves the flag armed.
    // Health turns faulty before the drop to off is reported.
    if (faultOnSwitchOn.load() && m != MODE_OFF) {
      faultOnSwitchOn = false;
      healthHelper.applyHealth(HEALTH_FAULTY);
      reach(MODE_OFF);
      return;
    }
    target = m;
    // Set while performOperation empties the queue, this is counted down to 0 later in that same
    // call, which then reports the target.
    cyclesLeft = 1;
  }
  void handOverToExternalControl() override {
    healthHelper.applyHealth(HEALTH_EXTERNALLY_CONTROLLED);
  }
  ReturnCode setHealthState(HealthState h) override { return healthHelper.applyHealth(h); }
  HealthState getHealthState() override { return healthHelper.getHealth(); }

  ReturnCode performOperation(uint8_t) override {
    CommandMessage message;
    while (queue->receiveMessage(&message) == RESULT_OK) {
      // Each helper turns down messages it does not know, so a message is unknown only after both
      // refused it. Clearing it releases what it may carry.
      if (healthHelper.dispatchHealthMessage(&message) != RESULT_OK &&
          modeHelper.processModeCommand(&message) != RESULT_OK) {
        message.clearCommand();
        unknownMessages++;
      }
    }
    // While silent the countdown stands still, so a pending transition completes in the first
    // cycle after the flag is cleared.
    if (!silent && cyclesLeft > 0 && --cyclesLeft == 0) {
      reach(target);
    }
    // Comes after the countdown, so a drop requested in the cycle that reaches normal still leaves
    // the child off. The exchange uses up the request.
    if (dropToOff.exchange(false)) {
      reach(MODE_OFF);
    }
    // -1 means no request; other values are cast to HealthState.
    int requested = requestHealth.exchange(-1);
    if (requested >= 0) {
      healthHelper.applyHealth(static_cast<HealthState>(requested));
    }
    return RESULT_OK;
  }

  std::atomic<Mode> mode{MODE_OFF};
  // Starts at a value outside the accepted modes 0 to 2, so "never commanded" differs from
  // "commanded off".
  std::atomic<Mode> lastCommanded{0xFFFF};
  std::atomic<int> commands{0};
  std::atomic<int> forcedCommands{0};
  std::atomic<int> unknownMessages{0};
  // Steering from the test.
  std::atomic<bool> refuse{false};
  std::atomic<bool> faultOnSwitchOn{false};
  std::atomic<bool> silent{false};
  std::atomic<bool> dropToOff{false};
  std::atomic<int> requestHealth{-1};

 private:
  // The mode is stored before the report, so whoever queries the child because of it reads the new
  // mode.
  void reach(Mode m) {
    mode = m;
    modeHelper.reportModeReached(m, 0);
  }

  MessageQueueIF* queue;
  ModeHelper modeHelper;
  HealthHelper healthHelper;
  ObjectId parentId;
  Mode target = MODE_OFF;
  int cyclesLeft = 0;
};

// Three children. MODE_NORMAL from below MODE_ON takes two steps (first all on, then normal);
// a mode is held while every healthy, commandable child is in it.
class TestAssembly : public AssemblyBase {
 public:
  static constexpr ReturnCode CHILDREN_NOT_IN_MODE = makeReturnCode(ifid::ASSEMBLY_BASE, 0x10);

  TestAssembly(ObjectId id, const std::vector<ObjectId>& children, ObjectId parent = NO_OBJECT)
      : AssemblyBase(id, parent, 20), childIds(children) {}

  // The first failing addChild ends the adding, and its code is returned.
  ReturnCode initialize() override {
    ReturnCode result = AssemblyBase::initialize();
    for (ObjectId child : childIds) {
      if (result == RESULT_OK) {
        result = addChild(child);
      }
    }
    return result;
  }
  ReturnCode performOperation(uint8_t code) override {
    AssemblyBase::performOperation(code);
    // Counted after the base has run, so a higher count means a finished cycle. With a concurrent
    // test, one increment may belong to a cycle begun before the test's change; two cover a full
    // one.
    cycles++;
    return RESULT_OK;
  }

  ReturnCode sendChildCommands(Mode m, Submode s) override {
    steps++;
    // With usable children off, off and on, a command to normal first sends MODE_ON to all and
    // asks for a second step. Once the state is no longer ASSEMBLY_WAIT_FIRST_STEP, or no usable
    // child is below on, the requested mode goes out directly.
    if (m == MODE_NORMAL && transitionState == ASSEMBLY_WAIT_FIRST_STEP && anyUsableChildBelowOn()) {
      commandAll(MODE_ON, s);
      return NEED_SECOND_STEP;
    }
    commandAll(m, s);
    return RESULT_OK;
  }
  ReturnCode checkChildrenStateOn(Mode m, Submode) override {
    int inMode = 0;
    for (const auto& [id, child] : childrenMap) {
      if (!usable(id)) {
        continue;
      }
      if (child.mode != m) {
        return CHILDREN_NOT_IN_MODE;
      }
      inMode++;
    }
    // Unusable children are skipped, so normal, normal and a faulty off child count as normal. If
    // none is usable the mode is not held, as otherwise an assembly of faulty children would pass.
    return inMode > 0 ? RESULT_OK : CHILDREN_NOT_IN_MODE;
  }
  ReturnCode isAssemblyModeAllowed(Mode, Submode s) override {
    return s == 0 ? RESULT_OK : SUBMODE_INVALID;
  }

  // For the single-threaded tests.
  using AssemblyBase::isChildNotOff;
  using AssemblyBase::verifyChildrenOff;
  using SubsystemBase::commandChildrenFromTable;
  Mode heldMode() const { return mode; }
  Submode heldSubmode() const { return submode; }

  std::atomic<uint32_t> cycles{0};
  std::atomic<int> steps{0};

 private:
  // Without a health table every child counts as usable; the null test must stay first.
  bool usable(ObjectId id) {
    return healthTable == nullptr ||
           (!healthTable->isFaultyById(id) && healthTable->isCommandableById(id));
  }
  bool anyUsableChildBelowOn() {
    for (const auto& [id, child] : childrenMap) {
      if (usable(id) && child.mode != MODE_ON && child.mode != MODE_NORMAL) {
        return true;
      }
    }
    return false;
  }
  // Faulty children are entered too. The table has room for three entries, so childIds must not be
  // longer.
  void commandAll(Mode m, Submode s) {
    FixedModeTable<3> table;
    for (ObjectId child : childIds) {
      table.insert(ModeListEntry(child, m, s));
    }
    commandChildrenFromTable(table, s);
  }

  std::vector<ObjectId> childIds;
};

}  // namespace modetest
