#pragma once

#include "mission/power/GomspaceDeviceHandler.h"
#include "mission/power/acuDefinitions.h"

// The ACU: the housekeeping table every cycle into the core and auxiliary sets, the raw
// configuration image as device data, and the input listing.
class ACUHandler : public GomspaceDeviceHandler {
 public:
  ACUHandler(ObjectId objectId, ObjectId comIF, CookieIF* cookie, FailureIsolationBase* fdir);
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;

 protected:
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  ReturnCode printHkTable(DeviceCommandId id) override;
  ReturnCode parseHkTableReply(DeviceCommandId id, const uint8_t* packet) override;
  void invalidateHousekeeping() override {
    invalidateDataset(coreHk);
    invalidateDataset(auxHk);
  }

 private:
  GomspaceTableSizes tableSizes = ACU::TABLE_SIZES;
  ACU::CoreHk coreHk{this};
  ACU::AuxHk auxHk{this};
  ACU::AcuPool pool;
};
