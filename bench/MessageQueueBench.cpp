/*
 * Compares a command message's round trip through the framework's queue with a bare POSIX queue
 * round trip. Each iteration sends one message and takes it out again in the same thread, so the
 * queue is empty between iterations and no task switch is needed.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mqueue.h>

#include <cstring>

#include "bench/support/BenchPairs.h"
#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MessageQueue.h"

namespace {

// Our queue: one command message sent to itself and received again.
void BM_MessageQueueCommandRoundTrip(benchmark::State& state) {
  MessageQueue queue(10);
  if (queue.getQueueId() == NO_QUEUE) {
    state.SkipWithError("queue could not be opened");
    return;
  }
  CommandMessage command(0x0401, 1, 2);
  CommandMessage received;
  for (auto _ : state) {
    // A failed send short-circuits the receive, and either failure ends the run.
    if (queue.send(queue.getQueueId(), &command) != RESULT_OK ||
        queue.receiveMessage(&received) != RESULT_OK) {
      state.SkipWithError("send or receive failed");
      break;
    }
    benchmark::DoNotOptimize(received.getCommandId());
  }
}
BENCHMARK(BM_MessageQueueCommandRoundTrip);

// The raw operation it wraps: mq_send and mq_receive of 28 bytes on a non-blocking queue.
void BM_MqSendReceiveBare(benchmark::State& state) {
  const char* name = "/ruza-bench-bare";
  // O_EXCL below refuses an existing name, so a queue left by an interrupted run has to go first.
  mq_unlink(name);
  mq_attr attributes{};
  attributes.mq_maxmsg = 10;
  // mq_receive rejects a buffer smaller than this size, so it must not exceed the 28 bytes of the
  // receive array.
  attributes.mq_msgsize = 28;
  mqd_t queue = mq_open(name, O_CREAT | O_EXCL | O_RDWR | O_NONBLOCK, 0600, &attributes);
  if (queue == static_cast<mqd_t>(-1)) {
    state.SkipWithError("mq_open failed");
    return;
  }
  char out[28];
  char in[28];
  std::memset(out, 0x5A, sizeof(out));
  for (auto _ : state) {
    if (mq_send(queue, out, sizeof(out), 0) != 0 ||
        mq_receive(queue, in, sizeof(in), nullptr) != static_cast<ssize_t>(sizeof(in))) {
      state.SkipWithError("mq_send or mq_receive failed");
      break;
    }
    benchmark::DoNotOptimize(in[0]);
  }
  mq_close(queue);
  // Closing releases only the descriptor; the name and its queue would stay in the system without
  // the unlink.
  mq_unlink(name);
}
BENCHMARK(BM_MqSendReceiveBare);

RUZA_BENCH_PAIR("BM_MessageQueueCommandRoundTrip", "BM_MqSendReceiveBare");

}  // namespace
