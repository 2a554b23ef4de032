#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/csp/CanPortIF.h"

namespace {

// A raw SocketCAN socket bound to one interface. The bit rate is set outside the program.
class SocketCanPort : public CanPortIF {
 public:
  static constexpr int TX_FULL_RETRIES = 5;
  static constexpr long TX_FULL_PAUSE_NS = 1000 * 1000;

  explicit SocketCanPort(int fd_) : fd(fd_) {}

  bool send(const CanFrame& frame) override {
    can_frame raw{};
    raw.can_id = (frame.id & CAN_EFF_MASK) | CAN_EFF_FLAG;
    raw.can_dlc = frame.dlc > 8 ? 8 : frame.dlc;
    std::memcpy(raw.data, frame.data, raw.can_dlc);
    for (int full = 0;;) {
      const ssize_t written = write(fd, &raw, sizeof(raw));
      if (written == static_cast<ssize_t>(sizeof(raw))) return true;
      if (written < 0 && errno == EINTR) continue;
      // The interface's transmit queue is full: it drains at the bus rate, so a short wait
      // lets the frame go; a bus that stays full fails the frame after a few tries.
      if (written < 0 && errno == ENOBUFS && ++full <= TX_FULL_RETRIES) {
        timespec pause{0, TX_FULL_PAUSE_NS};
        nanosleep(&pause, nullptr);
        continue;
      }
      // The layer counts the lost packet and prints it at a bounded rate.
      return false;
    }
  }

  Receive receive(CanFrame& frame, uint32_t timeoutMs) override {
    pollfd waitFor{fd, POLLIN, 0};
    const int waitMs = timeoutMs == WAIT_FOREVER ? -1
                       : timeoutMs > 60000         ? 60000
                                                   : static_cast<int>(timeoutMs);
    const int ready = poll(&waitFor, 1, waitMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return Receive::TIMEOUT;
    if (ready < 0) return Receive::ERROR;
    can_frame raw{};
    const ssize_t got = read(fd, &raw, sizeof(raw));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Receive::TIMEOUT;
    if (got != static_cast<ssize_t>(sizeof(raw))) return Receive::ERROR;
    // Standard-id, remote and error frames carry no CSP.
    if ((raw.can_id & CAN_EFF_FLAG) == 0 || (raw.can_id & (CAN_RTR_FLAG | CAN_ERR_FLAG)) != 0) {
      return Receive::TIMEOUT;
    }
    frame.id = raw.can_id & CAN_EFF_MASK;
    frame.dlc = raw.can_dlc > 8 ? 8 : raw.can_dlc;
    std::memcpy(frame.data, raw.data, frame.dlc);
    return Receive::FRAME;
  }

 private:
  int fd;
};

std::atomic<CanPortOpener> installedOpener{nullptr};

}  // namespace

namespace csp {

CanPortIF* openSocketCanPort(const char* interfaceName, int /*bitrateKbps*/) {
  // The port lives for the process, like the interface it stands for; the stack opens it once.
  static SocketCanPort* opened = nullptr;
  if (opened != nullptr) return opened;
  if (interfaceName == nullptr || std::strlen(interfaceName) >= IFNAMSIZ) return nullptr;
  const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
  if (fd < 0) {
    printOsError("SocketCanPort", "open", "socket");
    return nullptr;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, interfaceName, IFNAMSIZ - 1);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  if (ioctl(fd, SIOCGIFINDEX, &request) != 0) {
    printOsError("SocketCanPort", "open", "ioctl");
    close(fd);
    return nullptr;
  }
  address.can_ifindex = request.ifr_ifindex;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    printOsError("SocketCanPort", "open", "bind");
    close(fd);
    return nullptr;
  }
  opened = new SocketCanPort(fd);
  return opened;
}

void setCanPortOpener(CanPortOpener opener) { installedOpener.store(opener); }

CanPortOpener canPortOpener() {
  CanPortOpener opener = installedOpener.load();
  return opener != nullptr ? opener : &openSocketCanPort;
}

}  // namespace csp
