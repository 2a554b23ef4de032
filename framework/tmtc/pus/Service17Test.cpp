/*
 * Answers a connection test with a report, and an event test with an event followed by a report.
 * Both reports go through tmHelper, which initialize must first have set up.
 */
#include "framework/tmtc/pus/Service17Test.h"

Service17Test::Service17Test(PusServiceParams params)
    : PusServiceBase(params),
      storeHelper(params.apid),
      tmHelper(params.serviceId, storeHelper, tmQueueSender) {}

ReturnCode Service17Test::handleRequest(uint8_t subservice) {
  switch (subservice) {
    case CONNECTION_TEST:
      tmHelper.prepareReport(CONNECTION_TEST_REPORT);
      return tmHelper.storeAndSend();
    case EVENT_TRIGGER_TEST:
      // The event is raised before the report is built, so a failing report does not hold it back.
      raiseEvent(TEST, TEST_EVENT_PARAMETER_1, TEST_EVENT_PARAMETER_2);
      tmHelper.prepareReport(EVENT_TRIGGER_TEST);
      return tmHelper.storeAndSend();
    default:
      return SUBSERVICE_INVALID;
  }
}

ReturnCode Service17Test::initialize() {
  ReturnCode result = PusServiceBase::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  // Also finds the TM store for the writer (0x0203 when there is none).
  return initializeTmHelpers(tmQueueSender, storeHelper);
}
