/*
 * Simulates one power device on the CSP bus: its housekeeping and configuration tables are kept as
 * byte images that requests read or change. Packets enter through onPacket, which picks the
 * service by port; the parameter port goes on to answerParam and, for whole tables, to
 * answerFullTable. Replies leave through send or, when dripped, from onTick, which also advances
 * the uptime and watchdog counters. The enable bytes in the config image decide the outputs, and
 * refreshOutputs derives the housekeeping side from them. One mutex guards the changing state: the
 * public methods that touch it take the lock, the private helpers expect it held.
 */
#include "sim/gomspace/GomspaceDeviceSim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "framework/core/serviceinterface/ServiceInterface.h"

namespace sim::gomspace {

namespace {

// Both checksums are fixed values that are not computed from a table: whole-table replies carry
// the first, single gets the second.
constexpr uint16_t TABLE_REPLY_CHECKSUM = 0xB00B;
constexpr uint16_t OTHER_CHECKSUM = 0x0BB0;
constexpr uint8_t REPLY_ACTION = 0x55;

struct FaultName {
  const char* name;
  Fault fault;
};
// parseFault knows only the faults listed here, so a new Fault value needs an entry before a
// setting can select it. "none" is an entry too, which is how a setting clears a fault.
constexpr FaultName FAULT_NAMES[] = {
    {"none", Fault::NONE},
    {"silent", Fault::SILENT},
    {"slow", Fault::SLOW},
    {"late", Fault::LATE},
    {"item-missing", Fault::ITEM_MISSING},
    {"item-extra", Fault::ITEM_EXTRA},
    {"misaligned", Fault::MISALIGNED_ADDRESS},
    {"not-55", Fault::NOT_55},
    {"wrong-status", Fault::WRONG_STATUS},
    {"length-beyond", Fault::LENGTH_BEYOND_PACKET},
    {"get-length-0", Fault::GET_LENGTH_0},
    {"get-length-1", Fault::GET_LENGTH_1},
    {"get-wide", Fault::GET_WIDE_VALUE},
    {"bad-crc", Fault::BAD_CRC},
    {"other-node", Fault::OTHER_NODE},
    {"endless", Fault::ENDLESS},
    {"empty", Fault::EMPTY},
    {"drip", Fault::DRIP},
};

// Multi-byte values are big-endian in packets and images alike, so both helpers work byte by byte
// and need no alignment: 0x80, 0x07 reads as 0x8007.
uint16_t be16(const uint8_t* in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }
void putBe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

// Fills the ten header bytes that come before the payload. The packet's own length is left alone,
// so a caller sets it after adding the payload from byte 10 on.
void putHeader(NodePacket& packet, uint8_t action, uint8_t table, uint16_t length,
               uint16_t checksum, uint16_t sequence, uint16_t total) {
  packet.data[0] = action;
  packet.data[1] = table;
  putBe16(packet.data + 2, length);
  putBe16(packet.data + 4, checksum);
  putBe16(packet.data + 6, sequence);
  putBe16(packet.data + 8, total);
}

// A linear congruential step modulo 2^32. The low eight bits are dropped because they repeat after
// short periods, which would show in the small remainders taken from the result.
uint32_t nextRandom(uint32_t& state) {
  state = state * 1664525U + 1013904223U;
  return state >> 8;
}

}  // namespace

// The text need not end at `length`, as it may be a slice of a longer setting. Comparing the
// lengths first keeps "item" from matching "item-missing"; `fault` stays untouched when nothing
// matches.
bool parseFault(const char* text, size_t length, Fault& fault) {
  for (const auto& entry : FAULT_NAMES) {
    if (std::strlen(entry.name) == length && std::strncmp(entry.name, text, length) == 0) {
      fault = entry.fault;
      return true;
    }
  }
  return false;
}

// The numbers are byte addresses into the two tables, in the order of the DeviceLayout fields: 46
// is out_en and 60 is bootcnt in the PDU housekeeping table, 72 is out_en in its config. They have
// to change together with the tables.
const DeviceLayout& pduLayout() {
  static const DeviceLayout layout{&pduHk(), &pduConfig(), 9, 0, 18, 46, 72, 118, 60, 64, 108, 128};
  return layout;
}
// With no outputs the five channel addresses go unused: the loops over the channels do not run, so
// their zeros are never written through.
const DeviceLayout& acuLayout() {
  static const DeviceLayout layout{&acuHk(), &acuConfig(), 0, 0, 0, 0, 0, 0, 84, 88, 116, 120};
  return layout;
}
const DeviceLayout& p60Layout() {
  static const DeviceLayout layout{&p60Hk(), &p60Config(), 13, 0,  26,  52,
                                   104,      170,          76, 80, 148, 168};
  return layout;
}

// Both images start zeroed, so every output is off until config is written. The item lists are
// built once here, as the tables do not change.
GomspaceDeviceSim::GomspaceDeviceSim(uint8_t address, const DeviceLayout& layout_, const char* name)
    : SimCspNode(address),
      layout(layout_),
      deviceName(name),
      hk(layout_.hk->imageSize),
      config(layout_.config->imageSize),
      outputState(layout_.outputs),
      hkItems(sortedItems(*layout_.hk)),
      configItems(sortedItems(*layout_.config)) {
  // An extra item, and a packet per item, at most.
  const size_t most = std::max(hkItems.size(), configItems.size()) + 1;
  replyItems.reserve(most);
  sentAddress.reserve(most);
  replyPackets.reserve(most);
  // Devices start with different boot counts, address 3 with 13 for example, so a reader can tell
  // their tables apart.
  putU32(hk, layout.hkBootCount, 10U + address);
  putU32(hk, layout.hkWatchdogLeft, WATCHDOG_RELOAD_S);
}

void GomspaceDeviceSim::setFault(Fault fault) {
  std::lock_guard<std::mutex> guard(lock);
  currentFault = fault;
}

Fault GomspaceDeviceSim::fault() const {
  std::lock_guard<std::mutex> guard(lock);
  return currentFault;
}

void GomspaceDeviceSim::setReplyShape(size_t maxItems, uint32_t shuffleSeed) {
  std::lock_guard<std::mutex> guard(lock);
  maxItemsPerPacket = maxItems;
  seed = shuffleSeed;
}

// Expands each parameter into its elements: nine U16 at address 18 become items at 18, 20, up to
// 34. The sort is needed because a table may list parameters out of address order, as the P60
// config does with 336 before 332.
std::vector<GomspaceDeviceSim::Item> GomspaceDeviceSim::sortedItems(const Table& table) {
  std::vector<Item> items;
  for (size_t p = 0; p < table.count; p++) {
    const Param& param = table.params[p];
    const uint8_t size = bytesOf(param.kind);
    for (size_t i = 0; i < param.elements; i++) {
      items.push_back({static_cast<uint16_t>(param.address + i * size), size});
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.address < b.address; });
  return items;
}

// Has to accept the same ids as imageOf: callers check one of the two for null and then use the
// other unchecked.
const Table* GomspaceDeviceSim::tableOf(uint8_t tableId) const {
  if (tableId == 4) return layout.hk;
  if (tableId == 1) return layout.config;
  return nullptr;
}

std::vector<uint8_t>* GomspaceDeviceSim::imageOf(uint8_t tableId) {
  if (tableId == 4) return &hk;
  if (tableId == 1) return &config;
  return nullptr;
}

std::vector<uint8_t> GomspaceDeviceSim::image(uint8_t tableId) const {
  std::lock_guard<std::mutex> guard(lock);
  if (tableId == 4) return hk;
  if (tableId == 1) return config;
  return {};
}

// The bytes are taken as they stand, so values must already be big-endian. An unknown table or a
// range past the image's end is ignored without notice. Housekeeping bytes that refreshOutputs
// derives from config are overwritten again at once.
void GomspaceDeviceSim::writeImage(uint8_t tableId, uint16_t address,
                                   const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<uint8_t>* target = imageOf(tableId);
  if (target == nullptr || address + bytes.size() > target->size()) return;
  std::copy(bytes.begin(), bytes.end(), target->begin() + address);
  refreshOutputs();
}

void GomspaceDeviceSim::fillDistinct(uint8_t tableId, uint8_t fillSeed) {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<uint8_t>* target = imageOf(tableId);
  const Table* table = tableOf(tableId);
  if (target == nullptr) return;
  // The step of 37 is odd, so the byte value runs through all 256 values before it repeats. The
  // first byte written is the seed plus 37.
  uint8_t value = fillSeed;
  for (size_t p = 0; p < table->count; p++) {
    const Param& param = table->params[p];
    const size_t bytes = static_cast<size_t>(bytesOf(param.kind)) * param.elements;
    for (size_t i = 0; i < bytes; i++) (*target)[param.address + i] = value += 37;
  }
}

// No bounds check: the address comes from the layout, or the caller has checked that four bytes
// fit.
uint32_t GomspaceDeviceSim::u32(const std::vector<uint8_t>& image, uint16_t address) const {
  return (static_cast<uint32_t>(image[address]) << 24) |
         (static_cast<uint32_t>(image[address + 1]) << 16) |
         (static_cast<uint32_t>(image[address + 2]) << 8) | image[address + 3];
}

void GomspaceDeviceSim::putU32(std::vector<uint8_t>& image, uint16_t address, uint32_t value) {
  for (int i = 0; i < 4; i++) image[address + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Table ids other than 4 read the config image, and an address without four bytes left gives 0.
uint32_t GomspaceDeviceSim::readU32(uint8_t tableId, uint16_t address) const {
  std::lock_guard<std::mutex> guard(lock);
  const std::vector<uint8_t>& image = tableId == 4 ? hk : config;
  if (address + 4U > image.size()) return 0;
  return u32(image, address);
}

bool GomspaceDeviceSim::outputOn(uint8_t channel) const {
  std::lock_guard<std::mutex> guard(lock);
  return channel < outputState.size() && outputState[channel] != 0;
}

// Only the pointer is kept, so the dock has to outlive this device.
void GomspaceDeviceSim::setFeed(const GomspaceDeviceSim* dock, uint8_t channel) {
  std::lock_guard<std::mutex> guard(lock);
  feedDock = dock;
  feedChannel = channel;
}

uint32_t GomspaceDeviceSim::requests() const {
  std::lock_guard<std::mutex> guard(lock);
  return requestCount;
}

// Runs with this device's lock held and takes the dock's lock in outputOn. That order is free of
// deadlock only while the dock never calls back into a device it feeds.
bool GomspaceDeviceSim::powered() const {
  return feedDock == nullptr || feedDock->outputOn(feedChannel);
}

// Only the start of an element matches: in the PDU housekeeping table 20 is the second v_out,
// while 19 finds nothing. `size` is overwritten during the search, so it means something only when
// the result is not null.
const Param* GomspaceDeviceSim::elementAt(const Table& table, uint16_t address,
                                          uint8_t& size) const {
  for (size_t p = 0; p < table.count; p++) {
    const Param& param = table.params[p];
    size = bytesOf(param.kind);
    for (size_t i = 0; i < param.elements; i++) {
      if (param.address + i * size == address) return &param;
    }
  }
  return nullptr;
}

// Brings the housekeeping bytes in line with the config enables, where any value but 0 counts as
// on. A channel that is on shows a made-up load, so channel 3 gives 130 as current, and the
// nine-output device shows 3300 as voltage, the other 5000.
void GomspaceDeviceSim::refreshOutputs() {
  for (uint8_t c = 0; c < layout.outputs; c++) {
    const bool on = config[layout.configOutEnable + c] != 0;
    hk[layout.hkOutEnable + c] = on ? 1 : 0;
    const uint16_t current = on ? static_cast<uint16_t>(100 + 10 * c) : 0;
    const uint16_t voltage = on ? static_cast<uint16_t>(layout.outputs == 9 ? 3300 : 5000) : 0;
    putBe16(hk.data() + layout.hkCurrent + 2 * c, current);
    putBe16(hk.data() + layout.hkVoltage + 2 * c, voltage);
    // outputState remembers the last state, so onOutputChanged runs only on a real change. It is
    // called under the lock, and the mutex is not recursive: an override must not call this
    // device's locking methods.
    if ((outputState[c] != 0) != on) {
      outputState[c] = on ? 1 : 0;
      onOutputChanged(c, on);
    }
  }
}

// Config stays as it is apart from the enables, which fall back to their init values, so a channel
// switched on by a set goes off again if its init byte is 0. The watchdog fields are not reset.
void GomspaceDeviceSim::reboot() {
  putU32(hk, layout.hkBootCount, u32(hk, layout.hkBootCount) + 1);
  putU32(hk, layout.hkUptime, 0);
  for (uint8_t c = 0; c < layout.outputs; c++) {
    config[layout.configOutEnable + c] = config[layout.configInitNorm + c];
  }
  refreshOutputs();
}

// Returns when it next needs to run: the next full second, or an earlier drip packet. `nowMs` must
// not go back, as the unsigned difference would wrap.
uint64_t GomspaceDeviceSim::onTick(uint64_t nowMs, CspNodeHost& host) {
  std::lock_guard<std::mutex> guard(lock);
  // 0 marks the first tick, from which the seconds are counted.
  if (lastSecondMs == 0) lastSecondMs = nowMs;
  // Catches up after a late tick: 2500 ms adds two seconds and leaves 500 ms for the next one. The
  // watchdog counter stops at 0 instead of wrapping.
  while (nowMs - lastSecondMs >= 1000) {
    lastSecondMs += 1000;
    putU32(hk, layout.hkUptime, u32(hk, layout.hkUptime) + 1);
    const uint32_t left = u32(hk, layout.hkWatchdogLeft);
    if (left > 0) putU32(hk, layout.hkWatchdogLeft, left - 1);
  }
  // The due time advances by the interval, not from now, so a late tick sends all overdue packets
  // together and the schedule holds. A queued drip runs to its end even when the fault is changed
  // meanwhile.
  while (dripNext < drip.size() && dripDueMs <= nowMs) {
    host.send(drip[dripNext++]);
    dripDueMs += DRIP_INTERVAL_MS;
  }
  const uint64_t nextSecond = lastSecondMs + 1000;
  return dripNext < drip.size() && dripDueMs < nextSecond ? dripDueMs : nextSecond;
}

void GomspaceDeviceSim::send(CspNodeHost& host, NodePacket& reply, uint32_t delayMs) {
  // The false source must differ from the device's own address, hence 7 for a device at 5.
  if (currentFault == Fault::OTHER_NODE) reply.source = address() == 5 ? 7 : 5;
  if (currentFault == Fault::BAD_CRC) {
    // The frames are encoded here because the damage has to come after the CRC is made. Flipping
    // bits in the last data byte keeps frame count and lengths as they were. These frames go out
    // at once, without the delay.
    reply.crc = true;
    nodecodec::FrameList frames;
    if (!nodecodec::encode(reply, static_cast<uint16_t>(requestCount & 0x3FF), frames)) return;
    CanFrame& last = frames.frames[frames.count - 1];
    last.data[last.dlc - 1] ^= 0x5A;
    host.sendFrames(frames.frames, frames.count);
    return;
  }
  host.send(reply, delayMs);
}

void GomspaceDeviceSim::setLog(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock);
  logPath = path;
}

void GomspaceDeviceSim::logRequest(const NodePacket& request) const {
  // Whole reads of table 4 are left out; a single get from that table is longer than ten bytes and
  // is logged.
  const bool tableRead = request.destinationPort == 7 && request.length == 10 &&
                         request.data[0] == 0x00 && request.data[1] == 4;
  if (logPath.empty() || tableRead) return;
  // Opened for appending and closed again for each line, so several devices can share one path.
  FILE* file = std::fopen(logPath.c_str(), "a");
  if (file == nullptr) return;
  std::fprintf(file, "%s: port %u, %u bytes%s\n", deviceName,
               static_cast<unsigned>(request.destinationPort),
               static_cast<unsigned>(request.length),
               currentFault == Fault::SILENT || !powered() ? ", not answered" : "");
  std::fclose(file);
}

void GomspaceDeviceSim::onPacket(const NodePacket& request, CspNodeHost& host) {
  std::lock_guard<std::mutex> guard(lock);
  // Counted before the silent and power checks, so requests that get no answer count as well.
  requestCount++;
  logRequest(request);
  // A silent or unpowered device also ignores the content: no reboot, no set and no watchdog
  // reload takes place.
  if (currentFault == Fault::SILENT || !powered()) return;
  // Only the reply is delayed; a change to the tables is made at once.
  const uint32_t delayMs = currentFault == Fault::SLOW   ? 300
                           : currentFault == Fault::LATE ? 700
                                                         : 0;
  NodePacket reply = replyTo(request);
  switch (request.destinationPort) {
    case 1:
      reply.length = request.length;
      std::memcpy(reply.data, request.data, request.length);
      send(host, reply, delayMs);
      return;
    case 4:
      // A reboot needs the magic number twice in exactly four bytes and gets no reply.
      if (request.length == 4 && be16(request.data) == 0x8007 && be16(request.data + 2) == 0x8007) {
        reboot();
      }
      return;
    case 9:
      if (request.length >= 1 && request.data[0] == 0x78) {
        putU32(hk, layout.hkWatchdogCount, u32(hk, layout.hkWatchdogCount) + 1);
        putU32(hk, layout.hkWatchdogLeft, WATCHDOG_RELOAD_S);
        reply.length = 1;
        reply.data[0] = 1;
        send(host, reply, delayMs);
      }
      return;
    case 7:
      answerParam(request, reply, host, delayMs);
      return;
    default:
      return;
  }
}

void GomspaceDeviceSim::answerParam(const NodePacket& request, NodePacket& reply, CspNodeHost& host,
                                    uint32_t delayMs) {
  if (request.length < 10) return;
  const uint8_t action = request.data[0];
  const uint8_t tableId = request.data[1];
  const uint16_t length = be16(request.data + 2);
  // The length field must be covered by the bytes received. A single get has length 2 for its
  // address, so it needs at least 12 bytes; extra bytes at the end are tolerated.
  if (10U + length > request.length) return;
  // A wrong status is the status of another request: save 2, load 3, set 0.
  const bool wrong = currentFault == Fault::WRONG_STATUS;
  // One status byte is the default reply; a get sets its own length.
  reply.length = 1;
  switch (action) {
    case 0x00: {
      if (length == 0) {
        answerFullTable(request, tableId, host, delayMs);
        return;
      }
      const Table* table = tableOf(tableId);
      uint8_t size = 0;
      if (length != 2 || table == nullptr) return;
      const uint16_t address = be16(request.data + 10);
      if (elementAt(*table, address, size) == nullptr) return;
      const std::vector<uint8_t>& image = *imageOf(tableId);
      // The field counts address and value: a U16 gives 4, in a packet of 14 bytes. The two length
      // faults change only this field, and the packet still carries the whole value.
      uint16_t lengthField = static_cast<uint16_t>(2 + size);
      uint8_t valueBytes = size;
      if (currentFault == Fault::GET_LENGTH_0) lengthField = 0;
      if (currentFault == Fault::GET_LENGTH_1) lengthField = 1;
      if (currentFault == Fault::GET_WIDE_VALUE) {
        lengthField = 10;
        valueBytes = 8;
      }
      putHeader(reply, REPLY_ACTION, tableId, lengthField, OTHER_CHECKSUM, 0, 0);
      putBe16(reply.data + 10, address);
      // Zeroed first, as the wide value has eight bytes but the copy takes no more than the
      // element holds.
      std::memset(reply.data + 12, 0, valueBytes);
      std::memcpy(reply.data + 12, image.data() + address, std::min(valueBytes, size));
      reply.length = static_cast<uint16_t>(12 + valueBytes);
      send(host, reply, delayMs);
      return;
    }
    case 0xFF: {
      const size_t valueLength = length >= 2 ? length - 2U : 0;
      const uint16_t address = length >= 2 ? be16(request.data + 10) : 0;
      // A set is checked against the image's end, not against single elements, so one request may
      // cover several: length 11 at address 72 switches all nine PDU channels. The other table is
      // read-only here and gives status 0.
      const bool fits = tableId == 1 && valueLength > 0 && address + valueLength <= config.size();
      if (fits) {
        std::memcpy(config.data() + address, request.data + 12, valueLength);
        refreshOutputs();
      }
      // With the wrong-status fault the write above has still been made; only the answer denies
      // it.
      reply.data[0] = wrong ? 0 : (fits ? 1 : 0);
      send(host, reply, delayMs);
      return;
    }
    // This action and the next only answer: nothing is stored or reloaded, and config lives in
    // memory alone.
    case 0x99:
      reply.data[0] = wrong ? 2 : 3;
      send(host, reply, delayMs);
      return;
    case 0x88:
      reply.data[0] = wrong ? 3 : 2;
      send(host, reply, delayMs);
      return;
    default:
      return;
  }
}

void GomspaceDeviceSim::answerFullTable(const NodePacket& request, uint8_t tableId,
                                        CspNodeHost& host, uint32_t delayMs) {
  const Table* table = tableOf(tableId);
  if (table == nullptr) return;  // tables 0 and 2 are not answered
  const std::vector<uint8_t>& image = *imageOf(tableId);
  const std::vector<Item>& sorted = tableId == 4 ? hkItems : configItems;
  std::vector<Item>& items = replyItems;
  items.assign(sorted.begin(), sorted.end());
  // A copy of the seed is advanced, so every request with the same seed gets the same order and
  // the same packet sizes.
  uint32_t random = seed;
  if (seed != 0) {
    for (size_t i = items.size(); i > 1; i--)
      std::swap(items[i - 1], items[nextRandom(random) % i]);
  }
  // The address sent is kept apart from the item, which says where the value is read. A misaligned
  // address therefore still carries the right value, and both lists must be edited in step.
  sentAddress.clear();
  for (const auto& item : items) sentAddress.push_back(item.address);
  if (currentFault == Fault::ITEM_MISSING && items.size() > 2) {
    items.erase(items.begin() + 2);
    sentAddress.erase(sentAddress.begin() + 2);
  }
  if (currentFault == Fault::ITEM_EXTRA) {
    items.push_back(items.front());
    sentAddress.push_back(sentAddress.front());
  }
  if (currentFault == Fault::MISALIGNED_ADDRESS)
    sentAddress[0] = static_cast<uint16_t>(sentAddress[0] + 1);

  // Cut the items into packets of whole items.
  std::vector<std::pair<size_t, size_t>>& packets = replyPackets;
  packets.clear();
  size_t next = 0;
  const bool dripping = currentFault == Fault::DRIP;
  if (dripping) {
    drip.clear();
    dripNext = 0;
    // The first packet is due one interval from now. The 13 items of the ACU config take 13
    // packets, the last due after 5200 ms.
    dripDueMs = CspNodeHost::nowMs() + DRIP_INTERVAL_MS;
  }
  while (next < items.size()) {
    size_t limit = dripping ? 1 : maxItemsPerPacket == 0 ? items.size() : maxItemsPerPacket;
    if (seed != 0) limit = 1 + nextRandom(random) % std::max<size_t>(1, limit);
    size_t bytes = 0;
    size_t count = 0;
    // An item costs its size plus two address bytes. The PDU housekeeping table has 73 items, 146
    // address and 137 value bytes, so its 283 bytes fit in one packet. The limit is at least 1 and
    // a single item fits, so each round makes progress.
    while (next + count < items.size() && count < limit &&
           bytes + 2U + items[next + count].size <= MAX_PAYLOAD) {
      bytes += 2U + items[next + count].size;
      count++;
    }
    packets.emplace_back(next, count);
    next += count;
  }
  // The header carries the last sequence number, not the packet count: a one-packet reply has 0
  // here.
  const auto total = static_cast<uint16_t>(packets.size() - 1);
  uint32_t spacing = 0;
  auto queue = [&](NodePacket& packet) {
    if (dripping) {
      drip.push_back(packet);
      return;
    }
    // Each packet is due 1 ms after the one before, which keeps them in sequence.
    send(host, packet, delayMs + spacing);
    spacing++;
  };
  if (currentFault == Fault::NOT_55) {
    NodePacket other = replyTo(request);
    // Sent ahead of the real reply, which still follows in full.
    putHeader(other, 0x22, tableId, 4, TABLE_REPLY_CHECKSUM, 0, 1);
    std::memset(other.data + 10, 0xAA, 4);
    other.length = 14;
    queue(other);
  }
  if (currentFault == Fault::EMPTY) {
    for (int i = 0; i < 3; i++) {
      NodePacket empty = replyTo(request);
      putHeader(empty, REPLY_ACTION, tableId, 0, TABLE_REPLY_CHECKSUM, 0, 1);
      empty.length = 10;
      queue(empty);
    }
    return;
  }
  // Sends packet 0 twelve times while announcing a last sequence number of 1, so the reply never
  // completes, even for a table that fits in one packet.
  const size_t rounds = currentFault == Fault::ENDLESS ? 12 : packets.size();
  for (size_t n = 0; n < rounds; n++) {
    const auto [first, count] = packets[currentFault == Fault::ENDLESS ? 0 : n];
    NodePacket packet = replyTo(request);
    size_t used = 10;
    for (size_t i = first; i < first + count; i++) {
      putBe16(packet.data + used, sentAddress[i]);
      std::memcpy(packet.data + used + 2, image.data() + items[i].address, items[i].size);
      used += 2U + items[i].size;
    }
    uint16_t lengthField = static_cast<uint16_t>(used - 10);
    if (currentFault == Fault::LENGTH_BEYOND_PACKET && n == 0)
      lengthField = static_cast<uint16_t>(lengthField + 20);
    const uint16_t sequence = currentFault == Fault::ENDLESS ? 0 : static_cast<uint16_t>(n);
    const uint16_t last = currentFault == Fault::ENDLESS ? 1 : total;
    putHeader(packet, REPLY_ACTION, tableId, lengthField, TABLE_REPLY_CHECKSUM, sequence, last);
    packet.length = static_cast<uint16_t>(used);
    queue(packet);
  }
}

}  // namespace sim::gomspace
