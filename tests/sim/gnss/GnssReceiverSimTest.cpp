#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <filesystem>
#include <string>

#include "sim/framework/PtyDevice.h"
#include "sim/gnss/GnssReceiverSim.h"
#include "sim/gnss/Nmea.h"
#include "tests/hal/linux/HostRunRoot.h"

namespace {

using sim::gnss::GnssReceiverSim;

// The checksum of a sentence: the XOR of the bytes between '$' and '*', two hex digits.
bool checksumHolds(const std::string& sentence) {
  size_t star = sentence.find('*');
  if (sentence.empty() || sentence[0] != '$' || star == std::string::npos) return false;
  uint8_t sum = 0;
  for (size_t i = 1; i < star; i++) sum ^= static_cast<uint8_t>(sentence[i]);
  char expected[3];
  std::snprintf(expected, sizeof(expected), "%02X", sum);
  return sentence.substr(star + 1, 2) == expected && sentence.substr(star + 3) == "\r\n";
}

std::string fieldOf(const std::string& sentence, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; i++) start = sentence.find(',', start) + 1;
  return sentence.substr(start, sentence.find_first_of(",*", start) - start);
}

}  // namespace

// A fix cycle: RMC first with time, date and speed in knots; GGA with the position, quality,
// satellites used and altitude; GSA with the 3D mode; GSV for the visible satellites.
TEST(Nmea, FixCycleCarriesThePositionTimeAndSatellites) {
  sim::gnss::ReceiverState state;
  state.utcSeconds = 1798363801;  // 2026-12-27 09:30:01
  std::vector<std::string> cycle = sim::gnss::cycleSentences(state);
  ASSERT_EQ(cycle.size(), 5u);
  for (const std::string& sentence : cycle) EXPECT_TRUE(checksumHolds(sentence)) << sentence;
  EXPECT_EQ(cycle[0].substr(0, 7), "$GPRMC,");
  EXPECT_EQ(fieldOf(cycle[0], 1), "093001.00");
  EXPECT_EQ(fieldOf(cycle[0], 2), "A");
  EXPECT_EQ(fieldOf(cycle[0], 3), "4730.0000");
  EXPECT_EQ(fieldOf(cycle[0], 5), "00815.0000");
  EXPECT_EQ(fieldOf(cycle[0], 7), "7.29");
  EXPECT_EQ(fieldOf(cycle[0], 9), "271226");
  EXPECT_EQ(cycle[1].substr(0, 7), "$GPGGA,");
  EXPECT_EQ(fieldOf(cycle[1], 6), "1");
  EXPECT_EQ(fieldOf(cycle[1], 7), "07");
  EXPECT_EQ(fieldOf(cycle[1], 9), "412.5");
  EXPECT_EQ(fieldOf(cycle[2], 2), "3");
  EXPECT_EQ(fieldOf(cycle[3], 3), "08");
}

// Without a fix: RMC void, GGA quality 0 without position or altitude, GSA mode 1; without
// altitude the GGA field is empty.
TEST(Nmea, NoFixAndNoAltitude) {
  sim::gnss::ReceiverState state;
  state.fixMode = 1;
  state.used = 0;
  std::vector<std::string> cycle = sim::gnss::cycleSentences(state);
  EXPECT_EQ(fieldOf(cycle[0], 2), "V");
  EXPECT_EQ(fieldOf(cycle[1], 2), "");
  EXPECT_EQ(fieldOf(cycle[1], 6), "0");
  EXPECT_EQ(fieldOf(cycle[1], 9), "");
  EXPECT_EQ(fieldOf(cycle[2], 2), "1");
  state.fixMode = 3;
  state.withAltitude = false;
  EXPECT_EQ(fieldOf(sim::gnss::cycleSentences(state)[1], 9), "");
}

TEST(GnssFaults, WordsOfTheSetting) {
  sim::gnss::GnssFaults faults;
  EXPECT_TRUE(sim::gnss::parseGnssFaults("nofix,noalt,silent,gpsd-down", faults));
  EXPECT_TRUE(faults.noFix && faults.noAltitude && faults.silent && faults.gpsdDown);
  sim::gnss::GnssFaults other;
  EXPECT_FALSE(sim::gnss::parseGnssFaults("nofix,sometimes", other));
  EXPECT_TRUE(other.noFix);
}

// The selected receiver writes each second; in reset it is silent and then without a fix for a
// while; the select line picks which one is heard.
TEST(GnssReceiverSim, ResetSilencesThenLosesTheFix) {
  HostRunRoot root;
  std::filesystem::create_directories(root.path("/dev"));
  std::atomic<int> reset0{1};
  std::atomic<int> select{0};
  GnssReceiverSim::Lines lines{{[&] { return reset0.load(); }, [] { return 1; }},
                               [&] { return select.load(); }};
  GnssReceiverSim receivers(lines);
  ASSERT_TRUE(receivers.start("/dev/gps0"));
  int fd = ::open(receivers.deviceName().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // What the line carried during the next receiver second.
  auto nextSecond = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(GnssReceiverSim::PERIOD_MS + 100));
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  };
  // Just powered: heard, without a fix.
  EXPECT_NE(nextSecond().find("$GPGSA,A,1,"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(GnssReceiverSim::NO_FIX_AFTER_RESET_MS));
  nextSecond();
  EXPECT_EQ(receivers.state().fixMode, 3);
  reset0 = 0;
  nextSecond();
  EXPECT_EQ(nextSecond(), "");
  reset0 = 1;
  EXPECT_NE(nextSecond().find("$GPGSA,A,1,"), std::string::npos);
  // Receiver 1 was never reset: selecting it brings its fix.
  select = 1;
  nextSecond();
  EXPECT_NE(nextSecond().find("$GPGSA,A,3,"), std::string::npos);
  ::close(fd);
  receivers.stop();
}
