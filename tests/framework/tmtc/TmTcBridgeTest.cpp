/*
 * Runs the bridge between the telemetry store and a ground link that isn't connected. Services
 * announce a packet by sending its store id to the bridge's queue; performOperation() moves the
 * waiting ids into a FIFO, and drainDownlink() later hands them out, oldest first. The tests fix
 * what happens when the FIFO or a sub-pool of the store runs short: the oldest packet is deleted
 * from the store and counted as lost. The rest checks the limit setting and the errors for objects
 * absent at initialisation.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/tmtc/tmtcservices/TcpTmTcBridge.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/TmTcTestEnvironment.h"

using namespace testsupport;

namespace {

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bridge.setMaxNumberOfPacketsStored(300), RESULT_OK);
    // The bridge looks up both stores and the distributor by object id while it initialises, so
    // all of them must have been constructed by now.
    initializeObjects();
  }
  // Stores a packet filled with the tag and queues its id. The bridge doesn't take it over until
  // performOperation() runs.
  StoreId announce(uint8_t tag) {
    StoreId id = storeBytes(tmStore, Bytes(30, tag));
    TmTcMessage message(id);
    EXPECT_EQ(sendMessageToQueue(bridge.getReportReceptionQueue(0), &message), RESULT_OK);
    return id;
  }

  CountingErrorReporter errorReporter;
  CountedStore tcStore{objects::TC_STORE, tcStoreLayout()};
  // Room for more packets than the FIFO holds.
  CountedStore tmStore{objects::TM_STORE, PoolConfiguration{{400, 32}}};
  TcSink distributor{objects::CCSDS_PACKET_DISTRIBUTOR, 0};
  TcpTmTcBridge bridge{objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR};
};

}  // namespace

TEST_F(Bridge, TelecommandQueueIsTheDistributors) {
  EXPECT_EQ(bridge.getTcQueueId(), distributor.getTcQueueId());
  // The argument makes no difference here: telemetry for channel 3 arrives in the same queue as
  // that of the default.
  EXPECT_EQ(bridge.getReportReceptionQueue(), bridge.getReportReceptionQueue(3));
}

TEST_F(Bridge, FullFifoDropsTheOldestCountsEachAndWarnsOnce) {
  std::vector<StoreId> ids;
  CaptureStdout capture;
  for (int i = 0; i < 302; i++) {
    ids.push_back(announce(static_cast<uint8_t>(i)));
    // The bridge runs after every tenth packet, so no more than ten messages wait in its queue,
    // and once more for the packets 300 and 301. That last run meets a FIFO already holding 300
    // and has to drop packets 0 and 1.
    if (i % 10 == 9 || i == 301) {
      ASSERT_EQ(bridge.performOperation(0), RESULT_OK);
    }
  }
  capture.stop();
  EXPECT_EQ(bridge.storedPacketCount(), 300u);
  EXPECT_EQ(tmStore.usedElements(), 300u);
  // The two oldest were deleted; the ids of the store may be reused, so check the content.
  size_t oldestLeft = 0;
  for (size_t i = 0; i < ids.size(); i++) {
    Bytes content = readBytes(tmStore, ids[i]);
    // The tag is the index modulo 256, so packet 300 carries 44. Were it to sit in the former
    // element of packet 0, the 44 would not match the expected 0 and the search would go on.
    if (!content.empty() && content[0] == static_cast<uint8_t>(i)) {
      oldestLeft = i;
      break;
    }
  }
  EXPECT_EQ(oldestLeft, 2u);
  EXPECT_EQ(errorReporter.lostTm.load(), 2u) << "each overwritten packet is counted";
  auto lines = logMessagesWithLevel(capture.text());
  // Two packets were dropped, yet the warning appears a single time, which keeps a long absence of
  // the ground from flooding the log.
  EXPECT_EQ(lines, std::vector<std::string>{
                       "WARNING: TmTcBridge::storeDownlinkData: TM downlink max. number of stored "
                       "packet IDs reached!"});
}

// Telemetry for an absent ground under a small TM store: the bridge keeps at most half of the
// 64-byte sub-pool's elements and drops its oldest packet of that size for each new one, so the
// services still find elements; packets of another sub-pool stay. Every drop is lost telemetry.
TEST(BridgeUnderAFullPool, DropsItsOldestOfTheSubPoolAndCountsIt) {
  CountingErrorReporter errorReporter;
  CountedStore tcStore{objects::TC_STORE, tcStoreLayout()};
  const PoolConfiguration layout{{10, 32}, {8, 64}};
  CountedStore tmStore{objects::TM_STORE, layout};
  TcSink distributor{objects::CCSDS_PACKET_DISTRIBUTOR, 0};
  TcpTmTcBridge bridge{objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR};
  ASSERT_EQ(bridge.setMaxNumberOfPacketsStored(300), RESULT_OK);
  // The limit of 300 is far above the eleven packets sent below, so only the limits taken from the
  // store layout can cause drops here.
  bridge.fitToStore(layout);
  initializeObjects();
  auto announce = [&](size_t size, uint8_t tag) {
    StoreId id = storeBytes(tmStore, Bytes(size, tag));
    TmTcMessage message(id);
    EXPECT_EQ(sendMessageToQueue(bridge.getReportReceptionQueue(0), &message), RESULT_OK);
    // Running the bridge after each packet lets it drop an old one before the next is stored; at
    // most five of the eight larger elements are in use at any moment.
    EXPECT_EQ(bridge.performOperation(0), RESULT_OK);
    return id;
  };
  CaptureStdout quiet;
  announce(20, 0xA0);
  std::vector<uint8_t> kept;
  // Packets of 50 bytes don't fit a 32-byte element and land in the 64-byte sub-pool. Tags 0 to 3
  // fill the bridge's share of four, then tags 4 to 9 push out 0 to 5, which makes the six losses
  // checked below.
  for (uint8_t tag = 0; tag < 10; tag++) announce(50, tag);
  quiet.stop();
  // Four of the eight 64-byte elements wait, the newest four; the 32-byte packet stays.
  EXPECT_EQ(bridge.storedPacketCount(), 5u);
  EXPECT_EQ(tmStore.usedElements(), 5u);
  EXPECT_EQ(errorReporter.lostTm.load(), 6u);
  // The services can still store: half the sub-pool is free.
  StoreId fresh = INVALID_STORE_ID;
  const Bytes packet(50, 0xEE);
  EXPECT_EQ(tmStore.storeData(&fresh, packet.data(), packet.size()), RESULT_OK);
  // This element never went through the bridge, so it must be given back here for the store to be
  // empty at the end.
  tmStore.deleteData(fresh);
  // The ground connects: oldest first, the 32-byte packet, then the four newest.
  std::vector<uint8_t> order;
  bridge.drainDownlink([&](StoreId id) {
    Bytes content = readBytes(tmStore, id);
    // An unreadable packet is recorded as 0xFF, which matches none of the expected tags.
    order.push_back(content.empty() ? 0xFF : content[0]);
    // The callback deletes the element once it has read it; returning true lets the drain move on
    // to the next packet.
    tmStore.deleteData(id);
    return true;
  });
  EXPECT_EQ(order, (std::vector<uint8_t>{0xA0, 6, 7, 8, 9}));
  EXPECT_EQ(tmStore.usedElements(), 0u);
}

TEST(BridgeSettings, LimitOfStoredPacketsIsChecked) {
  TcpTmTcBridge bridge(objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR);
  EXPECT_EQ(bridge.getMaxNumberOfPacketsStored(), 10u);
  EXPECT_EQ(bridge.setMaxNumberOfPacketsStored(300), RESULT_OK);
  CaptureStdout capture;
  EXPECT_EQ(bridge.setMaxNumberOfPacketsStored(1001), RESULT_FAILED);
  capture.stop();
  // A rejected value leaves the earlier setting of 300 in place and doesn't return to the initial
  // 10.
  EXPECT_EQ(bridge.getMaxNumberOfPacketsStored(), 300u);
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{"WARNING: TmTcBridge::setMaxNumberOfPacketsStored: Number "
                                     "of packets stored exceeds limits. Keeping default value."});
  // The upper limit itself is accepted: 1000 passes where 1001 failed.
  EXPECT_EQ(bridge.setMaxNumberOfPacketsStored(1000), RESULT_OK);
}

TEST(BridgeSettings, MissingObjectsFailInitialisation) {
  CountingErrorReporter errorReporter;
  TcpTmTcBridge bridge(objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR);
  struct Step {
    std::function<void()> add;
    std::string line;
  };
  std::unique_ptr<CountedStore> tc, tm;
  std::unique_ptr<TcSink> dist;
  // Each step adds the object whose absence stopped the step before, so the expected lines follow
  // the order of the bridge's checks: TC store, TM store, distributor.
  std::vector<Step> steps = {
      {[] {},
       "ERROR: TmTcBridge::initialize: TC store invalid. Make sureit is created and set up "
       "properly."},
      {[&] { tc = std::make_unique<CountedStore>(objects::TC_STORE, tcStoreLayout()); },
       "ERROR: TmTcBridge::initialize: TM store invalid. Make sureit is created and set up "
       "properly."},
      {[&] { tm = std::make_unique<CountedStore>(objects::TM_STORE, tmStoreLayout()); },
       "ERROR: TmTcBridge::initialize: TC Distributor invalid"},
  };
  for (const Step& step : steps) {
    step.add();
    CaptureStdout capture;
    // The same bridge is initialised again after each failure, so a failed attempt must not
    // prevent a later one from succeeding. Each failure logs two lines, the cause from the base
    // class and then the one from the derived class.
    EXPECT_EQ(bridge.initialize(), ObjectManagerIF::OBJECT_MISSING);
    capture.stop();
    EXPECT_EQ(
        logMessagesWithLevel(capture.text()),
        (std::vector<std::string>{
            step.line, "ERROR: TcpTmTcBridge::initialize: TmTcBridge initialization failed!"}));
  }
  dist = std::make_unique<TcSink>(objects::CCSDS_PACKET_DISTRIBUTOR, 0);
  EXPECT_EQ(bridge.initialize(), RESULT_OK);
}
