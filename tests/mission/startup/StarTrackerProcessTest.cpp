#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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
