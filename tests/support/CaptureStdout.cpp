/*
 * Swaps descriptor 1 for an unnamed temporary file and puts the old one back in stop(). Both stdio
 * and std::cout are flushed before each swap, so buffered text lands on the right side.
 */
#include "tests/support/CaptureStdout.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace testsupport {

CaptureStdout::CaptureStdout() {
  fflush(stdout);
  std::cout.flush();
  char path[] = "/tmp/ruza-capture-XXXXXX";
  captureFd = mkstemp(path);
  if (captureFd < 0) throw std::runtime_error("mkstemp failed");
  unlink(path);
  savedFd = dup(1);
  dup2(captureFd, 1);
  active = true;
}

void CaptureStdout::stop() {
  if (!active) return;
  fflush(stdout);
  std::cout.flush();
  dup2(savedFd, 1);
  close(savedFd);
  active = false;
}

CaptureStdout::~CaptureStdout() {
  stop();
  close(captureFd);
}

std::string CaptureStdout::text() {
  fflush(stdout);
  std::cout.flush();
  std::string out;
  char buf[4096];
  off_t offset = 0;
  ssize_t n = 0;
  // Descriptor 1 shares its file offset with captureFd; pread leaves that write position alone.
  while ((n = pread(captureFd, buf, sizeof(buf), offset)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}

}  // namespace testsupport
