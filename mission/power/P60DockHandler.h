#pragma once

#include "mission/power/GomspaceDeviceHandler.h"
#include "mission/power/p60dockDefinitions.h"

// The P60 dock: the housekeeping table every cycle into the core and HK sets, its boot count
// and battery mode announced with the first table and battery-mode changes after it, the raw
// configuration image as device data, and the two listings.
class P60DockHandler : public GomspaceDeviceHandler {
 public:
  P60DockHandler(ObjectId objectId, ObjectId comIF, CookieIF* cookie, FailureIsolationBase* fdir);
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;

 protected:
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  ReturnCode printHkTable(DeviceCommandId id) override;
  ReturnCode parseHkTableReply(DeviceCommandId id, const uint8_t* packet) override;
  void invalidateHousekeeping() override {
    invalidateDataset(coreHk);
    invalidateDataset(hkTable);
  }

 private:
  GomspaceTableSizes tableSizes = P60Dock::TABLE_SIZES;
  P60Dock::CoreHkSet coreHk{this};
  P60Dock::HkTableDataset hkTable{this};
  P60Dock::DockPool pool;
  bool firstHk = true;

  void copyTable(const uint8_t* image);
  void printSwitchStates();
  void printLatchups();
  ReturnCode readFailed();
};
