#pragma once

#include "mission/power/ReactionIgnoringFdir.h"
#include "mission/power/powerDefinitions.h"

// The radio's failure isolation: it never power-cycles the radio. Built without a parent, so
// it counts every missed reply itself.
class SyrlinksFdir : public ReactionIgnoringFdir {
 public:
  static constexpr Event FDIR_REACTION_IGNORED = powerEvents::FDIR_REACTION_IGNORED;

  explicit SyrlinksFdir(ObjectId owner) : ReactionIgnoringFdir(owner, NO_OBJECT) {}
};
