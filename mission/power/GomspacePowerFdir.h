#pragma once

#include "mission/power/ReactionIgnoringFdir.h"

// The failure isolation of the GomSpace power devices.
class GomspacePowerFdir : public ReactionIgnoringFdir {
 public:
  explicit GomspacePowerFdir(ObjectId owner, ObjectId parent = NO_OBJECT)
      : ReactionIgnoringFdir(owner, parent) {}
};
