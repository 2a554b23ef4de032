#include "framework/tmtc/tcpip/tcpipCommon.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "framework/core/serviceinterface/ServiceInterface.h"

namespace tcpip {

const char* protocolText(uint8_t protocol) {
  switch (protocol) {
    case 0:
      return "UDP";
    case 1:
      return "TCP";
    default:
      return "Unknown protocol";
  }
}

const char* errorSourceText(uint8_t source) {
  switch (source) {
    case 0:
      return "getaddrinfo call";
    case 1:
      return "socket call";
    case 2:
      return "setsockopt call";
    case 3:
      return "bind call";
    case 5:
      return "recvfrom call";
    case 6:
      return "listen call";
    case 7:
      return "accept call";
    case 8:
      return "send call";
    case 9:
      return "sendto call";
    case 10:
      return "shutdown call";
    default:
      // The receive call (4) has no text of its own.
      return "unknown call";
  }
}

const char* errnoText(int error) {
  switch (error) {
    case ENOENT:
      return "ENOENT";
    case EBADF:
      return "EBADF";
    case EAGAIN:
      return "EAGAIN";
    case ENOMEM:
      return "ENOMEM";
    case EACCES:
      return "EACCES";
    case EFAULT:
      return "EFAULT";
    case ENOTDIR:
      return "ENOTDIR";
    case EINVAL:
      return "EINVAL";
    case ENFILE:
      return "ENFILE";
    case EMFILE:
      return "EMFILE";
    case EROFS:
      return "EROFS";
    case ENAMETOOLONG:
      return "ENAMETOOLONG";
    case ELOOP:
      return "ELOOP";
    case ENOTSOCK:
      return "ENOTSOCK";
    case EPROTONOSUPPORT:
      return "EPROTONOSUPPORT";
    case EAFNOSUPPORT:
      return "EAFNOSUPPORT";
    case EADDRINUSE:
      return "EADDRINUSE";
    case EADDRNOTAVAIL:
      return "EADDRNOTAVAIL";
    case ENOBUFS:
      return "ENOBUFS";
    default: {
      thread_local char text[32];
      std::snprintf(text, sizeof(text), "Error code: %d", error);
      return text;
    }
  }
}

void handleError(uint8_t protocol, uint8_t source, uint32_t sleepMs) {
  int error = errno;
  warningStream << "tcpip::handleError: " << protocolText(protocol) << " | "
                << errorSourceText(source) << " | " << errnoText(error) << std::endl;
  if (sleepMs != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  }
}

void handleError(Protocol protocol, ErrorSources source, uint32_t sleepMs) {
  handleError(static_cast<uint8_t>(protocol), static_cast<uint8_t>(source), sleepMs);
}

}  // namespace tcpip
