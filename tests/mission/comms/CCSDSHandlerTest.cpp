/*
 * Exercises the space link's transmit side on the host: commands, events and telemetry packets
 * enter through message queues, handler.performOperation() runs one cycle, and the outcome is read
 * back from register words, recorded line changes, the encoder simulator and reply messages. The
 * fixture wires four virtual channels to simulated hardware and a manual clock, so the transmitter
 * time-out moves only when a test advances it. Two further tests build the handler by hand, one
 * with register windows that cannot be mapped and one with its collaborators added step by step.
 * Fixture tests must end with both stores empty, which exposes packets or command data that were
 * not released.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/parameters/ParameterMessage.h"
#include "mission/comms/AxiPtmeConfig.h"
#include "mission/comms/CCSDSHandler.h"
#include "mission/comms/PapbVcInterface.h"
#include "mission/comms/Ptme.h"
#include "mission/comms/PtmeConfig.h"
#include "sim/ptme/PtmeSimulator.h"
#include "tests/mission/comms/SpaceLinkRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/EndOfTestChecks.h"
#include "tests/support/ManualUptime.h"
#include "tests/support/StoreCounts.h"

using spacelinktest::SpaceLinkRig;
using testsupport::CaptureStdout;
using testsupport::ManualUptime;
using ::testing::Contains;

namespace {

// Tests advance the manual clock in fractions of this value, so changing it keeps them valid as
// long as it divides evenly by two.
constexpr uint32_t TIMEOUT_MS = 1000;
constexpr ObjectId REPORTER = 0x50000700;

using testsupport::logLines;

using spacelinktest::TcDestination;

using testsupport::storeIsEmpty;

// The space link's downlink objects as the factory builds them, on the host's files and
// lines, with the encoder simulator answering the busy lines.
class CCSDSHandlerTest : public ::testing::Test {
 protected:
  // Member initialisers run before this body, so the handler is constructed before the manual
  // clock is installed but initialised after it, in SetUp.
  CCSDSHandlerTest() { ManualUptime::install(100000); }
  ~CCSDSHandlerTest() override {
    ManualUptime::uninstall();
    // The fixture holds this queue through a plain pointer, so it has to hand it back itself; this
    // happens before the members are destroyed.
    QueueFactory::singleton()->destroyMessageQueue(commander);
  }

  // Wires the objects, then initialises them. A failing ASSERT leaves this method and the test
  // body is skipped, but TearDown still runs.
  void SetUp() override {
    for (uint8_t vc = 0; vc < 4; vc++) {
      // Busy and empty line ids each advance by two per channel, so channel 3 uses the ids 6 above
      // those of channel 0.
      papb.push_back(std::make_unique<PapbVcInterface>(
          &rig.gpio, static_cast<GpioId>(gpioIds::PAPB_BUSY_SIGNAL_VC0 + 2 * vc),
          static_cast<GpioId>(gpioIds::PAPB_EMPTY_SIGNAL_VC0 + 2 * vc), "/dev/uio1", vc));
      // Ptme and the handler get plain pointers. The objects sit on the heap behind unique_ptr, so
      // these pointers stay valid when the vectors grow.
      ptme.addVcInterface(vc, papb.back().get());
      channels.push_back(std::make_unique<VirtualChannel>(vc, 50, objects::CCSDS_HANDLER));
      handler.addVirtualChannel(vc, channels.back().get());
    }
    // All three low bits are set before the handler initialises, so that a test can see which of
    // them initialisation clears.
    setReg(4, 0x7);
    // Initialised in object id order, as the object manager does.
    ASSERT_EQ(axi.initialize(), RESULT_OK);
    ASSERT_EQ(config.initialize(), RESULT_OK);
    ASSERT_EQ(eventManager.initialize(), RESULT_OK);
    ASSERT_EQ(ptme.initialize(), RESULT_OK);
    ASSERT_EQ(handler.initialize(), RESULT_OK);
    std::string error;
    ASSERT_TRUE(simulator.start(error)) << error;
    // Drops any level changes recorded during initialisation, so the first txChanges() call
    // reports only what the test itself caused.
    rig.chips.clearChanges();
  }
  void TearDown() override {
    simulator.stop();
    // One more cycle lets the handler take whatever a test left in its queues, so that only
    // entries that were really lost remain in the stores.
    handler.performOperation();
    // Replies nobody read may still refer to store entries; clearCommand() releases them before
    // the stores are counted.
    CommandMessage leftover;
    while (commander->receiveMessage(&leftover) == RESULT_OK) leftover.clearCommand();
    testsupport::expectNoStoreElementLeft({{"TM", &tmStore}, {"IPC", &ipcStore}});
  }

  // Reads a configuration register from the file behind the device. A UIO device exposes map N at
  // N pages into the file, so 4 pages matches the map number 4 given to AxiPtmeConfig.
  uint32_t reg(size_t offset) {
    return rig.fileWord("/dev/uio1", 4 * SpaceLinkRig::page() + offset);
  }
  void setReg(size_t offset, uint32_t value) {
    rig.writeFileWord("/dev/uio1", 4 * SpaceLinkRig::page() + offset, value);
  }

  // One telemetry packet into a channel's queue, as the funnel would send it.
  void sendPacket(uint8_t vc, std::vector<uint8_t> bytes) {
    StoreId id = INVALID_STORE_ID;
    // A failing ASSERT only returns from this helper; the calling test carries on.
    ASSERT_EQ(tmStore.storeData(&id, bytes.data(), bytes.size()), RESULT_OK);
    TmTcMessage message(id);
    ASSERT_EQ(commander->sendFrom(handler.getReportReceptionQueue(vc), &message,
                                  commander->getQueueId()),
              RESULT_OK);
  }

  // Sends an action and runs one cycle; returns the reply's command id and parameter 2.
  std::pair<CommandId, uint32_t> action(ActionId id, std::vector<uint8_t> data = {}) {
    // Service 8 stores the parameters even when there are none.
    StoreId storeId = INVALID_STORE_ID;
    ipcStore.storeData(&storeId, data.data(), data.size());
    CommandMessage command;
    ActionMessage::setCommand(&command, id, storeId);
    commander->sendFrom(handler.getCommandQueueId(), &command, commander->getQueueId());
    // This is a full cycle, so besides the command it also handles waiting packets, pending events
    // and an expired time-out.
    handler.performOperation();
    CommandMessage reply;
    // {0, 0} means no reply arrived. Only one reply is taken per call, so a test that leaves one
    // unread would get that older one here next time.
    if (commander->receiveMessage(&reply) != RESULT_OK) return {0, 0};
    return {reply.getCommandId(), reply.getParameter2()};
  }

  // Passes an event through the event manager, which forwards it to its listeners when it runs.
  // The handler reacts only at its own next performOperation(), so callers have to run that as
  // well.
  void raise(Event event) {
    EventMessage message(event, REPORTER, 0, 0);
    EventManagerIF::triggerEvent(&message);
    eventManager.performOperation(0);
  }

  // Levels driven onto the two TX enables since the last look, as (line name, level).
  std::vector<std::pair<std::string, int>> txChanges() {
    std::vector<std::pair<std::string, int>> seen;
    char chip[64]{};
    unsigned int clock = 0;
    unsigned int data = 0;
    platform::SimulatedGpioChips::seam().ctxlessFindLine("tx_clock_enable_ltc2872", chip,
                                                         sizeof(chip), &clock);
    // This lookup writes into the same chip buffer as the one before, so the filter below relies
    // on both enable lines being on one chip.
    platform::SimulatedGpioChips::seam().ctxlessFindLine("tx_data_enable_ltc2872", chip,
                                                         sizeof(chip), &data);
    // Changes are kept in the order they were recorded, which lets tests check that the clock line
    // switches before the data line.
    for (const platform::GpioLineChange& change : rig.chips.changes()) {
      if (change.chip != chip) continue;
      if (change.offset == clock) seen.emplace_back("clock", change.level);
      if (change.offset == data) seen.emplace_back("data", change.level);
    }
    // Emptying the record makes each call report only the changes since the previous one.
    rig.chips.clearChanges();
    return seen;
  }

  // True only if every channel and the handler itself agree with the argument. A mixed state gives
  // false for both up and down, so channelsLinked(false) is stricter than !channelsLinked(true).
  bool channelsLinked(bool up) {
    for (auto& channel : channels) {
      if (channel->getLinkState() != up) return false;
    }
    return handler.getLinkState() == up;
  }

  // Members are built in this order and destroyed in reverse: the rig and the stores come first
  // because the objects below use them, and so they also outlive those objects.
  SpaceLinkRig rig;
  PoolManager tmStore{objects::TM_STORE, PoolConfiguration{{8, 32}, {4, 256}}};
  PoolManager ipcStore{objects::IPC_STORE, PoolConfiguration{{8, 16}, {4, 64}}};
  EventManager eventManager{objects::EVENT_MANAGER};
  TcDestination tcDestination{objects::CCSDS_PACKET_DISTRIBUTOR};
  std::vector<std::unique_ptr<PapbVcInterface>> papb;
  Ptme ptme{objects::PTME};
  AxiPtmeConfig axi{objects::AXI_PTME_CONFIG, "/dev/uio1", 4};
  PtmeConfig config{objects::PTME_CONFIG, &axi};
  std::vector<std::unique_ptr<VirtualChannel>> channels;
  CCSDSHandler handler{objects::CCSDS_HANDLER, objects::PTME, objects::CCSDS_PACKET_DISTRIBUTOR,
                       &config, &rig.gpio, gpioIds::RS485_EN_TX_CLOCK, gpioIds::RS485_EN_TX_DATA,
                       TIMEOUT_MS};
  // Held here and not in the test body because TearDown runs another handler cycle after the
  // body's locals are gone.
  std::unique_ptr<VirtualChannel> spare;
  ptmesim::PtmeSimulator simulator;
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
};

using Changes = std::vector<std::pair<std::string, int>>;

}  // namespace

// The register goes from 0x7 (binary 111) to 0x5 (binary 101): initialisation clears bit 1 and
// leaves its neighbours alone. Both enable lines start low, so the transmitter is off until asked
// for.
TEST_F(CCSDSHandlerTest, StartsOffWithBitOneClearedAndTheDistributorsQueue) {
  EXPECT_EQ(reg(4), 0x5u);
  EXPECT_TRUE(channelsLinked(false));
  EXPECT_EQ(rig.level("tx_clock_enable_ltc2872"), 0);
  EXPECT_EQ(rig.level("tx_data_enable_ltc2872"), 0);
  EXPECT_EQ(handler.getTcQueueId(), tcDestination.getTcQueueId());
  EXPECT_EQ(handler.getRoutingKey(), 0u);
}

// Line levels, link state and packets through on, time-out, lock event and off.
TEST_F(CCSDSHandlerTest, TransmitterOverTime) {
  // With the link down the packet is taken from the queue and counted as dropped; it does not wait
  // for the transmitter to come on.
  sendPacket(0, {1, 2, 3});
  handler.performOperation();
  EXPECT_EQ(channels[0]->droppedWhileLinkDown(), 1u);
  EXPECT_TRUE(simulator.packets().empty());

  // A lock event while off switches it on, clock line first.
  raise(pdecEvents::BIT_LOCK_PDEC);
  handler.performOperation();
  EXPECT_EQ(txChanges(), (Changes{{"clock", 1}, {"data", 1}}));
  EXPECT_TRUE(channelsLinked(true));
  sendPacket(0, {4, 5});
  handler.performOperation();
  // ASSERT rather than EXPECT, because the next line indexes the first packet.
  ASSERT_EQ(simulator.packets().size(), 1u);
  EXPECT_EQ(simulator.packets()[0].bytes, (std::vector<uint8_t>{4, 5}));

  // While on, neither the event nor the action changes anything.
  ManualUptime::advanceMs(TIMEOUT_MS / 2);
  raise(pdecEvents::BIT_LOCK_PDEC);
  raise(pdecEvents::CARRIER_LOCK);
  handler.performOperation();
  EXPECT_EQ(action(CCSDSHandler::TRANSMITTER_ON).first, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_TRUE(txChanges().empty());

  // The time-out switches it off at the first cycle after expiry.
  ManualUptime::advanceMs(TIMEOUT_MS / 2);
  handler.performOperation();
  EXPECT_EQ(txChanges(), (Changes{{"clock", 0}, {"data", 0}}));
  EXPECT_TRUE(channelsLinked(false));
  sendPacket(1, {6});
  handler.performOperation();
  EXPECT_EQ(simulator.packets().size(), 1u);
  EXPECT_EQ(channels[1]->droppedWhileLinkDown(), 1u);

  // On by command: the link is up again and the packets go out.
  EXPECT_EQ(action(CCSDSHandler::TRANSMITTER_ON).first,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_EQ(txChanges(), (Changes{{"clock", 1}, {"data", 1}}));
  EXPECT_TRUE(channelsLinked(true));
  sendPacket(1, {7});
  handler.performOperation();
  EXPECT_EQ(simulator.packets().size(), 2u);

  // Off by command at any time.
  ManualUptime::advanceMs(10);
  EXPECT_EQ(action(CCSDSHandler::TRANSMITTER_OFF).first,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  EXPECT_EQ(txChanges(), (Changes{{"clock", 0}, {"data", 0}}));
  EXPECT_TRUE(channelsLinked(false));
  // Off stays off: no second switching at the time-out.
  ManualUptime::advanceMs(2 * TIMEOUT_MS);
  handler.performOperation();
  EXPECT_TRUE(txChanges().empty());
}

// Five packets on one channel; the second fails. Busy before its first byte: it stays and goes
// first next cycle. Busy inside it: it is dropped, the rest waits.
TEST_F(CCSDSHandlerTest, DrainWithTheSecondOfFiveFailing) {
  // The clock is not advanced in this test, so the transmitter stays on through both cases.
  EXPECT_EQ(action(CCSDSHandler::TRANSMITTER_ON).first,
            ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  struct Case {
    const char* name;
    uint32_t readyReads;  // reads before the busy one: packet 1 takes 4 (start, 2 bytes, end)
    size_t writtenFirstCycle;
    size_t lostPackets;
  };
  // With 4 ready reads the fifth, the start of packet 2, is busy, so nothing of it has been
  // written and it can be kept. With 5, the start succeeds and the sixth read, for its first byte,
  // is busy, so the packet is already open and is given up.
  const Case cases[] = {{"busy at the start of the second", 4, 1, 0},
                        {"busy inside the second", 5, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulator's list and the failure counter keep growing across the cases, so each case
    // compares against its own starting values.
    size_t before = simulator.packets().size();
    uint32_t failuresBefore = channels[2]->failedPackets();
    for (uint8_t i = 0; i < 5; i++) sendPacket(2, {static_cast<uint8_t>(0x10 + i), 0xEE});
    simulator.holdBusy(2, c.readyReads, 1);
    handler.performOperation();
    std::vector<ptmesim::Packet> packets = simulator.packets();
    size_t complete = 0;
    for (size_t i = before; i < packets.size(); i++) complete += packets[i].complete ? 1 : 0;
    EXPECT_EQ(complete, c.writtenFirstCycle);
    // The packets still waiting keep their store entries until a later cycle sends them.
    EXPECT_FALSE(storeIsEmpty(tmStore));
    handler.performOperation();
    simulator.packets();
    // The aborted packet shows when the next one starts.
    packets = simulator.packets();
    std::vector<uint8_t> firstBytes;
    for (size_t i = before; i < packets.size(); i++) {
      // An aborted packet may hold no bytes at all, so the first byte is read only from complete
      // ones.
      if (packets[i].complete) firstBytes.push_back(packets[i].bytes[0]);
    }
    std::vector<uint8_t> expected{0x10, 0x11, 0x12, 0x13, 0x14};
    // The second case loses 0x11 and nothing else, so the order of the rest is kept.
    if (c.lostPackets > 0) expected.erase(expected.begin() + 1);
    EXPECT_EQ(firstBytes, expected);
    EXPECT_EQ(channels[2]->failedPackets() - failuresBefore, c.lostPackets);
    // Dropped packets must release their store entry just like sent ones.
    EXPECT_TRUE(storeIsEmpty(tmStore));
  }
}

TEST_F(CCSDSHandlerTest, ActionTable) {
  struct Case {
    ActionId id;
    std::vector<uint8_t> data;
    CommandId reply;
    uint32_t code;
    size_t offset;  // register looked at
    uint32_t value;
  };
  const CommandId done = ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS;
  const CommandId refused = ActionMessage::ACTION_REPLY_STEP_FAILURE;
  // Rows run in order on the same registers, each starting from what the last one left. The
  // parameter is a big-endian rate: 00 01 86 A0 is 100000 and gives 199 again after the 39 for 500
  // kbps. Three bytes, or 00 01 2F FD (77821), are refused and 199 stays. The bit rows go 0x5,
  // 0x4, 0x6, 0x7, 0x5, and the unknown action 9 changes nothing.
  const Case cases[] = {
      {CCSDSHandler::RATE_100_KBPS, {}, done, 0x3303, 0, 199},
      {CCSDSHandler::RATE_500_KBPS, {}, done, 0x3303, 0, 39},
      {CCSDSHandler::RATE_FROM_PARAMETER, {0x00, 0x01, 0x86, 0xA0}, done, 0x3303, 0, 199},
      {CCSDSHandler::RATE_FROM_PARAMETER, {0x00, 0x01, 0x86}, refused, 0x61A1, 0, 199},
      {CCSDSHandler::RATE_FROM_PARAMETER, {0x00, 0x01, 0x2F, 0xFD}, refused, 0x61A0, 0, 199},
      {CCSDSHandler::CONFIG_BIT_0_CLEAR, {}, done, 0x3303, 4, 0x4},
      {CCSDSHandler::CONFIG_BIT_1_SET, {}, done, 0x3303, 4, 0x6},
      {CCSDSHandler::CONFIG_BIT_0_SET, {}, done, 0x3303, 4, 0x7},
      {CCSDSHandler::CONFIG_BIT_1_CLEAR, {}, done, 0x3303, 4, 0x5},
      {9, {}, refused, 0x60A0, 4, 0x5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto [reply, code] = action(c.id, c.data);
    EXPECT_EQ(reply, c.reply);
    // Only the low 16 bits of the reply's second parameter are compared.
    EXPECT_EQ(code & 0xFFFF, c.code);
    EXPECT_EQ(reg(c.offset), c.value);
  }
}

TEST_F(CCSDSHandlerTest, CommandsNobodyTakesAreClearedAndRejected) {
  // A raw device command carries an IPC store entry; it must not stay behind.
  StoreId raw = INVALID_STORE_ID;
  uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_EQ(ipcStore.storeData(&raw, bytes, sizeof(bytes)), RESULT_OK);
  CommandMessage command;
  DeviceHandlerMessage::setDeviceHandlerRawCommandMessage(&command, raw);
  commander->sendFrom(handler.getCommandQueueId(), &command, commander->getQueueId());
  handler.performOperation();
  CommandMessage reply;
  ASSERT_EQ(commander->receiveMessage(&reply), RESULT_OK);
  CommandId rejected = 0;
  // The rejection reply carries both the reason and the id of the refused command.
  EXPECT_EQ(reply.getRejectionReason(&rejected), CommandMessageIF::COMMAND_UNKNOWN);
  EXPECT_EQ(rejected, DeviceHandlerMessage::DEVICE_CMD_RAW);
  EXPECT_TRUE(storeIsEmpty(ipcStore));
  // The handler has no parameters: a dump is refused, not answered with nothing.
  ParameterMessage::setParameterDumpCommand(&command, 0x00010000);
  commander->sendFrom(handler.getCommandQueueId(), &command, commander->getQueueId());
  handler.performOperation();
  ASSERT_EQ(commander->receiveMessage(&reply), RESULT_OK);
  EXPECT_EQ(reply.getRejectionReason(), HasParametersIF::PARAMETER_UNIQUE_ID_UNKNOWN);
}

TEST_F(CCSDSHandlerTest, ChannelIdsForTelemetry) {
  // The handler keeps what it was given: the channel lives as long as the fixture.
  spare = std::make_unique<VirtualChannel>(4, 5, objects::CCSDS_HANDLER);
  CaptureStdout capture;
  handler.addVirtualChannel(4, spare.get());
  handler.addVirtualChannel(5, spare.get());
  // Channel 1 is already taken. The queue check below shows that the first registration stays in
  // force.
  handler.addVirtualChannel(1, spare.get());
  handler.addVirtualChannel(2, nullptr);
  EXPECT_EQ(handler.getReportReceptionQueue(4), NO_QUEUE);
  EXPECT_EQ(handler.getReportReceptionQueue(1), channels[1]->getReportReceptionQueue());
  // Called without an argument, it falls back to channel 0.
  EXPECT_EQ(handler.getReportReceptionQueue(), channels[0]->getReportReceptionQueue());
  std::vector<std::string> lines = logLines(capture.text());
  EXPECT_THAT(lines, Contains("DEBUG: CCSDSHandler::getReportReceptionQueue: Invalid virtual "
                              "channel requested"));
  EXPECT_THAT(lines, Contains("WARNING: CCSDSHandler::addVirtualChannel: Invalid virtual channel ID"));
  EXPECT_THAT(lines, Contains("WARNING: CCSDSHandler::addVirtualChannel: Failed to add virtual "
                              "channel to virtual channel map"));
  EXPECT_THAT(lines, Contains("WARNING: CCSDSHandler::addVirtualChannel: Invalid virtual channel "
                              "interface"));
}

// Without the encoder's windows the handler still comes up, refuses the configuration actions
// and loses (counts) packets; nothing is touched.
TEST(CCSDSHandlerUnmapped, RefusesWithoutWindows) {
  ManualUptime::install(5000);
  SpaceLinkRig rig;
  PoolManager tmStore{objects::TM_STORE, PoolConfiguration{{8, 32}}};
  PoolManager ipcStore{objects::IPC_STORE, PoolConfiguration{{8, 16}}};
  EventManager eventManager{objects::EVENT_MANAGER};
  TcDestination tcDestination{objects::CCSDS_PACKET_DISTRIBUTOR};
  // uio5 does not exist.
  PapbVcInterface papb(&rig.gpio, gpioIds::PAPB_BUSY_SIGNAL_VC0, gpioIds::PAPB_EMPTY_SIGNAL_VC0,
                       "/dev/uio5", 0);
  Ptme ptme{objects::PTME};
  ptme.addVcInterface(0, &papb);
  AxiPtmeConfig axi{objects::AXI_PTME_CONFIG, "/dev/uio5", 4};
  PtmeConfig config{objects::PTME_CONFIG, &axi};
  VirtualChannel channel(0, 5, objects::CCSDS_HANDLER);
  CCSDSHandler handler{objects::CCSDS_HANDLER, objects::PTME, objects::CCSDS_PACKET_DISTRIBUTOR,
                       &config, &rig.gpio, gpioIds::RS485_EN_TX_CLOCK, gpioIds::RS485_EN_TX_DATA,
                       TIMEOUT_MS};
  handler.addVirtualChannel(0, &channel);
  // Only the block that needs the mapping reports the failure; the objects built on top of it
  // still initialise.
  EXPECT_NE(axi.initialize(), RESULT_OK);
  EXPECT_EQ(config.initialize(), RESULT_OK);
  EXPECT_EQ(ptme.initialize(), RESULT_OK);
  CaptureStdout capture;
  // Clearing bit 1 needs a register read, which fails and logs a warning, yet initialisation still
  // succeeds.
  EXPECT_EQ(handler.initialize(), RESULT_OK);
  EXPECT_THAT(logLines(capture.text()),
              Contains("WARNING: AxiPtmeConfig::readReg: Configuration block not mapped"));
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(5);
  CommandMessage command;
  StoreId none = INVALID_STORE_ID;
  ipcStore.storeData(&none, nullptr, 0);
  ActionMessage::setCommand(&command, CCSDSHandler::TRANSMITTER_ON, none);
  commander->sendFrom(handler.getCommandQueueId(), &command, commander->getQueueId());
  handler.performOperation();
  // The first command used up its store entry, so the second needs one of its own.
  ipcStore.storeData(&none, nullptr, 0);
  ActionMessage::setCommand(&command, CCSDSHandler::RATE_500_KBPS, none);
  commander->sendFrom(handler.getCommandQueueId(), &command, commander->getQueueId());
  handler.performOperation();
  CommandMessage reply;
  // Replies come in the order the commands were sent: switching on needs only the two lines and
  // succeeds, while the rate needs the register and fails.
  ASSERT_EQ(commander->receiveMessage(&reply), RESULT_OK);
  EXPECT_EQ(reply.getCommandId(), ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  ASSERT_EQ(commander->receiveMessage(&reply), RESULT_OK);
  EXPECT_EQ(reply.getCommandId(), ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(ActionMessage::getReturnCode(&reply), RESULT_FAILED);
  StoreId id = INVALID_STORE_ID;
  uint8_t byte = 9;
  ASSERT_EQ(tmStore.storeData(&id, &byte, 1), RESULT_OK);
  TmTcMessage message(id);
  commander->sendFrom(handler.getReportReceptionQueue(0), &message, commander->getQueueId());
  handler.performOperation();
  // The link is up by now, so the packet is not dropped for a missing link; it reaches the
  // unmapped interface, fails there, and its store entry is still released.
  EXPECT_EQ(channel.failedPackets(), 1u);
  EXPECT_TRUE(storeIsEmpty(tmStore));
  QueueFactory::singleton()->destroyMessageQueue(commander);
  ManualUptime::uninstall();
}

// The collaborators are created one by one between repeated initialize() calls. Each new object
// moves the failure on to the next check: PTME, then distributor, then event manager, then
// configuration. Constructing an object is enough for the lookup to find it.
TEST(CCSDSHandlerInit, MissingCollaboratorsAreReported) {
  PoolManager tmStore{objects::TM_STORE, PoolConfiguration{{8, 32}}};
  PoolManager ipcStore{objects::IPC_STORE, PoolConfiguration{{8, 16}}};
  CCSDSHandler handler{objects::CCSDS_HANDLER, objects::PTME, objects::CCSDS_PACKET_DISTRIBUTOR,
                       nullptr, nullptr, gpioIds::RS485_EN_TX_CLOCK, gpioIds::RS485_EN_TX_DATA,
                       TIMEOUT_MS};
  {
    // A separate capture for each attempt keeps messages of an earlier attempt from satisfying a
    // later check.
    CaptureStdout capture;
    EXPECT_EQ(handler.initialize(), ObjectManagerIF::OBJECT_MISSING);
    EXPECT_THAT(logLines(capture.text()), Contains("WARNING: Invalid PTME object"));
  }
  Ptme ptme{objects::PTME};
  {
    CaptureStdout capture;
    EXPECT_EQ(handler.initialize(), ObjectManagerIF::OBJECT_MISSING);
    EXPECT_THAT(logLines(capture.text()),
                Contains("ERROR: CCSDSHandler::initialize: Invalid TC Distributor object"));
  }
  TcDestination tcDestination{objects::CCSDS_PACKET_DISTRIBUTOR};
  {
    CaptureStdout capture;
    EXPECT_EQ(handler.initialize(), ObjectManagerIF::OBJECT_MISSING);
    EXPECT_THAT(logLines(capture.text()),
                Contains("ERROR: CCSDSHandler::initialize: Invalid event manager"));
  }
  EventManager eventManager{objects::EVENT_MANAGER};
  // No PtmeConfig at all.
  EXPECT_EQ(handler.initialize(), ObjectManagerIF::OBJECT_MISSING);
  // Actions that need it are refused, the others still work; nothing crashes.
  EXPECT_EQ(handler.executeActionCommand(CCSDSHandler::RATE_100_KBPS, NO_QUEUE, nullptr, 0),
            ObjectManagerIF::OBJECT_MISSING);
  // The handler was given no GPIO interface either, and switching off still completes.
  EXPECT_EQ(handler.executeActionCommand(CCSDSHandler::TRANSMITTER_OFF, NO_QUEUE, nullptr, 0),
            HasActionsIF::EXECUTION_COMPLETE);
  // A cycle still returns RESULT_OK although no initialize() call succeeded.
  EXPECT_EQ(handler.performOperation(), RESULT_OK);
}
