#include "framework/tmtc/tcpip/TcpTmTcServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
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
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/tmtc/tcpip/tcpipCommon.h"
#include "framework/tmtc/tmtcservices/TcpTmTcBridge.h"

using tcpip::ErrorSources;
using tcpip::Protocol;

namespace {

// The address the ground link binds to; nullptr (every address) as on the board.
std::atomic<const char*> bindNode{nullptr};

constexpr uint32_t LISTEN_RETRY_MS = 500;
constexpr uint32_t ACCEPT_POLL_MS = 200;
constexpr uint32_t RECV_RETRY_MS = 300;
constexpr size_t HEADER_LEN = 6;

}  // namespace

TcpTmTcServer::TcpTmTcServer(ObjectId objectId, ObjectId tmtcTcpBridge, size_t receptionBufferSize,
                             size_t ringBufferSize, std::string customTcpServerPort,
                             ReceptionModes receptionMode)
    : SystemObject(objectId),
      tmtcBridgeId(tmtcTcpBridge),
      receptionMode(receptionMode),
      tcpPort(std::move(customTcpServerPort)),
      receptionBuffer(receptionBufferSize),
      ringBuffer(static_cast<uint32_t>(ringBufferSize), true) {}

void TcpTmTcServer::setBindAddress(const char* node) { bindNode.store(node); }

TcpTmTcServer::~TcpTmTcServer() {
  if (listenerTcpSocket != INVALID_SOCKET) {
    closeSocket(listenerTcpSocket);
  }
}

ReturnCode TcpTmTcServer::initialize() {
  ReturnCode result = TcpIpBase::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  if (receptionMode == ReceptionModes::SPACE_PACKETS) {
    spacePacketParser = std::make_unique<SpacePacketParser>(validPacketIds);
    tcpFlags |= MSG_DONTWAIT;
  }
  tcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::TC_STORE);
  if (tcStore == nullptr) {
    errorStream << "TcpTmTcServer::initialize: TC store uninitialized!" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  tmtcBridge = ObjectManager::singleton()->findObjectAs<TcpTmTcBridge>(tmtcBridgeId);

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
  tcStore = tmtcBridge->tcStore;
  tmStore = tmtcBridge->tmStore;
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
    if (listen(listenerTcpSocket, tcpBacklog) != 0) {
      tcpip::handleError(Protocol::TCP, ErrorSources::LISTEN_CALL, LISTEN_RETRY_MS);
      continue;
    }
    // Wait for a client in steps, so a stop request is seen.
    pollfd pfd{listenerTcpSocket, POLLIN, 0};
    int ready = poll(&pfd, 1, ACCEPT_POLL_MS);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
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
    if (shutdown(connSocket, SHUT_RDWR) != 0) {
      tcpip::handleError(Protocol::TCP, ErrorSources::SHUTDOWN_CALL);
    }
    closeSocket(connSocket);
  }
  return RESULT_OK;
}

void TcpTmTcServer::handleServerOperation(int connSocket) {
  // Bytes a former client left unfinished must never be joined to this client's stream.
  ringBuffer.clear();
  readAmountAfterLastPass = 0;
  while (!stopRequested) {
    size_t room = ringBuffer.availableWriteSpace();
    if (room == 0) {
      handleTcRingBufferData();
      room = ringBuffer.availableWriteSpace();
      if (room == 0) {
        // Cannot happen with a sane parser; never spin on a full ring.
        warningStream << "TcpTmTcServer::handleServerOperation: Ring buffer stuck, "
                      << "discarding its content" << std::endl;
        ringBuffer.clear();
        readAmountAfterLastPass = 0;
        room = ringBuffer.availableWriteSpace();
      }
    }
    // Never more than the ring can take, so no received byte is overwritten unread.
    size_t toRead = std::min(room, receptionBuffer.size());
    ssize_t retval = recv(connSocket, receptionBuffer.data(), toRead, tcpFlags);
    if (retval > 0) {
      ringBuffer.writeData(receptionBuffer.data(), static_cast<size_t>(retval));
      continue;
    }
    if (retval == 0) {
      if (ringBuffer.availableReadData() > readAmountAfterLastPass) {
        handleTcRingBufferData();
      }
      return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      bool tmSent = false;
      ReturnCode result = RESULT_OK;
      if (ringBuffer.availableReadData() > readAmountAfterLastPass) {
        handleTcRingBufferData();
        result = handleTmSending(connSocket, tmSent);
      } else {
        result = handleTmSending(connSocket, tmSent);
        if (!tmSent) {
          sleepLoopDelay();
        }
      }
      if (result == CLIENT_SEND_FAILED) {
        return;
      }
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    tcpip::handleError(Protocol::TCP, ErrorSources::RECV_CALL, RECV_RETRY_MS);
  }
}

void TcpTmTcServer::sleepLoopDelay() {
  std::this_thread::sleep_for(std::chrono::milliseconds(loopDelayMs));
}

size_t TcpTmTcServer::keepPossibleHeaderStart(const uint8_t* data, size_t from, size_t size) const {
  // The parser examines a position only when a whole primary header follows it; a packet
  // whose first bytes arrived last must stay for the next pass.
  size_t first = size > HEADER_LEN ? size - (HEADER_LEN - 1) : 0;
  for (size_t q = std::max(first, from); q < size; q++) {
    for (uint16_t id : validPacketIds) {
      bool match = (q + 1 < size) ? (((data[q] << 8) | data[q + 1]) == id)
                                  : (data[q] == static_cast<uint8_t>(id >> 8));
      if (match) {
        return q;
      }
    }
  }
  return size;
}

ReturnCode TcpTmTcServer::handleTcRingBufferData() {
  ReturnCode status = RESULT_OK;
  if (spacePacketParser == nullptr) {
    return RESULT_FAILED;
  }
  const size_t ringCapacity = ringBuffer.getMaxSize() > 0 ? ringBuffer.getMaxSize() - 1 : 0;
  // A packet longer than this can never be complete in the ring, nor be kept in the TC store:
  // a header announcing more is false, and waiting for its bytes would swallow the TCs behind.
  size_t largestPacket = std::min(ringCapacity, receptionBuffer.size());
  if (tcStore != nullptr) {
    largestPacket = std::min(largestPacket, tcStore->getLargestElementSize());
  }
  while (true) {
    size_t available = ringBuffer.availableReadData();
    if (available == 0) {
      break;
    }
    if (available >= ringCapacity) {
      warningStream << "TcpTmTcServer::handleServerOperation: Ring buffer reached "
                    << "fill count" << std::endl;
    }
    size_t take = available;
    if (available >= receptionBuffer.size()) {
      warningStream << "TcpTmTcServer::handleServerOperation: Reception buffer too small "
                    << std::endl;
      take = receptionBuffer.size();
    }
    size_t copied = 0;
    ringBuffer.readBytes(receptionBuffer.data(), take, false, true, &copied);
    take = copied;
    spacePacketParser->reset();
    const uint8_t* cursor = receptionBuffer.data();
    size_t consumed = 0;
    while (spacePacketParser->getNextFrameIndex() < take) {
      SpacePacketParser::FoundPacketInfo info;
      ReturnCode result = spacePacketParser->parseSpacePackets(&cursor, take, info);
      if ((result == RESULT_OK || result == SpacePacketParser::PARSER_PACKET_INCOMPLETE) &&
          info.sizeFound > largestPacket &&
          !(result == RESULT_OK &&
            isIntactPacket(receptionBuffer.data() + info.startIdx, info.sizeFound))) {
        warningStream << "TcpTmTcServer::handleServerOperation: Skipping packet of "
                      << "impossible length " << info.sizeFound << std::endl;
        consumed = info.startIdx + 1;
        spacePacketParser->skipTo(consumed);
        cursor = receptionBuffer.data() + consumed;
        continue;
      }
      if (result == RESULT_OK) {
        ReturnCode tcResult =
            handleTcReception(receptionBuffer.data() + info.startIdx, info.sizeFound);
        if (tcResult != RESULT_OK) {
          status = tcResult;
        }
        consumed = spacePacketParser->getAmountRead();
        continue;
      }
      if (result == SpacePacketParser::PARSER_PACKET_INCOMPLETE) {
        // The rest of this packet is still on its way: keep it in the ring.
        consumed = info.startIdx;
        break;
      }
      if (result == SpacePacketParser::PARSER_NO_PACKET) {
        consumed = keepPossibleHeaderStart(receptionBuffer.data(), consumed, take);
        break;
      }
      consumed = take;
      break;
    }
    ringBuffer.discardBytes(consumed, true);
    if (take == available || consumed == 0) {
      break;
    }
  }
  readAmountAfterLastPass = ringBuffer.availableReadData();
  return status;
}

bool TcpTmTcServer::isIntactPacket(const uint8_t* data, size_t size) {
  // A whole telecommand that is merely too long ends with its CRC; a false header rarely does.
  // Dropped whole, its data never passes for telecommands of their own.
  return computeCrc16(data, size, 0xFFFF) == 0;
}

ReturnCode TcpTmTcServer::handleTcReception(const uint8_t* data, size_t size) {
  if (wiretappingEnabled) {
    infoStream << "Received TC:" << std::endl;
    printArray(data, size, OutputType::HEX);
  }
  if (data == nullptr || size == 0) {
    return RESULT_FAILED;
  }
  if (tcStore == nullptr) {
    return RESULT_FAILED;
  }
  StoreId storeId = INVALID_STORE_ID;
  ReturnCode result = tcStore->storeData(&storeId, data, size, false);
  if (result != RESULT_OK) {
    warningStream << "TcpTmTcServer::handleServerOperation: Data storage with packet size" << size
                  << " failed" << std::endl;
    return result;
  }
  TmTcMessage message(storeId);
  result = sendMessageToQueue(targetTcDestination, &message, NO_QUEUE, false);
  if (result != RESULT_OK) {
    warningStream << "TcpTmTcServer::handleServerOperation:  Sending message to queue failed"
                  << std::endl;
    tcStore->deleteData(storeId);
  }
  return result;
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
  MutexGuard guard(tmtcBridge->mutex, tmtcBridge->timeoutType, tmtcBridge->mutexTimeoutMs);
  if (guard.result() != RESULT_OK) {
    // The FIFO is not ours this pass; try again in the next one.
    return RESULT_OK;
  }
  FIFOBase<StoreId>* fifo = tmtcBridge->tmFifo.get();
  if (fifo == nullptr) {
    return RESULT_OK;
  }
  const auto passEnd =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(SEND_PASS_LIMIT_MS);
  while (!fifo->empty()) {
    if (tmSent && std::chrono::steady_clock::now() >= passEnd) {
      // The rest goes out in the next pass, right after this one.
      break;
    }
    StoreId storeId = INVALID_STORE_ID;
    fifo->peek(&storeId);
    const uint8_t* data = nullptr;
    size_t size = 0;
    ReturnCode result = tmStore->readData(storeId, &data, &size);
    if (result != RESULT_OK || data == nullptr) {
      // An id that no longer names a packet would block every later one.
      warningStream << "TcpTmTcServer::handleTmSending: Dropping unreadable store ID 0x" << std::hex
                    << storeId << " (code 0x" << result << ")" << std::dec << std::endl;
      fifo->retrieve(nullptr);
      continue;
    }
    if (wiretappingEnabled) {
      infoStream << "Sending TM:" << std::endl;
      printArray(data, size, OutputType::HEX);
    }
    if (sendWholePacket(connSocket, data, size) != RESULT_OK) {
      if (errno != EPIPE) {
        tcpip::handleError(Protocol::TCP, ErrorSources::SEND_CALL);
      }
      // The packet stays for the next client.
      return CLIENT_SEND_FAILED;
    }
    fifo->retrieve(nullptr);
    tmStore->deleteData(storeId);
    tmSent = true;
  }
  return RESULT_OK;
}
