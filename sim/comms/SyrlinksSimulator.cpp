/*
 * Answers the radio's framed text protocol on a pseudo-terminal. Bytes from the line go through
 * respond to cutAndAnswer, which collects them in `pending`, cuts out complete frames and, while
 * the radio is powered, passes each through answer and then applyFault. The registers, receiver
 * status, fault settings and frame history are shared by the line's callback and the test calls,
 * so they are used under `lock`. The handled count is atomic, which lets waitForHandled poll
 * without holding up the line.
 */
#include "sim/comms/SyrlinksSimulator.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "framework/core/objectmanager/ObjectManager.h"

namespace syrlinkssim {

namespace {

constexpr uint8_t LCL_CONFIG = 0x07;
constexpr uint8_t TX_STATUS = 0x40;
constexpr uint8_t TX_WAVEFORM = 0x44;
constexpr uint8_t TX_AGC_HIGH = 0x46;
constexpr uint8_t TX_AGC_LOW = 0x47;
constexpr uint8_t TEMP_PA_HIGH = 0xC0;
constexpr uint8_t TEMP_BASEBAND_LOW = 0xC3;
// The longest frame the radio takes; a '<' without its '>' within this is dropped.
constexpr size_t MAX_FRAME = 64;

// Pads with zeros to `digits` but never shortens: 0x2A with four digits gives "002A", while a
// value that is too large prints longer. Callers with 24-bit fields therefore mask them first.
std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "%0*X", digits, value);
  return text;
}

// -1 for a character that is no upper-case hexadecimal digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails when the text is too short or holds a lower-case digit. On failure `value` may hold a
// partial result, so it counts only when true is returned.
bool parseHex(const std::string& text, size_t at, size_t digits, uint32_t& value) {
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < digits; i++) {
    int v = hexValue(text[at + i]);
    if (v < 0) return false;
    value = value * 16 + static_cast<uint32_t>(v);
  }
  return true;
}

}  // namespace

// CRC-16 with polynomial 0x1021, start value 0 and no final inversion. Each byte enters at the top
// of the register and is shifted out highest bit first.
uint16_t crc16(const std::string& text) {
  uint16_t crc = 0;
  for (unsigned char c : text) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::string frame(char letter, const std::string& data) {
  char count[3];
  // The remainder keeps the count at two digits, which is all that the buffer and the frame format
  // have room for.
  std::snprintf(count, sizeof(count), "%02u", static_cast<unsigned>(data.size() % 100));
  std::string head = std::string("<") + letter + count + ":" + data + ":";
  // The CRC covers everything from '<' up to and including the second ':'. An acknowledge with
  // status '0' is thus "<A01:0:", four CRC digits and '>', 12 characters in all.
  return head + hex(crc16(head), 4) + ">";
}

std::string ackFrame(char status) { return frame('A', std::string(1, status)); }

std::string registerFrame(uint8_t value) { return frame('R', hex(value, 2)); }

std::string rxStatusFrame(const RxStatus& rx) {
  // The field widths add up to 38 digits, so the frame starts with "<E38:". The masks keep the
  // 32-bit members to six digits; a longer field would shift all those after it.
  return frame('E', hex(rx.status, 2) + hex(rx.sensitivity & 0xFFFFFF, 6) +
                        hex(rx.frequencyShift & 0xFFFFFF, 6) + hex(rx.iqPower, 4) +
                        hex(rx.agc, 4) + hex(rx.skipped, 2) + hex(rx.demodEb & 0xFFFFFF, 6) +
                        hex(rx.demodN0 & 0xFFFFFF, 6) + hex(rx.dataRate, 2));
}

SyrlinksSimulator::SyrlinksSimulator(ObjectId switcherId) : SyrlinksSimulator(nullptr) {
  this->switcherId = switcherId;
}

SyrlinksSimulator::SyrlinksSimulator(PowerSwitchIF* switcher) : switcher(switcher) {
  registers[LCL_CONFIG] = 0x00;
  registers[TX_STATUS] = 0x00;
  registers[TX_WAVEFORM] = 0x01;
  registers[TX_AGC_HIGH] = 0x12;
  registers[TX_AGC_LOW] = 0x34;
  // 0x029C is 16.96 °C on both boards.
  registers[0xC0] = 0x02;
  registers[0xC1] = 0x9C;
  registers[0xC2] = 0x02;
  registers[0xC3] = 0x9C;
}

SyrlinksSimulator::~SyrlinksSimulator() { stop(); }

bool SyrlinksSimulator::start() {
  if (!pty.open(LINE)) {
    return false;
  }
  pty.start([this](const uint8_t* data, size_t length) { return respond(data, length); });
  return true;
}

void SyrlinksSimulator::stop() { pty.closeLine(); }

void SyrlinksSimulator::injectFault(ReplyFault newFault, int count, char status) {
  std::lock_guard<std::mutex> guard(lock);
  fault = newFault;
  faultCount = count;
  errorStatus = status;
}

void SyrlinksSimulator::setWriteLog(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock);
  writeLog = path;
}

uint8_t SyrlinksSimulator::readRegister(uint8_t address) const {
  std::lock_guard<std::mutex> guard(lock);
  return registers[address];
}

void SyrlinksSimulator::setRegister(uint8_t address, uint8_t value) {
  std::lock_guard<std::mutex> guard(lock);
  registers[address] = value;
}

void SyrlinksSimulator::setRxStatus(const RxStatus& newRx) {
  std::lock_guard<std::mutex> guard(lock);
  rx = newRx;
}

void SyrlinksSimulator::setTemperatures(uint16_t powerAmplifierRaw, uint16_t basebandRaw) {
  std::lock_guard<std::mutex> guard(lock);
  // The high byte goes to the lower address: raw 0x029C puts 0x02 into 0xC0 and 0x9C into 0xC1.
  registers[0xC0] = static_cast<uint8_t>(powerAmplifierRaw >> 8);
  registers[0xC1] = static_cast<uint8_t>(powerAmplifierRaw);
  registers[0xC2] = static_cast<uint8_t>(basebandRaw >> 8);
  registers[0xC3] = static_cast<uint8_t>(basebandRaw);
}

std::vector<std::string> SyrlinksSimulator::framesReceived() const {
  std::lock_guard<std::mutex> guard(lock);
  return frames.kept();
}

size_t SyrlinksSimulator::frameCount() const {
  std::lock_guard<std::mutex> guard(lock);
  return frames.count();
}

uint32_t SyrlinksSimulator::badFrames() const {
  std::lock_guard<std::mutex> guard(lock);
  return bad;
}

bool SyrlinksSimulator::waitForHandled(size_t count, uint32_t timeoutMs) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // `count` is a total since construction, not since this call, so the wait ends at once when that
  // many frames were already handled.
  while (handledFrames.load() < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool SyrlinksSimulator::powered() {
  // Once found, the switcher is kept. While it is missing, each frame repeats the lookup and the
  // radio stays off.
  if (switcher == nullptr && switcherId != NO_OBJECT) {
    switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
    if (switcher == nullptr) return false;
  }
  return switcher == nullptr ||
         switcher->getSwitchState(POWER_SWITCH) == PowerSwitchIF::SWITCH_STATE_ON;
}

bool SyrlinksSimulator::readable(uint8_t address) const {
  return address == LCL_CONFIG || address == TX_STATUS || address == TX_WAVEFORM ||
         address == TX_AGC_HIGH || address == TX_AGC_LOW ||
         (address >= TEMP_PA_HIGH && address <= TEMP_BASEBAND_LOW);
}

// Frames may arrive split over reads or several in one: the line is cut at '<' and '>'.
std::vector<uint8_t> SyrlinksSimulator::respond(const uint8_t* data, size_t length) {
  size_t cut = 0;
  // The lock is released when this returns, so writing to the line does not block calls that read
  // or change the simulator's state.
  std::string replies = cutAndAnswer(data, length, cut);
  // Sent here rather than by the line's reader, so that a frame counts as handled only once
  // its answer is on the line (or was withheld).
  if (!replies.empty()) pty.send(replies);
  handledFrames += static_cast<uint32_t>(cut);
  return {};
}

std::string SyrlinksSimulator::cutAndAnswer(const uint8_t* data, size_t length, size_t& cut) {
  std::string replies;
  std::lock_guard<std::mutex> guard(lock);
  pending.append(reinterpret_cast<const char*>(data), length);
  while (true) {
    // Text before the first '<' cannot belong to a frame and is dropped; without any '<' all of it
    // goes.
    size_t start = pending.find('<');
    if (start == std::string::npos) {
      pending.clear();
      break;
    }
    pending.erase(0, start);
    size_t end = pending.find('>');
    if (end == std::string::npos) {
      // Only the '<' is removed, so another '<' in the text behind it can still start a frame at
      // the next call.
      if (pending.size() > MAX_FRAME) pending.erase(0, 1);
      break;
    }
    std::string received = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    // Recorded and counted before the power check, so the history also shows frames that an
    // unpowered radio left unanswered.
    frames.add(received);
    cut++;
    // An unpowered radio hears nothing.
    if (!powered()) continue;
    replies += applyFault(answer(received));
  }
  return replies;
}

// Checks form, length, CRC and content in that order, and the first failure decides the status:
// '4' for form or length, '6' for the CRC, '2' for a malformed register payload, '5' for an
// unknown command, a refused register or a wrong 'C' payload. Only '4' and '6' count as bad
// frames. The caller holds the lock.
std::string SyrlinksSimulator::answer(const std::string& received) {
  // '<', letter, two decimal digits, ':', data, ':', four CRC digits, '>'.
  if (received.size() < 11 || received[4] != ':' || received[2] < '0' || received[2] > '9' ||
      received[3] < '0' || received[3] > '9') {
    bad++;
    return ackFrame('4');
  }
  size_t count = static_cast<size_t>((received[2] - '0') * 10 + (received[3] - '0'));
  // A frame is its data plus 11 characters: a register read with count 2 has 13, with the second
  // ':' at index 7 and the CRC from index 8. Testing the size first keeps that index inside the
  // text.
  if (received.size() != count + 11 || received[5 + count] != ':') {
    bad++;
    return ackFrame('4');
  }
  uint32_t crc = 0;
  std::string head = received.substr(0, 6 + count);
  if (!parseHex(received, 6 + count, 4, crc) || crc != crc16(head)) {
    bad++;
    return ackFrame('6');
  }
  std::string payload = received.substr(5, count);
  uint32_t address = 0;
  uint32_t value = 0;
  switch (received[1]) {
    case 'C':
      return payload == "5A5A" ? ackFrame('0') : ackFrame('5');
    case 'E':
      return rxStatusFrame(rx);
    case 'R':
      if (count != 2 || !parseHex(payload, 0, 2, address)) return ackFrame('2');
      if (!readable(static_cast<uint8_t>(address))) return ackFrame('5');
      return registerFrame(registers[address]);
    case 'W':
      if (count != 4 || !parseHex(payload, 0, 2, address) || !parseHex(payload, 2, 2, value)) {
        return ackFrame('2');
      }
      if (address != LCL_CONFIG && address != TX_STATUS) return ackFrame('5');
      registers[address] = static_cast<uint8_t>(value);
      // The file is opened and closed for each write, so the line is handed over before the
      // acknowledge goes out.
      if (!writeLog.empty()) {
        std::ofstream(writeLog, std::ios::app)
            << "register 0x" << hex(address, 2) << " := 0x" << hex(value, 2) << "\n";
      }
      return ackFrame('0');
    default:
      return ackFrame('5');
  }
}

std::string SyrlinksSimulator::applyFault(std::string reply) {
  if (fault == ReplyFault::NONE || faultCount == 0) {
    return reply;
  }
  // A negative count is left alone and so never runs out; a count of 2 spoils two replies, after
  // which the fault is cleared below.
  if (faultCount > 0) faultCount--;
  switch (fault) {
    case ReplyFault::CRC_DIGIT: {
      // The last CRC digit, just before the '>'. A '0' becomes '1' and any other digit '0', so it
      // is sure to change.
      char& digit = reply[reply.size() - 2];
      digit = digit == '0' ? '1' : '0';
      break;
    }
    case ReplyFault::DROP_START:
      reply.erase(0, 1);
      break;
    case ReplyFault::START_X:
      reply[0] = 'X';
      break;
    case ReplyFault::LETTER_Z:
      reply[1] = 'Z';
      break;
    case ReplyFault::ERROR_STATUS:
      reply = ackFrame(errorStatus);
      break;
    case ReplyFault::SHORT:
      // Takes off the '>' and the last two CRC digits, leaving a frame without an end.
      reply.resize(reply.size() - 3);
      break;
    case ReplyFault::RX_STATUS:
      reply = rxStatusFrame(rx);
      break;
    case ReplyFault::NON_HEX: {
      // A well-formed frame with a correct CRC whose first data character is no digit.
      std::string data = reply.substr(5, reply.size() - 11);
      // The data starts at index 5 and is 11 characters shorter than the frame: a register reply
      // carrying "9C" becomes one carrying "GC".
      if (!data.empty()) data[0] = 'G';
      reply = frame(reply[1], data);
      break;
    }
    default:
      break;
  }
  if (faultCount == 0) fault = ReplyFault::NONE;
  return reply;
}

}  // namespace syrlinkssim
