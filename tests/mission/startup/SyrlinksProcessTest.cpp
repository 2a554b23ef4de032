#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t SYRLINKS_HK_HANDLER = 0x445300A3;

}  // namespace

// The radio on the host run: the ground switches the handler on and to normal through the
// whole telecommand road, reads the simulator's temperatures in a one-shot of set 3, and a
// commanded register write reaches the simulated radio.
TEST(SyrlinksProcess, ModesTemperaturesAndACommandedWrite) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  // The factory's cookie set the line's speed (a pseudo-terminal keeps no parity).
  int fd = open((ground.dir.path() + "/dev/ul-syrlinks").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios options{};
  EXPECT_EQ(tcgetattr(fd, &options), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&options), B38400);

  ASSERT_TRUE(ground.commandMode(SYRLINKS_HK_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(SYRLINKS_HK_HANDLER, 2, 0, ground.sequence++))
      << ground.ruza.output();

  // One whole normal cycle (nine periods of 0.2 s) reads both temperatures.
  auto simulated = [](const Bytes& d, size_t offset) {
    return std::abs(beFloat(d, offset) - 16.955312f) < 1e-4f;
  };
  std::vector<GroundSession::Housekeeping> temperatures = {
      {SYRLINKS_HK_HANDLER, 3, false,
       [&](const Bytes& d) { return d.size() >= 16 && simulated(d, 8) && simulated(d, 12); }}};
  ASSERT_TRUE(ground.housekeeping(temperatures)) << ground.problem.str() << ground.ruza.output();
  const Bytes& hk = temperatures[0].reply;
  EXPECT_EQ(be32(hk, 0), SYRLINKS_HK_HANDLER);
  EXPECT_EQ(be32(hk, 4), 3u);
  EXPECT_FLOAT_EQ(beFloat(hk, 8), 16.955312f);
  EXPECT_FLOAT_EQ(beFloat(hk, 12), 16.955312f);

  // Command 4 writes 0x01 into the TX status register.
  Bytes write = encodeTc(8, 128, objectAnd(SYRLINKS_HK_HANDLER, 4), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(write, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(write, 7), nullptr) << ground.ruza.output();
  const std::string log = readText(ground.dir.path() + "/sim/syrlinks/log");
  EXPECT_NE(log.find("register 0x40 := 0x01"), std::string::npos) << log;
  EXPECT_NE(log.find("register 0x07 := 0x07"), std::string::npos) << log;
}
