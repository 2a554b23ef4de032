#include "sim/spacelink/SpaceLinkHostRun.h"

#include "sim/pdec/PdecSimulator.h"
#include "sim/ptme/PtmeSimulator.h"

namespace sim::spacelink {

namespace {
// The PDEC handler's task period.
constexpr uint32_t PDEC_HANDLER_PERIOD_MS = 1000;
}  // namespace

bool startSimulators(std::string& error) {
  // They live for the whole run; the GPIO table keeps pointing at the encoder's channels.
  static ptmesim::PtmeSimulator* encoder = new ptmesim::PtmeSimulator();
  static pdecsim::PdecSimulator* decoder = new pdecsim::PdecSimulator(PDEC_HANDLER_PERIOD_MS);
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

}  // namespace sim::spacelink
