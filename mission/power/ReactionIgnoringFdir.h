#pragma once

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

// The default device counters and decisions, but it never starts a recovery and never gives
// the device up: where the default would, it raises FDIR_REACTION_IGNORED (parameter 1 the
// triggering event), once per episode: the reactions for the same event that follow it, each
// within a minute of the one before, are counted, and their count is printed when the episode
// ends (a quiet minute, or a reaction for another event, which starts an episode of its own).
// Only the fuse, power-high and temperature events set the owner faulty. SWITCH_WENT_OFF is
// confirmed by the parent, when there is one. The power devices and the radio, whose supply
// the computer must not cycle, share it.
class ReactionIgnoringFdir : public DeviceHandlerFailureIsolation {
 public:
  static constexpr uint32_t EPISODE_QUIET_MS = 60000;

  ReactionIgnoringFdir(ObjectId owner, ObjectId parent);

  // Reactions of the running episode after its first.
  uint32_t ignoredInEpisode() const { return held; }

 protected:
  void react(Event reason) override;
  ReturnCode askToConfirmSwitchOff(EventMessage* event) override;
  void ageFaultCounters() override;
  // A device given up (fuse, power, temperature) is not switched off by this object either.
  bool switchesOwnerWithoutParent() const override { return false; }

 private:
  bool episodeOpen = false;
  Event episodeReason = 0;
  uint64_t lastReactionMs = 0;
  uint32_t held = 0;

  void closeEpisode();
};
