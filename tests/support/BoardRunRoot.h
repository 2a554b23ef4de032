#pragma once

#include <string>
#include <vector>

#include "tests/support/RuzaProcess.h"

namespace testsupport {

// What a shell command printed on standard output, and its exit status.
struct ShellResult {
  int status = -1;
  std::string output;
};

// A temporary run root with the simulated board prepared and its tools installed in a tool
// folder that stands first on PATH; RUZA_ROOT names the root. For one test process at a time.
class BoardRunRoot {
 public:
  BoardRunRoot();
  ~BoardRunRoot();
  BoardRunRoot(const BoardRunRoot&) = delete;
  BoardRunRoot& operator=(const BoardRunRoot&) = delete;

  const std::string& root() const { return dir.path(); }
  std::string toolDir() const { return root() + "/bin"; }
  std::string path(const std::string& boardPath) const { return root() + boardPath; }

  // Installs the tools and prepares the board again (an existing board is kept).
  void install() const;
  // Boots the board: the image of the last reboot asked for becomes the running one.
  void boot() const;
  // Runs a command through the shell; standard error is dropped.
  static ShellResult run(const std::string& command);

  bool exists(const std::string& boardPath) const;
  std::string read(const std::string& boardPath) const;
  void write(const std::string& boardPath, const std::string& contents) const;

  // Faults of one tool ("exit=3\ndelay_ms=200\n"); an empty text clears them.
  void setFaults(const std::string& tool, const std::string& lines) const;
  // The tool calls so far, one line each, with the run root taken out of the paths.
  std::vector<std::string> calls() const;
  void clearCalls() const;

 private:
  RunDirectory dir;
  std::string savedPath;
};

}  // namespace testsupport
