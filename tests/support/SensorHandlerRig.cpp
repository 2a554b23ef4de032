/*
 * Runs a device handler against a device model on a simulated SPI bus and turns the outcome into
 * plain values that tests can compare. The model is attached before the handler is adopted. After
 * that, tests command modes, run cycles and read back replies, events and transmitted bytes.
 */
#include "tests/support/SensorHandlerRig.h"

#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

namespace testsupport {

std::ostream& operator<<(std::ostream& os, const ActionReply& r) {
  return os << std::hex << "{0x" << r.id << ", 0x" << r.p1 << ", 0x" << r.p2 << "}" << std::dec;
}

ActionReply actionSent(DeviceCommandId id) {
  // The second parameter carries 2 in its upper 16 bits: 0x20000.
  return {ActionMessage::ACTION_REPLY_STEP_SUCCESS, id, 2u << 16};
}
ActionReply actionDone(DeviceCommandId id) {
  return {ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS, id, 0};
}
ActionReply actionFailed(DeviceCommandId id, ReturnCode code) {
  return {ActionMessage::ACTION_REPLY_COMPLETION_FAILURE, id, code};
}
ActionReply actionRefused(DeviceCommandId id, ReturnCode code) {
  return {ActionMessage::ACTION_REPLY_STEP_FAILURE, id, code};
}

void SensorHandlerRig::adoptOnBus(sim::SpiRegisterDevice& model,
                                  std::unique_ptr<DeviceHandlerBase> newHandler) {
  checkQuietAtEnd = false;
  bench.attach(model, "sensor", CS_LINE);
  adopt(std::move(newHandler));
  // Drops the transfers made during adoption, so the first wire() call shows only later traffic.
  bench.forgetTraffic();
}

Mode SensorHandlerRig::currentMode() {
  Mode mode = 0;
  Submode submode = 0;
  handler->getModeAndSubmode(&mode, &submode);
  return mode;
}

bool SensorHandlerRig::cycleUntilMode(Mode target, int maxCycles) {
  // The mode is read before each cycle, so a handler already in the target mode runs none. The
  // read after the loop counts a mode reached in the last cycle.
  for (int i = 0; i < maxCycles && currentMode() != target; i++) {
    cycle();
  }
  return currentMode() == target;
}

void SensorHandlerRig::reachMode(Mode target, int maxCycles) {
  sendMode(target);
  EXPECT_TRUE(cycleUntilMode(target, maxCycles)) << "mode " << currentMode();
  // Both results are discarded on purpose, so that a test's next read starts after the mode
  // change.
  replies();
  events();
}

std::vector<ActionReply> SensorHandlerRig::actionReplies() {
  std::vector<ActionReply> all;
  for (const Received& r : replies()) {
    all.push_back({r.id, r.p1, r.p2});
  }
  return all;
}

std::vector<SeenEvent> SensorHandlerRig::runDeadChip(sim::SimulatedDevice& model,
                                                    sim::Fault fault, Event failure,
                                                    int periods) {
  // Takes out earlier events, so that only those raised under the fault are examined.
  events();
  model.setFault(fault);
  cycle(periods);
  std::vector<SeenEvent> seen =
      eventsOf({failure, DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY});
  EXPECT_FALSE(seen.empty());
  // A failed EXPECT does not stop the function, so this guard keeps back() off an empty vector.
  if (!seen.empty()) {
    // The last of the two kinds of event must be the recovery start; only the event ids are
    // compared.
    EXPECT_EQ(event::getEventId(seen.back().event),
              event::getEventId(DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY));
  }
  EXPECT_EQ(handler->getHealthState(), HEALTH_RECOVERY_NEEDED);
  return seen;
}

std::vector<std::vector<uint8_t>> SensorHandlerRig::wire() {
  std::vector<std::vector<uint8_t>> sent;
  for (const auto& transfer : bench.transfers()) {
    sent.push_back(transfer.tx);
  }
  return sent;
}

}  // namespace testsupport
