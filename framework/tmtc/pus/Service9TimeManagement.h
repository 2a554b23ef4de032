#pragma once

#include "framework/core/events/Event.h"
#include "framework/tmtc/pus/PusServiceBase.h"

// PUS service 9: sets the on-board clock from a time code (ISO 8601 text, CCSDS CDS or CCS).
class Service9TimeManagement : public PusServiceBase {
 public:
  static constexpr uint8_t SUBSYSTEM_ID = 89;
  // P1: uptime in ms after setting, P2: uptime before.
  static constexpr Event CLOCK_SET = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_INFO);
  // P1: the failure code.
  static constexpr Event CLOCK_SET_FAILURE = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_LOW);

  static constexpr uint8_t SET_TIME = 128;

  explicit Service9TimeManagement(PusServiceParams params);

  ReturnCode performService() override { return RESULT_OK; }
  ReturnCode handleRequest(uint8_t subservice) override;
  // Reads the time code only within the telecommand's application data.
  virtual ReturnCode setClockFromTc();
};
