/*
 * Checks packet writes on the virtual channels and the register access of the configuration block,
 * both through the UIO files and GPIO lines of SpaceLinkRig. In PtmeTest a write goes through Ptme
 * to a PapbVcInterface, which asks the busy line before each word; the simulator rebuilds packets
 * from those words, and the tests compare them with what was sent. PtmeConfigTest runs no
 * simulator: it plants register words in the file, calls PtmeConfig and reads the words back.
 * Warnings are taken from standard output, so a capture has to be open before the call it
 * observes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "framework/core/ipc/MutexIF.h"
#include "mission/comms/AxiPtmeConfig.h"
#include "mission/comms/PapbVcInterface.h"
#include "mission/comms/Ptme.h"
#include "mission/comms/PtmeConfig.h"
#include "sim/ptme/PtmeSimulator.h"
#include "tests/mission/comms/SpaceLinkRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using spacelinktest::SpaceLinkRig;
using testsupport::CaptureStdout;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using testsupport::logLines;

// Byte i is 0xA0 + i, so three bytes are a0 a1 a2 and a lost, doubled or swapped byte shows in a
// comparison. The cast wraps to 0x00 at index 96.
std::vector<uint8_t> counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  return bytes;
}

// Member order matters. The channels take the address of rig.gpio and ptme gets raw pointers to
// the channels, so each is declared after what it refers to. Destruction runs in reverse: the
// simulator goes first, while the rig is still there.
class PtmeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint8_t vc = 0; vc < 4; vc++) {
      // Busy and empty ids both advance by two per channel, so channel 3 uses PAPB_BUSY_SIGNAL_VC0
      // + 6. The channel number is also the UIO map number passed as the last argument.
      channels.push_back(std::make_unique<PapbVcInterface>(
          &rig.gpio, static_cast<GpioId>(gpioIds::PAPB_BUSY_SIGNAL_VC0 + 2 * vc),
          static_cast<GpioId>(gpioIds::PAPB_EMPTY_SIGNAL_VC0 + 2 * vc), "/dev/uio1", vc));
      ptme.addVcInterface(vc, channels.back().get());
    }
    // The channels are not initialised one by one here, and a channel that never was refuses its
    // writes (see ChannelWithoutWindowRefuses). So this call has to follow the loop that registers
    // them. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_EQ(ptme.initialize(), RESULT_OK);
    std::string error;
    ASSERT_TRUE(simulator.start(error)) << error;
  }

  SpaceLinkRig rig;
  std::vector<std::unique_ptr<PapbVcInterface>> channels;
  Ptme ptme{objects::PTME};
  ptmesim::PtmeSimulator simulator;
};

}  // namespace

// Each write against the words the encoder rebuilt from the stores, read by read.
TEST_F(PtmeTest, WriteTableAgainstTheRebuiltWords) {
  // One write and its expected outcome. readyReads counts the busy line reads that still answer
  // ready before busyReads reads answer busy, which places the refusal at an exact word of the
  // packet.
  struct Case {
    const char* name;
    size_t size;
    uint32_t readyReads;  // 0 with busyReads 0: never busy
    uint32_t busyReads;
    ReturnCode result;
    bool packetClosed;       // the encoder has a closed packet after the write
    size_t bytesSeen;        // bytes the encoder received
    const char* logLine;     // expected warning, "" for none
  };
  // A write reads the line once before the start word, once before each byte and once before the
  // end word. Four ready reads cover the start word and bytes 0 to 2, so byte 3 is refused and 3
  // bytes were seen. With 4 bytes, five ready reads cover the start word and the data, and the
  // sixth read hits the end word. The empty packet still has its start and end word, so it counts
  // as closed.
  const Case cases[] = {
      {"zero bytes", 0, 0, 0, RESULT_OK, true, 0, ""},
      {"ten bytes", 10, 0, 0, RESULT_OK, true, 10, ""},
      {"busy at start", 10, 0, 1, PapbVcInterface::PAPB_BUSY, false, 0,
       "WARNING: PapbVcInterface::pollPapbBusySignal: PAPB busy"},
      {"busy before byte 3 of 10", 10, 4, 1, RESULT_FAILED, false, 3,
       "WARNING: PapbVcInterface::write: Only written 3 of 10 data"},
      {"busy at the end word", 4, 5, 1, RESULT_FAILED, false, 4,
       "WARNING: PapbVcInterface::write: End of packet not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Packets pile up in the simulator over the cases, so each case compares with its own starting
    // count.
    size_t before = simulator.packets().size();
    // A packet left open by the case before is closed as aborted by the next start word.
    if (c.busyReads > 0) simulator.holdBusy(1, c.readyReads, c.busyReads);
    std::vector<uint8_t> bytes = counting(c.size);
    CaptureStdout capture;
    EXPECT_EQ(ptme.writeToVc(1, bytes.data(), bytes.size()), c.result);
    std::vector<std::string> lines = logLines(capture.text());
    // A case without an expected warning must log nothing at all, which also catches a stray
    // warning on a successful write.
    if (c.logLine[0] != '\0') {
      EXPECT_THAT(lines, Contains(c.logLine));
    } else {
      EXPECT_TRUE(lines.empty());
    }
    std::vector<ptmesim::Packet> packets = simulator.packets();
    // Just the prefix that got through: for the write refused at byte 3 of 10 this is a0 a1 a2.
    std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + c.bytesSeen);
    if (c.packetClosed) {
      ASSERT_EQ(packets.size(), before + 1);
      EXPECT_TRUE(packets.back().complete);
      EXPECT_EQ(packets.back().vc, 1);
      EXPECT_EQ(packets.back().bytes, expected);
    } else {
      // A refused write adds no closed packet. Its bytes stay in the open packet, which is empty
      // when the start word itself was refused.
      EXPECT_EQ(packets.size(), before);
      EXPECT_EQ(simulator.openPacket(1), expected);
    }
    // Start of the next packet: whatever stayed open is now an aborted packet.
    uint8_t one = 0x55;
    // This write also shows that a refusal does not block the channel: the busy reads are used up
    // and the line is ready again.
    ASSERT_EQ(ptme.writeToVc(1, &one, 1), RESULT_OK);
    packets = simulator.packets();
    // With the refusal at the start word nothing was opened, so there is no aborted packet to look
    // for. Otherwise the aborted one sits just before the 0x55 packet.
    if (c.bytesSeen > 0 && !c.packetClosed) {
      ASSERT_GE(packets.size(), 2u);
      EXPECT_FALSE(packets[packets.size() - 2].complete);
      EXPECT_EQ(packets[packets.size() - 2].bytes, expected);
    }
    EXPECT_EQ(packets.back().bytes, std::vector<uint8_t>{0x55});
  }
  // Packets cut short by a new start word are aborted, not counted as protocol errors.
  EXPECT_EQ(simulator.protocolErrors(), 0u);
  // A packet of n bytes costs n + 2 line reads.
  uint64_t reads = simulator.lineReads(2);
  std::vector<uint8_t> bytes = counting(7);
  ASSERT_EQ(ptme.writeToVc(2, bytes.data(), bytes.size()), RESULT_OK);
  // 1 for the start word, 7 for the bytes, 1 for the end word. The readyReads values in the table
  // rest on this count; an additional poll per word would move the refusals to other bytes.
  EXPECT_EQ(simulator.lineReads(2) - reads, 9u);
}

// The log line holds the state, the byte count and the bytes in hex. It is read without waiting,
// so it has to be in the file by the time the write has returned.
TEST_F(PtmeTest, PacketsAreLoggedPerChannel) {
  std::vector<uint8_t> bytes = counting(3);
  ASSERT_EQ(ptme.writeToVc(3, bytes.data(), bytes.size()), RESULT_OK);
  ASSERT_EQ(simulator.packets().size(), 1u);
  std::ifstream log(rig.root.path("/sim/ptme/vc3.log"));
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, "complete 3 a0a1a2");
}

TEST_F(PtmeTest, UnreadableBusyLineWritesNothing) {
  // Id 99 is no line of the interface: the read fails.
  PapbVcInterface channel(&rig.gpio, 99, gpioIds::PAPB_EMPTY_SIGNAL_VC0, "/dev/uio1", 0);
  // Initialising succeeds although the busy line is unknown; the bad id shows only when a write
  // asks for the level.
  ASSERT_EQ(channel.initialize(), RESULT_OK);
  uint8_t byte = 1;
  CaptureStdout capture;
  EXPECT_EQ(channel.write(&byte, 1), RESULT_FAILED);
  EXPECT_THAT(logLines(capture.text()),
              Contains("WARNING: PapbVcInterface::pollPapbBusySignal: Failed to read papb busy "
                       "signal"));
  // Neither a closed nor an open packet: the write gave up before its start word.
  EXPECT_TRUE(simulator.packets().empty());
  EXPECT_TRUE(simulator.openPacket(0).empty());
}

TEST_F(PtmeTest, ChannelWithoutWindowRefuses) {
  struct Case {
    const char* name;
    const char* device;
    int map;
  };
  // A missing device, and a map that does not exist.
  const Case cases[] = {{"no device", "/dev/uio7", 0}, {"no map", "/dev/uio1", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PapbVcInterface channel(&rig.gpio, gpioIds::PAPB_BUSY_SIGNAL_VC0,
                            gpioIds::PAPB_EMPTY_SIGNAL_VC0, c.device, c.map);
    // The failed initialisation is ignored on purpose: the write has to notice the missing window
    // by itself and refuse.
    EXPECT_NE(channel.initialize(), RESULT_OK);
    uint8_t byte = 1;
    CaptureStdout capture;
    EXPECT_EQ(channel.write(&byte, 1), RESULT_FAILED);
    EXPECT_THAT(logLines(capture.text()), Contains(HasSubstr("PapbVcInterface::write: No mapped")));
  }
  // Never initialised at all.
  PapbVcInterface channel(&rig.gpio, gpioIds::PAPB_BUSY_SIGNAL_VC0,
                          gpioIds::PAPB_EMPTY_SIGNAL_VC0, "/dev/uio1", 0);
  // On a mapped channel a write of zero bytes succeeds, since it still sends a start and an end
  // word. Without a window even that is refused.
  EXPECT_EQ(channel.write(nullptr, 0), RESULT_FAILED);
  EXPECT_TRUE(simulator.packets().empty());
}

TEST_F(PtmeTest, ChannelIdsAndMissingInterfaces) {
  uint8_t byte = 7;
  CaptureStdout capture;
  // No interface was registered under id 4 yet, so the lookup fails with its own code.
  EXPECT_EQ(ptme.writeToVc(4, &byte, 1), Ptme::NO_VC_INTERFACE);
  // Three refused registrations: an id beyond the accepted range, a null interface, and an id that
  // is already taken. They report by warning, so the log is what gets checked.
  ptme.addVcInterface(5, channels[0].get());
  ptme.addVcInterface(2, nullptr);
  ptme.addVcInterface(2, channels[0].get());
  std::vector<std::string> lines = logLines(capture.text());
  EXPECT_THAT(lines, Contains("WARNING: Ptme::writeToVc: No virtual channel interface found for "
                              "the virtual channel with id 4"));
  EXPECT_THAT(lines, Contains("WARNING: Ptme::addVcInterface: Invalid virtual channel ID"));
  EXPECT_THAT(lines,
              Contains("WARNING: Ptme::addVcInterface: Invalid virtual channel interface"));
  EXPECT_THAT(lines, Contains("WARNING: Ptme::addVcInterface: Failed to add virtual channel "
                              "interface to virtual channel map"));
  // Id 4 is accepted; channel 2 kept its first interface.
  ptme.addVcInterface(4, channels[0].get());
  EXPECT_EQ(ptme.writeToVc(4, &byte, 1), RESULT_OK);
  EXPECT_EQ(ptme.writeToVc(2, &byte, 1), RESULT_OK);
  std::vector<ptmesim::Packet> packets = simulator.packets();
  ASSERT_EQ(packets.size(), 2u);
  // The packet written to id 4 appears on channel 0, because the interface decides where the words
  // go and not the id it is registered under. Had the duplicate registration replaced channel 2,
  // the second packet would show up on channel 0 as well.
  EXPECT_EQ(packets[0].vc, 0);
  EXPECT_EQ(packets[1].vc, 2);
}

namespace {

// The configuration block with its mutex reachable, to hold it from elsewhere.
class ReachableAxiPtmeConfig : public AxiPtmeConfig {
 public:
  using AxiPtmeConfig::AxiPtmeConfig;
  using AxiPtmeConfig::mutex;
};

// Works on the registers of map 4 directly in the device file. With no simulator running, a word
// changes only through setReg or through the code under test. config points to axi and is
// therefore declared after it.
class PtmeConfigTest : public ::testing::Test {
 protected:
  // Map N of a UIO device starts at N pages, so with 4096-byte pages register offset 4 of map 4 is
  // at byte 16388.
  uint32_t reg(size_t offset) { return rig.fileWord("/dev/uio1", 4 * SpaceLinkRig::page() + offset); }
  void setReg(size_t offset, uint32_t value) {
    rig.writeFileWord("/dev/uio1", 4 * SpaceLinkRig::page() + offset, value);
  }

  SpaceLinkRig rig;
  ReachableAxiPtmeConfig axi{objects::AXI_PTME_CONFIG, "/dev/uio1", 4};
  PtmeConfig config{objects::PTME_CONFIG, &axi};
};

}  // namespace

// The accepted rows fit 20000000 / rate - 1 in integer division: 100000 gives 200 - 1 = 199. The
// lower limit comes from the divisor's largest value 255: 77822 gives 256 - 1 = 255, while 77821
// would give 257 - 1 = 256. Above 20000000 the quotient is 0 and nothing is left to subtract from.
TEST_F(PtmeConfigTest, RateTable) {
  ASSERT_EQ(axi.initialize(), RESULT_OK);
  ASSERT_EQ(config.initialize(), RESULT_OK);
  struct Case {
    uint32_t rate;
    ReturnCode result;
    uint32_t divisor;  // written when the result is RESULT_OK
  };
  const Case cases[] = {
      {0, PtmeConfig::BIT_RATE_ZERO, 0},          {77821, PtmeConfig::BIT_RATE_OUT_OF_RANGE, 0},
      {77822, RESULT_OK, 255},                    {100000, RESULT_OK, 199},
      {500000, RESULT_OK, 39},                    {20000000, RESULT_OK, 0},
      {20000001, PtmeConfig::BIT_RATE_OUT_OF_RANGE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // A marker that matches no divisor of the table, so a refused rate that still wrote the
    // register would be noticed.
    setReg(0, 0xAAAA);
    EXPECT_EQ(config.setRate(c.rate), c.result);
    EXPECT_EQ(reg(0), c.result == RESULT_OK ? c.divisor : 0xAAAAu);
  }
}

TEST_F(PtmeConfigTest, ConfigurationBitsKeepTheOtherBits) {
  ASSERT_EQ(axi.initialize(), RESULT_OK);
  // Binary 101: bit 2 belongs to neither setter and has to survive the four changes, 101, 111,
  // 110, 100, 101.
  setReg(4, 0x5);
  EXPECT_EQ(config.setConfigBit1(true), RESULT_OK);
  EXPECT_EQ(reg(4), 0x7u);
  EXPECT_EQ(config.setConfigBit0(false), RESULT_OK);
  EXPECT_EQ(reg(4), 0x6u);
  EXPECT_EQ(config.setConfigBit1(false), RESULT_OK);
  EXPECT_EQ(reg(4), 0x4u);
  EXPECT_EQ(config.setConfigBit0(true), RESULT_OK);
  EXPECT_EQ(reg(4), 0x5u);
  // The rate register is a neighbour, not touched.
  setReg(0, 17);
  // The upper 24 bits are set to show that the whole word is read, changed in one bit and written
  // back.
  setReg(4, 0xFFFFFF00);
  EXPECT_EQ(config.setConfigBit1(true), RESULT_OK);
  EXPECT_EQ(reg(4), 0xFFFFFF02u);
  EXPECT_EQ(reg(0), 17u);
}

TEST_F(PtmeConfigTest, MutexHeldElsewhereLongerThanTheWait) {
  ASSERT_EQ(axi.initialize(), RESULT_OK);
  setReg(0, 0x11);
  setReg(4, 0x5);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // The mutex is taken and given back inside this one thread, as mutex ownership requires. The two
  // flags order the steps: held tells the test that the lock is taken, release tells the thread to
  // let go.
  std::thread holder([&] {
    ASSERT_EQ(axi.mutex->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    axi.mutex->unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CaptureStdout capture;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(config.setRate(100000), RESULT_FAILED);
  // A lower bound only: the call must wait for the lock before it gives up. How much longer it
  // takes depends on the scheduler.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
  // Setting a bit needs the old word first, so it already fails in readReg and no write follows.
  // Bit 1 reports this with its own code, bit 0 with the general one.
  EXPECT_EQ(config.setConfigBit1(true), PtmeConfig::CONFIG_BIT_1_FAILED);
  EXPECT_EQ(config.setConfigBit0(true), RESULT_FAILED);
  release = true;
  // Joined before the registers are checked and the rate is set again, so the mutex is certainly
  // free by then.
  holder.join();
  std::vector<std::string> lines = logLines(capture.text());
  EXPECT_THAT(lines, Contains("WARNING: AxiPtmeConfig::writeCaduRateReg: Failed to lock mutex"));
  EXPECT_THAT(lines, Contains("WARNING: AxiPtmeConfig::readReg: Failed to lock mutex"));
  // Nothing was written while the lock was elsewhere.
  EXPECT_EQ(reg(0), 0x11u);
  EXPECT_EQ(reg(4), 0x5u);
  // Free again: the next access goes through.
  EXPECT_EQ(config.setRate(100000), RESULT_OK);
  EXPECT_EQ(reg(0), 199u);
}

TEST_F(PtmeConfigTest, UnmappedBlockRefusesEveryAccess) {
  // Map 6 of uio1 has no size file: the block stays unmapped.
  ReachableAxiPtmeConfig unmapped(0x44330104, "/dev/uio1", 6);
  PtmeConfig unmappedConfig(0x44330105, &unmapped);
  EXPECT_NE(unmapped.initialize(), RESULT_OK);
  // PtmeConfig initialises although its block is unmapped. The refusals therefore have to come
  // from each single access.
  EXPECT_EQ(unmappedConfig.initialize(), RESULT_OK);
  CaptureStdout capture;
  EXPECT_EQ(unmappedConfig.setRate(100000), RESULT_FAILED);
  EXPECT_EQ(unmappedConfig.setConfigBit0(true), RESULT_FAILED);
  EXPECT_EQ(unmappedConfig.setConfigBit1(false), PtmeConfig::CONFIG_BIT_1_FAILED);
  uint32_t value = 0;
  EXPECT_EQ(unmapped.readReg(4, &value), RESULT_FAILED);
  EXPECT_THAT(logLines(capture.text()),
              Contains("WARNING: AxiPtmeConfig::writeCaduRateReg: Configuration block not mapped"));
  // Without any block object.
  PtmeConfig orphan(0x44330106, nullptr);
  CaptureStdout orphanCapture;
  // A null block is reported at initialisation, and a later setRate still returns a failure
  // instead of using the pointer.
  EXPECT_EQ(orphan.initialize(), RESULT_FAILED);
  EXPECT_THAT(logLines(orphanCapture.text()),
              Contains("WARNING: PtmeConfig::initialize: Invalid AxiPtmeConfig object"));
  EXPECT_EQ(orphan.setRate(100000), RESULT_FAILED);
}

// A space packet is in the log as soon as its last byte is written, not when the next packet
// shows its end word; an encoder that keeps nothing holds no packet afterwards.
TEST(PtmeSimulatorLog, SpacePacketIsLoggedWhenCompleteAndNotKept) {
  SpaceLinkRig rig;
  PapbVcInterface channel(&rig.gpio, gpioIds::PAPB_BUSY_SIGNAL_VC0, gpioIds::PAPB_EMPTY_SIGNAL_VC0,
                          "/dev/uio1", 0);
  ASSERT_EQ(channel.initialize(), RESULT_OK);
  // With false the simulator counts and logs packets but does not keep them, so the checks use
  // completePackets() and the log.
  ptmesim::PtmeSimulator simulator{false};
  std::string error;
  ASSERT_TRUE(simulator.start(error)) << error;
  // A space packet of 9 bytes: data length field 2.
  const std::vector<uint8_t> packet{0x08, 0x65, 0xC0, 0x01, 0x00, 0x02, 0x11, 0x22, 0x33};
  // The length field of a space packet holds the number of data bytes minus one: 6 header bytes +
  // 2 + 1 = 9. The simulator can thus tell the last byte from the header, without the end word.
  ASSERT_EQ(channel.write(packet.data(), packet.size()), RESULT_OK);
  std::ifstream log(rig.root.path("/sim/ptme/vc0.log"));
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, "complete 9 0865c0010002112233");
  EXPECT_EQ(simulator.completePackets(), 1u);
  EXPECT_TRUE(simulator.packets().empty());
  // Its end word, seen with the next packet, closes nothing and is no error.
  ASSERT_EQ(channel.write(packet.data(), packet.size()), RESULT_OK);
  // Two writes, two packets: the end word of the first one did not count as another.
  EXPECT_EQ(simulator.completePackets(), 2u);
  EXPECT_EQ(simulator.protocolErrors(), 0u);
  simulator.stop();
}
