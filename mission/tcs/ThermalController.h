#pragma once

#include <array>
#include <memory>
#include <optional>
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
  // Whether an owner's pool can be read: READY, MISSING (no such owner), NOT_STARTED (its task
  // has not filled its pool yet, which is no failure of the owner), LOCKED (it held its lock
  // beyond the time-out).
  enum class Pool : uint8_t { READY, MISSING, NOT_STARTED, LOCKED };
  // A source's owner, looked up until it is found and then kept. Once its pool was seen filled
  // it stays READY without a look at it (a map is only ever filled again, never emptied): the
  // source's own read under the owner's lock then tells a held lock.
  class SourceOwner {
   public:
    void setId(ObjectId ownerId) { id = ownerId; }
    Pool poolState();

   private:
    ObjectId id = 0;
    HasLocalDataPoolIF* owner = nullptr;
    bool filled = false;
  };

  using Target = std::variant<LocalPoolVariable<float>*, LocalPoolVariable<int16_t>*,
                              LocalPoolVariable<int32_t>*, LocalPoolVector<float, 3>*>;
  struct DeviceSource {
    ObjectId owner;
    LocalPoolId poolId;
    const char* name;
  };
  static const DeviceSource DEVICE_SOURCES[thermalControllerDefinitions::NUM_DEVICE_TEMPERATURES];

  // The device source's view, made at its first read and kept, so its entry is resolved once.
  template <typename View>
  View& deviceView(size_t index);
  void copySensors();
  void copySus();
  void copyDevices();
  void copyDevice(size_t index);

  thermalControllerDefinitions::SensorTemperatures sensorTemperatures{this};
  thermalControllerDefinitions::DeviceTemperatures deviceTemperatures{this};
  thermalControllerDefinitions::SusTemperatures susTemperatures{this};
  std::array<Target, thermalControllerDefinitions::NUM_DEVICE_TEMPERATURES> deviceTargets;
  std::array<SourceOwner, thermalControllerDefinitions::NUM_DEVICE_TEMPERATURES> deviceOwners;
  std::array<std::variant<std::monostate, LocalPoolVariable<float>, LocalPoolVariable<int16_t>,
                          LocalPoolVariable<int32_t>, LocalPoolVector<float, 3>>,
             thermalControllerDefinitions::NUM_DEVICE_TEMPERATURES>
      deviceViews;
  // A failing source prints its line once per burst, then the count.
  std::array<RepeatedLine, thermalControllerDefinitions::NUM_DEVICE_TEMPERATURES> failureLines;

  // Views of the sensors' own sets.
  std::array<std::unique_ptr<MAX31865::Max31865Set>, MAX31865::NUM_RTDS> rtdSets;
  TMP1075::Tmp1075Dataset tmp1075Set1;
  TMP1075::Tmp1075Dataset tmp1075Set2;
  std::array<SourceOwner, MAX31865::NUM_RTDS> rtdOwners;
  std::array<SourceOwner, 2> tmp1075Owners;
  // The sun sensors' temperature entries, each viewed on its own; made at the first read.
  std::array<SourceOwner, thermalControllerDefinitions::NUM_SUS> susOwners;
  std::array<std::optional<LocalPoolVariable<float>>, thermalControllerDefinitions::NUM_SUS>
      susViews;

  std::array<std::unique_ptr<PoolEntryIF>, thermalControllerDefinitions::LAST_POOL_ID + 1>
      entries;
  uint8_t startUpStep = 0;
  UptimeCountdown startUpDelay{START_UP_DELAY_MS};
};
