/*
 * Unpacks the ACU's housekeeping table into two local datasets and prints input currents and
 * voltages from the core one. The pool entries and the periodic subscriptions are set up first;
 * after that one table reply fills both datasets in a single pass. The print command shows what
 * was stored last and does not ask the device. Parser and printer reach the datasets through read
 * guards and give up with the guard's code when a lock is not had in time.
 */
#include "mission/power/ACUHandler.h"

#include <iomanip>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/PoolReadHelper.h"
#include "mission/power/gomspaceTableImage.h"

using gsimage::at;
using gsimage::copyVector;

void ACU::AcuPool::insertInto(LocalDataPool& map) {
  // The position in this list becomes the pool id: currents gets 0, voltages 1, vcc 2. A swapped
  // pair would publish values under each other's ids, and a missing entry would leave a null
  // pointer at the end.
  PoolEntryIF* entries[POOL_ENTRIES] = {
      &currents,    &voltages,   &vcc,       &vbat,       &temperatures, &mpptMode,
      &vboostInputs, &powerInputs, &dacEnables, &dacValues, &bootcause,    &bootcount,
      &uptime,      &resetcause, &mpptTime,  &mpptPeriod, &deviceTypes,  &deviceStatuses,
      &wdtCntGnd,   &wdtGndLeft};
  for (LocalPoolId id = 0; id < POOL_ENTRIES; id++) {
    map.emplace(id, entries[id]);
  }
}

// The base is constructed before the member tableSizes, so at this point only the address is
// usable; the values exist once the base constructor has returned.
ACUHandler::ACUHandler(ObjectId objectId, ObjectId comIF, CookieIF* cookie,
                       FailureIsolationBase* fdir)
    : GomspaceDeviceHandler(objectId, comIF, cookie, &tableSizes, fdir) {}

ReturnCode ACUHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                  LocalDataPoolManager& poolManager) {
  pool.insertInto(localDataPoolMap);
  poolManager.subscribePeriodicDiagReport({coreHk.getSetSid(), false, 10.0f, 0, true});
  poolManager.subscribePeriodicReport({auxHk.getSetSid(), false, 30.0f, 0, false});
  return RESULT_OK;
}

LocalPoolDataSetBase* ACUHandler::getDataSetHandle(Sid sid) {
  if (sid == coreHk.getSetSid()) {
    return &coreHk;
  }
  if (sid == auxHk.getSetSid()) {
    return &auxHk;
  }
  return nullptr;
}

// Both guards are taken before the first field is copied, so a timeout on either leaves both sets
// with their old values. The packet must hold at least 124 bytes, as the last field is four bytes
// at offset 120.
ReturnCode ACUHandler::parseHkTableReply(DeviceCommandId /*id*/, const uint8_t* packet) {
  PoolReadHelper coreGuard(&coreHk, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  if (coreGuard.getReadResult() != RESULT_OK) {
    return coreGuard.getReadResult();
  }
  PoolReadHelper auxGuard(&auxHk, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  if (auxGuard.getReadResult() != RESULT_OK) {
    return auxGuard.getReadResult();
  }
  copyVector(coreHk.currents, packet, 0);
  copyVector(coreHk.voltages, packet, 12);
  // The table holds vbat before vcc.
  coreHk.vcc.value = at<uint16_t>(packet, 26);
  coreHk.vbat.value = at<uint16_t>(packet, 24);
  // The three readings lie at offsets 28, 30 and 32. They are read as signed values, which keeps
  // temperatures below zero negative.
  for (uint8_t i = 0; i < 3; i++) {
    coreHk.temperatures[i] = gsimage::tenths(at<int16_t>(packet, 28 + 2 * i));
  }
  // This field is one byte and the next one starts at 36, so byte 35 is skipped. Bytes 98 and 99
  // after the MPPT period are skipped in the same way.
  coreHk.mpptMode.value = at<uint8_t>(packet, 34);
  copyVector(coreHk.vboostInputs, packet, 36);
  copyVector(coreHk.powerInputs, packet, 48);
  copyVector(auxHk.dacEnables, packet, 60);
  copyVector(auxHk.dacValues, packet, 64);
  auxHk.bootcause.value = at<uint32_t>(packet, 80);
  coreHk.bootcount.value = at<uint32_t>(packet, 84);
  coreHk.uptime.value = at<uint32_t>(packet, 88);
  auxHk.resetcause.value = at<uint16_t>(packet, 92);
  coreHk.mpptTime.value = at<uint16_t>(packet, 94);
  coreHk.mpptPeriod.value = at<uint16_t>(packet, 96);
  copyVector(auxHk.deviceTypes, packet, 100);
  copyVector(auxHk.deviceStatuses, packet, 108);
  auxHk.wdtCntGnd.value = at<uint32_t>(packet, 116);
  auxHk.wdtGndLeft.value = at<uint32_t>(packet, 120);
  // Validity is set after the last field and while both guards are still held.
  coreHk.setDataValid(true, true);
  auxHk.setDataValid(true, true);
  return RESULT_OK;
}

ReturnCode ACUHandler::printHkTable(DeviceCommandId id) {
  // Other print requests are turned away before the lock is taken.
  if (id != GomspaceCommandId::PRINT_SWITCH_V_I) {
    return COMMAND_NOT_IN_MAP;
  }
  PoolReadHelper guard(&coreHk, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  if (guard.getReadResult() != RESULT_OK) {
    warningStream << "Reading ACU HK table failed" << std::endl;
    return guard.getReadResult();
  }
  infoStream << "ACU Info: Current [mA], Voltage [mV]" << std::endl;
  for (uint8_t i = 0; i < ACU::INPUTS; i++) {
    // Without the cast the 8-bit index would be printed as a character.
    infoStream << std::setw(8) << std::left << "Channel " << static_cast<unsigned>(i) << "| "
               << coreHk.currents[i] << std::setw(15) << std::right << coreHk.voltages[i]
               << std::endl;
  }
  return RESULT_OK;
}
