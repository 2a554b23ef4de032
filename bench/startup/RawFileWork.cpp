#include <fcntl.h>
#include <gps.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/startup/RawSlots.h"
#include "bench/startup/RawThreadWork.h"
#include "hal/linux/BoardShell.h"
#include "hal/linux/FixedPaths.h"

extern char** environ;

// The threads' work through plain system calls: files, inotify, fsync, board tools and gpsd's
// socket. Constants (paths, cadences, flags) are those of ruza's objects named at each, repeated
// here: the raw side must not call their code.
namespace rawwork {

namespace {

int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The task's period in the task table, in nanoseconds.
uint64_t periodNsOf(const std::string& task) {
  const double period = periodOf(task);
  if (period <= 0) fail(27, "task not in the task table");
  return static_cast<uint64_t>(period * 1e9);
}

// The SD card manager's limit on each board command.
constexpr int COMMAND_LIMIT_MS = 2000;

// A board command started as ruza's command executor starts one (no shell; a process group of
// its own, default signal handling), its standard output into the file or, without one, into
// a pipe read to its end; waited for on a process descriptor up to the limit. Its exit status.
int runCommand(char* const args[], const std::string& outFile) {
  // The host's guard before every board command, as the manager asks it.
  if (!BoardShell::toolsAvailable()) failWithError(28, "board tools unavailable");
  int fds[2] = {-1, -1};
  if (outFile.empty() && pipe2(fds, O_CLOEXEC) != 0)
    failWithError(29, "no pipe for a board command");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int64_t deadline = monotonicMs() + COMMAND_LIMIT_MS;
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0) close(fds[1]);
  if (spawned != 0) failWithError(29, "board command not started");
  // Its output read until it closes, as a blocking command's lines are taken.
  while (fds[0] >= 0) {
    pollfd output{fds[0], POLLIN, 0};
    const int64_t left = deadline - monotonicMs();
    int ready = left > 0 ? poll(&output, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) failWithError(30, "board command's output not closed in time");
    static char lines[256];
    ssize_t got = read(fds[0], lines, sizeof(lines) - 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(fds[0]);
      fds[0] = -1;
    }
  }
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    const int64_t left = deadline - monotonicMs();
    if (done < 0 || left <= 0) failWithError(30, "board command not waited for");
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) failWithError(30, "board command not watched");
    pollfd ended{pidFd, POLLIN, 0};
    poll(&ended, 1, static_cast<int>(left));
    close(pidFd);
  }
  if (!WIFEXITED(status)) failWithError(31, "board command did not end by itself");
  return WEXITSTATUS(status);
}

// The SD card manager's status file and the states of the two cards in it.
constexpr const char* STATUS_FILE = "/tmp/sd_status.txt";
enum CardState { CARD_OFF, CARD_ON, CARD_MOUNTED };

// Parsed word by word as the manager parses it.
void readCardStates(const std::string& statusFile, CardState (&states)[2]) {
  struct stat info {};
  if (lstat(statusFile.c_str(), &info) != 0) failWithError(33, "card status missing");
  FILE* file = fopen(statusFile.c_str(), "r+");
  if (file == nullptr) failWithError(33, "card status not opened");
  states[0] = CARD_OFF;
  states[1] = CARD_OFF;
  CardState* current = &states[0];
  char word[33];
  size_t length = 0;
  bool slotLine = false;
  bool mountedLine = false;
  unsigned afterSlot = 0;
  for (int c = getc_unlocked(file);; c = getc_unlocked(file)) {
    const bool end = c == EOF;
    if (end || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (length > 0) {
        word[length] = '\0';
        if (strcmp(word, "Mounted") == 0) mountedLine = true;
        if (slotLine && afterSlot < 3) {
          afterSlot++;
          if (strcmp(word, "1:") == 0) current = &states[1];
          if (strcmp(word, "on") == 0) *current = CARD_ON;
          if (strcmp(word, "off") == 0) *current = CARD_OFF;
        } else if (strcmp(word, "Slot") == 0) {
          slotLine = true;
        }
        if (mountedLine) *current = CARD_MOUNTED;
        length = 0;
      }
      if (end) break;
      if (c == '\n') {
        slotLine = false;
        mountedLine = false;
        afterSlot = 0;
      }
      continue;
    }
    if (length < sizeof(word) - 1) word[length++] = static_cast<char>(c);
  }
  fclose(file);
  // The preferred card (0) must be mounted, or ruza's objects would repair it.
  if (states[0] != CARD_MOUNTED) fail(34, "preferred card not mounted");
}

// ---------------------------------------------------------------------------------------------
// CORE_CTRL: the on-chip monitor's seven files, read on kept descriptors each cycle after a
// look at the folder's change events, the time file written atomically every tenth cycle, and
// every two minutes the mounted cards' check for a read-only mount (the core controller's, its
// Xadc's and the SD card manager's constants).

constexpr const char* XADC_FOLDER = "/sys/bus/iio/devices/iio:device1";
constexpr const char* XADC_FILES[] = {"/sys/bus/iio/devices/iio:device1/in_temp0_raw",
                                      "/sys/bus/iio/devices/iio:device1/in_temp0_offset",
                                      "/sys/bus/iio/devices/iio:device1/in_temp0_scale",
                                      "/sys/bus/iio/devices/iio:device1/in_voltage3_vccpint_raw",
                                      "/sys/bus/iio/devices/iio:device1/in_voltage3_vccpint_scale",
                                      "/sys/bus/iio/devices/iio:device1/in_voltage0_vccint_raw",
                                      "/sys/bus/iio/devices/iio:device1/in_voltage0_vccint_scale"};
constexpr size_t XADC_COUNT = sizeof(XADC_FILES) / sizeof(XADC_FILES[0]);
constexpr uint32_t XADC_CHANGES =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr unsigned TIME_FILE_DIVIDER = 10;
constexpr const char* CARD_MOUNT_POINTS[] = {"/mnt/sd0", "/mnt/sd1"};
constexpr uint64_t CARD_CHECK_EVERY_NS = 120ULL * 1000000000ULL;

// A kept file and its last text with what it converted to: a text read again unchanged is not
// converted again, as the monitor keeps its conversions.
struct MonitorFile {
  std::string path;
  int fd = -1;
  char text[15] = {};
  bool converted = false;
  double value = 0;
};

struct CoreControllerWork {
  MonitorFile files[XADC_COUNT];
  int changes = -1;
  std::string timeFile;
  std::string timeTemporary;
  std::string timeFolder;
  unsigned cycle = 0;
  std::string statusFile = FixedPaths::resolve(STATUS_FILE);
  std::string mountsFile = FixedPaths::resolve("/proc/mounts");
  std::string mountPoints[2];
  uint64_t periodNs = periodNsOf("CORE_CTRL");
  // Due at the first cycle, as the controller's countdown starts expired.
  uint64_t sinceCardCheckNs = CARD_CHECK_EVERY_NS;

  CoreControllerWork() {
    for (size_t card = 0; card < 2; card++) {
      mountPoints[card] = FixedPaths::resolve(CARD_MOUNT_POINTS[card]);
    }
    for (size_t i = 0; i < XADC_COUNT; i++) {
      files[i].path = FixedPaths::resolve(XADC_FILES[i]);
      if (files[i].path.empty()) failWithError(20, "on-chip monitor path not resolved");
    }
    const std::string folder = FixedPaths::resolve(XADC_FOLDER);
    changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (changes < 0 || inotify_add_watch(changes, folder.c_str(), XADC_CHANGES) < 0) {
      failWithError(21, "on-chip monitor folder not watched");
    }
    for (MonitorFile& file : files) open(file);
    timeFolder = mountPoints[0] + "/conf";
    // The controller makes the folder at the card's first mount; here once, before the cycles.
    mkdir(timeFolder.c_str(), 0755);
    timeFile = timeFolder + "/time.txt";
    timeTemporary = timeFile + ".tmp";
  }

  static void open(MonitorFile& file) {
    file.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) failWithError(22, "on-chip monitor file not opened");
  }

  // One read of the folder's events before each of the three readings; a name removed or
  // replaced there makes every file open again, as the monitor does.
  void noticeChanges() {
    alignas(inotify_event) char events[4096];
    bool changed = false;
    for (;;) {
      ssize_t got = read(changes, events, sizeof(events));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      changed = true;
    }
    if (!changed) return;
    for (MonitorFile& file : files) {
      close(file.fd);
      open(file);
    }
  }

  // The file's first line from its start, converted again only when its text changed.
  double valueOf(MonitorFile& file, bool asFloat) {
    char buf[15] = {};
    ssize_t got = pread(file.fd, buf, sizeof(buf) - 1, 0);
    if (got <= 0) failWithError(23, "on-chip monitor file not read");
    char* end = static_cast<char*>(memchr(buf, '\n', static_cast<size_t>(got)));
    if (end != nullptr) end[1] = '\0';
    if (!file.converted || memcmp(file.text, buf, sizeof(buf)) != 0) {
      memcpy(file.text, buf, sizeof(buf));
      char* parsedEnd = nullptr;
      errno = 0;
      file.value =
          asFloat ? strtof(buf, &parsedEnd) : static_cast<double>(strtol(buf, &parsedEnd, 10));
      if (parsedEnd == buf || errno == ERANGE || !std::isfinite(file.value)) {
        failWithError(24, "on-chip monitor text is no number");
      }
      file.converted = true;
    }
    return file.value;
  }

  void readMonitor() {
    noticeChanges();
    const double temperature =
        (valueOf(files[0], false) + valueOf(files[1], false)) * valueOf(files[2], true) / 1000.0;
    noticeChanges();
    const double vccPint = std::trunc(valueOf(files[3], true)) * valueOf(files[4], true);
    noticeChanges();
    const double vccInt = std::trunc(valueOf(files[5], true)) * valueOf(files[6], true);
    keep(temperature + vccPint + vccInt);
  }

  // Temporary file, write, fsync, rename, fsync of the folder: the atomic file's calls.
  void writeTimeFile() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string contents = "UNIX SECONDS: " + std::to_string(now.tv_sec) + "\n";
    int fd =
        ::open(timeTemporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) failWithError(25, "time file not opened");
    if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()) ||
        fsync(fd) != 0 || close(fd) != 0) {
      failWithError(25, "time file not written");
    }
    if (rename(timeTemporary.c_str(), timeFile.c_str()) != 0)
      failWithError(25, "time file not renamed");
    int folder = ::open(timeFolder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (folder < 0 || (fsync(folder) != 0 && errno != EINVAL))
      failWithError(26, "time folder not synced");
    close(folder);
  }

  // A mounted card mounted read-only would be checked and mounted again: none is here.
  void checkCards() {
    CardState states[2];
    readCardStates(statusFile, states);
    for (size_t card = 0; card < 2; card++) {
      if (states[card] != CARD_MOUNTED) continue;
      std::string pattern = mountPoints[card] + " vfat ro,";
      char* args[] = {const_cast<char*>("grep"), const_cast<char*>("-q"), pattern.data(),
                      mountsFile.data(), nullptr};
      if (runCommand(args, "") != 1)
        fail(40, "mounted card read-only, or its check failed");
    }
  }

  void run() {
    // The controller's divider comes due on its tenth cycle, then every tenth.
    if (++cycle >= TIME_FILE_DIVIDER) {
      cycle = 0;
      writeTimeFile();
    }
    sinceCardCheckNs += periodNs;
    if (sinceCardCheckNs >= CARD_CHECK_EVERY_NS) {
      sinceCardCheckNs = 0;
      checkCards();
    }
    readMonitor();
  }
};

void coreControllerCycle(size_t) {
  static CoreControllerWork work;
  work.run();
}

// ---------------------------------------------------------------------------------------------
// FILE_SYSTEM_TASK: the file system handler's check-up every fifth pass of one second (its
// constants): the board tool asked for the cards' states into a fresh file (the SD card
// manager's command, spawned and waited for as its command executor does), the fresh file
// compared with the status file and dropped when the same, and the status file parsed.

// Its check-up comes at every fifth of its one-second passes, the first pass's included.
constexpr unsigned CHECKUP_PASSES = 5;
constexpr size_t STATUS_MAX = 2048;

// The whole of a small file, or -1.
ssize_t readSmallFile(const std::string& path, char* buf, size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  ssize_t n = 0;
  while ((n = read(fd, buf + total, size - total)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) total += static_cast<size_t>(n);
    if (total == size) break;
  }
  close(fd);
  return n == 0 ? static_cast<ssize_t>(total) : -1;
}

struct FileSystemWork {
  std::string statusFile = FixedPaths::resolve(STATUS_FILE);
  std::string freshFile = statusFile + ".new";
  unsigned pass = 0;

  void askBoard() {
    char* args[] = {const_cast<char*>("q7hw"), const_cast<char*>("sd"), const_cast<char*>("info"),
                    const_cast<char*>("all"), nullptr};
    if (runCommand(args, freshFile) != 0) fail(31, "board tool failed");
  }

  // The same bytes as the status file: the fresh file goes; other bytes replace the file.
  void publish() {
    static char fresh[STATUS_MAX];
    static char kept[STATUS_MAX];
    ssize_t freshLength = readSmallFile(freshFile, fresh, STATUS_MAX);
    if (freshLength <= 0) failWithError(32, "fresh card status not read");
    ssize_t keptLength = readSmallFile(statusFile, kept, STATUS_MAX);
    if (keptLength == freshLength && memcmp(fresh, kept, static_cast<size_t>(keptLength)) == 0) {
      unlink(freshFile.c_str());
    } else if (rename(freshFile.c_str(), statusFile.c_str()) != 0) {
      failWithError(32, "card status not replaced");
    }
  }

  void run() {
    if (pass++ % CHECKUP_PASSES != 0) return;
    askBoard();
    publish();
    CardState states[2];
    readCardStates(statusFile, states);
  }
};

// ---------------------------------------------------------------------------------------------
// ACS_TASK: the GPS controller's stream from gpsd, watched in JSON on a socket that does not
// block, and each cycle every report that has arrived read and its fields taken (the
// controller's host, port setting and flags).

constexpr const char* GPSD_HOST = "127.0.0.1";
constexpr const char* BOARD_GPSD_PORT = "2947";
constexpr unsigned MAX_REPORTS_PER_CYCLE = 32;
// gpsd comes up beside the other stand-ins; the controller tries again every five seconds.
constexpr unsigned CONNECT_TRIES = 25;

struct GpsWork {
  gps_data_t gps{};
  bool connected = false;
  unsigned tries = 0;

  void connect() {
    const char* setting = getenv("RUZA_GPSD_PORT");
    const char* port = setting != nullptr && *setting != '\0' ? setting : BOARD_GPSD_PORT;
    if (gps_open(GPSD_HOST, port, &gps) != 0) {
      if (++tries >= CONNECT_TRIES) failWithError(35, "gpsd not reached");
      return;
    }
    int flags = fcntl(gps.gps_fd, F_GETFL);
    if (flags < 0 || fcntl(gps.gps_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      failWithError(36, "gpsd socket not set non-blocking");
    }
    if (gps_stream(&gps, WATCH_ENABLE | WATCH_JSON, nullptr) != 0)
      failWithError(37, "gpsd not watched");
    connected = true;
  }

  void run() {
    if (!connected) connect();
    if (!connected) return;
    for (unsigned read = 0; read < MAX_REPORTS_PER_CYCLE; read++) {
      gps.set = 0;
      int result = gps_read(&gps, nullptr, 0);
      if (result == -1) failWithError(38, "gpsd report not read");
      if (result == 0) return;
      take();
    }
  }

  // The fields the controller publishes, with the time broken down as its set holds it.
  void take() {
    double sum = static_cast<double>(gps.fix.mode) + gps.satellites_used + gps.satellites_visible;
    for (double reported : {gps.fix.latitude, gps.fix.longitude, gps.fix.altMSL, gps.fix.speed}) {
      if (std::isfinite(reported)) sum += reported;
    }
    if ((gps.set & MODE_SET) != 0) sum += 1;
    if ((gps.set & TIME_SET) != 0) {
      const time_t seconds = gps.fix.time.tv_sec;
      tm broken{};
      gmtime_r(&seconds, &broken);
      sum += broken.tm_year + broken.tm_mon + broken.tm_mday + broken.tm_hour + broken.tm_min +
             broken.tm_sec;
    }
    keep(sum);
  }
};

void gpsCycle(size_t) {
  static GpsWork work;
  work.run();
}

}  // namespace

// The file half's work comes at a task's every wake.
Work fileWorkOf(const std::string& task, size_t /*wakes*/) {
  if (task == "CORE_CTRL") return coreControllerCycle;
  if (task == "FILE_SYSTEM_TASK") {
    static FileSystemWork work;
    return [](size_t) { work.run(); };
  }
  if (task == "ACS_TASK") {
    // The receivers run only while their reset lines are high, as ruza's start-up leaves them.
    startupLines();
    return gpsCycle;
  }
  return {};
}

}  // namespace rawwork
