/*
 * Carries the device handlers' messages over CSP on a CAN bus and keeps the latest reply of each
 * address until it is fetched. initializeInterface brings up the stack for the first cookie and
 * creates a reply record per address. sendMessage then performs the whole exchange before it
 * returns, and port and request code decide between ping, reboot, table access and plain transfer.
 * readReceivedMessage only hands out the stored record, so the two calls between sending and
 * reading have nothing to do. Cookies with the same address use the same record in replyMap.
 */
#include "mission/power/CspComIF.h"

#include <chrono>
#include <cstring>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/power/GomspaceParamTables.h"

namespace {

// What a table request code reads: table id and description.
struct TableRead {
  uint8_t tableId;
  const ParamTableRow* rows;
  size_t rowCount;
};

// Indexed by request code 1-6.
const TableRead TABLE_READS[] = {
    {rparam::TABLE_HK, gsparams::PDU_HK.data(), gsparams::PDU_HK.size()},
    {rparam::TABLE_CONFIG, gsparams::PDU_CONFIG.data(), gsparams::PDU_CONFIG.size()},
    {rparam::TABLE_HK, gsparams::ACU_HK.data(), gsparams::ACU_HK.size()},
    {rparam::TABLE_CONFIG, gsparams::ACU_CONFIG.data(), gsparams::ACU_CONFIG.size()},
    {rparam::TABLE_HK, gsparams::P60_HK.data(), gsparams::P60_HK.size()},
    {rparam::TABLE_CONFIG, gsparams::P60_CONFIG.data(), gsparams::P60_CONFIG.size()},
};

}  // namespace

CspComIF::CspComIF(ObjectId objectId) : SystemObject(objectId) {}

// Can be called again after a failure. Each finished step moves stage on, and the tests follow one
// another without else, so a first call runs through all steps while a later one resumes at the
// step that failed. If setting the route fails, stage stays at INTERFACE and the next call neither
// initialises CSP again nor opens a second CAN interface.
ReturnCode CspComIF::startStack() {
  infoStream << "Performing " << CAN_INTERFACE << " initialization.." << std::endl;
  if (stage == StackStage::NONE) {
    // When either call fails stage remains NONE, so the next attempt repeats both.
    if (csp_init(OWN_ADDRESS) != CSP_ERR_NONE ||
        csp_buffer_init(BUFFER_COUNT, BUFFER_SIZE) != CSP_ERR_NONE) {
      errorStream << "Failed to init CSP\r\n" << std::endl;
      return RESULT_FAILED;
    }
    stage = StackStage::BUFFERS;
  }
  if (stage == StackStage::BUFFERS) {
    canInterface = csp_can_socketcan_init(CAN_INTERFACE, BIT_RATE, 0);
    if (canInterface == nullptr) {
      // Without an interface the default route cannot be set.
      errorStream << "Failed to add can interface to router table" << std::endl;
      return RESULT_FAILED;
    }
    stage = StackStage::INTERFACE;
  }
  if (stage == StackStage::INTERFACE) {
    // The default route takes every address without a route of its own, and CSP_NODE_MAC makes the
    // destination itself the next hop.
    if (csp_route_set(CSP_DEFAULT_ROUTE, canInterface, CSP_NODE_MAC) != CSP_ERR_NONE) {
      errorStream << "Failed to add can interface to router table" << std::endl;
      return RESULT_FAILED;
    }
    stage = StackStage::ROUTE;
  }
  if (stage == StackStage::ROUTE) {
    // The router task comes last, when the interface and the route it works with exist.
    if (csp_route_start_task(500, 0) != CSP_ERR_NONE) {
      errorStream << "Failed to start csp route task" << std::endl;
      return RESULT_FAILED;
    }
    stage = StackStage::RUNNING;
  }
  infoStream << CAN_INTERFACE << " initialized successfully" << std::endl;
  return RESULT_OK;
}

ReturnCode CspComIF::initializeInterface(CookieIF* cookie) {
  // A null cookie and a cookie of another type both end up as a null pointer here.
  auto* cspCookie = dynamic_cast<CspCookie*>(cookie);
  if (cspCookie == nullptr) {
    return COM_IF_INVALID_COOKIE;
  }
  // The map stays empty until a start has succeeded, so a failed start is tried again with the
  // next cookie, and later cookies skip it.
  if (replyMap.empty() && stage != StackStage::RUNNING) {
    ReturnCode result = startStack();
    if (result != RESULT_OK) {
      return result;
    }
  }
  const uint8_t address = cspCookie->getCspAddress();
  // A known address keeps its record, so the first cookie registered for an address fixes the size
  // of the reply buffer.
  if (replyMap.find(address) != replyMap.end()) {
    return RESULT_OK;
  }
  ReplyRecord record;
  // The buffer gets its full size here and is only written to afterwards, so pointers handed out
  // by readReceivedMessage are not invalidated by a later exchange.
  record.buffer.assign(cspCookie->getMaxReplyLength(), 0);
  replyMap.emplace(address, std::move(record));
  return RESULT_OK;
}

ReturnCode CspComIF::sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) {
  auto* cspCookie = cookieOfType<CspCookie>(cookie);
  if (cspCookie == nullptr) {
    return RESULT_FAILED;
  }
  uint8_t port = 0;
  uint16_t querySize = 0;
  const uint8_t* payload = sendData;
  size_t payloadLength = sendLen;
  // Requests with a code take port and reply length from the cookie; a plain request carries both
  // in front of its data.
  if (cspCookie->getRequest() != csprequest::PLAIN) {
    port = cspCookie->getCspPort();
    querySize = cspCookie->getReplyLen();
  } else {
    if (sendData == nullptr || sendLen == 0) {
      errorStream << "CspComIF: Failed to deserialize CSP port from command "
                  << "buffer" << std::endl;
      return RESULT_FAILED;
    }
    // Byte 0 is the port, bytes 1 and 2 are the expected reply length in big-endian order, and the
    // rest is payload. The message p 00 04 AA BB sends AA BB to port p and expects four bytes.
    // With only two bytes there is no length field: the second byte is payload and no reply is
    // awaited.
    ByteReader reader(sendData, sendLen);
    reader.readBig(port);
    if (sendLen >= 3) {
      reader.readBig(querySize);
    }
    payload = sendData + (sendLen - reader.remaining());
    payloadLength = reader.remaining();
  }
  // An oversized request is refused before anything goes out on the bus.
  if (querySize > cspCookie->getMaxReplyLength()) {
    errorStream << "Query size " << querySize << " is larger than maximum allowed "
                << cspCookie->getMaxReplyLength() << std::endl;
    return RESULT_FAILED;
  }
  const uint8_t address = cspCookie->getCspAddress();
  auto found = replyMap.find(address);
  if (found == replyMap.end()) {
    return RESULT_FAILED;
  }
  ReplyRecord& record = found->second;
  const ReturnCode result = exchange(*cspCookie, record, port, sendData, sendLen, payload,
                                     payloadLength, querySize);
  if (result != RESULT_OK) {
    // The buffer may hold part of the failed reply, and the handler reads after every send:
    // the old length would hand out stale or mixed bytes as this exchange's reply.
    record.replyLength = 0;
  }
  return result;
}

ReturnCode CspComIF::exchange(CspCookie& cookie, ReplyRecord& record, uint8_t port,
                              const uint8_t* sendData, size_t sendLen, const uint8_t* payload,
                              size_t payloadLength, uint16_t querySize) {
  const uint8_t address = cookie.getCspAddress();
  switch (port) {
    case CSP_PING: {
      // The measured time itself becomes the reply. csp_ping reports a missing answer as a
      // negative number, which is stored like any other, so the receiver has to look at the sign.
      const int32_t replyTime =
          csp_ping(address, PING_TIMEOUT_MS, querySize, static_cast<uint8_t>(CSP_O_NONE));
      infoStream << "Ping address: " << static_cast<unsigned>(address) << ", reply after "
                 << replyTime << " ms" << std::endl;
      // A buffer too small for the time would be overrun.
      if (record.buffer.size() < sizeof(replyTime)) {
        return RESULT_FAILED;
      }
      // The four bytes are stored in the byte order of this processor, not in network order.
      std::memcpy(record.buffer.data(), &replyTime, sizeof(replyTime));
      record.replyLength = sizeof(replyTime);
      return RESULT_OK;
    }
    case CSP_REBOOT:
      // csp_reboot returns nothing, so the success below says only that the request was made.
      csp_reboot(address);
      return RESULT_OK;
    case rparam::CSP_PORT:
    case PORT_WATCHDOG:
      // Both ports lead here; the request code and not the port separates table operations from
      // plain transfers.
      if (cookie.getRequest() != csprequest::PLAIN) {
        return handleRemoteParam(cookie, record, sendData, sendLen, querySize);
      }
      if (cspTransfer(address, port, payload, payloadLength, querySize) != RESULT_OK) {
        return RESULT_FAILED;
      }
      // cspTransfer succeeds only when exactly querySize bytes have arrived, so this is the true
      // length. It is 0 when no reply was asked for.
      record.replyLength = querySize;
      return RESULT_OK;
    default:
      errorStream << "CspComIF: Invalid port specified" << std::endl;
      return RESULT_FAILED;
  }
}

ReturnCode CspComIF::handleRemoteParam(CspCookie& cookie, ReplyRecord& record,
                                       const uint8_t* data, size_t length, uint16_t querySize) {
  const uint32_t request = cookie.getRequest();
  int result = 0;
  // Codes up to P60_CONFIG are table reads. readTable subtracts one from the code to get its
  // index, so a code of 0 must not get this far; exchange has already kept plain requests out.
  if (request <= csprequest::P60_CONFIG) {
    return readTable(cookie, record, querySize);
  }
  if (request == csprequest::SAVE_TABLE || request == csprequest::LOAD_TABLE) {
    // Both data[0] and data[1] are passed on below, so two bytes are the minimum.
    if (data == nullptr || length < 2) {
      return RESULT_FAILED;
    }
    result = request == csprequest::SAVE_TABLE
                 ? rparamSaveTable(cookie.getCspAddress(), cookie.getTimeout(), data[0], data[1])
                 : rparamLoadTable(cookie.getCspAddress(), cookie.getTimeout(), data[0], data[1]);
    if (result != rparam::OK) {
      return RESULT_FAILED;
    }
    record.replyLength = querySize;
    return RESULT_OK;
  }
  // No operation has this code: reporting success would hand out an old reply as new.
  return RESULT_FAILED;
}

ReturnCode CspComIF::readTable(CspCookie& cookie, ReplyRecord& record, uint16_t querySize) {
  // Request code 3 selects index 2, the housekeeping table of the ACU.
  const TableRead& read = TABLE_READS[cookie.getRequest() - 1];
  ParamTableInstance table;
  table.tableId = read.tableId;
  table.rows = read.rows;
  table.rowCount = read.rowCount;
  // The table is read straight into the reply buffer without an intermediate copy. A read that
  // breaks off can therefore leave old and new bytes mixed, which is why sendMessage sets the
  // length to 0 after a failure.
  table.memory = record.buffer.data();
  table.memorySize = record.buffer.size();
  if (gs_rparam_get_full_table(&table, cookie.getCspAddress(), read.tableId,
                               rparam::CHECKSUM_FULL_TABLE, cookie.getTimeout()) != rparam::OK) {
    return RESULT_FAILED;
  }
  record.replyLength = querySize;
  return RESULT_OK;
}

// Opens a connection for a single packet and its optional reply. Each return after a successful
// csp_connect closes it again, since the stack has only a limited number of connections.
ReturnCode CspComIF::cspTransfer(uint8_t cspAddress, uint8_t cspPort, const uint8_t* cmdBuffer,
                                 size_t cmdLen, uint16_t querySize) {
  auto found = replyMap.find(cspAddress);
  if (found == replyMap.end()) {
    errorStream << "CSP device with address " << static_cast<unsigned>(cspAddress)
                << " no found in" << " device map" << std::endl;
    return RESULT_FAILED;
  }
  csp_conn_t* conn = csp_connect(CSP_PRIO_HIGH, cspAddress, cspPort, 0, CSP_O_NONE);
  if (conn == nullptr) {
    errorStream << "CspComIF::cspTransfer: Failed to open a csp connection" << std::endl;
    return RESULT_FAILED;
  }
  csp_packet_t* packet = csp_buffer_get(cmdLen);
  if (packet == nullptr) {
    errorStream << "CspComIF::cspTransfer: Failed to get memory for a csp packet from the csp "
                << "stack" << std::endl;
    csp_close(conn);
    return RESULT_FAILED;
  }
  if (cmdLen > 0) {
    std::memcpy(packet->data, cmdBuffer, cmdLen);
  }
  packet->length = static_cast<uint16_t>(cmdLen);
  // On success csp_send takes over the packet and the stack frees it. Only after a failure does it
  // still belong to this function, so freeing it on both paths would release it twice.
  if (csp_send(conn, packet, SEND_TIMEOUT_MS) != 1) {
    csp_buffer_free(packet);
    errorStream << "CspComIF::cspTransfer: Failed to send csp packet" << std::endl;
    csp_close(conn);
    return RESULT_FAILED;
  }
  ReturnCode result = RESULT_OK;
  // With a query size of 0 the connection is closed right after sending, without waiting.
  if (querySize > 0) {
    result = receiveReply(conn, found->second, querySize);
  }
  csp_close(conn);
  return result;
}

// Joins as many packets as the reply takes, one after another, at the start of the record's
// buffer. The record's length is left to the caller, which sets it only after success.
ReturnCode CspComIF::receiveReply(csp_conn_t* conn, ReplyRecord& record, uint16_t querySize) {
  using Clock = std::chrono::steady_clock;
  // The deadline covers the whole reply. The read timeout alone starts anew with each packet, so a
  // slow sender could hold the task far longer. The steady clock is not moved by changes of the
  // system time.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(EXCHANGE_DEADLINE_MS);
  size_t received = 0;
  while (received < querySize) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Each read waits for the shorter of the read timeout and the time left. Once nothing is left
    // the read is skipped, which also keeps a negative remainder from turning into a huge unsigned
    // timeout.
    csp_packet_t* reply =
        left <= 0 ? nullptr
                  : csp_read(conn, left < READ_TIMEOUT_MS ? static_cast<uint32_t>(left)
                                                          : READ_TIMEOUT_MS);
    if (reply == nullptr) {
      errorStream << "CspComIF::cspTransfer: Failed to read csp packet" << std::endl;
      return RESULT_FAILED;
    }
    if (reply->length == 0) {
      // Nothing to join; a peer sending empty packets must not hold the task.
      csp_buffer_free(reply);
      errorStream << "CspComIF::cspTransfer: Received an empty csp packet" << std::endl;
      return RESULT_FAILED;
    }
    // Earlier packets have passed the same test, so received never exceeds the buffer size and the
    // subtraction cannot wrap. With a buffer of 100 and 80 bytes received, a packet of 20 still
    // fits and one of 21 is refused.
    if (reply->length > record.buffer.size() - received) {
      errorStream << "CspComIF::cspTransfer: Reply buffer to short" << std::endl;
      csp_buffer_free(reply);
      return RESULT_FAILED;
    }
    std::memcpy(record.buffer.data() + received, reply->data, reply->length);
    received += reply->length;
    // A packet from csp_read belongs to this function and goes back to the pool on every path, or
    // the stack would run out of buffers.
    csp_buffer_free(reply);
  }
  // The loop stops at or beyond the requested size. If 10 bytes were asked for and two packets of
  // 6 arrive, 12 have been stored and the reply is rejected.
  if (received > querySize) {
    errorStream << "CspComIF::cspTransfer: Received more bytes than requested" << std::endl;
    debugStream << "CspComIF::cspTransfer: Received bytes: " << received << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

// Nothing is pending at this point, as sendMessage has already returned the outcome.
ReturnCode CspComIF::getSendSuccess(CookieIF* /*cookie*/) { return RESULT_OK; }

ReturnCode CspComIF::requestReceiveMessage(CookieIF* /*cookie*/, size_t /*requestLen*/) {
  return RESULT_OK;
}

// Gives out a pointer into the record and not a copy, so the next exchange with the same address
// overwrites the bytes. Reading does not clear the record: a second call returns the same reply.
// After a failed exchange the call still succeeds, with a size of 0.
ReturnCode CspComIF::readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) {
  auto* cspCookie = cookieOfType<CspCookie>(cookie);
  if (cspCookie == nullptr || buffer == nullptr || size == nullptr) {
    return RESULT_FAILED;
  }
  auto found = replyMap.find(cspCookie->getCspAddress());
  if (found == replyMap.end()) {
    return RESULT_FAILED;
  }
  *buffer = found->second.buffer.data();
  *size = found->second.replyLength;
  return RESULT_OK;
}
