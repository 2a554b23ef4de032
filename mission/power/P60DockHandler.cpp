/*
 * Turns the dock's raw housekeeping image into two data sets, the core set and the HK set, and
 * prints console listings from them. The pool entries behind both sets are registered first. After
 * that each parsed image is copied field by field at fixed byte offsets while both sets are held,
 * and only then are the sets marked valid. The listings read the same sets again under their own
 * guards, so they show the last values stored there. A flag shared by parsing and copying makes
 * the first good table announce its values, while later tables report only a battery mode that
 * differs from the stored one.
 */
#include "mission/power/P60DockHandler.h"

#include <iomanip>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/PoolReadHelper.h"
#include "mission/power/gomspaceTableImage.h"

using gsimage::at;
using gsimage::copyVector;

namespace {

// The index is the output channel, the same one that indexes currents, voltages and outEnables, so
// the order here must follow the table and not the wish for a nicer printout. Print order belongs
// in the listing arrays below.
const char* const OUTPUT_LABELS[P60Dock::OUTPUTS] = {
    "ACU VCC",    "PDU1 VCC",  "X3 VCC",   "PDU2 VCC", "ACU VBAT", "PDU1 VBAT", "X3 VBAT",
    "PDU2 VBAT",  "Stack VBAT", "Stack 3V3", "Stack 5V", "GS 3V3",   "GS 5V"};
// The latch-up listing spells the stack rails in capitals.
const char* const LATCHUP_LABELS[P60Dock::OUTPUTS] = {
    "ACU VCC",    "PDU1 VCC",  "X3 VCC",   "PDU2 VCC", "ACU VBAT", "PDU1 VBAT", "X3 VBAT",
    "PDU2 VBAT",  "STACK VBAT", "STACK 3V3", "STACK 5V", "GS 3V3",   "GS 5V"};
// Channels in print order, pairing the VCC and VBAT rail of one consumer: 0 then 4 gives ACU VCC
// followed by ACU VBAT. Channels 2, 6, 11 and 12 (both X3 rails, GS 3V3 and GS 5V) are left out of
// this listing.
constexpr uint8_t SWITCH_LISTING[] = {0, 4, 1, 5, 3, 7, 8, 9, 10};
// Holds each of the channels 0 to 12 once, so the latch-up listing also shows the four outputs
// that the switch listing omits.
constexpr uint8_t LATCHUP_LISTING[] = {0, 4, 1, 5, 3, 7, 8, 9, 10, 11, 12, 6, 2};

}  // namespace

// The map receives pointers to members of this pool object, so the object has to stay in place for
// as long as the map is used.
void P60Dock::DockPool::insertInto(LocalDataPool& map) {
  // The array bound and the list must change together. Too many rows do not compile, but a bound
  // larger than the list would fill the rest with null entry pointers, and the loop would insert
  // those as well.
  const std::pair<LocalPoolId, PoolEntryIF*> entries[POOL_ENTRIES] = {
      {CURRENTS, &currents},
      {VOLTAGES, &voltages},
      {OUT_ENABLES, &outEnables},
      {TEMPERATURE_1, &temperature[0]},
      {TEMPERATURE_2, &temperature[1]},
      {BOOT_CAUSE, &bootcause},
      {BOOT_CNT, &bootcount},
      {UPTIME, &uptime},
      {RESETCAUSE, &resetcause},
      {BATT_MODE, &battMode},
      {HEATER_ON, &heaterOn},
      {CONV_5V_ENABLE_STATUS, &conv5VEnable},
      {LATCHUPS, &latchups},
      {DOCK_VBAT, &dockVbat},
      {DOCK_VCC_CURRENT, &dockVccCurrent},
      {BATTERY_CURRENT, &battCurrent},
      {BATTERY_VOLTAGE, &battVoltage},
      {BATTERY_TEMPERATURE_1, &battTemperature[0]},
      {BATTERY_TEMPERATURE_2, &battTemperature[1]},
      {DEVICE_TYPES, &deviceTypes},
      {DEVICE_STATUSES, &deviceStatuses},
      {DEARM_STATUS, &dearmStatus},
      {WDT_CNT_GND, &wdt[0]},
      {WDT_CNT_I2C, &wdt[1]},
      {WDT_CNT_CAN, &wdt[2]},
      {WDT_CNT_CSP_1, &wdt[3]},
      {WDT_CNT_CSP_2, &wdt[4]},
      {WDT_GND_LEFT, &wdt[5]},
      {WDT_I2C_LEFT, &wdt[6]},
      {WDT_CAN_LEFT, &wdt[7]},
      {WDT_CSP_LEFT_1, &wdtCspLeft[0]},
      {WDT_CSP_LEFT_2, &wdtCspLeft[1]},
      {BATT_CHARGE_CURRENT, &battChargeCurrent},
      {BATT_DISCHARGE_CURRENT, &battDischargeCurrent},
      {ANT6_DEPL, &ant6Depl},
      {AR6_DEPL, &ar6Depl},
  };
  for (const auto& [id, entry] : entries) {
    map.emplace(id, entry);
  }
}

// The base class is constructed before tableSizes is initialised, so its constructor may keep this
// address but must not read through it.
P60DockHandler::P60DockHandler(ObjectId objectId, ObjectId comIF, CookieIF* cookie,
                               FailureIsolationBase* fdir)
    : GomspaceDeviceHandler(objectId, comIF, cookie, &tableSizes, fdir) {}

ReturnCode P60DockHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                      LocalDataPoolManager& poolManager) {
  pool.insertInto(localDataPoolMap);
  poolManager.subscribePeriodicDiagReport({coreHk.getSetSid(), false, 10.0f, 0, true});
  poolManager.subscribePeriodicReport({hkTable.getSetSid(), false, 30.0f, 0, false});
  return RESULT_OK;
}

// A sid of neither set gives null, which the caller has to check for.
LocalPoolDataSetBase* P60DockHandler::getDataSetHandle(Sid sid) {
  if (sid == coreHk.getSetSid()) {
    return &coreHk;
  }
  if (sid == hkTable.getSetSid()) {
    return &hkTable;
  }
  return nullptr;
}

ReturnCode P60DockHandler::parseHkTableReply(DeviceCommandId /*id*/, const uint8_t* packet) {
  // Both guards live until the function returns, so the copy and the change of validity happen
  // inside their scope. The core set is taken before the HK set, here and in printHkTable; keep
  // that order wherever both are needed.
  PoolReadHelper coreGuard(&coreHk, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  PoolReadHelper hkGuard(&hkTable, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  if (coreGuard.getReadResult() != RESULT_OK || hkGuard.getReadResult() != RESULT_OK) {
    // The failed read has reported itself; the first-table flag stays for the next table.
    coreHk.setDataValid(false, true);
    hkTable.setDataValid(false, true);
    return RESULT_FAILED;
  }
  // copyTable still needs firstHk to pick its events, so the flag is cleared after the copy and
  // not before.
  copyTable(packet);
  firstHk = false;
  coreHk.setDataValid(true, true);
  hkTable.setDataValid(true, true);
  return RESULT_OK;
}

// The image must hold at least 188 bytes, since the last field read is the single byte at 187.
// Both sets must already be held by the caller.
void P60DockHandler::copyTable(const uint8_t* image) {
  // Thirteen outputs of two bytes each put the voltages at 26 and the enables at 52. The enables
  // take one byte each and end at 64, and bytes 65 to 67 are not read.
  copyVector(coreHk.currents, image, 0);
  copyVector(coreHk.voltages, image, 26);
  copyVector(coreHk.outEnables, image, 52);
  coreHk.temperature1.value = gsimage::tenths(at<int16_t>(image, 68));
  coreHk.temperature2.value = gsimage::tenths(at<int16_t>(image, 70));
  hkTable.bootcause.value = at<uint32_t>(image, 72);
  coreHk.bootcount.value = at<uint32_t>(image, 76);
  if (firstHk) {
    relayEvent(p60Events::P60_BOOT_COUNT, coreHk.bootcount.value, 0);
  }
  hkTable.uptime.value = at<uint32_t>(image, 80);
  hkTable.resetcause.value = at<uint16_t>(image, 84);
  // The new mode is kept aside because the stored one is still needed for the comparison. With 3
  // stored and 4 read, the event carries 3 and 4. On the first table the stored value is no
  // earlier reading, so the mode is announced and not compared.
  const uint8_t newBattMode = at<uint8_t>(image, 86);
  if (firstHk) {
    relayEvent(p60Events::BATT_MODE, newBattMode, 0);
  } else if (newBattMode != coreHk.battMode.value) {
    relayEvent(p60Events::BATT_MODE_CHANGED, coreHk.battMode.value, newBattMode);
  }
  coreHk.battMode.value = newBattMode;
  hkTable.heaterOn.value = at<uint8_t>(image, 87);
  hkTable.conv5VEnable.value = at<uint8_t>(image, 88);
  copyVector(hkTable.latchups, image, 90);
  hkTable.dockVbat.value = at<uint16_t>(image, 116);
  hkTable.dockVccCurrent.value = at<int16_t>(image, 118);
  coreHk.battCurrent.value = at<int16_t>(image, 120);
  coreHk.battVoltage.value = at<uint16_t>(image, 122);
  hkTable.battTemperature1.value = at<int16_t>(image, 124);
  hkTable.battTemperature2.value = at<int16_t>(image, 126);
  copyVector(hkTable.deviceTypes, image, 128);
  copyVector(hkTable.deviceStatuses, image, 136);
  hkTable.dearmStatus.value = at<uint8_t>(image, 144);
  // Listed in table order, because the loop derives the offset from the position: entry 5,
  // wdtGndLeft, is read at 148 + 4 * 5 = 168. The two CSP values that follow at 180 and 181 are
  // single bytes and therefore stay outside the loop.
  LocalPoolVariable<uint32_t>* watchdogs[8] = {
      &hkTable.wdtCntGnd,  &hkTable.wdtCntI2c,  &hkTable.wdtCntCan,  &hkTable.wdtCntCsp1,
      &hkTable.wdtCntCsp2, &hkTable.wdtGndLeft, &hkTable.wdtI2cLeft, &hkTable.wdtCanLeft};
  for (size_t i = 0; i < 8; i++) {
    watchdogs[i]->value = at<uint32_t>(image, 148 + 4 * i);
  }
  hkTable.wdtCspLeft1.value = at<uint8_t>(image, 180);
  hkTable.wdtCspLeft2.value = at<uint8_t>(image, 181);
  hkTable.battChargeCurrent.value = at<int16_t>(image, 182);
  hkTable.battDischargeCurrent.value = at<int16_t>(image, 184);
  hkTable.ant6Depl.value = at<int8_t>(image, 186);
  hkTable.ar6Depl.value = at<int8_t>(image, 187);
}

ReturnCode P60DockHandler::printHkTable(DeviceCommandId id) {
  switch (id) {
    // The guards stay in scope while the listing prints, as printSwitchStates takes values from
    // both sets and does no locking itself.
    case GomspaceCommandId::PRINT_SWITCH_V_I: {
      PoolReadHelper coreGuard(&coreHk, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
      PoolReadHelper hkGuard(&hkTable, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
      if (coreGuard.getReadResult() != RESULT_OK || hkGuard.getReadResult() != RESULT_OK) {
        return readFailed();
      }
      printSwitchStates();
      return RESULT_OK;
    }
    // The latch-up counters are all in the HK set, so the core set is not locked here.
    case GomspaceCommandId::PRINT_LATCHUPS: {
      PoolReadHelper hkGuard(&hkTable, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
      if (hkGuard.getReadResult() != RESULT_OK) {
        return readFailed();
      }
      printLatchups();
      return RESULT_OK;
    }
    default:
      return COMMAND_NOT_IN_MAP;
  }
}

// The listings answer 1 for a failed read, not the read's code.
ReturnCode P60DockHandler::readFailed() {
  warningStream << "Reading P60 Dock HK table failed" << std::endl;
  return RESULT_FAILED;
}

void P60DockHandler::printSwitchStates() {
  infoStream << "P60 Dock Info:" << std::endl;
  infoStream << "Boot Cause: " << hkTable.bootcause.value << " | Boot Count: " << std::setw(4)
             << std::right << coreHk.bootcount.value << std::endl;
  // The cast makes the stream print a number; a one-byte value would otherwise come out as a
  // character.
  infoStream << "Reset Cause: " << hkTable.resetcause.value
             << " | Battery Mode: " << static_cast<unsigned>(coreHk.battMode.value) << std::endl;
  infoStream << "SwitchState, Currents [mA], Voltages [mV]:" << std::endl;
  // The dash stands where other rows show the switch state, since this row and the battery row
  // have no entry in outEnables.
  infoStream << std::setw(16) << std::left << "Dock VBAT VCC" << "| -, " << std::setw(4)
             << std::right << hkTable.dockVccCurrent.value << ", " << std::setw(5)
             << hkTable.dockVbat.value << std::endl;
  infoStream << std::setw(16) << std::left << "BATT" << "| -, " << std::setw(4) << std::right
             << coreHk.battCurrent.value << ", " << std::setw(5) << coreHk.battVoltage.value
             << std::endl;
  // The width applies only to the next item and is set anew for each column, while left and right
  // alignment persist and so must be switched back for every label.
  for (uint8_t c : SWITCH_LISTING) {
    infoStream << std::setw(16) << std::left << OUTPUT_LABELS[c] << "| "
               << static_cast<unsigned>(coreHk.outEnables[c]) << ", " << std::setw(4)
               << std::right << coreHk.currents[c] << ", " << std::setw(5) << coreHk.voltages[c]
               << std::endl;
  }
}

void P60DockHandler::printLatchups() {
  infoStream << "P60 Latchup Information" << std::endl;
  for (uint8_t c : LATCHUP_LISTING) {
    infoStream << std::setw(16) << std::left << LATCHUP_LABELS[c] << "| " << std::setw(4)
               << std::right << hkTable.latchups[c] << std::endl;
  }
}
