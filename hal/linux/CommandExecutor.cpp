/*
 * Runs one command at a time as a child process and hands its output to the log, a ring buffer and
 * a FIFO of sizes. load stores the command and execute starts it: a simple one is split into words
 * and spawned directly, others go to /bin/sh. Without an output file, stdout is a pipe. A blocking
 * command is read and reaped inside execute; for a background one the owner keeps calling check,
 * which reads and finally reaps it. runProgram shares the spawning and waiting but keeps no state
 * between calls.
 */
#include "hal/linux/CommandExecutor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

extern char** environ;

namespace {

int64_t nowMs() {
  timespec now{};
  // The monotonic clock keeps a change of the system time from stretching or cutting a time limit.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Milliseconds left before the deadline for poll: -1 without a deadline, never below 0.
int remainingMs(int64_t deadline) {
  if (deadline < 0) return -1;
  return static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
}

// Characters a shell gives a meaning beyond the plain words, single quotes and "> file" this
// executor parses itself.
bool needsShell(char c) {
  // '>' is not in this list because splitCommand judges it by its place in the word.
  return strchr("\"\\$`|&;<()*?[]{}~!#%\n\t", c) != nullptr;
}

// Splits a command into words (single quotes group, no escapes) and an optional "> file".
// False when the command needs a shell.
bool splitCommand(const std::string& command, std::vector<std::string>& words,
                  std::string& outFile) {
  words.clear();
  outFile.clear();
  bool redirect = false;
  size_t i = 0;
  while (i < command.size()) {
    if (command[i] == ' ') {
      i++;
      continue;
    }
    std::string word;
    bool quoted = false;
    while (i < command.size() && command[i] != ' ') {
      char c = command[i];
      if (c == '\'') {
        size_t end = command.find('\'', i + 1);
        // An unclosed quote is left to the shell to report.
        if (end == std::string::npos) return false;
        // Quoted text joins the word around it, blanks included: a'b c'd becomes the single word
        // "ab cd".
        word += command.substr(i + 1, end - i - 1);
        quoted = true;
        i = end + 1;
        continue;
      }
      // A '>' behind other characters, as in "2>err" or ">>", has a meaning only the shell
      // handles.
      if (needsShell(c) || (c == '>' && (!word.empty() || quoted))) return false;
      word += c;
      i++;
    }
    if (!quoted && word == ">") {
      // A redirection ahead of the program name, or a second one, goes to the shell.
      if (redirect || words.empty()) return false;
      redirect = true;
      continue;
    }
    // Catches ">log" written without the blank; only a '>' standing alone is parsed here.
    if (!quoted && word.find('>') != std::string::npos) return false;
    if (redirect) {
      // A further word after the file name, as in "echo a > f b", is still an argument to a shell,
      // so it gets the whole command.
      if (!outFile.empty()) return false;
      outFile = word;
    } else {
      words.push_back(word);
    }
  }
  if (words.empty() || (redirect && outFile.empty())) return false;
  // Words the shell itself answers, not programs on PATH.
  for (const char* builtin : {"exit", "cd", ".", "source", "export", "set", "unset", "eval",
                              "exec", "if", "for", "while", "until", "case", "return"}) {
    if (words[0] == builtin) return false;
  }
  return true;
}

// Starts the program in a process group of its own (so a time-out stops what it started too),
// with default signal handling; stdout on outFd, or the file opened for it.
int spawn(const std::vector<std::string>& argv, int outFd, const std::string& outFile,
          pid_t& pid) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which must stay unchanged until the spawn call
  // returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (outFd >= 0) {
    // The duplicate on stdout does not inherit close-on-exec, so the program keeps it while the
    // pipe's own descriptors close.
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Blocked signals and an ignored SIGPIPE would otherwise pass through exec to the program, which
  // might then not end when its reader is gone.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 means a new group numbered like the child's pid, which is what killGroup relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Searches PATH for a name without a slash. The error number is the return value; errno is not
  // the place to look.
  int result = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

void killGroup(pid_t pid) {
  // The negative pid reaches the whole group, the second call the child itself. Call this before
  // the child is reaped, since its pid may be reused afterwards.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

// Waits for the child's end until the deadline (-1: none); 1 ended, 0 still running, -1 error.
int waitUntil(pid_t pid, int64_t deadline, int& status) {
  for (;;) {
    // Asked before the deadline is looked at, so a child that has already ended counts as ended
    // even when no time is left.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return 1;
    if (done < 0 && errno != EINTR) return -1;
    if (done < 0) continue;
    if (deadline < 0) {
      // Without a deadline a plain blocking wait will do, repeated when a signal interrupts it.
      while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      return done == pid ? 1 : -1;
    }
    int left = remainingMs(deadline);
    if (left == 0) return 0;
    // A descriptor that turns readable when the child ends: the wait needs no polling.
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
      pollfd ended{pidFd, POLLIN, 0};
      // The result of poll does not matter: whatever ended the wait, the loop asks waitpid again
      // and works out the time left.
      poll(&ended, 1, left);
      close(pidFd);
    } else {
      // Without pidfd (kernels before 5.3): short sleeps, bounded by the deadline.
      timespec step{0, 5 * 1000 * 1000};
      nanosleep(&step, nullptr);
    }
  }
}

}  // namespace

CommandExecutor::CommandExecutor(size_t maxReadSize) : readBuffer(maxReadSize, 0) {
  waiter.events = POLLIN;
  // poll skips a negative descriptor, so -1 stands for no pipe.
  waiter.fd = -1;
}

CommandExecutor::~CommandExecutor() {
  // Kills and reaps a command that is still running, so that neither it nor a zombie outlives the
  // executor.
  stopChild();
  closePipe();
}

ReturnCode CommandExecutor::load(const std::string& newCommand, bool newBlocking, bool print,
                                 uint32_t limitMs) {
  // A running command must not lose its text or mode; one that is loaded but not started is simply
  // replaced.
  if (state == CommandExecutorState::PENDING) {
    return COMMAND_PENDING;
  }
  command = newCommand;
  blocking = newBlocking;
  printOutput = print;
  timeLimitMs = limitMs;
  state = CommandExecutorState::COMMAND_LOADED;
  return RESULT_OK;
}

ReturnCode CommandExecutor::execute() {
  if (state == CommandExecutorState::IDLE) {
    return NO_COMMAND_LOADED;
  }
  if (state == CommandExecutorState::PENDING) {
    return COMMAND_PENDING;
  }
  std::fill(readBuffer.begin(), readBuffer.end(), 0);
  lineFill = 0;
  ReturnCode result = start();
  // After a failed start the state stays COMMAND_LOADED, so execute can be called again without
  // another load.
  if (result != RESULT_OK) return result;
  if (!blocking) {
    state = CommandExecutorState::PENDING;
    return RESULT_OK;
  }
  result = runToEnd();
  // A blocking command is used up whatever its result, and the next execute needs a new load.
  state = CommandExecutorState::IDLE;
  return result;
}

ReturnCode CommandExecutor::start() {
  std::vector<std::string> words;
  std::string outFile;
  if (!splitCommand(command, words, outFile)) {
    words = {"/bin/sh", "-c", command};
    outFile.clear();
  }
  int fds[2] = {-1, -1};
  // With an output file there is no pipe: pipeFd stays -1 and the callers go straight to waiting
  // for the end. O_CLOEXEC keeps other programs from inheriting the ends and holding the pipe
  // open.
  if (outFile.empty() && pipe2(fds, O_CLOEXEC) != 0) {
    lastError = errno;
    lastFailure = Failure::NOT_STARTED;
    return RESULT_FAILED;
  }
  int error = spawn(words, fds[1], outFile, child);
  if (error == ENOEXEC && words[0] != "/bin/sh") {
    // A script without its "#!" line: the shell reads it, as system() would have.
    if (!outFile.empty()) {
      // The shell now does the redirection itself, so the pipe that was left out above is needed
      // for its own stdout.
      words = {"/bin/sh", "-c", command};
      outFile.clear();
      if (pipe2(fds, O_CLOEXEC) != 0) {
        lastError = errno;
        lastFailure = Failure::NOT_STARTED;
        return RESULT_FAILED;
      }
    } else {
      words = {"/bin/sh", "-c", command};
    }
    error = spawn(words, fds[1], outFile, child);
  }
  // The parent must give up its write end, or the pipe would never report its end while the parent
  // holds it.
  if (fds[1] >= 0) close(fds[1]);
  if (error != 0) {
    if (fds[0] >= 0) close(fds[0]);
    child = -1;
    lastError = error;
    lastFailure = Failure::NOT_STARTED;
    return RESULT_FAILED;
  }
  pipeFd = fds[0];
  waiter.fd = pipeFd;
  waiter.revents = 0;
  return RESULT_OK;
}

ReturnCode CommandExecutor::runToEnd() {
  // One deadline covers both reading the output and waiting for the end.
  int64_t deadline = timeLimitMs > 0 ? nowMs() + timeLimitMs : -1;
  bool ignored = false;
  // The pipe ends only when every holder of its write end has closed it, so a background process
  // the command left behind can keep this loop going up to the deadline.
  while (pipeFd >= 0) {
    int ready = poll(&waiter, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Leaving with the pipe still open is the sign of a time-out for the test below.
    if (ready == 0) break;
    if (!readAvailable(ignored)) closePipe();
  }
  int status = 0;
  int ended = pipeFd >= 0 ? 0 : waitUntil(child, deadline, status);
  if (ended != 1) {
    stopChild();
    closePipe();
    // A last line without its newline is still in the buffer and is handed on here.
    emitLines(true);
    lastError = static_cast<int32_t>(timeLimitMs);
    lastFailure = Failure::TIMED_OUT;
    return COMMAND_TIMED_OUT;
  }
  // The pid is already reaped; forgetting it keeps a later stopChild from killing a process that
  // reuses the number.
  child = -1;
  emitLines(true);
  return finish(status);
}

// Goes through two stages over several calls: while the pipe is open it reads what is there, and
// once it is closed it tries to reap the child. RESULT_OK means the command has not been seen to
// end yet.
ReturnCode CommandExecutor::check(bool& bytesRead) {
  if (blocking) {
    return RESULT_OK;
  }
  if (state != CommandExecutorState::PENDING) {
    return NO_COMMAND_LOADED;
  }
  if (pipeFd >= 0) {
    int result = poll(&waiter, 1, 0);
    if (result <= 0) {
      return RESULT_OK;
    }
    if ((waiter.revents & POLLIN) != 0) {
      // One buffer at most per call while the command keeps its output open, which bounds the work
      // of a cycle.
      ssize_t readLen = read(pipeFd, readBuffer.data(), readBuffer.size());
      if (readLen == 0) {
        warningStream << "CommandExecutor::check: No bytes read after poll event.." << std::endl;
        return RESULT_OK;
      }
      if (readLen < 0) {
        int error = errno;
        warningStream << "CommandExecutor::check: Error " << error << ": " << strerror(error)
                      << std::endl;
      } else {
        bytesRead = true;
        handleOutput(readBuffer.data(), static_cast<size_t>(readLen));
      }
    }
    if ((waiter.revents & POLLERR) != 0) {
      warningStream << "CommandExecuter::check: Poll error" << std::endl;
      return COMMAND_POLL_ERROR;
    }
    // Data and hang-up can be reported by the same poll. Without the hang-up a writer remains and
    // more output may follow.
    if ((waiter.revents & POLLHUP) == 0) {
      return RESULT_OK;
    }
    // The command may have written more than one buffer before it closed its output.
    while (readAvailable(bytesRead)) {
    }
    // From now on each check skips the pipe and only asks for the child's end.
    closePipe();
  }
  // Output closed: reaped once it has ended, without waiting for it.
  int status = 0;
  pid_t done = waitpid(child, &status, WNOHANG);
  // A program may close its output and run on; the state stays PENDING for the next check.
  if (done == 0 || (done < 0 && errno == EINTR)) return RESULT_OK;
  child = -1;
  state = CommandExecutorState::IDLE;
  if (done < 0) {
    lastError = errno;
    lastFailure = Failure::NOT_STARTED;
    return RESULT_FAILED;
  }
  ReturnCode result = finish(status);
  // Success needs its own code here, because RESULT_OK already says that the command is still
  // running.
  return result == RESULT_OK ? EXECUTION_FINISHED : result;
}

ReturnCode CommandExecutor::finish(int waitStatus) {
  // Success leaves lastError and lastFailure as they were, so they describe the last failure and
  // not the last command.
  if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) return RESULT_OK;
  if (WIFSIGNALED(waitStatus)) {
    // A command killed by SIGKILL gives 9 with SIGNAL, while one that exits with 9 gives 9 with
    // EXIT_STATUS; the number alone does not tell them apart.
    lastError = WTERMSIG(waitStatus);
    lastFailure = Failure::SIGNAL;
  } else {
    lastError = WEXITSTATUS(waitStatus);
    lastFailure = Failure::EXIT_STATUS;
  }
  return RESULT_FAILED;
}

void CommandExecutor::reportLastFailure(const char* context, uint32_t more) const {
  warningStream << (context != nullptr ? context : "CommandExecutor");
  switch (lastFailure) {
    case Failure::NOT_STARTED: {
      char text[128];
      warningStream << ": System call failed with code " << lastError << ": "
                    << strerror_r(lastError, text, sizeof(text));
      break;
    }
    case Failure::SIGNAL:
      warningStream << ": Command ended by signal " << lastError;
      break;
    case Failure::TIMED_OUT:
      warningStream << ": Command stopped after its time limit of " << lastError << " ms";
      break;
    default:
      warningStream << ": Command failed with exit status " << lastError;
      break;
  }
  warningStream << RepeatedLine::countSuffix(more) << std::endl;
}

void CommandExecutor::abort() {
  // A command that is only loaded stays loaded.
  if (state != CommandExecutorState::PENDING) return;
  // Output still unread in the pipe is dropped when it is closed.
  stopChild();
  closePipe();
  state = CommandExecutorState::IDLE;
}

void CommandExecutor::setRingBuffer(SimpleRingBuffer* ring, FIFOBase<uint16_t>* sizes) {
  ringBuffer = ring;
  sizesFifo = sizes;
}

void CommandExecutor::handleOutput(const uint8_t* data, size_t len) {
  if (printOutput) {
    infoStream << command << " | ";
    infoStream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(len));
    // A piece without a newline gets one, so the next log line does not run on from it.
    if (len == 0 || data[len - 1] != '\n') {
      infoStream << std::endl;
    } else {
      infoStream << std::flush;
    }
  }
  if (ringBuffer != nullptr) {
    ringBuffer->writeData(data, len);
  }
  if (sizesFifo != nullptr && !sizesFifo->full()) {
    // Sizes are stored in 16 bits, so a piece must not exceed 65535 bytes; the buffer size given
    // at construction bounds it.
    sizesFifo->insert(static_cast<uint16_t>(len));
  }
}

bool CommandExecutor::readAvailable(bool& bytesRead) {
  if (pipeFd < 0) return false;
  if (!blocking) {
    // In the background each read is its own piece, one buffer at most.
    ssize_t readLen = read(pipeFd, readBuffer.data(), readBuffer.size());
    // An interrupted read counts as more to come, so the caller tries again and does not take it
    // for the end.
    if (readLen < 0 && errno == EINTR) return true;
    if (readLen <= 0) return false;
    bytesRead = true;
    handleOutput(readBuffer.data(), static_cast<size_t>(readLen));
    return true;
  }
  // Blocking: lines, each at most the buffer less one byte (room for the terminating zero).
  if (readBuffer.size() < 2) {
    // A buffer this small has no room for a byte and its zero. The output is read and discarded,
    // so the command does not block on a full pipe.
    uint8_t sink[64];
    ssize_t readLen = read(pipeFd, sink, sizeof(sink));
    return readLen > 0 || (readLen < 0 && errno == EINTR);
  }
  // Stays at least 1, because emitLines empties a full buffer. A read of length 0 would return 0
  // and look like the end of the pipe.
  size_t room = readBuffer.size() - 1 - lineFill;
  ssize_t readLen = read(pipeFd, readBuffer.data() + lineFill, room);
  if (readLen < 0 && errno == EINTR) return true;
  if (readLen <= 0) return false;
  bytesRead = true;
  lineFill += static_cast<size_t>(readLen);
  emitLines(false);
  return true;
}

void CommandExecutor::emitLines(bool flushAll) {
  // With nothing gathered, the piece left by the previous call stays readable in the buffer.
  if (readBuffer.size() < 2 || lineFill == 0) return;
  size_t start = 0;
  size_t lastStart = 0;
  size_t lastLen = 0;
  for (size_t i = 0; i < lineFill; i++) {
    if (readBuffer[i] == '\n') {
      // With "ab\ncd" gathered, "ab\n" goes out here, then "cd" moves to the front and lineFill
      // becomes 2 for the next read to continue.
      handleOutput(readBuffer.data() + start, i + 1 - start);
      lastStart = start;
      lastLen = i + 1 - start;
      start = i + 1;
    }
  }
  size_t rest = lineFill - start;
  // A line that fills the whole buffer goes on as one piece, as a line reader hands it on.
  if (rest > 0 && (flushAll || (start == 0 && lineFill == readBuffer.size() - 1))) {
    handleOutput(readBuffer.data() + start, rest);
    lastStart = start;
    lastLen = rest;
    start = lineFill;
    rest = 0;
  }
  if (rest > 0) {
    // Source and target may overlap, which memmove allows and memcpy does not.
    memmove(readBuffer.data(), readBuffer.data() + start, rest);
    lineFill = rest;
    return;
  }
  // As a line reader leaves it: the last piece, ended by a zero.
  if (lastLen > 0) memmove(readBuffer.data(), readBuffer.data() + lastStart, lastLen);
  // A piece is at most the buffer size less one, so the zero fits.
  readBuffer[lastLen] = 0;
  lineFill = 0;
}

void CommandExecutor::closePipe() {
  // May be called repeatedly: the -1 set below keeps a descriptor number from being closed twice.
  if (pipeFd >= 0) close(pipeFd);
  pipeFd = -1;
  waiter.fd = -1;
  waiter.revents = 0;
}

void CommandExecutor::stopChild() {
  // Essential guard: kill with pid -1 would signal every process this one may reach.
  if (child <= 0) return;
  killGroup(child);
  int status = 0;
  // SIGKILL cannot be caught or ignored, so this wait ends once the kernel has taken the child
  // down.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  child = -1;
}

// Nothing here reads outFd: when it is a pipe, someone else must drain it, or a program with much
// output blocks until the limit.
int runProgram(const std::vector<std::string>& argv, int outFd, uint32_t timeLimitMs,
               int& waitStatus) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  pid_t pid = -1;
  int error = spawn(argv, outFd, "", pid);
  if (error != 0) {
    errno = error;
    return -1;
  }
  int64_t deadline = timeLimitMs > 0 ? nowMs() + timeLimitMs : -1;
  int ended = waitUntil(pid, deadline, waitStatus);
  if (ended == 1) return 0;
  // Saved first, because the kill and the wait below can overwrite errno.
  int saved = ended == 0 ? ETIMEDOUT : errno;
  killGroup(pid);
  while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  errno = saved;
  return -1;
}
