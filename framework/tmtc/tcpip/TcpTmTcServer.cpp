#include "framework/tmtc/tcpip/TcpTmTcServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/globalfunctions/arrayprinter.h"
#include "framework/core/ipc/MutexGuard.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/tmtc/packets/ccsds/ccsdsHeader.h"
#include "framework/tmtc/packets/pus/PusIF.h"
#include "framework/tmtc/tcpip/tcpipCommon.h"
#include "framework/tmtc/tmtcservices/TcpTmTcBridge.h"

using tcpip::ErrorSources;
using tcpip::Protocol;

namespace {

// The address the ground link binds to; nullptr (every address) as on the board.
std::atomic<const char*> bindNode{nullptr};

constexpr uint32_t LISTEN_RETRY_MS = 500;
constexpr uint32_t RECV_RETRY_MS = 300;
// How soon a server whose telecommands the distributor could not take tries again.
constexpr uint32_t BLOCKED_RETRY_MS = 10;

}  // namespace

TcpTmTcServer::TcpTmTcServer(ObjectId objectId, ObjectId tmtcTcpBridge, size_t receptionBufferSize,
                             size_t ringBufferSize, std::string customTcpServerPort,
                             ReceptionModes receptionMode)
    : SystemObject(objectId),
      tmtcBridgeId(tmtcTcpBridge),
      receptionMode(receptionMode),
      tcpPort(std::move(customTcpServerPort)),
      receptionBuffer(receptionBufferSize),
      ringBufferSize(ringBufferSize) {
  wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    printOsError("TcpTmTcServer", "TcpTmTcServer", "eventfd", 1);
  }
}

void TcpTmTcServer::requestStop() {
  stopRequested = true;
  if (wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t written = write(wakeFd, &one, sizeof(one));
    (void)written;
  }
}

void TcpTmTcServer::setBindAddress(const char* node) { bindNode.store(node); }

TcpTmTcServer::~TcpTmTcServer() {
  if (listenerTcpSocket != INVALID_SOCKET) {
    closeSocket(listenerTcpSocket);
  }
  if (wakeFd >= 0) {
    close(wakeFd);
  }
}

ReturnCode TcpTmTcServer::initialize() {
  ReturnCode result = TcpIpBase::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  if (receptionMode == ReceptionModes::SPACE_PACKETS) {
    finder = std::make_unique<SpacePacketFinder>(validPacketIds);
    cutter = std::make_unique<StreamCutter>(ringBufferSize, receptionBuffer.size(), *finder);
    finder->setLargestPacket(cutter->largestFrame());
    tcpFlags |= MSG_DONTWAIT;
  }
  tcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::TC_STORE);
  if (tcStore == nullptr) {
    errorStream << "TcpTmTcServer::initialize: TC store uninitialized!" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  tmtcBridge = ObjectManager::singleton()->findObjectAs<TcpTmTcBridge>(tmtcBridgeId);
  // Both optional: without them a refused telecommand is only logged.
  verificationReporter = ObjectManager::singleton()->findObjectAs<VerificationReporterIF>(
      objects::VERIFICATION_REPORTER);
  errorReporter = ObjectManager::singleton()->findObjectAs<InternalErrorReporterIF>(
      objects::INTERNAL_ERROR_REPORTER);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* addrResult = nullptr;
  const char* node = bindNode.load();
  int status = getaddrinfo(node, tcpPort.c_str(), &hints, &addrResult);
  if (status != 0 || addrResult == nullptr) {
    if (status == EAI_SYSTEM) {
      tcpip::handleError(Protocol::TCP, ErrorSources::GETADDRINFO_CALL);
    } else {
      // getaddrinfo reports through its own codes; show the closest errno.
      errno = status == EAI_MEMORY ? ENOMEM : EINVAL;
      tcpip::handleError(Protocol::TCP, ErrorSources::GETADDRINFO_CALL);
    }
    return RESULT_FAILED;
  }
  const uint8_t* addr = reinterpret_cast<const uint8_t*>(addrResult->ai_addr);
  bindAddress.assign(addr, addr + addrResult->ai_addrlen);
  listenerTcpSocket =
      socket(addrResult->ai_family, addrResult->ai_socktype, addrResult->ai_protocol);
  freeaddrinfo(addrResult);
  if (listenerTcpSocket < 0) {
    listenerTcpSocket = INVALID_SOCKET;
    tcpip::handleError(Protocol::TCP, ErrorSources::SOCKET_CALL);
    return RESULT_FAILED;
  }
  // A restart must not wait for the old connection's TIME_WAIT to pass.
  int reuse = 1;
  if (setsockopt(listenerTcpSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
    tcpip::handleError(Protocol::TCP, ErrorSources::SETSOCKOPT_CALL);
  }
  return bindSocket();
}

ReturnCode TcpTmTcServer::bindSocket() {
  if (bind(listenerTcpSocket, reinterpret_cast<const sockaddr*>(bindAddress.data()),
           static_cast<socklen_t>(bindAddress.size())) != 0) {
    tcpip::handleError(Protocol::TCP, ErrorSources::BIND_CALL);
    return RESULT_FAILED;
  }
  bound = true;
  return RESULT_OK;
}

ReturnCode TcpTmTcServer::initializeInTaskContext() {
  if (tmtcBridge == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  targetTcDestination = tmtcBridge->getTcQueueId();
  tcStore = tmtcBridge->getTcStore();
  tmStore = tmtcBridge->getTmStore();
  if (cutter != nullptr && tcStore != nullptr) {
    // A packet longer than this can never be complete in the ring, nor be kept in the TC store.
    finder->setLargestPacket(std::min(cutter->largestFrame(), tcStore->getLargestElementSize()));
  }
  return RESULT_OK;
}

uint16_t TcpTmTcServer::getBoundPort() const {
  if (listenerTcpSocket == INVALID_SOCKET || !bound) {
    return 0;
  }
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(listenerTcpSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

ReturnCode TcpTmTcServer::performOperation(uint8_t operationCode) {
  (void)operationCode;
  while (!stopRequested) {
    // Listening on an unbound socket would take a random port: bind first, however long.
    if (listenerTcpSocket != INVALID_SOCKET && !bound) {
      if (bindSocket() != RESULT_OK) {
        std::this_thread::sleep_for(std::chrono::milliseconds(LISTEN_RETRY_MS));
        continue;
      }
    }
    // The socket stays listening across clients: once is enough.
    if (!listening) {
      if (listen(listenerTcpSocket, tcpBacklog) != 0) {
        tcpip::handleError(Protocol::TCP, ErrorSources::LISTEN_CALL, LISTEN_RETRY_MS);
        continue;
      }
      listening = true;
    }
    // Wait for a client or a stop; a gone client's telecommands are handed on meanwhile.
    pollfd fds[2] = {{listenerTcpSocket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = poll(fds, 2, waitLimitMs());
    if (sealed) {
      handOnRing();
    }
    settleRepeatedLines();
    if (ready <= 0 || (fds[0].revents & POLLIN) == 0) {
      continue;
    }
    sockaddr_storage clientAddr{};
    socklen_t addrLen = sizeof(clientAddr);
    int connSocket = accept(listenerTcpSocket, reinterpret_cast<sockaddr*>(&clientAddr), &addrLen);
    if (connSocket < 0) {
      tcpip::handleError(Protocol::TCP, ErrorSources::ACCEPT_CALL, LISTEN_RETRY_MS);
      continue;
    }
    timeval sendTimeout{};
    sendTimeout.tv_sec = SEND_TIMEOUT_MS / 1000;
    sendTimeout.tv_usec = (SEND_TIMEOUT_MS % 1000) * 1000;
    if (setsockopt(connSocket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout)) != 0) {
      tcpip::handleError(Protocol::TCP, ErrorSources::SETSOCKOPT_CALL);
    }
    handleServerOperation(connSocket);
    // Telemetry waits for the next client, not for a retry.
    tmRetry = false;
    if (shutdown(connSocket, SHUT_RDWR) != 0) {
      tcpip::handleError(Protocol::TCP, ErrorSources::SHUTDOWN_CALL);
    }
    closeSocket(connSocket);
  }
  return RESULT_OK;
}

void TcpTmTcServer::handleServerOperation(int connSocket) {
  if (cutter == nullptr) {
    return;
  }
  // A former client's whole telecommands may still wait for the distributor (sealed): they go
  // first, and nothing of this client is read before them, so no two streams are joined.
  if (!sealed) {
    cutter->clear();
    tcBlocked = false;
  }
  while (!stopRequested) {
    // While the distributor cannot take telecommands, the socket is not read: TCP flow control
    // then slows the ground, and nothing is dropped.
    Reception reception = tcBlocked || sealed ? Reception::NOTHING : receive(connSocket);
    if (reception == Reception::CLOSED) {
      finishStream();
      return;
    }
    if (tcBlocked || sealed || cutter->hasNewBytes()) {
      handOnRing();
    }
    // Telemetry goes out in every pass, whatever the uplink does.
    bool tmSent = false;
    if (handleTmSending(connSocket, tmSent) == CLIENT_SEND_FAILED) {
      // A client that takes no telemetry is gone, as if it had closed.
      finishStream();
      return;
    }
    settleRepeatedLines();
    if (reception != Reception::DATA && !tmSent) {
      waitForInput(connSocket);
    }
  }
}

TcpTmTcServer::Reception TcpTmTcServer::receive(int connSocket) {
  size_t room = cutter->room();
  if (room == 0) {
    // Cannot happen with a sane finder; never spin on a full ring.
    warningStream << "TcpTmTcServer::handleServerOperation: Ring buffer stuck, "
                  << "discarding its content" << std::endl;
    cutter->clear();
    room = cutter->room();
  }
  // Never more than the ring can take, so no received byte is overwritten unread.
  size_t toRead = std::min(room, receptionBuffer.size());
  ssize_t retval = recv(connSocket, receptionBuffer.data(), toRead, tcpFlags);
  if (retval > 0) {
    cutter->append(receptionBuffer.data(), static_cast<size_t>(retval));
    return Reception::DATA;
  }
  if (retval == 0) {
    return Reception::CLOSED;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return Reception::NOTHING;
  }
  const bool reset = errno == ECONNRESET || errno == ENOTCONN || errno == ETIMEDOUT;
  recvErrorLine.occurred();
  if (reset) {
    // The client is gone: nothing to wait for.
    return Reception::CLOSED;
  }
  // Any other error (no memory, a bad descriptor) leaves nothing to block on: the pause keeps
  // the loop from spinning on a socket that keeps failing.
  std::this_thread::sleep_for(std::chrono::milliseconds(RECV_RETRY_MS));
  return Reception::NOTHING;
}

void TcpTmTcServer::finishStream() {
  // The client is gone; what it sent in full still reaches the distributor, as soon as it
  // takes telecommands again (also while no client, or the next one, is served).
  sealed = true;
  handOnRing();
  settleRepeatedLines();
}

void TcpTmTcServer::handOnRing() {
  handleTcRingBufferData();
  if (sealed && !tcBlocked) {
    // Every whole telecommand of the gone client is handed on; the rest is a torn one.
    const size_t left = cutter->buffered();
    if (left > 0) {
      warningStream << "TcpTmTcServer::handleServerOperation: Client gone, " << left
                    << " bytes of telecommands not taken" << std::endl;
      droppedBytes += left;
    }
    cutter->clear();
    sealed = false;
  }
}

void TcpTmTcServer::waitForInput(int connSocket) {
  // Wakes as soon as the client sends, the bridge has telemetry, or a stop is asked for;
  // blocked, the socket is not read and the retry time bounds the wait.
  const int signal = tmtcBridge != nullptr ? tmtcBridge->downlinkSignal() : -1;
  pollfd fds[3] = {{connSocket, static_cast<short>(tcBlocked || sealed ? 0 : POLLIN), 0},
                   {signal, POLLIN, 0},
                   {wakeFd, POLLIN, 0}};
  if (poll(fds, 3, waitLimitMs()) > 0 && (fds[1].revents & POLLIN) != 0) {
    tmtcBridge->drainSignal();
  }
}

int TcpTmTcServer::waitLimitMs() const {
  uint32_t limit = loopDelayMs;
  if (tcBlocked || sealed || tmRetry) {
    limit = std::min(limit, BLOCKED_RETRY_MS);
  }
  const bool linePending = queueFailedLine.heldBack() > 0 || recvErrorLine.pending() ||
                           sendErrorLine.pending() || (finder != nullptr && finder->pending());
  if (linePending) {
    limit = std::min(limit, RepeatedLine::DEFAULT_QUIET_MS);
  }
  return limit == NO_LOOP_DELAY_LIMIT ? -1 : static_cast<int>(limit);
}

void TcpTmTcServer::settleRepeatedLines() {
  if (finder == nullptr) {
    return;
  }
  finder->settle();
  recvErrorLine.settle();
  sendErrorLine.settle();
  queueFailedLine.settle([&](uint32_t more) { printQueueFailed(more); });
}

ReturnCode TcpTmTcServer::handleTcRingBufferData() {
  if (cutter == nullptr) {
    return RESULT_FAILED;
  }
  ReturnCode status = RESULT_OK;
  bool taken = cutter->cut([&](const uint8_t* frame, size_t length) {
    ReturnCode result = handleTcReception(frame, length);
    if (result == MessageQueueIF::QUEUE_FULL || result == StorageManagerIF::STORE_FULL) {
      return false;
    }
    if (result != RESULT_OK) {
      status = result;
    }
    return true;
  });
  tcBlocked = !taken;
  return status;
}

ReturnCode TcpTmTcServer::handleTcReception(const uint8_t* data, size_t size) {
  ReturnCode result = storeAndForward(data, size);
  // A telecommand that waits for the distributor is shown once, when it is taken.
  if (wiretappingEnabled && result != MessageQueueIF::QUEUE_FULL &&
      result != StorageManagerIF::STORE_FULL) {
    infoStream << "Received TC:" << std::endl;
    printArray(data, size, OutputType::HEX);
  }
  return result;
}

ReturnCode TcpTmTcServer::storeAndForward(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) {
    return RESULT_FAILED;
  }
  if (tcStore == nullptr) {
    return RESULT_FAILED;
  }
  if (size > tcStore->getLargestElementSize()) {
    return refuseTooLarge(data, size);
  }
  StoreId storeId = INVALID_STORE_ID;
  // A telecommand that waits for room is counted by the store once, not at every retry.
  ReturnCode result = tcStore->storeData(&storeId, data, size, tcBlocked);
  if (result == StorageManagerIF::STORE_FULL || result == StorageManagerIF::STORE_DATA_TOO_LARGE) {
    // It fits an element, so the store is only full for now (a spilling store says "too
    // large" when every fitting sub-pool is full): the telecommand waits in the ring.
    return StorageManagerIF::STORE_FULL;
  }
  if (result != RESULT_OK) {
    warningStream << "TcpTmTcServer::handleServerOperation: Data storage with packet size" << size
                  << " failed" << std::endl;
    return result;
  }
  TmTcMessage message(storeId);
  result = sendMessageToQueue(targetTcDestination, &message, NO_QUEUE, true);
  if (result != RESULT_OK) {
    tcStore->deleteData(storeId);
  }
  if (result != RESULT_OK && result != MessageQueueIF::QUEUE_FULL) {
    queueFailedLine.occurred([&](uint32_t more) { printQueueFailed(more); });
  }
  return result;
}

ReturnCode TcpTmTcServer::refuseTooLarge(const uint8_t* data, size_t size) {
  // The finder hands on a packet longer than any element only when it is whole and intact:
  // it is a telecommand, and the ground learns why it is not executed.
  VerifFailureParams report;
  report.reportId = ACCEPTANCE_FAILURE;
  report.ackFlags = ecss::ACK_ALL;
  report.tcPacketId = ccsds::readPacketIdWord(data) & 0x1FFF;
  report.tcSeqCtrl = SerialCodec::fromBytes<uint16_t>(data + 2, ByteOrder::BIG);
  report.errorCode = StorageManagerIF::STORE_DATA_TOO_LARGE;
  report.step = 0;
  if (verificationReporter != nullptr &&
      verificationReporter->sendFailureReport(report) == MessageQueueIF::QUEUE_FULL) {
    // Its report waits for room, like a telecommand waits for the distributor.
    return MessageQueueIF::QUEUE_FULL;
  }
  if (errorReporter != nullptr) {
    errorReporter->reportStoreFull();
  }
  warningStream << "TcpTmTcServer::handleServerOperation: Data storage with packet size" << size
                << " failed" << std::endl;
  return StorageManagerIF::STORE_DATA_TOO_LARGE;
}

void TcpTmTcServer::printQueueFailed(uint32_t more) const {
  warningStream << "TcpTmTcServer::handleServerOperation:  Sending message to queue failed";
  warningStream << RepeatedLine::countSuffix(more) << std::endl;
}

ReturnCode TcpTmTcServer::sendWholePacket(int connSocket, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL: a client that is gone must give an error, not a SIGPIPE.
    ssize_t n = send(connSocket, data + sent, size - sent, tcpTmFlags | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode TcpTmTcServer::handleTmSending(int connSocket, bool& tmSent) {
  if (tmtcBridge == nullptr || tmStore == nullptr) {
    return RESULT_OK;
  }
  ReturnCode status = RESULT_OK;
  const auto passEnd =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(SEND_PASS_LIMIT_MS);
  // A busy FIFO is not ours this pass; the next one tries again soon.
  tmRetry = !tmtcBridge->drainDownlink([&](StoreId storeId) {
    if (tmSent && std::chrono::steady_clock::now() >= passEnd) {
      // The rest goes out in the next pass, right after this one.
      return false;
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    ReturnCode result = tmStore->readData(storeId, &data, &size);
    if (result != RESULT_OK || data == nullptr) {
      // An id that no longer names a packet would block every later one.
      warningStream << "TcpTmTcServer::handleTmSending: Dropping unreadable store ID 0x" << std::hex
                    << storeId << " (code 0x" << result << ")" << std::dec << std::endl;
      return true;
    }
    if (wiretappingEnabled) {
      infoStream << "Sending TM:" << std::endl;
      printArray(data, size, OutputType::HEX);
    }
    if (sendWholePacket(connSocket, data, size) != RESULT_OK) {
      if (errno != EPIPE) {
        sendErrorLine.occurred();
      }
      // The packet stays for the next client.
      status = CLIENT_SEND_FAILED;
      return false;
    }
    tmStore->deleteData(storeId);
    tmSent = true;
    return true;
  });
  return status;
}
