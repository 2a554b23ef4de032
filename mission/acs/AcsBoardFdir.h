#pragma once

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

// The failure isolation of an ACS board sensor: the device default with the ACS board assembly
// as parent, which takes its confirmation queries.
class AcsBoardFdir : public DeviceHandlerFailureIsolation {
 public:
  explicit AcsBoardFdir(ObjectId owner);
};
