#pragma once

#include "mission/power/GomspaceDeviceHandler.h"
#include "mission/power/pduDefinitions.h"

// Called after a PDU confirmed a one-byte set of an output enable: PDU index (0 PDU1, 1 PDU2),
// channel, new state and the user argument.
using ChannelSwitchedCallback = void (*)(uint8_t pdu, uint8_t channel, bool on, void* args);

// What tells PDU1 and PDU2 apart.
struct PduConfig {
  uint8_t pduIndex;
  const char* name;  // "PDU1", "PDU2"
  uint8_t initialOutEnables[PDU::CHANNELS];
  const char* infoHeader;
  const char* switchStateHeader;
  const char* channelLabels[PDU::CHANNELS];
};

// The shared handler of both PDUs: the housekeeping table every cycle into the core and
// auxiliary sets, the raw configuration image as device data, and the two listings.
class PduHandler : public GomspaceDeviceHandler {
 public:
  void setChannelSwitchedCallback(ChannelSwitchedCallback callback, void* args);
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;

 protected:
  PduHandler(ObjectId objectId, ObjectId comIF, CookieIF* cookie, FailureIsolationBase* fdir,
             const PduConfig& config, PDU::PduCoreHk& core, PDU::PduAuxHk& aux);

  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  ReturnCode printHkTable(DeviceCommandId id) override;
  ReturnCode parseHkTableReply(DeviceCommandId id, const uint8_t* packet) override;
  void invalidateHousekeeping() override {
    invalidateDataset(coreHk);
    invalidateDataset(auxHk);
  }
  ReturnCode setParamCallback(SetParamMessageUnpacker& unpacker, bool afterExecution) override;

 private:
  GomspaceTableSizes tableSizes = PDU::TABLE_SIZES;
  const PduConfig& config;
  PDU::PduCoreHk& coreHk;
  PDU::PduAuxHk& auxHk;
  PDU::PduPool pool;
  ChannelSwitchedCallback channelSwitched = nullptr;
  void* channelSwitchedArgs = nullptr;

  ReturnCode printSwitchStates();
  ReturnCode printLatchups();
};

class PDU1Handler : public PduHandler {
 public:
  PDU1Handler(ObjectId objectId, ObjectId comIF, CookieIF* cookie, FailureIsolationBase* fdir);

 private:
  PDU1::Pdu1CoreHk core{this};
  PDU1::Pdu1AuxHk aux{this};
};

class PDU2Handler : public PduHandler {
 public:
  PDU2Handler(ObjectId objectId, ObjectId comIF, CookieIF* cookie, FailureIsolationBase* fdir);

 private:
  PDU2::Pdu2CoreHk core{this};
  PDU2::Pdu2AuxHk aux{this};
};
