/*
 * Reads a whole parameter table from a device over CSP into a memory image, and sends table
 * commands that are answered by one status byte. A housekeeping read goes through describe, which
 * fills in the rows, to gs_rparam_get_full_table, which sends the request and leaves the replies
 * to readReplies, decodeItems and storeElement. The rows decide both where an item may land and
 * how many bytes make a complete reply. Items are stored as they arrive, so after a failed read
 * the image can hold a mix of new and old values.
 */
#include "mission/power/GomspaceRemoteParam.h"

#include <sys/time.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"
#include "hal/csp/csp.h"
#include "mission/power/GomspaceParamTables.h"

namespace {

void putU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void fillHeader(uint8_t* out, uint8_t action, uint8_t tableId, uint16_t length, uint16_t checksum) {
  out[0] = action;
  out[1] = tableId;
  putU16(out + 2, length);
  putU16(out + 4, checksum);
  putU16(out + 6, 0);
  putU16(out + 8, 0);
}

size_t elementsOf(const ParamTableRow& row) { return row.count == 0 ? 1U : row.count; }

// The first row (in order) with an element that starts at the address, or null.
const ParamTableRow* findElement(const ParamTableInstance& table, uint16_t address) {
  for (size_t r = 0; r < table.rowCount; r++) {
    const ParamTableRow& row = table.rows[r];
    // Going on instead of stopping matters because rows need not be sorted: in P60_CONFIG the row
    // at 336 comes before the one at 332.
    if (address < row.address) continue;
    const size_t offset = address - row.address;
    if (row.size == 0) {
      if (offset == 0) return &row;
      continue;
    }
    // For v_out of PDU_HK (address 18, size 2, count 9), address 22 gives offset 4, element 2, a
    // match; 21 gives offset 3, inside an element, and 36 gives element 9, past the end.
    if (offset % row.size == 0 && offset / row.size < elementsOf(row)) return &row;
  }
  return nullptr;
}

// Depends on the order of the type codes: a numeric type with a code above TYPE_FLOAT would be
// stored without the byte swap.
bool convertsByteOrder(uint8_t type) { return type <= rparam::TYPE_FLOAT; }

// Copies one element from the wire (big-endian) into the image in host order.
void storeElement(const ParamTableInstance& table, const ParamTableRow& row, uint16_t address,
                  const uint8_t* value) {
  uint8_t host[8];
  const size_t size = row.size > sizeof(host) ? sizeof(host) : row.size;
  const bool reverse = convertsByteOrder(row.type) && (size == 2 || size == 4 || size == 8) &&
                       std::endian::native == std::endian::little;
  for (size_t i = 0; i < size; i++) host[i] = reverse ? value[size - 1 - i] : value[i];
  // The lock covers one element, so a reader holding it sees whole values but perhaps a table that
  // is only partly updated.
  if (table.lock != nullptr) table.lock->lock(LockWaitMode::WAIT_FOREVER, 0);
  std::memcpy(table.memory + address, host, size);
  if (table.lock != nullptr) table.lock->unlock();
}

// The one line the client prints: a coloured warning on standard output.
void printSizeMismatch(size_t expected, size_t received) {
  timeval now{};
  SystemClock::readRealtime(now);
  char line[160];
  const int length = std::snprintf(
      line, sizeof(line),
      "\033[0;33m%04u.%06u W default: %s: expected %u != received %u bytes\033[0m\r\n",
      static_cast<unsigned>(now.tv_sec), static_cast<unsigned>(now.tv_usec),
      "gs_rparam_get_full_table", static_cast<unsigned>(expected), static_cast<unsigned>(received));
  for (int i = 0; i > -1 && i < length && static_cast<size_t>(i) < sizeof(line); i++) {
    writeLogChar(line[i], false);
  }
  std::fflush(stdout);
}

// The caller still has to set memory, and lock if the image is shared; describe leaves both alone.
// Returning false for a null table keeps the rparamGet functions from starting a read.
bool describe(ParamTableInstance* table, const ParamTableRow* rows, size_t count, size_t size) {
  if (table == nullptr) return false;
  table->rows = rows;
  table->rowCount = count;
  table->memorySize = size;
  table->tableId = rparam::TABLE_HK;
  return true;
}

using Clock = std::chrono::steady_clock;

// What is left of the read's deadline for the next packet, at most the per-packet time-out;
// 0 once the deadline has passed.
uint32_t waitFor(Clock::time_point deadline, uint32_t timeoutMs) {
  // The cast drops fractions, so less than a full millisecond counts as expired. With a time-out
  // of 1000 ms, 300 ms left gives 300 and 2500 ms left gives 1000.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<uint64_t>(left) < timeoutMs ? static_cast<uint32_t>(left) : timeoutMs;
}

// Reads reply packets until the last one; returns the result and the bytes counted.
int readReplies(csp_conn_t* conn, const ParamTableInstance& table, size_t expected,
                uint32_t timeoutMs, size_t& received) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(rparam::TABLE_READ_DEADLINE_MS);
  for (;;) {
    const uint32_t wait = waitFor(deadline, timeoutMs);
    csp_packet_t* packet = wait == 0 ? nullptr : csp_read(conn, wait);
    if (packet == nullptr) return rparam::TIMEOUT;
    uint8_t action = 0;
    uint8_t tableId = 0;
    uint16_t length = 0;
    uint16_t checksum = 0;
    uint16_t sequence = 0;
    uint16_t total = 0;
    ByteReader header(packet->data, packet->length);
    if (header.readBigFields(action, tableId, length, checksum, sequence, total) != RESULT_OK) {
      csp_buffer_free(packet);
      return rparam::SIZE_MISMATCH;
    }
    const size_t held = header.remaining();
    received += length;
    // A packet that adds nothing, or more than the table holds, ends the read undecoded: a
    // device cannot keep us reading for ever.
    if (length == 0 || received > expected) {
      csp_buffer_free(packet);
      return rparam::SIZE_MISMATCH;
    }
    int result = rparam::OK;
    // Packets with another action are not decoded, yet their length counts and their sequence
    // field can end the read.
    if (action == rparam::ACTION_REPLY) {
      // Items come only from the bytes the packet holds; a length field that claims more ends
      // the read, or the missing bytes would count as received.
      result = rparam::decodeItems(table, packet->data + rparam::HEADER_SIZE,
                                   length < held ? length : held);
      if (result == rparam::OK && length > held) result = rparam::SIZE_MISMATCH;
    }
    csp_buffer_free(packet);
    if (result != rparam::OK) return result;
    // total is compared as the last sequence number, not as a packet count: with total 2, packets
    // 0, 1 and 2 are read, and a lone reply with 0 and 0 ends at once. If the last packet comes
    // too early, gs_rparam_get_full_table sees too few bytes.
    if (sequence >= total) return rparam::OK;
  }
}

}  // namespace

namespace rparam {

int expectedReplyBytes(const ParamTableInstance& table) {
  size_t expected = 0;
  for (size_t r = 0; r < table.rowCount; r++) {
    const ParamTableRow& row = table.rows[r];
    for (size_t i = 0; i < elementsOf(row); i++) {
      if (row.address + (i + 1) * row.size > table.memorySize) return BEYOND_MEMORY;
      expected += 2U + row.size;
    }
  }
  return static_cast<int>(expected);
}

int decodeItems(const ParamTableInstance& table, const uint8_t* payload, size_t length) {
  ByteReader items(payload, length);
  // An item is a 2-byte address and a value without a length of its own; the row found supplies
  // it. In PDU_HK, 00 24 0C E4 is address 36, vcc, with the value 3300. An unknown address ends
  // the decoding, as the start of the next item cannot be known.
  while (items.remaining() > 0) {
    uint16_t address = 0;
    if (items.readBig(address) != RESULT_OK) return SIZE_MISMATCH;
    const ParamTableRow* row = findElement(table, address);
    if (row == nullptr) return UNKNOWN_ADDRESS;
    const uint8_t* value = nullptr;
    if (items.view(value, row->size) != RESULT_OK) return SIZE_MISMATCH;
    if (address + static_cast<size_t>(row->size) > table.memorySize) return BEYOND_MEMORY;
    storeElement(table, *row, address, value);
  }
  return OK;
}

}  // namespace rparam

int gs_rparam_get_full_table(ParamTableInstance* table, uint8_t node, uint8_t tableId,
                             uint16_t checksum, uint32_t timeoutMs) {
  if (table == nullptr || table->rows == nullptr || table->rowCount == 0 ||
      table->memory == nullptr) {
    return rparam::NO_TABLE;
  }
  // A table whose rows do not fit its memory is refused before anything is sent. The error is told
  // from a length by its sign, so BEYOND_MEMORY has to be negative.
  const int expected = rparam::expectedReplyBytes(*table);
  if (expected < 0) return expected;
  csp_packet_t* request = csp_buffer_get(rparam::HEADER_SIZE);
  if (request == nullptr) return rparam::NO_BUFFER;
  csp_conn_t* conn = csp_connect(CSP_PRIO_HIGH, node, rparam::CSP_PORT, timeoutMs, CSP_O_CRC32);
  if (conn == nullptr) {
    csp_buffer_free(request);
    return rparam::CSP_FAILED;
  }
  fillHeader(request->data, rparam::ACTION_GET, tableId, 0, checksum);
  request->length = rparam::HEADER_SIZE;
  // Until csp_send returns 1 the request belongs to this function, so the failure paths free it;
  // afterwards CSP owns the buffer.
  if (csp_send(conn, request, timeoutMs) != 1) {
    csp_buffer_free(request);
    csp_close(conn);
    return rparam::CSP_FAILED;
  }
  size_t received = 0;
  int result = readReplies(conn, *table, static_cast<size_t>(expected), timeoutMs, received);
  // Too many bytes already end the read in readReplies, so this catches a reply that finished with
  // too few.
  if (result == rparam::OK && received != static_cast<size_t>(expected))
    result = rparam::SIZE_MISMATCH;
  if (result == rparam::SIZE_MISMATCH) printSizeMismatch(static_cast<size_t>(expected), received);
  csp_close(conn);
  return result;
}

bool rparamGetPduHk(ParamTableInstance* table, uint8_t node, uint32_t timeoutMs) {
  return describe(table, gsparams::PDU_HK.data(), gsparams::PDU_HK.size(), gsparams::PDU_HK_SIZE) &&
         gs_rparam_get_full_table(table, node, rparam::TABLE_HK, rparam::CHECKSUM_FULL_TABLE,
                                  timeoutMs) == 0;
}

bool rparamGetAcuHk(ParamTableInstance* table, uint8_t node, uint32_t timeoutMs) {
  return describe(table, gsparams::ACU_HK.data(), gsparams::ACU_HK.size(), gsparams::ACU_HK_SIZE) &&
         gs_rparam_get_full_table(table, node, rparam::TABLE_HK, rparam::CHECKSUM_FULL_TABLE,
                                  timeoutMs) == 0;
}

bool rparamGetP60DockHk(ParamTableInstance* table, uint8_t node, uint32_t timeoutMs) {
  return describe(table, gsparams::P60_HK.data(), gsparams::P60_HK.size(), gsparams::P60_HK_SIZE) &&
         gs_rparam_get_full_table(table, node, rparam::TABLE_HK, rparam::CHECKSUM_FULL_TABLE,
                                  timeoutMs) == 0;
}

int rparamTableCommand(uint8_t node, uint32_t timeoutMs, uint8_t action, uint8_t tableId,
                       const uint8_t* payload, size_t payloadLength, uint8_t expectedStatus) {
  uint8_t request[rparam::HEADER_SIZE + 16];
  if (payloadLength > sizeof(request) - rparam::HEADER_SIZE ||
      (payloadLength > 0 && payload == nullptr)) {
    return rparam::CSP_FAILED;
  }
  fillHeader(request, action, tableId, static_cast<uint16_t>(payloadLength),
             rparam::CHECKSUM_OTHER);
  if (payloadLength > 0) std::memcpy(request + rparam::HEADER_SIZE, payload, payloadLength);
  uint8_t status = 0;
  // The call returns 1 when the one-byte reply came; anything else, such as a time-out, becomes
  // CSP_FAILED, while a byte with an unexpected value gives WRONG_STATUS.
  if (csp_transaction_w_opts(CSP_PRIO_HIGH, node, rparam::CSP_PORT, timeoutMs, request,
                             static_cast<int>(rparam::HEADER_SIZE + payloadLength), &status, 1,
                             CSP_O_CRC32) != 1) {
    return rparam::CSP_FAILED;
  }
  return status == expectedStatus ? rparam::OK : rparam::WRONG_STATUS;
}

// The header names the table by byte0 and success is status 3: bytes 1 and 4 send table 1 with the
// payload 01 04.
int rparamSaveTable(uint8_t node, uint32_t timeoutMs, uint8_t byte0, uint8_t byte1) {
  const uint8_t payload[2] = {byte0, byte1};
  return rparamTableCommand(node, timeoutMs, rparam::ACTION_SAVE, byte0, payload, 2, 3);
}

// Here the header takes byte1 and success is status 2, though the payload order is the same: bytes
// 4 and 1 send table 1 with the payload 04 01.
int rparamLoadTable(uint8_t node, uint32_t timeoutMs, uint8_t byte0, uint8_t byte1) {
  const uint8_t payload[2] = {byte0, byte1};
  return rparamTableCommand(node, timeoutMs, rparam::ACTION_LOAD, byte1, payload, 2, 2);
}
