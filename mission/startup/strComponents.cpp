/*
 * Builds the star tracker's chain: a UART cookie for its serial line, a helper, and the handler
 * that joins both and is given the power switcher and its switch number.
 */
#include "hal/linux/uart/UartCookie.h"
#include "mission/startracker/StarTrackerHandler.h"
#include "mission/startracker/StrHelper.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/objectIds.h"

namespace {
// PDU1 channel 2.
constexpr uint8_t STAR_TRACKER_SWITCH = 2;
}  // namespace

void ObjectFactory::createStrComponents(PowerSwitchIF* pwrSwitcher) {
  auto* cookie = new UartCookie(objects::STAR_TRACKER, "/dev/ul-str", UartBaudRate::RATE_921600,
                                StarTrackerHandler::REPLY_LENGTH, UartMode::NON_CANONICAL);
  // Frames come in pieces of any size: a read takes what is there.
  cookie->setNoFixedSizeReply();
  // An object with its own id, which the task table lists in a task separate from the handler's
  // polling slots.
  auto* helper = new StrHelper(objects::STR_HELPER);
  auto* handler = new StarTrackerHandler(objects::STAR_TRACKER, objects::UART_COM_IF, cookie,
                                         helper, STAR_TRACKER_SWITCH);
  handler->usePowerSwitcher(pwrSwitcher);
}
