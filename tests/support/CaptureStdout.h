#pragma once

#include <string>

namespace testsupport {

// Redirects file descriptor 1 into a temporary file for the lifetime of the object.
class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  // Everything written to standard output since construction (stdio flushed first).
  std::string text();
  // Ends the capture early; text() keeps working.
  void stop();

 private:
  int savedFd = -1;
  int captureFd = -1;
  bool active = false;
};

}  // namespace testsupport
