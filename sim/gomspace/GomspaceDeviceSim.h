#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/csp/CspNodeHost.h"
#include "sim/gomspace/SimParamTables.h"

// A simulated GomSpace power device (P60 dock, PDU, ACU) on CSP: ping on port 1, reboot on
// port 4, the remote parameter protocol on port 7 and the ground watchdog on port 9. Both
// tables are held as the device sends them (big-endian values at their addresses).
namespace sim::gomspace {

enum class Fault : uint8_t {
  NONE,
  SILENT,                // answers nothing
  SLOW,                  // answers after 300 ms
  LATE,                  // answers after 700 ms, past the client's time-out
  ITEM_MISSING,          // a table reply lacks its third item
  ITEM_EXTRA,            // a table reply repeats its first item at the end
  MISALIGNED_ADDRESS,    // the first item's address is one past its element
  NOT_55,                // a packet of another action comes before the table reply
  WRONG_STATUS,          // save answered 2, load 3, set 0
  LENGTH_BEYOND_PACKET,  // the first table packet's length field claims 20 bytes more
  GET_LENGTH_0,          // single get replies with length field 0
  GET_LENGTH_1,          // ... 1
  GET_WIDE_VALUE,        // ... an 8-byte value
  BAD_CRC,               // replies carry a wrong CRC
  OTHER_NODE,            // replies come from another node address
  ENDLESS,               // the first table packet again and again, never the last
  EMPTY,                 // table packets without items, never the last
  DRIP,                  // a table reply one item a packet, DRIP_INTERVAL_MS apart
};

// "silent", "slow", ... (the names above in lower case with '-'); false for anything else.
bool parseFault(const char* text, size_t length, Fault& fault);

struct DeviceLayout {
  const Table* hk;
  const Table* config;
  uint8_t outputs;  // switched channels; 0 for the ACU
  uint16_t hkCurrent, hkVoltage, hkOutEnable;
  uint16_t configOutEnable, configInitNorm;
  uint16_t hkBootCount, hkUptime, hkWatchdogCount, hkWatchdogLeft;
};

const DeviceLayout& pduLayout();
const DeviceLayout& acuLayout();
const DeviceLayout& p60Layout();

class GomspaceDeviceSim : public SimCspNode {
 public:
  static constexpr uint32_t WATCHDOG_RELOAD_S = 172800;
  static constexpr uint16_t MAX_PAYLOAD = 290;  // one reply packet within the client's buffers
  static constexpr uint32_t DRIP_INTERVAL_MS = 400;

  GomspaceDeviceSim(uint8_t address, const DeviceLayout& layout, const char* name);

  void onPacket(const NodePacket& request, CspNodeHost& host) override;
  uint64_t onTick(uint64_t nowMs, CspNodeHost& host) override;

  // Test interface; safe from any thread.
  void setFault(Fault fault);
  Fault fault() const;
  // Table replies of at most `maxItems` items a packet (0: as many as fit); with a seed other
  // than 0 the items come in a shuffled order and packets of random sizes.
  void setReplyShape(size_t maxItems, uint32_t shuffleSeed);
  std::vector<uint8_t> image(uint8_t tableId) const;
  void writeImage(uint8_t tableId, uint16_t address, const std::vector<uint8_t>& bytes);
  // Every byte of every element gets a value of its own; gap bytes stay.
  void fillDistinct(uint8_t tableId, uint8_t seed);
  uint32_t readU32(uint8_t tableId, uint16_t address) const;
  bool outputOn(uint8_t channel) const;
  // Powered through the dock's channel; the dock itself has no feed.
  void setFeed(const GomspaceDeviceSim* dock, uint8_t channel);
  uint32_t requests() const;
  const char* name() const { return deviceName; }
  // Appends a line per request other than a housekeeping table read to the file; empty: none.
  void setLog(const std::string& path);

 protected:
  // A channel changed its state; the dock and PDU2 know which one feeds the computer.
  virtual void onOutputChanged(uint8_t /*channel*/, bool /*on*/) {}

 private:
  struct Item {
    uint16_t address;
    uint8_t size;
  };
  // Every element of the table, by address: the order of a table reply before any shuffle.
  static std::vector<Item> sortedItems(const Table& table);
  bool powered() const;
  std::vector<uint8_t>* imageOf(uint8_t tableId);
  const Table* tableOf(uint8_t tableId) const;
  const Param* elementAt(const Table& table, uint16_t address, uint8_t& size) const;
  // Under lock.
  void refreshOutputs();
  void reboot();
  void answerParam(const NodePacket& request, NodePacket& reply, CspNodeHost& host,
                   uint32_t delayMs);
  void answerFullTable(const NodePacket& request, uint8_t tableId, CspNodeHost& host,
                       uint32_t delayMs);
  void send(CspNodeHost& host, NodePacket& reply, uint32_t delayMs);
  uint32_t u32(const std::vector<uint8_t>& image, uint16_t address) const;
  void putU32(std::vector<uint8_t>& image, uint16_t address, uint32_t value);

  const DeviceLayout& layout;
  const char* deviceName;
  mutable std::mutex lock;
  std::vector<uint8_t> hk;
  std::vector<uint8_t> config;
  std::vector<uint8_t> outputState;
  Fault currentFault = Fault::NONE;
  size_t maxItemsPerPacket = 0;
  uint32_t seed = 0;
  const GomspaceDeviceSim* feedDock = nullptr;
  uint8_t feedChannel = 0;
  uint64_t lastSecondMs = 0;
  // The dripping reply: its packets, the next one to send and when. A new table request
  // replaces it.
  std::vector<NodePacket> drip;
  size_t dripNext = 0;
  uint64_t dripDueMs = 0;
  uint32_t requestCount = 0;
  std::string logPath;
  // Each table's elements by address, found once; and a table reply's work lists, sized once.
  std::vector<Item> hkItems;
  std::vector<Item> configItems;
  std::vector<Item> replyItems;
  std::vector<uint16_t> sentAddress;
  std::vector<std::pair<size_t, size_t>> replyPackets;  // first item, item count

  void logRequest(const NodePacket& request) const;
};

// PDU1, PDU2, ACU and the P60 dock at their addresses, wired to the dock's feeds, on one host.
class GomspaceSimulators {
 public:
  static constexpr uint8_t ACU = 2, PDU1 = 3, P60 = 4, PDU2 = 6;

  explicit GomspaceSimulators(CanPortIF* port);
  ~GomspaceSimulators();
  void start();
  GomspaceDeviceSim& dock() { return *p60; }
  GomspaceDeviceSim& pdu1() { return *pduOne; }
  GomspaceDeviceSim& pdu2() { return *pduTwo; }
  GomspaceDeviceSim& acu() { return *acuDevice; }
  GomspaceDeviceSim* byAddress(uint8_t address);
  // "acu=silent,pdu1=slow": applies each known pair; false when anything was not understood.
  bool applyFaults(const char* setting);
  // Before start: the devices' request log, and a faults file in the same form as the setting,
  // read again whenever it changes (checked once a second).
  void useFolder(const std::string& folder);

 private:
  class Dock;
  class Pdu;
  class FaultFile;
  FaultFile* faultFile = nullptr;
  GomspaceDeviceSim* p60;
  GomspaceDeviceSim* pduOne;
  GomspaceDeviceSim* pduTwo;
  GomspaceDeviceSim* acuDevice;
  CspNodeHost host;
};

}  // namespace sim::gomspace
