#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/storagemanager/StorageAccessor.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/tasks/PeriodicTaskIF.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/LocalPoolDataSetBase.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/action/ActionHelper.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/fdir/devicehandlers/CookieIF.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "framework/fdir/devicehandlers/DeviceHandlerThermalSet.h"
#include "framework/fdir/failure/FailureIsolationBase.h"
#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/health/HealthHelper.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/modes/ModeHelper.h"
#include "framework/fdir/parameters/ParameterHelper.h"
#include "framework/fdir/parameters/ReceivesParameterMessagesIF.h"
#include "framework/fdir/power/PowerSwitchIF.h"

// The base of every device handler: one object per device, driven by a fixed-timeslot task
// with the operation codes 0-4 (command messages and modes, send, check the send, request a
// reply, read it). At most one command and one reply buffer are exchanged per period. All state
// belongs to the task's thread; other threads reach the handler only through its command queue
// and its failure isolation's event queue.
//
// A handler whose initialisation failed keeps its helpers set up, stays in MODE_OFF, refuses
// commands with the initialisation's code and never calls its communication interface.
class DeviceHandlerBase : public DeviceHandlerIF,
                          public ExecutableObjectIF,
                          public SystemObject,
                          public HasModesIF,
                          public HasHealthIF,
                          public HasActionsIF,
                          public ReceivesParameterMessagesIF,
                          public HasLocalDataPoolIF {
 public:
  static constexpr uint8_t BASE_INTERFACE_ID = ifid::DEVICE_HANDLER_BASE;
  static constexpr ReturnCode COMMAND_NOT_IN_MAP = makeReturnCode(BASE_INTERFACE_ID, 0xA1);
  static constexpr ReturnCode COMMAND_ALREADY_EXECUTING = makeReturnCode(BASE_INTERFACE_ID, 0xA2);
  static constexpr ReturnCode COMMAND_WRONG_MODE = makeReturnCode(BASE_INTERFACE_ID, 0xA5);
  static constexpr ReturnCode REPLY_TIMEOUT = makeReturnCode(BASE_INTERFACE_ID, 0xA6);
  static constexpr ReturnCode DEVICE_BUSY = makeReturnCode(BASE_INTERFACE_ID, 0xA7);
  static constexpr ReturnCode REPLY_NOT_IN_MAP = makeReturnCode(BASE_INTERFACE_ID, 0xA8);
  static constexpr ReturnCode TEMPERATURE_OUT_OF_OPERATING_RANGE =
      makeReturnCode(BASE_INTERFACE_ID, 0xA9);
  static constexpr ReturnCode COMMAND_NOT_HANDLED = makeReturnCode(BASE_INTERFACE_ID, 0xAA);
  static constexpr ReturnCode DEVICE_REPLY_INVALID = makeReturnCode(BASE_INTERFACE_ID, 0xB2);
  static constexpr ReturnCode DEVICE_REPLY_ID_UNKNOWN = makeReturnCode(BASE_INTERFACE_ID, 0xC2);
  // Codes of the handlers' own reply checks, in the base's range: a reply shorter than its
  // frame claims, a field that does not hold what the frame format allows, an error the device
  // reported itself, a reply id the handler does not know.
  static constexpr ReturnCode REPLY_LENGTH_MISMATCH = makeReturnCode(BASE_INTERFACE_ID, 0xB1);
  static constexpr ReturnCode REPLY_CONTENT_MISMATCH = DEVICE_REPLY_INVALID;
  static constexpr ReturnCode DEVICE_REPORTED_ERROR = makeReturnCode(BASE_INTERFACE_ID, 0xC1);
  static constexpr ReturnCode UNKNOWN_REPLY_ID = DEVICE_REPLY_ID_UNKNOWN;
  static constexpr ReturnCode DEVICE_REPLY_MISMATCH = makeReturnCode(BASE_INTERFACE_ID, 0xC3);
  static constexpr ReturnCode INVALID_COMMAND_PARAMETER = makeReturnCode(BASE_INTERFACE_ID, 0xD0);
  static constexpr ReturnCode INVALID_COMMAND_LENGTH = makeReturnCode(BASE_INTERFACE_ID, 0xD1);

  enum ExchangeState : uint8_t {
    EXCHANGE_IDLE = 0,
    EXCHANGE_COMMAND_READY = 1,
    EXCHANGE_REPLY_REQUESTED = 2,
    EXCHANGE_COMMAND_SENT = 3,
  };

  enum CommunicationAction : uint8_t {
    COM_STEP_OPERATION = 0,
    COM_STEP_SEND = 1,
    COM_STEP_CHECK_SEND = 2,
    COM_STEP_REQUEST_REPLY = 3,
    COM_STEP_READ_REPLY = 4,
    COM_STEP_NONE = 5,
  };

  struct CommandMapEntry {
    bool executing = false;
    uint8_t repliesExpected = 0;
    QueueId commanderQueue = NO_QUEUE;
    bool hasAlternativeReply = false;
    DeviceCommandId alternativeReplyId = 0;
  };
  using CommandMap = std::map<DeviceCommandId, CommandMapEntry>;
  using CommandLink = CommandMap::iterator;

  // Cycle-controlled without countdown (expected while delayCyclesLeft is not 0),
  // time-controlled with one (expected while awaited, timed out when the countdown expires).
  // What decides whether a reply is expected changes only through the base, which keeps the
  // count of expected replies with it.
  class ReplyMapEntry {
   public:
    uint16_t delayCycleLimit = 0;
    size_t replyLength = 0;
    bool periodic = false;
    LocalPoolDataSetBase* replyDataset = nullptr;
    CommandLink linkedCommand;

    uint16_t delayCyclesLeft() const { return cyclesLeft; }
    bool awaited() const { return isAwaited; }
    UptimeCountdown* replyCountdown() const { return countdown; }
    bool expected() const { return countdown == nullptr ? cyclesLeft != 0 : isAwaited; }

   private:
    friend class DeviceHandlerBase;
    uint16_t cyclesLeft = 0;
    bool isAwaited = false;
    UptimeCountdown* countdown = nullptr;
  };
  using ReplyMap = std::map<DeviceCommandId, ReplyMapEntry>;

  // One value for all handlers, set by the start-up configuration before initialisation.
  static ObjectId defaultPowerSwitcherId;
  static ObjectId defaultRawReceiverId;
  static ObjectId defaultFdirParentId;

  // The handler owns the cookie and, when none is given, the failure isolation it creates.
  DeviceHandlerBase(ObjectId objectId, ObjectId comInterfaceId, CookieIF* cookie,
                    FailureIsolationBase* fdir = nullptr, uint32_t commandQueueDepth = 20);
  ~DeviceHandlerBase() override;

  QueueId getCommandQueueId() const override;
  ReturnCode performOperation(uint8_t operationCode) override;
  ReturnCode initialize() override;
  // Whether the kept count of expected replies is what a walk of the reply map counts.
  bool expectedReplyCountIsExact() const;
  ReturnCode initializeInTaskContext() override;
  void setOwningTask(PeriodicTaskIF* task) override;
  ObjectId getIdentifier() const override { return SystemObject::getIdentifier(); }
  virtual void setParentQueueId(QueueId parentQueue);
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;
  void getModeAndSubmode(Mode* mode, Submode* submode) override;
  HealthState getHealthState() override;
  ReturnCode setHealthState(HealthState health) override;
  ReturnCode fetchParameter(uint8_t domainId, uint8_t uniqueId, ParameterWrapper* parameterWrapper,
                            const ParameterWrapper* newValues, uint16_t startAtIndex) override;

  // HasLocalDataPoolIF
  ObjectId getOwnerId() const override { return SystemObject::getIdentifier(); }
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;
  LocalDataPoolManager* getPoolManager() override;
  uint32_t getTaskPeriodMs() const override;

  // HasModesIF
  ReturnCode validateModeCommand(Mode mode, Submode submode, uint32_t* msToReach) override;
  void beginModeTransition(Mode mode, Submode submode) override;
  void handOverToExternalControl() override;
  void announceModeInfo(bool recursive) override;

  DeviceCommandId getPendingCommandId() const;

  // Setters used before initialize.
  void switchOnAfterTaskCreation() { startAfterTaskCreation = true; }
  void setFailureIsolation(FailureIsolationBase* isolation);
  void setParentObjectId(ObjectId parentId) { parent = parentId; }
  ObjectId getParentObjectId() const { return parent; }
  void usePowerSwitcher(PowerSwitchIF* switcher) { powerSwitcher = switcher; }

  // The result of initialize; RESULT_OK once it succeeded.
  ReturnCode getInitializationResult() const { return initializationResult; }

 protected:
  // ---- what a concrete handler implements
  virtual void doStartUp() = 0;
  virtual void doShutDownStep() = 0;
  virtual ReturnCode buildNormalDeviceCommand(DeviceCommandId* id) = 0;
  virtual ReturnCode buildTransitionDeviceCommand(DeviceCommandId* id) = 0;
  virtual ReturnCode buildCommandFromCommand(DeviceCommandId deviceCommand,
                                             const uint8_t* commandData, size_t commandDataLen) = 0;
  virtual ReturnCode scanForReply(const uint8_t* start, size_t remainingSize,
                                  DeviceCommandId* foundId, size_t* foundLen) = 0;
  virtual ReturnCode interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) = 0;
  virtual void setUpCommandAndReplyMaps() = 0;
  virtual uint32_t getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) = 0;

  // ---- hooks with a base behaviour
  virtual size_t getNextReplyLength(DeviceCommandId deviceCommand);
  virtual void invalidateReplyDatasets();
  virtual ReturnCode checkModeCombination(Mode mode, Submode submode);
  virtual void onModeChanged() {}
  virtual ReturnCode listPowerSwitches(const uint8_t** switches, uint8_t* numberOfSwitches);
  virtual void handleMissedReply(DeviceCommandId id);
  virtual void performOperationHook() {}
  virtual void reservedHook(void* unused) { (void)unused; }
  virtual Submode getStartUpSubmode() { return 0; }
  virtual void doTransitionStep(Mode modeFrom, Submode subModeFrom);
  virtual CommunicationAction getCommunicationAction();
  virtual void checkPowerSwitchState();
  virtual void offModeHook() {}
  virtual void onModeHook() {}
  virtual ReturnCode enableReplyInReplyMap(CommandLink command, uint8_t expectedReplies = 1,
                                           bool useAlternativeId = false,
                                           DeviceCommandId alternativeReplyId = 0);
  virtual ReturnCode buildRawModeCommand() { return NO_COMMAND_TO_SEND; }
  virtual void sendRawData(const uint8_t* data, size_t len, QueueId receiver,
                           bool isCommand = false);
  virtual ReturnCode skipCommandQueue() { return RESULT_OK; }
  virtual ReturnCode handleOtherCommandMessage(CommandMessage* message);
  void relayEvent(Event event, uint32_t parameter1 = 0, uint32_t parameter2 = 0) override;
  void raiseEvent(Event event, uint32_t parameter1 = 0, uint32_t parameter2 = 0) override;
  virtual ReturnCode checkCommandAllowedInMode(ActionId commandId);
  virtual ReturnCode beforeReplyRequest() { return RESULT_OK; }

  // ---- for handlers
  ReturnCode registerCommand(DeviceCommandId id, bool hasAlternativeReply = false,
                             DeviceCommandId alternativeReplyId = 0);
  ReturnCode registerReply(DeviceCommandId id, uint16_t delayCycleLimit,
                           LocalPoolDataSetBase* dataset, size_t replyLength,
                           bool periodic = false, UptimeCountdown* countdown = nullptr);
  ReturnCode registerCommandAndReply(DeviceCommandId id, uint16_t delayCycleLimit,
                                     LocalPoolDataSetBase* dataset, size_t replyLength,
                                     bool periodic = false, bool hasAlternativeReply = false,
                                     DeviceCommandId alternativeReplyId = 0,
                                     UptimeCountdown* countdown = nullptr);
  // One row of a handler's command and reply table.
  struct CommandReplyRow {
    // NO_COMMAND_ID: a reply that comes without command (a periodic one).
    DeviceCommandId command;
    // NO_COMMAND_ID: a command without reply; an id other than the command's: its alternative.
    DeviceCommandId reply;
    uint16_t delayCycles;
    size_t replyLength;
    bool periodic;
    // 0: no dataset; n: the n-th of the datasets given with the table.
    uint8_t dataset;
    // 0: cycle-controlled; n: time-controlled by the n-th of the countdowns given with the
    // table (delayCycles is then not used).
    uint8_t countdown = 0;
  };
  // Fills the maps from a handler's constexpr table; the first failure is returned.
  ReturnCode registerCommandTable(std::span<const CommandReplyRow> rows,
                                  std::span<LocalPoolDataSetBase* const> datasets = {},
                                  std::span<UptimeCountdown* const> countdowns = {});
  ReturnCode setPeriodicReplyEnabled(bool enable, DeviceCommandId replyId);
  void applyMode(Mode newMode, Submode newSubmode);
  void applyMode(Mode newMode);
  // The producer's cycle on a dataset: read under the pool lock, fill() sets the values and each
  // variable's validity, and the set is committed. The read's failure is returned and fill() is
  // not called then.
  template <typename Fill>
  ReturnCode fillDataset(LocalPoolDataSetBase& set, Fill&& fill) {
    PoolReadHelper guard(&set, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
    if (guard.getReadResult() != RESULT_OK) {
      return guard.getReadResult();
    }
    fill();
    return RESULT_OK;
  }
  // The same, with every variable marked valid after fill().
  template <typename Fill>
  ReturnCode updateDataset(LocalPoolDataSetBase& set, Fill&& fill) {
    return fillDataset(set, [&] {
      fill();
      set.setDataValid(true, true);
    });
  }
  // Its mirror for a reply that did not come or could not be decoded: marked invalid, committed.
  ReturnCode invalidateDataset(LocalPoolDataSetBase& set);
  static constexpr uint32_t DATASET_LOCK_TIMEOUT_MS = 20;
  // Decoded reply data to the commander, the wiretap receiver and the raw receiver.
  void handleDeviceTM(const SerializeIF* data, DeviceCommandId replyId, bool forceDirectTm = false);
  void handleDeviceTM(const uint8_t* data, size_t size, DeviceCommandId replyId,
                      bool forceDirectTm = false);
  // Bytes of a reply that could not be used, to the raw receiver (unless it wiretaps already).
  void forwardRawReplyToReceiver(const uint8_t* data, size_t length);
  // Ends the command linked to a reply as failed towards its commander (action id: the reply
  // id) and marks it not executing; what was missing for that when it could not.
  enum class LinkedFailure : uint8_t { REPORTED, NO_REPLY_ENTRY, NO_LINKED_COMMAND };
  LinkedFailure failLinkedCommand(DeviceCommandId replyId, ReturnCode status);
  // The reply no longer counts for a command; inactive: not awaited at all, its countdown (if
  // any) expired, so that it reports no missed reply for a command that already ended.
  void unlinkReply(DeviceCommandId replyId, bool inactive);
  // The only ways to change whether a reply is expected (besides the base's own paths).
  void setReplyAwaited(ReplyMapEntry& entry, bool awaited);
  void setReplyDelayCyclesLeft(ReplyMapEntry& entry, uint16_t cycles);
  // The replies a walk of the reply map finds expected.
  size_t expectedRepliesWalked() const;

  // Fields a handler uses directly: a build that returns RESULT_OK has set both.
  const uint8_t* rawPacket = nullptr;
  size_t rawPacketLen = 0;
  Mode mode = MODE_OFF;
  Submode submode = 0;
  MessageQueueIF* commandQueue = nullptr;

  uint8_t currentStep = 0;
  uint32_t taskPeriodMs = 0;
  uint32_t wiretappingMode = WIRETAP_OFF;
  QueueId defaultRawReceiver = NO_QUEUE;
  QueueId requestedRawTraffic = NO_QUEUE;
  StorageManagerIF* ipcStore = nullptr;
  ObjectId deviceCommunicationId;
  DeviceCommunicationIF* communicationInterface = nullptr;
  CookieIF* comCookie;
  HealthHelper healthHelper;
  ModeHelper modeHelper;
  ParameterHelper parameterHelper;
  ActionHelper actionHelper;
  LocalDataPoolManager poolManager;
  CommandMap deviceCommandMap;
  ReplyMap deviceReplyMap;
  // Set by a handler whose device has a temperature state; none by default.
  DeviceHandlerThermalSet* thermalSet = nullptr;
  uint16_t childTransitionFailure = 0;
  uint32_t ignoreMissedRepliesCount = 0;
  FailureIsolationBase* fdirInstance;
  ObjectId parent = NO_OBJECT;
  bool defaultFdirUsed;
  bool switchOffWasReported = false;
  PeriodicTaskIF* executingTask = nullptr;
  ExchangeState exchangeState = EXCHANGE_IDLE;
  // A silent device leaves its periodic commands executing cycle after cycle: the line shows once
  // per burst with its count.
  static constexpr uint32_t EXECUTING_QUIET_MS = 10000;
  RepeatedLine executingLine{EXECUTING_QUIET_MS};
  DeviceCommandId lastExecutingId = 0;
  void printExecuting(uint32_t more);
  CommandLink cookieInfoPendingCommand;
  PowerSwitchIF* powerSwitcher = nullptr;
  uint32_t transitionStartMs = 0;
  bool startAfterTaskCreation = false;
  uint32_t childTransitionTimeoutMs = 5000;
  Mode transitionSourceMode = MODE_SWITCHING_OFF;
  Submode transitionSourceSubmode = 0;

  // Kind of a problem line: 2 warning, 3 error.
  static constexpr uint8_t PROBLEM_WARNING = 2;
  static constexpr uint8_t PROBLEM_ERROR = 3;
  void printProblem(uint8_t kind, const char* function, ReturnCode code,
                    const char* text = nullptr) const;

 private:
  PoolEntry<int8_t> thermalStateEntry{{0}, false};
  PoolEntry<uint8_t> heaterRequestEntry{{0}, false};
  // The raw command being sent: its store element, freed once its sender is answered.
  ConstStorageAccessor storedRawCommand{INVALID_STORE_ID};
  ReturnCode initializationResult = RESULT_FAILED;
  bool initialized = false;
  // The largest count of coming time-outs that a failed request may excuse.
  static constexpr uint32_t MAX_MISSED_REPLIES_TO_IGNORE = 255;
  // What parseReply gives the scanner as found length: left so, the scan failed.
  static constexpr size_t FOUND_LENGTH_UNSET = SIZE_MAX;
  // Replies for which expected() holds: while none is, the time-out walk has nothing to do.
  size_t expectedReplyCount = 0;
  void setReplyState(ReplyMapEntry& entry, bool awaited, uint16_t cyclesLeft);

  ReturnCode findEnvironment();
  ReturnCode initializeHelpers();
  bool hasPendingCommand() const;
  void dropUnsentCommand();
  void handleNextCommandMessage();
  void buildInternalCommand();
  void sendOutgoingCommand();
  void checkSendResult();
  void requestReply();
  void readReceivedData();
  void parseReply(const uint8_t* receivedData, size_t receivedDataLen);
  void processFoundReply(const uint8_t* data, DeviceCommandId id, size_t length);
  void checkReplyTimeouts();
  void replyToCommand(ReturnCode result, uint32_t parameter = 0);
  void replyToReply(ReplyMapEntry& reply, DeviceCommandId replyId, ReturnCode result);
  void sendCommandReply(ReturnCode result, uint32_t parameter2 = 0);
  void excuseNextMissedReply();
  void closeOrRearmReply(ReplyMapEntry& entry);
  ReturnCode handleDeviceHandlerMessage(CommandMessage* message);
  void handleRawCommand(CommandMessage* message);
  void releaseRawCommand();

  // Modes and power.
  void doStateMachine();
  void runTransitionStep();
  void commandSwitches(ReturnCode onOff);
  ReturnCode getStateOfSwitches();
  void startDeviceTransition(Mode target, Submode newSubmode);
  void endExecutingCommands();
  bool isTransitional(Mode m) const;
  void requestHeaters(uint8_t request, bool markValid);
  uint32_t msSinceTransitionStart() const;
};
