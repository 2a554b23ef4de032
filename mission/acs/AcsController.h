#pragma once

#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/fdir/controller/ExtendedControllerBase.h"
#include "mission/acs/AcsCtrlDefinitions.h"
#include "mission/acs/ImtqDefinitions.h"

// The attitude controller of this build: it regulates nothing. After a start-up delay it copies,
// every cycle, the field vectors of the four ACS board magnetometers and the magnetorquer's raw
// measurement into its own set, which the ground reads through housekeeping. Each source is
// read under its owner's pool lock on its own; values are copied whatever their validity.
class AcsController : public ExtendedControllerBase {
 public:
  static constexpr uint32_t START_UP_DELAY_MS = 500;

  explicit AcsController(ObjectId objectId);

  ReturnCode validateModeCommand(Mode mode, Submode submode, uint32_t* msToReach) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;

 protected:
  ReturnCode handleOwnCommand(CommandMessage* message) override;
  void runControlCycle() override;

 private:
  enum class CycleState : uint8_t { INITIAL = 0, START_UP_DELAY = 1, COLLECTING = 2 };

  void copySources();

  CycleState state = CycleState::INITIAL;
  UptimeCountdown startUpDelay{START_UP_DELAY_MS, true};

  acsctrl::MgmData mgmData{this};
  PoolEntry<float> mgm0Entry{0.0f, 0.0f, 0.0f};
  PoolEntry<float> mgm1Entry{0.0f, 0.0f, 0.0f};
  PoolEntry<float> mgm2Entry{0.0f, 0.0f, 0.0f};
  PoolEntry<float> mgm3Entry{0.0f, 0.0f, 0.0f};
  PoolEntry<float> imtqEntry{0.0f, 0.0f, 0.0f};
  PoolEntry<uint8_t> actuationEntry;

  acsctrl::Lis3PrimaryView mgm0;
  acsctrl::Rm3100PrimaryView mgm1;
  acsctrl::Lis3PrimaryView mgm2;
  acsctrl::Rm3100PrimaryView mgm3;
  IMTQ::RawMtmMeasurementSet imtq;
};
