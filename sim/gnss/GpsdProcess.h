#pragma once

#include <sys/types.h>

#include <string>

// Debian's gpsd as a child process: "gpsd -N -n -b -S <port> <device>", in the caller's network
// namespace, behind a keeper process that ends it when this process ends (even when killed).
// With dieWithCaller it also ends when the calling thread ends (start it from a thread that lives
// as long as it should).
namespace sim::gnss {

class GpsdProcess {
 public:
  GpsdProcess() = default;
  ~GpsdProcess() { stop(); }
  GpsdProcess(const GpsdProcess&) = delete;
  GpsdProcess& operator=(const GpsdProcess&) = delete;

  // Starts gpsd after delayMs, its output appended to logPath ("" for none); false (with the
  // reason) when it cannot be started.
  bool start(const std::string& port, const std::string& device, const std::string& logPath,
             bool dieWithCaller, unsigned delayMs, std::string& error);
  // Waits until gpsd accepts on 127.0.0.1:port (it has no readiness signal of its own); false
  // at the deadline.
  static bool waitUntilListening(const std::string& port, unsigned timeoutMs);
  // Ends it and waits for it.
  void stop();

  // Where gpsd is installed, or "" when it is not.
  static std::string executable();

 private:
  pid_t child = -1;  // the keeper process between us and gpsd
  int keeperLink = -1;  // its end closes with this process, which ends the keeper and gpsd
};

}  // namespace sim::gnss
