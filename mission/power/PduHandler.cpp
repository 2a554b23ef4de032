/*
 * Handles both PDUs with one implementation, which takes its differences from a constant PduConfig
 * and its data sets from the derived class. Table replies are parsed into the core and auxiliary
 * sets, from which the two listings are printed on command. Confirmed changes of an output enable
 * are passed on to a registered callback, so that its owner learns of a switched channel without
 * waiting for the next table.
 */
#include "mission/power/PduHandler.h"

#include <iomanip>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/PoolReadHelper.h"

namespace {

// The labels are indexed by channel, in the order of the output enables. The first number is the
// PDU index handed to the channel callback.
const PduConfig PDU1_CONFIG{0,
                            "PDU1",
                            {0, 0, 0, 0, 0, 0, 0, 0, 0},
                            "PDU1 Info: ",
                            "SwitchState, Currents [mA], Voltages [mV]:",
                            {"TCS Board", "Syrlinks", "Star Tracker", "MGT", "SUS Nominal", "VOMA",
                             "PLOC", "ACS Board A Side", "Channel 8"}};

// Channel 0 feeds the computer: on before the first table tells.
const PduConfig PDU2_CONFIG{1,
                            "PDU2",
                            {1, 0, 0, 0, 0, 0, 0, 0, 0},
                            "PDU2 Info:",
                            "SwitchState, Currents [mA], Voltages [mV]: ",
                            {"Q7S", "PL PCDU CH1", "Reaction Wheels", "TCS Board Heater Input",
                             "SUS Redundant", "Deployment Mechanism", "PL PCDU CH6",
                             "ACS Board B Side", "Payload Camera"}};

constexpr uint16_t OUT_EN_FIRST = PDU::OUT_EN_ADDRESS;
// The last address is inclusive. Each channel has one byte, so channel 3 is at OUT_EN_FIRST + 3.
constexpr uint16_t OUT_EN_LAST = PDU::OUT_EN_ADDRESS + PDU::CHANNELS - 1;

}  // namespace

// Runs before the core and aux members of the derived class and before tableSizes are constructed.
// Only their addresses may be taken here; reading or writing them has to wait until construction
// is complete.
PduHandler::PduHandler(ObjectId objectId, ObjectId comIF, CookieIF* cookie,
                       FailureIsolationBase* fdir, const PduConfig& config, PDU::PduCoreHk& core,
                       PDU::PduAuxHk& aux)
    : GomspaceDeviceHandler(objectId, comIF, cookie, &tableSizes, fdir),
      config(config),
      coreHk(core),
      auxHk(aux),
      pool(config.initialOutEnables) {}

PDU1Handler::PDU1Handler(ObjectId objectId, ObjectId comIF, CookieIF* cookie,
                         FailureIsolationBase* fdir)
    : PduHandler(objectId, comIF, cookie, fdir, PDU1_CONFIG, core, aux) {}

// Has the same structure as PDU1Handler; the configuration and the set types make the difference.
PDU2Handler::PDU2Handler(ObjectId objectId, ObjectId comIF, CookieIF* cookie,
                         FailureIsolationBase* fdir)
    : PduHandler(objectId, comIF, cookie, fdir, PDU2_CONFIG, core, aux) {}

// Holds one callback; a later call replaces it, and null turns the notification off. The argument
// is handed back unchanged, so it must stay valid while the callback is registered.
void PduHandler::setChannelSwitchedCallback(ChannelSwitchedCallback callback, void* args) {
  channelSwitched = callback;
  channelSwitchedArgs = args;
}

ReturnCode PduHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                  LocalDataPoolManager& poolManager) {
  pool.insertInto(localDataPoolMap);
  // The core set is reported as diagnostics with an interval of 10, the auxiliary set as an
  // ordinary report with 30.
  poolManager.subscribePeriodicDiagReport({coreHk.getSetSid(), false, 10.0f, 0, true});
  poolManager.subscribePeriodicReport({auxHk.getSetSid(), false, 30.0f, 0, false});
  return RESULT_OK;
}

// Null for a set id that belongs to neither set, so callers have to check the result.
LocalPoolDataSetBase* PduHandler::getDataSetHandle(Sid sid) {
  if (sid == coreHk.getSetSid()) {
    return &coreHk;
  }
  if (sid == auxHk.getSetSid()) {
    return &auxHk;
  }
  return nullptr;
}

ReturnCode PduHandler::parseHkTableReply(DeviceCommandId /*id*/, const uint8_t* packet) {
  return PDU::parseHkTable(coreHk, auxHk, packet, config.name);
}

// Reports a switched channel once the set has been executed. On PDU1, a one-byte set of 1 at
// OUT_EN_FIRST + 2 calls the callback with PDU 0, channel 2 and true. A set of another size or
// address is not refused, it just causes no notification.
ReturnCode PduHandler::setParamCallback(SetParamMessageUnpacker& unpacker, bool afterExecution) {
  if (!afterExecution || channelSwitched == nullptr || unpacker.getParameterSize() != 1) {
    return RESULT_OK;
  }
  const uint16_t address = unpacker.getAddress();
  if (address < OUT_EN_FIRST || address > OUT_EN_LAST) {
    return RESULT_OK;
  }
  channelSwitched(config.pduIndex, static_cast<uint8_t>(address - OUT_EN_FIRST),
                  unpacker.getParameter()[0] != 0, channelSwitchedArgs);
  return RESULT_OK;
}

// Only the two print commands are known here; another id is answered with COMMAND_NOT_IN_MAP.
ReturnCode PduHandler::printHkTable(DeviceCommandId id) {
  switch (id) {
    case GomspaceCommandId::PRINT_SWITCH_V_I:
      return printSwitchStates();
    case GomspaceCommandId::PRINT_LATCHUPS:
      return printLatchups();
    default:
      return COMMAND_NOT_IN_MAP;
  }
}

// Lists one row per channel from the stored sets, without asking the device. A failed read of the
// core set is returned to the caller as it is.
ReturnCode PduHandler::printSwitchStates() {
  PoolReadHelper guard(&coreHk, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  if (guard.getReadResult() != RESULT_OK) {
    warningStream << "Reading " << config.name << " HK table failed!" << std::endl;
    return guard.getReadResult();
  }
  // Not part of the core set: read on its own.
  PoolReadHelper auxGuard(&auxHk, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  infoStream << config.infoHeader << std::endl;
  infoStream << "Boot Cause: " << auxHk.bootcause.value << " | Boot Count: " << std::setw(4)
             << std::right << coreHk.bootcount.value << std::endl;
  infoStream << "Reset Cause: " << auxHk.resetcause.value
             << " | Battery Mode: " << static_cast<unsigned>(coreHk.battMode.value) << std::endl;
  infoStream << config.switchStateHeader << std::endl;
  // The enables are cast because a stream prints a byte as a character. The alignment sticks to
  // the stream, so each row sets left for the label and right for the numbers again.
  for (uint8_t c = 0; c < PDU::CHANNELS; c++) {
    infoStream << std::setw(30) << std::left << config.channelLabels[c] << "| "
               << static_cast<unsigned>(coreHk.outEnables[c]) << ", " << std::setw(4)
               << std::right << coreHk.currents[c] << ", " << std::setw(4) << std::right
               << coreHk.voltages[c] << std::endl;
  }
  return RESULT_OK;
}

// The latchup counters are in the auxiliary set alone, so the core set is not locked here.
ReturnCode PduHandler::printLatchups() {
  PoolReadHelper guard(&auxHk, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  if (guard.getReadResult() != RESULT_OK) {
    warningStream << "Reading " << config.name << " HK table failed!" << std::endl;
    return guard.getReadResult();
  }
  infoStream << config.name << " Latchup Information" << std::endl;
  for (uint8_t c = 0; c < PDU::CHANNELS; c++) {
    infoStream << std::setw(24) << std::left << config.channelLabels[c] << "| " << std::setw(4)
               << std::right << auxHk.latchups[c] << std::endl;
  }
  return RESULT_OK;
}
