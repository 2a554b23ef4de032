/*
 * Plays a reaction wheel at byte level: each SPI transfer shifts reply or idle bytes out while the
 * bytes shifted in are collected into a frame. The closing flag makes the model pick the faults
 * for this exchange, check the CRC, build a decoded reply and encode it into `pending`, which
 * later transfers drain. A master therefore writes a whole command first and reads the answer with
 * further transfers, sending something other than a flag, since a flag opens a new command and
 * drops the reply. One mutex guards the state that the bus side and the setters and getters share.
 */
#include "sim/acs/ReactionWheelModel.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "framework/core/globalfunctions/CRC.h"

namespace sim {

namespace {

constexpr uint8_t FLAG = 0x7E;
constexpr uint8_t ESCAPE = 0x7D;
constexpr size_t MAX_FRAME = 64;
constexpr size_t OVERLONG_REPLY = 200;

// Lowest byte first: 0x1234 in 2 bytes becomes 34 12. Signed values are cast to uint32_t by the
// callers, so -2 goes out as FE FF FF FF.
void putLittle(std::vector<uint8_t>& out, uint32_t value, size_t bytes) {
  for (size_t k = 0; k < bytes; k++) {
    out.push_back(static_cast<uint8_t>(value >> (8 * k)));
  }
}

// The CRC covers everything already in `out`, so this must come after the last data byte and
// before escaping.
void putCrc(std::vector<uint8_t>& out) {
  const uint16_t crc = computeCrc16(out.data(), out.size(), 0xFFFF);
  putLittle(out, crc, 2);
}

bool crcOk(const std::vector<uint8_t>& frame) {
  // At least one command byte plus two CRC bytes. replyTo relies on this when it reads command[0]
  // and subtracts 3 from the size.
  if (frame.size() < 3) return false;
  const size_t n = frame.size();
  const uint16_t got = static_cast<uint16_t>(frame[n - 2] | (frame[n - 1] << 8));
  return got == computeCrc16(frame.data(), n - 2, 0xFFFF);
}

// Reads the rest of `text` from position `from`; base 0 takes decimal, 0x hexadecimal and
// leading-zero octal, so "reset0x10" gives 16. A missing number ("flags") or trailing characters
// ("late5ms") are refused.
bool number(const std::string& text, size_t from, unsigned long& value) {
  if (from >= text.size()) return false;
  char* end = nullptr;
  value = std::strtoul(text.c_str() + from, &end, 0);
  return *end == '\0';
}

bool parseOne(const std::string& item, WheelFaults& faults) {
  unsigned long value = 0;
  if (item == "none") {
    // Clears what earlier items set: "crc+none" leaves no fault, "none+crc" leaves the wrong CRC.
    faults = WheelFaults{};
  } else if (item == "silent") {
    faults.silent = true;
  } else if (item.rfind("flags", 0) == 0 && number(item, 5, value) && value > 0 && value < 64) {
    faults.leadingFlags = static_cast<unsigned>(value);
  } else if (item.rfind("late", 0) == 0 && number(item, 4, value) && value <= 60000) {
    faults.lateMs = static_cast<uint32_t>(value);
  } else if (item == "crc") {
    faults.wrongCrc = true;
  } else if (item == "result0") {
    faults.resultZero = true;
  } else if (item == "state0") {
    faults.stateZero = true;
  } else if (item.rfind("reset", 0) == 0 && number(item, 5, value) && value > 0 && value < 256) {
    faults.resetStatus = static_cast<uint8_t>(value);
  } else if (item == "7d41") {
    faults.invalidSubstitute = true;
  } else if (item == "short") {
    faults.shortFrame = true;
  } else if (item == "long") {
    faults.overlong = true;
  } else if (item == "garbage") {
    faults.garbageFirst = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool parseWheelFaults(const std::string& text, WheelFaults& faults) {
  std::stringstream items(text);
  std::string item;
  bool understood = true;
  while (std::getline(items, item, '+')) {
    // parseOne stands first so that it runs even after a failure: "crc+bogus+short" sets both
    // known faults and still returns false. An empty text changes nothing and returns true.
    understood = parseOne(item, faults) && understood;
  }
  return understood;
}

ReactionWheelModel::ReactionWheelModel(Sense powered) : powered(std::move(powered)) {}

void ReactionWheelModel::attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                                  platform::SimulatedSpiBus::SelectSense selected) {
  // The bus is handed a bare pointer, so the model must live as long as the bus can call it.
  bus.attach(name, std::move(selected), this);
}

void ReactionWheelModel::setFaults(const WheelFaults& newFaults) {
  std::lock_guard<std::mutex> guard(lock);
  faults = newFaults;
  // currentFaults prefers a source, so a source left in place would hide the fixed faults.
  faultSource = nullptr;
}

void ReactionWheelModel::setFaultSource(std::function<WheelFaults()> source) {
  std::lock_guard<std::mutex> guard(lock);
  faultSource = std::move(source);
}

void ReactionWheelModel::setTemperature(int32_t celsius) {
  std::lock_guard<std::mutex> guard(lock);
  temperature = celsius;
}

int32_t ReactionWheelModel::speed() const {
  std::lock_guard<std::mutex> guard(lock);
  return referenceSpeed;
}

uint16_t ReactionWheelModel::rampTime() const {
  std::lock_guard<std::mutex> guard(lock);
  return ramp;
}

uint32_t ReactionWheelModel::framesReceived() const {
  std::lock_guard<std::mutex> guard(lock);
  return frames;
}

uint32_t ReactionWheelModel::crcErrors() const {
  std::lock_guard<std::mutex> guard(lock);
  return crcFailures;
}

std::vector<std::vector<uint8_t>> ReactionWheelModel::commands() const {
  std::lock_guard<std::mutex> guard(lock);
  return history;
}

WheelFaults ReactionWheelModel::currentFaults() const {
  // Runs with `lock` already held by transfer; a source that calls back into a locking method of
  // this model would deadlock.
  return faultSource ? faultSource() : faults;
}

// What the wheel shifts out is chosen before it takes the byte shifted in: the byte that
// closes a command frame still meets an idle line.
void ReactionWheelModel::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                                  const platform::SpiBusSettings&) {
  const bool on = !powered || powered();
  std::lock_guard<std::mutex> guard(lock);
  if (!on || fault() == Fault::SILENT) {
    // Losing power or going silent forgets a half-received frame and an unsent reply, so the
    // master has to start again with an opening flag. Speed and counters stay.
    inFrame = false;
    escaped = false;
    received.clear();
    pending.clear();
    return;  // rx keeps the idle level
  }
  for (size_t k = 0; k < length; k++) {
    // Checked for each byte, so a late reply may begin in the middle of a transfer.
    const bool held = std::chrono::steady_clock::now() < lateUntil;
    if (silentNow) {
      rx[k] = 0xFF;
    } else if (!held && sent < pending.size()) {
      rx[k] = pending[sent++];
      // Only reply bytes count, not idle flags.
      bytesRead++;
    } else {
      rx[k] = FLAG;
    }
    takeByte(tx[k]);
  }
}

void ReactionWheelModel::takeByte(uint8_t byte) {
  // Data counts only between an opening and a closing flag. The closing flag does not open the
  // next frame: each command needs its own opening flag.
  if (!inFrame) {
    if (byte == FLAG) {
      // A new command: whatever was not sent of the last reply is dropped.
      inFrame = true;
      escaped = false;
      received.clear();
      pending.clear();
      sent = 0;
    }
    return;  // idle bytes between frames
  }
  bytesWritten++;
  if (byte == FLAG) {
    // Repeated opening flags are skipped: 7E 7E 01 ... 7E is one frame.
    if (!received.empty()) {
      inFrame = false;
      frameEnded();
    }
    return;
  }
  if (escaped) {
    escaped = false;
    // Undoes the escaping: 7D 5E is 7E and 7D 5D is 7D. After any other substitute the byte is
    // taken as it is.
    byte = byte == 0x5E ? FLAG : byte == 0x5D ? ESCAPE : byte;
  } else if (byte == ESCAPE) {
    escaped = true;
    return;
  }
  // Bytes beyond the limit are dropped, which bounds memory; the cut frame still goes to the CRC
  // check.
  if (received.size() < MAX_FRAME) {
    received.push_back(byte);
  }
}

void ReactionWheelModel::frameEnded() {
  frames++;
  // Recorded before the checks, so commands() also shows damaged frames and those a silent wheel
  // ignored. Only the latest 256 are kept.
  history.push_back(received);
  if (history.size() > 256) history.erase(history.begin());
  // Taken once per frame and passed on, so a changed fault source cannot alter a reply halfway.
  WheelFaults now = currentFaults();
  silentNow = now.silent;
  if (silentNow) return;
  if (!crcOk(received)) {
    crcFailures++;
    return;  // the wheel does not answer a damaged frame
  }
  std::vector<uint8_t> reply = replyTo(received, now);
  if (reply.empty()) return;
  queueReply(std::move(reply), now);
}

// Builds the decoded reply with its CRC. An unknown command or a wrong payload length leaves the
// switch by `break`, counts as invalid and returns empty, so the master reads only idle flags.
std::vector<uint8_t> ReactionWheelModel::replyTo(const std::vector<uint8_t>& command,
                                                 const WheelFaults& now) {
  const uint8_t id = command[0];
  const size_t payload = command.size() - 3;
  std::vector<uint8_t> reply{id, static_cast<uint8_t>(now.resultZero ? 0 : 1)};
  const uint8_t state = now.stateZero ? 0 : STATE_RUNNING;
  // A reset status is reported until command 3 stores it in `clearedReset`: with resetStatus 5,
  // command 2 answers 5, and 0 after command 3. Once the fault is gone the memory is wiped, so a
  // later 5 shows again.
  const uint8_t reset = now.resetStatus != clearedReset ? now.resetStatus : 0;
  if (now.resetStatus == 0) clearedReset = 0;
  replies++;
  switch (id) {
    case 1:
    case 3:
    case 5:
      if (payload != 0) break;
      if (id == 3) clearedReset = now.resetStatus;
      executed++;
      putCrc(reply);
      return reply;
    case 2:
      if (payload != 0) break;
      reply.push_back(reset);
      putCrc(reply);
      return reply;
    case 4:
      if (payload != 0) break;
      // Both speed fields carry the same value: the model keeps one speed, and the ramp time does
      // not delay it.
      putLittle(reply, static_cast<uint32_t>(referenceSpeed), 4);
      putLittle(reply, static_cast<uint32_t>(referenceSpeed), 4);
      reply.push_back(state);
      reply.push_back(clcMode);
      putCrc(reply);
      return reply;
    case 6:
      if (payload != 6) break;
      // Little-endian and signed: F4 01 00 00 is 500, 18 FC FF FF is -1000. The cast on the top
      // byte avoids shifting into the sign bit of an int.
      referenceSpeed = static_cast<int32_t>(command[1] | (command[2] << 8) | (command[3] << 16) |
                                            (static_cast<uint32_t>(command[4]) << 24));
      ramp = static_cast<uint16_t>(command[5] | (command[6] << 8));
      executed++;
      putCrc(reply);
      return reply;
    case 8:
      if (payload != 0) break;
      putLittle(reply, static_cast<uint32_t>(temperature), 4);
      putCrc(reply);
      return reply;
    case 9: {
      if (payload != 0) break;
      reply.push_back(reset);
      putLittle(reply, static_cast<uint32_t>(temperature), 4);
      putLittle(reply, static_cast<uint32_t>(temperature - 2), 4);
      putLittle(reply, 1013, 4);
      reply.push_back(state);
      reply.push_back(clcMode);
      putLittle(reply, static_cast<uint32_t>(referenceSpeed), 4);
      putLittle(reply, static_cast<uint32_t>(referenceSpeed), 4);
      // Sampled before this reply is queued: `bytesWritten` already includes this command,
      // `bytesRead` not yet its answer.
      const uint32_t counters[16] = {crcFailures, 0, invalidCommands, executed, replies, 0, 0, 0,
                                     0, 0, 0, 0, bytesWritten, bytesRead, 0, 0};
      for (uint32_t counter : counters) putLittle(reply, counter, 4);
      putCrc(reply);
      return reply;
    }
    default:
      break;
  }
  invalidCommands++;
  return {};
}

// Damages the decoded reply first, then escapes it, so even faulty contents are framed properly.
// The remaining faults act on the encoded bytes.
void ReactionWheelModel::queueReply(std::vector<uint8_t> decoded, const WheelFaults& now) {
  uint32_t lateMs = now.lateMs;
  switch (fault()) {
    case Fault::CORRUPT:
      // The CRC was computed before this change, so it no longer matches.
      decoded[0] = static_cast<uint8_t>(~decoded[0]);
      break;
    case Fault::LATE:
      // The longer of the two delays wins.
      lateMs = std::max(lateMs, delayMs());
      break;
    default:
      break;
  }
  if (now.wrongCrc) decoded.back() ^= 0xFF;
  // A bare acknowledgement of 4 bytes (command, result, CRC) shrinks to its command byte.
  if (now.shortFrame) decoded.resize(decoded.size() > 3 ? decoded.size() - 3 : 1);
  if (now.overlong) decoded.resize(OVERLONG_REPLY, 0x11);
  pending.assign(now.leadingFlags, FLAG);
  for (size_t k = 0; k < decoded.size(); k++) {
    if (now.invalidSubstitute && k == 2) {
      pending.push_back(ESCAPE);
      pending.push_back(0x41);
    }
    const uint8_t byte = decoded[k];
    if (byte == FLAG || byte == ESCAPE) {
      pending.push_back(ESCAPE);
      pending.push_back(byte == FLAG ? 0x5E : 0x5D);
    } else {
      pending.push_back(byte);
    }
  }
  pending.push_back(FLAG);
  // The closing flag guarantees that there is a first byte. With "flags2+garbage" the line starts
  // 00 7E.
  if (now.garbageFirst) pending[0] = 0x00;
  sent = 0;
  // Flags become zero too, but the length stays, so idle flags follow after the same number of
  // bytes.
  if (fault() == Fault::STUCK_LOW) pending.assign(pending.size(), 0x00);
  lateUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(lateMs);
}

}  // namespace sim
