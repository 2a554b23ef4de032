/*
 * Drives the payload computer's supervisor, memory dumper, MPSoC and their helpers through a
 * running program, with telecommands in and telemetry out. Each test starts its own session,
 * switches the supervisor on, sends actions and checks the verification reports, then events for
 * work that outlasts the command. The models behind the devices are seen through files in the
 * session's run directory: logs of received commands, memory images, and fault files which a test
 * rewrites while the program runs. Order matters throughout: the supervisor goes on before the
 * MPSoC, and a fault is written before the command it should hit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t PLOC_SUPERVISOR_HANDLER = 0x44330016;
constexpr uint32_t PLOC_MEMORY_DUMPER = 0x44330001;
// The decimal values are event ids, looked up with the reporting object; the hexadecimal ones are
// result codes, read from the source data of failure reports.
constexpr uint16_t MRAM_DUMP_FINISHED = 12302;
constexpr uint16_t SUPV_ACK_FAILURE = 12002;
constexpr uint16_t RECEIVED_ACK_FAILURE = 0x68A1;
constexpr uint16_t INVALID_LATCHUP_ID = 0x68A7;

}  // namespace

// The payload computer's supervisor on the host run: the ground switches the handler on (PDU1
// channel 6, the UART enable line, the time command after the boot wait), commands it, and sees
// an acknowledgement failure the model is told to give, and a refused parameter.
TEST(WholeProgramPloc, SupervisorFromTheGround) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  // A snapshot of the start-up output, taken before any command, so that the two searches see only
  // what start-up printed.
  const std::string out = ground.ruza.output();
  EXPECT_EQ(out.find("0x44330016 not found"), std::string::npos) << out;
  EXPECT_EQ(out.find("Adding object PLOC_SUPV_HELPER"), std::string::npos) << out;
  const std::string log = ground.dir.path() + "/sim/plsv/log";

  ASSERT_TRUE(ground.commandMode(PLOC_SUPERVISOR_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();
  // Read without waiting: the time command has to be in the model's log by the time the mode
  // command has completed.
  EXPECT_NE(readText(log).find("tc apid 0x0C2 seq 1:"), std::string::npos) << readText(log);

  Bytes tc = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 5, {1, 2, 3, 4}),
                      ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(tc, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(tc, 7), nullptr) << ground.ruza.output();
  // Again seq 1, as for the time command, but under another APID: the number does not run on from
  // one APID to the next.
  EXPECT_NE(readText(log).find("tc apid 0x0A3 seq 1: 01 02 03 04"), std::string::npos)
      << readText(log);

  // The temporary stream closes at the end of the statement, so the fault is on disk before the
  // next command goes out. The command itself is the one that has just succeeded, which leaves the
  // fault as the only difference.
  std::ofstream(ground.dir.path() + "/sim/plsv/faults") << "ack=5\n";
  Bytes refused = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 5, {1, 2, 3, 4}),
                           ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(refused, 15s)) << ground.ruza.output();
  const TmView* failure = ground.verification(refused, 8);
  ASSERT_NE(failure, nullptr) << ground.ruza.output();
  // In a completion failure (subservice 8) the code follows the four bytes that identify the
  // telecommand, hence offset 4. A step failure (subservice 6) has a step number in between, so
  // its code is read at offset 5.
  EXPECT_EQ(be16(failure->sourceData, 4), RECEIVED_ACK_FAILURE) << hexText(failure->sourceData);
  ASSERT_TRUE(ground.until([&] {
    return ground.event(SUPV_ACK_FAILURE, PLOC_SUPERVISOR_HANDLER).has_value();
  })) << ground.ruza.output();
  auto event = ground.event(SUPV_ACK_FAILURE, PLOC_SUPERVISOR_HANDLER);
  EXPECT_EQ(event->severity, 2);
  EXPECT_EQ(event->p1, 5u);
  // P2 is the number given in the fault file, which the report's own code does not show.
  EXPECT_EQ(event->p2, 5u);
  // Opening for writing truncates the file, so the ack fault is gone before the next command.
  std::ofstream(ground.dir.path() + "/sim/plsv/faults") << "\n";

  Bytes latchup =
      encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 15, {7}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(latchup, 15s)) << ground.ruza.output();
  // The bad parameter comes back as a step failure, not as a failed completion like the refused
  // acknowledgement above.
  const TmView* step = ground.verification(latchup, 6);
  ASSERT_NE(step, nullptr) << ground.ruza.output();
  EXPECT_EQ(be16(step->sourceData, 5), INVALID_LATCHUP_ID) << hexText(step->sourceData);
}

// The supervisor's reports and the memory dumper from the ground: a housekeeping report's values
// in set 102, and the whole MRAM dumped in chunks into one file on the active card.
TEST(WholeProgramPloc, HousekeepingAndAWholeMramDump) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  EXPECT_EQ(ground.ruza.output().find("0x44330001 not found"), std::string::npos);
  const std::string folder = ground.dir.path() + "/mnt/sd0/ploc/supervisor";
  // The card's mount point lies under the run directory, so a program path such as /mnt/sd0/ploc
  // is found here with that directory in front. The folder also has to exist for the directory
  // listing at the end, which throws on a missing one.
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(ground.commandMode(PLOC_SUPERVISOR_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();

  Bytes report = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 1), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(report, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(report, 7), nullptr) << ground.ruza.output();
  // The model's report counts its data bytes from 1: the first value is 0x01020304.
  std::vector<GroundSession::Housekeeping> hk = {
      {PLOC_SUPERVISOR_HANDLER, 102, false,
       [](const Bytes& d) { return d.size() >= 8 + 44 && be32(d, 8) == 0x01020304; }}};
  ASSERT_TRUE(ground.housekeeping(hk)) << ground.problem.str() << ground.ruza.output();
  // Offset 12 is four bytes into the values, so it holds the model's bytes 5 to 8.
  EXPECT_EQ(be32(hk[0].reply, 12), 0x05060708u);
  // The 44th and last byte checked: counting from 1 it is 44, or 0x2C.
  EXPECT_EQ(hk[0].reply[8 + 43], 0x2C);

  // Two big-endian 32-bit numbers: 0 and 0x0007D000, which is 512000, the size expected of the
  // file below.
  Bytes dump = encodeTc(8, 128, actionData(PLOC_MEMORY_DUMPER, 1, {0, 0, 0, 0, 0, 0x07, 0xD0, 0x00}),
                        ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(dump, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(dump, 7), nullptr) << ground.ruza.output();
  // The action completes within its 15 s while the dump goes on, so only this event tells that the
  // file can be read.
  ASSERT_TRUE(ground.until([&] { return ground.event(MRAM_DUMP_FINISHED, PLOC_MEMORY_DUMPER).has_value(); },
                           150s))
      << ground.ruza.output();
  std::vector<std::string> dumps;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    dumps.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(dumps.size(), 1u);
  // Only the prefix is fixed; the rest of the name is taken from the directory listing.
  EXPECT_EQ(dumps[0].rfind("mram-dump--", 0), 0u) << dumps[0];
  const std::string file = readText(folder + "/" + dumps[0]);
  EXPECT_EQ(file.size(), 512000u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 512000 bytes each.
  EXPECT_TRUE(file == readText(ground.dir.path() + "/sim/plsv/mram.bin"));
}

// The supervisor helper from the ground: an MPSoC update from an image on the card with its
// progress and the MPSoC shut-down after it, the event buffer into a file on the card, a
// hostile path refused, and a command refused while a job runs.
TEST(WholeProgramPloc, HelperJobsFromTheGround) {
  constexpr uint16_t SUPV_UPDATE_PROGRESS = 13630;
  constexpr uint16_t SUPV_UPDATE_SUCCESSFUL = 13601;
  constexpr uint16_t SUPV_EVENT_BUFFER_REQUEST_SUCCESSFUL = 13605;
  constexpr uint32_t PLOC_SUPERVISOR_HELPER = 0x44330017;
  constexpr uint16_t PATH_NOT_ALLOWED = 0x64A2;
  constexpr uint16_t SUPV_HELPER_EXECUTING = 0x68B3;
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  const std::string card = ground.dir.path() + "/mnt/sd0/ploc";
  std::filesystem::create_directories(card);
  std::string image(4096, '\0');
  // The step 7 is odd, so every run of 256 bytes holds each byte value once, zeros and values
  // above 127 included: 3, 10, 17 and so on.
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(card + "/image.bin", std::ios::binary) << image;
  ASSERT_TRUE(ground.commandMode(PLOC_SUPERVISOR_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();

  // Turns a path into bytes without a terminator. The update adds a zero itself because more
  // fields follow its path; the event buffer request sends the bare path as its whole data.
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  Bytes update = text("/mnt/sd0/ploc/image.bin");
  update.push_back(0);
  for (int i = 0; i < 12; i++) update.push_back(0);  // memory 0, address 0, 0 written, count 0, no erase
  Bytes tc = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 48, update), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(tc, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(tc, 7), nullptr) << ground.ruza.output();
  ASSERT_TRUE(ground.until([&] {
    return ground.event(SUPV_UPDATE_SUCCESSFUL, PLOC_SUPERVISOR_HELPER).has_value();
  }, 30s)) << ground.ruza.output();
  auto progress = ground.event(SUPV_UPDATE_PROGRESS, PLOC_SUPERVISOR_HELPER);
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->severity, 1);
  EXPECT_EQ(ground.event(SUPV_UPDATE_SUCCESSFUL, PLOC_SUPERVISOR_HELPER)->severity, 2);
  const std::string log = ground.dir.path() + "/sim/plsv/log";
  // The shut-down may reach the model after the success event, so the log is polled for it.
  ASSERT_TRUE(ground.until([&] { return readText(log).find("tc apid 0x0A2") != std::string::npos; },
                           10s))
      << readText(log);
  // The wait above makes sure that 0x0A2 is there. If 0x0B2 were missing, find would give npos,
  // the largest value, and the comparison would fail as it should.
  EXPECT_GT(readText(log).find("tc apid 0x0A2"), readText(log).find("tc apid 0x0B2"));
  const std::string memory = readText(ground.dir.path() + "/sim/plsv/mem0.bin");
  // Only the first 4096 bytes are compared, as the model's memory file may be longer than the
  // image; a shorter one gives a shorter substring and fails.
  EXPECT_TRUE(memory.substr(0, image.size()) == image) << memory.size();

  // The path names a folder, not a file: the program picks the file name, so the loop below looks
  // for the part that is known.
  Bytes buffer = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 54, text("/mnt/sd0/ploc")),
                          ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(buffer, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(buffer, 7), nullptr) << ground.ruza.output();
  ASSERT_TRUE(ground.until([&] {
    return ground.event(SUPV_EVENT_BUFFER_REQUEST_SUCCESSFUL, PLOC_SUPERVISOR_HELPER).has_value();
  }, 30s)) << ground.ruza.output();
  size_t buffers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(card)) {
    if (entry.path().string().find("event-buffer.bin") != std::string::npos) {
      buffers++;
      // 24 × 1016 + 192 = 24576 bytes, so a last part shorter than the others must neither be
      // dropped nor padded.
      EXPECT_EQ(std::filesystem::file_size(entry.path()), 24u * 1016 + 192);
    }
  }
  // Counted before the slow request further down, which asks for another buffer in the same
  // folder.
  EXPECT_EQ(buffers, 1u);

  Bytes hostile = text("/mnt/sd0/../../etc/passwd");
  // The same layout as the accepted update, a zero and twelve zero bytes, so the path alone
  // decides the refusal.
  hostile.push_back(0);
  for (int i = 0; i < 12; i++) hostile.push_back(0);
  Bytes refused = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 48, hostile),
                           ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(refused, 15s)) << ground.ruza.output();
  const TmView* step = ground.verification(refused, 6);
  ASSERT_NE(step, nullptr) << ground.ruza.output();
  EXPECT_EQ(be16(step->sourceData, 5), PATH_NOT_ALLOWED);

  // A slow event buffer keeps the helper busy: the handler refuses other work.
  std::ofstream(ground.dir.path() + "/sim/plsv/faults") << "buffer_pause=5\n";
  Bytes slow = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 54, text("/mnt/sd0/ploc")),
                        ground.sequence++);
  Bytes during = encodeTc(8, 128, actionData(PLOC_SUPERVISOR_HANDLER, 5, {1, 2, 3, 4}),
                          ground.sequence++);
  // Both go out in one call, so the second arrives while the first one's job is still running. The
  // slow request completes all the same, since its completion report does not wait for the buffer.
  ASSERT_TRUE(ground.sendAndClose(std::vector<Bytes>{slow, during}, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(slow, 7), nullptr) << ground.ruza.output();
  const TmView* busy = ground.verification(during, 6);
  ASSERT_NE(busy, nullptr) << ground.ruza.output();
  // The same action with the same data completes in the first test, where the helper is idle.
  EXPECT_EQ(be16(busy->sourceData, 5), SUPV_HELPER_EXECUTING);
}

namespace {

constexpr uint32_t PLOC_MPSOC_HANDLER = 0x44330015;
constexpr uint32_t PLOC_MPSOC_HELPER = 0x44330003;
constexpr uint16_t MPSOC_FLASH_WRITE_SUCCESSFUL = 12601;
constexpr uint16_t MPSOC_INVALID_LENGTH = 0x67A4;
constexpr uint16_t MPSOC_ACK_FAILURE = 11602;

// Reads the file once and does not wait: a caller needs to know that the line has been written, or
// has to poll.
bool logHas(const std::string& path, const std::string& text) {
  return readText(path).find(text) != std::string::npos;
}

// The supervisor on, then the MPSoC booted through it: its boot command in the supervisor's log.
void bootMpsoc(GroundSession& ground) {
  // The supervisor comes first because the MPSoC's boot command goes through it. A failed ASSERT
  // here only leaves this function; the calling test carries on.
  ASSERT_TRUE(ground.commandMode(PLOC_SUPERVISOR_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(PLOC_MPSOC_HANDLER, 1, 0, ground.sequence++))
      << ground.ruza.output();
  const std::string supervisorLog = ground.dir.path() + "/sim/plsv/log";
  EXPECT_TRUE(logHas(supervisorLog, "tc apid 0x0A1")) << readText(supervisorLog);
}

}  // namespace

// The payload computer's MPSoC from the ground: booted through the supervisor, a bare command,
// memory reads up to the largest that fits one report and the next refused, and the shut-down.
TEST(WholeProgramPloc, MpsocBootedCommandedAndShutDown) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  const std::string out = ground.ruza.output();
  EXPECT_EQ(out.find("0x44330015 not found"), std::string::npos) << out;
  EXPECT_EQ(out.find("Adding object PLOC_MPSOC_HELPER"), std::string::npos) << out;
  const std::string log = ground.dir.path() + "/sim/plmpsoc/log";
  bootMpsoc(ground);

  Bytes replayStop = encodeTc(8, 128, actionData(PLOC_MPSOC_HANDLER, 12), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(replayStop, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(replayStop, 7), nullptr) << ground.ruza.output();
  // This is the first command to the MPSoC and it has sequence 0, where the supervisor's log
  // begins at 1.
  EXPECT_TRUE(logHas(log, "tc apid 0x111 seq 0:")) << readText(log);

  const std::string image = readText(ground.dir.path() + "/sim/plmpsoc/memory.bin");
  const Bytes memory(image.begin(), image.end());
  // Guards the comparison in the loop, which takes its length from the reply and does not check
  // the end of the image. The longest read, 4 × 503 = 2012 bytes from 0x1000, ends at 0x17DC, well
  // below this bound.
  ASSERT_GE(memory.size(), 0x2000u + 2012u);
  // A small read and the largest one: with 503 words the reply has 8 + 6 + 2012 = 2026 bytes.
  for (uint16_t words : {uint16_t{4}, uint16_t{503}}) {
    SCOPED_TRACE(words);
    // Replies of earlier rounds stay counted, so each round expects one more than it found.
    const size_t before = ground.count(8, 130);
    Bytes read = encodeTc(8, 128,
                          actionData(PLOC_MPSOC_HANDLER, 2,
                                     {0x00, 0x00, 0x10, 0x00, static_cast<uint8_t>(words >> 8),
                                      static_cast<uint8_t>(words)}),
                          ground.sequence++);
    ASSERT_TRUE(ground.sendAndClose(read, 15s)) << ground.ruza.output();
    EXPECT_NE(ground.verification(read, 7), nullptr) << ground.ruza.output();
    ASSERT_EQ(ground.count(8, 130), before + 1);
    // Object and action ids, then address, n and the 4n bytes read.
    const Bytes reply = ground.last(8, 130)->sourceData;
    ASSERT_EQ(reply.size(), 8u + 6u + 4u * words);
    EXPECT_EQ(be32(reply, 0), PLOC_MPSOC_HANDLER);
    // The reply carries action id 6, not the 2 of the command that asked for it.
    EXPECT_EQ(be32(reply, 4), 6u);
    EXPECT_EQ(be32(reply, 8), 0x1000u);
    EXPECT_EQ(be16(reply, 12), words);
    EXPECT_TRUE(std::equal(reply.begin() + 14, reply.end(), memory.begin() + 0x1000));
  }
  // The count is 0x01F8, or 504: one word above the largest read accepted in the loop.
  Bytes tooMany = encodeTc(8, 128,
                           actionData(PLOC_MPSOC_HANDLER, 2, {0x00, 0x00, 0x10, 0x00, 0x01, 0xF8}),
                           ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(tooMany, 15s)) << ground.ruza.output();
  const TmView* refused = ground.verification(tooMany, 6);
  ASSERT_NE(refused, nullptr) << ground.ruza.output();
  EXPECT_EQ(be16(refused->sourceData, 5), MPSOC_INVALID_LENGTH) << hexText(refused->sourceData);

  // The model's fault file, read while the program runs: a refused acknowledgement.
  std::ofstream(ground.dir.path() + "/sim/plmpsoc/faults") << "ack=1505\n";
  Bytes refusedByMpsoc =
      encodeTc(8, 128, actionData(PLOC_MPSOC_HANDLER, 12), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(refusedByMpsoc, 15s)) << ground.ruza.output();
  const TmView* failed = ground.verification(refusedByMpsoc, 8);
  ASSERT_NE(failed, nullptr) << ground.ruza.output();
  // The MPSoC's own number is passed on unchanged as the failure code and again as P2 of the
  // event, unlike the supervisor's, which is reported under a fixed code.
  EXPECT_EQ(be16(failed->sourceData, 4), 1505) << hexText(failed->sourceData);
  ASSERT_TRUE(ground.until([&] { return ground.event(MPSOC_ACK_FAILURE, PLOC_MPSOC_HANDLER).has_value(); }))
      << ground.ruza.output();
  EXPECT_EQ(ground.event(MPSOC_ACK_FAILURE, PLOC_MPSOC_HANDLER)->p2, 1505u);
  // Cleared before the shut-down, so that the fault cannot affect it.
  std::ofstream(ground.dir.path() + "/sim/plmpsoc/faults") << "\n";

  ASSERT_TRUE(ground.commandMode(PLOC_MPSOC_HANDLER, 0, 0, ground.sequence++))
      << ground.ruza.output();
  // The shut-down shows in the supervisor's log, not the MPSoC's, because it goes the same way as
  // the boot.
  EXPECT_TRUE(logHas(ground.dir.path() + "/sim/plsv/log", "tc apid 0x0A2"));
}

// A file of the card written into the MPSoC's flash by the helper: the action completes at once,
// the helper's success event follows, and the model holds the file.
TEST(WholeProgramPloc, MpsocFlashWriteFromTheCard) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  std::filesystem::create_directories(ground.dir.path() + "/mnt/sd0/ploc");
  std::string contents;
  for (int i = 0; i < 2500; i++) contents.push_back(static_cast<char>('a' + i % 26));
  std::ofstream(ground.dir.path() + "/mnt/sd0/ploc/a.bin", std::ios::binary) << contents;
  bootMpsoc(ground);

  const std::string obc = "/mnt/sd0/ploc/a.bin";
  const std::string target = "/mnt/flash/a.bin";
  // Two paths in one field, source on the card and then target on the MPSoC, each closed by a zero
  // that marks where it ends.
  Bytes paths(obc.begin(), obc.end());
  paths.push_back(0);
  paths.insert(paths.end(), target.begin(), target.end());
  paths.push_back(0);
  Bytes write = encodeTc(8, 128, actionData(PLOC_MPSOC_HANDLER, 9, paths), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(write, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(write, 7), nullptr) << ground.ruza.output();
  // The completion above only says that the job was taken on; the model's copy is read after this
  // event.
  ASSERT_TRUE(ground.until(
      [&] { return ground.event(MPSOC_FLASH_WRITE_SUCCESSFUL, PLOC_MPSOC_HELPER).has_value(); },
      30s))
      << ground.ruza.output();
  EXPECT_EQ(ground.event(MPSOC_FLASH_WRITE_SUCCESSFUL, PLOC_MPSOC_HELPER)->severity, 2);
  // The model keeps its flash as a folder and appends the full target path to it, which is why
  // /mnt/flash appears below flash.
  EXPECT_EQ(readText(ground.dir.path() + "/sim/plmpsoc/flash/mnt/flash/a.bin"), contents);

  // The handler takes commands again.
  Bytes replayStop = encodeTc(8, 128, actionData(PLOC_MPSOC_HANDLER, 12), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(replayStop, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(replayStop, 7), nullptr) << ground.ruza.output();
}
