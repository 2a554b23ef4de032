#pragma once

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/action/ActionHelper.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "hal/linux/gpio/GpioCookie.h"
#include "hal/linux/gpio/GpioIF.h"

// Releases the solar arrays on one action: main line on, wait until it reads on, both
// deployment lines high for the burn time, both low, main line off, wait until it reads off.
// One deployment runs at a time; actions that come meanwhile wait in the queue. Whatever fails,
// the deployment lines are low before the main line is commanded off.
class SolarArrayDeploymentHandler : public ExecutableObjectIF,
                                    public SystemObject,
                                    public HasActionsIF {
 public:
  static constexpr ActionId DEPLOY_SOLAR_ARRAY = 5;

  static constexpr uint8_t INTERFACE_ID = ifid::SA_DEPL_HANDLER;
  static constexpr ReturnCode DEPL_UNKNOWN_ACTION = makeReturnCode(INTERFACE_ID, 0xA0);
  static constexpr ReturnCode DEPL_BUSY = makeReturnCode(INTERFACE_ID, 0xA1);
  static constexpr ReturnCode DEPL_MAIN_SWITCH_ON_TIMEOUT = makeReturnCode(INTERFACE_ID, 0xA2);
  static constexpr ReturnCode DEPL_GPIO_FAILED = makeReturnCode(INTERFACE_ID, 0xA4);

  static constexpr uint8_t SUBSYSTEM_ID = 115;
  static constexpr Event MAIN_SWITCH_ON_TIMEOUT = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_LOW);
  static constexpr Event MAIN_SWITCH_OFF_TIMEOUT = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_LOW);
  static constexpr Event DEPLOYMENT_FAILED = event::makeEvent(SUBSYSTEM_ID, 2, SEVERITY_HIGH);
  static constexpr Event DEPL_SA1_GPIO_SWTICH_ON_FAILED =
      event::makeEvent(SUBSYSTEM_ID, 3, SEVERITY_HIGH);
  static constexpr Event DEPL_SA2_GPIO_SWTICH_ON_FAILED =
      event::makeEvent(SUBSYSTEM_ID, 4, SEVERITY_HIGH);

  enum DeplState : uint32_t {
    DEPL_WAITING_ON_COMMAND = 0,
    DEPL_SWITCH_MAIN_ON = 1,
    DEPL_WAIT_MAIN_ON = 2,
    DEPL_SWITCH_LINES_ON = 3,
    DEPL_WAIT_BURN = 4,
    DEPL_WAIT_MAIN_OFF = 5,
  };

  // The handler registers the cookie's lines with the GPIO interface at its initialisation and
  // owns the cookie from then on.
  SolarArrayDeploymentHandler(ObjectId objectId, ObjectId gpioInterfaceId, GpioCookie* gpioCookie,
                              ObjectId mainLineSwitcherId, uint8_t mainLineSwitch,
                              GpioId deplLine1, GpioId deplLine2, uint32_t burnTimeMs);
  ~SolarArrayDeploymentHandler() override;

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode) override;
  QueueId getCommandQueueId() const override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;

  DeplState getState() const { return state; }
  // Whether the GPIO interface took the cookie (then it is the interface's to keep).
  bool linesRegistered() const { return cookieHandedOver; }

 private:
  static constexpr uint32_t QUEUE_DEPTH = 20;

  void handleStateMachine();
  void readCommandQueue();
  void waitMainOn();
  void switchLinesOn();
  void waitBurn();
  void waitMainOff();
  // Both lines low, main line off, back to waiting, the commander told the failure.
  void abortDeployment(ReturnCode reason);
  void pullLinesLow();
  void secureAfterStart();

  DeplState state = DEPL_WAITING_ON_COMMAND;
  UptimeCountdown mainLineCountdown{0};
  UptimeCountdown burnCountdown{0};
  QueueId commander = 0;
  ObjectId gpioInterfaceId;
  GpioCookie* gpioCookie;
  bool cookieHandedOver = false;
  // Set by the first cycle, which switches everything of a deployment off.
  bool secured = false;
  ObjectId mainLineSwitcherId;
  uint8_t mainLineSwitch;
  GpioId deplLine1;
  GpioId deplLine2;
  uint32_t burnTimeMs;
  GpioIF* gpioInterface = nullptr;
  PowerSwitchIF* mainLineSwitcher = nullptr;
  MessageQueueIF* commandQueue = nullptr;
  ActionHelper actionHelper;
};
