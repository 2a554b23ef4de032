/*
 * Turns socket failures into one kind of warning line that names the protocol, the call and the
 * errno. Both handleError overloads and RepeatedError end in printError, which puts the line
 * together from the text functions. handleError prints at each call and may then sleep, while
 * RepeatedError lets its RepeatedLine decide when a line is due and only supplies the printing.
 * errno has to be still untouched when either is called.
 */
#include "framework/tmtc/tcpip/tcpipCommon.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "framework/core/serviceinterface/OsError.h"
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

// The numbers are the values of ErrorSources, so a change to that enum has to be made here too.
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

// The errors the socket calls name; any other is printed by its number.
constexpr int NAMED_ERRORS[] = {ENOENT,   EBADF,        EAGAIN,          ENOMEM,       EACCES,
                                EFAULT,   ENOTDIR,      EINVAL,          ENFILE,       EMFILE,
                                EROFS,    ENAMETOOLONG, ELOOP,           ENOTSOCK,     EPROTONOSUPPORT,
                                EAFNOSUPPORT, EADDRINUSE, EADDRNOTAVAIL, ENOBUFS};

const char* errnoText(int error) {
  for (int named : NAMED_ERRORS) {
    if (named == error) {
      return oserror::errnoName(error);
    }
  }
  // The buffer belongs to the thread and is overwritten by its next unnamed error. ECONNRESET,
  // which is not in the list, gives "Error code: 104" on Linux.
  thread_local char text[32];
  std::snprintf(text, sizeof(text), "Error code: %d", error);
  return text;
}

void printError(uint8_t protocol, uint8_t source, int error, uint32_t more) {
  warningStream << "tcpip::handleError: " << protocolText(protocol) << " | "
                << errorSourceText(source) << " | " << errnoText(error);
  warningStream << RepeatedLine::countSuffix(more) << std::endl;
}

void RepeatedError::occurred() {
  // Saved first, since printing may change errno.
  const int error = errno;
  line.occurred([&](uint32_t more) {
    // Only a burst's first error is kept, so the later count line names that one even if other
    // errors followed.
    if (more == 0) {
      firstError = error;
    }
    printError(static_cast<uint8_t>(protocol), static_cast<uint8_t>(source), firstError, more);
  });
}

void RepeatedError::settle() {
  line.settle([&](uint32_t more) {
    printError(static_cast<uint8_t>(protocol), static_cast<uint8_t>(source), firstError, more);
  });
}

void handleError(uint8_t protocol, uint8_t source, uint32_t sleepMs) {
  printError(protocol, source, errno);
  if (sleepMs != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  }
}

void handleError(Protocol protocol, ErrorSources source, uint32_t sleepMs) {
  handleError(static_cast<uint8_t>(protocol), static_cast<uint8_t>(source), sleepMs);
}

}  // namespace tcpip
