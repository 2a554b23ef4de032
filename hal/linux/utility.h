#pragma once

// Prints a failed ioctl's context (when given) and the system's error, on the warning stream.
// The caller decides whether the failure changes its result.
void handleIoctlError(const char* customPrintout = nullptr);
