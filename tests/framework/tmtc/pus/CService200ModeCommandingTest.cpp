/*
 * Drives mode telecommands through service 200 to a scripted target and checks the telemetry that
 * comes back. A packet from modePacket() travels through the rig to the service, which sends a
 * mode command to the target's queue; the target's replies return to the service and become
 * TM[200,6], TM[200,7] or TM[200,8] and the closing verification report. The commanded mode number
 * selects how the target behaves, so tests pick their scenario by mode. Since reports are matched
 * by sequence count, a test uses a different count for each telecommand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/modes/ModeHelper.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "framework/tmtc/pus/CService200ModeCommanding.h"
#include "tests/framework/tmtc/pus/PusRig.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::encodeTc;
using testsupport::hexText;
using testsupport::putBe32;

namespace {

constexpr ObjectId MODE_TARGET = 0x44000201;
// An object of the rig without modes.
constexpr ObjectId NOT_A_MODE_TARGET = 0x53000017;

// Modes the target treats specially.
constexpr Mode UNREACHABLE = 9;
constexpr Mode ENDS_ELSEWHERE = 5;
constexpr Mode INFO_FIRST = 7;
constexpr Mode FOREIGN_REPLY = 8;
constexpr Mode REJECTED = 10;
constexpr Mode NEVER_ANSWERED = 11;

// Its low byte differs from the 0x0001 of the other failures, so the test can tell that this very
// reason reached the report.
constexpr ReturnCode REJECTION_REASON = makeReturnCode(ifid::HAS_MODES_IF, 0x42);

// An object with a real mode helper; it reaches a commanded mode within the cycle it got it.
class ModeTarget : public SystemObject, public HasModesIF, public ExecutableObjectIF {
 public:
  explicit ModeTarget(ObjectId id)
      : SystemObject(id), queue(QueueFactory::singleton()->newMessageQueue(5)), helper(this) {}
  ~ModeTarget() override { QueueFactory::singleton()->destroyMessageQueue(queue); }

  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  void getModeAndSubmode(Mode* m, Submode* s) override {
    *m = mode;
    *s = submode;
  }
  ReturnCode validateModeCommand(Mode m, Submode, uint32_t* transitionTimeMs) override {
    *transitionTimeMs = 0;
    return m == UNREACHABLE ? HasModesIF::MODE_INVALID : RESULT_OK;
  }
  // Each transition is recorded before it is acted on. ENDS_ELSEWHERE lands in mode 2, submode 0
  // whatever was asked, and NEVER_ANSWERED returns without reporting, which leaves the command
  // unanswered.
  void beginModeTransition(Mode m, Submode s) override {
    commanded.push_back({m, s});
    if (m == ENDS_ELSEWHERE) {
      reach(2, 0);
    } else if (m != NEVER_ANSWERED) {
      reach(m, s);
    }
  }

  // Empties the queue on every run. INFO_FIRST sends an extra reply and then still goes through
  // the helper, while FOREIGN_REPLY and REJECTED answer here and skip it, so they leave no entry
  // in commanded.
  ReturnCode performOperation(uint8_t) override {
    CommandMessage command;
    while (queue->receiveMessage(&command) == RESULT_OK) {
      QueueId from = command.getSenderId();
      Mode m = ModeMessage::readMode(&command);
      if (command.getCommandId() == ModeMessage::MODE_CMD_SET && m == INFO_FIRST) {
        CommandMessage info;
        ModeMessage::fill(&info, ModeMessage::MODE_REPLY_INFO, 3, 0);
        // The reply names this target's own queue as sender, the queue the service sent its
        // command to.
        queue->sendFrom(from, &info, queue->getQueueId());
      }
      if (command.getCommandId() == ModeMessage::MODE_CMD_SET && m == FOREIGN_REPLY) {
        // A reply of another category that names IPC store data.
        StoreId id = INVALID_STORE_ID;
        const uint8_t bytes[20] = {1};
        // The element is not freed here: it goes with the reply, and the test checks that the
        // receiving side released it.
        EXPECT_EQ(ipcStore->storeData(&id, bytes, sizeof(bytes)), RESULT_OK);
        CommandMessage reply;
        ActionMessage::setDataReply(&reply, 1, id);
        queue->sendFrom(from, &reply, queue->getQueueId());
        continue;
      }
      if (command.getCommandId() == ModeMessage::MODE_CMD_SET && m == REJECTED) {
        CommandMessage reply;
        reply.setRejection(REJECTION_REASON, command.getCommandId());
        queue->sendFrom(from, &reply, queue->getQueueId());
        continue;
      }
      if (helper.processModeCommand(&command) != RESULT_OK) {
        // A command the helper does not take is dropped without a reply from here.
        command.clearCommand();
      }
    }
    return RESULT_OK;
  }

  struct Commanded {
    Mode mode;
    Submode submode;
    bool operator==(const Commanded& o) const { return mode == o.mode && submode == o.submode; }
  };
  std::vector<Commanded> commanded;
  // Borrowed from the rig and set in SetUp, before FOREIGN_REPLY can need it.
  StorageManagerIF* ipcStore = nullptr;

 private:
  // The state is stored first, so that getModeAndSubmode() already gives the new mode while the
  // report goes out.
  void reach(Mode m, Submode s) {
    mode = m;
    submode = s;
    helper.reportModeReached(m, s);
  }

  MessageQueueIF* queue;
  ModeHelper helper;
  Mode mode = 0;
  Submode submode = 0;
};

// Builds nine bytes, id and mode big-endian: target 0x44000201, mode 1 and submode 2 give 44 00 02
// 01 00 00 00 01 02.
Bytes modePacket(ObjectId target, Mode mode, Submode submode) {
  Bytes data;
  putBe32(data, target);
  putBe32(data, mode);
  data.push_back(submode);
  return data;
}

class Service200Test : public ServiceTest {
 protected:
  void SetUp() override {
    buildRig();
    service = add<CService200ModeCommanding>(objects::PUS_SERVICE_200_MODE_MGMT, APID, 200, 8, 60);
    watchOpenCommands(service);
    target = add<ModeTarget>(MODE_TARGET);
    target->ipcStore = rig->ipcStore.get();
    rig->initializeAll();
  }

  std::vector<TmView> command(uint8_t subservice, const Bytes& data, uint16_t count) {
    rig->sendTc(encodeTc(200, subservice, data, count));
    return rig->runUntilQuiet();
  }

  CService200ModeCommanding* service = nullptr;
  ModeTarget* target = nullptr;
};

TEST_F(Service200Test, ReachedModeIsReportedThenCompleted) {
  const uint8_t subservices[] = {1, 3, 4};
  uint16_t count = 1;
  for (uint8_t subservice : subservices) {
    SCOPED_TRACE(static_cast<int>(subservice));
    Bytes data = modePacket(MODE_TARGET, 1, 2);
    // Bytes after the submode are ignored.
    data.push_back(0xEE);
    std::vector<TmView> tm = command(subservice, data, count);
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 3, 7}));
    std::vector<TmView> reached = select(tm, 200, 6);
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(hexText(reached[0].sourceData), "44 00 02 01 00 00 00 01 02");
    EXPECT_EQ(service->getOpenCommandCount(), 0u);
    count++;
  }
  EXPECT_EQ(target->commanded, (std::vector<ModeTarget::Commanded>{{1, 2}, {1, 2}, {1, 2}}));
}

TEST_F(Service200Test, UnreachableModeGivesCantReachAndFailure) {
  std::vector<TmView> tm = command(1, modePacket(MODE_TARGET, UNREACHABLE, 0), 10);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(10)), (std::vector<uint8_t>{1, 3, 8}));
  std::vector<TmView> cant = select(tm, 200, 7);
  ASSERT_EQ(cant.size(), 1u);
  EXPECT_EQ(hexText(cant[0].sourceData), "44 00 02 01 0e 01");
  // The mode reason, 0x0E01, is only in the TM[200,7] packet; the verification failure carries the
  // plain code 0x0001.
  EXPECT_EQ(failureCode(select(tm, 1, 8).at(0)), 0x0001);
}

TEST_F(Service200Test, OtherModeReachedGivesWrongModeAndFailure) {
  std::vector<TmView> tm = command(1, modePacket(MODE_TARGET, ENDS_ELSEWHERE, 1), 11);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(11)), (std::vector<uint8_t>{1, 3, 8}));
  std::vector<TmView> wrong = select(tm, 200, 8);
  ASSERT_EQ(wrong.size(), 1u);
  // Reports mode 2, submode 0, where the target ended, not the commanded mode 5, submode 1.
  EXPECT_EQ(hexText(wrong[0].sourceData), "44 00 02 01 00 00 00 02 00");
  EXPECT_EQ(failureCode(select(tm, 1, 8).at(0)), 0x0001);
}

TEST_F(Service200Test, ModeInfoIsDroppedAndTheCommandGoesOn) {
  std::vector<TmView> tm = command(1, modePacket(MODE_TARGET, INFO_FIRST, 0), 12);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(12)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(select(tm, 200, 6).size(), 1u);
}

TEST_F(Service200Test, ForeignReplyEndsTheCommandAndItsDataIsFreed) {
  std::vector<TmView> tm = command(1, modePacket(MODE_TARGET, FOREIGN_REPLY, 0), 13);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(13)), (std::vector<uint8_t>{1, 3, 8}));
  EXPECT_EQ(failureCode(select(tm, 1, 8).at(0)), 0x0001);
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(Service200Test, RejectionCarriesItsReasonAndTheCommand) {
  std::vector<TmView> tm = command(1, modePacket(MODE_TARGET, REJECTED, 0), 14);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(14)), (std::vector<uint8_t>{1, 3, 8}));
  const TmView failure = select(tm, 1, 8).at(0);
  EXPECT_EQ(failureCode(failure), REJECTION_REASON);
  // Offset 6 follows packet id, sequence control and code, two bytes each; the first failure
  // parameter starts there.
  EXPECT_EQ(be32(failure.sourceData, 6), ModeMessage::MODE_CMD_SET);
}

TEST_F(Service200Test, BadTelecommandsFailToStart) {
  Bytes eight = modePacket(MODE_TARGET, 1, 0);
  eight.pop_back();
  // Fewer than four bytes hold no object id and give 0x2005; with an id but less than the full
  // nine bytes the code is 0x1402. An object that is unknown or has no modes gives 0x2006.
  rig->expectRefusedAtStart(
      200,
      {
          {"subservice 2", 2, modePacket(MODE_TARGET, 1, 0), 0x1D02},
          {"reply subservice 6", 6, modePacket(MODE_TARGET, 1, 0), 0x1D02},
          {"no data", 1, Bytes{}, 0x2005},
          {"three bytes", 1, Bytes{0x44, 0x00, 0x02}, 0x2005},
          {"eight bytes", 1, eight, 0x1402},
          {"object id only", 3, Bytes{0x44, 0x00, 0x02, 0x01}, 0x1402},
          {"unknown object", 1, modePacket(0x44000999, 1, 0), 0x2006},
          {"object without modes", 1, modePacket(NOT_A_MODE_TARGET, 1, 0), 0x2006},
      },
      20);
  EXPECT_TRUE(target->commanded.empty());
  EXPECT_EQ(service->getOpenCommandCount(), 0u);
}

TEST_F(Service200Test, TargetThatNeverAnswersKeepsItsCommandOpen) {
  std::vector<TmView> tm = command(1, modePacket(MODE_TARGET, NEVER_ANSWERED, 0), 30);
  // The rig falls quiet with acceptance and start only, and the entry stays in use.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(30)), (std::vector<uint8_t>{1, 3}));
  EXPECT_EQ(service->getOpenCommandCount(), 1u);
  declareOpenCommands(1);
}

}  // namespace
