#pragma once

#include <array>
#include <memory>

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/acs/ImtqDefinitions.h"

// The magnetorquer board on the I2C bus, powered by one PCDU switch. It starts without device
// traffic; in normal mode it sends one command per cycle: engineering housekeeping, start of an
// MTM measurement, the calibrated and then the raw measurement. The ground commands the dipole,
// reads the commanded dipole back and runs the six axis self-tests with their result request.
//
// Datasets keep their values and validity across mode changes, off included, and the normal
// sequence resumes where it stopped.
class IMTQHandler : public DeviceHandlerBase {
 public:
  IMTQHandler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie, uint8_t powerSwitch);

  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;
  // Prints the values of every self-test result on the info stream (off by default).
  void setPrintSelfTestResults(bool print) { printSelfTest = print; }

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
  uint32_t getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  void invalidateReplyDatasets() override {}
  ReturnCode listPowerSwitches(const uint8_t** switches, uint8_t* numberOfSwitches) override;
  void performOperationHook() override;

 private:
  static constexpr uint8_t NO_SWITCH = 0xFF;
  // Every command waits one cycle for its one reply; datasets: 1 housekeeping, 2 calibrated,
  // 3 raw measurement.
  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {IMTQ::GET_ENG_HK_DATA, IMTQ::GET_ENG_HK_DATA, 1, IMTQ::SIZE_ENG_HK_DATA_REPLY, false, 1},
      {IMTQ::START_ACTUATION_DIPOLE, IMTQ::START_ACTUATION_DIPOLE, 1, IMTQ::SIZE_STATUS_REPLY,
       false, 0},
      {IMTQ::GET_COMMANDED_DIPOLE, IMTQ::GET_COMMANDED_DIPOLE, 1,
       IMTQ::SIZE_GET_COMMANDED_DIPOLE_REPLY, false, 0},
      {IMTQ::START_MTM_MEASUREMENT, IMTQ::START_MTM_MEASUREMENT, 1, IMTQ::SIZE_STATUS_REPLY, false,
       0},
      {IMTQ::GET_CAL_MTM_MEASUREMENT, IMTQ::GET_CAL_MTM_MEASUREMENT, 1, IMTQ::SIZE_MTM_REPLY, false,
       2},
      {IMTQ::GET_RAW_MTM_MEASUREMENT, IMTQ::GET_RAW_MTM_MEASUREMENT, 1, IMTQ::SIZE_MTM_REPLY, false,
       3},
      {7, 7, 1, IMTQ::SIZE_STATUS_REPLY, false, 0},
      {8, 8, 1, IMTQ::SIZE_STATUS_REPLY, false, 0},
      {9, 9, 1, IMTQ::SIZE_STATUS_REPLY, false, 0},
      {10, 10, 1, IMTQ::SIZE_STATUS_REPLY, false, 0},
      {11, 11, 1, IMTQ::SIZE_STATUS_REPLY, false, 0},
      {12, 12, 1, IMTQ::SIZE_STATUS_REPLY, false, 0},
      {IMTQ::GET_SELF_TEST_RESULT, IMTQ::GET_SELF_TEST_RESULT, 1, IMTQ::SIZE_SELF_TEST_RESULTS,
       false, 0},
  };

  ReturnCode useCommand(size_t length);
  ReturnCode buildDipoleCommand(const uint8_t* commandData, size_t commandDataLen);
  ReturnCode parseStatusByte(const uint8_t* packet);
  ReturnCode fillEngHkDataset(const uint8_t* packet);
  ReturnCode fillCalibratedMtmDataset(const uint8_t* packet);
  ReturnCode fillRawMtmDataset(const uint8_t* packet);
  ReturnCode reportCommandedDipole(const uint8_t* packet);
  void handleDeviceTM(const uint8_t* data, size_t size, DeviceCommandId replyId);

  // Self-test (ImtqSelfTest.cpp).
  ReturnCode getSelfTestCommandId(DeviceCommandId* id, size_t* foundLen);
  void checkErrorByte(uint8_t errorByte, uint8_t step);
  ReturnCode handleSelfTestReply(const uint8_t* packet);
  ReturnCode fillSelfTestSet(IMTQ::SelfTestSet& set, const uint8_t* packet);
  void printSelfTestBlock(const IMTQ::SelfTestBlock& block, uint8_t step) const;

  uint8_t powerSwitch;
  std::array<uint8_t, IMTQ::MAX_COMMAND_SIZE> commandBuffer{};
  uint32_t normalSequenceStep = 0;
  bool printSelfTest = false;
  // The scan sees a reply it cannot name once per byte of it: one line, then the count.
  RepeatedLine invalidCodeLine;

  IMTQ::EngHkDataset engHkDataset{this};
  IMTQ::CalibratedMtmMeasurementSet calMtmMeasurementSet{this};
  IMTQ::RawMtmMeasurementSet rawMtmMeasurementSet{this};
  IMTQ::PosXSelfTestSet posXselfTestDataset{this};
  IMTQ::NegXSelfTestSet negXselfTestDataset{this};
  IMTQ::PosYSelfTestSet posYselfTestDataset{this};
  IMTQ::NegYSelfTestSet negYselfTestDataset{this};
  IMTQ::PosZSelfTestSet posZselfTestDataset{this};
  IMTQ::NegZSelfTestSet negZselfTestDataset{this};
  // The nine sets in set id order.
  std::array<LocalPoolDataSetBase*, 9> datasets;

  // Pool id 11 is the handler's own entry; the other 248 are made when the pool is set up.
  PoolEntry<int32_t> mgmCalEntry{{0, 0, 0}};
  std::array<std::unique_ptr<PoolEntryIF>, IMTQ::POOL_ENTRIES> poolEntries;
};
