#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/ipc/MutexIF.h"

// The client side of the GomSpace remote parameter protocol (CSP port 7): whole-table reads
// into a local image in host byte order, and table save and load on the device. Every call
// blocks for one exchange and keeps no state between calls.

// One row of a table description. Element i (i < max(count, 1)) lies at address + i * size.
struct ParamTableRow {
  uint16_t address;
  uint8_t type;   // type code, see rparam::TYPE_*
  uint8_t size;   // bytes per element
  uint8_t count;  // elements; 0 means a single element
  uint8_t flags;  // the device's display flags; not acted on
  char name[14];
};

// A table while it is read: every element lands at its address of `memory`, in host order.
struct ParamTableInstance {
  uint8_t tableId = 0;
  const ParamTableRow* rows = nullptr;
  size_t rowCount = 0;
  uint8_t* memory = nullptr;
  size_t memorySize = 0;
  MutexIF* lock = nullptr;  // held while an element is copied into the image, when set
};

namespace rparam {

constexpr uint8_t TYPE_UINT8 = 0, TYPE_UINT16 = 1, TYPE_UINT32 = 2, TYPE_UINT64 = 3;
constexpr uint8_t TYPE_INT8 = 4, TYPE_INT16 = 5, TYPE_INT32 = 6, TYPE_INT64 = 7;
constexpr uint8_t TYPE_DOUBLE = 12, TYPE_FLOAT = 13, TYPE_STRING = 14;

constexpr uint8_t CSP_PORT = 7;
constexpr uint8_t ACTION_GET = 0x00;
constexpr uint8_t ACTION_REPLY = 0x55;
constexpr uint8_t ACTION_LOAD = 0x88;
constexpr uint8_t ACTION_SAVE = 0x99;
constexpr uint8_t ACTION_SET = 0xFF;
constexpr uint16_t CHECKSUM_FULL_TABLE = 0xB00B;
constexpr uint16_t CHECKSUM_OTHER = 0x0BB0;
constexpr size_t HEADER_SIZE = 10;
constexpr uint8_t TABLE_CONFIG = 1;
constexpr uint8_t TABLE_HK = 4;

// A whole table read ends by this deadline, however the device spreads its reply packets: the
// four devices send in one 200 ms slot of their 1 s task, and one slow device must leave the
// others the rest of it. A complete read on the 1 Mbit/s bus takes under 20 ms.
constexpr uint32_t TABLE_READ_DEADLINE_MS = 100;

constexpr int OK = 0;
constexpr int NO_TABLE = -2000;
constexpr int UNKNOWN_ADDRESS = -2001;
constexpr int BEYOND_MEMORY = -2003;
constexpr int SIZE_MISMATCH = -2004;
constexpr int WRONG_STATUS = -2005;
constexpr int TIMEOUT = -110;
constexpr int NO_BUFFER = -105;
constexpr int CSP_FAILED = -5;

// Bytes a complete read of the table delivers (sum of 2 + size over every element), or
// BEYOND_MEMORY when an element ends beyond memorySize.
int expectedReplyBytes(const ParamTableInstance& table);

// Decodes the items of one reply payload into the image; OK or the first error. Items are
// read only from the `length` bytes given.
int decodeItems(const ParamTableInstance& table, const uint8_t* payload, size_t length);

}  // namespace rparam

// Reads a whole table: result 0 or a negative code of rparam. Each reply packet is awaited at
// most timeoutMs, the whole read at most rparam::TABLE_READ_DEADLINE_MS (then TIMEOUT).
int gs_rparam_get_full_table(ParamTableInstance* table, uint8_t node, uint8_t tableId,
                             uint16_t checksum, uint32_t timeoutMs);
// Describe `table` as the device's housekeeping table (the caller supplies memory) and read it.
bool rparamGetPduHk(ParamTableInstance* table, uint8_t node, uint32_t timeoutMs);
bool rparamGetAcuHk(ParamTableInstance* table, uint8_t node, uint32_t timeoutMs);
bool rparamGetP60DockHk(ParamTableInstance* table, uint8_t node, uint32_t timeoutMs);

int rparamSaveTable(uint8_t node, uint32_t timeoutMs, uint8_t byte0, uint8_t byte1);
int rparamLoadTable(uint8_t node, uint32_t timeoutMs, uint8_t byte0, uint8_t byte1);
int rparamTableCommand(uint8_t node, uint32_t timeoutMs, uint8_t action, uint8_t tableId,
                       const uint8_t* payload, size_t payloadLength, uint8_t expectedStatus);
