/*
 * Runs a controller by emptying its command queue and then doing one control step in each task
 * cycle. A message is offered to the mode helper, the health helper and the derived class in turn.
 * An accepted mode command is carried out within that drain, so the control step of the same cycle
 * already works in the new mode. initialize registers with the parent first, since both helpers
 * are given the parent's queue.
 */
#include "framework/fdir/controller/ControllerBase.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/fdir/modes/UnknownCommandReply.h"
#include "framework/fdir/subsystem/SubsystemBase.h"

namespace {
MessageQueueIF* newCommandQueue(ObjectId objectId, void* owner, size_t depth) {
  QueueArgs args{objectId, owner};
  return QueueFactory::singleton()->newMessageQueue(static_cast<uint32_t>(depth),
                                                    MessageQueueMessage::MAX_MESSAGE_SIZE, &args);
}
}  // namespace

ControllerBase::ControllerBase(ObjectId objectId, ObjectId parentId, size_t commandQueueDepth)
    : SystemObject(objectId),
      parentId(parentId),
      commandQueue(newCommandQueue(objectId, this, commandQueueDepth)),
      modeHelper(this),
      healthHelper(this, objectId) {}

ControllerBase::~ControllerBase() { QueueFactory::singleton()->destroyMessageQueue(commandQueue); }

ReturnCode ControllerBase::initialize() {
  ReturnCode result = SystemObject::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  QueueId parentQueue = NO_QUEUE;
  result = SubsystemBase::registerWithParent(parentId, getIdentifier(), &parentQueue);
  if (result != RESULT_OK) {
    return result;
  }
  result = healthHelper.initialize(parentQueue);
  if (result != RESULT_OK) {
    return result;
  }
  return modeHelper.initialize(parentQueue);
}

QueueId ControllerBase::getCommandQueueId() const { return commandQueue->getQueueId(); }

void ControllerBase::getModeAndSubmode(Mode* modeOut, Submode* submodeOut) {
  *modeOut = mode;
  *submodeOut = submode;
}

ReturnCode ControllerBase::performOperation(uint8_t operationCode) {
  (void)operationCode;
  drainCommandQueue();
  runControlCycle();
  return RESULT_OK;
}

void ControllerBase::drainCommandQueue() {
  CommandMessage message;
  while (commandQueue->receiveMessage(&message) == RESULT_OK) {
    // The order of the offers matters: the first RESULT_OK stops the rest, so handleOwnCommand
    // never sees a message that a helper took.
    if (modeHelper.processModeCommand(&message) == RESULT_OK ||
        healthHelper.dispatchHealthMessage(&message) == RESULT_OK ||
        handleOwnCommand(&message) == RESULT_OK) {
      continue;
    }
    rejectUnknownCommand(commandQueue, &message);
  }
}

void ControllerBase::beginModeTransition(Mode newMode, Submode newSubmode) {
  // The old mode's housekeeping is switched off while the fields still name it; once they are
  // overwritten that mode is lost.
  toggleModeHousekeeping(mode, submode, false);
  // Unlike device handlers and assemblies, the mode being left.
  raiseEvent(CHANGING_MODE, mode, submode);
  mode = newMode;
  submode = newSubmode;
  // The fields are set by now, so getModeAndSubmode agrees with the report. onModeChanged runs
  // after it and cannot hold it back.
  modeHelper.reportModeReached(mode, submode);
  onModeChanged(mode, submode);
  announceModeInfo(false);
  toggleModeHousekeeping(mode, submode, true);
}

void ControllerBase::handOverToExternalControl() {
  healthHelper.applyHealth(HEALTH_EXTERNALLY_CONTROLLED);
}

void ControllerBase::announceModeInfo(bool recursive) {
  (void)recursive;
  raiseEvent(MODE_INFO, mode, submode);
}

ReturnCode ControllerBase::setHealthState(HealthState health) {
  // The other health states are refused before the helper sees them, so they cannot be applied
  // this way.
  if (health != HEALTH_OK && health != HEALTH_EXTERNALLY_CONTROLLED) {
    return HEALTH_STATE_REJECTED;
  }
  return healthHelper.applyHealth(health);
}

HealthState ControllerBase::getHealthState() { return healthHelper.getHealth(); }
