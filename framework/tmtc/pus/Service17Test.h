/*
 * Declares a small service that works only on request: handleRequest does the work and
 * performService has nothing to do in a cycle.
 */
#pragma once

#include "framework/core/events/Event.h"
#include "framework/tmtc/pus/PusServiceBase.h"
#include "framework/tmtc/tmsending/TmReporter.h"

// PUS service 17: connection test and test event.
class Service17Test : public PusServiceBase {
 public:
  static constexpr uint8_t SUBSYSTEM_ID = 97;
  // P1 1234, P2 5678.
  static constexpr Event TEST = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_INFO);
  static constexpr uint32_t TEST_EVENT_PARAMETER_1 = 1234;
  static constexpr uint32_t TEST_EVENT_PARAMETER_2 = 5678;

  static constexpr uint8_t CONNECTION_TEST = 1;
  static constexpr uint8_t CONNECTION_TEST_REPORT = 2;
  static constexpr uint8_t EVENT_TRIGGER_TEST = 128;

  explicit Service17Test(PusServiceParams params);

  ReturnCode handleRequest(uint8_t subservice) override;
  ReturnCode performService() override { return RESULT_OK; }
  ReturnCode initialize() override;

 private:
  // The order matters: members are constructed as declared, and tmHelper is given the two above
  // it.
  TmStoreWriter storeHelper;
  TmQueueSender tmQueueSender;
  TmReporter tmHelper;
};
