#pragma once

#include <unordered_map>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/action/ActionHelper.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/fdir/parameters/ParameterHelper.h"
#include "framework/fdir/parameters/ReceivesParameterMessagesIF.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "framework/tmtc/tmtcservices/AcceptsTelemetryIF.h"
#include "hal/linux/gpio/GpioIF.h"
#include "mission/comms/PtmeConfig.h"
#include "mission/comms/VirtualChannel.h"

// The downlink side of the radio path: the four virtual channels into the encoder, the
// encoder's bit rate and configuration bits, and the transmitter (the RS485 transceiver's
// TX clock and data enables). Everything runs in its own task; other tasks reach it only
// through its command, event and telemetry queues.
//
// The transmitter has one state. On: both enables high, link up in the handler and every
// channel, time-out running. Off: enables low, link down, time-out expired. It starts off
// like its lines; TRANSMITTER_ON and the decoder's BIT_LOCK_PDEC switch it on, the time-out
// and TRANSMITTER_OFF switch it off.
class CCSDSHandler : public SystemObject,
                     public ExecutableObjectIF,
                     public AcceptsTelemetryIF,
                     public AcceptsTelecommandsIF,
                     public ReceivesParameterMessagesIF,
                     public HasActionsIF {
 public:
  using VcId = uint8_t;

  static constexpr ReturnCode UNKNOWN_CCSDS_ACTION = makeReturnCode(ifid::CCSDS_HANDLER, 0xA0);

  static constexpr ActionId RATE_100_KBPS = 0;
  static constexpr ActionId RATE_500_KBPS = 1;
  static constexpr ActionId TRANSMITTER_ON = 2;
  static constexpr ActionId TRANSMITTER_OFF = 3;
  static constexpr ActionId RATE_FROM_PARAMETER = 4;
  static constexpr ActionId CONFIG_BIT_0_SET = 5;
  static constexpr ActionId CONFIG_BIT_0_CLEAR = 6;
  static constexpr ActionId CONFIG_BIT_1_CLEAR = 7;
  static constexpr ActionId CONFIG_BIT_1_SET = 8;

  static constexpr uint32_t COMMAND_QUEUE_DEPTH = 50;
  static constexpr uint32_t EVENT_QUEUE_DEPTH = 10;
  static constexpr VcId MAX_VC_ID = 4;
  // Channels the telemetry side may ask for.
  static constexpr VcId MAX_REPORTED_VC_ID = 3;

  CCSDSHandler(ObjectId objectId, ObjectId ptmeId, ObjectId tcDestination, PtmeConfig* ptmeConfig,
               GpioIF* gpioIF, GpioId enTxClock, GpioId enTxData, uint32_t transmitterTimeout);
  ~CCSDSHandler() override;

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode = 0) override;
  void addVirtualChannel(VcId virtualChannelId, VirtualChannel* virtualChannel);

  QueueId getReportReceptionQueue(uint8_t virtualChannel) override;
  QueueId getReportReceptionQueue() override { return getReportReceptionQueue(0); }
  uint32_t getRoutingKey() const override { return 0; }
  QueueId getTcQueueId() const override { return tcDistributorQueueId; }
  QueueId getCommandQueueId() const override;
  // The handler has no parameters.
  ReturnCode fetchParameter(uint8_t domainId, uint8_t uniqueIdentifier,
                            ParameterWrapper* parameterWrapper, const ParameterWrapper* newValues,
                            uint16_t startAtIndex) override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;

  bool getLinkState() const { return linkState; }
  bool transmitterIsOn() const { return linkState; }

 private:
  void handleEvents();
  void handleCommandQueue();
  void checkTxTimer();
  void transmitterOn();
  void transmitterOff();
  void forwardLinkstate();
  ReturnCode commandConfig(ReturnCode result);

  using VirtualChannelMap = std::unordered_map<VcId, VirtualChannel*>;

  VirtualChannelMap virtualChannelMap;
  ObjectId ptmeId;
  ObjectId tcDestination;
  MessageQueueIF* commandQueue = nullptr;
  MessageQueueIF* eventQueue = nullptr;
  ParameterHelper parameterHelper;
  ActionHelper actionHelper;
  QueueId tcDistributorQueueId = NO_QUEUE;
  PtmeConfig* ptmeConfig;
  GpioIF* gpioIF;
  GpioId enTxClock;
  GpioId enTxData;
  uint32_t transmitterTimeout;
  // Built with 0 ms and started: expired, as the transmitter starts off.
  UptimeCountdown transmitterCountdown{0, true};
  bool linkState = false;
};
