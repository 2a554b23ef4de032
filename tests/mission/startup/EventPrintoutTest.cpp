/*
 * Checks the two log lines an EventManager prints for an event, one naming the reporter and one
 * naming the event with its parameters in hex and decimal. Each case goes through the manager's
 * message queue, one cycle runs with standard output captured, and the resulting lines are
 * compared with the expected ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/fdir/events/EventManager.h"
#include "mission/startup/nameTables.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;

namespace {

std::vector<std::string> printed(EventManager& manager, Event event, ObjectId reporter, uint32_t p1,
                                 uint32_t p2) {
  EventMessage message(event, reporter, p1, p2);
  EXPECT_EQ(sendMessageToQueue(manager.getEventQueueId(), &message, NO_QUEUE), RESULT_OK);
  // Capture starts after the send and stops before the text is read, so it covers the output of
  // this one cycle.
  CaptureStdout capture;
  manager.performOperation(0);
  capture.stop();
  return logMessagesWithLevel(capture.text());
}

}  // namespace

TEST(EventPrintout, NamesComeFromTheSystemTables) {
  // The tables go in before the first print, as the names expected below come from them.
  installNameTables();
  EventManager manager(objects::EVENT_MANAGER);
  struct Case {
    Event event;
    ObjectId reporter;
    uint32_t p1;
    uint32_t p2;
    std::vector<std::string> lines;
  };
  // The printed ID is the first argument times 100 plus the second: makeEvent(137, 3, ...) gives
  // 13703. INFO events are expected at INFO, the low, medium and high ones at DEBUG. An unknown
  // event and an unknown reporter each leave the other name intact.
  const Case cases[] = {
      {event::makeEvent(137, 3, SEVERITY_HIGH),
       0x43000003,
       2,
       0xFFFFFFFF,
       {"DEBUG: EventManager: CORE_CONTROLLER reported event with ID 13703",
        "DEBUG: REBOOT_HW | P1 Hex: 0x2 | P1 Dec: 2 | P2 Hex: 0xffffffff | P2 Dec: 4294967295"}},
      {event::makeEvent(131, 0, SEVERITY_INFO),
       0x44130045,
       1,
       0,
       {"INFO: EventManager: GPS_CONTROLLER reported event with ID 13100",
        "INFO: GPS_FIX_CHANGE | P1 Hex: 0x1 | P1 Dec: 1 | P2 Hex: 0x0 | P2 Dec: 0"}},
      {event::makeEvent(28, 5, SEVERITY_LOW),
       0x44420023,
       0x2A,
       0x10,
       {"DEBUG: EventManager: RTD_7_IC10_VOMA reported event with ID 2805",
        "DEBUG: DEVICE_MISSED_REPLY | P1 Hex: 0x2a | P1 Dec: 42 | P2 Hex: 0x10 | P2 Dec: 16"}},
      // The magnetometer's own events have no table entry.
      {event::makeEvent(107, 0, SEVERITY_INFO),
       0x44120107,
       0,
       0,
       {"INFO: EventManager: MGM_1_RM3100_HANDLER reported event with ID 10700",
        "INFO: UNKNOWN_EVENT | P1 Hex: 0x0 | P1 Dec: 0 | P2 Hex: 0x0 | P2 Dec: 0"}},
      {event::makeEvent(26, 0, SEVERITY_MEDIUM),
       0x12345678,
       0,
       0,
       {"DEBUG: EventManager: UNKNOWN_OBJECT reported event with ID 2600",
        "DEBUG: GET_DATA_FAILED | P1 Hex: 0x0 | P1 Dec: 0 | P2 Hex: 0x0 | P2 Dec: 0"}},
      {event::makeEvent(75, 7, SEVERITY_INFO),
       NO_OBJECT,
       3,
       4,
       {"INFO: EventManager: NO_OBJECT reported event with ID 7507",
        "INFO: CHILD_CHANGED_HEALTH | P1 Hex: 0x3 | P1 Dec: 3 | P2 Hex: 0x4 | P2 Dec: 4"}},
  };
  for (const auto& c : cases) {
    // The whole vector is compared, so a missing, extra or reordered line fails, and the remaining
    // cases still run.
    EXPECT_EQ(printed(manager, c.event, c.reporter, c.p1, c.p2), c.lines);
  }
}
