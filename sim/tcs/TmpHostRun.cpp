/*
 * Creates the two temperature sensor models, sets their reading and fault source, and puts them on
 * the I2C bus at their table addresses. Sensors count from 1 in the fault file and in tmpModel but
 * from 0 in the arrays and the fault cache, and the code converts at each border. attachTmpSensors
 * fills the model table that tmpModel reads, so it comes first.
 */
#include "sim/tcs/TmpHostRun.h"

#include <array>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBoardLines.h"
#include "sim/boardtools/SimulatedBoard.h"
#include "sim/framework/FaultFileCache.h"

namespace sim::tcs {

namespace {

using TmpFault = Tmp1075Model::TmpFault;

struct FaultName {
  const char* name;
  TmpFault fault;
};
constexpr FaultName FAULT_NAMES[] = {
    {"none", TmpFault::NONE},       {"silent", TmpFault::SILENT}, {"short", TmpFault::SHORT},
    {"garbage", TmpFault::GARBAGE}, {"late", TmpFault::LATE},
};
constexpr uint32_t LATE_MS = 300;

struct SensorRow {
  uint16_t address;
  float celsius;
};
constexpr SensorRow SENSORS[TMP_MODELS] = {{0x48, 25.0f}, {0x49, -25.0f}};

std::array<Tmp1075Model*, TMP_MODELS> models{};

}  // namespace

std::string defaultTmpFaultFile() { return platform::resolvePath("/sim/tmp1075/faults"); }

TmpFault tmpFaultFromFile(const std::string& path, size_t sensor) {
  const std::string key = "tmp" + std::to_string(sensor);
  for (const auto& [name, value] : boardtools::readKeyValues(path)) {
    if (name != key) continue;
    for (const FaultName& known : FAULT_NAMES) {
      if (value == known.name) return known.fault;
    }
    // An unknown value does not end the search: a later line for the same sensor may still name a
    // known fault.
    warningStream << "TMP1075 simulator: unknown fault " << value << " for " << key << std::endl;
  }
  return TmpFault::NONE;
}

bool attachTmpSensors(std::string& error) {
  if (models[0] != nullptr) return true;
  platform::SimulatedI2cBus* bus =
      platform::SimulatedBuses::instance().addI2cBus(platform::I2C_DEVICE);
  if (bus == nullptr) {
    error = "no I2C bus";
    return false;
  }
  // They live for the run: the bus keeps pointing at them.
  static auto* faultFile = new sim::FaultFileCache<TmpFault, TMP_MODELS>(
      defaultTmpFaultFile(),
      [](const std::string& path, size_t k) { return tmpFaultFromFile(path, k + 1); });
  for (size_t k = 0; k < TMP_MODELS; k++) {
    auto* model = new Tmp1075Model(SENSORS[k].celsius);
    model->setLateMs(LATE_MS);
    // k is captured by value, since the source is asked after this loop has ended; faultFile is
    // static and needs no capture.
    model->setFaultSource([k] { return faultFile->faultOf(k); });
    model->attachTo(*bus, SENSORS[k].address);
    models[k] = model;
  }
  return true;
}

Tmp1075Model* tmpModel(size_t sensor) {
  // The lower bound matters as much as the upper one: for 0, sensor - 1 would wrap around to a
  // huge index.
  return sensor >= 1 && sensor <= TMP_MODELS ? models[sensor - 1] : nullptr;
}

}  // namespace sim::tcs
