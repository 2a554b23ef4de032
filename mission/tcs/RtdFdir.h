#pragma once

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

// The failure isolation of one RTD handler: the device handler default, with the TCS board
// assembly as parent. The assembly never answers its confirmation queries, so each missed reply
// is counted here once the query could not be sent.
class RtdFdir : public DeviceHandlerFailureIsolation {
 public:
  explicit RtdFdir(ObjectId owner);
};
