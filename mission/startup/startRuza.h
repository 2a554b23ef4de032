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
