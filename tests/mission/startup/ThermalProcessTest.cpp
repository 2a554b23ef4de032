#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t TMP1075_HANDLER_1 = 0x44420004;
constexpr uint32_t TMP1075_HANDLER_2 = 0x44420005;
constexpr uint32_t THERMAL_CONTROLLER = 0x43400001;
// SensorTemperatures (set 0): eighteen floats, then three validity bytes.
constexpr size_t SENSOR_SET_SIZE = 8 + 18 * 4 + 3;
constexpr size_t SENSOR_TMP1 = 8 + 16 * 4;
constexpr size_t SENSOR_TMP2 = 8 + 17 * 4;
// DeviceTemperatures (set 1): the table's types in pool id order, then four validity bytes.
constexpr size_t DEVICE_SET_SIZE = 8 + 4 + 4 * 2 + 4 * 4 + 3 * 4 + 2 + 3 * 4 + 11 * 4 + 4;
constexpr size_t DEVICE_BATTERY_1 = 8 + 4;
constexpr size_t DEVICE_STAR_TRACKER = 8 + 4 + 8 + 16;
constexpr size_t DEVICE_PDU1 = 8 + 4 + 8 + 16 + 12 + 2 + 12;
constexpr size_t DEVICE_VALIDITY = DEVICE_SET_SIZE - 4;
// Set 1 of a TMP1075 handler: one float and its validity byte.
constexpr size_t TMP_SET_SIZE = 8 + 4 + 1;

std::string hex(uint32_t id) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(8) << std::setfill('0') << id;
  return text.str();
}

// Bit of variable k (0 first) of a set's validity bytes that start at `from`.
bool validBit(const Bytes& d, size_t from, size_t k) {
  return (d[from + k / 8] & (0x80 >> (k % 8))) != 0;
}

}  // namespace

// The two sensors and the controller fly: no slot of theirs is missing, each sensor goes to
// normal from the ground and reads its model once a second, and the controller's sets show the
// sensors, the battery pack and the power devices, with 999 for owners not built yet.
TEST(ThermalProcess, SensorsAndControllerShowOverTheGround) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  for (const std::string& line : logLines(ground.ruza.output())) {
    if (line.rfind("ERROR", 0) != 0 && line.rfind("WARNING", 0) != 0) continue;
    EXPECT_EQ(line.find(hex(TMP1075_HANDLER_1)), std::string::npos) << line;
    EXPECT_EQ(line.find(hex(TMP1075_HANDLER_2)), std::string::npos) << line;
    EXPECT_EQ(line.find(hex(THERMAL_CONTROLLER)), std::string::npos) << line;
  }
  // The device handler base refuses normal straight from off: on first.
  for (uint32_t sensor : {TMP1075_HANDLER_1, TMP1075_HANDLER_2}) {
    ASSERT_TRUE(ground.commandMode(sensor, 1, 0, ground.sequence++)) << ground.ruza.output();
    ASSERT_TRUE(ground.commandMode(sensor, 2, 0, ground.sequence++)) << ground.ruza.output();
  }
  std::vector<GroundSession::Housekeeping> sensors = {
      {TMP1075_HANDLER_1, 1, false,
       [](const Bytes& d) {
         return d.size() == TMP_SET_SIZE && beFloat(d, 8) == 25.0f && d.back() == 0x80;
       }},
      {TMP1075_HANDLER_2, 1, false,
       [](const Bytes& d) {
         return d.size() == TMP_SET_SIZE && beFloat(d, 8) == -25.0f && d.back() == 0x80;
       }},
      {THERMAL_CONTROLLER, 0, false,
       [](const Bytes& d) {
         return d.size() == SENSOR_SET_SIZE && beFloat(d, SENSOR_TMP1) == 25.0f &&
                beFloat(d, SENSOR_TMP2) == -25.0f;
       }},
      {THERMAL_CONTROLLER, 1, false, [](const Bytes& d) {
         return d.size() == DEVICE_SET_SIZE && validBit(d, DEVICE_VALIDITY, 1) &&
                validBit(d, DEVICE_VALIDITY, 14);
       }}};
  ASSERT_TRUE(ground.housekeeping(sensors, 20s)) << ground.problem.str() << ground.ruza.output();
  const Bytes& controller = sensors[2].reply;
  // The RTDs are off: their sets are invalid, so the controller keeps 999.
  EXPECT_EQ(beFloat(controller, 8), 999.0f);
  EXPECT_TRUE(validBit(controller, SENSOR_SET_SIZE - 3, 16));
  EXPECT_TRUE(validBit(controller, SENSOR_SET_SIZE - 3, 17));
  const Bytes& devices = sensors[3].reply;
  // The battery simulator's four temperatures, valid.
  for (size_t k = 0; k < 4; k++) {
    EXPECT_EQ(static_cast<int16_t>(be16(devices, DEVICE_BATTERY_1 + 2 * k)), 21 + int(k)) << k;
    EXPECT_TRUE(validBit(devices, DEVICE_VALIDITY, 1 + k)) << k;
  }
  // The star tracker is off: its temperature is copied as it stands, 0 and invalid, without a
  // substitute; PDU1 reads its simulator, valid.
  EXPECT_EQ(beFloat(devices, DEVICE_STAR_TRACKER), 0.0f);
  EXPECT_FALSE(validBit(devices, DEVICE_VALIDITY, 9));
  EXPECT_NE(beFloat(devices, DEVICE_PDU1), 999.0f);
  // Each sensor's reading, about once a second.
  const std::string log = ground.ruza.output();
  EXPECT_NE(log.find("Tmp1075 with object id: 0x44420004: Temperature: 25 °C"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Tmp1075 with object id: 0x44420005: Temperature: -25 °C"),
            std::string::npos)
      << log;
}
