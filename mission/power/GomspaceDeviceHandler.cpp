/*
 * Builds the requests for one GomSpace power device and turns its replies into telemetry. A build
 * method leaves bytes in rawPacket and, for table operations, a request code in the cookie; once
 * the communication interface has run the exchange, scanForReply matches the buffer against the
 * remembered command id and size, and interpretDeviceReply evaluates it. The packet buffer, the
 * remembered pair and the cached set message hold one command at a time, so the next build
 * overwrites them. Parameter sets that would cut the on-board computer's own supply are refused
 * before a packet is built. Repeated failures of the housekeeping read mark the device silent and
 * slow down the polling until a read succeeds.
 */
#include "mission/power/GomspaceDeviceHandler.h"

#include <cstring>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/ByteWriter.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/power/p60dockDefinitions.h"
#include "mission/power/pduDefinitions.h"
#include "mission/startup/objectIds.h"

using namespace GomspaceCommandId;

namespace {

constexpr DeviceCommandId NO_REPLY = DeviceHandlerIF::NO_COMMAND_ID;
constexpr uint16_t DELAY = GomspaceDeviceHandler::REPLY_DELAY_CYCLES;

// PDU2 channel 0 feeds the on-board computer itself.
constexpr uint16_t PDU2_COMPUTER_SUPPLY = PDU::OUT_EN_ADDRESS;

// Tables 4 and 1 are the two whose highest address comes from tableSizes; the get command checks
// against these limits.
constexpr uint8_t TABLE_HK = 4;
constexpr uint8_t TABLE_CONFIG = 1;

// Table 3 and everything above 4 are refused.
bool isKnownTable(uint8_t table) { return table == 0 || table == 1 || table == 2 || table == 4; }

// Request codes of the two table reads per device kind; 0 for an unknown device.
uint32_t tableRequestOf(ObjectId id, DeviceCommandId command) {
  // Any command other than REQUEST_HK_TABLE counts as the configuration read, so callers must pass
  // one of these two ids. Example: PDU2 with REQUEST_HK_TABLE gives code 1, with
  // REQUEST_CONFIG_TABLE code 2.
  const bool hk = command == REQUEST_HK_TABLE;
  switch (id) {
    case objects::PDU1_HANDLER:
    case objects::PDU2_HANDLER:
      return hk ? csprequest::PDU_HK : csprequest::PDU_CONFIG;
    case objects::ACU_HANDLER:
      return hk ? csprequest::ACU_HK : csprequest::ACU_CONFIG;
    case objects::P60DOCK_HANDLER:
      return hk ? csprequest::P60_HK : csprequest::P60_CONFIG;
    default:
      return 0;
  }
}

}  // namespace

// Registration order of the shared commands; those with a reply wait at most three cycles.
const DeviceHandlerBase::CommandReplyRow GomspaceDeviceHandler::COMMANDS[COMMAND_COUNT] = {
    {PING, PING, DELAY, 0, false, 0},
    {REBOOT, NO_REPLY, 0, 0, false, 0},
    {PARAM_SET, PARAM_SET, DELAY, 0, false, 0},
    {PARAM_GET, PARAM_GET, DELAY, 0, false, 0},
    {REQUEST_HK_TABLE, REQUEST_HK_TABLE, DELAY, 0, false, 0},
    {REQUEST_CONFIG_TABLE, REQUEST_CONFIG_TABLE, DELAY, 0, false, 0},
    {GNDWDT_RESET, NO_REPLY, 0, 0, false, 0},
    {PRINT_SWITCH_V_I, NO_REPLY, 0, 0, false, 0},
    {PRINT_LATCHUPS, NO_REPLY, 0, 0, false, 0},
    {SAVE_TABLE_FILE, NO_REPLY, 0, 0, false, 0},
    {SAVE_TABLE_DEFAULT, NO_REPLY, 0, 0, false, 0},
    {LOAD_TABLE, NO_REPLY, 0, 0, false, 0},
};

GomspaceDeviceHandler::GomspaceDeviceHandler(ObjectId objectId, ObjectId comIF,
                                             CookieIF* comCookie,
                                             const GomspaceTableSizes* tableSizes,
                                             FailureIsolationBase* fdir)
    : DeviceHandlerBase(objectId, comIF, comCookie, fdir, COMMAND_QUEUE_DEPTH),
      tableSizes(tableSizes) {
  // The cast gives null for a cookie of another class as well as for a null pointer. initialize
  // turns that into COM_IF_INVALID_COOKIE, and the build entry points test for it before they
  // touch the cookie.
  cspCookie = dynamic_cast<CspCookie*>(comCookie);
  if (comCookie == nullptr) {
    errorStream << "GomspaceDeviceHandler::GomspaceDeviceHandler: Invalid com cookie"
                << std::endl;
  }
}

// Writes the mode directly, without a transition. Call it before initialize: a later call would
// overwrite the MODE_OFF that a failed initialize leaves behind.
void GomspaceDeviceHandler::setInitialModeNormal() { mode = MODE_NORMAL; }

ReturnCode GomspaceDeviceHandler::initialize() {
  ReturnCode result = DeviceHandlerBase::initialize();
  if (result == RESULT_OK && (cspCookie == nullptr || tableSizes == nullptr)) {
    // Every command needs both: without them the handler could build nothing sound.
    result = DeviceCommunicationIF::COM_IF_INVALID_COOKIE;
    communicationInterface = nullptr;
  }
  // Covers a failure of the base as well as a missing cookie or size table, and takes back a
  // normal mode set beforehand, so a handler that could not start does not stay in a polling mode.
  if (result != RESULT_OK) {
    mode = MODE_OFF;
    submode = 0;
  }
  return result;
}

// The device needs no command to change mode, which is also why the transition time below is 0.
ReturnCode GomspaceDeviceHandler::buildTransitionDeviceCommand(DeviceCommandId* /*id*/) {
  return NO_COMMAND_TO_SEND;
}

uint32_t GomspaceDeviceHandler::getTransitionTimeoutMs(Mode /*modeFrom*/, Mode /*modeTo*/) {
  return 0;
}

void GomspaceDeviceHandler::setUpCommandAndReplyMaps() { registerCommandTable(COMMANDS); }

ReturnCode GomspaceDeviceHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                          const uint8_t* commandData,
                                                          size_t commandDataLen) {
  if (cspCookie == nullptr || tableSizes == nullptr) {
    return DeviceCommunicationIF::COM_IF_INVALID_COOKIE;
  }
  // Clears the request of the previous command. After a PDU housekeeping read the cookie still
  // holds code 1, and a ping built now would go out as another table read. The table builders set
  // their own code afterwards.
  cspCookie->setRequest(csprequest::PLAIN, 0);
  switch (deviceCommand) {
    case PARAM_GET:
      return generateGetParamCommand(commandData, commandDataLen);
    case PING:
      return generatePingCommand(commandData, commandDataLen);
    case REBOOT: {
      // Port 4, query size 0: the interface sends the reboot request and awaits nothing.
      static constexpr uint8_t REBOOT_COMMAND[] = {gsPackets::PORT_REBOOT, 0, 0, 0, 0};
      // rawPacket only points at the bytes, so the array must be static to outlive this call.
      rawPacket = REBOOT_COMMAND;
      rawPacketLen = sizeof(REBOOT_COMMAND);
      return RESULT_OK;
    }
    case GNDWDT_RESET:
      return generateWatchdogReset();
    case REQUEST_HK_TABLE:
    case REQUEST_CONFIG_TABLE:
      return generateTableRequest(deviceCommand);
    case SAVE_TABLE_FILE:
    case SAVE_TABLE_DEFAULT:
    case LOAD_TABLE:
      return generateTableCommand(deviceCommand, commandData, commandDataLen);
    case PRINT_SWITCH_V_I:
    case PRINT_LATCHUPS:
      // Completes here: the base would otherwise send the last command bytes again. The
      // listing's own result (a locked set, a listing the device lacks) is not passed on.
      printHkTable(deviceCommand);
      return HasActionsIF::EXECUTION_COMPLETE;
    case PARAM_SET:
      return generateSetParamCommand(commandData, commandDataLen);
    default:
      return COMMAND_NOT_HANDLED;
  }
}

// Normal mode polls just the housekeeping table; the configuration table is read on command.
ReturnCode GomspaceDeviceHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  return requestHkTable(id);
}

void GomspaceDeviceHandler::performOperationHook() {
  // Kept in a member because beforeReplyRequest needs the answer later, when it decides whether
  // the buffer may hold a reply to a raw command.
  rawCommandThisCycle = mode == MODE_RAW && exchangeState == EXCHANGE_COMMAND_READY;
  if (rawCommandThisCycle && cspCookie != nullptr) {
    // The cookie still holds the request of the last table read.
    cspCookie->setRequest(csprequest::PLAIN, 0);
  }
}

ReturnCode GomspaceDeviceHandler::beforeReplyRequest() {
  // In raw mode the node's buffer is only news after a raw command of this cycle.
  return mode == MODE_RAW && !rawCommandThisCycle ? NO_COMMAND_TO_SEND : RESULT_OK;
}

void GomspaceDeviceHandler::relayEvent(Event event, uint32_t parameter1, uint32_t parameter2) {
  // Here parameter2 is the id of the command that failed. A housekeeping read sent by command
  // counts in the same way as a polled one.
  if (event == DEVICE_SENDING_COMMAND_FAILED && parameter2 == REQUEST_HK_TABLE) {
    // A failed retry of a device already known to be silent is counted and starts the next pause,
    // but is not passed to the base, so a dead node does not raise the same event over and over.
    if (silent) {
      silentRetriesFailed++;
      periodsToSkip = SILENT_SKIP_PERIODS;
      return;
    }
    // The count is of failures in a row, since a good reply resets it. With 2 failures allowed,
    // the third makes the device silent. That third event still reaches the base below, as the
    // earlier ones did.
    if (++failedReads > FAILED_READS_ALLOWED) {
      silent = true;
      periodsToSkip = SILENT_SKIP_PERIODS;
      invalidateHousekeeping();
      warningStream << "GomspaceDeviceHandler: 0x" << std::hex << getIdentifier() << std::dec
                    << " silent, its sets invalid; reading again every "
                    << SILENT_SKIP_PERIODS + 1 << " periods" << std::endl;
    }
  }
  DeviceHandlerBase::relayEvent(event, parameter1, parameter2);
}

// Any housekeeping reply of full length ends the silent state and restarts the failure count from
// 0. The retry count is logged before it is cleared.
void GomspaceDeviceHandler::noteHousekeepingReply() {
  if (silent) {
    infoStream << "GomspaceDeviceHandler: 0x" << std::hex << getIdentifier() << std::dec
               << " answers again after " << silentRetriesFailed << " failed retries"
               << std::endl;
  }
  failedReads = 0;
  silent = false;
  silentRetriesFailed = 0;
}

ReturnCode GomspaceDeviceHandler::requestHkTable(DeviceCommandId* id) {
  if (cspCookie == nullptr || tableSizes == nullptr) {
    return NO_COMMAND_TO_SEND;
  }
  // Each skipped period uses up one count. With a skip of 9, nine calls send nothing and the tenth
  // reads the table again.
  if (periodsToSkip > 0) {
    periodsToSkip--;
    return NO_COMMAND_TO_SEND;
  }
  // generateTableRequest leaves the cookie alone when it does not know the device, so the reset
  // makes sure no older table request stays in it.
  cspCookie->setRequest(csprequest::PLAIN, 0);
  ReturnCode result = generateTableRequest(REQUEST_HK_TABLE);
  if (result == RESULT_OK) {
    *id = REQUEST_HK_TABLE;
  }
  return result;
}

// Despite the name, nothing is sent here: the packet is serialized big-endian into cspPacket and
// offered through rawPacket. The id and reply size are remembered only after success, so a packet
// that could not be built never makes scanForReply expect its reply.
ReturnCode GomspaceDeviceHandler::sendSerialized(const SerializeIF& packet,
                                                 DeviceCommandId remember, uint16_t replySize,
                                                 const char* failureText,
                                                 const char* failureTail) {
  size_t size = 0;
  ReturnCode result = packet.serialize(cspPacket, &size, sizeof(cspPacket), ByteOrder::BIG);
  if (result != RESULT_OK) {
    errorStream << failureText << failureTail << std::endl;
    return result;
  }
  rawPacket = cspPacket;
  rawPacketLen = size;
  rememberCommandId = remember;
  rememberRequestedSize = replySize;
  return RESULT_OK;
}

ReturnCode GomspaceDeviceHandler::generateGetParamCommand(const uint8_t* data, size_t length) {
  GetParamMessageUnpacker unpacker;
  size_t consumed = 0;
  // Null data is reported as a stream that is too short, so the unpacker never sees the null
  // pointer.
  ReturnCode result = data == nullptr
                          ? SerializeIF::SERIALIZE_STREAM_TOO_SHORT
                          : unpacker.deserialize(data, &consumed, length, ByteOrder::BIG);
  if (result != RESULT_OK) {
    errorStream << "Failed to deserialize message to extract information from get parameter "
                   "message"
                << std::endl;
    return result;
  }
  const uint8_t table = unpacker.getTableId();
  const uint16_t address = unpacker.getAddress();
  if (!isKnownTable(table)) {
    errorStream << "GomspaceDeviceHandler: Invalid table id in get parameter message"
                << std::endl;
    return gsResult::INVALID_TABLE_ID;
  }
  // Each of the two tables has its own limit, and the limit itself is still a valid address.
  // Tables 0 and 2 have no limit in this check.
  if ((table == TABLE_HK && address > tableSizes->maxHkAddress) ||
      (table == TABLE_CONFIG && address > tableSizes->maxConfigAddress)) {
    errorStream << "GomspaceDeviceHandler: Invalid address to get parameter from "
                << (table == TABLE_HK ? "housekeeping table" : "configuration table")
                << std::endl;
    return gsResult::INVALID_ADDRESS;
  }
  if (unpacker.getParameterSize() > gsPackets::MAX_VALUE_SIZE) {
    errorStream << "GomspaceDeviceHandler: GET_PARAM: Invalid parameter " << "size" << std::endl;
    return gsResult::INVALID_PARAM_SIZE;
  }
  // The reply repeats a head before the value, so a 4-byte parameter asks for GET_REPLY_HEAD + 4
  // bytes. scanForReply later requires that same number.
  const uint16_t querySize =
      static_cast<uint16_t>(unpacker.getParameterSize() + gsPackets::GET_REPLY_HEAD);
  CspGetParamCommand command(querySize, table, address);
  return sendSerialized(command, PARAM_GET, querySize, "GomspaceDeviceHandler: Failed to "
                        "serialize command to get parameter", "");
}

// A dock set whose value bytes turn off an output that feeds PDU2.
bool GomspaceDeviceHandler::setCutsComputerFeed(const SetParamMessageUnpacker& message) const {
  if (getIdentifier() != objects::P60DOCK_HANDLER) {
    return false;
  }
  for (uint8_t output : P60Dock::COMPUTER_FEEDS) {
    // Computed in 32 bits, as is the end of the written range, so an address near 65535 plus the
    // size cannot wrap round to a small number. Example: a set of 3 bytes starting at
    // OUT_EN_ADDRESS + 1 reaches output 2 with its second byte, index 1; a 0 there would turn that
    // output off.
    const uint32_t address = P60Dock::OUT_EN_ADDRESS + output;
    if (address >= message.getAddress() &&
        address < message.getAddress() + static_cast<uint32_t>(message.getParameterSize()) &&
        message.getParameter()[address - message.getAddress()] == 0) {
      return true;
    }
  }
  return false;
}

bool GomspaceDeviceHandler::setCoversComputerSupply(const SetParamMessageUnpacker& message,
                                                    size_t dataLength) const {
  // Fewer than two bytes cannot hold a 16-bit address, so there is nothing to compare.
  if (getIdentifier() != objects::PDU2_HANDLER || dataLength < 2) {
    return false;
  }
  const uint16_t address = message.getAddress();
  // The value does not matter: any set that touches the channel is refused, even one that would
  // switch it on. With the channel at address S, 3 bytes from S - 2 reach S and are refused, while
  // 2 bytes from S - 2 end at S - 1 and pass.
  return address == PDU2_COMPUTER_SUPPLY ||
         (address < PDU2_COMPUTER_SUPPLY &&
          address + message.getParameterSize() > PDU2_COMPUTER_SUPPLY);
}

// The message is read into a member, not a local, because interpretDeviceReply hands the same
// message to setParamCallback again once the device has confirmed the set.
ReturnCode GomspaceDeviceHandler::generateSetParamCommand(const uint8_t* data, size_t length) {
  ReturnCode result = data == nullptr ? SerializeIF::SERIALIZE_STREAM_TOO_SHORT
                                      : setParamCacher.read(data, length);
  // Comes before the check of the read result, so a message that names the supply channel but
  // fails to deserialize is still reported as a denied switching.
  if (setCoversComputerSupply(setParamCacher, data == nullptr ? 0 : length)) {
    relayEvent(powerEvents::SWITCHING_Q7S_DENIED, 0, 0);
    return RESULT_FAILED;
  }
  if (result != RESULT_OK) {
    errorStream << "GomspaceDeviceHandler: Failed to deserialize set parameter message"
                << std::endl;
    return result;
  }
  // Looks at the value bytes, so it has to wait until the message was read completely.
  if (setCutsComputerFeed(setParamCacher)) {
    relayEvent(powerEvents::SWITCHING_Q7S_DENIED, 0, 0);
    return RESULT_FAILED;
  }
  // Gives a derived handler the chance to refuse the set. The address check and the serialization
  // can still stop the command after this call, so an implementation must not take the call with
  // false as proof that the set was sent.
  result = setParamCallback(setParamCacher, false);
  if (result != RESULT_OK) {
    return result;
  }
  // Sets are checked against the configuration table limit, whichever device this is.
  if (setParamCacher.getAddress() > tableSizes->maxConfigAddress) {
    errorStream << "GomspaceDeviceHandler: Invalid address for set parameter " << "action"
                << std::endl;
    return gsResult::INVALID_ADDRESS;
  }
  CspSetParamCommand command(setParamCacher.getAddress(), setParamCacher.getParameter(),
                             setParamCacher.getParameterSize());
  // The expected answer is a single status byte, which interpretDeviceReply compares with 1.
  return sendSerialized(command, PARAM_SET, 1,
                        "GomspaceDeviceHandler: Failed to serialize command for ", "CspComIF");
}

ReturnCode GomspaceDeviceHandler::generatePingCommand(const uint8_t* data, size_t length) {
  if (length > MAX_COMMAND_SIZE) {
    errorStream << "GomspaceDeviceHandler: Failed to serialize ping command" << std::endl;
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  // An empty ping still needs a source for its zero data bytes.
  CspPingCommand command(data != nullptr ? data : cspPacket, static_cast<uint16_t>(length));
  // The 4 bytes expected back are a signed time in host byte order, not an echo of the data sent.
  return sendSerialized(command, PING, 4, "GomspaceDeviceHandler: Failed to serialize ping command",
                        "");
}

ReturnCode GomspaceDeviceHandler::generateWatchdogReset() {
  WatchdogResetCommand command;
  // The remembered id has no case in scanForReply, so whatever is still in the node's buffer is
  // skipped and not read as a reply.
  return sendSerialized(command, GNDWDT_RESET, 0,
                        "GomspaceDeviceHandler: Failed to serialize watchdog reset ", "command");
}

ReturnCode GomspaceDeviceHandler::generateTableRequest(DeviceCommandId id) {
  const uint32_t request = tableRequestOf(getIdentifier(), id);
  // Leaves before the cookie and the remembered values are changed, so an unknown device keeps the
  // state of its last command.
  if (request == 0) {
    return RESULT_FAILED;
  }
  const uint16_t size =
      id == REQUEST_HK_TABLE ? tableSizes->hkTableSize : tableSizes->configTableSize;
  // The same size goes to the cookie, as the length the exchange should deliver, and into
  // rememberRequestedSize below, as the length scanForReply demands. The two must stay equal.
  cspCookie->setRequest(request, size);
  cspCookie->setCspPort(gsPackets::PORT_PARAM);
  // The request travels in the cookie; the bytes are not used.
  rawPacket = cspPacket;
  rawPacketLen = 0;
  rememberCommandId = id;
  rememberRequestedSize = size;
  return RESULT_OK;
}

// Each variant checks its length before it reads a data byte, then fills a pair of bytes in
// cspPacket. Unlike a table read, the exchange needs these bytes as well as the request code in
// the cookie.
ReturnCode GomspaceDeviceHandler::generateTableCommand(DeviceCommandId id, const uint8_t* data,
                                                       size_t length) {
  if (data == nullptr) {
    return HasActionsIF::INVALID_PARAMETERS;
  }
  uint32_t request = csprequest::SAVE_TABLE;
  if (id == SAVE_TABLE_FILE) {
    if ((length != 1 && length != 2) || !isKnownTable(data[0])) {
      return HasActionsIF::INVALID_PARAMETERS;
    }
    cspPacket[0] = data[0];
    // Without a second byte the table number is used twice: {1} gives 1, 1 and {1, 2} gives 1, 2.
    // Table 4 is always paired with itself, so {4, 2} gives 4, 4.
    cspPacket[1] = length == 2 && data[0] != TABLE_HK ? data[1] : data[0];
  } else if (id == SAVE_TABLE_DEFAULT) {
    if (length != 1 || data[0] > 2) {
      return HasActionsIF::INVALID_PARAMETERS;
    }
    cspPacket[0] = data[0];
    // Tables 0, 1 and 2 are paired with 4, 5 and 6; the check above keeps other tables out.
    cspPacket[1] = static_cast<uint8_t>(data[0] + 4);
  } else {
    if (length != 2) {
      return HasActionsIF::INVALID_PARAMETERS;
    }
    cspPacket[0] = data[0];
    cspPacket[1] = data[1];
    request = csprequest::LOAD_TABLE;
  }
  cspCookie->setRequest(request, 0);
  cspCookie->setCspPort(gsPackets::PORT_PARAM);
  rawPacket = cspPacket;
  rawPacketLen = 2;
  rememberCommandId = id;
  rememberRequestedSize = 0;
  return RESULT_OK;
}

ReturnCode GomspaceDeviceHandler::scanForReply(const uint8_t* /*start*/, size_t remainingSize,
                                               DeviceCommandId* foundId, size_t* foundLen) {
  // Copied because the member is cleared below, before the length check. Each remembered command
  // is therefore matched at most once: a reply that is too short is reported one time, and the
  // next scan of the same bytes skips them.
  const DeviceCommandId id = rememberCommandId;
  size_t expected = 0;
  switch (id) {
    case PARAM_GET:
    case PARAM_SET:
      expected = rememberRequestedSize;
      break;
    case PING:
      expected = 4;
      break;
    case REQUEST_HK_TABLE:
    case REQUEST_CONFIG_TABLE:
      expected = rememberRequestedSize;
      break;
    default:
      // Reached when nothing is remembered or the last command has no reply; the buffer may still
      // hold the bytes of an earlier exchange.
      return SKIP_REPLY_DATA;
  }
  // Old bytes shorter than the reply must not be taken for it.
  rememberCommandId = NONE_REMEMBERED;
  if (remainingSize < expected) {
    if (id == REQUEST_HK_TABLE || id == REQUEST_CONFIG_TABLE) {
      errorStream << "GomspaceDeviceHandler::scanForReply: Table reply, received data smaller "
                     "than expected "
                  << expected << std::endl;
    } else {
      errorStream << "GomspaceDeviceHandler::scanForReply: Reply, received data smaller than "
                     "expected "
                  << expected << std::endl;
    }
    return RESULT_FAILED;
  }
  *foundId = id;
  *foundLen = expected;
  return RESULT_OK;
}

ReturnCode GomspaceDeviceHandler::interpretDeviceReply(DeviceCommandId id,
                                                       const uint8_t* packet) {
  switch (id) {
    case PARAM_GET:
      return interpretGetReply(packet);
    case PING: {
      int32_t replyTime = 0;
      // Copied byte by byte because packet need not be aligned for a 32-bit read. The time is then
      // written big-endian for telemetry: 5 becomes 00 00 00 05, and -1 becomes FF FF FF FF.
      std::memcpy(&replyTime, packet, sizeof(replyTime));
      uint8_t bytes[4];
      ByteWriter writer(bytes, sizeof(bytes));
      writer.writeBig(replyTime);
      handleDeviceTM(bytes, sizeof(bytes), PING);
      // -1: no echo came; the data reply keeps it, the command fails.
      return replyTime < 0 ? REPLY_TIMEOUT : RESULT_OK;
    }
    case REQUEST_HK_TABLE:
      // Runs before the parsing because the arrival of the reply is what proves the device alive,
      // whatever the handler makes of the contents.
      noteHousekeepingReply();
      parseHkTableReply(id, packet);
      return RESULT_OK;
    case REQUEST_CONFIG_TABLE:
      handleConfigTableReply(id, packet);
      return RESULT_OK;
    case PARAM_SET:
      // Any status byte other than 1 fails the command, and the callback is then not told of an
      // executed set.
      if (packet[0] != 1) {
        return RESULT_FAILED;
      }
      setParamCallback(setParamCacher, true);
      return RESULT_OK;
    default:
      return RESULT_OK;
  }
}

ReturnCode GomspaceDeviceHandler::interpretGetReply(const uint8_t* packet) {
  // The scan found exactly the bytes the get asked for; the value must lie within them.
  const size_t received = rememberRequestedSize;
  uint16_t lengthField = 0;
  // With fewer than 4 bytes received the reader gets an empty range, so the length field at bytes
  // 2 and 3 is never read from beyond the reply.
  ByteReader head(packet + 2, received >= 4 ? 2 : 0);
  head.readBig(lengthField);
  // The length field counts 2 bytes more than the value. The test for less than 2 must come first,
  // since the unsigned subtraction would otherwise wrap. Example: a field of 6 means a 4-byte
  // value, which must fit both the local buffer and, together with the head, the bytes received.
  if (head.status() != RESULT_OK || lengthField < 2 ||
      lengthField - 2U > gsPackets::MAX_VALUE_SIZE ||
      gsPackets::GET_REPLY_HEAD + lengthField - 2U > received) {
    errorStream << "GomspaceDeviceHandler: PARAM_GET: Invalid payload " << "size in reply"
                << std::endl;
    return gsResult::INVALID_PAYLOAD_SIZE;
  }
  const uint8_t valueSize = static_cast<uint8_t>(lengthField - 2);
  uint8_t value[gsPackets::MAX_VALUE_SIZE] = {};
  // The reply object gets the buffer and its size up front, and deserialize fills the buffer with
  // the value that the telemetry below carries.
  CspGetParamReply reply(value, valueSize);
  size_t consumed = 0;
  ReturnCode result =
      reply.deserialize(packet, &consumed, gsPackets::GET_REPLY_HEAD + valueSize, ByteOrder::BIG);
  if (result != RESULT_OK) {
    errorStream << "GomspaceDeviceHandler: Failed to deserialize get parameter" << "reply"
                << std::endl;
    return result;
  }
  ParamReply paramReply(reply.getAction(), reply.getTableId(), reply.getAddress(), valueSize,
                        value);
  handleDeviceTM(&paramReply, PARAM_GET, true);
  return RESULT_OK;
}

// Fallback for a device without a listing. It still returns RESULT_OK, and the print commands
// complete whatever an override returns.
ReturnCode GomspaceDeviceHandler::printHkTable(DeviceCommandId /*id*/) {
  infoStream << "No printHkTable implementation given.." << std::endl;
  return RESULT_OK;
}

ReturnCode GomspaceDeviceHandler::handleConfigTableReply(DeviceCommandId id,
                                                         const uint8_t* packet) {
  // The table goes out unparsed. Its length comes from tableSizes, and scanForReply has already
  // made sure that at least this many bytes arrived.
  handleDeviceTM(packet, tableSizes->configTableSize, id);
  return RESULT_OK;
}

// The default accepts every set. An override is called with false before the command is built,
// where an error stops it, and with true after the device confirmed, where the result is ignored.
ReturnCode GomspaceDeviceHandler::setParamCallback(SetParamMessageUnpacker& /*unpacker*/,
                                                   bool /*afterExecution*/) {
  return RESULT_OK;
}
