/*
 * Builds the converter models once, hooks each to its chip-select output and lets callers reach
 * them by index. A model asks its fault source, which goes through one shared cache to
 * faultFromFile, so the file decides the fault while the run goes on. attachRtds has to succeed
 * before rtdModel returns anything but null.
 */
#include "sim/tcs/RtdHostRun.h"

#include <array>
#include <memory>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedCsDecoder.h"
#include "sim/boardtools/SimulatedBoard.h"
#include "sim/framework/FaultFileCache.h"

namespace sim::tcs {

namespace {

using RtdFault = Max31865Model::RtdFault;

struct FaultName {
  const char* name;
  RtdFault fault;
};
constexpr FaultName FAULT_NAMES[] = {
    {"none", RtdFault::NONE},           {"silent", RtdFault::SILENT},
    {"garbage", RtdFault::GARBAGE},     {"fault", RtdFault::FAULT_BIT},
    {"failing", RtdFault::FAILING_BUS},
};

std::array<Max31865Model*, RTD_MODELS> models{};

}  // namespace

std::string defaultFaultFile() { return platform::resolvePath("/sim/max31865/faults"); }

RtdFault faultFromFile(const std::string& path, size_t rtd) {
  const std::string key = "rtd" + std::to_string(rtd);
  for (const auto& [name, value] : boardtools::readKeyValues(path)) {
    if (name != key) continue;
    for (const FaultName& known : FAULT_NAMES) {
      if (value == known.name) return known.fault;
    }
    // The search goes on after the warning, so a later line with a known value for the same RTD
    // still counts; the first known value wins.
    warningStream << "RTD simulator: unknown fault " << value << " for " << key << std::endl;
  }
  return RtdFault::NONE;
}

bool attachRtds(ObjectId switcherId, std::string& error) {
  // The first slot stands for all: it is filled after the bus was found, so a failed call can be
  // repeated and a call after success adds nothing.
  if (models[0] != nullptr) return true;
  platform::SimulatedSpiBus* bus =
      platform::SimulatedBuses::instance().addSpiBus(platform::SPI_MAIN_DEVICE);
  if (bus == nullptr) {
    error = "no main SPI bus";
    return false;
  }
  // They live for the run: the bus keeps pointing at them.
  static auto* faultFile =
      new sim::FaultFileCache<RtdFault, RTD_MODELS>(defaultFaultFile(), faultFromFile);
  for (size_t k = 0; k < RTD_MODELS; k++) {
    auto* model = new Max31865Model(20.0 + static_cast<double>(k));
    model->powerBy(switcherId);
    model->setFaultSource([k] { return faultFile->faultOf(k); });
    // Outputs run against the RTD numbers within each decoder: RTD 0 is on output 7, RTD 7 on 0,
    // RTD 8 on 7 and RTD 15 on 0.
    const bool low = k < 8;
    model->attachTo(*bus, "rtd-" + std::to_string(k),
                    platform::decoderOutput(
                        low ? platform::CsDecoder::RTD_0_TO_7 : platform::CsDecoder::RTD_8_TO_15,
                        static_cast<unsigned>(low ? 7 - k : 15 - k)));
    models[k] = model;
  }
  return true;
}

Max31865Model* rtdModel(size_t rtd) { return rtd < RTD_MODELS ? models[rtd] : nullptr; }

}  // namespace sim::tcs
