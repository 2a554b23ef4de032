#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

namespace testsupport {

// The data of TC[8,128]: the object, the action id, then the action's parameters.
Bytes actionData(uint32_t object, uint32_t actionId, const Bytes& parameters = {});
// TC[17,1] with the sequence counts from `from` on, one after the other in one byte string.
Bytes pings(uint16_t from, uint16_t count);
// The whole of a file the program or a simulator wrote; empty when it cannot be read.
std::string readText(const std::string& path);

// One TM[5,n] event report; its subservice is the severity.
struct EventReport {
  uint8_t severity;
  uint16_t id;
  uint32_t reporter;
  uint32_t p1;
  uint32_t p2;
};

// One connection to the ground port of a running program, every packet kept in arrival order.
class GroundLink {
 public:
  static constexpr uint16_t GROUND_PORT = 7301;
  // Telecommands the housekeeping service keeps open at once; more are refused.
  static constexpr size_t HOUSEKEEPING_OPEN_COMMANDS = 4;

  bool connect() { return client.connectTo(GROUND_PORT, std::chrono::seconds(10)); }
  // Receives until done() holds; false at the deadline.
  bool until(const std::function<bool()>& done,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

  size_t count(uint8_t service, uint8_t subservice) const;
  const TmView* first(uint8_t service, uint8_t subservice) const;
  const TmView* last(uint8_t service, uint8_t subservice) const;
  // The verification report of `sub` for the telecommand `tc`, if one came.
  const TmView* verification(const Bytes& tc, uint8_t sub) const;
  bool reported(const Bytes& tc, uint8_t sub) const { return verification(tc, sub) != nullptr; }
  // Completed, or refused at acceptance, start, a step or completion.
  bool closed(const Bytes& tc) const;

  // Every event report so far (a packet of another length is none).
  std::vector<EventReport> events() const;
  // The first report of the event, from any reporter or from that one.
  std::optional<EventReport> event(uint16_t id) const;
  std::optional<EventReport> event(uint16_t id, uint32_t reporter) const;

  // Sends the telecommands at once (to different handlers, which work side by side) and waits
  // until every one is closed.
  bool sendAndClose(const std::vector<Bytes>& tcs,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10));
  bool sendAndClose(const Bytes& tc, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return sendAndClose(std::vector<Bytes>{tc}, deadline);
  }

  // A mode command and its mode reply (TM[200,6]), or false on a failure report or time-out.
  bool commandMode(uint32_t object, uint32_t mode, uint8_t submode, uint16_t sequence,
                   std::chrono::milliseconds deadline = std::chrono::seconds(10));

  // A one-shot of a housekeeping set (TC[3,27], or TC[3,28] for a diagnostic set), asked again
  // until its reply fits, since a handler fills its set only after its first cycles; `reply`
  // keeps the source data of the fitting one.
  struct Housekeeping {
    uint32_t object;
    uint32_t set;
    bool diagnostic;
    std::function<bool(const Bytes&)> fits;
    Bytes reply{};
    bool done = false;
  };
  // Asks for the sets side by side, since each handler takes one message a cycle, as many at
  // once as the housekeeping service keeps open; false when one is refused or does not fit by
  // the deadline (`problem` says which).
  bool housekeeping(std::vector<Housekeeping>& requests,
                    std::chrono::milliseconds deadline = std::chrono::seconds(15));

  // What went wrong in the last failed exchange.
  std::ostringstream problem;
  // The sequence count of the next telecommand a test or the link itself sends.
  uint16_t sequence = 100;
  LoopbackClient client;
  TmStreamDecoder decoder;
  std::vector<TmView> packets;

 private:
  // The one-shot telecommand out for a housekeeping request, and where its answer may start.
  struct InFlight {
    Bytes tc;
    size_t from = 0;
    bool waiting = false;
  };
  // Sends the next one-shot of every set not yet done, as far as the open commands allow;
  // `pending` tells whether any set is still to come.
  bool askNext(std::vector<Housekeeping>& requests, std::vector<InFlight>& flights, bool& pending);
  // Takes the answers and refusals of the one-shots in flight; true once one came.
  bool settle(std::vector<Housekeeping>& requests, std::vector<InFlight>& flights, bool& refused);
};

// The ground side of one whole-program run: the program in its own run directory and the link.
class GroundSession : public GroundLink {
 public:
  GroundSession() : ruza{dir.path()} {}

  // The tasks have started and the ground is connected.
  bool start() { return ruza.waitForOutput("Tasks started..") && connect(); }

  RunDirectory dir;
  RuzaProcess ruza;
};

}  // namespace testsupport
