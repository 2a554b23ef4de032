#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "sim/framework/PtyDevice.h"

// The Syrlinks radio's housekeeping port as the radio sees it: the master side of a real
// pseudo-terminal linked at "/dev/ul-syrlinks". It cuts '<' ... '>' frames out of the line,
// checks each with its own CRC code, and answers A (acknowledge), E (receiver status) and R
// (register) frames while its power switch reads on. Its registers: 0x07 (LCL configuration)
// and 0x40 (TX status) writable; 0x44 (waveform), 0x46 and 0x47 (TX AGC), 0xC0-0xC3 (the
// power amplifier and baseband temperatures) read-only.
namespace syrlinkssim {

// What the radio does wrong with its next replies.
enum class ReplyFault : uint8_t {
  NONE,
  CRC_DIGIT,     // one digit of the CRC field is changed
  DROP_START,    // the '<' is left out
  START_X,       // an 'X' stands in place of the '<'
  LETTER_Z,      // the type letter is 'Z'
  ERROR_STATUS,  // every frame is answered by an acknowledge with the set error status
  SHORT,         // the last characters are cut off
  RX_STATUS,     // every frame is answered by a receiver status frame
  NON_HEX,       // the first data character is 'G'
};

// The receiver status registers as the E frame carries them.
struct RxStatus {
  uint8_t status = 0x11;
  uint32_t sensitivity = 0x001234;
  uint32_t frequencyShift = 0xFFFFF0;
  uint16_t iqPower = 0x0102;
  uint16_t agc = 0x0304;
  uint8_t skipped = 0x00;
  uint32_t demodEb = 0x00ABCD;
  uint32_t demodN0 = 0x000123;
  uint8_t dataRate = 0x05;
};

// The radio's own frame code, written apart from the flight side's.
uint16_t crc16(const std::string& text);
// '<', letter, the data count as two decimal digits, ':', data, ':', the CRC, '>'.
std::string frame(char letter, const std::string& data);
std::string ackFrame(char status);
std::string registerFrame(uint8_t value);
std::string rxStatusFrame(const RxStatus& rx);

class SyrlinksSimulator {
 public:
  static constexpr const char* LINE = "/dev/ul-syrlinks";
  static constexpr uint8_t POWER_SWITCH = 1;

  // Without a switcher the radio is always on.
  explicit SyrlinksSimulator(PowerSwitchIF* switcher = nullptr);
  // The switcher is the object of that id, looked up at the first frame: the radio hears
  // nothing before the flight side's objects exist, and is off while that object is missing.
  explicit SyrlinksSimulator(ObjectId switcherId);
  ~SyrlinksSimulator();

  // Opens the line and starts answering; false when the pseudo-terminal or its link failed.
  bool start();
  void stop();

  // The next `count` replies carry the fault (-1: every reply until told otherwise).
  void injectFault(ReplyFault fault, int count = -1, char errorStatus = '3');
  // Silence or lateness of the line itself (the device base's faults).
  sim::PtyDevice& line() { return pty; }

  // Each accepted register write is appended to this file as "register 0xAA := 0xVV".
  void setWriteLog(const std::string& path);

  uint8_t readRegister(uint8_t address) const;
  void setRegister(uint8_t address, uint8_t value);
  void setRxStatus(const RxStatus& rx);
  // Sets registers 0xC0-0xC3 from two raw values.
  void setTemperatures(uint16_t powerAmplifierRaw, uint16_t basebandRaw);

  // The frames received in order as text (the first KeptHistory keeps); and the count of frames
  // with a bad CRC or form.
  std::vector<std::string> framesReceived() const;
  // Every frame received, kept or not.
  size_t frameCount() const;
  uint32_t badFrames() const;
  // Frames cut from the line whose answer was sent or withheld.
  uint32_t handled() const { return handledFrames.load(); }
  // Waits until `count` frames were handled; false at the deadline.
  bool waitForHandled(size_t count, uint32_t timeoutMs) const;

 private:
  std::vector<uint8_t> respond(const uint8_t* data, size_t length);
  std::string cutAndAnswer(const uint8_t* data, size_t length, size_t& cut);
  std::string answer(const std::string& received);
  std::string applyFault(std::string reply);
  bool powered();
  bool readable(uint8_t address) const;

  PowerSwitchIF* switcher = nullptr;
  ObjectId switcherId = NO_OBJECT;
  sim::PtyDevice pty;
  mutable std::mutex lock;
  std::vector<uint8_t> registers = std::vector<uint8_t>(256, 0);
  RxStatus rx;
  std::string pending;
  std::string writeLog;
  sim::KeptHistory<std::string> frames;
  uint32_t bad = 0;
  ReplyFault fault = ReplyFault::NONE;
  int faultCount = 0;
  char errorStatus = '3';
  std::atomic<uint32_t> handledFrames{0};
};

}  // namespace syrlinkssim
