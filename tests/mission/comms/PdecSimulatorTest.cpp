#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/events/EventManager.h"
#include "mission/comms/PdecHandler.h"
#include "sim/pdec/PdecSimulator.h"
#include "tests/mission/comms/SpaceLinkRig.h"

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
  dropFrame(folder, "0002", "7 0 18 65 c0 00 00 05 11 22 33 44 55 66\n");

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
  std::vector<uint8_t> expected{0x18, 0x65, 0xC0, 0x00, 0x00, 0x05, 0x11,
                                0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_EQ(std::vector<uint8_t>(handler.lastFrame(), handler.lastFrame() + handler.lastFrameLength()),
            expected);
  EXPECT_EQ(decoder.framesReleased(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/0001.done"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/0002.done"));
  QueueFactory::singleton()->destroyMessageQueue(listener);
}
