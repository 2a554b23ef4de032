#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "hal/csp/csp.h"
#include "mission/power/CspCookie.h"
#include "mission/power/GomspaceRemoteParam.h"

// The GomSpace power devices over CSP on "can0". The stack starts with the first device that
// registers; each command becomes one whole exchange inside sendMessage (ping, reboot, table
// operation or plain request), whose reply stays in the node's buffer until a later exchange
// changes it. Every call comes from the one polling task of the power devices: no lock.
class CspComIF : public DeviceCommunicationIF, public SystemObject {
 public:
  static constexpr const char* CAN_INTERFACE = "can0";
  static constexpr uint8_t OWN_ADDRESS = 1;
  static constexpr int BIT_RATE = 1000;
  static constexpr int BUFFER_COUNT = 10;
  static constexpr int BUFFER_SIZE = 300;
  // Every exchange ends within the deadline of a table read, so a silent node costs only its
  // own share of the slot: a ping waits that long for its echo (a healthy node answers in a
  // few ms), a plain request that long for all its reply packets.
  static constexpr uint32_t EXCHANGE_DEADLINE_MS = rparam::TABLE_READ_DEADLINE_MS;
  static constexpr uint32_t PING_TIMEOUT_MS = EXCHANGE_DEADLINE_MS;
  static constexpr uint32_t SEND_TIMEOUT_MS = 1000;
  static constexpr uint32_t READ_TIMEOUT_MS = 1000;
  static constexpr uint8_t PORT_WATCHDOG = 9;

  explicit CspComIF(ObjectId objectId);

  ReturnCode initializeInterface(CookieIF* cookie) override;
  ReturnCode sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) override;
  ReturnCode getSendSuccess(CookieIF* cookie) override;
  ReturnCode requestReceiveMessage(CookieIF* cookie, size_t requestLen) override;
  ReturnCode readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) override;

  // Sends the payload to the node's port and, with a query size above 0, joins reply packets
  // into the node's buffer until exactly that many bytes arrived.
  ReturnCode cspTransfer(uint8_t cspAddress, uint8_t cspPort, const uint8_t* cmdBuffer,
                         size_t cmdLen, uint16_t querySize);

 private:
  struct ReplyRecord {
    std::vector<uint8_t> buffer;
    size_t replyLength = 0;
  };

  // The start stages that succeeded; a failed start retries from the first that did not.
  enum class StackStage : uint8_t { NONE, BUFFERS, INTERFACE, ROUTE, RUNNING };

  ReturnCode startStack();
  ReturnCode exchange(CspCookie& cookie, ReplyRecord& record, uint8_t port, const uint8_t* sendData,
                      size_t sendLen, const uint8_t* payload, size_t payloadLength,
                      uint16_t querySize);
  ReturnCode handleRemoteParam(CspCookie& cookie, ReplyRecord& record, const uint8_t* data,
                               size_t length, uint16_t querySize);
  ReturnCode readTable(CspCookie& cookie, ReplyRecord& record, uint16_t querySize);
  ReturnCode receiveReply(csp_conn_t* conn, ReplyRecord& record, uint16_t querySize);

  std::map<uint8_t, ReplyRecord> replyMap;
  StackStage stage = StackStage::NONE;
  csp_iface_t* canInterface = nullptr;
};
