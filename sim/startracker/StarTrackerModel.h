#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "sim/framework/PtyDevice.h"
#include "sim/framework/WatchedFile.h"
#include "sim/startracker/StrFramer.h"

// The star tracker as its serial line sees it: the master side of a real pseudo-terminal
// linked at "/dev/ul-str". It cuts request frames out of the line with its own framer and
// answers them while its power switch reads on. After each power-on its bootloader runs; BOOT
// starts the firmware and REBOOT the bootloader, each after the boot time, unanswered and
// silent meanwhile.
//
// Both programs answer the version telemetry (program 1 or 2), ping (the id echoed), checksum
// (region, address and length echoed, a checksum of the flash) and action 15, and the transfer
// actions: a flash of 16 regions of 0x20000 bytes, each locked until unlocked with its code,
// erased to 0xFF (taking the erase time) and then written; reads echo region, address and
// length; an image of 4095 blocks of 1024 bytes to download, and a store of uploaded blocks. The firmware
// answers the other telemetry with its settable data, stores set-parameter values and returns
// the first bytes of them to a get-parameter request; the bootloader gives those status 5 and
// leaves get-parameter unanswered.
namespace strsim {

enum class Program : uint8_t { BOOTLOADER = 1, FIRMWARE = 2 };

// What the model does wrong with its next replies.
enum class ReplyFault : uint8_t {
  NONE,
  SILENT,         // no reply
  LATE,           // the reply after `value` ms
  GARBAGE_FIRST,  // three bytes that are no frame before the reply
  WRONG_HASH,     // one hash bit flipped
  TOO_SHORT,      // four bytes between the delimiters
  WRONG_LEAD,     // lead byte 0x22 (hashed as sent)
  SPLIT,          // the reply in two writes, cut after `value` bytes (0: in the middle)
  TWO_IN_ONE,     // the reply twice in one write
  ERROR_STATUS,   // status `value` in a reply that has one
  DATA_SHORT,     // the last `value` bytes of the content left out
  UNKNOWN_KIND,   // kind byte 0x90
  UNKNOWN_ID,     // id byte 0xEE
  WRONG_ECHO,     // the echoed ping id or checksum region one higher
  BOOT_IGNORED,   // BOOT and REBOOT change nothing (counted per boot or reboot)
  BYTES_BEHIND,   // two bytes that are no frame behind the reply, in the same write
  SILENT_AFTER,   // `value` more replies go out, then none
};

// Names as the faults file writes them ("wrong_hash"); NONE for an unknown name.
ReplyFault faultNamed(const std::string& name, bool& known);

// Reply data lengths (telemetry, get-parameter) of the device.
size_t telemetryLength(uint8_t telemetryId);
size_t parameterLength(uint8_t parameterId);

class StarTrackerModel {
 public:
  static constexpr const char* LINE = "/dev/ul-str";
  static constexpr uint8_t POWER_SWITCH = 2;
  static constexpr uint32_t DEFAULT_BOOT_TIME_MS = 500;
  static constexpr size_t FLASH_REGIONS = 16;
  static constexpr size_t REGION_SIZE = 0x20000;
  static constexpr float DEFAULT_MCU_TEMPERATURE = 21.5f;

  // Without a switcher the device is always on.
  explicit StarTrackerModel(PowerSwitchIF* switcher = nullptr);
  // The switcher is the object of that id, looked up at the first frame.
  explicit StarTrackerModel(ObjectId switcherId);
  ~StarTrackerModel();
  StarTrackerModel(const StarTrackerModel&) = delete;
  StarTrackerModel& operator=(const StarTrackerModel&) = delete;

  // Opens the line and starts answering; false when the pseudo-terminal or its link failed.
  bool start();
  void stop();
  sim::PtyDevice& line() { return pty; }

  // The fault for `count` replies (-1: all) after `after` more sound ones.
  void injectFault(ReplyFault fault, int count = -1, uint32_t value = 0, uint32_t after = 0);
  // Read at each frame when it changed: lines "fault=<name>", "count=<n>", "value=<v>".
  void setFaultFile(const std::string& path);
  // Each request and reply is appended to this file as a line of hexadecimal bytes.
  void setLog(const std::string& path);

  void setBootTimeMs(uint32_t ms);
  // The program that runs from the next power-on (the bootloader unless set).
  void setProgramAfterPowerOn(Program program);
  void setFirmwareVersion(uint8_t major, uint8_t minor);
  // The running program; the bootloader while powered off.
  Program program();
  // The data of a telemetry reply (its length is kept: shorter data is padded with zeros).
  void setTelemetry(uint8_t telemetryId, const std::vector<uint8_t>& data);
  std::vector<uint8_t> telemetry(uint8_t telemetryId) const;
  void setMcuTemperature(float celsius);
  // The stored values of a parameter (what set-parameter wrote after kind and id).
  std::vector<uint8_t> parameter(uint8_t parameterId) const;
  void writeFlash(uint8_t region, uint32_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> readFlash(uint8_t region, uint32_t address, size_t length) const;
  bool unlocked(uint8_t region) const;
  void setEraseTimeMs(uint32_t ms);
  // The unlock code the device expects for a region.
  static uint32_t unlockCode(uint8_t region);
  static constexpr size_t IMAGE_BLOCKS = 4095;
  // The image a download reads, IMAGE_BLOCKS × 1024 bytes.
  std::vector<uint8_t> image() const;
  // Uploaded blocks by position.
  std::map<uint32_t, std::vector<uint8_t>> uploads() const;
  uint32_t flashChecksum(uint8_t region, uint32_t address, uint32_t length) const;

  // The good request contents in order (the first KeptHistory keeps); requests cut with a bad
  // form or hash.
  std::vector<std::vector<uint8_t>> requests() const;
  uint32_t badRequests() const;
  void clearRequests();
  // Waits until `count` requests were handled (answered or withheld); false at the deadline.
  bool waitForHandled(size_t count, uint32_t timeoutMs) const;
  uint32_t handled() const { return handledCount.load(); }

 private:
  struct Fault {
    ReplyFault kind = ReplyFault::NONE;
    int count = 0;
    uint32_t value = 0;
    uint32_t after = 0;
  };

  std::vector<uint8_t> respond(const uint8_t* data, size_t length);
  // Under lock: the reply content, empty for none.
  std::vector<uint8_t> answer(const std::vector<uint8_t>& request);
  std::vector<uint8_t> answerTelemetry(uint8_t id);
  std::vector<uint8_t> answerAction(const std::vector<uint8_t>& request);
  // The transfer actions; the erase's time is given back to be slept outside the lock.
  std::vector<uint8_t> answerTransfer(const std::vector<uint8_t>& request, uint32_t& waitMs);
  uint32_t pendingWaitMs = 0;
  void send(std::vector<uint8_t> content, const Fault& fault);
  bool powered();
  void advanceBoot();
  void readFaultFile();
  // Takes one reply's fault (counts down).
  Fault nextFault();
  bool takeBootIgnored();
  uint32_t checksumOf(uint8_t region, uint32_t address, uint32_t length) const;
  void log(const char* what, const std::vector<uint8_t>& bytes);

  PowerSwitchIF* switcher = nullptr;
  ObjectId switcherId = NO_OBJECT;
  sim::PtyDevice pty;
  RequestCutter cutter;
  mutable std::mutex lock;
  bool wasPowered = false;
  Program running = Program::BOOTLOADER;
  Program afterPowerOn = Program::BOOTLOADER;
  // A boot in progress: silent until then, then `booting` runs.
  bool bootPending = false;
  Program booting = Program::BOOTLOADER;
  std::chrono::steady_clock::time_point bootDone{};
  uint32_t bootTimeMs = DEFAULT_BOOT_TIME_MS;
  uint8_t major = 1;
  uint8_t minor = 2;
  std::map<uint8_t, std::vector<uint8_t>> telemetryData;
  std::map<uint8_t, std::vector<uint8_t>> parameters;
  std::array<std::vector<uint8_t>, FLASH_REGIONS> flash;
  std::array<bool, FLASH_REGIONS> regionUnlocked{};
  uint32_t eraseTimeMs = 100;
  std::map<uint32_t, std::vector<uint8_t>> uploadStore;
  Fault fault;
  std::string faultFile;
  std::string faultFileSeen;
  // Read at every request, so read again only after it changed.
  std::unique_ptr<sim::WatchedFile> faultWatch;
  std::string logFile;
  sim::KeptHistory<std::vector<uint8_t>> seen;
  uint32_t bad = 0;
  std::atomic<uint32_t> handledCount{0};
};

}  // namespace strsim
