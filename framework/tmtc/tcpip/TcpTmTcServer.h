#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/container/StreamCutter.h"
#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/tmtc/tcpip/SpacePacketFinder.h"
#include "framework/tmtc/tcpip/TcpIpBase.h"
#include "framework/tmtc/tcpip/tcpipCommon.h"
#include "framework/tmtc/verification/VerificationReporterIF.h"

class TcpTmTcBridge;

// The ground link: listens on a TCP port, serves one client at a time, cuts the accepted
// telecommands out of the byte stream into the TC store for the CCSDS distributor, and sends the
// telemetry waiting in the bridge's downlink FIFO.
class TcpTmTcServer : public SystemObject, public TcpIpBase, public ExecutableObjectIF {
 public:
  enum class ReceptionModes : uint8_t { SPACE_PACKETS = 0 };

  static constexpr ReturnCode CLIENT_SEND_FAILED = makeReturnCode(ifid::TCP_TMTC_SERVER, 0x00);
  static constexpr const char* DEFAULT_SERVER_PORT = "7301";
  // The server waits on its socket and on the bridge's downlink signal, with no time-out of
  // its own unless one is set (setLoopDelay).
  static constexpr uint32_t NO_LOOP_DELAY_LIMIT = UINT32_MAX;
  static constexpr uint32_t DEFAULT_LOOP_DELAY_MS = NO_LOOP_DELAY_LIMIT;
  static constexpr int DEFAULT_LISTEN_BACKLOG = 3;
  // A client that takes no bytes for this long is treated as gone, so a stalled client never
  // holds the bridge's mutex for long.
  static constexpr uint32_t SEND_TIMEOUT_MS = 1000;
  // A sending pass gives the FIFO lock back after this long, so the bridge can take it between
  // passes also while a slow client drains a full FIFO.
  static constexpr uint32_t SEND_PASS_LIMIT_MS = 100;

  TcpTmTcServer(ObjectId objectId, ObjectId tmtcTcpBridge, size_t receptionBufferSize,
                size_t ringBufferSize, std::string customTcpServerPort = DEFAULT_SERVER_PORT,
                ReceptionModes receptionMode = ReceptionModes::SPACE_PACKETS);
  ~TcpTmTcServer() override;

  // Seam of the profile: the numeric address to bind, installed before initialize; nullptr
  // binds every address, as on the board.
  static void setBindAddress(const char* node);

  void enableWiretapping(bool enable) { wiretappingEnabled = enable; }
  void setValidPacketIds(std::vector<uint16_t> ids) { validPacketIds = std::move(ids); }
  const std::string& getTcpPort() const { return tcpPort; }

  ReturnCode initialize() override;
  // Serves clients for ever (until requestStop).
  ReturnCode performOperation(uint8_t operationCode) override;
  ReturnCode initializeInTaskContext() override;

  // For tests: the port actually bound (useful with port "0"), and an end to the serving loop
  // at once.
  uint16_t getBoundPort() const;
  void requestStop();
  // The longest the server waits when nothing happens (benchmarks); the system sets none.
  void setLoopDelay(uint32_t delayMs) { loopDelayMs = delayMs; }
  // Bytes of torn telecommands that gone clients left (never a whole one).
  uint64_t droppedTcBytes() const { return droppedBytes; }

 protected:
  virtual void handleServerOperation(int connSocket);

 private:
  enum class Reception : uint8_t { DATA, NOTHING, CLOSED };

  ReturnCode bindSocket();
  Reception receive(int connSocket);
  // Cuts the waiting telecommands into the TC store for the distributor; stops (blocked) at the
  // first the distributor or the store cannot take now.
  ReturnCode handleTcRingBufferData();
  ReturnCode handleTcReception(const uint8_t* data, size_t size);
  ReturnCode storeAndForward(const uint8_t* data, size_t size);
  // A whole telecommand longer than any TC store element: TM[1,2] with 0x2801, counted.
  ReturnCode refuseTooLarge(const uint8_t* data, size_t size);
  ReturnCode handleTmSending(int connSocket, bool& tmSent);
  ReturnCode sendWholePacket(int connSocket, const uint8_t* data, size_t size);
  // The client is gone: its whole telecommands are handed on, now or in later passes.
  void finishStream();
  // Hands on what the ring holds; once a gone client's last whole telecommand is taken, the
  // torn rest is dropped with one line and counted.
  void handOnRing();
  // Waits for the client's bytes (unless blocked), new telemetry in the bridge or a stop.
  void waitForInput(int connSocket);
  // How long a wait may last: a blocked uplink retries soon, a burst line must be settled.
  int waitLimitMs() const;
  void settleRepeatedLines();
  void printQueueFailed(uint32_t more) const;

  StorageManagerIF* tcStore = nullptr;
  StorageManagerIF* tmStore = nullptr;
  ObjectId tmtcBridgeId;
  TcpTmTcBridge* tmtcBridge = nullptr;
  VerificationReporterIF* verificationReporter = nullptr;
  InternalErrorReporterIF* errorReporter = nullptr;
  bool wiretappingEnabled = false;
  ReceptionModes receptionMode;
  int tcpFlags = 0;
  int tcpBacklog = DEFAULT_LISTEN_BACKLOG;
  uint32_t loopDelayMs = DEFAULT_LOOP_DELAY_MS;
  int tcpTmFlags = 0;
  std::string tcpPort;
  int listenerTcpSocket = INVALID_SOCKET;
  QueueId targetTcDestination = NO_QUEUE;
  std::vector<uint8_t> receptionBuffer;
  size_t ringBufferSize;
  std::vector<uint16_t> validPacketIds;
  std::unique_ptr<SpacePacketFinder> finder;
  std::unique_ptr<StreamCutter> cutter;
  bool tcBlocked = false;
  // The bridge's lock was busy: the waiting telemetry is tried again soon.
  bool tmRetry = false;
  // The ring holds a gone client's telecommands.
  bool sealed = false;
  std::atomic<uint64_t> droppedBytes{0};
  bool listening = false;
  RepeatedLine queueFailedLine;
  tcpip::RepeatedError recvErrorLine{tcpip::Protocol::TCP, tcpip::ErrorSources::RECV_CALL};
  tcpip::RepeatedError sendErrorLine{tcpip::Protocol::TCP, tcpip::ErrorSources::SEND_CALL};

  std::vector<uint8_t> bindAddress;
  bool bound = false;
  std::atomic<bool> stopRequested{false};
  int wakeFd = -1;
};
