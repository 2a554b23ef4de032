#pragma once

#include "framework/tmtc/verification/VerificationReporterIF.h"

// A verification report that found the verification queue full: kept, and sent first in the
// next cycle, before its owner takes further telecommands. So a burst slows the owner down
// instead of losing reports. A report with errorCode RESULT_OK is a success report.
class HeldReport {
 public:
  // Sends the report; false when the queue was full and the report is held.
  bool send(VerificationReporterIF* reporter, const VerifFailureParams& params);
  // Sends a held report again; true when none is held any more.
  bool flush(VerificationReporterIF* reporter);
  bool isHeld() const { return held; }

 private:
  static ReturnCode sendNow(VerificationReporterIF* reporter, const VerifFailureParams& params);

  VerifFailureParams report;
  bool held = false;
};
