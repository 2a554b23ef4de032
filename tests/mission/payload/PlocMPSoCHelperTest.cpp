/*
 * Runs a PlocMPSoCHelper in its own periodic task on a pseudo-terminal and checks what it sends,
 * which events it raises and where it leaves the shared sequence count. A case writes a source
 * file on the simulated card, starts a job and gathers events until the job's final one.
 * Telecommands travel from the helper through the UART interface to ScriptedMpsoc, whose device
 * callback cuts them into packets, records them and returns the scripted reports. A second fixture
 * puts the MPSoC model at the far end instead. The far end has to be open before the interface is
 * initialized, and the task has to stop before the capture is detached.
 */
#include "mission/payload/PlocMPSoCHelper.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/fdir/events/EventManager.h"
#include "mission/obc/FilesystemHelper.h"
#include "mission/obc/GroundPath.h"
#include "mission/obc/SdCardManager.h"
#include "mission/startup/objectIds.h"
#include "sim/comif/SimComIF.h"
#include "sim/framework/PtyDevice.h"
#include "sim/payload/MpsocModel.h"
#include "tests/mission/obc/HostilePaths.h"
#include "tests/mission/payload/PayloadRunRoot.h"
#include "tests/support/BoardRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/EndOfTestChecks.h"
#include "tests/support/EventCapture.h"
#include "tests/support/LogLines.h"

using testsupport::SeenEvent;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* LINE = "/dev/ul-plmpsoc";
// The job number expected in the helper's events. Its place differs: it comes first in the
// acknowledgement and execution failure events, and second in the events for an invalid APID,
// missing bytes or a failed send.
constexpr uint32_t JOB = 1;

// The test side's own frame code: CRC-16 with polynomial 0x1021 and start 0xFFFF.
uint16_t crc16(const uint8_t* data, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; i++) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// One telecommand as it arrived on the line.
struct Tc {
  Bytes raw;
  // The mask keeps the 11 APID bits and drops the type bit above them: a telecommand starting 0x11
  // 0x19 gives 0x119.
  uint16_t apid() const { return ((raw[0] << 8) | raw[1]) & 0x7FF; }
  uint16_t count() const { return ((raw[2] << 8) | raw[3]) & 0x3FFF; }
  // Cuts off the six header bytes and the two CRC bytes, so raw must hold at least eight bytes.
  Bytes payload() const { return Bytes(raw.begin() + 6, raw.end() - 2); }
};

// An MPSoC report of 14 bytes: header (telemetry, sequence flags 3), 4 bytes, status, CRC.
Bytes report(uint16_t apid, uint16_t count, uint16_t status = 0) {
  // The flags fill the top two bits and the count the lower 14, so a count of 0x4000 goes out as
  // 0. Callers can therefore pass tc.count() + 1 without wrapping it themselves.
  const uint16_t seq = 0xC000 | (count & 0x3FFF);
  // The 7 is the packet's data length field, which holds the number of bytes after the header
  // minus one: four bytes, two of status and two of CRC make eight.
  Bytes r = {static_cast<uint8_t>(apid >> 8),
             static_cast<uint8_t>(apid),
             static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq),
             0,
             7,
             0,
             0,
             0,
             0,
             static_cast<uint8_t>(status >> 8),
             static_cast<uint8_t>(status)};
  const uint16_t crc = crc16(r.data(), r.size());
  r.push_back(static_cast<uint8_t>(crc >> 8));
  r.push_back(static_cast<uint8_t>(crc));
  return r;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

Bytes pattern(size_t n) {
  Bytes bytes(n);
  // The term i >> 8 makes each block of 256 bytes differ from the one before: byte 0 is 3 and byte
  // 256 is 4. Without it the content would repeat every 256 bytes, and a chunk taken from a wrong
  // offset could go unnoticed.
  for (size_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + 3);
  return bytes;
}

// The MPSoC's end of the line, scripted by the case: it cuts the telecommands out of the byte
// stream and answers each with what `answer` gives for its index (by default acknowledgement
// and execution success with the telecommand's count + 1 and + 2).
class ScriptedMpsoc {
 public:
  using Answer = std::function<Bytes(size_t index, const Tc& tc)>;

  static Bytes success(size_t, const Tc& tc) {
    return concat(report(0x400, tc.count() + 1), report(0x402, tc.count() + 2));
  }

  bool open() {
    if (!device.open(LINE)) return false;
    // The callback's result is the reply, so an answer of no bytes leaves the helper waiting. The
    // device has to be open before it is started.
    device.start([this](const uint8_t* data, size_t n) { return arrived(data, n); });
    return true;
  }
  void setAnswer(Answer a) {
    // The answer is used under the same lock in arrived, so a case can change it while a job is
    // running; the new one applies from the next telecommand on.
    std::lock_guard<std::mutex> guard(lock);
    answer = std::move(a);
  }
  std::vector<Tc> telecommands() {
    std::lock_guard<std::mutex> guard(lock);
    return tcs;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock);
    // Also restarts the index given to the answer, because that index is the position in tcs.
    // Cases that spoil a certain telecommand rely on this between runs.
    tcs.clear();
  }
  // Bytes towards the helper after a pause, from a thread of the MPSoC's own.
  void sendLater(Bytes bytes, uint32_t ms) {
    later(ms, [this, bytes = std::move(bytes)] { device.send(bytes); });
  }
  // Runs the action on a new thread after the pause, so the caller returns at once. This lets an
  // answer hand back its first bytes now and have the rest follow.
  void later(uint32_t ms, std::function<void()> what) {
    std::lock_guard<std::mutex> guard(laterLock);
    pending.emplace_back([ms, what = std::move(what)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      what();
    });
  }
  // Joins the threads before the members are destroyed, so a delayed action still finds its
  // device. The lock is held during the joins, so a delayed action must not call later or
  // sendLater itself.
  ~ScriptedMpsoc() {
    std::lock_guard<std::mutex> guard(laterLock);
    for (std::thread& t : pending) t.join();
  }
  sim::PtyDevice device;

 private:
  // Takes whatever piece of the stream the device read, which may hold part of a packet or
  // several. The answer is called with the lock held and the mutex is not recursive, so an answer
  // must not call setAnswer, telecommands or clear.
  Bytes arrived(const uint8_t* data, size_t n) {
    std::lock_guard<std::mutex> guard(lock);
    stream.insert(stream.end(), data, data + n);
    Bytes out;
    while (stream.size() >= 6) {
      // Six header bytes plus the length field plus one. The open for FLASH_FILE has 18 bytes of
      // payload, so its length field is 19 and the packet takes 26 bytes.
      const size_t total = static_cast<size_t>((stream[4] << 8) | stream[5]) + 7;
      // An incomplete packet stays in the stream and is tried again when more bytes arrive.
      if (stream.size() < total) break;
      Tc tc{Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(total))};
      stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(total));
      tcs.push_back(tc);
      // The packet is recorded first, so the first telecommand since the last clear has index 0.
      const Bytes reply = answer(tcs.size() - 1, tc);
      out.insert(out.end(), reply.begin(), reply.end());
    }
    return out;
  }

  std::mutex lock;
  Answer answer = success;
  Bytes stream;
  std::vector<Tc> tcs;
  // Apart from `lock`: answers call sendLater.
  std::mutex laterLock;
  std::vector<std::thread> pending;
};

// The helper in its own PLOC_MPSOC_HELPER task on a real pseudo-terminal "/dev/ul-plmpsoc"
// with the scripted MPSoC on its other end; files on the simulated board's card 0, mounted.
class PlocMPSoCHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EventManagerIF::resetEventQueueCache();
    ASSERT_TRUE(capture.attach(eventManager));
    SdCardManager::singleton()->setActiveSdCard(sd::SLOT_0);
    testsupport::BoardRunRoot::run("q7hw sd info all > " + root.path("/tmp/sd_status.txt"));
    std::filesystem::create_directories(root.path("/dev"));
    std::filesystem::create_directories(root.path("/mnt/sd0/ploc"));
    // The far end creates the line that the interface opens two steps further on, so this has to
    // come first.
    ASSERT_TRUE(openPeer());
    cookie.setNoFixedSizeReply();
    ASSERT_EQ(uart.initializeInterface(&cookie), RESULT_OK);
    ASSERT_EQ(helper.initialize(), RESULT_OK);
    ASSERT_EQ(helper.initialize(&uart), RESULT_OK);
    helper.setComCookie(&cookie);
    // The helper gets the address of the count, not a copy. That is how a case sets the starting
    // value and reads the result afterwards.
    helper.setSequenceCount(&count);
    task.reset(static_cast<PeriodicPosixTask*>(
        TaskFactory::singleton()->newPeriodicTask("PLOC_MPSOC_HELPER", 20, 16384, 0.2, nullptr)));
    ASSERT_EQ(task->addComponent(objects::PLOC_MPSOC_HELPER), RESULT_OK);
    // Started last, when the helper already has its interface, cookie and count, since from here
    // on it runs on another thread.
    ASSERT_EQ(task->start(), RESULT_OK);
  }

  void TearDown() override {
    // Wakes the helper before the task is stopped. The event check follows the stop, so it also
    // covers what the helper raised while ending.
    helper.wakeToExit();
    task->stopForTests();
    testsupport::expectNoUnexpectedEvent(capture);
    capture.detach();
  }

  // The MPSoC's end of the line, before the interface opens it.
  virtual bool openPeer() { return mpsoc.open(); }

  std::string file(const std::string& name, const Bytes& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a job can read it. The returned path lacks the run root's prefix because the helper
    // is given paths as the board sees them.
    std::ofstream(root.path("/mnt/sd0/ploc/" + name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return "/mnt/sd0/ploc/" + name;
  }

  // The helper's events up to its job's final one, all in order; empty at the deadline.
  std::vector<SeenEvent> eventsUntilEnd(uint32_t deadlineMs = 5000) {
    std::vector<SeenEvent> seen;
    const auto end = Clock::now() + std::chrono::milliseconds(deadlineMs);
    while (Clock::now() < end) {
      for (const SeenEvent& e : capture.take(objects::PLOC_MPSOC_HELPER)) {
        seen.push_back(e);
        if (e.event == mpsoc::MPSOC_FLASH_WRITE_FAILED ||
            e.event == mpsoc::MPSOC_FLASH_WRITE_SUCCESSFUL) {
          // Returns in the middle of the batch: events taken along with the final one but placed
          // after it are not handed to the case.
          return seen;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Marks the test as failed without stopping it; the caller still gets the events gathered so
    // far and compares them.
    ADD_FAILURE() << "no final event within " << deadlineMs << " ms";
    return seen;
  }

  // A job that must start; its events to the end.
  std::vector<SeenEvent> run(const std::string& obcFile, uint32_t deadlineMs = 5000) {
    EXPECT_EQ(helper.startFlashWrite(obcFile, FLASH_FILE), RESULT_OK);
    return eventsUntilEnd(deadlineMs);
  }

  // Parameters left out are compared as zero, so an event written here without them must really
  // carry two zeros.
  static SeenEvent ev(Event e, uint32_t p1 = 0, uint32_t p2 = 0) { return {e, p1, p2}; }

  static Bytes openPayload() {
    Bytes p(FLASH_FILE.begin(), FLASH_FILE.end());
    // The path goes out with its terminating zero, followed by one more byte. With the 16
    // characters of FLASH_FILE that makes 18 bytes; the close has 17, as it ends at the zero.
    p.push_back(0);
    p.push_back(0x61);
    return p;
  }
  static Bytes closePayload() {
    Bytes p(FLASH_FILE.begin(), FLASH_FILE.end());
    p.push_back(0);
    return p;
  }

  std::vector<uint16_t> apids() {
    std::vector<uint16_t> out;
    for (const Tc& tc : mpsoc.telecommands()) out.push_back(tc.apid());
    return out;
  }

  inline static const std::string FLASH_FILE = "/mnt/flash/a.bin";

  // Members are destroyed from the bottom up: the task goes before the helper, and the helper
  // before the count, cookie and interface whose addresses it holds.
  PayloadRunRoot root;
  EventManager eventManager{objects::EVENT_MANAGER};
  testsupport::EventCapture capture;
  ScriptedMpsoc mpsoc;
  UartComIF uart{objects::UART_COM_IF};
  UartCookie cookie{objects::PLOC_MPSOC_HANDLER, LINE, UartBaudRate::RATE_115200,
                    mpsoc::MAX_REPLY_SIZE};
  // A plain variable shared with the helper's task. The cases set it before a start and read it
  // after the final event, not while a job is running.
  uint16_t count = 0;
  PlocMPSoCHelper helper{objects::PLOC_MPSOC_HELPER};
  std::unique_ptr<PeriodicPosixTask> task;
};

}  // namespace

TEST_F(PlocMPSoCHelperTest, AFileGoesOutInChunksBetweenOpenAndClose) {
  struct Case {
    size_t size;
    std::vector<size_t> chunks;
  };
  // The sizes lie around the limit of 1012 file bytes per packet: none, one, exactly full, one
  // over, and two full packets with one byte left. An empty file gives no data packet, just the
  // open and the close.
  const Case cases[] = {
      {0, {}}, {1, {1}}, {1012, {1012}}, {1013, {1012, 1}}, {2025, {1012, 1012, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    mpsoc.clear();
    const Bytes bytes = pattern(c.size);
    const uint16_t first = count;
    EXPECT_EQ(run(file("f" + std::to_string(c.size), bytes)),
              std::vector<SeenEvent>{ev(mpsoc::MPSOC_FLASH_WRITE_SUCCESSFUL)});
    // Read right after the final event was seen, so the helper has to be idle by the time it
    // raises that event.
    EXPECT_EQ(helper.getJob(), PlocMPSoCHelper::Job::IDLE);
    const std::vector<Tc> tcs = mpsoc.telecommands();
    // An assertion rather than an expectation, since the code below uses front, back and
    // c.chunks[i - 1], which need the right number of telecommands.
    ASSERT_EQ(tcs.size(), c.chunks.size() + 2);
    EXPECT_EQ(tcs.front().payload(), openPayload());
    EXPECT_EQ(tcs.back().payload(), closePayload());
    Bytes sent;
    for (size_t i = 0; i < tcs.size(); i++) {
      const Tc& tc = tcs[i];
      // Telecommand, no secondary header, flags 0; data length = payload + 1; its CRC.
      EXPECT_EQ(tc.raw[0] & 0xF8, 0x10);
      EXPECT_EQ(tc.raw[2] >> 6, 0);
      EXPECT_EQ((tc.raw[4] << 8 | tc.raw[5]), static_cast<int>(tc.payload().size() + 1));
      // Running this CRC over a packet together with its own appended CRC gives 0 when the two
      // agree, so the CRC bytes need not be cut off first.
      EXPECT_EQ(crc16(tc.raw.data(), tc.raw.size()), 0);
      // Each packet and each of its two reports takes a count.
      EXPECT_EQ(tc.count(), (first + 1 + 3 * i) & 0x3FFF);
      EXPECT_EQ(tc.apid(), i == 0 ? 0x119 : i + 1 == tcs.size() ? 0x11A : 0x117);
      if (i == 0 || i + 1 == tcs.size()) continue;
      const Bytes p = tc.payload();
      const size_t n = c.chunks[i - 1];
      ASSERT_EQ(p.size(), 4 + n);
      // Each data payload starts with its chunk length as four bytes, high byte first: 1012 is 0,
      // 0, 0x03, 0xF4.
      EXPECT_EQ(Bytes(p.begin(), p.begin() + 4),
                (Bytes{0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}));
      sent.insert(sent.end(), p.begin() + 4, p.end());
    }
    EXPECT_EQ(sent, bytes);
    EXPECT_EQ(count, (first + 3 * tcs.size()) & 0x3FFF);
  }
}

TEST_F(PlocMPSoCHelperTest, TheSharedCountGoesOnFromTheHandlers) {
  const std::string empty = file("empty.bin", {});
  // From 7 the open carries 8 and its reports are expected with 9 and 10; 0x3FFF wraps to 0.
  for (uint16_t start : {uint16_t{7}, uint16_t{0x3FFF}}) {
    SCOPED_TRACE(start);
    mpsoc.clear();
    count = start;
    EXPECT_EQ(run(empty), std::vector<SeenEvent>{ev(mpsoc::MPSOC_FLASH_WRITE_SUCCESSFUL)});
    const std::vector<Tc> tcs = mpsoc.telecommands();
    ASSERT_EQ(tcs.size(), 2u);
    EXPECT_EQ(tcs[0].count(), (start + 1) & 0x3FFF);
    EXPECT_EQ(tcs[1].count(), (start + 4) & 0x3FFF);
    // Two telecommands take three counts each. From 7 the close carries 11 and the count ends at
    // 13; from 0x3FFF the open carries 0, the close 3, and the count ends at 5.
    EXPECT_EQ(count, (start + 6) & 0x3FFF);
  }
}

TEST_F(PlocMPSoCHelperTest, AReportWithAnotherCountIsTakenAndTheCountFollowsIt) {
  count = 7;
  mpsoc.setAnswer([](size_t index, const Tc& tc) {
    // The open's acknowledgement comes with 14 where 9 is due; the MPSoC goes on from there.
    if (index == 0) return concat(report(0x400, 14), report(0x402, 15));
    return ScriptedMpsoc::success(index, tc);
  });
  // The mismatch is reported once, with the expected and the received count. The job then adopts
  // 14: the execution report's 15 fits, the data packet carries 16, the close 19, and its reports
  // bring the count to 21.
  EXPECT_EQ(run(file("skew.bin", pattern(3))),
            (std::vector<SeenEvent>{ev(mpsoc::MPSOC_HELPER_SEQ_CNT_MISMATCH, 9, 14),
                                    ev(mpsoc::MPSOC_FLASH_WRITE_SUCCESSFUL)}));
  const std::vector<Tc> tcs = mpsoc.telecommands();
  ASSERT_EQ(tcs.size(), 3u);
  EXPECT_EQ(tcs[1].count(), 16);
  EXPECT_EQ(tcs[2].count(), 19);
  EXPECT_EQ(count, 21);
}

TEST_F(PlocMPSoCHelperTest, AFaultyReportEndsTheJobWithNothingMoreSent) {
  struct Case {
    const char* name;
    // The telecommand whose reports are spoilt, and how.
    size_t at;
    std::function<Bytes(const Tc&)> answer;
    std::vector<SeenEvent> events;
    const char* line;
  };
  auto ackOnly = [](uint16_t apid) {
    // The reports carry a status other than zero, yet the events below are expected with 0 as
    // their second parameter for a failure report.
    return [apid](const Tc& tc) { return report(apid, tc.count() + 1, 1505); };
  };
  auto exeWith = [](uint16_t apid) {
    return [apid](const Tc& tc) {
      return concat(report(0x400, tc.count() + 1), report(apid, tc.count() + 2, 1511));
    };
  };
  const Case cases[] = {
      {"acknowledgement failure",
       0,
       ackOnly(0x401),
       {ev(mpsoc::MPSOC_ACK_FAILURE_REPORT, JOB, 0)},
       "WARNING: PlocMPSoCHelper::handleAckApidFailure: Received acknowledgement failure report"},
      {"execution report for an acknowledgement",
       0,
       ackOnly(0x402),
       {ev(mpsoc::MPSOC_ACK_INVALID_APID, 0x402, JOB)},
       "WARNING: PlocMPSoCHelper::handleAckApidFailure: Expected acknowledgement report but "
       "received space packet with apid 402"},
      {"execution failure",
       1,
       exeWith(0x403),
       {ev(mpsoc::MPSOC_EXE_FAILURE_REPORT, JOB, 0)},
       "WARNING: PlocMPSoCHelper::handleExeApidFailure: Received execution failure report"},
      {"memory report for an execution report",
       2,
       exeWith(0x404),
       {ev(mpsoc::MPSOC_EXE_INVALID_APID, 0x404, JOB)},
       "WARNING: PlocMPSoCHelper::handleExeApidFailure: Expected execution report but received "
       "space packet with apid 404"},
      {"acknowledgement with a bad CRC",
       1,
       [](const Tc& tc) {
         Bytes r = report(0x400, tc.count() + 1);
         // Flips one bit after the CRC was computed. The length stays right, so the CRC is the one
         // check that can refuse this report.
         r[7] ^= 0x01;
         return r;
       },
       {ev(mpsoc::MPSOC_TM_CRC_MISSMATCH)},
       nullptr},
      {"execution report claiming 4000 bytes",
       0,
       [](const Tc& tc) {
         Bytes exe = report(0x402, tc.count() + 2);
         // 0x0F99 is 3993, and with the seven added that makes 4000 bytes. Just 14 are sent, so
         // the helper has to refuse the length itself; waiting for the rest would take longer than
         // the five seconds run allows.
         exe[4] = 0x0F;
         exe[5] = 0x99;
         return concat(report(0x400, tc.count() + 1), exe);
       },
       {ev(mpsoc::MPSOC_TM_SIZE_ERROR)},
       "ERROR: PlocMPSoCHelper::handleTmReception: Size check on received TM failed"},
  };
  // Gives five telecommands: the open, three data packets and the close. Index 1 is thus the first
  // data packet and index 2 the second.
  const std::string source = file("faulty.bin", pattern(2025));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mpsoc.clear();
    mpsoc.setAnswer([&c](size_t index, const Tc& tc) {
      // The reference is to an element of the cases array, so it stays valid after this turn of
      // the loop.
      return index == c.at ? c.answer(tc) : ScriptedMpsoc::success(index, tc);
    });
    testsupport::CaptureStdout out;
    std::vector<SeenEvent> expected = c.events;
    expected.push_back(ev(mpsoc::MPSOC_FLASH_WRITE_FAILED));
    EXPECT_EQ(run(source), expected);
    out.stop();
    // The job ended at the spoilt report: no close, the MPSoC's file stays open.
    EXPECT_EQ(mpsoc.telecommands().size(), c.at + 1);
    EXPECT_EQ(helper.getJob(), PlocMPSoCHelper::Job::IDLE);
    if (c.line != nullptr) {
      const std::vector<std::string> lines = testsupport::logLines(out.text());
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << out.text();
    }
  }
}

TEST_F(PlocMPSoCHelperTest, ASilentMpsocCostsTenSecondsOnTheLineAndNoProcessorTime) {
  struct Case {
    const char* name;
    Bytes sent;
    uint32_t missing;
    bool hangUp;
  };
  // The second half of a split report arrives after a pause and is taken.
  mpsoc.setAnswer([this](size_t, const Tc& tc) {
    const Bytes both = ScriptedMpsoc::success(0, tc);
    // The cut after five bytes falls inside the six-byte header, before the length field is
    // complete. The remaining 23 bytes, which hold the rest of the acknowledgement and the whole
    // execution report, follow 300 ms later.
    mpsoc.sendLater(Bytes(both.begin() + 5, both.end()), 300);
    return Bytes(both.begin(), both.begin() + 5);
  });
  const std::string source = file("silent.bin", {});
  EXPECT_EQ(run(source), std::vector<SeenEvent>{ev(mpsoc::MPSOC_FLASH_WRITE_SUCCESSFUL)});

  const Bytes ack = report(0x400, 0);
  // The third column is the number of bytes still missing, which the event carries first: all 14
  // of a report, or 7 once half of it has arrived. The case that hangs up comes last because it
  // closes the line for good.
  const Case cases[] = {
      {"nothing at all", {}, 14, false},
      {"half an acknowledgement", Bytes(ack.begin(), ack.begin() + 7), 7, false},
      // The MPSoC's end goes away: the line wakes every wait at once with nothing to read.
      {"a line that hangs up", {}, 14, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mpsoc.setAnswer([this, &c](size_t, const Tc&) {
      if (c.hangUp) mpsoc.later(100, [this] { mpsoc.device.closeLine(); });
      return c.sent;
    });
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    testsupport::CaptureStdout out;
    // The deadline has to exceed the ten seconds the helper waits, so the usual five would not do.
    EXPECT_EQ(run(source, 20000),
              (std::vector<SeenEvent>{ev(mpsoc::MPSOC_MISSING_EXE, c.missing, JOB),
                                      ev(mpsoc::MPSOC_FLASH_WRITE_FAILED)}));
    out.stop();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Slightly under ten seconds to allow for timer tolerance. The upper bound shows that the wait
    // is not repeated, for instance once for each report.
    EXPECT_GE(waited.count(), 9900);
    EXPECT_LT(waited.count(), 15000);
    // A loop of empty reads would burn the ten seconds; blocking on the line costs almost none.
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                       (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       1e-6 * ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                               (after.ru_stime.tv_usec - before.ru_stime.tv_usec));
    EXPECT_LT(cpu, 3.0);
    const std::vector<std::string> lines = testsupport::logLines(out.text());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARNING: PlocMPSoCHelper::handleTmReception: Failed to receive reply"),
              lines.end())
        << out.text();
  }
}

TEST_F(PlocMPSoCHelperTest, ARefusedSendEndsTheJob) {
  const std::string source = file("refused.bin", pattern(10));
  // The MPSoC's end goes away: every write on the line fails.
  mpsoc.device.closeLine();
  testsupport::CaptureStdout out;
  // The start itself succeeds; the failure shows up only in the task, as an event, when the open
  // is written.
  EXPECT_EQ(run(source),
            (std::vector<SeenEvent>{ev(mpsoc::MPSOC_SENDING_COMMAND_FAILED, RESULT_FAILED, JOB),
                                    ev(mpsoc::MPSOC_FLASH_WRITE_FAILED)}));
  out.stop();
  const std::vector<std::string> lines = testsupport::logLines(out.text());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARNING: PlocMPSoCHelper::sendCommand: Failed to send command"),
            lines.end())
      << out.text();
  // The packet was built: its count stays taken.
  EXPECT_EQ(count, 1);
}

TEST_F(PlocMPSoCHelperTest, AnMpsocPathTooLongForThePacketSendsNothing) {
  const std::string source = file("long.bin", pattern(10));
  count = 40;
  // 1014 bytes and its two fill the 1016 of payload; one more does not fit.
  EXPECT_EQ(helper.startFlashWrite(source, std::string(1015, 'p')), RESULT_OK);
  EXPECT_EQ(eventsUntilEnd(), std::vector<SeenEvent>{ev(mpsoc::MPSOC_FLASH_WRITE_FAILED)});
  EXPECT_TRUE(mpsoc.telecommands().empty());
  // A packet never built takes no count.
  EXPECT_EQ(count, 40);
}

TEST_F(PlocMPSoCHelperTest, StaleBytesOnTheLineAreFlushedBeforeTheJob) {
  // What a late report of the handler's last command left on the line.
  ASSERT_TRUE(mpsoc.device.send(report(0x401, 3)));
  const auto end = Clock::now() + std::chrono::seconds(2);
  // Waits until the bytes can be read on the helper's side. Otherwise the job could flush an empty
  // line, then take the late failure report for the answer to its own open.
  while (uart.waitForInput(&cookie, 10) != RESULT_OK && Clock::now() < end) {
  }
  EXPECT_EQ(run(file("stale.bin", pattern(5))),
            std::vector<SeenEvent>{ev(mpsoc::MPSOC_FLASH_WRITE_SUCCESSFUL)});
}

TEST_F(PlocMPSoCHelperTest, ARefusedStartLeavesTheHelperIdleAndTheLineQuiet) {
  std::vector<hostile::Path> table = hostile::paths(root.board);
  std::filesystem::create_directories(root.path("/mnt/sd0/ploc/folder"));
  std::filesystem::create_directories(root.path("/mnt/sd1"));
  std::ofstream(root.path("/mnt/sd1/x.bin")) << "on the other card";
  struct Case {
    const char* name;
    std::string path;
    ReturnCode code;
  };
  std::vector<Case> cases = {
      {"unmounted card", "/mnt/sd1/x.bin", FilesystemHelper::SD_CARD_NOT_MOUNTED},
      {"dotdot", "/mnt/sd0/ploc/../../../outside/victim.txt", FilesystemHelper::PATH_NOT_ALLOWED},
      {"absolute outside the cards", "/outside/victim.txt", FilesystemHelper::PATH_NOT_ALLOWED},
      {"symlink leaving the card", "/mnt/sd0/link.txt", FilesystemHelper::PATH_NOT_ALLOWED},
      {"a folder", "/mnt/sd0/ploc/folder", FilesystemHelper::PATH_NOT_ALLOWED},
      {"missing file", "/mnt/sd0/ploc/none.bin", FilesystemHelper::FILE_DOES_NOT_EXIST_ON_FS},
  };
  // And the rest of what the on-board computer's path check refuses.
  for (const hostile::Path& p : table) {
    // Reading a state file is allowed (only changing it is not).
    if (FilesystemHelper::isStateFile(p.path)) continue;
    // A code of 0 means that the table does not say which refusal applies; the loop below then
    // accepts any of the three.
    cases.push_back({p.name, p.path, 0});
  }
  // Taken after the folders and files above were made, so what is compared at the end is just the
  // effect of the refused starts.
  auto before = hostile::snapshot(root.board);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReturnCode code = helper.startFlashWrite(c.path, FLASH_FILE);
    if (c.code != 0) {
      EXPECT_EQ(code, c.code) << std::hex << code;
    } else {
      EXPECT_TRUE(code == FilesystemHelper::PATH_NOT_ALLOWED ||
                  code == FilesystemHelper::SD_CARD_NOT_MOUNTED ||
                  code == FilesystemHelper::FILE_DOES_NOT_EXIST_ON_FS)
          << std::hex << code;
    }
    EXPECT_EQ(helper.getJob(), PlocMPSoCHelper::Job::IDLE);
  }
  // A line the interface does not know: the flush is refused and nothing starts.
  UartCookie unknown(objects::PLOC_MPSOC_HANDLER, "/dev/ul-none", UartBaudRate::RATE_115200,
                     mpsoc::MAX_REPLY_SIZE);
  helper.setComCookie(&unknown);
  EXPECT_EQ(helper.startFlashWrite(file("ok.bin", pattern(4)), FLASH_FILE), RESULT_FAILED);
  EXPECT_EQ(helper.getJob(), PlocMPSoCHelper::Job::IDLE);
  // The helper holds a pointer to the cookie and unknown is local to this test, so the fixture's
  // cookie goes back before the test ends.
  helper.setComCookie(&cookie);
  // Gives the task time to act on a job that was started by mistake, so that the two checks for
  // silence mean something.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(mpsoc.telecommands().empty());
  EXPECT_TRUE(capture.take(objects::PLOC_MPSOC_HELPER).empty());
  // The one additional entry is ok.bin, written just above for the start with the unknown line.
  EXPECT_EQ(hostile::snapshot(root.board).size(), before.size() + 1);
}

TEST_F(PlocMPSoCHelperTest, TheJobOpensTheFileThroughThePathCheckAgain) {
  const std::string source = file("swapped.bin", pattern(100));
  // The open waits for its reports while the file is swapped for a link out of the card.
  mpsoc.setAnswer([](size_t, const Tc&) { return Bytes{}; });
  ASSERT_EQ(helper.startFlashWrite(source, FLASH_FILE), RESULT_OK);
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (mpsoc.telecommands().empty() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(mpsoc.telecommands().size(), 1u);
  std::filesystem::create_directories(root.path("/outside"));
  std::ofstream(root.path("/outside/secret.txt")) << "not for the MPSoC";
  std::filesystem::remove(root.path(source));
  std::filesystem::create_symlink(root.path("/outside/secret.txt"), root.path(source));
  const Tc open = mpsoc.telecommands()[0];
  // Restored before the open is answered by hand, so a data packet sent in spite of the swap would
  // be answered and would show in the list of APIDs.
  mpsoc.setAnswer(ScriptedMpsoc::success);
  ASSERT_TRUE(mpsoc.device.send(ScriptedMpsoc::success(0, open)));
  EXPECT_EQ(eventsUntilEnd(), std::vector<SeenEvent>{ev(mpsoc::MPSOC_FLASH_WRITE_FAILED)});
  EXPECT_EQ(apids(), std::vector<uint16_t>{0x119});
}

TEST_F(PlocMPSoCHelperTest, OnlyAUartInterfaceIsTaken) {
  PlocMPSoCHelper other(0x44FF0077);
  // A working communication interface of another kind, so the first refusal is due to its type and
  // not to a missing pointer.
  SimComIF notUart(0x49FF0077);
  testsupport::CaptureStdout out;
  EXPECT_EQ(other.initialize(&notUart), RESULT_FAILED);
  EXPECT_EQ(other.initialize(nullptr), RESULT_FAILED);
  out.stop();
  const std::vector<std::string> lines = testsupport::logLines(out.text());
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "WARNING: PlocMPSoCHelper::initialize: Invalid uart com if"),
            2);
  // Without its line the helper starts nothing.
  EXPECT_EQ(other.startFlashWrite(file("x.bin", pattern(1)), FLASH_FILE), RESULT_FAILED);
  EXPECT_EQ(other.getJob(), PlocMPSoCHelper::Job::IDLE);
}

namespace {

// The same helper against the MPSoC model, which keeps the flash files it is sent.
class PlocMPSoCHelperModelTest : public PlocMPSoCHelperTest {
 protected:
  // Replaces the scripted far end; the inherited mpsoc is not opened here and records nothing, so
  // these cases ask the model for the telecommands.
  bool openPeer() override {
    std::filesystem::create_directories(root.path("/flash"));
    model.setFlashFolder(root.path("/flash"));
    return model.start();
  }
  void TearDown() override {
    // The base goes first, so the helper's task has ended before its far end stops.
    PlocMPSoCHelperTest::TearDown();
    model.stop();
  }
  std::vector<uint16_t> modelApids() {
    std::vector<uint16_t> out;
    for (const auto& tc : model.telecommands()) out.push_back(tc.apid);
    return out;
  }
  sim::payload::MpsocModel model;
};

}  // namespace

TEST_F(PlocMPSoCHelperModelTest, AFileWrittenToTheModelsFlashArrivesWhole) {
  const Bytes bytes = pattern(2025);
  count = 0x3FFE;
  EXPECT_EQ(run(file("a.bin", bytes)),
            std::vector<SeenEvent>{ev(mpsoc::MPSOC_FLASH_WRITE_SUCCESSFUL)});
  EXPECT_EQ(modelApids(), (std::vector<uint16_t>{0x119, 0x117, 0x117, 0x117, 0x11A}));
  EXPECT_EQ(model.flashFile(FLASH_FILE), bytes);
  EXPECT_TRUE(model.openFlashFile().empty());
  // Five telecommands take 15 counts and cross the wrap: the open carries 0x3FFF, its
  // acknowledgement 0, and the count ends at 13.
  EXPECT_EQ(count, (0x3FFE + 15) & 0x3FFF);

  // The second data packet fails on the MPSoC: the job ends there and its file stays open.
  sim::payload::MpsocFaults faults;
  faults.onlyApid = 0x117;
  // Indexes 0 to 2 were the first job's data packets, so 3 and 4 are the first two of this one.
  // The 3000 bytes would need a third packet, which is not sent.
  faults.onlyIndex = 4;  // the model counts them from its start: three came before
  faults.exeStatus = 1517;
  model.setFaults(faults);
  testsupport::CaptureStdout out;
  EXPECT_EQ(run(file("b.bin", pattern(3000))),
            (std::vector<SeenEvent>{ev(mpsoc::MPSOC_EXE_FAILURE_REPORT, JOB, 0),
                                    ev(mpsoc::MPSOC_FLASH_WRITE_FAILED)}));
  out.stop();
  // The second job adds the open and two data packets; neither the third data packet nor a close
  // follows the failure.
  EXPECT_EQ(modelApids().size(), 5u + 3u);
  EXPECT_EQ(model.openFlashFile(), FLASH_FILE);
}
