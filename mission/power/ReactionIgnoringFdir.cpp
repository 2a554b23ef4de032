#include "mission/power/ReactionIgnoringFdir.h"

#include "mission/power/powerDefinitions.h"

ReactionIgnoringFdir::ReactionIgnoringFdir(ObjectId owner, ObjectId parent)
    : DeviceHandlerFailureIsolation(owner, parent) {}

void ReactionIgnoringFdir::react(Event reason) {
  // Through the failure isolation's own raising, so it is judged like every event it raises.
  raiseEvent(powerEvents::FDIR_REACTION_IGNORED, reason, 0);
}

ReturnCode ReactionIgnoringFdir::askToConfirmSwitchOff(EventMessage* event) {
  if (parentId == NO_OBJECT) {
    return RESULT_FAILED;
  }
  return askParentToConfirm(event);
}
