#include <benchmark/benchmark.h>
#include <mqueue.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/support/BenchPairs.h"
#include "bench/support/SeamCalls.h"
#include "bench/RunStores.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "hal/linux/FixedPaths.h"
#include "hal/linux/UioMapper.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "mission/comms/PapbVcInterface.h"
#include "mission/comms/PdecHandler.h"
#include "mission/comms/Ptme.h"
#include "mission/comms/VirtualChannel.h"
#include "mission/comms/commsDefinitions.h"
#include "mission/comms/spaceLinkGpios.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedGpio.h"
#include "platform/SimulatedSpaceLink.h"
#include "sim/ptme/PtmeSimulator.h"

namespace {

constexpr ObjectId BENCH_GPIO_IF = 0x49F00101;
constexpr ObjectId BENCH_PTME = 0x50F00600;
constexpr ObjectId BENCH_PDEC = 0x50F00700;
constexpr ObjectId BENCH_TC_DESTINATION = 0x50F00800;
constexpr size_t PACKET_SIZE = 64;

// One run directory for the whole benchmark process: another benchmark may have made it.
bool spaceLinkHardware() {
  static const bool ready = [] {
    const char* given = getenv("RUZA_ROOT");
    if (given == nullptr || given[0] == '\0') {
      char dir[] = "/tmp/ruza-bench-XXXXXX";
      if (mkdtemp(dir) == nullptr) return false;
      setenv("RUZA_ROOT", dir, 1);
    }
    FixedPaths::setResolver(platform::resolvePath);
    gpioseam::setSeam(&platform::SimulatedGpioChips::seam());
    return platform::createSpaceLinkDevices() && platform::addSpaceLinkLines();
  }();
  return ready;
}

// Channel 0 of the encoder, its virtual channel and the simulator answering its busy line.
struct EncoderRig {
  EncoderRig() {
    ready = spaceLinkHardware();
    lines.reset(spaceLinkGpios::makePtmePapbCookie());
    ready = ready && gpio.addGpios(lines.get()) == RESULT_OK;
    ptme.addVcInterface(0, &papb);
    ready = ready && ptme.initialize() == RESULT_OK && channel.initialize() == RESULT_OK;
    channel.setPtmeObject(&ptme);
    channel.setLinkState(true);
    std::string error;
    ready = ready && simulator.start(error);
    simulator.setRecording(false);
    uint32_t* mapped = nullptr;
    ready = ready && UioMapper("/dev/uio1", 1).getMappedAdress(&mapped, UioPermissions::READ_WRITE) ==
                         RESULT_OK;
    bareWindow = mapped;
    for (size_t i = 0; i < packet.size(); i++) packet[i] = static_cast<uint8_t>(i);
  }
  std::unique_ptr<GpioCookie> lines;
  LinuxLibgpioIF gpio{BENCH_GPIO_IF};
  PapbVcInterface papb{&gpio, gpioIds::PAPB_BUSY_SIGNAL_VC0, gpioIds::PAPB_EMPTY_SIGNAL_VC0,
                       "/dev/uio1", 0};
  Ptme ptme{BENCH_PTME};
  StorageManagerIF& tmStore = runTmStore();
  VirtualChannel channel{0, 10, BENCH_PTME};
  MessageQueueIF* sender = QueueFactory::singleton()->newMessageQueue(10);
  ptmesim::PtmeSimulator simulator;
  volatile uint32_t* bareWindow = nullptr;
  std::array<uint8_t, PACKET_SIZE> packet{};
  bool ready = false;
};

EncoderRig& encoder() {
  static EncoderRig rig;
  return rig;
}

void countPackets(benchmark::State& state, EncoderRig& rig, uint64_t before) {
  uint64_t written = rig.simulator.completePackets() - before;
  if (written != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a packet did not arrive whole");
  state.SetItemsProcessed(static_cast<int64_t>(written));
}

// A 64-byte packet from the TM store through the virtual channel, the encoder and the
// packet interface, with one simulated busy-line read per word.
void BM_PacketThroughVirtualChannel(benchmark::State& state) {
  EncoderRig& rig = encoder();
  if (!rig.ready) return state.SkipWithError("no space link hardware");
  uint64_t before = rig.simulator.completePackets();
  for (auto _ : state) {
    StoreId id = INVALID_STORE_ID;
    rig.tmStore.storeData(&id, rig.packet.data(), rig.packet.size());
    TmTcMessage message(id);
    rig.sender->sendFrom(rig.channel.getReportReceptionQueue(), &message,
                         rig.sender->getQueueId());
    benchmark::DoNotOptimize(rig.channel.performOperation());
  }
  countPackets(state, rig, before);
}
BENCHMARK(BM_PacketThroughVirtualChannel);

void BM_PacketThroughPtme(benchmark::State& state) {
  EncoderRig& rig = encoder();
  if (!rig.ready) return state.SkipWithError("no space link hardware");
  uint64_t before = rig.simulator.completePackets();
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.ptme.writeToVc(0, rig.packet.data(), rig.packet.size()));
  }
  countPackets(state, rig, before);
}
BENCHMARK(BM_PacketThroughPtme);

void BM_PacketThroughPapbInterface(benchmark::State& state) {
  EncoderRig& rig = encoder();
  if (!rig.ready) return state.SkipWithError("no space link hardware");
  uint64_t before = rig.simulator.completePackets();
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.papb.write(rig.packet.data(), rig.packet.size()));
  }
  countPackets(state, rig, before);
}
BENCHMARK(BM_PacketThroughPapbInterface);

// The baseline: the same 66 words stored straight into a channel's mapping, each after its read
// of the channel's busy line through the seam, as the interface does.
void BM_BareStoresOfOnePacket(benchmark::State& state) {
  EncoderRig& rig = encoder();
  if (!rig.ready) return state.SkipWithError("no space link hardware");
  gpiod_line* busy = seamcalls::namedLine("papb_busy_signal_vc0");
  if (busy == nullptr) return state.SkipWithError("no busy line");
  volatile uint32_t* window = rig.bareWindow;
  uint32_t sum = 0;
  bool ready = true;
  for (auto _ : state) {
    ready = seamcalls::readLine(busy) == 1 && ready;
    window[0] = PapbVcInterface::START_WORD;
    for (uint8_t byte : rig.packet) {
      ready = seamcalls::readLine(busy) == 1 && ready;
      window[PapbVcInterface::DATA_OFFSET / 4] = byte;
    }
    ready = seamcalls::readLine(busy) == 1 && ready;
    window[0] = PapbVcInterface::END_WORD;
    sum += window[PapbVcInterface::DATA_OFFSET / 4];
  }
  if (!ready) state.SkipWithError("busy line read busy");
  if (sum != static_cast<uint32_t>(state.iterations() * rig.packet.back())) state.SkipWithError("stores lost");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareStoresOfOnePacket);

// The decoder's destination, with a queue the benchmarks empty after every cycle.
class BenchTcDestination : public SystemObject, public AcceptsTelecommandsIF {
 public:
  BenchTcDestination()
      : SystemObject(BENCH_TC_DESTINATION), queue(QueueFactory::singleton()->newMessageQueue(4)) {}
  uint32_t getRoutingKey() const override { return 0; }
  QueueId getTcQueueId() const override { return queue->getQueueId(); }

  MessageQueueIF* queue;
};

using TcFrame = std::array<uint8_t, PdecHandler::MAX_TC_FRAME_SIZE>;
constexpr size_t PACKET_START = PdecHandler::FRAME_HEADER_SIZE + PdecHandler::SEGMENT_HEADER_SIZE;
constexpr size_t FRAME_OVERHEAD = PACKET_START + PdecHandler::ERROR_CONTROL_SIZE;

// An accepted frame of 1017 bytes the decoder hands on: one unsegmented packet of 1009 bytes.
TcFrame acceptedFrame() {
  TcFrame frame{};
  for (size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 7);
  const size_t length = frame.size();
  frame[2] = static_cast<uint8_t>(((length - 1) >> 8) & 0x03);
  frame[3] = static_cast<uint8_t>(length - 1);
  frame[PdecHandler::FRAME_HEADER_SIZE] = 0xC0;  // unsegmented
  uint8_t* packet = frame.data() + PACKET_START;
  const size_t packetSize = length - FRAME_OVERHEAD;
  packet[4] = static_cast<uint8_t>((packetSize - 7) >> 8);
  packet[5] = static_cast<uint8_t>(packetSize - 7);
  return frame;
}

// The frame memory as the decoder fills it: bytes 0-2 in the low 24 bits of the first word,
// then four bytes a word, the first in the most significant byte.
void layOut(volatile uint32_t* words, const TcFrame& frame) {
  words[0] = (static_cast<uint32_t>(frame[0]) << 16) | (static_cast<uint32_t>(frame[1]) << 8) |
             frame[2];
  for (size_t position = 4; position <= frame.size(); position += 4) {
    uint32_t word = 0;
    for (size_t byte = 0; byte < 4; byte++) {
      const size_t index = position - 1 + byte;
      word |= static_cast<uint32_t>(index < frame.size() ? frame[index] : 0) << (24 - 8 * byte);
    }
    words[position / 4] = word;
  }
}

// The decoder handler with a 1017-byte accepted frame waiting at every cycle.
struct DecoderRig {
  DecoderRig() {
    ready = spaceLinkHardware();
    lines.reset(spaceLinkGpios::makePdecCookie(BENCH_PDEC));
    ready = ready && gpio.addGpios(lines.get()) == RESULT_OK;
    uint32_t* mapped = nullptr;
    ready = ready && UioMapper("/dev/uio0").getMappedAdress(&mapped, UioPermissions::READ_WRITE) ==
                         RESULT_OK;
    registers = mapped;
    ready = ready && UioMapper("/dev/uio3").getMappedAdress(&mapped, UioPermissions::READ_WRITE) ==
                         RESULT_OK;
    frameMemory = mapped;
    if (!ready) return;
    for (size_t i = 0; i < 0x400; i++) frameMemory[i] = 0;
    layOut(frameMemory, frame);
    registers[PdecHandler::CLCW_OFFSET / 4] = 0;
    registers[PdecHandler::TC_ADDRESS_OFFSET / 4] = PdecHandler::BASE_ADDRESS_TC_RAM;
    registers[PdecHandler::TC_LENGTH_OFFSET / 4] = PdecHandler::MAX_TC_FRAME_SIZE;
    registers[PdecHandler::FAR_OFFSET / 4] = PdecHandler::FAR_RESET;
    ready = handler.initialize() == RESULT_OK && handler.performOperation() == RESULT_OK;
  }
  // The frame waits again, as the decoder shows the next one.
  void nextFrame() {
    registers[PdecHandler::FRAME_RELEASE_OFFSET / 4] = 0xFFFFFFFF;
    registers[PdecHandler::FAR_OFFSET / 4] = 0x70000000;
  }
  // The packet handed on, taken from the destination's queue and freed; false when none came or
  // its bytes are not the frame's.
  bool takeHandedOn() {
    TmTcMessage message;
    if (destination.queue->receiveMessage(&message) != RESULT_OK) return false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    const bool same = tcStore.readData(message.getStoreId(), &data, &size) == RESULT_OK &&
                      size == frame.size() - FRAME_OVERHEAD &&
                      data[size - 1] == frame[frame.size() - 1 - PdecHandler::ERROR_CONTROL_SIZE];
    return tcStore.deleteData(message.getStoreId()) == RESULT_OK && same;
  }
  TcFrame frame = acceptedFrame();
  std::unique_ptr<GpioCookie> lines;
  LinuxLibgpioIF gpio{BENCH_GPIO_IF + 1};
  StorageManagerIF& tcStore = runTcStore();
  StorageManagerIF& ipcStore = runIpcStore();
  BenchTcDestination destination;
  PdecHandler handler{BENCH_PDEC, BENCH_TC_DESTINATION, &gpio, gpioIds::PDEC_RESET,
                      "/dev/uio2", "/dev/uio3", "/dev/uio0"};
  volatile uint32_t* registers = nullptr;
  volatile uint32_t* frameMemory = nullptr;
  bool ready = false;
};

DecoderRig& decoder() {
  static DecoderRig rig;
  return rig;
}

// One handler cycle with a frame: its command queue, FAR, classification, the copy of 1017 bytes
// (255 words), the release, the frame and packet checks, the packet into the TC store and its
// message to the destination, the CLCW's locks; then the packet is taken and freed.
void BM_PdecCycleWith1017ByteFrame(benchmark::State& state) {
  DecoderRig& rig = decoder();
  if (!rig.ready) return state.SkipWithError("no space link hardware");
  uint32_t accepted = rig.handler.acceptedFrames();
  bool handedOn = true;
  for (auto _ : state) {
    rig.nextFrame();
    rig.handler.performOperation();
    handedOn = rig.takeHandedOn() && handedOn;
  }
  if (rig.handler.acceptedFrames() - accepted != static_cast<uint32_t>(state.iterations()) ||
      rig.registers[PdecHandler::FRAME_RELEASE_OFFSET / 4] != 0 || !handedOn) {
    state.SkipWithError("a frame was not taken or not handed on");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * PdecHandler::MAX_TC_FRAME_SIZE);
}
BENCHMARK(BM_PdecCycleWith1017ByteFrame);

// The same work written bare on the same mapping, store and queues: an empty receive on a
// command queue of the handler's kind, the registers, the word-by-word copy, the release, the
// three header checks, the store and the send, the lock bits; then the same take.
void BM_BareDecoderCycleOf1017ByteFrame(benchmark::State& state) {
  DecoderRig& rig = decoder();
  if (!rig.ready) return state.SkipWithError("no space link hardware");
  MessageQueueIF* commands = QueueFactory::singleton()->newMessageQueue(10);
  const auto commandQueue = static_cast<mqd_t>(commands->getQueueId());
  const auto destination = static_cast<mqd_t>(rig.destination.getTcQueueId());
  TcFrame segment{};
  char command[MessageQueueMessage::MAX_MESSAGE_SIZE];
  bool locked = true;
  bool handedOn = true;
  uint32_t taken = 0;
  for (auto _ : state) {
    rig.nextFrame();
    if (mq_receive(commandQueue, command, sizeof(command), nullptr) >= 0) handedOn = false;
    volatile uint32_t* regs = rig.registers;
    const uint32_t far = regs[PdecHandler::FAR_OFFSET / 4];
    if ((far >> 31) == 0 && ((far >> 28) & 0x7) == 0x7) {
      const uint32_t address = regs[PdecHandler::TC_ADDRESS_OFFSET / 4];
      const uint32_t given = regs[PdecHandler::TC_LENGTH_OFFSET / 4];
      // The handler's bounds checks; a failed one fails the run, and the copy stays in bounds.
      const uint32_t length = given <= PdecHandler::MAX_TC_FRAME_SIZE
                                  ? given
                                  : static_cast<uint32_t>(PdecHandler::MAX_TC_FRAME_SIZE);
      if (given != length || length < FRAME_OVERHEAD + 6 ||
          address != PdecHandler::BASE_ADDRESS_TC_RAM) {
        handedOn = false;
      }
      volatile const uint32_t* frame = rig.frameMemory;
      uint32_t word = frame[0];
      segment[0] = static_cast<uint8_t>(word >> 16);
      segment[1] = static_cast<uint8_t>(word >> 8);
      segment[2] = static_cast<uint8_t>(word);
      for (uint32_t position = 4; position <= length; position += 4) {
        word = frame[position / 4];
        for (uint32_t byte = 0; byte < 4; byte++) {
          const uint32_t index = position - 1 + byte;
          if (index >= length) break;
          segment[index] = static_cast<uint8_t>(word >> (24 - 8 * byte));
        }
      }
      taken++;
      regs[PdecHandler::FRAME_RELEASE_OFFSET / 4] = 0;
      const uint8_t* packet = segment.data() + PACKET_START;
      const size_t packetSize = length - FRAME_OVERHEAD;
      const bool sound = ((((segment[2] & 0x03u) << 8) | segment[3]) + 1) == length &&
                         (segment[PdecHandler::FRAME_HEADER_SIZE] >> 6) == 0x3 &&
                         ((static_cast<size_t>(packet[4]) << 8) | packet[5]) + 7 == packetSize;
      StoreId id = INVALID_STORE_ID;
      if (!sound || rig.tcStore.storeData(&id, packet, packetSize) != RESULT_OK) {
        handedOn = false;
      } else {
        TmTcMessage message(id);
        if (mq_send(destination, reinterpret_cast<const char*>(message.getRawBuffer()),
                    message.getMessageLength(), 0) != 0) {
          handedOn = false;
        }
      }
    }
    const uint32_t clcw = regs[PdecHandler::CLCW_OFFSET / 4];
    locked = ((clcw >> 14) & 0x3) == 0 && locked;
    handedOn = rig.takeHandedOn() && handedOn;
  }
  QueueFactory::singleton()->destroyMessageQueue(commands);
  if (taken != static_cast<uint32_t>(state.iterations()) || !handedOn || !locked) {
    state.SkipWithError("a frame was not taken or not handed on");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * PdecHandler::MAX_TC_FRAME_SIZE);
}
BENCHMARK(BM_BareDecoderCycleOf1017ByteFrame);

RUZA_BENCH_PAIR("BM_PacketThroughPapbInterface", "BM_BareStoresOfOnePacket");
RUZA_BENCH_PAIR("BM_PdecCycleWith1017ByteFrame", "BM_BareDecoderCycleOf1017ByteFrame");

}  // namespace
