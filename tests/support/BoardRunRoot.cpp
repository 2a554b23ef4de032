/*
 * Gives a test a simulated board under a temporary root. The constructor points RUZA_ROOT and PATH
 * at that root before it installs the tools, so commands started through run() inherit both.
 * Files, faults and the call log are plain files below the root, reached through read() and
 * write().
 */
#include "tests/support/BoardRunRoot.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/BoardTools.h"

namespace testsupport {

BoardRunRoot::BoardRunRoot() {
  const char* old = getenv("PATH");
  // The fallback is also what the destructor sets when PATH was unset before.
  savedPath = old != nullptr ? old : "/usr/bin:/bin";
  setenv("RUZA_ROOT", root().c_str(), 1);
  setenv("PATH", (toolDir() + ":" + savedPath).c_str(), 1);
  install();
}

BoardRunRoot::~BoardRunRoot() { setenv("PATH", savedPath.c_str(), 1); }

void BoardRunRoot::install() const {
  std::string error;
  if (!platform::installBoardTools(root(), toolDir(),
                                   std::string(RUZA_BINARY_DIR) + "/ruza-boardtools", error)) {
    throw std::runtime_error("installing the board tools failed: " + error);
  }
}

void BoardRunRoot::boot() const {
  ShellResult result = run("RUZA_ROOT=" + root() + " " + RUZA_BINARY_DIR + "/ruza-boardtools boot");
  if (result.status != 0) throw std::runtime_error("booting the simulated board failed");
}

// The status stays -1 when the shell cannot be started or ends by a signal; a command that exits
// with 3 gives 3.
ShellResult BoardRunRoot::run(const std::string& command) {
  ShellResult result;
  // The redirection is applied to the shell itself, so it covers each part of a compound command.
  std::string full = "exec 2>/dev/null; " + command;
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[512];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.output.append(buf, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool BoardRunRoot::exists(const std::string& boardPath) const {
  std::error_code ec;
  return std::filesystem::exists(path(boardPath), ec);
}

// A missing file reads as empty text, so calls() returns an empty list when there is no log.
std::string BoardRunRoot::read(const std::string& boardPath) const {
  std::ifstream in(path(boardPath));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void BoardRunRoot::write(const std::string& boardPath, const std::string& contents) const {
  std::filesystem::create_directories(std::filesystem::path(path(boardPath)).parent_path());
  std::ofstream(path(boardPath), std::ios::trunc) << contents;
}

void BoardRunRoot::setFaults(const std::string& tool, const std::string& lines) const {
  write("/sim/board/faults/" + tool, lines);
}

std::vector<std::string> BoardRunRoot::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(read("/sim/board/calls.log"));
  std::string line;
  while (std::getline(in, line)) {
    // Paths as the board sees them.
    for (size_t at = line.find(root()); at != std::string::npos; at = line.find(root(), at)) {
      // After the erase the rest of the line moves up to `at`, so the search goes on from there:
      // with root /tmp/r, "cp /tmp/r/a /tmp/r/b" becomes "cp /a /b".
      line.erase(at, root().size());
    }
    lines.push_back(line);
  }
  return lines;
}

void BoardRunRoot::clearCalls() const { write("/sim/board/calls.log", ""); }

}  // namespace testsupport
