#pragma once

#include "framework/core/returnvalues/ReturnCode.h"

// Socket basics shared by the TCP/IP objects.
class TcpIpBase {
 public:
  static constexpr int INVALID_SOCKET = -1;

  virtual ~TcpIpBase();
  ReturnCode initialize() { return RESULT_OK; }
  int closeSocket(int socket);
  int getLastSocketError() const;

 protected:
  int serverSocket = INVALID_SOCKET;
};
