#include "mission/power/ReactionIgnoringFdir.h"

#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "framework/fdir/failure/ObservedEvents.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "mission/power/powerDefinitions.h"

using namespace observedevents;

ReactionIgnoringFdir::ReactionIgnoringFdir(ObjectId owner, ObjectId parent)
    : DeviceHandlerFailureIsolation(owner, parent) {}

ReturnCode ReactionIgnoringFdir::onOwnerEvent(EventMessage* event) {
  if (isFdirInActionOrAreWeFaulty(event)) {
    return RESULT_OK;
  }
  const Event reason = event->readEvent();
  switch (reason) {
    case DeviceHandlerIF::DEVICE_BUILDING_COMMAND_FAILED:
    case DeviceHandlerIF::DEVICE_READING_REPLY_FAILED:
    case DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED:
    case DeviceHandlerIF::DEVICE_UNKNOWN_REPLY:
    case DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY:
      if (strangeReplyCounter.addFailures(1)) {
        ignoreReaction(reason);
      }
      return RESULT_OK;
    case DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED:
    case DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED:
    case DeviceHandlerIF::DEVICE_MISSED_REPLY:
      if (askParentToConfirm(event) != RESULT_OK) {
        countMissedReply(reason);
      }
      return RESULT_OK;
    case FUSE_WENT_OFF:
    case POWER_ABOVE_HIGH_LIMIT:
    case COMPONENT_TEMP_LOW:
    case COMPONENT_TEMP_HIGH:
    case COMPONENT_TEMP_OOL_LOW:
    case COMPONENT_TEMP_OOL_HIGH:
      setOwnerFaulty(reason);
      return RESULT_OK;
    case POWER_BELOW_LOW_LIMIT:
    case HasModesIF::MODE_TRANSITION_FAILED:
    case HasModesIF::OBJECT_IN_INVALID_MODE:
    case DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT:
      ignoreReaction(reason);
      return RESULT_OK;
    case SWITCH_WENT_OFF:
      if (parentId != NO_OBJECT && askParentToConfirm(event) == RESULT_OK) {
        changeFdirState(FDIR_SWITCH_OFF_SUSPECTED);
      }
      return RESULT_OK;
    case DeviceHandlerIF::INVALID_DEVICE_COMMAND:
    case DeviceHandlerIF::GET_DATA_FAILED:
    case DeviceHandlerIF::STORE_DATA_FAILED:
    case TEMP_NOT_IN_OP_RANGE:
    case HasModesIF::CHANGING_MODE:
    case HasModesIF::MODE_INFO:
    case HasHealthIF::HEALTH_INFO:
      return RESULT_OK;
    default:
      return RESULT_FAILED;
  }
}

void ReactionIgnoringFdir::onFaultConfirmed(EventMessage* event) {
  const Event reason = event->readEvent();
  switch (reason) {
    case DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED:
    case DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED:
    case DeviceHandlerIF::DEVICE_MISSED_REPLY:
      countMissedReply(reason);
      break;
    case SWITCH_WENT_OFF:
      ignoreReaction(reason);
      break;
    default:
      break;
  }
}

void ReactionIgnoringFdir::countMissedReply(Event reason) {
  if (missedReplyCounter.addFailures(1)) {
    ignoreReaction(reason);
  }
}

void ReactionIgnoringFdir::ignoreReaction(Event reason) {
  // Through the failure isolation's own raising, so it is judged like every event it raises.
  raiseEvent(powerEvents::FDIR_REACTION_IGNORED, reason, 0);
}
