#pragma once

// The system's marker of a running instance; start-up only tests for it.
extern const char* const RUZA_RUNNING_MARKER;

// Start-up: banner, single-instance check, objects, tasks; then the main thread sleeps.
// Returns -2 when the marker file exists; otherwise it never returns.
int startRuza();

// The banner, on standard output.
void printBanner();

// True when the marker file exists (any kind of file).
bool markerFileExists();

#ifdef RUZA_PROFILE_HOST
// The host's stand-ins, which a raw program measured beside ruza sets up the same way.
namespace hostrun {
// Before anything else: the seams of the stand-ins.
void prepareHost();
// The simulated board and its devices; the run directory must be prepared.
void startSimulatedBoard();
}  // namespace hostrun
#endif
