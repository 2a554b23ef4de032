#pragma once

#include <string>

// The host run's space link hardware: the encoder and decoder simulators on the run root's
// UIO files and simulated lines, started before any object is built and kept for the run.
namespace sim::spacelink {

bool startSimulators(std::string& error);

}  // namespace sim::spacelink
