#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/serialize/SerialBufferAdapter.h"
#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"

// The CSP command and reply records of the GomSpace power devices, big-endian, no element
// counts. The first three bytes of every command are the plain command head of the CSP
// interface: port and the number of reply bytes to wait for.
namespace gsPackets {
constexpr uint8_t PORT_PING = 1;
constexpr uint8_t PORT_REBOOT = 4;
constexpr uint8_t PORT_PARAM = 7;
constexpr uint8_t PORT_WATCHDOG = 9;
constexpr uint8_t ACTION_GET = 0x00;
constexpr uint8_t ACTION_SET = 0xFF;
constexpr uint16_t CHECKSUM = 0x0BB0;
constexpr uint8_t WATCHDOG_MAGIC = 0x78;
constexpr size_t MAX_VALUE_SIZE = 4;
// A get reply: head of 12 bytes before the value.
constexpr size_t GET_REPLY_HEAD = 12;
}  // namespace gsPackets

// The common head of parameter requests: CSP head, then the protocol header.
class CspParamRequestBase : public SerialLinkedListAdapter<SerializeIF> {
 public:
  CspParamRequestBase(uint16_t querySize, uint8_t action, uint8_t tableId, uint16_t payloadLength)
      : querySize(querySize), action(action), tableId(tableId), payloadLength(payloadLength) {
    setStart(&cspPort);
    cspPort.linkNext(&this->querySize);
    this->querySize.linkNext(&this->action);
    this->action.linkNext(&this->tableId);
    this->tableId.linkNext(&this->payloadLength);
    this->payloadLength.linkNext(&checksum);
    checksum.linkNext(&seq);
    seq.linkNext(&total);
    total.markLast();
  }

 protected:
  SerializeElement<uint8_t> cspPort{gsPackets::PORT_PARAM};
  SerializeElement<uint16_t> querySize;
  SerializeElement<uint8_t> action;
  SerializeElement<uint8_t> tableId;
  SerializeElement<uint16_t> payloadLength;
  SerializeElement<uint16_t> checksum{gsPackets::CHECKSUM};
  SerializeElement<uint16_t> seq{0};
  SerializeElement<uint16_t> total{0};
};

class CspGetParamCommand : public CspParamRequestBase {
 public:
  CspGetParamCommand(uint16_t querySize, uint8_t tableId, uint16_t address)
      : CspParamRequestBase(querySize, gsPackets::ACTION_GET, tableId, 2), address(address) {
    total.linkNext(&this->address);
    this->address.markLast();
  }

 private:
  SerializeElement<uint16_t> address;
};

class CspSetParamCommand : public CspParamRequestBase {
 public:
  CspSetParamCommand(uint16_t address, const uint8_t* value, uint8_t valueSize)
      : CspParamRequestBase(1, gsPackets::ACTION_SET, 1, static_cast<uint16_t>(valueSize + 2)),
        address(address),
        value(value, valueSize) {
    total.linkNext(&this->address);
    this->address.linkNext(&this->value);
    this->value.markLast();
  }

 private:
  SerializeElement<uint16_t> address;
  SerializeElement<SerialBufferAdapter<uint8_t>> value;
};

class CspPingCommand : public SerialLinkedListAdapter<SerializeIF> {
 public:
  CspPingCommand(const uint8_t* data, uint16_t size) : querySize(size), data(data, size) {
    setStart(&cspPort);
    cspPort.linkNext(&querySize);
    querySize.linkNext(&this->data);
    this->data.markLast();
  }

 private:
  SerializeElement<uint8_t> cspPort{gsPackets::PORT_PING};
  SerializeElement<uint16_t> querySize;
  SerializeElement<SerialBufferAdapter<uint16_t>> data;
};

class WatchdogResetCommand : public SerialLinkedListAdapter<SerializeIF> {
 public:
  WatchdogResetCommand() {
    setStart(&cspPort);
    cspPort.linkNext(&querySize);
    querySize.linkNext(&magic);
    magic.markLast();
  }

 private:
  SerializeElement<uint8_t> cspPort{gsPackets::PORT_WATCHDOG};
  SerializeElement<uint16_t> querySize{1};
  SerializeElement<uint8_t> magic{gsPackets::WATCHDOG_MAGIC};
};

// The reply to a get: protocol header, address, then the value (length - 2 bytes).
class CspGetParamReply : public SerialLinkedListAdapter<SerializeIF> {
 public:
  // The value lands in `payloadBuffer`, `payloadBufferSz` bytes long.
  CspGetParamReply(uint8_t* payloadBuffer, uint8_t payloadBufferSz)
      : payload(payloadBuffer, payloadBufferSz) {
    setStart(&action);
    action.linkNext(&tableId);
    tableId.linkNext(&length);
    length.linkNext(&checksum);
    checksum.linkNext(&seq);
    seq.linkNext(&total);
    total.linkNext(&addr);
    addr.linkNext(&payload);
    payload.markLast();
  }
  uint8_t getAction() const { return action; }
  uint8_t getTableId() const { return tableId; }
  uint16_t getLength() const { return length; }
  uint16_t getAddress() const { return addr; }
  const uint8_t* getPayload() const { return payload->getConstBuffer(); }

 private:
  SerializeElement<uint8_t> action;
  SerializeElement<uint8_t> tableId;
  SerializeElement<uint16_t> length;
  SerializeElement<uint16_t> checksum;
  SerializeElement<uint16_t> seq;
  SerializeElement<uint16_t> total;
  SerializeElement<uint16_t> addr;
  SerializeElement<SerialBufferAdapter<uint8_t>> payload;
};

// A parameter as it goes to the ground: action, table, address, value size and value.
class ParamReply : public SerialLinkedListAdapter<SerializeIF> {
 public:
  ParamReply(uint8_t action, uint8_t tableId, uint16_t address, uint16_t payloadLength,
             const uint8_t* payloadBuffer)
      : action(action),
        tableId(tableId),
        address(address),
        payloadLength(payloadLength),
        payload(payloadBuffer, payloadLength) {
    setStart(&this->action);
    this->action.linkNext(&this->tableId);
    this->tableId.linkNext(&this->address);
    this->address.linkNext(&this->payloadLength);
    this->payloadLength.linkNext(&this->payload);
    this->payload.markLast();
  }

 private:
  SerializeElement<uint8_t> action;
  SerializeElement<uint8_t> tableId;
  SerializeElement<uint16_t> address;
  SerializeElement<uint16_t> payloadLength;
  SerializeElement<SerialBufferAdapter<uint16_t>> payload;
};

// The data of a get command: table, address, parameter size.
class GetParamMessageUnpacker : public SerialLinkedListAdapter<SerializeIF> {
 public:
  GetParamMessageUnpacker() {
    setStart(&tableId);
    tableId.linkNext(&address);
    address.linkNext(&parameterSize);
    parameterSize.markLast();
  }
  uint8_t getTableId() const { return tableId; }
  uint16_t getAddress() const { return address; }
  uint8_t getParameterSize() const { return parameterSize; }

 private:
  SerializeElement<uint8_t> tableId;
  SerializeElement<uint16_t> address;
  SerializeElement<uint8_t> parameterSize;
};

// The data of a set command: address, then a count of at most four value bytes and the bytes.
class SetParamMessageUnpacker : public SerialLinkedListAdapter<SerializeIF> {
 public:
  SetParamMessageUnpacker() {
    setStart(&address);
    address.linkNext(&parameter);
    parameter.markLast();
  }
  // Reads a new message; the value's room is four bytes again whatever the last one held.
  ReturnCode read(const uint8_t* data, size_t length) {
    address = 0;
    parameter->setBuffer(value, sizeof(value));
    size_t consumed = 0;
    ReturnCode result = deserialize(data, &consumed, length, ByteOrder::BIG);
    if (result != RESULT_OK) {
      parameter->setBuffer(value, 0);
    }
    return result;
  }
  uint16_t getAddress() const { return address; }
  const uint8_t* getParameter() const { return value; }
  uint8_t getParameterSize() const { return parameter->getBufferLength(); }

 private:
  uint8_t value[gsPackets::MAX_VALUE_SIZE] = {};
  SerializeElement<uint16_t> address;
  SerializeElement<SerialBufferAdapter<uint8_t>> parameter{value, sizeof(value), true};
};

// What a sender stores for a set command; byte for byte what SetParamMessageUnpacker reads.
class GomspaceSetParamMessage : public SerialLinkedListAdapter<SerializeIF> {
 public:
  GomspaceSetParamMessage(uint16_t memoryAddress, const uint8_t* parameterValue,
                          uint8_t parameterSize)
      : memoryAddress(memoryAddress), parameterValue(parameterValue, parameterSize, true) {
    setStart(&this->memoryAddress);
    this->memoryAddress.linkNext(&this->parameterValue);
    this->parameterValue.markLast();
  }

 private:
  SerializeElement<uint16_t> memoryAddress;
  SerializeElement<SerialBufferAdapter<uint8_t>> parameterValue;
};
