#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/events/EventManager.h"
#include "mission/comms/PdecHandler.h"
#include "sim/pdec/PdecSimulator.h"
#include "tests/mission/comms/SpaceLinkRig.h"
#include "tests/support/GroundSession.h"
#include "tests/support/PusTestCodec.h"
#include "framework/core/ipc/TmTcMessage.h"

using spacelinktest::SpaceLinkRig;
using spacelinktest::TcDestination;

namespace {

void dropFrame(const std::string& folder, const std::string& name, const std::string& text) {
  std::filesystem::create_directories(folder);
  // Written aside first: the decoder never sees half a file.
  std::ofstream(folder + "/." + name) << text;
  std::filesystem::rename(folder + "/." + name, folder + "/" + name);
}

}  // namespace

// The handler cycling at its period against the decoder simulator: the reset, the locks, an
// illegal frame seen once and an accepted frame copied and released.
TEST(PdecSimulator, FeedsTheHandlerThroughTheFiles) {
  constexpr uint32_t PERIOD_MS = 400;
  SpaceLinkRig rig;
  PoolManager tcStore{objects::TC_STORE, PoolConfiguration{{4, 64}}};
  PoolManager ipcStore{objects::IPC_STORE, PoolConfiguration{{8, 16}}};
  EventManager eventManager{objects::EVENT_MANAGER};
  TcDestination destination{objects::CCSDS_HANDLER};
  MessageQueueIF* listener = QueueFactory::singleton()->newMessageQueue(40, 20);
  ASSERT_EQ(eventManager.addListener(listener->getQueueId()), RESULT_OK);
  ASSERT_EQ(eventManager.listenToReporter(listener->getQueueId(), objects::PDEC_HANDLER),
            RESULT_OK);
  PdecHandler handler{objects::PDEC_HANDLER, objects::CCSDS_HANDLER, &rig.gpio,
                      gpioIds::PDEC_RESET,   "/dev/uio2",           "/dev/uio3",
                      "/dev/uio0"};
  pdecsim::PdecSimulator decoder(PERIOD_MS);
  std::string error;
  ASSERT_TRUE(decoder.start(error)) << error;
  std::string folder = rig.root.path("/sim/pdec/frames");
  dropFrame(folder, "0001", "2 5 01 02\n");
  const testsupport::Bytes ping = testsupport::encodeTc(17, 1, {}, 3);
  const testsupport::Bytes tcFrame = testsupport::encodeTcFrame(ping);
  dropFrame(folder, "0002", testsupport::pdecFrameFile(tcFrame));

  ASSERT_EQ(handler.initialize(), RESULT_OK);
  auto start = std::chrono::steady_clock::now();
  while (!decoder.released() && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(decoder.released());
  EXPECT_TRUE(decoder.configurationMatched());
  // The handler's task, at its period from the release on.
  std::vector<EventMessage> events;
  auto next = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < 14 && handler.acceptedFrames() == 0; cycle++) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(PERIOD_MS);
    handler.performOperation();
    eventManager.performOperation(0);
    EventMessage message;
    while (listener->receiveMessage(&message) == RESULT_OK) events.push_back(message);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(PERIOD_MS));
  decoder.stop();

  int carrier = 0;
  int bitLock = 0;
  int invalid = 0;
  for (const EventMessage& e : events) {
    if (e.readEventId() == event::getEventId(PdecHandler::CARRIER_LOCK)) carrier++;
    if (e.readEventId() == event::getEventId(PdecHandler::BIT_LOCK_PDEC)) bitLock++;
    if (e.readEventId() == event::getEventId(PdecHandler::INVALID_TC_FRAME)) {
      invalid++;
      EXPECT_EQ(e.readParameter1(), 0x5FA2u);
      EXPECT_EQ(e.readParameter2(), 0x5FAAu);
    }
  }
  EXPECT_EQ(carrier, 1);
  EXPECT_EQ(bitLock, 1);
  EXPECT_EQ(invalid, 1);
  ASSERT_EQ(handler.acceptedFrames(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(handler.lastFrame(), handler.lastFrame() + handler.lastFrameLength()),
            tcFrame);
  // Its packet went on to the TC destination.
  EXPECT_EQ(destination.take(tcStore), ping);
  EXPECT_EQ(decoder.framesReleased(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/0001.done"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/0002.done"));
  QueueFactory::singleton()->destroyMessageQueue(listener);
}

namespace {

// The voluntary context switches of one thread of this process so far.
long contextSwitches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

// Files it cannot use: a byte that is not two hex digits makes the file ".bad"; a file that
// cannot be renamed is set aside with one note and never fed again. Meanwhile the thread
// sleeps (no wake-ups while nothing happens) and a stop ends it at once.
TEST(PdecSimulator, BadFilesAreSetAsideAndTheIdleThreadSleeps) {
  constexpr uint32_t PERIOD_MS = 200;
  SpaceLinkRig rig;
  PdecHandler handler{objects::PDEC_HANDLER, objects::CCSDS_HANDLER, &rig.gpio,
                      gpioIds::PDEC_RESET,   "/dev/uio2",           "/dev/uio3",
                      "/dev/uio0"};
  PoolManager tcStore{objects::TC_STORE, PoolConfiguration{{4, 64}}};
  PoolManager ipcStore{objects::IPC_STORE, PoolConfiguration{{8, 16}}};
  TcDestination destination{objects::CCSDS_HANDLER};
  pdecsim::PdecSimulator decoder(PERIOD_MS);
  std::string error;
  ASSERT_TRUE(decoder.start(error)) << error;
  ASSERT_EQ(handler.initialize(), RESULT_OK);
  // The reset line is followed in the handler's own call.
  EXPECT_TRUE(decoder.released());
  std::string folder = rig.root.path("/sim/pdec/frames");
  // A ".done" that is a folder with something in it: the rename cannot replace it.
  std::filesystem::create_directories(folder + "/0002.done/x");
  dropFrame(folder, "0001", "2 5 01 0g\n");
  dropFrame(folder, "0002", "2 5 01 02\n");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder + "/0001.bad"); },
                      std::chrono::seconds(2)));
  ASSERT_TRUE(waitFor([&] { return decoder.framesFed() == 1; }, std::chrono::seconds(3)));
  ASSERT_TRUE(waitFor(
      [&] { return testsupport::readText(rig.root.path("/sim/pdec/log")).find("set aside") != std::string::npos; },
      std::chrono::seconds(3)));
  // Idle now: a second of nothing costs the thread almost no wake-ups.
  const long before = contextSwitches(decoder.threadId());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = contextSwitches(decoder.threadId());
  EXPECT_LE(after - before, 3) << "the decoder thread wakes without cause";
  EXPECT_EQ(decoder.framesFed(), 1u);
  const std::string log = testsupport::readText(rig.root.path("/sim/pdec/log"));
  size_t notes = 0;
  for (size_t at = log.find("set aside"); at != std::string::npos; at = log.find("set aside", at + 1)) {
    notes++;
  }
  EXPECT_EQ(notes, 1u) << log;
  const auto stopAsked = std::chrono::steady_clock::now();
  decoder.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, std::chrono::milliseconds(100));
}
