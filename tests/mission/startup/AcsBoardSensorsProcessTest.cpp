#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

struct Sensor {
  const char* name;
  uint32_t object;
  // The set's floats as the models on the host run's main SPI bus give them, then the
  // validity byte of the set.
  std::vector<float> values;
  uint8_t validity;
};

// The models' values: the RM3100s measure 20, -5 and 40 uT (within a count of 1/76 uT), the
// LIS3MDLs a zero field at 25 degrees C, the L3GD20Hs no rate at 25 degrees C.
const Sensor SENSORS[] = {
    {"MGM_0_LIS3_HANDLER", 0x44120006, {0.0f, 0.0f, 0.0f, 25.0f}, 0xC0},
    {"MGM_1_RM3100_HANDLER", 0x44120107, {20.0f, -5.0f, 40.0f}, 0x80},
    {"MGM_2_LIS3_HANDLER", 0x44120208, {0.0f, 0.0f, 0.0f, 25.0f}, 0xC0},
    {"MGM_3_RM3100_HANDLER", 0x44120309, {20.0f, -5.0f, 40.0f}, 0x80},
    {"GYRO_1_L3G_HANDLER", 0x44120111, {0.0f, 0.0f, 0.0f, 25.0f}, 0xF0},
    {"GYRO_3_L3G_HANDLER", 0x44120313, {0.0f, 0.0f, 0.0f, 25.0f}, 0xF0},
};

bool fitsModel(const Sensor& sensor, const Bytes& data) {
  size_t floats = sensor.values.size();
  if (data.size() != 8 + 4 * floats + 1) return false;
  for (size_t i = 0; i < floats; i++) {
    if (std::fabs(beFloat(data, 8 + 4 * i) - sensor.values[i]) > 0.02f) return false;
  }
  return data.back() == sensor.validity;
}

std::string hex(uint32_t id) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(8) << std::setfill('0') << id;
  return text.str();
}

}  // namespace

// The generic sensors of the ACS board fly: the factory builds the two LIS3MDL, two RM3100 and
// two L3GD20H handlers on the main SPI bus, their polling slots are kept, and once the ground
// has commanded their assembly to normal on both sides their sets show the models' values over
// TC[3,27].
TEST(AcsBoardSensorsProcess, EverySensorSetShowsItsModelOverTheGround) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  const std::string startLog = ground.ruza.output();
  for (const Sensor& sensor : SENSORS) {
    // Neither a failed task add nor a dropped slot names the sensor.
    for (const std::string& line : logLines(startLog)) {
      if (line.rfind("ERROR", 0) != 0 && line.rfind("WARNING", 0) != 0) continue;
      EXPECT_EQ(line.find(hex(sensor.object)), std::string::npos) << line;
      EXPECT_EQ(line.find(sensor.name), std::string::npos) << line;
    }
  }
  // The ACS board assembly to normal on both sides: it powers PDU1 and PDU2 channel 7 and takes
  // every sensor on and to normal, completing once all have reached the mode.
  Bytes data = objectAnd(0x73000001, 2);
  data.push_back(2);
  Bytes normal = encodeTc(200, 1, data, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(normal, 40s)) << ground.ruza.output();
  ASSERT_TRUE(ground.reported(normal, 7)) << ground.ruza.output();
  std::vector<GroundSession::Housekeeping> sets;
  for (const Sensor& sensor : SENSORS) {
    sets.push_back({sensor.object, 0, false,
                    [&sensor](const Bytes& data) { return fitsModel(sensor, data); }});
  }
  ASSERT_TRUE(ground.housekeeping(sets)) << ground.problem.str() << ground.ruza.output();
  for (size_t i = 0; i < sets.size(); i++) {
    EXPECT_EQ(be32(sets[i].reply, 0), SENSORS[i].object);
    EXPECT_EQ(be32(sets[i].reply, 4), 0u);
  }
}
