/*
 * Connects the housekeeping table of a PDU with the local data pool. PduPool::insertInto registers
 * the storage under its pool ids, and parseHkTable later copies a received table image into the
 * core and auxiliary sets at fixed byte offsets. Both sets are locked before the first value is
 * written, so a failed lock leaves both as they were.
 */
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/PoolReadHelper.h"
#include "mission/power/gomspaceTableImage.h"
#include "mission/power/pduDefinitions.h"

namespace PDU {

namespace {

// Applies to each of the two sets in turn, so parsing can wait about 40 ms in the worst case.
constexpr uint32_t LOCK_TIMEOUT_MS = 20;

using gsimage::at;
using gsimage::copyVector;
using gsimage::makeValid;

}  // namespace

// The position in the array is the pool id, so the order must match the numbering of the ids. Note
// that wdtCspLeft2 comes before wdtCspLeft1.
void PduPool::insertInto(LocalDataPool& pool) {
  PoolEntryIF* entries[POOL_ENTRIES] = {
      &currents,   &voltages,  &vcc,         &vbat,        &temperature,    &convEnables,
      &outEnables, &bootcause, &bootcount,   &uptime,      &resetcause,     &battMode,
      &latchups,   &deviceTypes, &deviceStatuses, &wdt[0], &wdt[1],         &wdt[2],
      &wdt[3],     &wdt[4],    &wdt[5],      &wdt[6],      &wdt[7],         &wdtCspLeft2,
      &wdtCspLeft1};
  for (LocalPoolId id = 0; id < POOL_ENTRIES; id++) {
    pool.emplace(id, entries[id]);
  }
}

// The image must hold at least 142 bytes, as the last value read is the byte at offset 141. No
// length is passed in, so the caller has to ensure this.
ReturnCode parseHkTable(PduCoreHk& core, PduAuxHk& aux, const uint8_t* image,
                        const char* pduName) {
  PoolReadHelper coreGuard(&core, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  PoolReadHelper auxGuard(&aux, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (coreGuard.getReadResult() != RESULT_OK || auxGuard.getReadResult() != RESULT_OK) {
    warningStream << "Reading " << pduName << " datasets failed!" << std::endl;
    return RESULT_FAILED;
  }
  copyVector(core.currents, image, 0);
  // Nine channels of two bytes fill offsets 0 to 17, so the voltages start at 18 and vcc follows
  // at 36.
  copyVector(core.voltages, image, 18);
  aux.vcc.value = at<int16_t>(image, 36);
  aux.vbat.value = at<int16_t>(image, 38);
  core.temperature.value = gsimage::tenths(at<int16_t>(image, 40));
  copyVector(aux.convEnables, image, 42);
  copyVector(core.outEnables, image, 46);
  aux.bootcause.value = at<uint32_t>(image, 56);
  core.bootcount.value = at<uint32_t>(image, 60);
  aux.uptime.value = at<uint32_t>(image, 64);
  aux.resetcause.value = at<uint16_t>(image, 68);
  core.battMode.value = at<uint8_t>(image, 70);
  copyVector(aux.latchups, image, 72);
  copyVector(aux.deviceTypes, image, 90);
  copyVector(aux.deviceStatuses, image, 98);
  LocalPoolVariable<uint32_t>* watchdogs[8] = {&aux.wdtCntGnd,  &aux.wdtCntI2c,  &aux.wdtCntCan,
                                               &aux.wdtCntCsp1, &aux.wdtCntCsp2, &aux.wdtGndLeft,
                                               &aux.wdtI2cLeft, &aux.wdtCanLeft};
  // Eight counters of four bytes each, from offset 108 to 139. The array must keep the order of
  // the table.
  for (size_t i = 0; i < 8; i++) {
    watchdogs[i]->value = at<uint32_t>(image, 108 + 4 * i);
  }
  aux.wdtCspLeft1.value = at<uint8_t>(image, 140);
  aux.wdtCspLeft2.value = at<uint8_t>(image, 141);
  core.markChanged(true);
  // Marked valid only after all values are in place.
  makeValid(core);
  makeValid(aux);
  return RESULT_OK;
}

}  // namespace PDU
