/*
 * Runs the object-building step with factories of its own and checks the printed lines, the
 * initialisation of the objects and the exit status. The failing case ends the process, so it runs
 * in a forked child whose output comes back through a pipe; the other cases run in place with
 * standard output captured.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "framework/core/objectmanager/SystemObject.h"
#include "mission/startup/InitMission.h"
#include "tests/support/CaptureStdout.h"

namespace {

void throwingFactory(void*) {
  // One object is built before the throw, so the failure strikes with building half done.
  new SystemObject(0x54000001);
  throw std::invalid_argument("HeaterHandler::HeaterHandler: Invalid Gpio IF");
}

int objectsInitialised = 0;
class CountingObject : public SystemObject {
 public:
  using SystemObject::SystemObject;
  ReturnCode initialize() override {
    objectsInitialised++;
    return RESULT_OK;
  }
};
void goodFactory(void*) {
  new CountingObject(0x54000002);
  new CountingObject(0x54000003);
}

}  // namespace

TEST(InitMission, InvalidArgumentWhileBuildingEndsWithStatusOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    initmission::buildObjects(throwingFactory);
    _exit(0);  // not reached: the failure ends the process
  }
  // The parent's copy of the write end must go, or read would never return 0 once the child has
  // ended. Reading comes before waitpid, so a child with much output cannot block on a full pipe.
  close(fds[1]);
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(out.find("\x1b[31mERROR\x1b[0m | "), std::string::npos);
  EXPECT_NE(out.find("initmission::initMission: Object Construction failed with an invalid "
                     "argument: HeaterHandler::HeaterHandler: Invalid Gpio IF\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Starting tasks.."), std::string::npos);
}

TEST(InitMission, ObjectsAreBuiltThenInitialised) {
  testsupport::CaptureStdout capture;
  initmission::buildObjects(goodFactory);
  EXPECT_EQ(objectsInitialised, 2);
  std::string out = capture.text();
  EXPECT_LT(out.find("Building global objects.."), out.find("Initializing all objects.."));
}

TEST(InitMission, AddErrorLineNamesLabelAndPaddedId) {
  testsupport::CaptureStdout capture;
  initmission::printAddError("CCSDS_DISTRIB", 0x100);
  std::string out = capture.text();
  EXPECT_EQ(out.rfind("\x1b[31mERROR\x1b[0m | ", 0), 0u);
  const std::string expected =
      "InitMission::printAddError: Adding object CCSDS_DISTRIB with object ID 0x00000100 "
      "failed!\n";
  ASSERT_GE(out.size(), expected.size());
  // Compares the tail only; the size check above keeps the subtraction from wrapping below zero.
  EXPECT_EQ(out.substr(out.size() - expected.size()), expected);
}
