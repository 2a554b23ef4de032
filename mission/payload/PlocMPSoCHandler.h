#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/fdir/action/CommandActionHelper.h"
#include "framework/fdir/action/CommandsActionsIF.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "framework/tmtc/packets/ccsds/SpacePacketCreator.h"
#include "hal/linux/gpio/Gpio.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/payload/PlocMPSoCHelper.h"
#include "mission/payload/mpsocDefinitions.h"
#include "mission/payload/plocFrame.h"

class EventMessage;

// The device handler of the payload computer's MPSoC on its serial line. Every telecommand is
// commanded (nothing is sent by itself) and answered by an acknowledgement, for two commands
// a data report, and an execution report. The MPSoC has no power switch of its own: the handler
// asks the supervisor handler to boot and shut it down (its actions 3 and 4) and drives the line
// that connects the serial line. A flash write runs on the helper task, during which the handler
// keeps off the line.
class PlocMPSoCHandler : public DeviceHandlerBase, public CommandsActionsIF {
 public:
  static constexpr uint32_t COMMAND_QUEUE_DEPTH = 20;
  static constexpr uint32_t EVENT_QUEUE_DEPTH = 100;
  static constexpr uint32_t COMMAND_ACTION_QUEUE_DEPTH = 100;
  static constexpr uint32_t TRANSITION_TIMEOUT_MS = 5000;
  // The supervisor handler's actions and the replies that end them.
  static constexpr ActionId SUPV_START_MPSOC = 3;
  static constexpr ActionId SUPV_SHUTDOWN_MPSOC = 4;
  static constexpr ActionId SUPV_ACK_REPORT = 100;
  static constexpr ActionId SUPV_EXE_REPORT = 101;
  // Execution report delays of the replay sequence and downlink power-on commands.
  static constexpr uint16_t REPLAY_WRITE_SEQ_EXE_CYCLES = 80;
  static constexpr uint16_t DOWNLINK_PWR_ON_EXE_CYCLES = 14;

  enum class PowerState : uint8_t { OFF = 0, BOOTING = 1, SHUTDOWN = 2, ON = 3 };

  // How a telecommand's payload comes from the command data.
  enum class Build : uint8_t {
    MEM_WRITE,      // address, n, n words
    MEM_READ,       // address, n
    TEXT,           // a text and a 0 byte
    REPLAY_START,   // one byte, 0 or 1
    BARE,           // no payload
    REPLAY_SEQ,     // 1 to 257 bytes and a 0 byte
    DOWNLINK_ON,    // JESD mode, lane rate, 0, 0
    CAMERA,         // length, the command, carriage return
  };
  struct TcRow {
    DeviceCommandId id;
    uint16_t apid;
    Build build;
  };
  static const TcRow* findTc(DeviceCommandId id);

  PlocMPSoCHandler(ObjectId objectId, ObjectId uartComIFid, CookieIF* comCookie,
                   PlocMPSoCHelper* plocMPSoCHelper, Gpio uartIsolatorSwitch,
                   ObjectId supervisorHandler);
  ~PlocMPSoCHandler() override;

  ReturnCode initialize() override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;

  // CommandsActionsIF
  MessageQueueIF* getOwnerQueue() override { return commandActionQueue; }
  void stepSuccessfulReceived(ActionId /*actionId*/, uint8_t /*step*/) override {}
  void stepFailedReceived(ActionId actionId, uint8_t step, ReturnCode returnCode) override;
  void dataReceived(ActionId /*actionId*/, const uint8_t* /*data*/, size_t /*size*/) override {}
  void completionSuccessfulReceived(ActionId actionId) override;
  void completionFailedReceived(ActionId actionId, ReturnCode returnCode) override;

  PowerState getPowerState() const { return powerState; }
  uint16_t getSequenceCount() const { return sequenceCount; }
  DeviceCommandId getNextReplyId() const { return nextReplyId; }
  bool helperBusy() const { return plocMPSoCHelperExecuting; }

 protected:
  void doStartUp() override;
  void doShutDownStep() override;
  ReturnCode buildNormalDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildTransitionDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildCommandFromCommand(DeviceCommandId deviceCommand, const uint8_t* commandData,
                                     size_t commandDataLen) override;
  ReturnCode scanForReply(const uint8_t* start, size_t remainingSize, DeviceCommandId* foundId,
                          size_t* foundLen) override;
  ReturnCode interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) override;
  void setUpCommandAndReplyMaps() override;
  size_t getNextReplyLength(DeviceCommandId deviceCommand) override;
  uint32_t getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  void invalidateReplyDatasets() override {}
  void performOperationHook() override;
  void offModeHook() override;
  ReturnCode enableReplyInReplyMap(CommandLink command, uint8_t expectedReplies = 1,
                                   bool useAlternativeId = false,
                                   DeviceCommandId alternativeReplyId = 0) override;
  ReturnCode beforeReplyRequest() override;

 private:
  MessageQueueIF* eventQueue = nullptr;
  MessageQueueIF* commandActionQueue = nullptr;
  // Starts at 0x3FFF so that the first telecommand carries 0; shared with the helper.
  uint16_t sequenceCount = mpsoc::SEQUENCE_COUNT_MASK;
  std::array<uint8_t, ploc::MAX_PACKET_SIZE> commandBuffer{};
  SpacePacketCreator creator;
  DeviceCommandId nextReplyId = mpsoc::NO_REPLY;
  UartComIF* uartComIf = nullptr;
  PlocMPSoCHelper* plocMPSoCHelper;
  Gpio uartIsolatorSwitch;
  ObjectId supervisorHandler;
  CommandActionHelper commandActionHelper;
  bool plocMPSoCHelperExecuting = false;
  size_t tmMemReadReportLength = 0;
  size_t tmCamCmdRptLength = 0;
  PowerState powerState = PowerState::OFF;

  ReturnCode eventSubscription();
  void handleEvent(const EventMessage& message);
  ReturnCode startFlashWrite(const uint8_t* data, size_t size);
  // A command of the handler still waits for a report (the helper would take it as its own).
  bool repliesAwaited() const;

  // Builders.
  ReturnCode buildPacket(const TcRow& row, const uint8_t* data, size_t size);
  ReturnCode writePayload(const TcRow& row, const uint8_t* data, size_t size, uint8_t* payload,
                          size_t& payloadLen);
  ReturnCode writeMemWrite(const uint8_t* data, size_t size, uint8_t* payload,
                           size_t& payloadLen);
  ReturnCode writeMemRead(const uint8_t* data, size_t size, uint8_t* payload,
                          size_t& payloadLen);
  ReturnCode writeDownlinkPwrOn(const uint8_t* data, size_t size, uint8_t* payload,
                                size_t& payloadLen);

  // Replies.
  ReturnCode handleAckReport(const uint8_t* data);
  ReturnCode handleExecutionReport(const uint8_t* data);
  ReturnCode handleMemoryReadReport(const uint8_t* data);
  ReturnCode handleCamCmdRpt(const uint8_t* data);
  // The reply's data to the commander of the reply's command.
  void handleDeviceTM(const uint8_t* data, size_t dataSize, DeviceCommandId replyId);
  void sendFailureReport(DeviceCommandId replyId, ReturnCode status);
  void disableAllReplies();
  static void printStatus(uint16_t status);
};
