#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/power/CspCookie.h"
#include "mission/power/GomspacePackets.h"
#include "mission/power/GomspacePowerFdir.h"
#include "mission/power/powerDefinitions.h"

// The base of the GomSpace power device handlers (P60 dock, PDU1, PDU2, ACU) on the CSP
// interface: the shared command set, the CSP command bytes and the request left in the
// cookie, reply scanning and the get, set and ping replies. Subclasses add their datasets and
// the table parsing and printing through the four hooks. The handlers run no start-up: the
// factory puts them into MODE_NORMAL, where they read their housekeeping table every cycle.
class GomspaceDeviceHandler : public DeviceHandlerBase {
 public:
  static constexpr uint32_t COMMAND_QUEUE_DEPTH = 20;
  static constexpr size_t MAX_COMMAND_SIZE = 36;
  static constexpr uint16_t REPLY_DELAY_CYCLES = 3;
  // Failed housekeeping reads in a row that the missed-reply counter of the failure isolation
  // allows (5 in 10 s); the next one makes the node silent: its sets go invalid.
  static constexpr uint8_t FAILED_READS_ALLOWED = 5;
  // A silent node's housekeeping read is skipped for this many periods after each time-out,
  // so it costs the other devices of the task nothing in between.
  static constexpr uint8_t SILENT_SKIP_PERIODS = 9;

  GomspaceDeviceHandler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie,
                        const GomspaceTableSizes* tableSizes, FailureIsolationBase* fdir);

  // MODE_NORMAL without a transition; called before initialisation.
  void setInitialModeNormal();
  // A failed initialisation leaves the handler off, whatever mode was set before.
  ReturnCode initialize() override;
  // True once more failed reads in a row than allowed made the node silent.
  bool isSilent() const { return silent; }

 protected:
  // The devices have no power switch of their own: start-up and shut-down end at once.
  void doStartUp() override { applyMode(MODE_ON); }
  void doShutDownStep() override { applyMode(MODE_SWITCHING_OFF); }
  // Every device reads its housekeeping table in MODE_NORMAL.
  ReturnCode buildNormalDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildTransitionDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildCommandFromCommand(DeviceCommandId deviceCommand, const uint8_t* commandData,
                                     size_t commandDataLen) override;
  void setUpCommandAndReplyMaps() override;
  ReturnCode scanForReply(const uint8_t* start, size_t remainingSize, DeviceCommandId* foundId,
                          size_t* foundLen) override;
  ReturnCode interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) override;
  uint32_t getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) override;
  void invalidateReplyDatasets() override {}
  // A raw command goes out as plain bytes, and only its own exchange is read back.
  void performOperationHook() override;
  ReturnCode beforeReplyRequest() override;
  // The failed reads of a silent node are counted, not raised again.
  void relayEvent(Event event, uint32_t parameter1 = 0, uint32_t parameter2 = 0) override;

  // ---- hooks of the subclasses
  virtual ReturnCode printHkTable(DeviceCommandId id);
  virtual ReturnCode parseHkTableReply(DeviceCommandId id, const uint8_t* packet) = 0;
  // By default the raw configuration image goes down as device data.
  virtual ReturnCode handleConfigTableReply(DeviceCommandId id, const uint8_t* packet);
  virtual ReturnCode setParamCallback(SetParamMessageUnpacker& unpacker, bool afterExecution);
  // Marks the housekeeping sets invalid once the node fell silent.
  virtual void invalidateHousekeeping() {}

  // Requests the housekeeping table; what every subclass sends in MODE_NORMAL.
  ReturnCode requestHkTable(DeviceCommandId* id);

  CspCookie* cspCookie = nullptr;

 private:
  static constexpr size_t COMMAND_COUNT = 12;
  static const CommandReplyRow COMMANDS[COMMAND_COUNT];
  // Names no command: no reply awaited.
  static constexpr DeviceCommandId NONE_REMEMBERED = 2;

  const GomspaceTableSizes* tableSizes;
  uint8_t cspPacket[MAX_COMMAND_SIZE] = {};
  DeviceCommandId rememberCommandId = NONE_REMEMBERED;
  uint16_t rememberRequestedSize = 0;
  SetParamMessageUnpacker setParamCacher;
  // Consecutive housekeeping reads without a reply, the silent state they lead to, the periods
  // still to skip and the failed retries while silent.
  uint8_t failedReads = 0;
  bool silent = false;
  uint8_t periodsToSkip = 0;
  uint32_t silentRetriesFailed = 0;
  // Set in step 0 when a raw command waits to be sent in this cycle.
  bool rawCommandThisCycle = false;

  void noteHousekeepingReply();

  ReturnCode generateGetParamCommand(const uint8_t* data, size_t length);
  ReturnCode generateSetParamCommand(const uint8_t* data, size_t length);
  ReturnCode generatePingCommand(const uint8_t* data, size_t length);
  ReturnCode generateWatchdogReset();
  ReturnCode generateTableRequest(DeviceCommandId id);
  ReturnCode generateTableCommand(DeviceCommandId id, const uint8_t* data, size_t length);
  ReturnCode sendSerialized(const SerializeIF& packet, DeviceCommandId remember,
                            uint16_t replySize, const char* failureText, const char* failureTail);
  ReturnCode interpretGetReply(const uint8_t* packet);
  bool setCoversComputerSupply(const SetParamMessageUnpacker& message, size_t dataLength) const;
  bool setCutsComputerFeed(const SetParamMessageUnpacker& message) const;
};
