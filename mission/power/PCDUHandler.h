/*
 * Defines one numbering for the switches of both PDUs, the data set that publishes their states,
 * and the handler that commands and tracks them. A switch number is also the index into
 * switchStates. A snapshot passes through three places: the local copy of the core set, the
 * published vector and then switchStates. The handler is used in a fixed order: initialize, then
 * initializeInTaskContext, then performOperation in each cycle.
 */
#pragma once

#include <cstdint>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/MutexIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/tasks/PeriodicTaskIF.h"
#include "framework/core/timemanager/CcsdsTimeCodec.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "mission/power/pduDefinitions.h"

namespace pcdu {

// Switches 0-8: PDU1 channels 0-8; 9-17: PDU2 channels 0-8.
enum PcduSwitchId : uint8_t {
  // The values are not free to change, because sendSwitchCommand computes the PDU and the channel
  // from them.
  PDU1_CH0_TCS_BOARD = 0,
  PDU1_CH1_SYRLINKS = 1,
  PDU1_CH2_STAR_TRACKER = 2,
  PDU1_CH3_MGT = 3,
  PDU1_CH4_SUS_NOMINAL = 4,
  PDU1_CH5_VOMA = 5,
  PDU1_CH6_PLOC = 6,
  PDU1_CH7_ACS_BOARD_A_SIDE = 7,
  PDU1_CH8_SPARE = 8,
  PDU2_CH0_Q7S = 9,
  PDU2_CH1_PL_PCDU_CH1 = 10,
  PDU2_CH2_REACTION_WHEELS = 11,
  PDU2_CH3_TCS_HEATER_IN = 12,
  PDU2_CH4_SUS_REDUNDANT = 13,
  PDU2_CH5_DEPLOYMENT_MECHANISM = 14,
  PDU2_CH6_PL_PCDU_CH6 = 15,
  PDU2_CH7_ACS_BOARD_B_SIDE = 16,
  PDU2_CH8_PAYLOAD_CAMERA = 17,
};
// Has to equal twice PDU::CHANNELS; it sizes switchStates and is the upper limit in both range
// checks.
constexpr uint8_t NUMBER_OF_SWITCHES = 18;

// These ids tie the vectors of SwitcherStates to the pool entries registered in
// initializeLocalPoolEntries.
enum PoolIds : LocalPoolId { PDU1_SWITCHES = 0, PDU2_SWITCHES = 1 };
constexpr SetId SWITCHER_SET_ID = 0;
// The initial arrays feed both the pool entries and switchStates, so the two agree at the start.
constexpr uint8_t INIT_PDU1_SWITCHES[PDU::CHANNELS] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
// The computer's own supply is on.
constexpr uint8_t INIT_PDU2_SWITCHES[PDU::CHANNELS] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

class SwitcherStates : public StaticLocalDataSet<NUMBER_OF_SWITCHES> {
 public:
  explicit SwitcherStates(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, SWITCHER_SET_ID) {}
  // getSetSid can be called here because the base class is complete before the members are
  // initialised.
  LocalPoolVector<uint8_t, PDU::CHANNELS> pdu1Switches{getSetSid().objectId, PDU1_SWITCHES,
                                                       this};
  LocalPoolVector<uint8_t, PDU::CHANNELS> pdu2Switches{getSetSid().objectId, PDU2_SWITCHES,
                                                       this};
};

}  // namespace pcdu

// The power switcher of every device: a switch command goes as a set-parameter action to the
// PDU handler; switch states come only from the PDUs' housekeeping, through snapshots of their
// core sets. sendSwitchCommand and getSwitchState are safe from any thread; everything else
// runs in the polling task.
class PCDUHandler : public PowerSwitchIF,
                    public HasLocalDataPoolIF,
                    public SystemObject,
                    public ExecutableObjectIF {
 public:
  // A new state shows only after the PDU's next housekeeping snapshot, so a caller cannot expect
  // it right after the command.
  static constexpr uint32_t SWITCH_SETTLE_TIME_MS = 20000;

  PCDUHandler(ObjectId objectId, uint32_t commandQueueDepth = 50);
  ~PCDUHandler() override;

  ReturnCode sendSwitchCommand(uint8_t switchNr, ReturnCode onOff) override;
  ReturnCode getSwitchState(uint8_t switchNr) override;
  uint32_t getSwitchSettleTimeMs() override { return SWITCH_SETTLE_TIME_MS; }

  ReturnCode performOperation(uint8_t operationCode) override;
  ReturnCode initialize() override;
  // Must be called before initializeInTaskContext, which reads the period from this task.
  void setOwningTask(PeriodicTaskIF* task) override { executingTask = task; }
  ReturnCode initializeInTaskContext() override;

  ObjectId getOwnerId() const override { return SystemObject::getIdentifier(); }
  QueueId getCommandQueueId() const override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  uint32_t getTaskPeriodMs() const override { return taskPeriodMs; }
  LocalDataPoolManager* getPoolManager() override { return &poolManager; }
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;
  void handleChangedDataset(Sid sid, StoreId storeId = INVALID_STORE_ID,
                            bool* clearMessage = nullptr) override;

 private:
  // Must stay declared ahead of poolManager: members are initialised in declaration order, and
  // poolManager is given this pointer.
  MessageQueueIF* commandQueue = nullptr;
  LocalDataPoolManager poolManager;
  // Filled by decoding snapshots and used only in the polling task, so these copies need no
  // switchLock.
  PDU1::Pdu1CoreHk pdu1CoreHk{this};
  PDU2::Pdu2CoreHk pdu2CoreHk{this};
  pcdu::SwitcherStates switcherSet{this};
  // The storage behind the vectors of the same names in switcherSet.
  PoolEntry<uint8_t> pdu1Switches{pcdu::INIT_PDU1_SWITCHES, PDU::CHANNELS};
  PoolEntry<uint8_t> pdu2Switches{pcdu::INIT_PDU2_SWITCHES, PDU::CHANNELS};
  // Guarded by switchLock. All zero, and so reported as off, until initializeInTaskContext loads
  // the initial states.
  uint8_t switchStates[pcdu::NUMBER_OF_SWITCHES] = {};
  MutexIF* switchLock = nullptr;
  CdsShortTimeCode timeStampPdu1{};
  CdsShortTimeCode timeStampPdu2{};
  StorageManagerIF* ipcStore = nullptr;
  uint32_t taskPeriodMs = 0;
  PeriodicTaskIF* executingTask = nullptr;

  ReturnCode subscribeTo(ObjectId pdu, SetId setId, const char* invalidText, const char* name);
  bool updateHkTableDataset(StoreId storeId, LocalPoolDataSetBase& copy,
                            CdsShortTimeCode& timeStamp);
  // firstSwitch is 0 for PDU1 and 9 for PDU2.
  void updateSwitchStates(const PDU::PduCoreHk& copy, uint8_t firstSwitch,
                          LocalPoolVector<uint8_t, PDU::CHANNELS>& stateVector,
                          const char* readFailedText);
};
