/*
 * Wraps the socket calls and closes the server socket on destruction if one is set.
 */
#include "framework/tmtc/tcpip/TcpIpBase.h"

#include <unistd.h>

#include <cerrno>

TcpIpBase::~TcpIpBase() {
  if (serverSocket != INVALID_SOCKET) {
    close(serverSocket);
  }
}

int TcpIpBase::closeSocket(int socket) { return close(socket); }

int TcpIpBase::getLastSocketError() const { return errno; }
