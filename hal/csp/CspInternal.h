#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hal/csp/CanPortIF.h"
#include "hal/csp/CspCounters.h"
#include "hal/csp/csp.h"

// What the parts of the layer share. Lock order: connection table, then buffer pool.
namespace csp::detail {

struct AtomicCounters {
  std::atomic<uint32_t> framesReceived{0}, framesForOthers{0}, badFrames{0}, tooLong{0},
      disordered{0}, reassemblyTimeouts{0}, noBufferReceiving{0}, routerQueueFull{0}, crcErrors{0},
      unsupportedFlags{0}, noConnection{0}, connectionQueueFull{0}, pingsEchoed{0}, badFrees{0},
      sendFailures{0}, packetsSent{0}, packetsDelivered{0};
};
AtomicCounters& counters();

// Counts a drop and prints its line at most once a second, with the count since the last line.
void reportDrop(std::atomic<uint32_t>& counter, const char* what);

uint8_t ownAddress();
// CLOCK_MONOTONIC in microseconds: the layer's one clock for time-outs and round trips.
uint64_t monotonicUs();
bool initialised();

// Pool internals.
size_t bufferDataSize();  // 0 before csp_buffer_init
// True when the pointer is a pool buffer that someone holds now.
bool bufferTaken(const csp_packet_t* packet);
// Room behind the data size of each buffer.
constexpr size_t BUFFER_SPARE = 4;

// Sends one packet's bytes over the routed interface (CRC already appended by the caller when
// the header says so). False when there is no route or a frame did not go out.
bool transmit(const csp_id_t& header, const uint8_t* data, uint16_t length);

// Hands a received, reassembled packet to the router queue; frees it when the queue is full.
void enqueueForRouter(csp_packet_t* packet);
// Delivers one packet to its connection (router thread); the packet is consumed.
void deliver(csp_packet_t* packet);

// Starts a thread of the layer with normal scheduling (priority 0) or SCHED_FIFO.
bool startThread(const char* name, size_t stackSize, unsigned int priority, void* (*body)(void*),
                 void* argument);

}  // namespace csp::detail
