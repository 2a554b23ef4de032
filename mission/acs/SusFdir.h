#pragma once

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

// The failure isolation of a sun sensor handler: the default one, with the sun sensor assembly
// as parent, whose failure queue takes its confirmation queries and is never read.
class SusFdir : public DeviceHandlerFailureIsolation {
 public:
  explicit SusFdir(ObjectId owner);
};
