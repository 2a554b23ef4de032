/*
 * Commands health states through service 201 and checks the verification reports, the health table
 * and the event telemetry. A telecommand goes through the rig to the service and on to a target's
 * queue; the target's health helper takes the message or the target rejects it, and the reply
 * closes the command. One target accepts the faulty states and one refuses them. Time comes from a
 * manual clock, so the time-out can be reached by advancing it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/health/HealthHelper.h"
#include "framework/fdir/health/HealthMessage.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/tmtc/pus/CService201HealthCommanding.h"
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/CaptureStdout.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::encodeTc;
using testsupport::putBe32;

namespace {

constexpr ObjectId DEVICE = 0x44000301;
constexpr ObjectId SUBSYSTEM = 0x73000301;
// An object of the rig without health.
constexpr ObjectId NOT_A_HEALTH_TARGET = 0x53000017;

// An object with a real health helper in the health table. Like a device handler it rejects a
// command that no helper takes; like a subsystem it may refuse the faulty states.
class HealthTarget : public SystemObject, public HasHealthIF, public ExecutableObjectIF {
 public:
  HealthTarget(ObjectId id, bool refusesFaulty)
      : SystemObject(id),
        refusesFaulty(refusesFaulty),
        queue(QueueFactory::singleton()->newMessageQueue(5)),
        helper(this, id) {}
  ~HealthTarget() override { QueueFactory::singleton()->destroyMessageQueue(queue); }

  ReturnCode initialize() override { return helper.initialize(); }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  // A refused faulty state returns before applyHealth(), so the table keeps the old health; other
  // states go on to the helper.
  ReturnCode setHealthState(HealthState health) override {
    if (refusesFaulty && (health == HEALTH_FAULTY || health == HEALTH_FAULTY_PERMANENTLY)) {
      return HEALTH_STATE_REJECTED;
    }
    return helper.applyHealth(health);
  }
  HealthState getHealthState() override { return helper.getHealth(); }

  ReturnCode performOperation(uint8_t) override {
    CommandMessage command;
    while (queue->receiveMessage(&command) == RESULT_OK) {
      // Recorded before the dispatch, so commands that end in a rejection are listed too.
      received.push_back(command.getCommandId());
      if (helper.dispatchHealthMessage(&command) == RESULT_OK) {
        continue;
      }
      CommandMessage reply;
      reply.setRejection(CommandMessageIF::COMMAND_UNKNOWN, command.getCommandId());
      queue->sendFrom(command.getSenderId(), &reply, queue->getQueueId());
      // Cleared last, because the rejection above still needs the command's id and sender.
      command.clearCommand();
    }
    return RESULT_OK;
  }

  std::vector<CommandId> received;

 private:
  bool refusesFaulty;
  MessageQueueIF* queue;
  HealthHelper helper;
};

// Four bytes of object id, plus one of health when given: DEVICE with health 5 gives 44 00 03 01
// 05. Without it the packet suits the announce subservices, or tests a missing health.
Bytes healthData(ObjectId target, std::optional<uint8_t> health = std::nullopt) {
  Bytes data;
  putBe32(data, target);
  if (health) {
    data.push_back(*health);
  }
  return data;
}

class Service201Test : public ServiceTest {
 protected:
  void SetUp() override {
    // The manual clock goes in before the rig and service are built, so no time is taken from the
    // real one. The health table is set up before the targets, whose helpers are initialised in
    // initializeAll().
    ManualUptime::install(1000);
    buildRig();
    useHealthTable();
    service = add<CService201HealthCommanding>(objects::PUS_SERVICE_201_HEALTH, APID, 201, 4, 60);
    watchOpenCommands(service);
    device = add<HealthTarget>(DEVICE, false);
    subsystem = add<HealthTarget>(SUBSYSTEM, true);
    rig->initializeAll();
  }

  void TearDown() override {
    // The fixture is torn down first, while the manual clock is still installed.
    ServiceTest::TearDown();
    ManualUptime::uninstall();
  }

  std::vector<TmView> command(uint8_t subservice, const Bytes& data, uint16_t count) {
    rig->sendTc(encodeTc(201, subservice, data, count));
    return rig->runUntilQuiet();
  }

  CService201HealthCommanding* service = nullptr;
  HealthTarget* device = nullptr;
  HealthTarget* subsystem = nullptr;
};

TEST_F(Service201Test, SetHealthCompletesAndIsInTheTable) {
  // Bytes after the health are ignored.
  Bytes data = healthData(DEVICE, HEALTH_EXTERNALLY_CONTROLLED);
  data.push_back(0x99);
  std::vector<TmView> tm = command(1, data, 1);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(healthTable->getHealthOf(DEVICE), HEALTH_EXTERNALLY_CONTROLLED);
  EXPECT_EQ(device->received, (std::vector<CommandId>{HealthMessage::HEALTH_CMD_SET}));
  // The change is announced as an event.
  std::vector<TmView> events = select(tm, 5, 1);
  ASSERT_EQ(events.size(), 1u);
  // The reporting object's id starts at offset 2 of the event report.
  EXPECT_EQ(be32(events[0].sourceData, 2), DEVICE);
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(Service201Test, FaultyToADeviceCompletesToASubsystemFailsWithItsReason) {
  std::vector<TmView> tm = command(1, healthData(SUBSYSTEM, HEALTH_FAULTY), 2);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(2)), (std::vector<uint8_t>{1, 3, 8}));
  const TmView failure = select(tm, 1, 8).at(0);
  EXPECT_EQ(failureCode(failure), 0x1702);
  // The refusal left the table at its starting value.
  EXPECT_EQ(healthTable->getHealthOf(SUBSYSTEM), HEALTH_OK);

  tm = command(1, healthData(DEVICE, HEALTH_FAULTY), 3);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(3)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(healthTable->getHealthOf(DEVICE), HEALTH_FAULTY);
}

TEST_F(Service201Test, AnnounceRaisesTheEventAndTimesOutWithoutReply) {
  std::vector<TmView> tm = command(3, healthData(DEVICE), 4);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(4)), (std::vector<uint8_t>{1, 3}));
  EXPECT_EQ(select(tm, 5, 1).size(), 1u);
  EXPECT_EQ(device->received, (std::vector<CommandId>{HealthMessage::HEALTH_CMD_ANNOUNCE}));
  // 59 s lie inside the 60 s limit and bring no packet; 2 s more make 61 s and close the command.
  ManualUptime::advanceMs(59000);
  EXPECT_TRUE(rig->cycle().empty());
  ManualUptime::advanceMs(2000);
  tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(4)), (std::vector<uint8_t>{8}));
  EXPECT_EQ(failureCode(select(tm, 1, 8).at(0)), 0x1D05);
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(Service201Test, AnnounceAllToADeviceIsRejectedAsUnknown) {
  std::vector<TmView> tm = command(4, healthData(DEVICE), 5);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(5)), (std::vector<uint8_t>{1, 3, 8}));
  const TmView failure = select(tm, 1, 8).at(0);
  EXPECT_EQ(failureCode(failure), 0x0F01);
  // Service 201 judges rejections itself, so the rejected command is not a failure parameter.
  EXPECT_EQ(be32(failure.sourceData, 6), 0u);
  // The target did get the command: the rejection comes from its performOperation(), not from the
  // service.
  EXPECT_EQ(device->received, (std::vector<CommandId>{0x0203}));
}

TEST_F(Service201Test, BadTelecommandsFailToStart) {
  // Under four bytes there is no object id, which gives 0x2005; an id without a health byte gives
  // 0x1402 for subservice 1.
  rig->expectRefusedAtStart(
      201,
      {
          {"subservice 2", 2, healthData(DEVICE, 1), 0x1D02, true},
          {"subservice 0", 0, healthData(DEVICE, 1), 0x1D02, false},
          {"no data", 1, Bytes{}, 0x2005, false},
          {"three bytes", 3, Bytes{0x44, 0x00, 0x03}, 0x2005, false},
          {"no health", 1, healthData(DEVICE), 0x1402, false},
          {"unknown object", 1, healthData(0x44000999, 1), 0x2006, false},
          {"object without health", 3, healthData(NOT_A_HEALTH_TARGET), 0x2006, false},
          // Unknown states never reach the target.
          {"health 5", 1, healthData(DEVICE, 5), 0x1702, false},
          {"health 0xFF", 1, healthData(DEVICE, 0xFF), 0x1702, false},
      },
      20, "Invalid Subservice");
  // A target's own refusal has the same code 0x1702, so the empty list is what shows that the
  // service stopped the unknown states itself.
  EXPECT_TRUE(device->received.empty());
  EXPECT_EQ(healthTable->getHealthOf(DEVICE), HEALTH_OK);
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(Service201Test, UnexpectedReplyIsDroppedAndTheCommandStaysOpen) {
  std::vector<TmView> tm = command(3, healthData(SUBSYSTEM), 40);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(40)), (std::vector<uint8_t>{1, 3}));
  CommandMessage info;
  HealthMessage::setHealthMessage(&info, HealthMessage::HEALTH_REPLY_INFO, HEALTH_OK);
  // Sent under the subsystem's queue id, so it arrives as a reply from the object whose command is
  // open.
  ASSERT_EQ(sendMessageToQueue(service->getCommandQueueId(), &info, subsystem->getCommandQueueId()),
            RESULT_OK);
  tm = rig->runUntilQuiet();
  // The info reply adds no report, neither step, completion nor failure.
  EXPECT_TRUE(verificationSubservices(tm, seqCtrlOf(40)).empty());
  EXPECT_EQ(service->getOpenCommandCount(), 1u);
  declareOpenCommands(1);
}

}  // namespace
