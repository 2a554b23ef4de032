#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A temporary run directory, removed with everything in it at the end of the test.
class RunDirectory {
 public:
  RunDirectory();
  ~RunDirectory();
  const std::string& path() const { return dir; }
  // Creates a file (and its folders) below the run directory.
  void touch(const std::string& relative) const;
  void makeDir(const std::string& relative) const;

 private:
  std::string dir;
};

// The real ruza program, started as a child with its own run directory; its standard output
// is collected line by line. The child is killed when the object ends.
class RuzaProcess {
 public:
  explicit RuzaProcess(const std::string& runRoot,
                       const std::string& binary = std::string(RUZA_BINARY_DIR) + "/ruza");
  ~RuzaProcess();
  RuzaProcess(const RuzaProcess&) = delete;
  RuzaProcess& operator=(const RuzaProcess&) = delete;

  // Waits until a line containing `text` has been printed; false at the deadline.
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the child to end; returns its exit status, or -1 at the deadline.
  int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string output();
  std::vector<std::string> lines();
  pid_t pid() const { return child; }

 private:
  void readLoop(int fd);

  pid_t child = -1;
  int exitStatus = -1;
  bool exited = false;
  std::thread reader;
  std::mutex lock;
  std::condition_variable changed;
  std::string collected;
  bool eof = false;
};

}  // namespace testsupport
