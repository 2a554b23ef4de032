#pragma once

#include <cstdint>

// One CAN frame with a 29-bit identifier, the only kind the CSP layer speaks.
struct CanFrame {
  static constexpr uint32_t ID_MASK = 0x1FFFFFFF;
  uint32_t id = 0;
  uint8_t dlc = 0;
  uint8_t data[8]{};
};

// A node's attachment to a CAN bus: SocketCAN on the board, an in-process simulated bus on the
// host. A port lives until the process ends.
class CanPortIF {
 public:
  enum class Receive { FRAME, TIMEOUT, ERROR };
  // A receive time-out that waits until a frame comes.
  static constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFF;

  virtual ~CanPortIF() = default;
  // False when the frame did not go out.
  virtual bool send(const CanFrame& frame) = 0;
  // Waits at most timeoutMs (WAIT_FOREVER: no limit) for the next frame of another node.
  virtual Receive receive(CanFrame& frame, uint32_t timeoutMs) = 0;
  // Ends the receive waiting now, or the next one, with TIMEOUT: a thread that stops. A port
  // whose receiver never stops (the board's) needs none.
  virtual void wake() {}
};

// Opens the named interface at the bit rate setting (kbit/s); null on failure.
using CanPortOpener = CanPortIF* (*)(const char* interfaceName, int bitrateKbps);

namespace csp {

// The seam: the board opens SocketCAN; start-up on the host installs the simulated bus before
// any object is built. nullptr restores the default.
void setCanPortOpener(CanPortOpener opener);
CanPortOpener canPortOpener();
CanPortIF* openSocketCanPort(const char* interfaceName, int bitrateKbps);

}  // namespace csp
