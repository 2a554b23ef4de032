#pragma once

#include <string>

// The host run's space link hardware: the encoder and decoder simulators on the run root's
// UIO files and simulated lines, started before any object is built and kept for the run.
namespace sim::spacelink {

bool startSimulators(std::string& error);
// The tasks have started: the decoder counts the PDEC handler's cycles from now.
void tasksStarted();

}  // namespace sim::spacelink
