#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/payload/PlocModelBase.h"

// The payload computer's supervisor as the on-board computer's serial line sees it: the master
// side of a pseudo-terminal linked at "/dev/ul-plsv". It cuts telecommands out of the stream by
// their length field, checks each with its own CRC code, and answers while it is powered (switch
// 6 on and "enable_supv_uart" high): an acknowledgement (0x200, bytes 6-7 the telecommand's
// packet id), then an execution report (0x202). Commands 3 and 4 (APIDs 0xA1, 0xA2) boot and
// shut down the MPSoC, whose state the MPSoC model reads.
namespace sim::payload {

// A 14-byte acknowledgement or execution report answering the telecommand's first four bytes.
std::vector<uint8_t> verificationReport(uint16_t apid, const uint8_t* tcHeader, uint16_t status);

struct Telecommand {
  uint16_t apid = 0;
  uint8_t sequenceFlags = 0;
  uint16_t sequenceCount = 0;
  std::vector<uint8_t> payload;
  bool crcGood = true;
};

// What the supervisor does wrong with its answers.
struct SupervisorFaults {
  bool silent = false;
  int ackStatus = -1;      // 0 or more: an acknowledgement failure (0x201) with this status
  int exeStatus = -1;      // 0 or more: an execution failure (0x203) with this status
  bool ackCrc = false;     // the acknowledgement's CRC is wrong
  bool exeCrc = false;     // the execution report's CRC is wrong
  bool wrongApid = false;  // a packet of APID 0x206 in place of the acknowledgement
  uint32_t exeDelayMs = 0; // the execution report comes this late
  bool splitExe = false;   // the execution report comes in two writes, 300 ms apart
  bool strayExe = false;   // a second execution report follows the answer
  int onlyApid = -1;       // 0 or more: the faults hold for telecommands of this APID only
  int onlyAddress = -1;    // 0 or more: and only for MRAM dumps from this start address
  bool reportCrc = false;  // a report's CRC is wrong
  // MRAM dumps: the packet of this index (0 the first) has a wrong CRC, is left out, has
  // APID 0x206, comes in two writes, or has a data length field of 0.
  int mramBadCrc = -1;
  int mramDropped = -1;
  int mramWrongApid = -1;
  int mramSplit = -1;
  int mramEmpty = -1;
  bool mramGarbage = false;  // 1024 bytes without a packet in place of the dump's packets
  // The helper's jobs: the write memory packet of this index (0 the first after a prepare
  // update) is refused (0x201) or left silent with everything after it; the memory check
  // answers 0x203 in place of its status report, or reports another CRC; the event buffer
  // packet of this index has a wrong CRC or APID; the status report's or the first event
  // buffer packet's header claims 2000 bytes.
  int writeAckFailure = -1;
  int writeSilent = -1;
  bool checkExeFailure = false;
  bool checkOtherCrc = false;
  int bufferBadCrc = -1;
  int bufferWrongApid = -1;
  bool oversizeHeader = false;
  int bufferPauseAt = -1;  // the event buffer packets from this index on come 1 s later
};
// Faults from key=value pairs: silent=1, ack=<status>, exe=<status>, crc=ack|exe, apid=1,
// late_ms=<ms>, split=1, stray=1, when=<APID, 0x...>, at=<start address>, report_crc=1, and
// for MRAM dumps
// mram_crc=<k>, mram_drop=<k>, mram_apid=<k>, mram_split=<k>, mram_empty=<k>, mram_garbage=1.
// False when a pair is not understood.
bool parseSupervisorFaults(const std::vector<std::pair<std::string, std::string>>& entries,
                           SupervisorFaults& faults);

class SupervisorModel : public PlocModelBase<Telecommand, SupervisorFaults> {
 public:
  static constexpr const char* LINE = "/dev/ul-plsv";
  static constexpr uint8_t POWER_SWITCH = 6;
  static constexpr uint16_t APID_START_MPSOC = 0xA1;
  static constexpr uint16_t APID_SHUTDOWN_MPSOC = 0xA2;
  static constexpr uint32_t SPLIT_PAUSE_MS = 300;
  static constexpr size_t MRAM_SIZE = 512000;
  static constexpr size_t MRAM_PACKET_DATA = 1016;
  // The report APIDs and their packets' lengths.
  static constexpr uint16_t APID_HK_REPORT = 0x204;
  static constexpr uint16_t APID_BOOT_STATUS_REPORT = 0x205;
  static constexpr uint16_t APID_ADC_REPORT = 0x207;
  static constexpr uint16_t APID_LATCHUP_REPORT = 0x208;
  static constexpr uint16_t APID_MRAM_DUMP = 0x20A;
  static constexpr uint16_t APID_LOGGING_REPORT = 0x20D;
  static size_t reportLength(uint16_t reportApid);
  using Powered = std::function<bool()>;

  // Without a power check the supervisor is always on.
  explicit SupervisorModel(Powered powered = nullptr);
  ~SupervisorModel() override;

  bool start();
  void stop();

  // Each memory check writes the memory it checks into "mem<id>.bin" in this folder.
  void setMemoryFolder(const std::string& folder);

  bool mpsocBooted() const { return booted.load(); }
  // The data field of a report (its packet's length less header and CRC); zeros at first.
  void setReport(uint16_t reportApid, const std::vector<uint8_t>& data);
  // The MRAM's 512000 bytes, a fixed pattern at first.
  std::vector<uint8_t> mramImage() const;
  // What update packets wrote into an MPSoC memory (zeros where nothing was written).
  std::vector<uint8_t> memoryImage(uint8_t memId) const;
  // The event buffer's data bytes, 24 x 1016 + 192, as its packets carry them.
  static std::vector<uint8_t> eventBufferData();
  static constexpr uint32_t EVENT_BUFFER_PACKETS = 25;

 private:
  void respond(const uint8_t* data, size_t length) override;
  void handle(const std::vector<uint8_t>& packet);
  void answer(const Telecommand& tc, const uint8_t* header, const SupervisorFaults& faults);
  // The report a telecommand asks for (0: none).
  static uint16_t reportFor(const Telecommand& tc);
  // Schedules the dump's packets; false for a range outside the MRAM.
  bool dumpMram(const Telecommand& tc, const SupervisorFaults& faults);
  // The helper's telecommands: what they change and what comes between acknowledgement and
  // execution report. False when the execution report is left out.
  bool helperJob(const Telecommand& tc, const SupervisorFaults& faults, bool& refuse,
                 bool& silent, std::vector<std::vector<uint8_t>>& between);
  static std::vector<std::vector<uint8_t>> eventBufferPackets(const SupervisorFaults& faults);
  SupervisorFaults faultsFor(const Telecommand& tc);
  void schedule(std::vector<uint8_t> bytes, uint32_t delayMs);

  Powered powered;
  std::string memoryFolder;
  std::atomic<bool> booted{false};
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> reports;
  std::vector<uint8_t> mram;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> memories;
  int writesSincePrepare = 0;
};

}  // namespace sim::payload
