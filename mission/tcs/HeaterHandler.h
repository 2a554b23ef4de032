#pragma once

#include <array>
#include <utility>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/MutexIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/action/ActionHelper.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/fdir/health/HealthDevice.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "hal/linux/gpio/GpioIF.h"

// The eight heaters of the TCS board, each a GPIO line behind one main line (a switch of the
// PCDU handler). A heater is switched by action 0 (heater, on or off, external-control flag) or
// through the handler's own switches 0 to 7, which send the same action to its own queue. The
// main line goes on with the first heater that needs it and off with the last one. A heater that
// is on while its health says faulty is switched off by the handler itself.
class HeaterHandler : public ExecutableObjectIF,
                      public PowerSwitchIF,
                      public SystemObject,
                      public HasActionsIF {
 public:
  static constexpr uint8_t NUMBER_OF_HEATERS = 8;
  static constexpr ActionId SWITCH_HEATER = 0;
  static constexpr size_t ACTION_LENGTH = 3;
  static constexpr uint32_t COMMAND_QUEUE_DEPTH = 20;
  static constexpr uint32_t SETTLE_TIME_MS = 2000;

  static constexpr uint8_t INTERFACE_ID = ifid::HEATER_HANDLER;
  static constexpr ReturnCode UNKNOWN_HEATER_ACTION = makeReturnCode(INTERFACE_ID, 0xA1);
  static constexpr ReturnCode MAIN_LINE_ON_TIMEOUT = makeReturnCode(INTERFACE_ID, 0xA4);
  static constexpr ReturnCode HEATER_COMMAND_PENDING = makeReturnCode(INTERFACE_ID, 0xA5);

  static constexpr uint8_t SUBSYSTEM_ID = 114;
  static constexpr Event GPIO_PULL_HIGH_FAILED = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_LOW);
  static constexpr Event GPIO_PULL_LOW_FAILED = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_LOW);
  static constexpr Event HEATER_WENT_ON = event::makeEvent(SUBSYSTEM_ID, 2, SEVERITY_INFO);
  static constexpr Event HEATER_WENT_OFF = event::makeEvent(SUBSYSTEM_ID, 3, SEVERITY_INFO);
  static constexpr Event SWITCH_ALREADY_ON = event::makeEvent(SUBSYSTEM_ID, 4, SEVERITY_LOW);
  static constexpr Event SWITCH_ALREADY_OFF = event::makeEvent(SUBSYSTEM_ID, 5, SEVERITY_LOW);
  static constexpr Event MAIN_SWITCH_TIMEOUT = event::makeEvent(SUBSYSTEM_ID, 6, SEVERITY_MEDIUM);
  static constexpr Event FAULTY_HEATER_WAS_ON = event::makeEvent(SUBSYSTEM_ID, 7, SEVERITY_LOW);

  using HeaterPair = std::pair<HealthDevice*, GpioId>;
  using HeaterPairs = std::array<HeaterPair, NUMBER_OF_HEATERS>;

  // Throws std::invalid_argument for a missing collaborator, std::runtime_error when no mutex
  // can be made.
  HeaterHandler(ObjectId objectId, GpioIF* gpioInterface, const HeaterPairs& heaters,
                PowerSwitchIF* mainLineSwitcher, uint8_t mainLineSwitch);
  ~HeaterHandler() override;
  HeaterHandler(const HeaterHandler&) = delete;
  HeaterHandler& operator=(const HeaterHandler&) = delete;

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode) override;

  // From any task: only the IPC store and the handler's own queue are touched.
  ReturnCode sendSwitchCommand(uint8_t switchNr, ReturnCode onOff) override;
  ReturnCode commandFuseOn(uint8_t) override { return RESULT_OK; }
  ReturnCode getFuseStatus(uint8_t) override { return RESULT_OK; }
  // From any task: the flag under the handler's mutex, and the main line's state.
  ReturnCode getSwitchState(uint8_t switchNr) override;
  uint32_t getSwitchSettleTimeMs() override { return SETTLE_TIME_MS; }

  QueueId getCommandQueueId() const override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;

 private:
  enum class SwitchAction : uint8_t { OFF = 0, ON = 1, NONE = 2 };
  struct Heater {
    HealthDevice* health = nullptr;
    GpioId gpio = 0;
    SwitchAction action = SwitchAction::NONE;
    QueueId commander = NO_QUEUE;
    bool pending = false;
    bool switchedOn = false;  // guarded by the mutex
    bool waitingForMainLine = false;
    UptimeCountdown mainLineCountdown{0};
  };

  void initializeHeaterMap();
  void readCommandQueue();
  void handleActiveCommands();
  void handleSwitchOnCommand(uint8_t index);
  void handleSwitchOffCommand(uint8_t index);
  // To the recorded commander (none, or the own queue: nothing), which is then forgotten.
  void reportCompletion(Heater& heater, bool success, ReturnCode result = RESULT_OK);
  bool isSwitchedOn(const Heater& heater);
  void setSwitchedOn(Heater& heater, bool on);
  bool allHeatersOff();
  bool anyHeaterWaiting() const;

  GpioIF* gpio;
  HeaterPairs heaterPairs;
  std::array<Heater, NUMBER_OF_HEATERS> heaters{};
  PowerSwitchIF* mainLineSwitcher;
  uint8_t mainLineSwitch;
  MutexIF* mutex = nullptr;
  MessageQueueIF* commandQueue = nullptr;
  ActionHelper actionHelper;
  StorageManagerIF* ipcStore = nullptr;
};
