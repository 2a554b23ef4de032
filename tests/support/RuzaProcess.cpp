/*
 * Runs a program as a child process and gathers what it prints through a pipe. The parent keeps
 * the read end and gives it to a thread, which appends the arriving bytes to a shared string under
 * a mutex and wakes the waiters. Searches and snapshots of the output take the same mutex. The
 * exit is polled separately, and its status is remembered.
 */
#include "tests/support/RuzaProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

RunDirectory::RunDirectory() {
  char tmpl[] = "/tmp/ruza-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir = tmpl;
}

RunDirectory::~RunDirectory() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void RunDirectory::touch(const std::string& relative) const {
  std::filesystem::path p = std::filesystem::path(dir) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p.string()).put('\n');
}

void RunDirectory::makeDir(const std::string& relative) const {
  std::filesystem::create_directories(std::filesystem::path(dir) / relative);
}

RuzaProcess::RuzaProcess(const std::string& runRoot, const std::string& binary) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(fds[1], 1);
    // Standard error shares the pipe, so its text is collected as well.
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    setenv("RUZA_ROOT", runRoot.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers inherited
    // from the parent.
    _exit(127);
  }
  // While the parent held this write end, the reader would never see the end of the output.
  close(fds[1]);
  reader = std::thread([this, fd = fds[0]] { readLoop(fd); });
}

RuzaProcess::~RuzaProcess() {
  // The kill comes before the join: the reader stays in its loop while the child holds the pipe
  // open.
  if (!exited && child > 0) {
    kill(child, SIGKILL);
    waitForExit(std::chrono::seconds(10));
  }
  if (reader.joinable()) reader.join();
}

void RuzaProcess::readLoop(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    std::lock_guard<std::mutex> guard(lock);
    collected.append(buf, static_cast<size_t>(n));
    changed.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> guard(lock);
  eof = true;
  changed.notify_all();
}

bool RuzaProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [&] {
    // The end of the output also ends the wait, since no more text can come; the search is then
    // repeated to tell a match from a plain end.
    return collected.find(text) != std::string::npos || eof;
  }) && collected.find(text) != std::string::npos;
}

int RuzaProcess::waitForExit(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls return the stored status.
  if (exited) return exitStatus;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) {
      exited = true;
      // Death by a signal is reported as 128 plus its number: SIGKILL gives 137.
      exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string RuzaProcess::output() {
  std::lock_guard<std::mutex> guard(lock);
  return collected;
}

std::vector<std::string> RuzaProcess::lines() {
  std::vector<std::string> out;
  std::istringstream in(output());
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace testsupport
