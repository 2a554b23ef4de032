/*
 * Turns the device failure isolation's reactions into one event per episode and a count of the
 * repeats. react() opens or extends an episode, and closeEpisode() prints and clears the count.
 * ageFaultCounters() ends an episode that nothing followed, so it has to be called regularly.
 */
#include "mission/power/ReactionIgnoringFdir.h"

#include <chrono>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/power/powerDefinitions.h"

namespace {
uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
}  // namespace

ReactionIgnoringFdir::ReactionIgnoringFdir(ObjectId owner, ObjectId parent)
    : DeviceHandlerFailureIsolation(owner, parent) {}

void ReactionIgnoringFdir::react(Event reason) {
  const uint64_t now = nowMs();
  if (episodeOpen && reason == episodeReason && now - lastReactionMs < EPISODE_QUIET_MS) {
    held++;
    // The quiet time restarts with each repeat: reactions 50 s apart stay one episode however long
    // they go on.
    lastReactionMs = now;
    return;
  }
  closeEpisode();
  episodeOpen = true;
  episodeReason = reason;
  lastReactionMs = now;
  // Through the failure isolation's own raising, so it is judged like every event it raises.
  raiseEvent(powerEvents::FDIR_REACTION_IGNORED, reason, 0);
}

void ReactionIgnoringFdir::closeEpisode() {
  if (held > 0) {
    warningStream << "ReactionIgnoringFdir: 0x" << std::hex << ownerId << ": " << held
                  << " more reactions to 0x" << episodeReason << std::dec << " ignored"
                  << std::endl;
  }
  held = 0;
  episodeOpen = false;
}

void ReactionIgnoringFdir::ageFaultCounters() {
  DeviceHandlerFailureIsolation::ageFaultCounters();
  // Complements the test in react(): at 59999 ms a repeat still extends the episode, at 60000 ms
  // it is over in both places.
  if (episodeOpen && nowMs() - lastReactionMs >= EPISODE_QUIET_MS) {
    closeEpisode();
  }
}

ReturnCode ReactionIgnoringFdir::askToConfirmSwitchOff(EventMessage* event) {
  if (parentId == NO_OBJECT) {
    return RESULT_FAILED;
  }
  return askParentToConfirm(event);
}
