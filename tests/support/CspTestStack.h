#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "hal/csp/csp.h"
#include "platform/SimCanBus.h"

// The CSP stack as the CSP interface starts it (own address 1, 10 buffers of 300 bytes,
// "can0" at 1000, default route, router), on the host's simulated bus. Header-only: only tests
// that link the CSP layer and the platform include it. Each test case is a process of its own,
// so each gets a fresh stack.
namespace testsupport {

inline bool startCspStack() {
  csp::setCanPortOpener(platform::hostCanPortOpener());
  if (csp_init(1) != CSP_ERR_NONE || csp_buffer_init(10, 300) != CSP_ERR_NONE) return false;
  csp_iface_t* iface = csp_can_socketcan_init("can0", 1000, 0);
  return iface != nullptr &&
         csp_route_set(CSP_DEFAULT_ROUTE, iface, CSP_NODE_MAC) == CSP_ERR_NONE &&
         csp_route_start_task(500, 0) == CSP_ERR_NONE;
}

// True when every connection can be opened again: none was left open.
inline bool allCspConnectionsFree() {
  std::vector<csp_conn_t*> opened;
  for (int i = 0; i < 10; i++) {
    csp_conn_t* conn = csp_connect(CSP_PRIO_NORM, 5, 7, 0, CSP_O_NONE);
    if (conn == nullptr) break;
    opened.push_back(conn);
  }
  const bool all =
      opened.size() == 10 && csp_connect(CSP_PRIO_NORM, 5, 7, 0, CSP_O_NONE) == nullptr;
  for (auto* conn : opened) csp_close(conn);
  return all;
}

// Waits for a condition with a deadline.
template <typename F>
bool eventually(F condition, int timeoutMs = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

}  // namespace testsupport
