#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/payload/PlocModelBase.h"

// The payload computer's MPSoC as the on-board computer's serial line sees it: the master side
// of a pseudo-terminal linked at "/dev/ul-plmpsoc". It answers only while it is reachable (the
// supervisor has it booted and "enable_mpsoc_uart" is high): every telecommand gets an
// acknowledgement (0x400) and an execution report (0x402), a memory read (0x115) its memory
// read report (0x404) between them, a camera command (0x12C) its camera report (0x407) first.
// Each report carries the previous packet's count + 1, starting from the telecommand's. The
// flash file telecommands (0x119 open, 0x117 data, 0x11A close) write files by their MPSoC path
// into a folder. The frame code is the payload computer models' own (PlocSimFrame.h).
namespace sim::payload {

struct MpsocTelecommand {
  uint16_t apid = 0;
  uint16_t sequenceCount = 0;
  std::vector<uint8_t> payload;
  bool crcGood = true;
};

// What the MPSoC does wrong with its answers.
struct MpsocFaults {
  bool silent = false;
  int ackStatus = -1;      // 0 or more: an acknowledgement failure (0x401) with this status
  int exeStatus = -1;      // 0 or more: an execution failure (0x403) with this status
  bool ackCrc = false;     // the acknowledgement's CRC is wrong
  bool exeCrc = false;     // the execution report's CRC is wrong
  bool reportCrc = false;  // the memory read or camera report's CRC is wrong
  int ackSkew = 0;         // added to the acknowledgement's count (and every count after it)
  int exeSkew = 0;         // added to the execution report's count
  bool unknownApid = false;  // a packet of APID 0x406 in place of the acknowledgement
  bool exeSilent = false;    // the acknowledgement comes, the execution report does not
  uint32_t splitMs = 0;      // each report in two writes, this far apart
  uint32_t ackLateMs = 0;    // the acknowledgement, and all after it, this much later
  bool emptyCamera = false;  // the camera report's data length field is 0
  int memoryReadWords = -1;  // 0 or more: the memory read report carries this many words
  int onlyApid = -1;         // 0 or more: the faults hold for telecommands of this APID only
  int onlyIndex = -1;        // 0 or more: and only for the one of this index (0 the first)
};
// Faults from key=value pairs: silent=1, ack=<status>, exe=<status>, crc=ack|exe|report,
// skew_ack=<n>, skew=<n> (the execution report), apid=1, exe_silent=1, split_ms=<ms>,
// ack_late_ms=<ms>, cam_empty=1, mem_words=<n>, when=<APID, 0x...>, index=<k>. False when a pair is not understood.
bool parseMpsocFaults(const std::vector<std::pair<std::string, std::string>>& entries,
                      MpsocFaults& faults);

class MpsocModel : public PlocModelBase<MpsocTelecommand, MpsocFaults> {
 public:
  static constexpr const char* LINE = "/dev/ul-plmpsoc";
  static constexpr uint16_t APID_MEM_WRITE = 0x114;
  static constexpr uint16_t APID_MEM_READ = 0x115;
  static constexpr uint16_t APID_FLASH_DATA = 0x117;
  static constexpr uint16_t APID_FLASH_OPEN = 0x119;
  static constexpr uint16_t APID_FLASH_CLOSE = 0x11A;
  static constexpr uint16_t APID_CAMERA = 0x12C;
  static constexpr uint16_t APID_ACK_SUCCESS = 0x400;
  static constexpr uint16_t APID_ACK_FAILURE = 0x401;
  static constexpr uint16_t APID_EXE_SUCCESS = 0x402;
  static constexpr uint16_t APID_EXE_FAILURE = 0x403;
  static constexpr uint16_t APID_MEMORY_READ_REPORT = 0x404;
  static constexpr uint16_t APID_UNKNOWN = 0x406;
  static constexpr uint16_t APID_CAMERA_REPORT = 0x407;
  // Status of an execution failure for flash data or close without an open file.
  static constexpr uint16_t STATUS_FILE_NOT_OPEN = 1511;
  static constexpr uint16_t STATUS_INVALID_PARAMETER = 1514;
  // The memory image: addresses wrap at its size.
  static constexpr size_t MEMORY_SIZE = 65536;
  using Reachable = std::function<bool()>;

  // Without a check the MPSoC is always reachable.
  explicit MpsocModel(Reachable reachable = nullptr);
  ~MpsocModel() override;

  bool start();
  void stop();

  // The flash files go below this folder, by their MPSoC path.
  void setFlashFolder(const std::string& folder);

  // The memory image, a fixed pattern at first; memory writes change it.
  std::vector<uint8_t> memory(uint32_t address, size_t length) const;
  // The bytes of the flash file the MPSoC path names, as written so far.
  std::vector<uint8_t> flashFile(const std::string& mpsocPath) const;
  // The flash file left open (empty when none).
  std::string openFlashFile() const;

 private:
  void respond(const uint8_t* data, size_t length) override;
  void handle(const std::vector<uint8_t>& packet);
  void answer(const MpsocTelecommand& tc, const uint8_t* header, const MpsocFaults& faults);
  // What the telecommand does: its data report (empty for none) and the execution status
  // (0 success).
  uint16_t execute(const MpsocTelecommand& tc, std::vector<uint8_t>& reportData,
                   uint16_t& reportApid);
  uint16_t flashOpen(const std::vector<uint8_t>& payload);
  uint16_t flashData(const std::vector<uint8_t>& payload);
  uint16_t flashClose(const std::vector<uint8_t>& payload);
  // The host file of an MPSoC path below the flash folder; empty for a path that would leave it.
  std::string flashPathOf(const std::string& mpsocPath) const;
  MpsocFaults faultsFor(const MpsocTelecommand& tc);
  // A report due after delayMs, split in two writes when the fault says so; when its last byte
  // is due.
  uint32_t schedule(std::vector<uint8_t> bytes, uint32_t delayMs, const MpsocFaults& faults);

  Reachable reachable;
  std::string flashFolder;
  std::vector<uint8_t> image;
  // The flash file being written: its MPSoC path and host file.
  std::string openPath;
  std::FILE* openFile = nullptr;

  // Telecommands seen so far per APID, for faults of one index.
  std::vector<std::pair<uint16_t, int>> seenPerApid;
};

}  // namespace sim::payload
