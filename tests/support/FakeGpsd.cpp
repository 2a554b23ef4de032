/*
 * Plays the gpsd side of a connection: a server thread accepts a loopback client, greets it and
 * answers its watch requests, while the test's thread sends reports through the same socket. The
 * mutex guards the client descriptor and the unfinished input and is held while sending, so a
 * reply and a report do not mix. start() makes the socket and the pipe before the thread, and
 * stop() joins the thread before it closes them.
 */
#include "tests/support/FakeGpsd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "tests/support/LoopbackClient.h"

namespace testsupport {

namespace {

constexpr const char* VERSION_LINE =
    "{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,"
    "\"proto_minor\":14}\r\n";
constexpr const char* DEVICES_LINE =
    "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/gnss\","
    "\"driver\":\"NMEA0183\",\"activated\":\"2026-12-27T09:00:00.000Z\",\"flags\":1,"
    "\"native\":0,\"bps\":9600,\"parity\":\"N\",\"stopbits\":1,\"cycle\":1.00}]}\r\n";
constexpr const char* WATCH_LINE =
    "{\"class\":\"WATCH\",\"enable\":true,\"json\":true,\"nmea\":false,\"raw\":0,"
    "\"scaled\":false,\"timing\":false,\"split24\":false,\"pps\":false}\r\n";

std::string number(double value) {
  char text[64];
  // Nine significant digits are kept: 48.123456789 becomes 48.1234568, and 9.0 becomes 9.
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send() may take only a part, so the loop goes on from `done`. MSG_NOSIGNAL makes a closed
    // connection an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FakeGpsd::FakeGpsd() = default;

FakeGpsd::~FakeGpsd() { stop(); }

bool FakeGpsd::start(uint16_t port) {
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) return false;
  int yes = 1;
  // Lets a restart on the same port bind while old connections are still in TIME_WAIT.
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listenFd, 4) != 0) {
    ::close(listenFd);
    listenFd = -1;
    return false;
  }
  socklen_t length = sizeof(address);
  // For port 0 the kernel chooses the port, so the real number is read back for port().
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  listenPort = ntohs(address.sin_port);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  wakeRead = pipeFds[0];
  wakeWrite = pipeFds[1];
  // Set before the thread starts, because serve() returns at once when it reads false.
  running = true;
  server = std::thread([this] { serve(); });
  return true;
}

void FakeGpsd::stop() {
  // The exchange lets one call signal and join, so the destructor after an explicit stop() does
  // not join again.
  if (running.exchange(false)) {
    char byte = 1;
    (void)!::write(wakeWrite, &byte, 1);
    // Joined before the lock is taken: the thread needs the same mutex to finish its round.
    server.join();
  }
  std::lock_guard<std::mutex> guard(lock);
  closeClientLocked();
  for (int* fd : {&listenFd, &wakeRead, &wakeWrite}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// The caller holds `lock`. Half a request in `pending` goes too, or it would be joined to the next
// client's first bytes.
void FakeGpsd::closeClientLocked() {
  if (clientFd >= 0) ::close(clientFd);
  clientFd = -1;
  pending.clear();
}

void FakeGpsd::dropClient() {
  std::lock_guard<std::mutex> guard(lock);
  closeClientLocked();
  // The thread may be blocked in poll() on the old descriptor; this byte makes it go round and
  // wait on the listening socket.
  char byte = 1;
  (void)!::write(wakeWrite, &byte, 1);
}

bool FakeGpsd::hasClient() const {
  std::lock_guard<std::mutex> guard(lock);
  return clientFd >= 0;
}

bool FakeGpsd::waitForClient(std::chrono::milliseconds timeout) const {
  return waitFor([this] { return hasClient(); }, timeout);
}

bool FakeGpsd::waitForWatches(uint32_t count, std::chrono::milliseconds timeout) const {
  return waitFor([this, count] { return watches.load() >= count; }, timeout);
}

bool FakeGpsd::sendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> guard(lock);
  return clientFd >= 0 && writeAll(clientFd, bytes);
}

void FakeGpsd::serve() {
  while (running) {
    int client = -1;
    {
      std::lock_guard<std::mutex> guard(lock);
      client = clientFd;
    }
    // A connected client takes the place of the listening socket, so a second connection waits in
    // the backlog until the first has ended. The poll has no timeout, which is why the pipe is
    // needed.
    pollfd fds[2] = {{wakeRead, POLLIN, 0}, {client >= 0 ? client : listenFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      char drain[16];
      (void)!::read(wakeRead, drain, sizeof(drain));
      // Back to the loop head, where `running` and the client descriptor are read again, since
      // either may have changed.
      continue;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    std::lock_guard<std::mutex> guard(lock);
    if (client < 0) {
      clientFd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (clientFd < 0) continue;
      accepted++;
      writeAll(clientFd, VERSION_LINE);
      continue;
    }
    // dropClient() may have closed the socket between the poll and this lock.
    if (client != clientFd) continue;
    char buffer[512];
    ssize_t n = ::recv(clientFd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      closeClientLocked();
      continue;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // TCP may split or join requests, so the input is gathered and cut at each ';' or newline.
    // "?WATCH={};" with a newline gives the request and then an empty one, which handleRequest()
    // ignores.
    while ((end = pending.find_first_of(";\n")) != std::string::npos) {
      std::string request = pending.substr(0, end);
      pending.erase(0, end + 1);
      handleRequest(request);
    }
  }
}

void FakeGpsd::handleRequest(const std::string& text) {
  if (text.rfind("?WATCH", 0) != 0) return;
  // Counted before the answer is written, so waitForWatches() may return early. serve() still
  // holds the lock then, and a sendRaw() that follows goes out after the answer.
  watches++;
  writeAll(clientFd, std::string(DEVICES_LINE) + WATCH_LINE);
}

std::string FakeGpsd::tpv(int mode, const std::string& isoTime, double lat, double lon,
                          double altMSL, double speed) {
  std::ostringstream text;
  text << "{\"class\":\"TPV\",\"device\":\"/dev/gnss\",\"mode\":" << mode;
  if (!isoTime.empty()) text << ",\"time\":\"" << isoTime << "\"";
  text << ",\"lat\":" << number(lat) << ",\"lon\":" << number(lon);
  // JSON has no NaN, so the field must be absent. Latitude and longitude are written in any case
  // and have to be finite.
  if (!std::isnan(altMSL)) text << ",\"altMSL\":" << number(altMSL);
  if (!std::isnan(speed)) text << ",\"speed\":" << number(speed);
  text << "}";
  return text.str();
}

std::string FakeGpsd::tpvWithoutMode(const std::string& isoTime) {
  return "{\"class\":\"TPV\",\"device\":\"/dev/gnss\",\"time\":\"" + isoTime + "\"}";
}

std::string FakeGpsd::sky(int visible, int used) {
  std::ostringstream text;
  text << "{\"class\":\"SKY\",\"device\":\"/dev/gnss\",\"satellites\":[";
  // sky(2, 1) gives PRN 1 at azimuth 0.0, used, and PRN 2 at 30.0, not used. With `used` above
  // `visible`, all are marked used.
  for (int i = 0; i < visible; i++) {
    text << (i > 0 ? "," : "") << "{\"PRN\":" << (i + 1) << ",\"el\":45.0,\"az\":" << (i * 30)
         << ".0,\"ss\":40.0,\"used\":" << (i < used ? "true" : "false") << "}";
  }
  text << "]}";
  return text.str();
}

}  // namespace testsupport
