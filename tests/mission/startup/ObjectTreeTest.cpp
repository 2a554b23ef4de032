#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "framework/fdir/health/HealthDevice.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/objectIds.h"
#include "mission/startup/objectNames.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedGpio.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"

namespace {

// Ids of the name table this configuration never builds.
const std::set<uint32_t> NEVER_BUILT = {
    0x00005060,  // P60DOCK_TEST_TASK
    0x44330000,  // PLOC_UPDATER
    0x49000000,  // ARDUINO_COM_IF
    0x51000500,  // PUS_SERVICE_6
    0x53000000,  // VOLN_OBJECTS_START
    0x53001000,  // CFDP_PACKET_DISTRIBUTOR
    0x53010100,  // MODE_STORE
    0x53FFFFFF,  // VOLN_OBJECTS_END
    0x73500000,  // CCSDS_IP_CORE_BRIDGE
    0xFFFFFFFF,  // NO_OBJECT
};
bool isTestObject(uint32_t id) { return (id >> 24) == 0x54; }

// Objects whose construction another branch brings; set `built` once it is merged, and the
// checks below take them like every other object.
struct Pending {
  ObjectId id;
  bool built;
};
const Pending PENDING[] = {
    {objects::SUS_BOARD_ASS, true},        // the sun sensor assembly
    {objects::PLOC_MPSOC_HANDLER, true},  // the payload computer's MPSoC
    {objects::PLOC_MPSOC_HELPER, true},
};
bool pending(ObjectId id) {
  for (const Pending& row : PENDING) {
    if (row.id == id) return !row.built;
  }
  return false;
}

// Parents of the tree: the board sensors, the sun sensors and the RTDs under their assembly; the
// wheels, the GPS controller, the assemblies and every other handler without one.
struct ParentRow {
  ObjectId child;
  ObjectId parent;
};

std::vector<ParentRow> treeParents() {
  std::vector<ParentRow> rows;
  for (ObjectId id : {objects::MGM_0_LIS3_HANDLER, objects::MGM_1_RM3100_HANDLER,
                      objects::MGM_2_LIS3_HANDLER, objects::MGM_3_RM3100_HANDLER,
                      objects::GYRO_0_ADIS_HANDLER, objects::GYRO_1_L3G_HANDLER,
                      objects::GYRO_2_ADIS_HANDLER, objects::GYRO_3_L3G_HANDLER}) {
    rows.push_back({id, objects::ACS_BOARD_ASS});
  }
  for (ObjectId id = objects::SUS_0_N_LOC_XFYFZM_PT_XF; id <= objects::SUS_11_R_LOC_XBYMZB_PT_ZB;
       id++) {
    // The sun sensor ids skip 0x4412003a to 0x4412003f (decimal-looking numbering).
    if ((id & 0xF) > 9) continue;
    rows.push_back({id, pending(objects::SUS_BOARD_ASS) ? NO_OBJECT : objects::SUS_BOARD_ASS});
  }
  for (ObjectId id = objects::RTD_0_IC3_PLOC_HEATSPREADER; id <= objects::RTD_15_IC18_IMTQ; id++) {
    if ((id & 0xF) > 9) continue;
    rows.push_back({id, objects::TCS_BOARD_ASS});
  }
  for (ObjectId id : {objects::RW1, objects::RW2, objects::RW3, objects::RW4,
                      objects::IMTQ_HANDLER, objects::STAR_TRACKER, objects::RAD_SENSOR,
                      objects::TMP1075_HANDLER_1, objects::TMP1075_HANDLER_2,
                      objects::PLOC_SUPERVISOR_HANDLER, objects::PLOC_MPSOC_HANDLER,
                      objects::P60DOCK_HANDLER, objects::PDU1_HANDLER, objects::PDU2_HANDLER,
                      objects::ACU_HANDLER, objects::BPX_BATT_HANDLER, objects::PLPCDU_HANDLER,
                      objects::SYRLINKS_HK_HANDLER}) {
    rows.push_back({id, NO_OBJECT});
  }
  return rows;
}

class ObjectTree : public testing::Test {
 protected:
  void SetUp() override {
    ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
    platform::SimulatedGpioChips::instance().reset();
    ASSERT_TRUE(platform::installSimulatedHardware());
    testsupport::CaptureStdout quiet;
    produceObjects(nullptr);
    output = quiet.text();
  }

  HostRunRoot root;
  std::string output;
};

}  // namespace

// Every id of the name table that the configuration builds is in the object manager after the
// factory, and none that it never builds; no GPIO group was refused on the simulated board.
TEST_F(ObjectTree, FactoryBuildsEveryObjectOfTheNameTable) {
  ObjectManager* manager = ObjectManager::singleton();
  uint32_t id = 0;
  for (size_t index = 0; objectIdAt(index, id); index++) {
    SystemObjectIF* object = manager->findObject(id);
    if (NEVER_BUILT.count(id) != 0 || isTestObject(id)) {
      EXPECT_EQ(object, nullptr) << objectIdName(id);
    } else if (pending(id)) {
      EXPECT_EQ(object, nullptr) << objectIdName(id) << " is built: set its row to built";
    } else {
      EXPECT_NE(object, nullptr) << objectIdName(id);
    }
  }
  EXPECT_EQ(output.find("Adding GPIOs failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("Invalid"), std::string::npos) << output;
}

// Parents as the tree gives them, and the heaters' health devices without a parent queue.
TEST_F(ObjectTree, HandlersHaveTheParentsOfTheTree) {
  ObjectManager* manager = ObjectManager::singleton();
  for (const ParentRow& row : treeParents()) {
    if (pending(row.child)) continue;
    auto* handler = manager->findObjectAs<DeviceHandlerBase>(row.child);
    ASSERT_NE(handler, nullptr) << objectIdName(row.child);
    EXPECT_EQ(handler->getParentObjectId(), row.parent)
        << objectIdName(row.child) << " has parent " << objectIdName(handler->getParentObjectId());
  }
  for (ObjectId id = objects::HEATER_0_PLOC_PROC_BRD; id <= objects::HEATER_7_HPA; id++) {
    auto* device = manager->findObjectAs<HealthDevice>(id);
    ASSERT_NE(device, nullptr) << objectIdName(id);
    EXPECT_EQ(device->getParentQueue(), 0u) << objectIdName(id);
  }
}
