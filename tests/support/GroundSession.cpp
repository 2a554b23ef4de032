/*
 * Drives the ground side of a telecommand link: it encodes and sends commands and finds the
 * answers among the received packets. Waiting goes through until(), which moves decoded packets to
 * `packets`; the other methods search that list and remove nothing, so an old answer is found
 * again unless the caller notes where to start. housekeeping() alternates between askNext(), which
 * sends requests, and settle(), which matches the replies.
 */
#include "tests/support/GroundSession.h"

#include <fstream>
#include <sstream>

namespace testsupport {

Bytes actionData(uint32_t object, uint32_t actionId, const Bytes& parameters) {
  Bytes data = objectAnd(object, actionId);
  data.insert(data.end(), parameters.begin(), parameters.end());
  return data;
}

Bytes pings(uint16_t from, uint16_t count) {
  Bytes burst;
  for (uint16_t seq = from; seq < from + count; seq++) {
    Bytes tc = encodeTc(17, 1, {}, seq);
    burst.insert(burst.end(), tc.begin(), tc.end());
  }
  return burst;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool GroundLink::until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  return client.receiveUntil(
      decoder,
      [&] {
        // Packets are moved before done() is asked, so the condition sees all that has been
        // decoded, including what an earlier wait left in the decoder.
        for (auto& p : decoder.take()) packets.push_back(std::move(p));
        return done();
      },
      deadline);
}

size_t GroundLink::count(uint8_t service, uint8_t subservice) const {
  size_t n = 0;
  for (const auto& p : packets) n += p.service == service && p.subservice == subservice;
  return n;
}

const TmView* GroundLink::first(uint8_t service, uint8_t subservice) const {
  for (const auto& p : packets) {
    if (p.service == service && p.subservice == subservice) return &p;
  }
  return nullptr;
}

const TmView* GroundLink::last(uint8_t service, uint8_t subservice) const {
  for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
    if (it->service == service && it->subservice == subservice) return &*it;
  }
  return nullptr;
}

const TmView* GroundLink::verification(const Bytes& tc, uint8_t sub) const {
  for (const auto& p : packets) {
    // A report names its telecommand by the first four bytes of that packet, the packet id and the
    // sequence control. Commands that must be told apart therefore need different sequence counts.
    if (p.service == 1 && p.subservice == sub && p.sourceData.size() >= 4 &&
        be16(p.sourceData, 0) == be16(tc, 0) && be16(p.sourceData, 2) == be16(tc, 2)) {
      return &p;
    }
  }
  return nullptr;
}

bool GroundLink::closed(const Bytes& tc) const {
  // 2, 4, 6 and 8 report a failure and 7 a successful completion. The successes 1, 3 and 5 are
  // left out because the command goes on after them.
  for (uint8_t sub : {2, 4, 6, 7, 8}) {
    if (reported(tc, sub)) return true;
  }
  return false;
}

std::vector<EventReport> GroundLink::events() const {
  std::vector<EventReport> out;
  for (const auto& p : packets) {
    // 14 bytes are the id (2) and then the reporter and two parameters (4 each), hence the offsets
    // 0, 2, 6 and 10.
    if (p.service != 5 || p.sourceData.size() != 14) continue;
    out.push_back({p.subservice, be16(p.sourceData, 0), be32(p.sourceData, 2),
                   be32(p.sourceData, 6), be32(p.sourceData, 10)});
  }
  return out;
}

std::optional<EventReport> GroundLink::event(uint16_t id) const {
  for (const auto& e : events()) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

std::optional<EventReport> GroundLink::event(uint16_t id, uint32_t reporter) const {
  for (const auto& e : events()) {
    if (e.id == id && e.reporter == reporter) return e;
  }
  return std::nullopt;
}

bool GroundLink::sendAndClose(const std::vector<Bytes>& tcs, std::chrono::milliseconds deadline) {
  for (const Bytes& tc : tcs) {
    if (!client.sendAll(tc)) return false;
  }
  // A refused command counts as closed too, so true does not mean success; a caller who needs that
  // asks for report 7.
  return until(
      [&] {
        for (const Bytes& tc : tcs) {
          if (!closed(tc)) return false;
        }
        return true;
      },
      deadline);
}

bool GroundLink::commandMode(uint32_t object, uint32_t mode, uint8_t submode,
                             uint16_t sequence, std::chrono::milliseconds deadline) {
  Bytes data = objectAnd(object, mode);
  data.push_back(submode);
  Bytes tc = encodeTc(200, 1, data, sequence);
  // Earlier mode replies stay in the list, so a new one shows only as a rise above this number,
  // which has to be taken before sending.
  size_t before = count(200, 6);
  if (!client.sendAll(tc)) return false;
  until([&] {
    return count(200, 6) > before || reported(tc, 2) || reported(tc, 4) || reported(tc, 8);
  }, deadline);
  // The wait also ends on a failure report, so its result says nothing and the count decides.
  return count(200, 6) > before;
}

bool GroundLink::askNext(std::vector<Housekeeping>& requests, std::vector<InFlight>& flights,
                         bool& pending) {
  pending = false;
  size_t open = 0;
  // Commands from earlier rounds still count against the limit. With six sets the first round
  // sends four, and after one fitting answer the next round sends the fifth.
  for (const InFlight& f : flights) open += f.waiting;
  for (size_t i = 0; i < requests.size(); i++) {
    const Housekeeping& r = requests[i];
    InFlight& f = flights[i];
    if (r.done) continue;
    // Set before the limit is checked, so a set that must wait its turn still keeps housekeeping()
    // going.
    pending = true;
    if (f.waiting || open >= HOUSEKEEPING_OPEN_COMMANDS) continue;
    f.tc = encodeTc(3, r.diagnostic ? 28 : 27, objectAnd(r.object, r.set), sequence++);
    // The search for the answer starts here, so an unfitting reply to an earlier request is not
    // taken again.
    f.from = packets.size();
    f.waiting = true;
    open++;
    if (!client.sendAll(f.tc)) return false;
  }
  return true;
}

bool GroundLink::settle(std::vector<Housekeeping>& requests, std::vector<InFlight>& flights,
                        bool& refused) {
  bool answered = false;
  for (size_t i = 0; i < requests.size(); i++) {
    Housekeeping& r = requests[i];
    InFlight& f = flights[i];
    if (r.done || !f.waiting) continue;
    for (uint8_t sub : {2, 4, 8}) {
      if (const TmView* failure = verification(f.tc, sub)) {
        // The flight stays open and the wait ends; housekeeping() then gives up on all sets at its
        // next look at `refused`.
        refused = true;
        problem << "set " << r.set << " of 0x" << std::hex << r.object << std::dec
                << " refused: " << hexText(failure->sourceData) << "\n";
      }
    }
    for (size_t k = f.from; k < packets.size(); k++) {
      const TmView& p = packets[k];
      // Subservice 25 answers request 27, and 26 answers the diagnostic 28. The reply starts with
      // the object and the set, four bytes each.
      if (p.service == 3 && p.subservice == (r.diagnostic ? 26 : 25) && p.sourceData.size() >= 8 &&
          be32(p.sourceData, 0) == r.object && be32(p.sourceData, 4) == r.set) {
        // Any matching reply frees the place. If it does not fit, `done` stays false and askNext()
        // sends the request again with a new sequence count.
        f.waiting = false;
        answered = true;
        if (r.fits(p.sourceData)) {
          r.reply = p.sourceData;
          r.done = true;
        }
        break;
      }
    }
  }
  return answered || refused;
}

bool GroundLink::housekeeping(std::vector<Housekeeping>& requests,
                              std::chrono::milliseconds deadline) {
  // flights[i] belongs to requests[i], so the order and number of requests must not change during
  // the exchange.
  std::vector<InFlight> flights(requests.size());
  auto end = std::chrono::steady_clock::now() + deadline;
  bool refused = false;
  for (;;) {
    bool pending = false;
    if (!askNext(requests, flights, pending)) return false;
    // Reached without waiting when every set is done, and for an empty list.
    if (!pending) return true;
    auto now = std::chrono::steady_clock::now();
    // Each wait gets only the time left, so the deadline covers all rounds together.
    if (refused || now >= end ||
        !until([&] { return settle(requests, flights, refused); },
               std::chrono::duration_cast<std::chrono::milliseconds>(end - now))) {
      for (const Housekeeping& r : requests) {
        if (!r.done) {
          problem << "set " << r.set << " of 0x" << std::hex << r.object << std::dec
                  << " not as expected\n";
        }
      }
      return false;
    }
  }
}

}  // namespace testsupport
