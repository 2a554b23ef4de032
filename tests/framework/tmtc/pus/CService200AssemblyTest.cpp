#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/fdir/health/HealthTable.h"
#include "framework/tmtc/pus/CService200ModeCommanding.h"
#include "tests/framework/fdir/ModeTestSupport.h"
#include "tests/framework/tmtc/pus/PusRig.h"

using namespace pusrig;
using modetest::TestAssembly;
using modetest::TestChild;
using testsupport::be16;
using testsupport::be32;
using testsupport::encodeTc;
using testsupport::hexText;
using testsupport::putBe32;

namespace {

constexpr ObjectId ASSEMBLY_ID = 0x44150000;
constexpr ObjectId CHILDREN[] = {0x44150001, 0x44150002, 0x44150003};

Bytes modePacket(ObjectId target, Mode mode, Submode submode) {
  Bytes data;
  putBe32(data, target);
  putBe32(data, mode);
  data.push_back(submode);
  return data;
}

// The ground commands a test assembly of three real children through the whole road: TC[200,1]
// through the distributors to service 200, the mode command to the assembly, its commands to
// the children, their replies, the assembly's mode reply and TM[200,6] with the verification.
class Service200AssemblyTest : public ServiceTest {
 protected:
  void SetUp() override {
    buildRig();
    service = add<CService200ModeCommanding>(objects::PUS_SERVICE_200_MODE_MGMT, APID, 200, 8, 60);
    watchOpenCommands(service);
    useHealthTable();
    assembly = add<TestAssembly>(ASSEMBLY_ID,
                                 std::vector<ObjectId>(std::begin(CHILDREN), std::end(CHILDREN)));
    for (ObjectId id : CHILDREN) {
      children.push_back(add<TestChild>(id, ASSEMBLY_ID));
    }
    std::vector<ReturnCode> results;
    rig->initializeAll(&results);
    for (ReturnCode result : results) {
      ASSERT_EQ(result, RESULT_OK);
    }
  }

  // Runs the road until the telecommand's completion (or failure) report reached the ground.
  std::vector<TmView> command(Mode mode, Submode submode, uint16_t count) {
    rig->sendTc(encodeTc(200, 1, modePacket(ASSEMBLY_ID, mode, submode), count));
    std::vector<TmView> all;
    for (int pass = 0; pass < 30; pass++) {
      std::vector<TmView> tm = rig->cycle();
      all.insert(all.end(), tm.begin(), tm.end());
      std::vector<uint8_t> reports = verificationSubservices(all, seqCtrlOf(count));
      if (!reports.empty() && (reports.back() == 7 || reports.back() == 8)) {
        break;
      }
    }
    return all;
  }

  static std::vector<EventReport> assemblyEvents(const std::vector<TmView>& tm) {
    std::vector<EventReport> events;
    for (const TmView& packet : tm) {
      if (packet.service == 5 && eventReport(packet).reporter == ASSEMBLY_ID) {
        events.push_back(eventReport(packet));
      }
    }
    return events;
  }

  CService200ModeCommanding* service = nullptr;
  TestAssembly* assembly = nullptr;
  std::vector<TestChild*> children;
};

TEST_F(Service200AssemblyTest, GroundCommandsTheAssemblyToNormalAndBackOff) {
  std::vector<TmView> tm = command(HasModesIF::MODE_NORMAL, 0, 1);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  std::vector<TmView> reached = select(tm, 200, 6);
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(hexText(reached[0].sourceData), "44 15 00 00 00 00 00 02 00");
  for (const auto& child : children) {
    EXPECT_EQ(child->mode, HasModesIF::MODE_NORMAL);
    // Two steps: on, then normal.
    EXPECT_EQ(child->commands, 2);
  }
  // The event reports may follow the completion.
  std::vector<TmView> later = rig->runUntilQuiet();
  tm.insert(tm.end(), later.begin(), later.end());
  EXPECT_EQ(assemblyEvents(tm), (std::vector<EventReport>{{7400, ASSEMBLY_ID, 2, 0},
                                                          {7401, ASSEMBLY_ID, 2, 0}}));

  tm = command(HasModesIF::MODE_OFF, 0, 2);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(2)), (std::vector<uint8_t>{1, 3, 7}));
  reached = select(tm, 200, 6);
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(hexText(reached[0].sourceData), "44 15 00 00 00 00 00 00 00");
  for (const auto& child : children) {
    EXPECT_EQ(child->mode, HasModesIF::MODE_OFF);
  }
}

TEST_F(Service200AssemblyTest, RefusedModeGivesCantReachAndFailure) {
  std::vector<TmView> tm = command(HasModesIF::MODE_RAW, 0, 3);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(3)), (std::vector<uint8_t>{1, 3, 8}));
  std::vector<TmView> cant = select(tm, 200, 7);
  ASSERT_EQ(cant.size(), 1u);
  EXPECT_EQ(hexText(cant[0].sourceData), "44 15 00 00 0e 01");
  for (const auto& child : children) {
    EXPECT_EQ(child->commands, 0);
  }
}

TEST_F(Service200AssemblyTest, ChildRefusingTheModeEndsInWrongModeAndFailure) {
  children[1]->refuse = true;
  std::vector<TmView> tm = command(HasModesIF::MODE_ON, 0, 4);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(4)), (std::vector<uint8_t>{1, 3, 8}));
  // The assembly turned itself off, and the ground hears where it ended.
  std::vector<TmView> wrong = select(tm, 200, 8);
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(hexText(wrong[0].sourceData), "44 15 00 00 00 00 00 00 00");
  // The child refuses the command and then the way back; the assembly says it failed and
  // that a child has problems.
  std::vector<uint32_t> refusedChildren;
  std::vector<EventId> raised;
  for (const testsupport::SeenEvent& e : capture.take(ASSEMBLY_ID)) {
    raised.push_back(event::getEventId(e.event));
    if (e.event == HasModesIF::MODE_CMD_REJECTED) refusedChildren.push_back(e.p1);
  }
  EXPECT_EQ(raised, (std::vector<EventId>{7400, 7407, 7403, 7400, 7407, 7508, 7401}));
  EXPECT_EQ(refusedChildren, (std::vector<uint32_t>{CHILDREN[1], CHILDREN[1]}));
}

}  // namespace
