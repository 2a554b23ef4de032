/*
 * Decodes a time code from the current telecommand, sets the system clock from it and raises an
 * event for either outcome. The decoded time must pass its checks before the clock is touched, so
 * a rejected one leaves it unchanged.
 */
#include "framework/tmtc/pus/Service9TimeManagement.h"

#include "framework/core/timemanager/CcsdsTimeCodec.h"
#include "framework/core/timemanager/SystemClock.h"

Service9TimeManagement::Service9TimeManagement(PusServiceParams params) : PusServiceBase(params) {}

ReturnCode Service9TimeManagement::handleRequest(uint8_t subservice) {
  if (subservice == SET_TIME) {
    return setClockFromTc();
  }
  return SUBSERVICE_INVALID;
}

ReturnCode Service9TimeManagement::setClockFromTc() {
  CalendarTime time{};
  ReturnCode result = CcsdsTimeCodec::anyToCalendar(time, currentPacket.getUserData(),
                                                    currentPacket.getUserDataLength());
  if (result != RESULT_OK) {
    raiseEvent(CLOCK_SET_FAILURE, result, 0);
    return result;
  }
  // A clock whose time no telemetry stamp can carry would silence the whole downlink.
  timeval requested{};
  if (SystemClock::calendarToTimeval(time, requested) == RESULT_OK &&
      !CcsdsTimeCodec::fitsCdsShort(requested)) {
    raiseEvent(CLOCK_SET_FAILURE, CcsdsTimeCodec::TIME_INVALID, 0);
    return CcsdsTimeCodec::TIME_INVALID;
  }
  // Uptime is read on both sides of the setting, so the event shows the interval in which the
  // clock changed.
  uint32_t before = 0;
  SystemClock::readUptimeMs(before);
  result = SystemClock::setFromCalendar(time);
  if (result != RESULT_OK) {
    // The event carries the detailed code; the caller gets only RESULT_FAILED.
    raiseEvent(CLOCK_SET_FAILURE, result, 0);
    return RESULT_FAILED;
  }
  uint32_t after = 0;
  SystemClock::readUptimeMs(after);
  raiseEvent(CLOCK_SET, after, before);
  return RESULT_OK;
}
