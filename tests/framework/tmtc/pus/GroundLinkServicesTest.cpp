// The services behind the real ground link: telecommands sent by a loopback TCP client pass the
// TCP server, both distributors and the services, which run in their own periodic tasks as in
// flight; the telemetry comes back through the funnel, the bridge and the server and is decoded
// by the test side's own codec.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "framework/core/tasks/PeriodicPosixTask.h"
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/LoopbackClient.h"

using namespace pusrig;
using namespace std::chrono_literals;
using testsupport::be16;
using testsupport::be32;
using testsupport::encodeTc;

namespace {

// Each PeriodicPosixTask takes this as its last constructor argument; being empty, it lets a test
// on a busy machine go on after a late period.
void noDeadlineAction() {}

// Fixture that runs the rig with real threads: one per task plus one for the server, while the
// test thread talks only through the TCP client. Because the services run side by side, a test
// must wait for the telemetry it expects before it checks or sends anything that depends on it.
class GroundLinkServicesTest : public ServiceTest {
 protected:
  void SetUp() override {
    ClockSeamRecorder::install();
    Rig::Options options;
    options.tcpLink = true;
    buildRig(options);
    rig->initializeAll();
    // Runs on the test thread before the server thread starts, so the port can be read below
    // without racing the server loop. A fatal failure in SetUp() skips the test body, but
    // TearDown() still runs.
    ASSERT_EQ(rig->server->initializeInTaskContext(), RESULT_OK);

    // The task table's grouping, with short periods so the tests run quickly.
    addTask("DIST", {rig->ccsdsDistributor.get(), rig->pusDistributor.get(), rig->funnel.get()});
    addTask("TCPIP_TMTC_BRIDGE", {rig->bridge.get()});
    addTask("PUS_VERIF", {rig->service1.get()});
    addTask("PUS_EVENTS", {rig->service5.get(), rig->eventManager.get()});
    addTask("PUS_HIGH_PRIO", {rig->service9.get()});
    addTask("PUS_LOW_PRIO", {rig->service17.get()});
    for (auto& task : tasks) {
      ASSERT_EQ(task->start(), RESULT_OK);
    }
    // performOperation() occupies this thread until settle() calls requestStop(), so it cannot
    // share a thread with the client.
    serverThread = std::thread([this] { rig->server->performOperation(0); });
    ASSERT_TRUE(client.connectTo(rig->server->getBoundPort()));
  }

  // The tasks stop; by then every telecommand was handled and every packet sent and freed.
  void settle() override {
    // The client goes first so that no new telecommand arrives while the tasks are being stopped.
    client.close();
    for (auto& task : tasks) {
      task->stopForTests();
    }
    // If SetUp() failed before the thread was started, it is not joinable, and join() would throw.
    if (serverThread.joinable()) {
      rig->server->requestStop();
      serverThread.join();
    }
    // The tasks were given plain pointers to the rig's objects, so they must be gone before the
    // rig is. Emptying the list also leaves nothing to stop on a second call.
    tasks.clear();
  }

  // The clock seam is removed last, so whatever the base tear-down still runs sees the same clock
  // as the test did.
  void TearDown() override {
    ServiceTest::TearDown();
    ClockSeamRecorder::uninstall();
  }

  // Adds the objects in the order given, which is why the funnel stands last in DIST. A failed
  // assertion leaves before push_back(), and the test body is then skipped.
  void addTask(const char* name, std::vector<ExecutableObjectIF*> objects) {
    auto task = std::make_unique<PeriodicPosixTask>(name, 40, 16384, 0.02, noDeadlineAction);
    for (ExecutableObjectIF* object : objects) {
      ASSERT_EQ(task->addComponent(object), RESULT_OK);
    }
    tasks.push_back(std::move(task));
  }

  // Receives until `done` holds for everything received so far (or the time is up).
  bool receiveUntil(const std::function<bool(const std::vector<TmView>&)>& done,
                    std::chrono::milliseconds timeout = testsupport::DEFAULT_TIMEOUT) {
    return client.receiveUntil(
        decoder,
        [&] {
          // Newly decoded packets are appended before `done` is asked, so the condition sees the
          // whole history of the test, not just this call. Conditions therefore tell telecommands
          // apart by sequence count.
          std::vector<TmView> more = decoder.take();
          received.insert(received.end(), more.begin(), more.end());
          return done(received);
        },
        timeout);
  }

  std::vector<std::unique_ptr<PeriodicPosixTask>> tasks;
  // Must be joined before the fixture is destroyed, as destroying a joinable std::thread ends the
  // program.
  std::thread serverThread;
  testsupport::LoopbackClient client;
  testsupport::TmStreamDecoder decoder;
  std::vector<TmView> received;
};

TEST_F(GroundLinkServicesTest, ConnectionAndEventTestsAnsweredOverTcp) {
  // Both telecommands go out in one send, so the server has to split the byte stream into packets
  // itself.
  Bytes both = encodeTc(17, 1, {}, 1);
  Bytes second = encodeTc(17, 128, {}, 2);
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(client.sendAll(both));

  ASSERT_TRUE(receiveUntil([](const std::vector<TmView>& tm) {
    return verificationSubservices(tm, seqCtrlOf(1)).size() == 2 &&
           verificationSubservices(tm, seqCtrlOf(2)).size() == 2 && !select(tm, 17, 2).empty() &&
           !select(tm, 17, 128).empty() && !select(tm, 5, 1).empty();
  })) << received.size()
      << " packets received";
  // Listens on after the condition holds; without this, surplus packets would go unnoticed and the
  // exact count below would prove little.
  client.receiveFor(decoder, 300ms);
  std::vector<TmView> late = decoder.take();
  received.insert(received.end(), late.begin(), late.end());

  // Two verification reports for each of the two telecommands, one 17/2, one 17/128 and one event
  // 5/1: 2 + 2 + 1 + 1 + 1 = 7.
  ASSERT_EQ(received.size(), 7u);
  EXPECT_EQ(verificationSubservices(received, seqCtrlOf(1)), (std::vector<uint8_t>{1, 7}));
  EXPECT_EQ(verificationSubservices(received, seqCtrlOf(2)), (std::vector<uint8_t>{1, 7}));
  TmView event = select(received, 5, 1).at(0);
  // Event reports hold the event id at byte 0, the reporting object at 2 and the two parameters at
  // 6 and 10.
  EXPECT_EQ(be16(event.sourceData, 0), 9700);
  EXPECT_EQ(be32(event.sourceData, 2), objects::PUS_SERVICE_17_TEST);
  EXPECT_EQ(be32(event.sourceData, 6), 1234u);
  EXPECT_EQ(be32(event.sourceData, 10), 5678u);
  // One sequence count for all telemetry, in the order of the stream.
  for (size_t i = 0; i < received.size(); i++) {
    EXPECT_TRUE(received[i].crcOk);
    EXPECT_EQ(received[i].apid, APID);
    EXPECT_EQ(received[i].seqCount, i);
  }
}

TEST_F(GroundLinkServicesTest, DisabledEventReportingOverTcp) {
  ASSERT_TRUE(client.sendAll(encodeTc(5, 6, {}, 1)));
  // Waits until 5/6 is completed. Services 5 and 17 run in different tasks, so an event sent for
  // at once could be reported before the disabling took effect.
  ASSERT_TRUE(receiveUntil([](const std::vector<TmView>& tm) {
    return verificationSubservices(tm, seqCtrlOf(1)).size() == 2;
  }));
  ASSERT_TRUE(client.sendAll(encodeTc(17, 128, {}, 2)));
  ASSERT_TRUE(receiveUntil([](const std::vector<TmView>& tm) {
    return verificationSubservices(tm, seqCtrlOf(2)).size() == 2 && !select(tm, 17, 128).empty();
  }));
  // The absence of an event can only be judged after giving it time to arrive; the 17/128 reply
  // alone does not show that none follows.
  client.receiveFor(decoder, 300ms);
  std::vector<TmView> late = decoder.take();
  received.insert(received.end(), late.begin(), late.end());
  EXPECT_TRUE(select(received, 5, 1).empty());

  ASSERT_TRUE(client.sendAll(encodeTc(5, 5, {}, 3)));
  ASSERT_TRUE(receiveUntil([](const std::vector<TmView>& tm) {
    return verificationSubservices(tm, seqCtrlOf(3)).size() == 2;
  }));
  ASSERT_TRUE(client.sendAll(encodeTc(17, 128, {}, 4)));
  ASSERT_TRUE(receiveUntil([](const std::vector<TmView>& tm) {
    return verificationSubservices(tm, seqCtrlOf(4)).size() == 2 && !select(tm, 5, 1).empty();
  }));
  // `received` still covers the whole test, so exactly one event also shows that the one raised
  // while reporting was off was dropped and not sent later.
  EXPECT_EQ(select(received, 5, 1).size(), 1u);
}

TEST_F(GroundLinkServicesTest, ClockSetOverTcp) {
  const std::string iso = "2023-06-01T10:20:30.500Z";
  ASSERT_TRUE(client.sendAll(encodeTc(9, 128, Bytes(iso.begin(), iso.end()), 1)));
  ASSERT_TRUE(receiveUntil([](const std::vector<TmView>& tm) {
    return verificationSubservices(tm, seqCtrlOf(1)).size() == 2 && !select(tm, 5, 1).empty();
  }));
  EXPECT_EQ(verificationSubservices(received, seqCtrlOf(1)), (std::vector<uint8_t>{1, 7}));
  EXPECT_EQ(be16(select(received, 5, 1).at(0).sourceData, 0), 8900);
  // 10:20:30 UTC on 1 June 2023 is 1685577600 + 37230 = 1685614830 seconds after the epoch; the
  // half second is in tv_nsec and not checked here.
  EXPECT_EQ(ClockSeamRecorder::lastWritten().tv_sec, 1685614830);

  ASSERT_TRUE(client.sendAll(encodeTc(9, 128, {0x60, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4}, 2)));
  ASSERT_TRUE(receiveUntil([](const std::vector<TmView>& tm) {
    return verificationSubservices(tm, seqCtrlOf(2)).size() == 2 && !select(tm, 5, 2).empty();
  }));
  TmView failure = select(received, 1, 8).at(0);
  // The failure code follows the four bytes that identify the telecommand. The same code returns
  // as the first parameter of the 5/2 event, at byte 6.
  EXPECT_EQ(be16(failure.sourceData, 4), 0x1000);
  EXPECT_EQ(be32(select(received, 5, 2).at(0).sourceData, 6), 0x1000u);
  // Still the one write of the first telecommand: the refused time never reached the clock.
  EXPECT_EQ(ClockSeamRecorder::writes(), 1);
  // The ground heard the failure, so the capture holds it too.
  EXPECT_EQ(
      capture.takeOf(objects::PUS_SERVICE_9_TIME_MGMT, {Service9TimeManagement::CLOCK_SET_FAILURE}),
      (std::vector<testsupport::SeenEvent>{
          {Service9TimeManagement::CLOCK_SET_FAILURE, 0x1000, 0}}));
}

}  // namespace
