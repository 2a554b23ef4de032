// The whole program beside a raw program with its real thread set. Start-up: ruza and the raw
// program started in turn, each timed from the spawn to its "Tasks started.." line. Idle: the CPU
// and wake-ups of the whole host run (ruza, its threads and every process below it) and of the
// raw program. Ground link: the round trip of TC[17,1] to TM[1,7] with randomly phased pings,
// beside the sum of the periods of the tasks on its road and the raw road's token round trip;
// then the telecommand and telemetry rates of a flood. The raw program is this program again: one
// thread per task of the task table at its period, polling as many empty queues each cycle as
// the task's objects do (a periodic object its command queue, a device handler its command and
// failure isolation queues at its first step, the objects with other queues as named in
// OBJECT_QUEUES), with the set updates the objects of one sequence send each other, the polling
// sequences waking at their slot times, an object that runs its own loop making its passes,
// and a thread blocked on the socket in place of the TCP server;
// before them it sets up the same simulated board and runs the same board tools that ruza's
// start-up runs before its tasks. Start-up is also shown without the host's stand-ins (the
// simulated board, the device models and gpsd, which the board does not start): from the first
// line to "Building global objects.." on each side, taken off the whole. A third program, the
// same raw set beside the models set up as in ruza, makes each thread's idle work as well (device
// exchanges, files, board tools, gpsd's reports; see RawThreadWork.h), so ruza's idle cost is
// also set beside the same work.
// Run it inside its own network and IPC namespace (make bench does), so port 7301 is free.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <mqueue.h>
#include <spawn.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "framework/core/objectmanager/frameworkObjects.h"
#include "mission/comms/commsDefinitions.h"
#include "mission/obc/CoreController.h"
#include "mission/obc/FileSystemHandler.h"
#include "mission/startup/objectIds.h"
#include "mission/tcs/HeaterHandler.h"
#include "bench/startup/RawSlots.h"
#include "bench/startup/RawThreadWork.h"
#include "mission/startup/startRuza.h"
#include "mission/startup/taskTable.h"
#include "platform/BoardTools.h"
#include "platform/HostSettings.h"
#include "platform/RunRoot.h"
#include "sim/boardtools/BoardTools.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono;
using testsupport::Bytes;

extern char** environ;

namespace {

// The raw program is this program with this variable set.
constexpr const char* RAW_PROGRAM_VARIABLE = "RUZA_STARTUP_BENCH_RAW_PROGRAM";
constexpr const char* RAW_GPSD_PORT = "2948";
// "0": the raw program sets up no device model (see rawStandIns).
constexpr const char* RAW_MODELS_VARIABLE = "RUZA_STARTUP_BENCH_RAW_MODELS";
// "1": each thread of the raw set makes the idle work of ruza's thread (see RawThreadWork.h).
constexpr const char* RAW_EXCHANGES_VARIABLE = "RUZA_STARTUP_BENCH_RAW_EXCHANGES";

constexpr uint16_t RAW_PORT = 7302;

// One thread's schedstat: nanoseconds on a CPU and the number of times it was scheduled in.
struct ThreadCost {
  std::string name;
  long long cpuNs = 0;
  long long runs = 0;
};

std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The process and every process below it, found through the tasks' children lists.
void collectTree(pid_t pid, std::vector<pid_t>& out) {
  out.push_back(pid);
  std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(taskDir.c_str());
  if (dir == nullptr) return;
  std::vector<pid_t> children;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::istringstream list(readFirstLine(taskDir + "/" + entry->d_name + "/children"));
    pid_t child = 0;
    while (list >> child) children.push_back(child);
  }
  closedir(dir);
  for (pid_t child : children) collectTree(child, out);
}

// Every live thread of the tree, keyed by "pid/tid".
std::map<std::string, ThreadCost> treeThreads(pid_t root) {
  std::vector<pid_t> pids;
  collectTree(root, pids);
  std::map<std::string, ThreadCost> threads;
  for (pid_t pid : pids) {
    std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::string base = taskDir + "/" + entry->d_name;
      std::ifstream stat(base + "/schedstat");
      ThreadCost cost;
      long long waited = 0;
      if (!(stat >> cost.cpuNs >> waited >> cost.runs)) continue;
      cost.name = readFirstLine(base + "/comm");
      threads[std::to_string(pid) + "/" + entry->d_name] = cost;
    }
    closedir(dir);
  }
  return threads;
}

// CPU of the children the process has already waited for (fields 16 and 17 of its stat).
long long reapedChildrenNs(pid_t pid) {
  std::string stat = readFirstLine("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long cutime = 0;
  long long cstime = 0;
  // After the name: state is field 3; cutime and cstime are fields 16 and 17.
  for (int index = 3; index <= 17 && fields >> field; index++) {
    if (index == 16) cutime = std::stoll(field);
    if (index == 17) cstime = std::stoll(field);
  }
  return (cutime + cstime) * 1000000000LL / sysconf(_SC_CLK_TCK);
}

struct IdleFigures {
  double cpuMsPerSecond = -1;
  double runsPerSecond = 0;
  size_t threads = 0;
  // The busiest threads of the window: name, CPU ms per second, runs per second.
  std::vector<std::tuple<std::string, double, double>> busiest;
  // The process's own threads by name (CPU ms per second, runs per second), and what ran in
  // the processes below it.
  std::map<std::string, std::pair<double, double>> ownByName;
  double childrenMsPerSecond = 0;
};

// A process tree's thread counters at one instant, and its reaped children's CPU.
struct TreeSnapshot {
  pid_t pid = 0;
  decltype(treeThreads(0)) threads;
  long long reapedNs = 0;
};

TreeSnapshot snapshotOf(pid_t pid) { return {pid, treeThreads(pid), reapedChildrenNs(pid)}; }

// CPU and scheduling of a process tree between two snapshots; a thread that ended in between
// counts with what it had at the first.
IdleFigures idleBetween(const TreeSnapshot& first, const TreeSnapshot& last, double elapsed) {
  const pid_t pid = first.pid;
  const auto& before = first.threads;
  const auto& after = last.threads;
  const long long reapedBefore = first.reapedNs;
  const long long reapedAfter = last.reapedNs;
  IdleFigures figures;
  if (after.empty()) return figures;
  long long cpu = reapedAfter - reapedBefore;
  long long runs = 0;
  std::vector<std::tuple<std::string, double, double>> costs;
  for (const auto& [key, now] : after) {
    auto earlier = before.find(key);
    long long threadCpu = now.cpuNs - (earlier != before.end() ? earlier->second.cpuNs : 0);
    long long threadRuns = now.runs - (earlier != before.end() ? earlier->second.runs : 0);
    cpu += threadCpu;
    runs += threadRuns;
    const double ms = static_cast<double>(threadCpu) / 1e6 / elapsed;
    const double perSecond = static_cast<double>(threadRuns) / elapsed;
    costs.emplace_back(now.name, ms, perSecond);
    if (key.rfind(std::to_string(pid) + "/", 0) == 0) {
      figures.ownByName[now.name].first += ms;
      figures.ownByName[now.name].second += perSecond;
    } else {
      figures.childrenMsPerSecond += ms;
    }
  }
  figures.childrenMsPerSecond +=
      static_cast<double>(reapedAfter - reapedBefore) / 1e6 / elapsed;
  std::sort(costs.begin(), costs.end(),
            [](const auto& a, const auto& b) { return std::get<1>(a) > std::get<1>(b); });
  costs.resize(std::min<size_t>(costs.size(), 6));
  figures.cpuMsPerSecond = static_cast<double>(cpu) / 1e6 / elapsed;
  figures.runsPerSecond = static_cast<double>(runs) / elapsed;
  figures.threads = after.size();
  figures.busiest = costs;
  return figures;
}

// The trees over the same window, so all see the same machine.
std::vector<IdleFigures> idleCostOf(const std::vector<pid_t>& pids, seconds window) {
  std::vector<TreeSnapshot> before;
  for (pid_t pid : pids) before.push_back(snapshotOf(pid));
  const auto start = steady_clock::now();
  std::this_thread::sleep_for(window);
  std::vector<TreeSnapshot> after;
  for (pid_t pid : pids) after.push_back(snapshotOf(pid));
  const double elapsed = duration<double>(steady_clock::now() - start).count();
  std::vector<IdleFigures> figures;
  for (size_t i = 0; i < pids.size(); i++) figures.push_back(idleBetween(before[i], after[i], elapsed));
  return figures;
}

// The last two CPUs of a set.
std::vector<int> lastTwoCpus(const cpu_set_t& from) {
  std::vector<int> cpus;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 2; cpu--) {
    if (CPU_ISSET(cpu, &from)) cpus.push_back(cpu);
  }
  return cpus;
}

// Pins this thread (and what it starts) to the last two CPUs it may use; the set it had.
cpu_set_t pinToLastTwoCpus() {
  cpu_set_t before;
  CPU_ZERO(&before);
  sched_getaffinity(0, sizeof(before), &before);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  const std::vector<int> cpus = lastTwoCpus(before);
  for (int cpu : cpus) CPU_SET(cpu, &pinned);
  if (!cpus.empty()) sched_setaffinity(0, sizeof(pinned), &pinned);
  return before;
}

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Sends one TC[17,1] and waits for its TM[1,7]; the round trip in ms, or a negative value.
double ping(int fd, uint16_t seqCount, testsupport::TmStreamDecoder& decoder) {
  Bytes tc = testsupport::encodeTc(17, 1, {}, seqCount);
  auto start = steady_clock::now();
  if (send(fd, tc.data(), tc.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(tc.size())) return -1;
  uint16_t requestId = testsupport::be16(tc, 0);
  uint16_t sequence = testsupport::be16(tc, 2);
  auto deadline = start + seconds(5);
  while (steady_clock::now() < deadline) {
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    uint8_t buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) decoder.feed(buf, static_cast<size_t>(n));
    for (const auto& tm : decoder.take()) {
      if (tm.service == 1 && tm.subservice == 7 && tm.sourceData.size() >= 4 &&
          testsupport::be16(tm.sourceData, 0) == requestId &&
          testsupport::be16(tm.sourceData, 2) == sequence) {
        return duration<double, std::milli>(steady_clock::now() - start).count();
      }
    }
    if (n == 0) return -2;
  }
  return -3;
}


// The road of a ping in the raw program, by task name: the socket thread (the server) hands the
// token to DIST (the distributors), PUS_LOW_PRIO (service 17), PUS_VERIF (verification), DIST
// (the funnel) and TCPIP_TMTC_BRIDGE, which writes the reply. One stage per cycle, as a packet
// moves one queue per task cycle.
constexpr const char* RAW_ROAD[] = {"DIST", "PUS_LOW_PRIO", "PUS_VERIF", "DIST",
                                    "TCPIP_TMTC_BRIDGE"};
constexpr int ROAD_LENGTH = sizeof(RAW_ROAD) / sizeof(RAW_ROAD[0]);
// The task whose object is the TCP server: it runs the server's own loop, not cycles.
constexpr const char* SERVER_TASK = "TMTC_POLLING";

std::atomic<int> rawStage{-1};  // -1: no ping on the road; n: waits for stage n
std::atomic<int> rawClient{-1};

// ruza's messages are read into a buffer of this size; a set update notification is this long.
constexpr size_t MESSAGE_SIZE = 28;
constexpr size_t NOTIFICATION_SIZE = 22;

// An empty queue of the raw program, polled as an object polls its own; room for `depth`
// messages.
mqd_t emptyQueue(long depth = 1) {
  static std::atomic<int> counter{0};
  std::string name = "/ruza-raw-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  mq_attr attributes{};
  attributes.mq_maxmsg = depth;
  attributes.mq_msgsize = MESSAGE_SIZE;
  mqd_t queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0600, &attributes);
  if (queue != static_cast<mqd_t>(-1)) mq_unlink(name.c_str());
  return queue;
}

// Each queue read until it is empty, as an object drains its own; the messages read.
size_t pollQueues(const std::vector<mqd_t>& queues) {
  char message[MESSAGE_SIZE];
  size_t received = 0;
  for (mqd_t queue : queues) {
    while (mq_receive(queue, message, sizeof(message), nullptr) >= 0) received++;
  }
  return received;
}

// One wake of a task on the road: moves the token one stage on when it waits for this task.
void passToken(const std::string& name) {
  int stage = rawStage.load();
  if (stage < 0 || name != RAW_ROAD[stage]) return;
  if (stage == ROAD_LENGTH - 1) {
    uint8_t reply = 1;
    if (send(rawClient.load(), &reply, 1, MSG_NOSIGNAL) != 1) _exit(3);
    rawStage.store(-1);
    return;
  }
  rawStage.compare_exchange_strong(stage, stage + 1);
}

// One wake of a thread of the raw set: its offset into the period, the queues it polls and the
// queues it then sends a message to (an object's notification to another of the same thread).
struct RawWake {
  long offsetNs = 0;
  std::vector<mqd_t> queues;
  std::vector<mqd_t> notified;
};

// A thread of the raw set: wakes at each of its offsets into every period (a periodic task has
// the one offset 0) and polls the queues of that offset.
struct RawThread {
  std::string name;
  int priority = 0;  // the task's real-time priority, as ruza's tasks run
  long periodNs = 0;
  std::vector<RawWake> wakes;
  rawwork::Work work;  // the work of a wake besides its queue polls, if any
  // Not 0: the task's object runs its own loop, its one wake followed by a sleep of this long.
  long passNs = 0;
};

void* runRawThread(void* argument) {
  const auto* thread = static_cast<const RawThread*>(argument);
  pthread_setname_np(pthread_self(), thread->name.substr(0, 15).c_str());
  // A helper task's object waits for its next job, not for the period.
  if (thread->wakes.empty()) {
    for (;;) pause();
  }
  if (thread->passNs > 0) {
    const RawWake& pass = thread->wakes.front();
    for (;;) {
      if (pollQueues(pass.queues) != 0) _exit(4);
      if (thread->work) thread->work(0);
      // A relative sleep, as the object's delay.
      timespec delay{thread->passNs / 1000000000L, thread->passNs % 1000000000L};
      while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
      }
    }
  }
  timespec base{};
  clock_gettime(CLOCK_MONOTONIC, &base);
  // Messages sent and not yet read: a queue holds no others.
  size_t pending = 0;
  for (;;) {
    for (size_t wake = 0; wake < thread->wakes.size(); wake++) {
      const RawWake& slot = thread->wakes[wake];
      timespec at = base;
      rawwork::advance(at, slot.offsetNs);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      const size_t received = pollQueues(slot.queues);
      if (received > pending) _exit(4);
      pending -= received;
      if (thread->work) thread->work(wake);
      for (mqd_t queue : slot.notified) {
        const char message[NOTIFICATION_SIZE] = {};
        if (mq_send(queue, message, sizeof(message), 0) != 0) _exit(4);
        pending++;
      }
      passToken(thread->name);
    }
    rawwork::advance(base, thread->periodNs);
  }
}

// Started as ruza starts its tasks: first-in-first-out scheduling at the task's priority, with
// normal scheduling where the machine refuses it (as ruza falls back).
void startRawThread(const RawThread& thread) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
  sched_param scheduling{};
  scheduling.sched_priority = thread.priority;
  pthread_attr_setschedparam(&attributes, &scheduling);
  pthread_t id{};
  auto* argument = const_cast<RawThread*>(&thread);
  int status = pthread_create(&id, &attributes, runRawThread, argument);
  if (status == EPERM || status == EINVAL) {
    pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
    status = pthread_create(&id, &attributes, runRawThread, argument);
  }
  pthread_attr_destroy(&attributes);
  if (status != 0) _exit(5);
  pthread_detach(id);
}

// The names of ruza's threads as the kernel keeps them (15 characters), or none for every task.
std::multiset<std::string> ruzaThreadNames;

// Whether ruza runs a thread of this task (every task when its threads are not known).
bool runsInRuza(const char* task) {
  if (ruzaThreadNames.empty()) return true;
  auto found = ruzaThreadNames.find(std::string(task).substr(0, 15));
  if (found == ruzaThreadNames.end()) return false;
  ruzaThreadNames.erase(found);
  return true;
}

// Whether this raw program makes the threads' work beside their queue polls.
bool sameWork() {
  const char* work = getenv(RAW_EXCHANGES_VARIABLE);
  return work != nullptr && std::string(work) == "1";
}

// The queues an object reads each cycle where they are other than a periodic object's one
// command queue or a device handler's command and failure isolation queues. The factory gives
// the CCSDS handler one virtual channel per TM queue, four.
constexpr size_t VIRTUAL_CHANNELS = 4;
// A commanding service reads its request queue and the queue of its commands' replies.
constexpr size_t COMMANDING_SERVICE_QUEUES = 2;
constexpr std::pair<ObjectId, size_t> OBJECT_QUEUES[] = {
    // Its command and event queues.
    {objects::CORE_CONTROLLER, 2},
    // Its command and event queues, and each virtual channel's TM queue.
    {objects::CCSDS_HANDLER, 2 + VIRTUAL_CHANNELS},
    // Its request and event queues.
    {objects::PUS_SERVICE_5_EVENT_REPORTING, 2},
    {objects::PUS_SERVICE_2_DEVICE_ACCESS, COMMANDING_SERVICE_QUEUES},
    {objects::PUS_SERVICE_3_HOUSEKEEPING, COMMANDING_SERVICE_QUEUES},
    {objects::PUS_SERVICE_8_FUNCTION_MGMT, COMMANDING_SERVICE_QUEUES},
    {objects::PUS_SERVICE_20_PARAMETERS, COMMANDING_SERVICE_QUEUES},
    {objects::PUS_SERVICE_200_MODE_MGMT, COMMANDING_SERVICE_QUEUES},
    {objects::PUS_SERVICE_201_HEALTH, COMMANDING_SERVICE_QUEUES},
    // The RTD polling reads no queue.
    {objects::SPI_RTD_COM_IF, 0},
    // Its command queue and each heater's health device's.
    {objects::HEATER_HANDLER, 1 + HeaterHandler::NUMBER_OF_HEATERS},
    // A device handler's two, its event queue and its command action queue.
    {objects::PLOC_MPSOC_HANDLER, 4},
    // A device handler's two and its event queue.
    {objects::PLOC_SUPERVISOR_HANDLER, 3},
    {objects::STAR_TRACKER, 3},
};

// Objects whose operation does not return: each runs passes, reading its queue and sleeping
// its delay, and its task never wakes at its period.
constexpr std::pair<ObjectId, uint32_t> OWN_LOOPS[] = {
    {objects::FILE_SYSTEM_HANDLER, FileSystemHandler::PASS_DELAY_MS},
};

// The set updates an object sends at a step to a subscriber of the same sequence: the PDUs'
// core housekeeping sets, to which the PCDU handler subscribes, at their read step.
struct Notification {
  ObjectId from;
  uint8_t step;
  ObjectId to;
};
constexpr Notification NOTIFICATIONS[] = {
    {objects::PDU1_HANDLER, 4, objects::PCDU_HANDLER},
    {objects::PDU2_HANDLER, 4, objects::PCDU_HANDLER},
};

// The queues the object reads each cycle; `deviceHandler`: it runs in several steps.
size_t queuesOf(ObjectId object, bool deviceHandler) {
  for (const auto& [id, queues] : OBJECT_QUEUES) {
    if (id == object) return queues;
  }
  return deviceHandler ? 2 : 1;
}

std::vector<RawThread> rawThreadSet() {
  std::vector<RawThread> set;
  for (auto rows : {tasks::periodicTasks(), tasks::pusTasks()}) {
    for (const auto& row : rows) {
      if (std::string(row.name) == SERVER_TASK || !runsInRuza(row.name)) continue;
      RawThread thread{row.name, row.priority, static_cast<long>(row.periodSeconds * 1e9), {}, {}};
      // The helpers of the star tracker and the payload computer block until they get a job.
      const std::string name = row.name;
      const bool helper = name.size() > 7 && name.compare(name.size() - 7, 7, "_HELPER") == 0;
      if (!helper) {
        RawWake wake;
        for (const auto& component : row.components) {
          // An object added with several operation codes is a device handler run in steps: it
          // reads its queues in its first.
          if (component.operationCode != 0) continue;
          const size_t rows = static_cast<size_t>(
              std::count_if(row.components.begin(), row.components.end(),
                            [&](const auto& other) { return other.id == component.id; }));
          for (size_t i = queuesOf(component.id, rows > 1); i > 0; i--) {
            wake.queues.push_back(emptyQueue());
          }
        }
        thread.wakes.push_back(wake);
        for (const auto& [object, delayMs] : OWN_LOOPS) {
          if (row.components.size() == 1 && row.components[0].id == object) {
            thread.passNs = static_cast<long>(delayMs) * 1000000L;
          }
        }
      }
      set.push_back(thread);
    }
  }
  for (const auto& row : tasks::fixedTimeslotTasks()) {
    const auto periodMs = static_cast<uint32_t>(row.periodSeconds * 1000.0);
    ReturnCode result = RESULT_OK;
    const std::vector<rawwork::Slot> slots = rawwork::slotsOf(row, &result);
    if ((result != RESULT_OK && !row.alwaysStarted) || !runsInRuza(row.name)) continue;
    RawThread thread{row.name, row.priority, static_cast<long>(periodMs) * 1000000L, {}, {}};
    std::map<ObjectId, mqd_t> firstQueue;
    std::map<ObjectId, size_t> steps;
    for (const rawwork::Slot& slot : slots) steps[slot.object]++;
    // One wake per slot time, numbered as the work's wakes are.
    const std::vector<size_t> wakeIndex = rawwork::wakeIndices(slots);
    for (size_t i = 0; i < slots.size(); i++) {
      const ObjectId id = slots[i].object;
      if (wakeIndex[i] == thread.wakes.size()) {
        thread.wakes.push_back({static_cast<long>(slots[i].timeMs) * 1000000L, {}, {}});
      }
      // An object reads its queues at its first slot: a device handler (run in several steps)
      // its command and failure isolation queues.
      if (firstQueue.count(id) == 0) {
        const size_t queues = queuesOf(id, steps[id] > 1);
        // The first holds what the object is notified of.
        firstQueue[id] = -1;
        for (size_t q = 0; q < queues; q++) {
          thread.wakes.back().queues.push_back(emptyQueue(q == 0 ? 1 + std::size(NOTIFICATIONS) : 1));
          if (q == 0) firstQueue[id] = thread.wakes.back().queues.back();
        }
      }
    }
    for (const auto& [from, step, to] : NOTIFICATIONS) {
      auto subscriber = firstQueue.find(to);
      if (subscriber == firstQueue.end() || subscriber->second == static_cast<mqd_t>(-1) ||
          firstQueue.count(from) == 0) {
        continue;
      }
      const size_t wake = rawwork::wakeOf(row.name, slots, from, step);
      thread.wakes[wake].notified.push_back(subscriber->second);
    }
    // An empty sequence that is started anyway sleeps its period.
    if (thread.wakes.empty()) thread.wakes.push_back({});
    set.push_back(thread);
  }
  if (sameWork()) {
    for (RawThread& thread : set) thread.work = rawwork::workOf(thread.name, thread.wakes.size());
  }
  return set;
}

// A board tool started as ruza's command executor starts one (posix_spawnp on PATH, standard
// output to the file when one is given) and waited for; its exit status, or -1.
int runBoardTool(std::vector<std::string> words, const std::string& outFile) {
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t child = 0;
  int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The host's stand-ins, set up as ruza sets them up before its objects, by the same calls (the
// seams came before the first line, as in ruza): the run directory, the simulated board with its
// tools, the device models and gpsd. They stand in for the board and cost nothing there, so the
// start-up pairs compare ruza's own start-up; their set-up is timed apart on both sides. With
// `models` false only what the board tools need is set up: the raw thread set of the idle
// figures runs beside no model, so ruza's idle cost includes its stand-ins'.
void rawStandIns(bool models) {
  std::string error;
  // The tools beside ruza, not beside this program.
  setenv("RUZA_BOARDTOOLS", RUZA_BINARY_DIR "/ruza-boardtools", 1);
  if (!platform::prepareRunRoot(&error)) {
    fprintf(stderr, "raw program: run directory not usable: %s\n", error.c_str());
    _exit(6);
  }
  if (models) {
    hostrun::startSimulatedBoard();
    return;
  }
  if (!platform::installBoardTools(platform::settings().root, platform::toolFolder(),
                                   platform::boardToolsProgram(), error)) {
    fprintf(stderr, "raw program: simulated board not set up: %s\n", error.c_str());
    _exit(6);
  }
}

// Threads of this process: after the stand-ins, those of their device models.
size_t threadCount() {
  size_t count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    (void)entry;
    count++;
  }
  return count;
}

// The board-tool runs of ruza's start-up before its tasks, which the SD card manager's and the
// core controller's construction and initialisation order there: the preferred card's scratch
// read and, the key being missing in a new run directory, its write-back; the card status
// file's update that the controller's construction starts and the blocking one at the end of
// the card set-up. Each file is read as ruza reads it; a tool that fails ends the program.
void rawBoardToolRuns() {
  const std::string scratchFile = platform::resolvePath("/tmp/sro0");
  const int read = runBoardTool({"xsc_scratch", "read", "PREFSD"}, scratchFile);
  linesOf(scratchFile);
  unlink(scratchFile.c_str());
  if (read == 1 && runBoardTool({"xsc_scratch", "write", "PREFSD", "0"}, "") != 0) _exit(7);
  if (read != 0 && read != 1) _exit(7);
  const std::string statusFile = platform::resolvePath("/tmp/sd_status.txt");
  for (int i = 0; i < 2; i++) {
    if (runBoardTool({"q7hw", "sd", "info", "all"}, statusFile) != 0 || linesOf(statusFile).empty()) {
      _exit(8);
    }
  }
}

// The raw program's thread set follows ruza's real one when the variable names its threads
// (separated by new lines): the threads of the tasks ruza runs, the socket thread for the TCP
// server's, and a blocked thread for each of ruza's other threads, so the counts agree.
[[noreturn]] void rawProgram(const char* names) {
  // The same marks as ruza's: its first line, and the end of the stand-ins' set-up.
  hostrun::prepareHost();
  printf("-- KELU RUZA --\n");
  fflush(stdout);
  const char* models = getenv(RAW_MODELS_VARIABLE);
  rawStandIns(models == nullptr || std::string(models) != "0");
  printf("Building global objects..\n");
  fflush(stdout);
  rawBoardToolRuns();
  std::istringstream list(names);
  std::string name;
  size_t total = 0;
  while (std::getline(list, name)) {
    if (name.empty()) continue;
    ruzaThreadNames.insert(name);
    total++;
  }
  static const std::vector<RawThread> set = rawThreadSet();
  // Those of the stand-ins, and of the stacks the threads' work started as ruza's objects do.
  const size_t otherThreads = threadCount() - 1;
  for (const RawThread& thread : set) startRawThread(thread);
  // This thread stands for the TCP server's; every other thread of ruza (its main among them)
  // gets a blocked one, less those started here as in ruza.
  const size_t firstBlocked = set.size() + 1 + otherThreads;
  for (size_t i = firstBlocked; i < total; i++) {
    std::thread([] {
      for (;;) pause();
    }).detach();
  }
  // The set with the work is measured idle only; the ground-link figures are the bare set's.
  if (sameWork()) {
    printf("Tasks started..\n");
    fflush(stdout);
    for (;;) pause();
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(RAW_PORT);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listener, 1) != 0) {
    _exit(2);
  }
  printf("Tasks started..\n");
  fflush(stdout);
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    rawClient.store(client);
    uint8_t byte = 0;
    while (recv(client, &byte, 1, 0) == 1) {
      int idle = -1;
      rawStage.compare_exchange_strong(idle, 0);
    }
    close(client);
  }
}

int connectTo(uint16_t port, milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(milliseconds(50));
  }
  return -1;
}

// One byte out, one byte back: the round trip of the raw program's road in ms.
double rawPing(int fd) {
  uint8_t byte = 1;
  auto start = steady_clock::now();
  if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return -1;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (recv(fd, &byte, 1, 0) != 1) return -3;
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

// Floods the ground link with TC[17,1] for the window, keeping WINDOW of them without a verdict
// on the way (an unbounded flood only fills the socket buffers, which TCP flow control leaves
// unread), reading all the while; then waits until every telecommand has its verdict.
struct FloodFigures {
  size_t sent = 0;
  size_t verdicts = 0;
  size_t rejected = 0;
  size_t completed = 0;
  size_t telemetryDuringFlood = 0;
  double floodSeconds = 0;
  double allAnsweredSeconds = 0;
  double allCompletedSeconds = 0;  // 0: some accepted ping never completed
};

// The decoder is the caller's: the stream goes on after the flood, and a fresh decoder would
// start inside a packet.
FloodFigures flood(int fd, seconds window, testsupport::TmStreamDecoder& decoder) {
  constexpr size_t WINDOW = 100;
  FloodFigures figures;
  auto start = steady_clock::now();
  auto floodEnd = start + window;
  uint16_t seq = 0;
  for (;;) {
    auto now = steady_clock::now();
    bool flooding = now < floodEnd;
    if (!flooding && figures.floodSeconds == 0) {
      figures.floodSeconds = duration<double>(now - start).count();
    }
    if (!flooding && figures.verdicts >= figures.sent && figures.allAnsweredSeconds == 0) {
      figures.allAnsweredSeconds = duration<double>(now - start).count();
    }
    // Every accepted ping still completes; the flood ends when the last one has.
    if (figures.allAnsweredSeconds > 0 &&
        figures.completed >= figures.verdicts - figures.rejected) {
      figures.allCompletedSeconds = duration<double>(now - start).count();
      break;
    }
    if (now > floodEnd + seconds(20)) break;
    while (flooding && figures.sent - figures.verdicts < WINDOW) {
      Bytes tc = testsupport::encodeTc(17, 1, {}, seq);
      seq = static_cast<uint16_t>((seq + 1) & 0x3FFF);
      if (send(fd, tc.data(), tc.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(tc.size())) {
        return figures;
      }
      figures.sent++;
    }
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 10) < 0) break;
    if (pfd.revents & POLLIN) {
      uint8_t buf[65536];
      ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n == 0) break;
      if (n > 0) decoder.feed(buf, static_cast<size_t>(n));
    }
    for (const auto& tm : decoder.take()) {
      if (flooding) figures.telemetryDuringFlood++;
      if (tm.service != 1) continue;
      if (tm.subservice == 1 || tm.subservice == 2) figures.verdicts++;
      if (tm.subservice == 2) figures.rejected++;
      if (tm.subservice == 7) figures.completed++;
    }
  }
  if (figures.allAnsweredSeconds == 0) {
    figures.allAnsweredSeconds = duration<double>(steady_clock::now() - start).count();
  }
  return figures;
}



std::string selfPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Spawns a program the way the whole-program tests do and waits for its start-up line.
struct Started {
  std::unique_ptr<testsupport::RunDirectory> dir;
  std::unique_ptr<testsupport::RuzaProcess> process;
  double startupMs = -1;
  // From the first line to "Building global objects..": the host's stand-ins.
  double standInsMs = -1;
};

// ruza's thread names, one a line, for the raw program.
std::string threadNamesOf(pid_t pid) {
  std::string names;
  for (const auto& [key, cost] : treeThreads(pid)) {
    if (key.rfind(std::to_string(pid) + "/", 0) == 0) names += cost.name + "\n";
  }
  return names;
}

Started startProgram(const std::string& binary, bool raw, const std::string& names = "",
                     bool rawModels = true) {
  Started started;
  started.dir = std::make_unique<testsupport::RunDirectory>();
  if (raw) {
    setenv(RAW_PROGRAM_VARIABLE, names.empty() ? "\n" : names.c_str(), 1);
    setenv(RAW_MODELS_VARIABLE, rawModels ? "1" : "0", 1);
    // Its gpsd beside ruza's, when both run at once.
    setenv("RUZA_GPSD_PORT", RAW_GPSD_PORT, 1);
  }
  auto start = steady_clock::now();
  started.process = std::make_unique<testsupport::RuzaProcess>(started.dir->path(), binary);
  if (raw) {
    unsetenv(RAW_PROGRAM_VARIABLE);
    unsetenv(RAW_MODELS_VARIABLE);
    unsetenv("RUZA_GPSD_PORT");
  }
  // The marks in the order they come; each wait returns as its line arrives.
  if (!started.process->waitForOutput("-- KELU RUZA --", seconds(30))) return started;
  const auto firstLine = steady_clock::now();
  if (!started.process->waitForOutput("Building global objects..", seconds(30))) return started;
  started.standInsMs = duration<double, std::milli>(steady_clock::now() - firstLine).count();
  if (started.process->waitForOutput("Tasks started..", seconds(30))) {
    started.startupMs = duration<double, std::milli>(steady_clock::now() - start).count();
  }
  return started;
}

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

Spread spreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  s.min = values.front();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  s.max = values.back();
  return s;
}

void printSpread(const char* label, const std::vector<double>& values, const char* unit) {
  Spread s = spreadOf(values);
  printf("%-34s min %8.2f  median %8.2f  max %8.2f %s (%zu)\n", label, s.min, s.median, s.max, unit,
         values.size());
}

// The threads of the task table, as the kernel names them (15 characters).
std::set<std::string> taskThreadNames() {
  std::set<std::string> names;
  for (auto rows : {tasks::periodicTasks(), tasks::pusTasks()}) {
    for (const auto& row : rows) names.insert(std::string(row.name).substr(0, 15));
  }
  for (const auto& row : tasks::fixedTimeslotTasks()) {
    names.insert(std::string(row.name).substr(0, 15));
  }
  return names;
}

// CPU of a process's task-table threads, ms per second.
double taskThreadsMs(const IdleFigures& idle) {
  static const std::set<std::string> names = taskThreadNames();
  double ms = 0;
  for (const auto& [name, cost] : idle.ownByName) {
    if (names.count(name) != 0) ms += cost.first;
  }
  return ms;
}

// Each thread's median over the windows (and the processes below), so one window's outlier does
// not stand for the thread.
IdleFigures medianByThread(const std::vector<IdleFigures>& windows) {
  auto median = [](const std::vector<double>& values) { return spreadOf(values).median; };
  IdleFigures figures;
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> byName;
  std::vector<double> children;
  for (const IdleFigures& window : windows) {
    for (const auto& [name, cost] : window.ownByName) {
      byName[name].first.push_back(cost.first);
      byName[name].second.push_back(cost.second);
    }
    children.push_back(window.childrenMsPerSecond);
  }
  for (auto& [name, costs] : byName) {
    // A thread missing from a window counts 0 there.
    costs.first.resize(windows.size(), 0.0);
    costs.second.resize(windows.size(), 0.0);
    figures.ownByName[name] = {median(costs.first), median(costs.second)};
  }
  figures.childrenMsPerSecond = median(children);
  return figures;
}

// ruza's task threads beside the raw program's of the same name, then what the raw set has no
// counterpart for: ruza's other threads (its main thread, the CSP stack's, the in-process
// device models' and the simulated CAN nodes') and the processes below it (gpsd, board tools).
void printTaskThreads(const IdleFigures& ruza, const IdleFigures& raw, const IdleFigures& same) {
  static const std::set<std::string> names = taskThreadNames();
  printf("idle CPU by task thread (median of the windows): ms per second and wake-ups per second, "
         "ruza | raw | raw with the same work\n");
  auto costIn = [](const IdleFigures& figures, const std::string& name) {
    auto found = figures.ownByName.find(name);
    return found != figures.ownByName.end() ? found->second : std::pair<double, double>{0, 0};
  };
  double ruzaSum = 0;
  double rawSum = 0;
  double sameSum = 0;
  for (const auto& [name, cost] : ruza.ownByName) {
    if (names.count(name) == 0) continue;
    const std::pair<double, double> rawCost = costIn(raw, name);
    const std::pair<double, double> sameCost = costIn(same, name);
    ruzaSum += cost.first;
    rawSum += rawCost.first;
    sameSum += sameCost.first;
    printf("    %-16s %7.3f %5.0f | %7.3f %5.0f | %7.3f %5.0f\n", name.c_str(), cost.first,
           cost.second, rawCost.first, rawCost.second, sameCost.first, sameCost.second);
  }
  printf("    %-16s %7.3f       | %7.3f       | %7.3f       (ratios %.2f, %.2f)\n",
         "task threads", ruzaSum, rawSum, sameSum, rawSum > 0 ? ruzaSum / rawSum : 0.0,
         sameSum > 0 ? ruzaSum / sameSum : 0.0);
  double others = 0;
  std::string listed;
  for (const auto& [name, cost] : ruza.ownByName) {
    if (names.count(name) != 0) continue;
    others += cost.first;
    char item[64];
    snprintf(item, sizeof(item), "%s%s %.3f", listed.empty() ? "" : ", ", name.c_str(), cost.first);
    listed += item;
  }
  printf("    ruza's other threads: %.3f ms per second (%s)\n", others, listed.c_str());
  printf("    processes below ruza:  %.3f ms per second\n", ruza.childrenMsPerSecond);
  double sameOthers = 0;
  for (const auto& [name, cost] : same.ownByName) {
    if (names.count(name) == 0) sameOthers += cost.first;
  }
  printf("    raw with the same work: other threads %.3f ms per second, processes below %.3f\n",
         sameOthers, same.childrenMsPerSecond);
}

void printIdle(const char* label, const IdleFigures& idle) {
  printf("%-34s %8.3f ms per second (%.2f %% of a core), %.0f wake-ups per second, %zu threads\n",
         label, idle.cpuMsPerSecond, idle.cpuMsPerSecond / 10.0, idle.runsPerSecond,
         idle.threads);
  for (const auto& [name, ms, runs] : idle.busiest) {
    printf("    %-30s %8.3f ms per second, %6.0f wake-ups per second\n", name.c_str(), ms, runs);
  }
}

constexpr seconds IDLE_WINDOW{20};

// The figures of a series of idle windows, each taken of ruza, the bare raw set and the raw
// set with the same work at once.
struct IdleRun {
  std::vector<IdleFigures> ruzaWindows;
  std::vector<IdleFigures> rawWindows;
  std::vector<IdleFigures> sameWindows;
  std::vector<double> idleRatios;
  std::vector<double> taskThreadRatios;
  std::vector<double> sameRatios;
  std::vector<double> sameTaskRatios;
  // The raw set with the same work over the bare one: no program that makes the work gets
  // closer to the bare set than this.
  std::vector<double> workOverBare;
  std::vector<double> i2cRatios;
  std::vector<double> i2cRawMs;
  std::vector<double> i2cRuzaMs;
  bool sameWorkEnded = false;
};

// ruza's whole and task-thread CPU over another program's, where both have one.
void addRatios(const IdleFigures& ruza, const IdleFigures& other, std::vector<double>& whole,
               std::vector<double>& taskThreads) {
  if (ruza.cpuMsPerSecond >= 0 && other.cpuMsPerSecond > 0) {
    whole.push_back(ruza.cpuMsPerSecond / other.cpuMsPerSecond);
  }
  const double otherTasks = taskThreadsMs(other);
  if (otherTasks > 0) taskThreads.push_back(taskThreadsMs(ruza) / otherTasks);
}

// pids: ruza, the bare raw set, the raw set with the same work.
IdleRun measureIdle(const std::vector<pid_t>& pids, int windows, seconds length) {
  IdleRun run;
  for (int i = 0; i < windows; i++) {
    const std::vector<IdleFigures> window = idleCostOf(pids, length);
    const IdleFigures& ruzaIdle = window[0];
    const IdleFigures& rawIdle = window[1];
    const IdleFigures& sameIdle = window[2];
    run.ruzaWindows.push_back(ruzaIdle);
    run.rawWindows.push_back(rawIdle);
    // A raw thread whose work failed ends its program: it has no figure then.
    if (sameIdle.cpuMsPerSecond < 0) {
      run.sameWorkEnded = true;
    } else {
      run.sameWindows.push_back(sameIdle);
      addRatios(ruzaIdle, sameIdle, run.sameRatios, run.sameTaskRatios);
      if (rawIdle.cpuMsPerSecond > 0) {
        run.workOverBare.push_back(sameIdle.cpuMsPerSecond / rawIdle.cpuMsPerSecond);
      }
    }
    auto ruzaI2c = ruzaIdle.ownByName.find("I2C_PST");
    auto rawI2c = sameIdle.ownByName.find("I2C_PST");
    if (ruzaI2c != ruzaIdle.ownByName.end() && rawI2c != sameIdle.ownByName.end() &&
        rawI2c->second.first > 0) {
      run.i2cRuzaMs.push_back(ruzaI2c->second.first);
      run.i2cRawMs.push_back(rawI2c->second.first);
      run.i2cRatios.push_back(ruzaI2c->second.first / rawI2c->second.first);
    }
    addRatios(ruzaIdle, rawIdle, run.idleRatios, run.taskThreadRatios);
  }
  return run;
}

void printIdleRatios(const IdleRun& run) {
  printSpread("idle CPU ratio ruza / raw:", run.idleRatios, "");
  printSpread("idle CPU ratio ruza / same work:", run.sameRatios, "");
  printSpread("idle CPU ratio same work / raw:", run.workOverBare, "");
  printTaskThreads(medianByThread(run.ruzaWindows), medianByThread(run.rawWindows),
                   medianByThread(run.sameWindows));
  printSpread("idle CPU ratio, task threads:", run.taskThreadRatios, "");
  printSpread("task threads / same work:", run.sameTaskRatios, "");
  printSpread("I2C_PST, ruza:", run.i2cRuzaMs, "ms per second");
  printSpread("I2C_PST, raw with the exchanges:", run.i2cRawMs, "ms per second");
  printSpread("I2C_PST ratio, same exchanges:", run.i2cRatios, "");
}

// One thread per CPU at the lowest priority (SCHED_IDLE) spinning while it lives: any other
// thread that wakes there takes the CPU at once.
class IdleSpinners {
 public:
  explicit IdleSpinners(const std::vector<int>& cpus) {
    for (int cpu : cpus) {
      threads.emplace_back([this, cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
        sched_param lowest{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
        while (!stop.load(std::memory_order_relaxed)) {
        }
      });
    }
    // Settled before the first window.
    std::this_thread::sleep_for(milliseconds(500));
  }
  ~IdleSpinners() {
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
  }
  IdleSpinners(const IdleSpinners&) = delete;
  IdleSpinners& operator=(const IdleSpinners&) = delete;

 private:
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* names = getenv(RAW_PROGRAM_VARIABLE); names != nullptr) rawProgram(names);
  std::string binary = argc > 1 ? argv[1] : std::string(RUZA_BINARY_DIR) + "/ruza";
  const std::string self = selfPath();
  int result = 0;

  // A first ruza shows the thread set the raw program copies.
  std::string names;
  {
    Started first = startProgram(binary, false);
    if (first.startupMs < 0) {
      fprintf(stderr, "ruza did not finish start-up:\n%s\n", first.process->output().c_str());
      return 1;
    }
    std::this_thread::sleep_for(milliseconds(500));
    names = threadNamesOf(first.process->pid());
  }
  // Start-up, paired: ruza and the raw program in turn, the order alternating.
  constexpr int PAIRS = 5;
  std::vector<double> ruzaStartups;
  std::vector<double> rawStartups;
  std::vector<double> startupRatios;
  std::vector<double> ruzaStandIns;
  std::vector<double> rawStandIns;
  std::vector<double> ruzaOwn;
  std::vector<double> rawOwn;
  std::vector<double> ownRatios;
  // ruza's whole command against the raw program without any stand-in's set-up.
  std::vector<double> bareRatios;
  for (int i = 0; i < PAIRS; i++) {
    double ms[2] = {-1, -1};
    double standIns[2] = {-1, -1};
    for (int k = 0; k < 2; k++) {
      const bool raw = (i + k) % 2 == 1;
      Started run = startProgram(raw ? self : binary, raw, names);
      if (run.startupMs < 0) {
        fprintf(stderr, "%s did not finish start-up:\n%s\n", raw ? "the raw program" : "ruza",
                run.process->output().c_str());
        return 1;
      }
      ms[raw ? 1 : 0] = run.startupMs;
      standIns[raw ? 1 : 0] = run.standInsMs;
    }
    ruzaStartups.push_back(ms[0]);
    rawStartups.push_back(ms[1]);
    startupRatios.push_back(ms[0] / ms[1]);
    ruzaStandIns.push_back(standIns[0]);
    rawStandIns.push_back(standIns[1]);
    ruzaOwn.push_back(ms[0] - standIns[0]);
    rawOwn.push_back(ms[1] - standIns[1]);
    ownRatios.push_back((ms[0] - standIns[0]) / (ms[1] - standIns[1]));
    bareRatios.push_back(ms[0] / (ms[1] - standIns[1]));
  }
  printSpread("start-up, ruza:", ruzaStartups, "ms");
  printSpread("start-up, raw program:", rawStartups, "ms");
  printSpread("start-up ratio ruza / raw:", startupRatios, "");
  printSpread("host stand-ins' set-up, ruza:", ruzaStandIns, "ms");
  printSpread("host stand-ins' set-up, raw:", rawStandIns, "ms");
  printSpread("start-up without them, ruza:", ruzaOwn, "ms");
  printSpread("start-up without them, raw:", rawOwn, "ms");
  printSpread("start-up ratio without them:", ownRatios, "");
  printSpread("ruza whole / raw without them:", bareRatios, "");
  // For work on the start-up alone: the idle and ground-link figures take minutes.
  if (const char* only = getenv("RUZA_BENCH_STARTUP_ONLY"); only != nullptr && *only != '\0') {
    return result;
  }

  // The idle programs share the same two CPUs: on a virtual machine a wake-up's cost depends much
  // on the state of the CPU it lands on, and a thread's figure would follow its placement.
  const cpu_set_t unpinned = pinToLastTwoCpus();
  Started ruzaRun = startProgram(binary, false);
  // The raw thread set alone: ruza's idle cost includes its stand-ins' (models and gpsd).
  Started rawRun = startProgram(self, true, names, false);
  // The same set beside the models set up as in ruza, each thread making the work ruza's
  // thread makes in an idle cycle.
  setenv(RAW_EXCHANGES_VARIABLE, "1", 1);
  Started exchangesRun = startProgram(self, true, names, true);
  unsetenv(RAW_EXCHANGES_VARIABLE);
  sched_setaffinity(0, sizeof(unpinned), &unpinned);
  if (exchangesRun.startupMs < 0) {
    fprintf(stderr, "the raw thread set with the same work did not start:\n%s\n",
            exchangesRun.process->output().c_str());
    return 1;
  }
  if (ruzaRun.startupMs < 0 || rawRun.startupMs < 0) {
    fprintf(stderr, "start-up failed:\n%s\n", ruzaRun.process->output().c_str());
    return 1;
  }
  testsupport::RuzaProcess& ruza = *ruzaRun.process;
  const pid_t raw = rawRun.process->pid();
  // Every fixed-timeslot task runs unless start-up dropped it (the GomSpace one always runs).
  int dropped = 0;
  for (const char* verdict :
       {"SPI PST is empty", "Creating SPI PST failed!", "Creating UART PST failed!",
        "Creating GPIO PST failed!", "I2C PST is empty", "Creating I2C PST failed!"}) {
    std::string out = ruza.output();
    for (size_t at = out.find(verdict); at != std::string::npos; at = out.find(verdict, at + 1)) {
      dropped++;
    }
  }
  printf("polling sequences:                 %d of 6 running\n", 6 - dropped);

  // Idle cost from the threads' schedstat (nanoseconds on a CPU), in windows each taken of the
  // three programs at once. A window is 20 s long, so that the work that comes every 4 s (the
  // time file) and every 5 s (the card check-up with its board tool, some 3 ms each) falls as
  // often into every window of every program; a thread's figure on this virtual machine also
  // swings with where and beside what its wake-ups land, which several windows even out.
  std::this_thread::sleep_for(seconds(1));
  const pid_t exchanges = exchangesRun.process->pid();
  const size_t ruzaLogBefore = ruza.output().size();
  const IdleRun idle = measureIdle({ruza.pid(), raw, exchanges}, 4, IDLE_WINDOW);
  printIdle("idle CPU, whole host run:", idle.ruzaWindows.back());
  printIdle("idle CPU, raw thread set:", idle.rawWindows.back());
  if (!idle.sameWindows.empty()) printIdle("idle CPU, raw set, same work:", idle.sameWindows.back());
  printIdleRatios(idle);
  // The same with the two CPUs kept from idling: a thread at the lowest priority spins on each,
  // so a wake-up never pays the virtual machine's wake of a halted CPU, whose cost follows the
  // other programs' activity more than the thread's own work.
  IdleRun steady;
  {
    IdleSpinners spinners(lastTwoCpus(unpinned));
    steady = measureIdle({ruza.pid(), raw, exchanges}, 3, IDLE_WINDOW);
  }
  printf("with both CPUs kept from idling (a spinning thread of the lowest priority on each):\n");
  printIdleRatios(steady);
  const bool sameWorkEnded = idle.sameWorkEnded || steady.sameWorkEnded;
  // Both sides must have made their work all along: the raw one ends at a failed check, and
  // ruza's interface and battery handler report a failed exchange.
  if (sameWorkEnded || idle.i2cRatios.size() != idle.ruzaWindows.size()) {
    printf("the raw set with the same work ended in the windows:\n%s\n",
           exchangesRun.process->output().c_str());
    result = 1;
  }
  const std::string ruzaWindowLog = ruza.output().substr(ruzaLogBefore);
  for (const char* failure : {"I2cComIF", "BPX_BATT_HANDLER"}) {
    if (ruzaWindowLog.find(failure) != std::string::npos) {
      printf("I2C_PST pair: ruza's battery exchange reported in the windows (%s):\n%s\n", failure,
             ruzaWindowLog.c_str());
      result = 1;
      break;
    }
  }
  // Its work is measured; it must not load what follows.
  exchangesRun.process.reset();
  printf("resident memory:                   %ld kB\n", residentKb(ruza.pid()));

  int fd = connectTo(7301, seconds(5));
  int rawFd = connectTo(RAW_PORT, seconds(5));
  if (fd < 0 || rawFd < 0) {
    printf("TC[17,1] round trip:      no ground link on port %s\n", fd < 0 ? "7301" : "7302");
    return 1;
  }
  // Pings at random phases of the task cycles: the longest period on the road is 1.6 s.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phaseMs(0, 1600);
  testsupport::TmStreamDecoder decoder;
  std::vector<double> trips;
  std::vector<double> rawTrips;
  constexpr int PINGS = 8;
  for (uint16_t i = 0; i < PINGS; i++) {
    std::this_thread::sleep_for(milliseconds(phaseMs(random)));
    double ms = ping(fd, i, decoder);
    if (ms < 0) {
      printf("TC[17,1] round trip:      ping %u got no TM[1,7]\n", i);
      result = 1;
      break;
    }
    trips.push_back(ms);
    std::this_thread::sleep_for(milliseconds(phaseMs(random)));
    double rawMs = rawPing(rawFd);
    if (rawMs < 0) {
      printf("raw round trip:           ping %u got no reply\n", i);
      result = 1;
      break;
    }
    rawTrips.push_back(rawMs);
  }
  printSpread("TC[17,1] round trip:", trips, "ms");
  printSpread("raw road round trip:", rawTrips, "ms");
  double roadMs = 0;
  std::string road;
  for (const char* task : RAW_ROAD) {
    const double ms = rawwork::periodOf(task) * 1000.0;
    roadMs += ms;
    road += std::string(road.empty() ? "" : " + ") + task + " " + std::to_string(static_cast<int>(ms));
  }
  printf("sum of the road's task periods:    %8.1f ms (%s)\n", roadMs, road.c_str());

  testsupport::TmStreamDecoder stream;
  FloodFigures figures = flood(fd, seconds(10), stream);
  printf("flood of TC[17,1]:        %zu sent in %.1f s, %zu verdicts (%zu TM[1,2]), %zu TM[1,7], "
         "all answered after %.1f s, all completed after %.1f s\n",
         figures.sent, figures.floodSeconds, figures.verdicts, figures.rejected, figures.completed,
         figures.allAnsweredSeconds, figures.allCompletedSeconds);
  double accepted = static_cast<double>(figures.verdicts - figures.rejected);
  printf("no-loss telecommand rate: %8.1f TC/s answered, %.1f TC/s accepted, %zu without a "
         "verdict\n",
         static_cast<double>(figures.verdicts) / figures.allAnsweredSeconds,
         accepted / figures.allAnsweredSeconds,
         figures.sent > figures.verdicts ? figures.sent - figures.verdicts : 0);
  printf("telemetry during flood:   %8.1f TM/s\n",
         figures.floodSeconds > 0
             ? static_cast<double>(figures.telemetryDuringFlood) / figures.floodSeconds
             : 0.0);
  if (figures.verdicts < figures.sent || figures.allCompletedSeconds == 0) result = 1;
  // The program still answers a ping in its normal time after the flood.
  double afterMs = ping(fd, 0x3000, stream);
  printf("ping after the flood:     %8.1f ms\n", afterMs);
  close(fd);
  close(rawFd);
  return afterMs < 0 ? 1 : result;
}
