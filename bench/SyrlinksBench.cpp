/*
 * Times one request and reply with a simulated radio on a pseudo-terminal, once through the device
 * handler and once with plain read and write calls as its baseline. Both benchmarks first call
 * prepareRoot, start their own simulator, and in each iteration send a frame, spin until the
 * simulator has dealt with it, then take the reply. That wait keeps the read side from running
 * before there is an answer. After the loop each compares its counts, so a run with lost exchanges
 * ends as an error and gives no timing.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/support/BenchPairs.h"
#include "bench/RunStores.h"
#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "hal/linux/FixedPaths.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/comms/SyrlinksHkHandler.h"
#include "platform/HostSettings.h"
#include "sim/comms/SyrlinksSimulator.h"
#include "sim/power/SimPowerSwitcher.h"

namespace {

constexpr ObjectId UART_ID = 0x49FB0003;
constexpr ObjectId SWITCHER_ID = 0x44FB00F1;

// The normal cycle's frames and the length of each reply.
const std::pair<const char*, size_t> NORMAL_CYCLE[] = {
    {"<E00::825B>", 49},   {"<R02:40:7555>", 13}, {"<R02:44:B991>", 13},
    {"<R02:46:DFF3>", 13}, {"<R02:47:ECC2>", 13}, {"<R02:C0:28CD>", 13},
    {"<R02:C1:1BFC>", 13}, {"<R02:C2:4EAF>", 13}, {"<R02:C3:7D9E>", 13},
};

// The radio's line needs a run directory; one for the whole benchmark process.
void prepareRoot() {
  // The static's initialiser runs on the first call only, so both benchmarks share one directory;
  // the resolver below is set again on every call.
  static const bool done = [] {
    const char* given = getenv("RUZA_ROOT");
    std::string root;
    if (given != nullptr && given[0] != '\0') {
      root = given;
    } else {
      // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
      // pointer to a literal.
      char dir[] = "/tmp/ruza-bench-XXXXXX";
      root = mkdtemp(dir) != nullptr ? dir : "";
      setenv("RUZA_ROOT", root.c_str(), 1);
    }
    // The result is ignored because the directory may already exist.
    mkdir((root + "/dev").c_str(), 0755);
    return true;
  }();
  (void)done;
  FixedPaths::setResolver(platform::resolvePath);
}

// The count is a running total since the radio started, not a number per exchange. The loop spins
// without sleeping, so no wake-up delay enters the measured time.
void waitHandled(const syrlinkssim::SyrlinksSimulator& radio, size_t count) {
  while (radio.handled() < count) {
  }
}

// The baseline: the same frames written to the line and their replies read back raw.
void BM_SyrlinksExchange_BareReadWrite(benchmark::State& state) {
  prepareRoot();
  syrlinkssim::SyrlinksSimulator radio;
  if (!radio.start()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // With O_NONBLOCK a read on an empty line returns at once, which the polling loop below relies
  // on.
  int fd = open(radio.line().slaveName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  uint8_t buffer[64];
  size_t next = 0;
  size_t sent = 0;
  size_t replyBytes = 0;
  for (auto _ : state) {
    const auto& [frame, replyLength] = NORMAL_CYCLE[next];
    next = (next + 1) % std::size(NORMAL_CYCLE);
    // The length leaves out the terminating zero: the first frame goes out as 11 bytes.
    if (write(fd, frame, std::char_traits<char>::length(frame)) < 0) break;
    sent++;
    waitHandled(radio, sent);
    size_t got = 0;
    // A reply may come in pieces, so each read asks only for what is left: after 20 of 49 bytes,
    // for 29. A read that brings nothing is tried again.
    while (got < replyLength) {
      ssize_t n = read(fd, buffer + got, replyLength - got);
      if (n > 0) got += static_cast<size_t>(n);
    }
    replyBytes += got;
    benchmark::DoNotOptimize(buffer);
  }
  close(fd);
  if (sent != static_cast<size_t>(state.iterations()) || replyBytes == 0) {
    state.SkipWithError("exchanges lost");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SyrlinksExchange_BareReadWrite);

// One handler period in MODE_NORMAL, run back to back: build the next frame of the cycle, flush
// the line, send, request and read the fixed-length reply, check its CRC and decode it into its
// dataset.
void BM_SyrlinksExchange_ThroughHandler(benchmark::State& state) {
  prepareRoot();
  ObjectId savedHk = LocalDataPoolManager::defaultHkDestination;
  LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
  EventManagerIF::resetEventQueueCache();
  {
    runIpcStore();
    // Locals are destroyed in reverse order, so the handler goes before the fault handler and the
    // switcher it points to.
    HealthTable table(objects::HEALTH_TABLE);
    EventManager manager(objects::EVENT_MANAGER);
    UartComIF uart(UART_ID);
    SimPowerSwitcher switcher(SWITCHER_ID);
    syrlinkssim::SyrlinksSimulator radio(&switcher);
    if (!radio.start()) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    auto* cookie = new UartCookie(objects::SYRLINKS_HK_HANDLER, "/dev/ul-syrlinks",
                                  UartBaudRate::RATE_38400, syrlinks::MAX_REPLY_LEN);
    SyrlinksFdir fdir(objects::SYRLINKS_HK_HANDLER);
    SyrlinksHkHandler handler(objects::SYRLINKS_HK_HANDLER, UART_ID, cookie, 1, &fdir);
    handler.usePowerSwitcher(&switcher);
    if (handler.initialize() != RESULT_OK) {
      state.SkipWithError("initialize failed");
      return;
    }
    handler.initializeInTaskContext();
    MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(5);
    // Used only before timing: eight periods pause for at least 160 ms in total.
    auto period = [&] {
      for (uint8_t step = 0; step <= 2; step++) handler.performOperation(step);
      // Start-up periods send a frame or none: a fixed pause stands in for the task's.
      usleep(20000);
      for (uint8_t step = 3; step <= 4; step++) handler.performOperation(step);
    };
    CommandMessage mode;
    ModeMessage::fill(&mode, ModeMessage::MODE_CMD_SET, HasModesIF::MODE_ON, 0);
    commander->sendFrom(handler.getCommandQueueId(), &mode, commander->getQueueId());
    // The handler is brought to MODE_ON before MODE_NORMAL is commanded, with periods in between
    // to carry out each change.
    for (int i = 0; i < 6; i++) period();
    ModeMessage::fill(&mode, ModeMessage::MODE_CMD_SET, HasModesIF::MODE_NORMAL, 0);
    commander->sendFrom(handler.getCommandQueueId(), &mode, commander->getQueueId());
    for (int i = 0; i < 2; i++) period();
    manager.performOperation(0);
    // Start-up frames are counted already. With 5 of them, the first timed iteration waits for a
    // total of 6.
    const size_t framesBefore = radio.frameCount();
    size_t framesSent = 0;
    for (auto _ : state) {
      for (uint8_t step = 0; step <= 2; step++) handler.performOperation(step);
      framesSent++;
      // Replaces the fixed pause of period: steps 3 and 4 need the reply to be there.
      waitHandled(radio, framesBefore + framesSent);
      for (uint8_t step = 3; step <= 4; step++) handler.performOperation(step);
    }
    Mode reached = 0;
    Submode submode = 0;
    handler.getModeAndSubmode(&reached, &submode);
    // Exactly one good frame per iteration must have arrived, and the handler must still be in
    // MODE_NORMAL.
    if (reached != HasModesIF::MODE_NORMAL ||
        radio.frameCount() - framesBefore != framesSent || radio.badFrames() != 0) {
      state.SkipWithError("exchanges lost");
    }
    QueueFactory::singleton()->destroyMessageQueue(commander);
  }
  LocalDataPoolManager::defaultHkDestination = savedHk;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SyrlinksExchange_ThroughHandler);

// The strings repeat the registered function names, so a renamed benchmark must be renamed here
// too.
RUZA_BENCH_PAIR("BM_SyrlinksExchange_ThroughHandler", "BM_SyrlinksExchange_BareReadWrite");

}  // namespace
