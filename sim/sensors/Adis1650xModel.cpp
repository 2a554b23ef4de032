/*
 * Answers SPI words from a register map, each reply one word late. selectChanged fixes the faults
 * for a selection; transfer then decodes each word and hands it to readRegister, writeByte or
 * fillBurst, while nextAnswer carries the reply over to the next word. One lock covers all of this
 * state. The fault and sample sources are called with it held, so they must not call the model's
 * locking methods.
 */
#include "sim/sensors/Adis1650xModel.h"

#include <sstream>

namespace sim {

namespace {

constexpr uint8_t DIAG_STAT = 0x02;
constexpr uint8_t FILT_CTRL = 0x5C;
constexpr uint8_t MSC_CTRL = 0x60;
constexpr uint8_t DEC_RATE = 0x64;
constexpr uint8_t GLOB_CMD = 0x68;
constexpr uint8_t PROD_ID = 0x72;
constexpr uint16_t BURST_WORD = 0x6800;
constexpr uint16_t IDLE = 0xFFFF;
constexpr uint16_t WRONG_PRODUCT_ID = 16000;
// The command word's 2 bytes, then 10 words: status, 3 rates, 3 accelerations, temperature,
// counter and checksum.
constexpr size_t BURST_BYTES = 22;

// How long each GLOB_CMD function keeps the sensor busy.
uint32_t busyMs(uint16_t function) {
  switch (function) {
    case 0x0002:
      return 136;
    case 0x0004:
      return 24;
    case 0x0008:
      return 70;
    case 0x0010:
      return 30;
    case 0x0080:
      return 255;
    default:
      return 0;
  }
}

void putWord(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

bool parseOne(const std::string& item, AdisFaults& faults) {
  if (item == "none") {
    // Drops the items before it as well: "silent+none+early" leaves only early.
    faults = AdisFaults{};
  } else if (item == "silent") {
    faults.silent = true;
  } else if (item == "wrong-id") {
    faults.wrongProductId = true;
  } else if (item == "checksum") {
    faults.badChecksum = true;
  } else if (item == "burst-sel") {
    faults.mscCtrlBits |= 1u << 8;
  } else if (item == "burst32") {
    faults.mscCtrlBits |= 1u << 9;
  } else if (item == "early") {
    faults.early = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Adds to the faults already set in `faults`, and empty items are skipped.
bool parseAdisFaults(const std::string& text, AdisFaults& faults) {
  std::stringstream items(text);
  std::string item;
  bool understood = true;
  while (std::getline(items, item, '+')) {
    // parseOne stands before the && so that the items after an unknown one are still applied.
    if (!item.empty()) understood = parseOne(item, faults) && understood;
  }
  return understood;
}

Adis1650xModel::Adis1650xModel(uint16_t productId, Sense powered) : powered(std::move(powered)) {
  sampleSource = [] { return Sample{}; };
  // Registers are kept low byte first: 16505 is 0x4079, so 0x79 goes to 0x72 and 0x40 to 0x73.
  registers[PROD_ID] = static_cast<uint8_t>(productId);
  registers[PROD_ID + 1] = static_cast<uint8_t>(productId >> 8);
  registers[MSC_CTRL] = 0xC1;
  registers[FILT_CTRL] = 0x04;
  registers[DEC_RATE] = 0x00;
}

void Adis1650xModel::attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                              platform::SimulatedSpiBus::SelectSense selected) {
  bus.attach(name, std::move(selected), this);
}

void Adis1650xModel::setFaults(const AdisFaults& newFaults) {
  std::lock_guard<std::mutex> guard(lock);
  faults = newFaults;
  // selectChanged prefers a source, so it has to go for these faults to count from the next
  // selection.
  faultSource = nullptr;
}

void Adis1650xModel::setFaultSource(std::function<AdisFaults()> source) {
  std::lock_guard<std::mutex> guard(lock);
  faultSource = std::move(source);
}

void Adis1650xModel::setSampleSource(std::function<Sample()> source) {
  std::lock_guard<std::mutex> guard(lock);
  sampleSource = std::move(source);
}

uint16_t Adis1650xModel::registerValue(uint8_t address) const {
  std::lock_guard<std::mutex> guard(lock);
  return readRegister(address, activeFaults);
}

std::vector<uint16_t> Adis1650xModel::functionsRun() const {
  std::lock_guard<std::mutex> guard(lock);
  return functions;
}

uint16_t Adis1650xModel::dataCounter() const {
  std::lock_guard<std::mutex> guard(lock);
  return counter;
}

void Adis1650xModel::selectChanged(bool selected) {
  if (!selected) return;
  std::lock_guard<std::mutex> guard(lock);
  firstWordOfSelection = true;
  // Taken once, so a fault cannot change in the middle of a selection.
  activeFaults = faultSource ? faultSource() : faults;
}

bool Adis1650xModel::busy() const { return std::chrono::steady_clock::now() < busyUntil; }

uint16_t Adis1650xModel::readRegister(uint8_t address, const AdisFaults& active) const {
  // Bit 0 is cleared, so an odd address reads the word it lies in; without bit 7, low + 1 is at
  // most 127, the last register.
  const uint8_t low = address & 0x7E;
  uint16_t value = static_cast<uint16_t>(registers[low] | (registers[low + 1] << 8));
  if (low == PROD_ID && active.wrongProductId) value = WRONG_PRODUCT_ID;
  // ORed in on reading only, so a write to the register cannot clear these bits.
  if (low == MSC_CTRL) value |= active.mscCtrlBits;
  return value;
}

void Adis1650xModel::writeByte(uint8_t address, uint8_t value) {
  // DIAG_STAT and PROD_ID are read-only.
  if (address >= sizeof(registers) || (address & 0x7E) == DIAG_STAT ||
      (address & 0x7E) == PROD_ID) {
    return;
  }
  registers[address] = value;
  if (address == GLOB_CMD + 1) {
    // The low byte has to be written first: 0x02 to 0x68, then 0x00 to 0x69 runs 0x0002 and keeps
    // the sensor busy for 136 ms.
    const uint16_t function = static_cast<uint16_t>(registers[GLOB_CMD] | (value << 8));
    functions.push_back(function);
    busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs(function));
  }
}

void Adis1650xModel::fillBurst(uint8_t* rx, size_t length, const AdisFaults& active) {
  // A transfer too short for the whole burst takes no sample and leaves the counter alone.
  if (length < BURST_BYTES) return;
  const Sample sample = sampleSource ? sampleSource() : Sample{};
  uint8_t* at = rx + 2;
  putWord(at, readRegister(DIAG_STAT, active));
  for (size_t k = 0; k < 3; k++) putWord(at + 2 + 2 * k, static_cast<uint16_t>(sample.rate[k]));
  for (size_t k = 0; k < 3; k++) {
    putWord(at + 8 + 2 * k, static_cast<uint16_t>(sample.acceleration[k]));
  }
  putWord(at + 14, static_cast<uint16_t>(sample.temperature));
  putWord(at + 16, ++counter);
  uint16_t sum = 0;
  // Adds bytes, not words, without the command word and the checksum. The default sample with
  // counter 1 gives 1218, sent as 0x04C2.
  for (size_t k = 2; k < 20; k++) sum = static_cast<uint16_t>(sum + rx[k]);
  putWord(rx + 20, static_cast<uint16_t>(sum + (active.badChecksum ? 1 : 0)));
}

void Adis1650xModel::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                              const platform::SpiBusSettings& settings) {
  (void)settings;
  // Returning here leaves rx as the caller filled it.
  if (!powered() || fault() == Fault::SILENT) return;
  std::lock_guard<std::mutex> guard(lock);
  const AdisFaults active = activeFaults;
  if (active.silent) return;
  for (size_t at = 0; at + 1 < length; at += 2) {
    const uint16_t word = static_cast<uint16_t>((tx[at] << 8) | tx[at + 1]);
    const bool first = firstWordOfSelection;
    // Cleared even when the word meets a busy sensor, so a later 0x6800 in this selection is a
    // plain register read.
    firstWordOfSelection = false;
    if (busy()) {
      // The word is dropped: a write has no effect, and a waiting nextAnswer stays for the first
      // word after the busy time.
      putWord(rx + at, IDLE);
      continue;
    }
    if (first && at == 0 && word == BURST_WORD) {
      putWord(rx, nextAnswer);
      nextAnswer = IDLE;
      fillBurst(rx, length, active);
      return;
    }
    // A write is answered with 0 in the next word.
    uint16_t answer = 0;
    if ((tx[at] & 0x80) != 0) {
      writeByte(tx[at] & 0x7F, tx[at + 1]);
    } else {
      answer = readRegister(tx[at], active);
    }
    if (active.early) {
      putWord(rx + at, answer);
      nextAnswer = 0;
    } else {
      putWord(rx + at, nextAnswer);
      // Sending 0x7200 and then 0x0000 returns the older answer first and the product ID second.
      nextAnswer = answer;
    }
  }
}

}  // namespace sim
