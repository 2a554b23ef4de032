/*
 * Talks to a running MpsocModel over its serial line: telecommand packets go in through a file
 * descriptor, and the report packets that come back are checked byte by byte. The fixture starts
 * the model on a temporary root and opens the line. A test then builds a packet with
 * telecommand(), passes it to send() and collects answers with reports(), which cuts the byte
 * stream into Report values. Bytes of an unfinished packet stay in the fixture between calls, so a
 * test should collect the answers to one telecommand before it sends the next.
 */
#include "sim/payload/MpsocModel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/hal/linux/HostRunRoot.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::payload::MpsocFaults;
using sim::payload::MpsocModel;

// The test side's own frame code.
uint16_t crc16(const Bytes& bytes, size_t length) {
  // Starts at 0xFFFF, takes the high bit first with polynomial 0x1021 and applies no final XOR. A
  // packet that ends in its own CRC, high byte first, therefore gives 0, which is how reports()
  // tests a whole packet.
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; i++) {
    crc ^= static_cast<uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

Bytes telecommand(uint16_t apid, uint16_t count, const Bytes& payload) {
  // 0x10 sets the packet type bit that marks a telecommand. The length field holds the bytes after
  // the header less one: payload plus 2 CRC bytes minus 1. An empty payload gives 1 and a packet
  // of 8 bytes.
  Bytes tc = {static_cast<uint8_t>(0x10 | (apid >> 8)), static_cast<uint8_t>(apid),
              static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count),
              static_cast<uint8_t>((payload.size() + 1) >> 8),
              static_cast<uint8_t>(payload.size() + 1)};
  tc.insert(tc.end(), payload.begin(), payload.end());
  const uint16_t crc = crc16(tc, tc.size());
  tc.push_back(static_cast<uint8_t>(crc >> 8));
  tc.push_back(static_cast<uint8_t>(crc));
  return tc;
}

// One report cut from the stream, with apid and count already masked to their 11 and 14 bits.
struct Report {
  uint16_t apid;
  uint16_t count;
  Bytes data;  // between header and CRC
  bool crcGood;
};

class MpsocModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory and both paths must be in place before start().
    std::filesystem::create_directories(root.path("/dev"));
    model = std::make_unique<MpsocModel>([this] { return reachable.load(); });
    model->setFlashFolder(root.path("/flash"));
    model->setLog(root.path("/log"));
    ASSERT_TRUE(model->start());
    fd = ::open(model->line().slaveName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Raw mode keeps the terminal layer from echoing or translating bytes. A carriage return,
    // 0x0D, as in the camera payloads, has to pass unchanged.
    termios raw{};
    ASSERT_EQ(tcgetattr(fd, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
  }

  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and then fd may still be -1.
    if (fd >= 0) ::close(fd);
    model->stop();
  }

  void send(const Bytes& bytes) {
    // A failed assertion here leaves only send(); the calling test goes on and fails later for
    // want of reports.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until `count` reports arrived or the deadline passed; the reads' sizes in `reads`.
  std::vector<Report> reports(size_t count, uint32_t deadlineMs = 2000) {
    // One deadline covers the whole call, so the wait left for poll() shrinks with every round.
    // The result can be shorter than `count`, and also longer, because all complete packets in the
    // buffer are taken out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    std::vector<Report> out;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd waiter{fd, POLLIN, 0};
      if (poll(&waiter, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t chunk[4096];
      const ssize_t got = ::read(fd, chunk, sizeof(chunk));
      if (got <= 0) continue;
      reads.push_back(static_cast<size_t>(got));
      stream.insert(stream.end(), chunk, chunk + got);
      while (stream.size() >= 6) {
        // The length field counts the bytes after the 6-byte header less one, hence plus 7: a
        // 14-byte report carries 7. An incomplete packet stays in `stream` for the next read or
        // the next call.
        const size_t total = static_cast<size_t>((stream[4] << 8) | stream[5]) + 7;
        if (stream.size() < total) break;
        Bytes packet(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(total));
        stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(total));
        Report r;
        r.apid = static_cast<uint16_t>(((packet[0] << 8) | packet[1]) & 0x7FF);
        r.count = static_cast<uint16_t>(((packet[2] << 8) | packet[3]) & 0x3FFF);
        // A packet of 7 bytes has a single data byte and no room for a CRC, so nothing is cut from
        // its end.
        r.data.assign(packet.begin() + 6, packet.end() - (total >= 8 ? 2 : 0));
        r.crcGood = crc16(packet, packet.size()) == 0;
        out.push_back(r);
      }
    }
    return out;
  }

  static uint16_t statusOf(const Report& r) {
    // The status is the third 16-bit field of the data, high byte first. Reports too short to hold
    // one give 0xFFFF.
    return r.data.size() >= 6 ? static_cast<uint16_t>((r.data[4] << 8) | r.data[5]) : 0xFFFF;
  }

  // Members are destroyed in reverse order, so the model goes before the directory it writes to
  // and before the flag its callback reads.
  HostRunRoot root;
  std::atomic<bool> reachable{true};
  std::unique_ptr<MpsocModel> model;
  int fd = -1;
  Bytes stream;
  // Sizes of the single reads, added up over all calls until a test clears them. They show how a
  // report was split on the line.
  std::vector<size_t> reads;
};

}  // namespace

TEST_F(MpsocModelTest, ReportsCarryTheTelecommandsCountPlusOneEach) {
  send(telecommand(0x111, 7, {}));
  auto got = reports(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].apid, MpsocModel::APID_ACK_SUCCESS);
  EXPECT_EQ(got[0].count, 8);
  EXPECT_EQ(got[1].apid, MpsocModel::APID_EXE_SUCCESS);
  EXPECT_EQ(got[1].count, 9);
  for (const Report& r : got) {
    EXPECT_TRUE(r.crcGood);
    ASSERT_EQ(r.data.size(), 6u);  // 14-byte reports
    // Bytes 6-9 echo the telecommand's packet id and sequence.
    EXPECT_EQ(r.data[0], 0x11);
    // The packet id of APID 0x111 is 0x10 | 0x01 = 0x11 followed by the low byte 0x11, so both
    // bytes are equal.
    EXPECT_EQ(r.data[1], 0x11);
    EXPECT_EQ(statusOf(r), 0);
  }
  // The count wraps at 14 bits.
  send(telecommand(0x111, 0x3FFF, {}));
  got = reports(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].count, 0);
  EXPECT_EQ(got[1].count, 1);
  auto tcs = model->telecommands();
  ASSERT_EQ(tcs.size(), 2u);
  EXPECT_EQ(tcs[0].apid, 0x111);
  EXPECT_EQ(tcs[0].sequenceCount, 7);
  std::ifstream log(root.path("/log"));
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line, "tc apid 0x111 seq 7:");
}

TEST_F(MpsocModelTest, UnreachableItTakesNothingAndAnswersNothing) {
  reachable = false;
  send(telecommand(0x111, 1, {}));
  // With no answer this call lasts the full 400 ms, so the flag does not turn back while the
  // telecommand is still on its way.
  EXPECT_TRUE(reports(1, 400).empty());
  EXPECT_TRUE(model->telecommands().empty());
  // Reachable again, it answers the next one only.
  reachable = true;
  send(telecommand(0x111, 2, {}));
  auto got = reports(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].count, 3);
  EXPECT_EQ(model->telecommands().size(), 1u);
}

TEST_F(MpsocModelTest, MemoryReadReportsTheImageBetweenAckAndExecution) {
  // Four words written at 0x100, then read back with the word after them.
  Bytes words = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // A 4-byte address and a 2-byte word count, both high byte first, come before the data; a word
  // has 4 bytes.
  Bytes write = {0x00, 0x00, 0x01, 0x00, 0x00, 0x04};
  write.insert(write.end(), words.begin(), words.end());
  send(telecommand(0x114, 1, write));
  // Taking both reports of the write here keeps them out of the answers to the read.
  ASSERT_EQ(reports(2).size(), 2u);
  send(telecommand(0x115, 3, {0x00, 0x00, 0x01, 0x00, 0x00, 0x05}));
  auto got = reports(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].apid, MpsocModel::APID_ACK_SUCCESS);
  EXPECT_EQ(got[1].apid, MpsocModel::APID_MEMORY_READ_REPORT);
  // Every report takes its own number: request 3 gives 4 for the acknowledgement, 5 for the memory
  // report and 6 for the execution.
  EXPECT_EQ(got[1].count, 5);
  EXPECT_EQ(got[2].apid, MpsocModel::APID_EXE_SUCCESS);
  EXPECT_EQ(got[2].count, 6);
  ASSERT_EQ(got[1].data.size(), 6u + 20u);  // 14 + 4n bytes in all
  EXPECT_EQ(Bytes(got[1].data.begin(), got[1].data.begin() + 6),
            (Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x05}));
  EXPECT_EQ(Bytes(got[1].data.begin() + 6, got[1].data.begin() + 22), words);
  // The fifth word lies at 0x100 + 16 = 0x110. The test never wrote it, so the model's own memory
  // supplies the expected value.
  EXPECT_EQ(Bytes(got[1].data.begin() + 22, got[1].data.end()), model->memory(0x110, 4));
}

TEST_F(MpsocModelTest, CameraReportComesBeforeTheAcknowledgement) {
  send(telecommand(0x12C, 1, {0x00, 0x03, 0x41, 0x42, 0x0D}));
  auto got = reports(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].apid, MpsocModel::APID_CAMERA_REPORT);
  EXPECT_EQ(got[0].data, (Bytes{0x00, 0x03, 0x41, 0x42, 0x0D}));
  EXPECT_EQ(got[0].count, 2);
  EXPECT_EQ(got[1].apid, MpsocModel::APID_ACK_SUCCESS);
  EXPECT_EQ(got[2].apid, MpsocModel::APID_EXE_SUCCESS);
  EXPECT_EQ(got[2].count, 4);
}

TEST_F(MpsocModelTest, FlashFilesAreWrittenByTheirPath) {
  const std::string path = "/mnt/flash/a.bin";
  Bytes open(path.begin(), path.end());
  open.push_back(0);
  // Closing takes the path and its zero byte only, so the copy is made before opening gets its
  // extra byte.
  Bytes close = open;
  open.push_back(0x61);
  send(telecommand(0x119, 1, open));
  ASSERT_EQ(reports(2).size(), 2u);
  EXPECT_EQ(model->openFlashFile(), path);
  for (const Bytes& chunk : {Bytes{1, 2, 3}, Bytes{4, 5}}) {
    // File data starts with its length in 4 bytes, high byte first. The chunks of 3 and 2 bytes
    // must follow one another in the file.
    Bytes data = {0, 0, 0, static_cast<uint8_t>(chunk.size())};
    data.insert(data.end(), chunk.begin(), chunk.end());
    send(telecommand(0x117, 1, data));
    auto got = reports(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].apid, MpsocModel::APID_EXE_SUCCESS);
  }
  send(telecommand(0x11A, 1, close));
  auto got = reports(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].apid, MpsocModel::APID_EXE_SUCCESS);
  EXPECT_TRUE(model->openFlashFile().empty());
  EXPECT_EQ(model->flashFile(path), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_TRUE(std::filesystem::exists(root.path("/flash/mnt/flash/a.bin")));

  // Data without an open file, and a path that leaves the flash folder, fail their execution.
  send(telecommand(0x117, 1, {0, 0, 0, 1, 9}));
  got = reports(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].apid, MpsocModel::APID_EXE_FAILURE);
  EXPECT_EQ(statusOf(got[1]), MpsocModel::STATUS_FILE_NOT_OPEN);
  const std::string hostile = "/../../escape";
  Bytes bad(hostile.begin(), hostile.end());
  bad.push_back(0);
  bad.push_back(0x61);
  send(telecommand(0x119, 1, bad));
  got = reports(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].apid, MpsocModel::APID_EXE_FAILURE);
  EXPECT_FALSE(std::filesystem::exists(root.path("/escape")));
}

TEST_F(MpsocModelTest, FaultsChangeTheAnswers) {
  // A row holds the fault settings and the reports expected for a telecommand with count 10. The
  // three vectors share one index and need equal lengths.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<uint16_t> apids;  // of the reports
    std::vector<uint16_t> counts;
    std::vector<bool> crcGood;
    uint16_t lastStatus;
  };
  // Without a fault the counts are 11 and 12. A skew of 2 moves only the execution report, to 14,
  // while skew_ack 1 moves both, to 12 and 13.
  const Case cases[] = {
      {"ack failure", {{"ack", "1505"}}, {0x401}, {11}, {true}, 1505},
      {"exe failure", {{"exe", "1507"}}, {0x400, 0x403}, {11, 12}, {true, true}, 1507},
      {"ack crc", {{"crc", "ack"}}, {0x400, 0x402}, {11, 12}, {false, true}, 0},
      {"exe crc", {{"crc", "exe"}}, {0x400, 0x402}, {11, 12}, {true, false}, 0},
      {"count skew", {{"skew", "2"}}, {0x400, 0x402}, {11, 14}, {true, true}, 0},
      {"ack skew", {{"skew_ack", "1"}}, {0x400, 0x402}, {12, 13}, {true, true}, 0},
      {"unknown apid", {{"apid", "1"}}, {0x406}, {11}, {true}, 0},
      {"no execution", {{"exe_silent", "1"}}, {0x400}, {11}, {true}, 0},
      {"late acknowledgement", {{"ack_late_ms", "200"}}, {0x400, 0x402}, {11, 12}, {true, true},
       0},
      {"silent", {{"silent", "1"}}, {}, {}, {}, 0},
      {"other apid only", {{"silent", "1"}, {"when", "0x112"}}, {0x400, 0x402}, {11, 12},
       {true, true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh faults for every row, so no setting carries over from the row before.
    MpsocFaults faults;
    ASSERT_TRUE(sim::payload::parseMpsocFaults(c.entries, faults));
    model->setFaults(faults);
    send(telecommand(0x111, 10, {}));
    // Asking for one report more than expected makes the call wait out its deadline, so a surplus
    // report is noticed. Rows with two reports get longer because one of them delays the
    // acknowledgement by 200 ms.
    auto got = reports(c.apids.size() + 1, c.apids.size() == 2 ? 600 : 400);
    ASSERT_EQ(got.size(), c.apids.size());
    for (size_t k = 0; k < got.size(); k++) {
      EXPECT_EQ(got[k].apid, c.apids[k]);
      EXPECT_EQ(got[k].count, c.counts[k]);
      EXPECT_EQ(got[k].crcGood, c.crcGood[k]);
    }
    if (!got.empty()) {
      EXPECT_EQ(statusOf(got.back()), c.lastStatus);
    }
  }
  MpsocFaults unused;
  EXPECT_FALSE(sim::payload::parseMpsocFaults({{"bogus", "1"}}, unused));
}

TEST_F(MpsocModelTest, SplitReportsComeInTwoWritesAndAFaultOfOneIndexHitsOnlyIt) {
  MpsocFaults faults;
  faults.splitMs = 150;
  faults.onlyApid = 0x111;
  // Telecommands are counted from zero here: the first one below only uses up index 0, and the
  // second is to be split.
  faults.onlyIndex = 1;
  model->setFaults(faults);
  send(telecommand(0x111, 1, {}));
  ASSERT_EQ(reports(2).size(), 2u);
  reads.clear();
  const auto start = std::chrono::steady_clock::now();
  send(telecommand(0x111, 1, {}));
  auto got = reports(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].crcGood && got[1].crcGood);
  // Four halves of 7 bytes, at least two pauses apart.
  EXPECT_GE(reads.size(), 3u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(MpsocModelTest, EmptyCameraReportAndBadTelecommandCrc) {
  MpsocFaults faults;
  faults.emptyCamera = true;
  model->setFaults(faults);
  send(telecommand(0x12C, 1, {0x00, 0x02, 0x41, 0x0D}));
  auto got = reports(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].apid, MpsocModel::APID_CAMERA_REPORT);
  EXPECT_TRUE(got[0].data.size() == 1u);  // data length field 0: 7 bytes in all
  model->setFaults({});
  Bytes broken = telecommand(0x111, 4, {});
  // One flipped bit in the last CRC byte is enough for a refusal. The request for two reports
  // below then shows that no execution report follows the failed acknowledgement.
  broken.back() ^= 1;
  send(broken);
  got = reports(2, 400);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].apid, MpsocModel::APID_ACK_FAILURE);
  EXPECT_EQ(statusOf(got[0]), 1503);
  EXPECT_EQ(model->badTelecommands(), 1u);
}
