/*
 * Checks the message queue wrapper against real POSIX queues of the kernel: names, limits,
 * sending, receiving, flushing and the lines logged on failure. Many tests look at a queue from
 * two sides, through the wrapper and through raw mq_ or fstat calls on its id, which on Linux is a
 * file descriptor. NO_QUEUE is 0, so an unopened queue shares its id with standard input, and the
 * failure tests rely on that being no queue. Tests that count refusals put a CountingReporter in
 * place first; log texts are caught with CaptureStdout.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/MessageQueue.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;
using Clock = std::chrono::steady_clock;

namespace {

// Counts what the queues report, registered under the real reporter's id.
class CountingReporter : public SystemObject, public InternalErrorReporterIF {
 public:
  CountingReporter() : SystemObject(objects::INTERNAL_ERROR_REPORTER) {}
  void reportQueueSendFailure() override { queueHits++; }
  void reportLostTm() override {}
  void reportStoreFull() override {}
  std::atomic<uint32_t> queueHits{0};
};

// The number in a queue name "/VOLN_MQ<n>\n"; -1 when the name has another form.
long nameNumber(const char* name) {
  unsigned number = 0;
  char lineFeed = 0;
  int consumed = 0;
  // %n is not counted in the result, so 2 means that number and character were read. For
  // "/VOLN_MQ12" plus line feed consumed is 11, where the terminator has to be; a name without the
  // line feed gives 1, and one with more text behind it fails the last test.
  if (std::sscanf(name, "/VOLN_MQ%u%c%n", &number, &lineFeed, &consumed) != 2 || lineFeed != '\n' ||
      name[consumed] != '\0') {
    return -1;
  }
  return number;
}

// Receives with a deadline: queues never block, so a receiver polls.
ReturnCode receiveWithin(MessageQueueIF& queue, MessageQueueMessageIF* message,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = Clock::now() + limit;
  ReturnCode result;
  // The queue is tried before the clock is looked at, so even a zero limit gives one attempt. Any
  // result but QUEUE_EMPTY, errors included, ends the wait at once.
  while ((result = queue.receiveMessage(message)) == MessageQueueIF::QUEUE_EMPTY &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return result;
}

unsigned long readMsgMax() {
  std::ifstream file("/proc/sys/fs/mqueue/msg_max");
  unsigned long value = 0;
  file >> value;
  return value;
}

}  // namespace

TEST(MessageQueue, NamesCountUpAndEndInLineFeed) {
  MessageQueue first(3);
  MessageQueue second(3);
  long a = nameNumber(first.getName());
  long b = nameNumber(second.getName());
  ASSERT_GE(a, 0) << first.getName();
  ASSERT_GE(b, 0) << second.getName();
  // Numbers wrap after 65535. The two queues must be made one right after the other, as a queue
  // made between them would take the next number.
  EXPECT_EQ(b, (a + 1) % 65536);
  EXPECT_NE(first.getQueueId(), NO_QUEUE);
  EXPECT_NE(second.getQueueId(), NO_QUEUE);
}

TEST(MessageQueue, SecondOpenSeesTheExactNameDepthSizeAndOwnerOnlyPermissions) {
  MessageQueue queue(7, 20);
  ASSERT_NE(queue.getQueueId(), NO_QUEUE);
  std::string name = queue.getName();
  ASSERT_EQ(name.back(), '\n');
  // No O_CREAT: the open succeeds only if the queue exists under this exact name.
  mqd_t other = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_NE(other, static_cast<mqd_t>(-1)) << std::strerror(errno);
  mq_attr attributes{};
  ASSERT_EQ(mq_getattr(other, &attributes), 0);
  EXPECT_EQ(attributes.mq_maxmsg, 7);
  EXPECT_EQ(attributes.mq_msgsize, 20);
  EXPECT_EQ(attributes.mq_flags & O_NONBLOCK, O_NONBLOCK);
  mq_close(other);
  // Without the line feed it is another name.
  std::string withoutLineFeed = name.substr(0, name.size() - 1);
  EXPECT_EQ(mq_open(withoutLineFeed.c_str(), O_RDONLY), static_cast<mqd_t>(-1));
  EXPECT_EQ(errno, ENOENT);
  // Owner only: no other local process may inject into or drain a flight queue.
  struct stat info {};
  ASSERT_EQ(fstat(static_cast<int>(queue.getQueueId()), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(MessageQueue, DestructionRemovesTheName) {
  std::string name;
  {
    // The inner block ends the queue's life while its name is kept for the check below.
    MessageQueue queue(2);
    name = queue.getName();
  }
  EXPECT_EQ(mq_open(name.c_str(), O_RDONLY), static_cast<mqd_t>(-1));
  EXPECT_EQ(errno, ENOENT);
}

TEST(MessageQueue, StaleQueueOfTheSameNameIsReplaced) {
  MessageQueue probe(1);
  // The next queue's name is foretold from the probe's number; after 65535 comes 0. No other
  // wrapper queue may be made between probe and queue, or the names would not meet.
  long next = nameNumber(probe.getName()) + 1;
  std::string staleName = "/VOLN_MQ" + std::to_string(next % 65536) + "\n";
  mq_attr attributes{};
  attributes.mq_maxmsg = 2;
  attributes.mq_msgsize = 28;
  // O_EXCL makes the open fail if the name is taken already, so the leftover is surely the one
  // made here.
  mqd_t stale =
      mq_open(staleName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NONBLOCK, 0600, &attributes);
  ASSERT_NE(stale, static_cast<mqd_t>(-1)) << std::strerror(errno);
  char old[28] = "left over";
  ASSERT_EQ(mq_send(stale, old, sizeof(old), 0), 0);

  CaptureStdout capture;
  MessageQueue queue(5);
  capture.stop();
  EXPECT_EQ(queue.getName(), staleName);
  ASSERT_NE(queue.getQueueId(), NO_QUEUE);
  EXPECT_EQ(capture.text(), "");
  // A fresh queue with the requested depth, without the stale content.
  mq_attr now{};
  ASSERT_EQ(mq_getattr(static_cast<mqd_t>(queue.getQueueId()), &now), 0);
  EXPECT_EQ(now.mq_maxmsg, 5);
  EXPECT_EQ(now.mq_curmsgs, 0);
  CommandMessage message;
  EXPECT_EQ(queue.receiveMessage(&message), MessageQueueIF::QUEUE_EMPTY);
  struct stat info {};
  ASSERT_EQ(fstat(static_cast<int>(queue.getQueueId()), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The old queue lives on without its name until this descriptor is closed; closing it does not
  // touch the new queue.
  mq_close(stale);
}

TEST(MessageQueue, DepthAboveTheSystemLimitPrintsTheLimitAndKeepsNoQueue) {
  // The kernel's hard ceiling is 65536 messages per queue, binding even for root, so this
  // depth is refused whatever msg_max says.
  constexpr uint32_t depth = 70000;
  // The log line names the current msg_max, so the expected text has to be built from the same
  // file.
  unsigned long limit = readMsgMax();
  ASSERT_GT(limit, 0u);
  CaptureStdout capture;
  // Held by pointer so that the test decides when the destructor runs.
  auto queue = std::make_unique<MessageQueue>(depth);
  capture.stop();
  EXPECT_EQ(queue->getQueueId(), NO_QUEUE);
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "ERROR: MessageQueue::MessageQueue: EINVAL error: Invalid argument",
                "ERROR: MessageQueue::MessageQueue: Default MQ size " + std::to_string(limit) +
                    " is too small for requested message depth 70000",
                "ERROR: This error can be fixed by setting the maximum allowed message depth "
                "higher"}));
  // Destroying the unopened queue must not close standard input (descriptor 0 = NO_QUEUE).
  queue.reset();
  EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST(MessageQueue, ZeroDepthIsRefusedWithoutTheLimitLines) {
  CaptureStdout capture;
  // The kernel answers a depth of 0 with EINVAL too, but 0 is not above msg_max, so just the first
  // line is expected.
  MessageQueue queue(0);
  capture.stop();
  EXPECT_EQ(queue.getQueueId(), NO_QUEUE);
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{
                "ERROR: MessageQueue::MessageQueue: EINVAL error: Invalid argument"});
}

TEST(MessageQueue, CommandRoundTripWithSenderAndReplyAcrossThreads) {
  auto* factory = QueueFactory::singleton();
  MessageQueueIF* commander = factory->newMessageQueue(5);
  MessageQueueIF* handler = factory->newMessageQueue(5);
  ASSERT_NE(commander->getQueueId(), NO_QUEUE);
  ASSERT_NE(handler->getQueueId(), NO_QUEUE);

  std::atomic<bool> handlerOk{false};
  std::thread handlerTask([&] {
    CommandMessage received;
    // The thread gives up after 10 seconds, so the join below cannot hang on a lost command.
    if (receiveWithin(*handler, &received) != RESULT_OK) return;
    bool ok = received.getCommandId() == 0x0401 && received.getParameter() == 0x11223344 &&
              received.getParameter2() == 0xDEADBEEF && received.getParameter3() == 7 &&
              received.getSenderId() == commander->getQueueId() &&
              handler->getLastSender() == commander->getQueueId();
    CommandMessage reply(0x0402, received.getParameter() + 1, 0);
    // The reply goes out only when the whole command was right; otherwise the commander waits in
    // vain until its deadline.
    handlerOk = ok && handler->replyToSender(&reply) == RESULT_OK;
  });

  CommandMessage command(0x0401, 0x11223344, 0xDEADBEEF);
  command.setParameter3(7);
  // 22 = 4 bytes of sender + 2 bytes of command id + three parameters of 4 bytes.
  EXPECT_EQ(command.getMessageLength(), 22u);
  ASSERT_EQ(commander->send(handler->getQueueId(), &command), RESULT_OK);
  CommandMessage reply;
  QueueId from = NO_QUEUE;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  ReturnCode result;
  // receiveWithin does not hand out the sender, so the loop is written out here.
  while ((result = commander->receiveMessage(&reply, &from)) == MessageQueueIF::QUEUE_EMPTY &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The thread uses both queues, so it must end before they are destroyed; the join also makes its
  // result visible here.
  handlerTask.join();
  EXPECT_TRUE(handlerOk);
  ASSERT_EQ(result, RESULT_OK);
  EXPECT_EQ(reply.getCommandId(), 0x0402);
  EXPECT_EQ(reply.getParameter(), 0x11223345u);
  EXPECT_EQ(from, handler->getQueueId());
  factory->destroyMessageQueue(commander);
  factory->destroyMessageQueue(handler);
}

TEST(MessageQueue, ReplyWithoutAnyReceiveHasNoPartner) {
  MessageQueue queue(2);
  CommandMessage message;
  EXPECT_EQ(queue.replyToSender(&message), 0x3A03);
}

TEST(MessageQueue, EmptyReceiveKeepsCommandIdAndZeroesParameters) {
  MessageQueue queue(2);
  CommandMessage message(0x0501, 5, 6);
  message.setParameter3(7);
  message.setSenderId(99);
  // An empty queue still clears the payload: 5, 6 and 7 become 0, so old parameters cannot pass
  // for new ones, while the command id stays.
  EXPECT_EQ(queue.receiveMessage(&message), 0x3A01);
  EXPECT_EQ(message.getCommandId(), 0x0501);
  EXPECT_EQ(message.getParameter(), 0u);
  EXPECT_EQ(message.getParameter2(), 0u);
  EXPECT_EQ(message.getParameter3(), 0u);
  // The header is not part of the payload.
  EXPECT_EQ(message.getSenderId(), 99u);
  EXPECT_EQ(queue.getLastSender(), NO_QUEUE);
}

TEST(MessageQueue, FullQueueRefusesAndCountsUnlessIgnored) {
  constexpr int depth = 4;
  constexpr int extra = 3;
  // It has to exist before the first refused send, or that refusal would go uncounted.
  CountingReporter reporter;
  MessageQueue sender(2);
  MessageQueue receiver(depth);
  CommandMessage message(0x0101, 0, 0);
  int refused = 0;
  // Seven sends into a queue of 4: the first 4 fit, the last 3 are refused and counted.
  for (int i = 0; i < depth + extra; i++) {
    ReturnCode result = sender.send(receiver.getQueueId(), &message);
    if (result == MessageQueueIF::QUEUE_FULL) {
      refused++;
    } else {
      EXPECT_EQ(result, RESULT_OK) << i;
    }
  }
  EXPECT_EQ(refused, extra);
  EXPECT_EQ(reporter.queueHits, static_cast<uint32_t>(extra));
  // ignoreFault: refused alike, not counted.
  EXPECT_EQ(sender.sendFrom(receiver.getQueueId(), &message, sender.getQueueId(), true),
            MessageQueueIF::QUEUE_FULL);
  // The free function follows the same rule, and without the flag the count goes from 3 to 4.
  EXPECT_EQ(sendMessageToQueue(receiver.getQueueId(), &message, NO_QUEUE, true),
            MessageQueueIF::QUEUE_FULL);
  EXPECT_EQ(reporter.queueHits, static_cast<uint32_t>(extra));
  EXPECT_EQ(sendMessageToQueue(receiver.getQueueId(), &message), MessageQueueIF::QUEUE_FULL);
  EXPECT_EQ(reporter.queueHits, static_cast<uint32_t>(extra + 1));
  // The queue still holds exactly the first depth messages.
  uint32_t count = 0;
  EXPECT_EQ(receiver.flush(&count), RESULT_OK);
  EXPECT_EQ(count, static_cast<uint32_t>(depth));
}

TEST(MessageQueue, FullQueueWithoutReporterIsStillRefusedQuietly) {
  // No reporter is made here, so the refusal has nobody to tell and must still return QUEUE_FULL
  // without a log line.
  MessageQueue receiver(1);
  CommandMessage message;
  ASSERT_EQ(sendMessageToQueue(receiver.getQueueId(), &message), RESULT_OK);
  CaptureStdout capture;
  EXPECT_EQ(sendMessageToQueue(receiver.getQueueId(), &message), MessageQueueIF::QUEUE_FULL);
  EXPECT_EQ(capture.text(), "");
}

TEST(MessageQueue, InvalidDestinationPrintsBothLinesAndIsCounted) {
  CountingReporter reporter;
  MessageQueue queue(2);
  CommandMessage message;
  CaptureStdout capture;
  // Nothing has been set as default destination: NO_QUEUE.
  EXPECT_FALSE(queue.hasDefaultTarget());
  // sendDefault goes to descriptor 0 and fills in the queue's own id as sender, as the first
  // warning shows.
  EXPECT_EQ(queue.sendDefault(&message), 0x3A04);
  // A descriptor that is no queue.
  EXPECT_EQ(sendMessageToQueue(1, &message, 77), 0x3A04);
  capture.stop();
  std::string own = std::to_string(queue.getQueueId());
  EXPECT_EQ(
      logMessagesWithLevel(capture.text()),
      (std::vector<std::string>{
          "ERROR: MessageQueue::sendMessageFromMessageQueue: EBADF error: Bad file descriptor",
          "WARNING: mq_send to 0 sent from " + own + " failed",
          "ERROR: MessageQueue::sendMessageFromMessageQueue: EBADF error: Bad file descriptor",
          "WARNING: mq_send to 1 sent from 77 failed"}));
  EXPECT_EQ(reporter.queueHits, 2u);
}

TEST(MessageQueue, DefaultTargetCarriesOwnIdOrTheGivenSender) {
  MessageQueue queue(2);
  MessageQueue target(4);
  queue.setDefaultTarget(target.getQueueId());
  EXPECT_TRUE(queue.hasDefaultTarget());
  EXPECT_EQ(queue.getDefaultTarget(), target.getQueueId());
  CommandMessage message(0x0A01, 1, 2);
  ASSERT_EQ(queue.sendDefault(&message), RESULT_OK);
  // The sender is a plain number in the message; nothing here requires it to be a real queue.
  ASSERT_EQ(queue.sendDefaultFrom(&message, 4242), RESULT_OK);
  CommandMessage received;
  QueueId from = 0;
  ASSERT_EQ(target.receiveMessage(&received, &from), RESULT_OK);
  EXPECT_EQ(from, queue.getQueueId());
  ASSERT_EQ(target.receiveMessage(&received, &from), RESULT_OK);
  EXPECT_EQ(from, 4242u);
  // Nothing more: the out argument keeps the earlier sender.
  EXPECT_EQ(target.receiveMessage(&received, &from), MessageQueueIF::QUEUE_EMPTY);
  EXPECT_EQ(from, 4242u);
}

TEST(MessageQueue, FlushDiscardsAndCounts) {
  MessageQueue queue(8);
  CommandMessage message;
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(sendMessageToQueue(queue.getQueueId(), &message), RESULT_OK);
  uint32_t count = 0;
  EXPECT_EQ(queue.flush(&count), RESULT_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(queue.receiveMessage(&message), MessageQueueIF::QUEUE_EMPTY);
  // Flushing an empty queue succeeds and sets the count to 0 rather than leaving the 5.
  EXPECT_EQ(queue.flush(&count), RESULT_OK);
  EXPECT_EQ(count, 0u);
}

TEST(MessageQueue, FlushWorksForQueuesOfLargeMessages) {
  MessageQueue queue(3, 1000);
  ASSERT_NE(queue.getQueueId(), NO_QUEUE);
  // mq_receive fails with EMSGSIZE when its buffer is smaller than the queue's message size, so
  // flush needs room for 1000 bytes here, more than a CommandMessage holds. The raw mq_send fills
  // the queue without a wrapper message.
  char big[1000] = {};
  ASSERT_EQ(mq_send(static_cast<mqd_t>(queue.getQueueId()), big, sizeof(big), 0), 0);
  ASSERT_EQ(mq_send(static_cast<mqd_t>(queue.getQueueId()), big, sizeof(big), 0), 0);
  uint32_t count = 0;
  EXPECT_EQ(queue.flush(&count), RESULT_OK);
  EXPECT_EQ(count, 2u);
  mq_attr attributes{};
  ASSERT_EQ(mq_getattr(static_cast<mqd_t>(queue.getQueueId()), &attributes), 0);
  EXPECT_EQ(attributes.mq_curmsgs, 0);
}

TEST(MessageQueue, UnopenedQueueNeitherReceivesNorFlushes) {
  CaptureStdout capture;
  // Depth 0 is refused, which gives an unopened queue; its error line goes to the first capture
  // and stays out of the comparison below.
  MessageQueue queue(0);
  capture.stop();
  ASSERT_EQ(queue.getQueueId(), NO_QUEUE);
  CaptureStdout failures;
  uint32_t count = 123;
  // A failed flush leaves the count alone, hence the odd start value 123.
  EXPECT_EQ(queue.flush(&count), RESULT_FAILED);
  EXPECT_EQ(count, 123u);
  CommandMessage message(0x0101, 1, 2);
  // The parameters are cleared even when receiving fails, and the command id is kept.
  EXPECT_EQ(queue.receiveMessage(&message), RESULT_FAILED);
  EXPECT_EQ(message.getCommandId(), 0x0101);
  EXPECT_EQ(message.getParameter(), 0u);
  EXPECT_EQ(logMessagesWithLevel(failures.text()),
            (std::vector<std::string>{
                "ERROR: MessageQueue::flush: EBADF error: Bad file descriptor",
                "ERROR: MessageQueue::receiveMessage: EBADF error: Bad file descriptor"}));
}

TEST(MessageQueue, NullMessagesArePrintedAndFail) {
  MessageQueue queue(2);
  CaptureStdout capture;
  EXPECT_EQ(queue.send(queue.getQueueId(), nullptr), RESULT_FAILED);
  EXPECT_EQ(queue.receiveMessage(nullptr), RESULT_FAILED);
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "ERROR: MessageQueue::sendMessageFromMessageQueue: Message is nullptr",
                "ERROR: MessageQueue::receiveMessage: Message is nullptr!"}));
}

TEST(MessageQueue, MessageSmallerThanTheQueueSizeIsRefused) {
  MessageQueue queue(2, 40);
  CommandMessage message;
  CaptureStdout capture;
  // The size check does not wait for data: the queue is empty, yet the answer is RESULT_FAILED and
  // not QUEUE_EMPTY. A CommandMessage offers 28 bytes, while the queue may deliver 40.
  EXPECT_EQ(queue.receiveMessage(&message), RESULT_FAILED);
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{
                "ERROR: MessageQueue::receiveMessage: Message size 28 too small to receive data!"});
}

TEST(MessageQueue, OversizedMessageIsRefusedBySendAndPrinted) {
  MessageQueue queue(2, 20);
  CommandMessage message;  // 22 bytes do not fit a 20-byte queue
  CaptureStdout capture;
  EXPECT_EQ(sendMessageToQueue(queue.getQueueId(), &message), RESULT_FAILED);
  EXPECT_EQ(
      logMessagesWithLevel(capture.text()),
      std::vector<std::string>{
          "ERROR: MessageQueue::sendMessageFromMessageQueue: EMSGSIZE error: Message too long"});
}

TEST(MessageQueue, TruncatedMessageIsRefusedAndLeavesNoStaleBytes) {
  MessageQueue queue(4);
  MessageQueueMessage shortMessage;  // header only: 4 bytes
  ASSERT_EQ(sendMessageToQueue(queue.getQueueId(), &shortMessage, 31), RESULT_OK);
  CommandMessage received(0x0505, 0xAAAAAAAA, 0xBBBBBBBB);
  received.setParameter3(0xCCCCCCCC);
  // Four bytes arrive where a command message expects more, so the receive fails, but the header
  // is whole and its sender 31 is still taken over. Here the command id is cleared too, unlike
  // after an empty receive.
  EXPECT_EQ(queue.receiveMessage(&received), RESULT_FAILED);
  EXPECT_EQ(queue.getLastSender(), 31u);
  EXPECT_EQ(received.getCommandId(), 0);
  EXPECT_EQ(received.getParameter(), 0u);
  EXPECT_EQ(received.getParameter3(), 0u);
  // A zero-byte message counts as nothing.
  MessageQueueMessage empty;
  empty.setMessageLength(0);
  // With length 0 the sender 32 does not travel either, so the remembered sender stays 31.
  ASSERT_EQ(sendMessageToQueue(queue.getQueueId(), &empty, 32), RESULT_OK);
  EXPECT_EQ(queue.receiveMessage(&received), MessageQueueIF::QUEUE_EMPTY);
  EXPECT_EQ(queue.getLastSender(), 31u);
}

TEST(MessageQueue, EventMessagesTravelThroughATwentyByteQueue) {
  MessageQueue eventQueue(3, EventMessage::EVENT_MESSAGE_SIZE);
  // The event fills the queue's message size exactly: 4 bytes of sender and four values of 4 bytes
  // make 20.
  EventMessage event(0x0004270F, 0x44120047, 1, 0xFFFFFFFF);
  ASSERT_EQ(sendMessageToQueue(eventQueue.getQueueId(), &event, 9), RESULT_OK);
  EventMessage received;
  ASSERT_EQ(eventQueue.receiveMessage(&received), RESULT_OK);
  EXPECT_EQ(received.readEvent(), 0x0004270Fu);
  EXPECT_EQ(received.readReporter(), 0x44120047u);
  EXPECT_EQ(received.readParameter1(), 1u);
  EXPECT_EQ(received.readParameter2(), 0xFFFFFFFFu);
  EXPECT_EQ(received.getSenderId(), 9u);
  // A command message is too long for an event queue.
  CommandMessage command;
  CaptureStdout capture;
  EXPECT_EQ(sendMessageToQueue(eventQueue.getQueueId(), &command), RESULT_FAILED);
}

// Several producers and one consumer: every message arrives exactly once and, per producer, in
// the order sent.
TEST(MessageQueue, ProducersAndConsumerLoseAndDuplicateNothing) {
  constexpr int producers = 4;
  constexpr uint32_t perProducer = 2000;
  MessageQueue consumerQueue(64);
  ASSERT_NE(consumerQueue.getQueueId(), NO_QUEUE);
  QueueId destination = consumerQueue.getQueueId();
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; p++) {
    // p is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, p] {
      MessageQueue own(1);
      auto deadline = Clock::now() + std::chrono::seconds(60);
      for (uint32_t seq = 0; seq < perProducer; seq++) {
        // The command id names the producer and the second parameter repeats the sequence number
        // inverted, so a mixed-up or damaged message shows.
        CommandMessage message(static_cast<CommandId>(0x0100 + p), seq, ~seq);
        ReturnCode result;
        // A full queue is expected here, with 64 places for 8000 messages, so faults are ignored
        // and the send is tried again until the deadline.
        while ((result = own.sendFrom(destination, &message, own.getQueueId(), true)) ==
               MessageQueueIF::QUEUE_FULL) {
          if (Clock::now() > deadline) {
            failed = true;
            return;
          }
          std::this_thread::yield();
        }
        if (result != RESULT_OK) {
          failed = true;
          return;
        }
      }
    });
  }
  std::vector<uint32_t> next(producers, 0);
  uint32_t total = 0;
  uint32_t bad = 0;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (total < producers * perProducer && Clock::now() < deadline && !failed) {
    CommandMessage message;
    ReturnCode result = consumerQueue.receiveMessage(&message);
    if (result == MessageQueueIF::QUEUE_EMPTY) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(result, RESULT_OK);
    int p = message.getCommandId() - 0x0100;
    if (p < 0 || p >= producers || message.getParameter() != next[p] ||
        message.getParameter2() != ~next[p]) {
      // next[p] stays where it is after a mismatch, so one lost message makes the later ones of
      // that producer count as bad too.
      bad++;
    } else {
      next[p]++;
    }
    total++;
  }
  // Producers stop at their own deadline, so the join ends even if the consumer left early.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(total, producers * perProducer);
  for (int p = 0; p < producers; p++) EXPECT_EQ(next[p], perProducer) << p;
  CommandMessage extra;
  EXPECT_EQ(consumerQueue.receiveMessage(&extra), MessageQueueIF::QUEUE_EMPTY);
}

TEST(MessageQueue, QueueArgsAreKeptAsGiven) {
  int owner = 0;
  QueueArgs args{0x53030000, &owner};
  MessageQueueIF* queue = QueueFactory::singleton()->newMessageQueue(2, 20, &args);
  EXPECT_EQ(queue->getQueueArgs().objectId, 0x53030000u);
  // The pointer itself is compared: the queue keeps it, not a copy of what it points to.
  EXPECT_EQ(queue->getQueueArgs().args, &owner);
  QueueFactory::singleton()->destroyMessageQueue(queue);
  MessageQueue plain(2);
  EXPECT_EQ(plain.getQueueArgs().objectId, NO_OBJECT);
  EXPECT_EQ(plain.getQueueArgs().args, nullptr);
  QueueFactory::singleton()->destroyMessageQueue(nullptr);
}

TEST(MessageQueue, TmTcMessageTravelsWithItsStoreId) {
  MessageQueue queue(3);
  TmTcMessage message(0x00050002);
  ASSERT_EQ(sendMessageToQueue(queue.getQueueId(), &message, 12), RESULT_OK);
  TmTcMessage received;
  ASSERT_EQ(queue.receiveMessage(&received), RESULT_OK);
  EXPECT_EQ(received.getStoreId(), 0x00050002u);
  EXPECT_EQ(received.getSenderId(), 12u);
  // A bare header is shorter than a store message.
  MessageQueueMessage header;
  ASSERT_EQ(sendMessageToQueue(queue.getQueueId(), &header), RESULT_OK);
  // The header has 4 bytes and no store id, so the receive fails and clears the earlier
  // 0x00050002, which must not pass for a newly received one.
  EXPECT_EQ(queue.receiveMessage(&received), RESULT_FAILED);
  EXPECT_EQ(received.getStoreId(), 0u);
}
