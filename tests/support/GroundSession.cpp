#include "tests/support/GroundSession.h"

namespace testsupport {

bool GroundSession::start() {
  return ruza.waitForOutput("Tasks started..") &&
         client.connectTo(GROUND_PORT, std::chrono::seconds(10));
}

bool GroundSession::until(const std::function<bool()>& done,
                          std::chrono::milliseconds deadline) {
  return client.receiveUntil(
      decoder,
      [&] {
        for (auto& p : decoder.take()) packets.push_back(std::move(p));
        return done();
      },
      deadline);
}

size_t GroundSession::count(uint8_t service, uint8_t subservice) const {
  size_t n = 0;
  for (const auto& p : packets) n += p.service == service && p.subservice == subservice;
  return n;
}

const TmView* GroundSession::verification(const Bytes& tc, uint8_t sub) const {
  for (const auto& p : packets) {
    if (p.service == 1 && p.subservice == sub && p.sourceData.size() >= 4 &&
        be16(p.sourceData, 0) == be16(tc, 0) && be16(p.sourceData, 2) == be16(tc, 2)) {
      return &p;
    }
  }
  return nullptr;
}

bool GroundSession::sendAndComplete(const Bytes& tc, std::chrono::milliseconds deadline) {
  if (!client.sendAll(tc)) return false;
  return until([&] { return reported(tc, 7) || reported(tc, 8) || reported(tc, 2); },
               deadline);
}

const TmView* GroundSession::first(uint8_t service, uint8_t subservice) const {
  for (const auto& p : packets) {
    if (p.service == service && p.subservice == subservice) return &p;
  }
  return nullptr;
}

const TmView* GroundSession::last(uint8_t service, uint8_t subservice) const {
  for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
    if (it->service == service && it->subservice == subservice) return &*it;
  }
  return nullptr;
}

bool GroundSession::commandMode(uint32_t object, uint32_t mode, uint8_t submode,
                                uint16_t sequence) {
  Bytes data;
  putBe32(data, object);
  putBe32(data, mode);
  data.push_back(submode);
  Bytes tc = encodeTc(200, 1, data, sequence);
  size_t before = count(200, 6);
  if (!client.sendAll(tc)) return false;
  until([&] { return count(200, 6) > before || reported(tc, 8) || reported(tc, 2); });
  return count(200, 6) > before;
}

}  // namespace testsupport
