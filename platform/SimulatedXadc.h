#pragma once

namespace platform {

// The on-chip monitor's sysfs files under the run directory, made once with readings of about
// 35 degrees Celsius and 1 V supplies; files that exist are kept (tests and users change them).
// Does nothing on the board or without a run directory (false there on the host).
bool prepareSimulatedXadc();

}  // namespace platform
