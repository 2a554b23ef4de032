#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// A loopback server that speaks gpsd's JSON protocol as far as libgps needs it: VERSION on
// connect, DEVICES and WATCH for each "?WATCH" request, and the reports the test scripts. One
// client at a time; a thread blocks on the sockets and a wake-up pipe.
class FakeGpsd {
 public:
  FakeGpsd();
  ~FakeGpsd();
  FakeGpsd(const FakeGpsd&) = delete;
  FakeGpsd& operator=(const FakeGpsd&) = delete;

  // Listens on 127.0.0.1 at a free port (or the given one); false when it cannot.
  bool start(uint16_t port = 0);
  // Closes the client and the listening socket: gpsd is gone.
  void stop();
  uint16_t port() const { return listenPort; }
  std::string portText() const { return std::to_string(listenPort); }

  // Sends bytes as they are to the connected client; false without one.
  bool sendRaw(const std::string& bytes);
  // One report line (a newline is appended).
  bool sendLine(const std::string& json) { return sendRaw(json + "\r\n"); }
  // Ends the client's connection (end of stream).
  void dropClient();

  uint32_t connections() const { return accepted.load(); }
  uint32_t watchRequests() const { return watches.load(); }
  bool hasClient() const;
  bool waitForClient(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool waitForWatches(uint32_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Report texts: a TPV with the given fields (a NaN altitude or speed is left out), a SKY with
  // `visible` satellites of which the first `used` are used.
  static std::string tpv(int mode, const std::string& isoTime, double lat, double lon,
                         double altMSL, double speed);
  static std::string tpvWithoutMode(const std::string& isoTime);
  static std::string sky(int visible, int used);

 private:
  void serve();
  void handleRequest(const std::string& text);
  void closeClientLocked();

  int listenFd = -1;
  int clientFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  uint16_t listenPort = 0;
  std::atomic<bool> running{false};
  std::atomic<uint32_t> accepted{0};
  std::atomic<uint32_t> watches{0};
  mutable std::mutex lock;
  std::string pending;
  std::thread server;
};

}  // namespace testsupport
