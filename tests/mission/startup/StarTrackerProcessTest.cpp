#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "mission/startracker/ArcsecDatalinkLayer.h"
#include "tests/support/GroundSession.h"

using namespace testsupport;

// The star tracker on the host run: its model holds "/dev/ul-str" of the run directory from
// before the objects are built, the parameter file of all fourteen sets lies on card 0, and the
// model stays silent while its switch (PDU1 channel 2) is off; the transfer helper has its task.
TEST(StarTrackerProcess, ModelOnItsLineAndTheParameterFileOnCardZero) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  // The transfer helper is built and sits in its task.
  EXPECT_EQ(ground.ruza.output().find("Adding object STR_HELPER"), std::string::npos)
      << ground.ruza.output();
  const std::string text =
      readText(ground.dir.path() + "/mnt/sd0/startracker/ground-config.json");
  nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(file.is_object()) << text;
  std::vector<std::string> names;
  for (const auto& set : file["properties"]) names.push_back(set["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "loglevel", "limits", "mounting", "camera", "imageprocessor",
                       "centroiding", "lisa", "matching", "tracking", "validation", "algo",
                       "subscription", "logsubscription", "debugcamera"}));

  int fd = open((ground.dir.path() + "/dev/ul-str").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(isatty(fd));
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  ArcsecDatalinkLayer layer;
  const uint8_t version[] = {2, 2};
  layer.encodeFrame(version, sizeof(version));
  ASSERT_EQ(write(fd, layer.getEncodedFrame(), layer.getEncodedLength()),
            static_cast<ssize_t>(layer.getEncodedLength()));
  pollfd waiter{fd, POLLIN, 0};
  EXPECT_EQ(poll(&waiter, 1, 300), 0) << "the model answered while its switch is off";
  close(fd);
  EXPECT_NE(readText(ground.dir.path() + "/sim/startracker/log").find("request 02 02"),
            std::string::npos);
}

namespace {

constexpr uint32_t STAR_TRACKER = 0x44130001;

// The mode and submode of the last mode reply.
std::pair<uint32_t, uint8_t> lastMode(const GroundSession& ground) {
  const TmView* reply = ground.last(200, 6);
  if (reply == nullptr || reply->sourceData.size() < 9) return {0xFFFFFFFF, 0xFF};
  return {be32(reply->sourceData, 4), reply->sourceData[8]};
}

Bytes action(uint32_t id, const Bytes& data, uint16_t sequence) {
  Bytes appData = objectAnd(STAR_TRACKER, id);
  appData.insert(appData.end(), data.begin(), data.end());
  return encodeTc(8, 128, appData, sequence);
}

}  // namespace

// The ground switches the star tracker on (bootloader), boots its firmware with the parameter
// upload, polls it in normal mode and reads its temperature set; a checksum goes both ways.
TEST(StarTrackerProcess, ModesTemperatureAndChecksumFromTheGround) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(STAR_TRACKER, 1, 1, ground.sequence++)) << ground.ruza.output();
  EXPECT_EQ(lastMode(ground), std::make_pair(1u, uint8_t{1}));
  ASSERT_TRUE(ground.commandMode(STAR_TRACKER, 1, 2, ground.sequence++)) << ground.ruza.output();
  EXPECT_EQ(lastMode(ground), std::make_pair(1u, uint8_t{2}));
  const std::string log = readText(ground.dir.path() + "/sim/startracker/log");
  // The thirteenth upload: the debug camera set.
  EXPECT_NE(log.find("request 00 14"), std::string::npos) << log;

  Bytes ping = action(0, {}, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(ping)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(ping, 7));
  Bytes checksum = action(50, {1, 0, 0, 0x10, 0, 0, 0, 4, 0}, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(checksum)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(checksum, 7));
  EXPECT_GE(ground.count(8, 130), 1u);
  Bytes shortChecksum = action(50, Bytes(8, 0), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(shortChecksum)) << ground.ruza.output();
  EXPECT_FALSE(ground.reported(shortChecksum, 7));

  // An image upload by the helper, and paths the on-board computer's check refuses.
  std::ofstream(ground.dir.path() + "/mnt/sd0/up.bin") << std::string(2500, 'u');
  Bytes upload = action(10, {'/', 'm', 'n', 't', '/', 's', 'd', '0', '/', 'u', 'p', '.', 'b', 'i', 'n'},
                        ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(upload)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(upload, 7));
  ASSERT_TRUE(ground.until([&] { return ground.event(12502, 0x44330002).has_value(); }))
      << ground.ruza.output();
  for (const std::string path : {"/tmp/x", "../x"}) {
    Bytes refused = action(10, Bytes(path.begin(), path.end()), ground.sequence++);
    ASSERT_TRUE(ground.sendAndClose(refused)) << ground.ruza.output();
    EXPECT_FALSE(ground.reported(refused, 7)) << path;
  }

  // While a download runs the handler keeps off the line: a mode command is refused; 55 stops
  // the job, which reports its end as a failure with P1 1. Each reply of the model comes 5 ms
  // late, so the download lasts some 20 s and is still running when the stop arrives, however
  // slowly a loaded machine takes the mode command before it.
  const std::string faults = ground.dir.path() + "/sim/startracker/faults";
  std::ofstream(faults) << "fault=late\ncount=-1\nvalue=5\n";
  const std::string card = "/mnt/sd0";
  Bytes download = action(9, Bytes(card.begin(), card.end()), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(download)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(download, 7));
  EXPECT_FALSE(ground.commandMode(STAR_TRACKER, 2, 0, ground.sequence++));
  Bytes stop = action(55, {}, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(stop)) << ground.ruza.output();
  ASSERT_TRUE(ground.until([&] { return ground.event(12501, 0x44330002).has_value(); }))
      << ground.ruza.output();
  EXPECT_EQ(ground.event(12501, 0x44330002)->p1, 1u);
  std::ofstream(faults, std::ios::trunc);

  ASSERT_TRUE(ground.commandMode(STAR_TRACKER, 2, 0, ground.sequence++)) << ground.ruza.output();
  EXPECT_EQ(lastMode(ground), std::make_pair(2u, uint8_t{0}));
  std::vector<GroundSession::Housekeeping> temperature = {
      {STAR_TRACKER, 25, false,
       [](const Bytes& d) { return d.size() >= 8 + 24 && beFloat(d, 8 + 12) == 21.5f; }}};
  ASSERT_TRUE(ground.housekeeping(temperature)) << ground.problem.str() << ground.ruza.output();
}
