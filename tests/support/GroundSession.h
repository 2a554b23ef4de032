#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

namespace testsupport {

// The ground side of one whole-program run: the program in its own run directory, one
// connection to the ground port, every packet kept in arrival order.
class GroundSession {
 public:
  static constexpr uint16_t GROUND_PORT = 7301;

  GroundSession() : ruza{dir.path()} {}

  // The tasks have started and the ground is connected.
  bool start();
  // Receives until done() holds; false at the deadline.
  bool until(const std::function<bool()>& done,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

  size_t count(uint8_t service, uint8_t subservice) const;
  // The verification report of `sub` for the telecommand `tc`, if one came.
  const TmView* verification(const Bytes& tc, uint8_t sub) const;
  bool reported(const Bytes& tc, uint8_t sub) const { return verification(tc, sub) != nullptr; }
  // Sends tc and waits for its completion report of either kind (or an acceptance failure).
  bool sendAndComplete(const Bytes& tc,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10));
  const TmView* first(uint8_t service, uint8_t subservice) const;
  const TmView* last(uint8_t service, uint8_t subservice) const;

  // A mode command and its mode reply (TM[200,6]), or false on a failure report or time-out.
  bool commandMode(uint32_t object, uint32_t mode, uint8_t submode, uint16_t sequence);

  RunDirectory dir;
  RuzaProcess ruza;
  LoopbackClient client;
  TmStreamDecoder decoder;
  std::vector<TmView> packets;
};

}  // namespace testsupport
