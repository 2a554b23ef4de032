#include <benchmark/benchmark.h>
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

class BenchTcDestination : public SystemObject, public AcceptsTelecommandsIF {
 public:
  BenchTcDestination() : SystemObject(BENCH_TC_DESTINATION) {}
  uint32_t getRoutingKey() const override { return 0; }
  QueueId getTcQueueId() const override { return NO_QUEUE; }
};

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
    for (size_t i = 0; i < 0x400; i++) frameMemory[i] = static_cast<uint32_t>(i * 0x01010101u);
    registers[PdecHandler::CLCW_OFFSET / 4] = 0;
    registers[PdecHandler::TC_ADDRESS_OFFSET / 4] = PdecHandler::BASE_ADDRESS_TC_RAM;
    registers[PdecHandler::TC_LENGTH_OFFSET / 4] = PdecHandler::MAX_TC_FRAME_SIZE;
    registers[PdecHandler::FAR_OFFSET / 4] = PdecHandler::FAR_RESET;
    ready = handler.initialize() == RESULT_OK && handler.performOperation() == RESULT_OK;
  }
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

// One handler cycle with a frame: FAR, classification, the copy of 1017 bytes (255 words),
// the release and the CLCW's locks.
void BM_PdecCycleWith1017ByteFrame(benchmark::State& state) {
  DecoderRig& rig = decoder();
  if (!rig.ready) return state.SkipWithError("no space link hardware");
  uint32_t accepted = rig.handler.acceptedFrames();
  for (auto _ : state) {
    rig.registers[PdecHandler::FRAME_RELEASE_OFFSET / 4] = 0xFFFFFFFF;
    rig.registers[PdecHandler::FAR_OFFSET / 4] = 0x70000000;
    rig.handler.performOperation();
    benchmark::DoNotOptimize(rig.handler.lastFrame()[1016]);
  }
  if (rig.handler.acceptedFrames() - accepted != static_cast<uint32_t>(state.iterations()) ||
      rig.registers[PdecHandler::FRAME_RELEASE_OFFSET / 4] != 0) {
    state.SkipWithError("a frame was not taken");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * PdecHandler::MAX_TC_FRAME_SIZE);
}
BENCHMARK(BM_PdecCycleWith1017ByteFrame);

// The baseline: 1017 bytes copied out of the same mapping.
void BM_Memcpy1017FromFrameMemory(benchmark::State& state) {
  DecoderRig& rig = decoder();
  if (!rig.ready) return state.SkipWithError("no space link hardware");
  std::array<uint8_t, PdecHandler::MAX_TC_FRAME_SIZE> copy{};
  const void* source = const_cast<const uint32_t*>(rig.frameMemory);
  for (auto _ : state) {
    std::memcpy(copy.data(), source, copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  if (copy[4] != 1) state.SkipWithError("wrong bytes copied");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * copy.size());
}
BENCHMARK(BM_Memcpy1017FromFrameMemory);

RUZA_BENCH_PAIR("BM_PacketThroughPapbInterface", "BM_BareStoresOfOnePacket");
RUZA_BENCH_PAIR("BM_PdecCycleWith1017ByteFrame", "BM_Memcpy1017FromFrameMemory");

}  // namespace
