/*
 * Drives the star tracker model over a serial line and checks what the flight side's frame layer
 * makes of its replies. Each test gets a fresh model with power forced on and a StrLine on the
 * other end; most send a request through exchange() and compare the result code and the exact
 * content bytes. The model comes up in the bootloader, so tests of firmware behaviour call
 * toFirmware() first. Boot times, late replies and silence run in real time, so the timeouts and
 * sleeps depend on BOOT_MS. Faults are injected into the model by count, and the tests then check
 * that later replies are good again.
 */
#include "sim/startracker/StarTrackerModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "framework/core/serialize/SerialCodec.h"
#include "sim/power/SimPowerSwitcher.h"
#include "tests/mission/startracker/StrLine.h"

namespace {

using strsim::Program;
using strsim::ReplyFault;
using Bytes = std::vector<uint8_t>;

// Requests start with a kind (0 set parameter, 1 get parameter, 2 telemetry, 3 action) and an id.
// A reply repeats both with 128 added to the kind, so 3 becomes 131. A status byte follows, except
// in a get-parameter reply, where the data starts at once.
const Bytes VERSION_REQUEST{2, 2};
const Bytes TEMPERATURE_REQUEST{2, 27};
const Bytes PING_REQUEST{3, 0, 85, 0, 0, 0};
const Bytes BOOT_REQUEST{3, 1, 1};
const Bytes REBOOT_REQUEST{3, 7};
constexpr uint32_t BOOT_MS = 150;

class StarTrackerModelTest : public ::testing::Test {
 protected:
  // The order matters: the directory comes before the model that uses it, power and boot time are
  // set before start(), and the line is opened last because it needs the running model's end.
  void SetUp() override {
    root.dir.makeDir("dev");
    switcher.forceState(strsim::StarTrackerModel::POWER_SWITCH, true);
    model.setBootTimeMs(BOOT_MS);
    ASSERT_TRUE(model.start());
    line = std::make_unique<StrLine>(root);
    ASSERT_TRUE(line->isOpen());
  }
  void TearDown() override {
    line.reset();
    model.stop();
  }

  // The program the version telemetry names; 0 without a good reply.
  int versionProgram() {
    StrLine::Reply reply = line->exchange(VERSION_REQUEST);
    // A good version reply is 3 head bytes plus 15 data bytes, 18 in all. The program is data byte
    // 12, so content[15]: 1 for the bootloader, 2 for the firmware.
    if (reply.result != RESULT_OK || reply.content.size() != 18) return 0;
    return reply.content[3 + 12];
  }
  // Boots and waits for the boot time: the request is not answered.
  void restart(const Bytes& request) {
    EXPECT_EQ(line->exchange(request, 50).result, RESULT_FAILED);
    std::this_thread::sleep_for(std::chrono::milliseconds(BOOT_MS + 50));
  }
  // A failed ASSERT leaves only this helper, not the calling test, so the test body still runs on.
  void toFirmware() {
    restart(BOOT_REQUEST);
    ASSERT_EQ(versionProgram(), 2);
  }

  HostRunRoot root;
  // Declared before the model, which is given its address: members are destroyed in reverse order,
  // so the switcher outlives the model.
  SimPowerSwitcher switcher{0x44FF0001};
  strsim::StarTrackerModel model{&switcher};
  std::unique_ptr<StrLine> line;
};

TEST_F(StarTrackerModelTest, BootloaderAfterPowerOnFirmwareAfterBootAndBackAfterReboot) {
  EXPECT_EQ(versionProgram(), 1);
  // Nothing answers while the firmware starts.
  EXPECT_EQ(line->exchange(BOOT_REQUEST, 50).result, RESULT_FAILED);
  // Two waits of 50 ms add up to 100 ms, still inside the 150 ms of boot. A BOOT_MS of 100 or less
  // would let this request be answered.
  EXPECT_EQ(line->exchange(VERSION_REQUEST, 50).result, RESULT_FAILED);
  std::this_thread::sleep_for(std::chrono::milliseconds(BOOT_MS));
  EXPECT_EQ(versionProgram(), 2);
  restart(REBOOT_REQUEST);
  EXPECT_EQ(versionProgram(), 1);
  // Off: silent; on again: the bootloader, whatever ran before.
  toFirmware();
  switcher.forceState(strsim::StarTrackerModel::POWER_SWITCH, false);
  EXPECT_EQ(line->exchange(VERSION_REQUEST, 100).result, RESULT_FAILED);
  switcher.forceState(strsim::StarTrackerModel::POWER_SWITCH, true);
  EXPECT_EQ(versionProgram(), 1);
  // The firmware set to come up at power-on, for tests that start there.
  model.setProgramAfterPowerOn(Program::FIRMWARE);
  // The new start program counts from a power-on, so power is cycled. The silent exchange in
  // between shows that off was really reached.
  switcher.forceState(strsim::StarTrackerModel::POWER_SWITCH, false);
  EXPECT_EQ(line->exchange(VERSION_REQUEST, 100).result, RESULT_FAILED);
  switcher.forceState(strsim::StarTrackerModel::POWER_SWITCH, true);
  EXPECT_EQ(versionProgram(), 2);
  // Requests lost to a boot or to missing power do not count as bad ones.
  EXPECT_EQ(model.badRequests(), 0u);
}

TEST_F(StarTrackerModelTest, DefaultBootTimeIsHalfASecond) {
  // Never started and without a switcher: only the constant and the initial program are looked at.
  strsim::StarTrackerModel fresh;
  EXPECT_EQ(strsim::StarTrackerModel::DEFAULT_BOOT_TIME_MS, 500u);
  EXPECT_EQ(fresh.program(), Program::BOOTLOADER);
}

TEST_F(StarTrackerModelTest, SetParameterIsStoredAndGetReturnsItsFirstBytes) {
  toFirmware();
  Bytes camera{0, 9};
  for (uint8_t i = 0; i < 37; i++) camera.push_back(static_cast<uint8_t>(0xA0 + i));
  StrLine::Reply set = line->exchange(camera);
  ASSERT_EQ(set.result, RESULT_OK);
  EXPECT_EQ(set.content, (Bytes{128, 9, 0}));
  StrLine::Reply got = line->exchange({1, 9});
  ASSERT_EQ(got.result, RESULT_OK);
  Bytes expected{129, 9};
  // 37 bytes were stored, 0xA0 to 0xC4, but only the first 34 come back, 0xA0 to 0xC1. The + 2
  // skips kind and id of the request.
  expected.insert(expected.end(), camera.begin() + 2, camera.begin() + 2 + 34);
  EXPECT_EQ(got.content, expected);
  // The limits: all 41 bytes come back.
  StrLine::Reply limits = line->exchange({1, 5});
  ASSERT_EQ(limits.result, RESULT_OK);
  EXPECT_EQ(limits.content.size(), 2u + 41u);
}

TEST_F(StarTrackerModelTest, BootloaderRefusesWhatOnlyTheFirmwareDoes) {
  StrLine::Reply tm = line->exchange(TEMPERATURE_REQUEST);
  ASSERT_EQ(tm.result, RESULT_OK);
  EXPECT_EQ(tm.content, (Bytes{130, 27, 5}));
  StrLine::Reply set = line->exchange({0, 3, 1, 2, 3});
  ASSERT_EQ(set.result, RESULT_OK);
  EXPECT_EQ(set.content, (Bytes{128, 3, 5}));
  // A refused set is answered with status 5, a refused get with silence, so this has to run into
  // the timeout.
  EXPECT_EQ(line->exchange({1, 3}, 150).result, RESULT_FAILED);
  EXPECT_EQ(model.parameter(3), Bytes(16, 0));
  // Ping and action 15 work in both programs.
  EXPECT_EQ(line->exchange(PING_REQUEST).content, (Bytes{131, 0, 0, 85, 0, 0, 0}));
  EXPECT_EQ(line->exchange({3, 15, 7}).content, (Bytes{131, 15, 0}));
}

TEST_F(StarTrackerModelTest, TelemetryCarriesItsSettableData) {
  toFirmware();
  StrLine::Reply tm = line->exchange(TEMPERATURE_REQUEST);
  ASSERT_EQ(tm.result, RESULT_OK);
  ASSERT_EQ(tm.content.size(), 3u + 24u);
  // The MCU temperature is a little-endian float at data byte 12, behind the 3 head bytes.
  EXPECT_EQ(SerialCodec::fromBytes<float>(tm.content.data() + 3 + 12, ByteOrder::LITTLE), 21.5f);
  model.setMcuTemperature(-3.25f);
  tm = line->exchange(TEMPERATURE_REQUEST);
  EXPECT_EQ(SerialCodec::fromBytes<float>(tm.content.data() + 3 + 12, ByteOrder::LITTLE), -3.25f);
  // Telemetry id and data length without the head: id 28 with 156 data bytes gives 159 bytes of
  // content.
  const std::pair<uint8_t, size_t> lengths[] = {{1, 24},  {3, 20},  {11, 76},
                                                {24, 78}, {28, 156}, {2, 15}};
  for (auto [id, length] : lengths) {
    StrLine::Reply reply = line->exchange({2, id});
    ASSERT_EQ(reply.result, RESULT_OK);
    EXPECT_EQ(reply.content.size(), 3 + length) << int(id);
  }
  model.setFirmwareVersion(3, 4);
  StrLine::Reply version = line->exchange(VERSION_REQUEST);
  EXPECT_EQ(Bytes(version.content.begin() + 15, version.content.end()), (Bytes{2, 3, 4}));
}

TEST_F(StarTrackerModelTest, ChecksumEchoesTheRequestAndSumsTheFlash) {
  model.writeFlash(2, 0x100, {1, 2, 3, 4});
  // Region 2, address 0x100 and length 0x10, both little endian. The reply puts its status before
  // the echo of these 9 bytes, so the checksum starts at content byte 3 + 9 = 12.
  Bytes request{3, 4, 2, 0x00, 0x01, 0, 0, 0x10, 0, 0, 0};
  StrLine::Reply reply = line->exchange(request);
  ASSERT_EQ(reply.result, RESULT_OK);
  ASSERT_EQ(reply.content.size(), 3u + 13u);
  EXPECT_EQ(Bytes(reply.content.begin(), reply.content.begin() + 12),
            (Bytes{131, 4, 0, 2, 0x00, 0x01, 0, 0, 0x10, 0, 0, 0}));
  EXPECT_EQ(SerialCodec::fromBytes<uint32_t>(reply.content.data() + 12, ByteOrder::LITTLE),
            model.flashChecksum(2, 0x100, 0x10));
  EXPECT_NE(model.flashChecksum(2, 0x100, 0x10), model.flashChecksum(3, 0x100, 0x10));
}

struct FaultCase {
  // Becomes part of the test name, so it has to be unique and made of letters and digits.
  const char* name;
  ReplyFault fault;
  // The meaning depends on the fault: the status for ERROR_STATUS, the number of bytes cut off for
  // DATA_SHORT, the delay in milliseconds for LATE.
  uint32_t value;
  // What the flight side's frame layer gives for the ping, and for a second read when the
  // first left more behind.
  ReturnCode first;
  // RESULT_FAILED here means that no second read is made.
  ReturnCode second;
  Bytes content;  // of the good frame, where there is one
};

// Damage to the frame shows in the result code. Damage to the content passes the frame layer with
// RESULT_OK and shows only in the bytes: WRONG_ECHO turns 85 into 86, and DATA_SHORT with 2 leaves
// 85, 0 of the four echoed bytes.
std::vector<FaultCase> faultCases() {
  const Bytes ping{131, 0, 0, 85, 0, 0, 0};
  const ReturnCode none = RESULT_FAILED;
  return {
      {"None", ReplyFault::NONE, 0, RESULT_OK, none, ping},
      {"Silent", ReplyFault::SILENT, 0, none, none, {}},
      {"GarbageFirst", ReplyFault::GARBAGE_FIRST, 0, ArcsecDatalinkLayer::FRAME_TOO_SHORT,
       RESULT_OK, ping},
      {"WrongHash", ReplyFault::WRONG_HASH, 0, ArcsecDatalinkLayer::FRAME_HASH_MISMATCH, none, {}},
      {"TooShort", ReplyFault::TOO_SHORT, 0, ArcsecDatalinkLayer::FRAME_TOO_SHORT, none, {}},
      {"WrongLead", ReplyFault::WRONG_LEAD, 0, RESULT_OK, none, ping},
      {"Split", ReplyFault::SPLIT, 4, RESULT_OK, none, ping},
      {"TwoInOne", ReplyFault::TWO_IN_ONE, 0, RESULT_OK, RESULT_OK, ping},
      {"ErrorStatus", ReplyFault::ERROR_STATUS, 3, RESULT_OK, none, {131, 0, 3}},
      {"DataShort", ReplyFault::DATA_SHORT, 2, RESULT_OK, none, {131, 0, 0, 85, 0}},
      {"UnknownKind", ReplyFault::UNKNOWN_KIND, 0, RESULT_OK, none, {0x90, 0, 0, 85, 0, 0, 0}},
      {"UnknownId", ReplyFault::UNKNOWN_ID, 0, RESULT_OK, none, {131, 0xEE, 0, 85, 0, 0, 0}},
      {"WrongEcho", ReplyFault::WRONG_ECHO, 0, RESULT_OK, none, {131, 0, 0, 86, 0, 0, 0}},
  };
}

class StarTrackerModelFault : public StarTrackerModelTest,
                              public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StarTrackerModelFault, IsSeenByTheFlightFrameLayer) {
  const FaultCase& c = GetParam();
  model.injectFault(c.fault, 1, c.value);
  StrLine::Reply first = line->exchange(PING_REQUEST, 300);
  EXPECT_EQ(first.result, c.first);
  StrLine::Reply good = first;
  if (c.second != RESULT_FAILED) {
    // The second frame must already have come in with the first read, since nothing more is sent
    // before receive().
    ASSERT_FALSE(line->leftOver().empty());
    StrLine::Reply second = line->receive(300);
    EXPECT_EQ(second.result, c.second);
    good = second;
  }
  EXPECT_EQ(good.content, c.content);
  if (c.fault == ReplyFault::SPLIT) {
    EXPECT_EQ(first.reads, 2u);
  }
  // One reply only: the next is sound again.
  EXPECT_EQ(line->exchange(PING_REQUEST).content, (Bytes{131, 0, 0, 85, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Faults, StarTrackerModelFault, ::testing::ValuesIn(faultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StarTrackerModelTest, LateAndCountedFaults) {
  model.injectFault(ReplyFault::LATE, 1, 300);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(line->exchange(PING_REQUEST, 1000).result, RESULT_OK);
  // 10 ms below the injected 300 ms, as tolerance for the timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  model.injectFault(ReplyFault::ERROR_STATUS, 2, 4);
  EXPECT_EQ(line->exchange(PING_REQUEST).content, (Bytes{131, 0, 4}));
  EXPECT_EQ(line->exchange(PING_REQUEST).content, (Bytes{131, 0, 4}));
  EXPECT_EQ(line->exchange(PING_REQUEST).content[2], 0);
  // A boot that changes nothing: still the bootloader after the boot time.
  model.injectFault(ReplyFault::BOOT_IGNORED, 1);
  restart(BOOT_REQUEST);
  EXPECT_EQ(versionProgram(), 1);
  // The ignored boot used up its count of 1, so this one works.
  toFirmware();
}

TEST_F(StarTrackerModelTest, FaultsFileIsReadWhenItChanges) {
  const std::string path = root.path("/faults");
  model.setFaultFile(path);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next request.
  std::ofstream(path) << "fault=error_status\ncount=1\nvalue=9\n";
  EXPECT_EQ(line->exchange(PING_REQUEST).content, (Bytes{131, 0, 9}));
  // Unchanged: not read again, the count used up.
  EXPECT_EQ(line->exchange(PING_REQUEST).content[2], 0);
  // Without a count the fault stays, here for two requests, until the file changes. The empty file
  // below ends it.
  std::ofstream(path) << "fault=silent\n";
  EXPECT_EQ(line->exchange(PING_REQUEST, 100).result, RESULT_FAILED);
  EXPECT_EQ(line->exchange(PING_REQUEST, 100).result, RESULT_FAILED);
  std::ofstream(path) << "";
  EXPECT_EQ(line->exchange(PING_REQUEST).result, RESULT_OK);
}

TEST_F(StarTrackerModelTest, BadRequestsAreCountedAndUnanswered) {
  Bytes frame = strsim::encodeReply(PING_REQUEST, strsim::FrameFault::WRONG_HASH_BYTE);
  ASSERT_TRUE(model.waitForHandled(0, 10));
  std::string path = root.path(strsim::StarTrackerModel::LINE);
  // Through the line's own descriptor: a frame the flight layer would never send.
  line->send({});  // an empty content is still a good frame
  line->receive(100);
  // Taken after the empty frame was handled, so only the frame with the wrong hash can raise it.
  uint32_t before = model.badRequests();
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  ::close(fd);
  // Frames with a wrong hash count as handled too: the empty one and this one make 2. Only the
  // empty one is kept in requests().
  ASSERT_TRUE(model.waitForHandled(2, 1000));
  EXPECT_EQ(model.badRequests(), before + 1);
  ASSERT_EQ(model.requests().size(), 1u);
  EXPECT_TRUE(model.requests()[0].empty());
}

}  // namespace
