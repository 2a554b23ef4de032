/*
 * Wraps a POSIX message queue whose descriptor doubles as the queue id, so a sender passes the
 * destination id straight to mq_send. The constructor opens a uniquely numbered queue, and an id
 * of NO_QUEUE marks one that failed to open; receive, flush, send and the destructor test for that
 * value before using a descriptor. Calls do not wait, because the queue is opened non-blocking.
 * Failures travel through errno into the tables below, which turn them into return codes.
 */
#include "framework/core/ipc/MessageQueue.h"

#include <fcntl.h>
#include <mqueue.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/OsError.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {

// Numbers the queue names; wraps after 65535. Atomic so that queues made on any thread get
// distinct names.
std::atomic<uint16_t> queueCounter{0};
// Counts the constructors that ended without a usable queue; an open that succeeds on the second
// try is not counted.
std::atomic<uint32_t> failedOpenCount{0};

constexpr const char* MSG_MAX_FILE = "/proc/sys/fs/mqueue/msg_max";
// O_EXCL makes an existing name fail with EEXIST instead of joining the old queue with its old
// messages and sizes. O_NONBLOCK makes an empty or full queue answer EAGAIN at once.
constexpr int OPEN_FLAGS = O_CREAT | O_EXCL | O_RDWR | O_NONBLOCK;

// The system limit of messages per queue; false when it cannot be read.
bool readMsgMax(unsigned long* limit) {
  FILE* file = std::fopen(MSG_MAX_FILE, "r");
  if (file == nullptr) {
    return false;
  }
  bool ok = std::fscanf(file, "%lu", limit) == 1;
  std::fclose(file);
  return ok;
}

// EAGAIN is the normal answer of an empty non-blocking queue, so it has its own code and is not a
// failure.
constexpr oserror::Row RECEIVE_ERRORS[] = {
    {EAGAIN, MessageQueueIF::QUEUE_EMPTY, false}, {EINTR, RESULT_FAILED, true},
    {EBADF, RESULT_FAILED, true},                 {EINVAL, RESULT_FAILED, true},
    {EMSGSIZE, RESULT_FAILED, true},              {ETIMEDOUT, RESULT_FAILED, true},
};
// Here EAGAIN means the destination is full. EBADF is also what the send routine sets itself for
// NO_QUEUE, so both cases end as an invalid destination.
constexpr oserror::Row SEND_ERRORS[] = {
    {EAGAIN, MessageQueueIF::QUEUE_FULL, false},
    {EBADF, MessageQueueIF::QUEUE_DESTINATION_INVALID, true},
    {EINTR, RESULT_FAILED, true},
    {EINVAL, RESULT_FAILED, true},
    {EMSGSIZE, RESULT_FAILED, true},
};
constexpr oserror::Row FLUSH_ERRORS[] = {
    {EBADF, RESULT_FAILED, true},
    {EINVAL, RESULT_FAILED, true},
};

}  // namespace

MessageQueue::MessageQueue(uint32_t messageDepth, uint32_t maxMessageSize, const QueueArgs* args)
    : MessageQueueBase(NO_QUEUE, NO_QUEUE, args), maxMessageSize(maxMessageSize) {
  // Relaxed order is enough: only the distinct number matters, and no other data is published
  // through the counter.
  uint16_t number = queueCounter.fetch_add(1, std::memory_order_relaxed);
  std::snprintf(name, sizeof(name), "/VOLN_MQ%u\n", static_cast<unsigned>(number));

  mq_attr attributes{};
  attributes.mq_flags = 0;
  attributes.mq_maxmsg = messageDepth;
  attributes.mq_msgsize = maxMessageSize;
  mqd_t descriptor = mq_open(name, OPEN_FLAGS, QUEUE_PERMISSIONS, &attributes);
  if (descriptor == static_cast<mqd_t>(-1)) {
    handleOpenError(messageDepth, maxMessageSize, OPEN_FLAGS);
    // handleOpenError may have replaced a leftover queue and set the id, so the id, not the first
    // mq_open result, decides whether the open failed.
    if (id == NO_QUEUE) {
      failedOpenCount.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  id = static_cast<QueueId>(descriptor);
}

uint32_t MessageQueue::failedOpens() { return failedOpenCount.load(std::memory_order_relaxed); }

// Must run directly after the failed mq_open, since it branches on errno. It sets the id only when
// the second open succeeds; otherwise the id stays NO_QUEUE.
void MessageQueue::handleOpenError(unsigned long depth, unsigned long messageSize, int flags) {
  switch (errno) {
    case EEXIST: {
      // A queue of this name survived an earlier run: replace it.
      if (mq_unlink(name) != 0) {
        printOsError("MessageQueue", "MessageQueue", "EEXIST");
        return;
      }
      mq_attr attributes{};
      attributes.mq_flags = 0;
      attributes.mq_maxmsg = static_cast<long>(depth);
      attributes.mq_msgsize = static_cast<long>(messageSize);
      mqd_t descriptor = mq_open(name, flags, QUEUE_PERMISSIONS, &attributes);
      if (descriptor != static_cast<mqd_t>(-1)) {
        id = static_cast<QueueId>(descriptor);
      }
      return;
    }
    case EINVAL: {
      printOsError("MessageQueue", "MessageQueue", "EINVAL");
      unsigned long limit = 0;
      // EINVAL can have other causes, so the hint appears only when the limit was read and is
      // below the request, for example a limit of 10 for a depth of 20.
      if (readMsgMax(&limit) && limit < depth) {
        errorStream << "MessageQueue::MessageQueue: Default MQ size " << limit
                    << " is too small for requested message depth " << depth << std::endl;
        errorStream << "This error can be fixed by setting the maximum allowed message depth higher"
                    << std::endl;
      }
      return;
    }
    default:
      printOsError("MessageQueue", "MessageQueue", "Unknown");
      return;
  }
}

MessageQueue::~MessageQueue() {
  // A queue that never opened owns neither a descriptor nor the name: closing NO_QUEUE would
  // close standard input, and the name may belong to another queue.
  if (id == NO_QUEUE) {
    return;
  }
  // A failed close is printed but does not stop the unlink, so the name is still removed.
  if (mq_close(static_cast<mqd_t>(id)) != 0) {
    printOsError("MessageQueue", "~MessageQueue", "close");
  }
  if (mq_unlink(name) != 0) {
    printOsError("MessageQueue", "~MessageQueue", "unlink");
  }
}

ReturnCode MessageQueue::receiveMessage(MessageQueueMessageIF* message) {
  if (message == nullptr) {
    errorStream << "MessageQueue::receiveMessage: Message is nullptr!" << std::endl;
    return RESULT_FAILED;
  }
  size_t capacity = message->getMaximumMessageLength();
  // mq_receive refuses a buffer smaller than the queue's message size, even if the waiting message
  // is short. Checking here names the cause and leaves the message in the queue.
  if (capacity < maxMessageSize) {
    errorStream << "MessageQueue::receiveMessage: Message size " << capacity
                << " too small to receive data!" << std::endl;
    return RESULT_FAILED;
  }
  uint8_t* raw = message->getRawBuffer();
  unsigned int priority = 0;
  ssize_t received = -1;
  if (id == NO_QUEUE) {
    // Never take from whatever descriptor 0 is.
    errno = EBADF;
  } else {
    received =
        mq_receive(static_cast<mqd_t>(id), reinterpret_cast<char*>(raw), capacity, &priority);
  }
  if (received > 0) {
    size_t count = static_cast<size_t>(received);
    // Bytes the sender did not send must not carry an earlier message's content.
    std::memset(raw + count, 0, capacity - count);
    // The sender is remembered even when the message is refused below for its length. With fewer
    // bytes than a header there is no complete sender id, so the previous one stays.
    if (count >= MessageQueueMessageIF::HEADER_SIZE) {
      last = message->getSenderId();
    }
    // Judged by what arrived: a message shorter than its kind is refused, not read stale.
    if (count < message->getMinimumMessageLength()) {
      return RESULT_FAILED;
    }
    return RESULT_OK;
  }
  // Saved at once, because the calls that follow may change errno.
  int error = errno;
  uint8_t* payload = message->getPayload();
  // Clears from the payload to the end of the buffer, so a failed receive leaves no old parameters
  // behind. The bytes before it stay: in a CommandMessage the payload starts at byte 6, so sender
  // and command id are kept. The range test skips a payload pointer outside the buffer.
  if (payload >= raw && payload < raw + capacity) {
    std::memset(payload, 0, static_cast<size_t>((raw + capacity) - payload));
  }
  // A message of zero length was taken from the queue but carries nothing, so it is reported like
  // an empty queue.
  if (received == 0) {
    return QUEUE_EMPTY;
  }
  errno = error;
  return oserror::translate(RECEIVE_ERRORS, error, "MessageQueue", "receiveMessage");
}

ReturnCode MessageQueue::flush(uint32_t* count) {
  mq_attr attributes{};
  if (id == NO_QUEUE) {
    errno = EBADF;
    printOsError("MessageQueue", "flush", "EBADF");
    return RESULT_FAILED;
  }
  if (mq_getattr(static_cast<mqd_t>(id), &attributes) != 0) {
    return oserror::translate(FLUSH_ERRORS, errno, "MessageQueue", "flush");
  }
  // The count is the number of messages waiting at this moment. It is written before the first one
  // is removed, so it is set even if a later receive fails.
  if (count != nullptr) {
    *count = static_cast<uint32_t>(attributes.mq_curmsgs);
  }
  // The messages are received into a scratch buffer of the queue's message size and dropped;
  // the queues of this system take at most 28 bytes, so the stack buffer is the usual case.
  uint8_t stackBuffer[256];
  std::vector<uint8_t> heapBuffer;
  uint8_t* scratch = stackBuffer;
  size_t scratchSize = sizeof(stackBuffer);
  // mq_receive needs room for the queue's full message size, so a queue with messages above 256
  // bytes gets a heap buffer.
  if (static_cast<size_t>(attributes.mq_msgsize) > scratchSize) {
    heapBuffer.resize(static_cast<size_t>(attributes.mq_msgsize));
    scratch = heapBuffer.data();
    scratchSize = heapBuffer.size();
  }
  // Bounded by the count taken above, so a busy sender cannot keep the loop running; messages
  // arriving meanwhile may remain.
  for (long i = 0; i < attributes.mq_curmsgs; i++) {
    ssize_t received =
        mq_receive(static_cast<mqd_t>(id), reinterpret_cast<char*>(scratch), scratchSize, nullptr);
    if (received < 0) {
      // Another receiver may have emptied the queue in the meantime, which still counts as
      // flushed.
      if (errno == EAGAIN) {
        break;
      }
      return oserror::translate(FLUSH_ERRORS, errno, "MessageQueue", "flush");
    }
  }
  return RESULT_OK;
}

ReturnCode MessageQueue::sendFrom(QueueId destination, MessageQueueMessageIF* message,
                                  QueueId sentFrom, bool ignoreFault) {
  return sendMessageFromMessageQueue(destination, message, sentFrom, ignoreFault);
}

ReturnCode MessageQueue::sendMessageFromMessageQueue(QueueId destination,
                                                     MessageQueueMessageIF* message,
                                                     QueueId sentFrom, bool ignoreFault) {
  if (message == nullptr) {
    errorStream << "MessageQueue::sendMessageFromMessageQueue: Message is nullptr" << std::endl;
    return RESULT_FAILED;
  }
  // The sender id travels in the message header, where receiveMessage picks it up. It is written
  // before the checks, so the message is changed even if the send fails.
  message->setSenderId(sentFrom);
  size_t length = message->getMessageLength();
  // Starts as a failure so that the two refusals below, which only set errno, take the same error
  // path as a failed mq_send.
  int result = -1;
  if (destination == NO_QUEUE) {
    // Never hand a message to whatever descriptor 0 is.
    errno = EBADF;
  } else if (length > message->getMaximumMessageLength()) {
    // Would read past the message's buffer.
    errno = EMSGSIZE;
  } else {
    // All messages use priority 0, so they arrive in the order they were sent.
    result = mq_send(static_cast<mqd_t>(destination),
                     reinterpret_cast<const char*>(message->getRawBuffer()), length, 0);
  }
  if (result == 0) {
    return RESULT_OK;
  }
  int error = errno;
  // ignoreFault only keeps the failure out of the reporter's count; the return code and the
  // warning below stay the same.
  if (!ignoreFault) {
    auto* reporter = ObjectManager::singleton()->findObjectAs<InternalErrorReporterIF>(
        objects::INTERNAL_ERROR_REPORTER);
    if (reporter != nullptr) {
      reporter->reportQueueSendFailure();
    }
  }
  // The lookup and the reporter may have changed errno, so the value from the send is put back
  // before translation.
  errno = error;
  ReturnCode code =
      oserror::translate(SEND_ERRORS, error, "MessageQueue", "sendMessageFromMessageQueue");
  // The return code alone does not tell which queues were involved, so both ids are printed for an
  // invalid destination.
  if (error == EBADF) {
    warningStream << "mq_send to " << destination << " sent from " << sentFrom << " failed"
                  << std::endl;
  }
  return code;
}
