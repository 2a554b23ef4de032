#include "sim/spacelink/SpaceLinkHostRun.h"

#include "sim/pdec/PdecSimulator.h"
#include "sim/ptme/PtmeSimulator.h"

namespace sim::spacelink {

namespace {
// The PDEC handler's task period.
constexpr uint32_t PDEC_HANDLER_PERIOD_MS = 1000;

// They live for the whole run; the GPIO table keeps pointing at the encoder's channels.
pdecsim::PdecSimulator* decoder = nullptr;
}  // namespace

bool startSimulators(std::string& error) {
  // The encoder only logs what it is given: a long run keeps no packet in memory.
  static ptmesim::PtmeSimulator* encoder = new ptmesim::PtmeSimulator(false);
  // The handler releases the reset in its initialisation, long before its first cycle.
  decoder = new pdecsim::PdecSimulator(PDEC_HANDLER_PERIOD_MS, true);
  std::string encoderError;
  if (!encoder->start(encoderError)) {
    error = "encoder: " + encoderError;
    return false;
  }
  if (!decoder->start(error)) {
    error = "decoder: " + error;
    return false;
  }
  return true;
}

void tasksStarted() {
  if (decoder != nullptr) decoder->handlerStarted();
}

}  // namespace sim::spacelink
