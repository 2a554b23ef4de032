#pragma once

#include <array>
#include <memory>
#include <variant>

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/controller/ExtendedControllerBase.h"
#include "mission/tcs/Max31865Definitions.h"
#include "mission/tcs/Tmp1075Definitions.h"
#include "mission/tcs/thermalControllerDefinitions.h"

// Gathers every temperature of the spacecraft into three sets of its own, which the ground
// obtains as housekeeping. It collects and publishes only: it regulates and commands nothing,
// and its mode changes nothing in its work. The sources are read under their owners' locks and
// never written back.
class ThermalController : public ExtendedControllerBase {
 public:
  static constexpr size_t COMMAND_QUEUE_DEPTH = 3;
  static constexpr uint32_t START_UP_DELAY_MS = 500;
  static constexpr uint32_t LOCK_TIMEOUT_MS = 20;

  ThermalController(ObjectId objectId, ObjectId parentId);

  ReturnCode validateModeCommand(Mode mode, Submode submode, uint32_t* transitionTimeMs) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;

 protected:
  ReturnCode handleOwnCommand(CommandMessage* message) override;
  void runControlCycle() override;

 private:
  using Target = std::variant<LocalPoolVariable<float>*, LocalPoolVariable<int16_t>*,
                              LocalPoolVariable<int32_t>*, LocalPoolVector<float, 3>*>;
  struct DeviceSource {
    ObjectId owner;
    LocalPoolId poolId;
    const char* name;
  };
  static const DeviceSource DEVICE_SOURCES[thermalControllerDefinitions::NUM_DEVICE_TEMPERATURES];

  void copySensors();
  void copySus();
  void copyDevices();
  void copyDevice(size_t index);

  thermalControllerDefinitions::SensorTemperatures sensorTemperatures{this};
  thermalControllerDefinitions::DeviceTemperatures deviceTemperatures{this};
  thermalControllerDefinitions::SusTemperatures susTemperatures{this};
  std::array<Target, thermalControllerDefinitions::NUM_DEVICE_TEMPERATURES> deviceTargets;
  // A failing source prints its line once per burst, then the count.
  std::array<RepeatedLine, thermalControllerDefinitions::NUM_DEVICE_TEMPERATURES> failureLines;

  // Views of the sensors' own sets.
  std::array<std::unique_ptr<MAX31865::Max31865Set>, MAX31865::NUM_RTDS> rtdSets;
  TMP1075::Tmp1075Dataset tmp1075Set1;
  TMP1075::Tmp1075Dataset tmp1075Set2;

  std::array<std::unique_ptr<PoolEntryIF>, thermalControllerDefinitions::LAST_POOL_ID + 1>
      entries;
  uint8_t startUpStep = 0;
  UptimeCountdown startUpDelay{START_UP_DELAY_MS};
};
