/*
 * Checks the wheel's faults and its framed serial protocol. A fault text becomes a WheelFaults
 * through parseWheelFaults(), and wheelFaults() picks the text for one wheel from a setting and a
 * file. The model itself is fed through transfer(), where a frame may arrive over many calls and
 * its reply leaves in later ones, so the order of the shifts in a test matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "sim/acs/ReactionWheelModel.h"
#include "sim/acs/RwHostRun.h"
#include "tests/support/RuzaProcess.h"

namespace {

// The expected faults count for refused texts too: those must leave the parsed struct at its
// defaults.
struct FaultText {
  const char* text;
  bool understood;
  sim::WheelFaults expected;
};

// Starts from the defaults, so a case names only the fields its text changes. The parameter is a
// plain function pointer, so the lambdas given here cannot capture anything.
sim::WheelFaults with(void (*set)(sim::WheelFaults&)) {
  sim::WheelFaults f;
  set(f);
  return f;
}

// Compares field by field. A field added to WheelFaults must be added here too, or a difference in
// it goes unseen.
bool same(const sim::WheelFaults& a, const sim::WheelFaults& b) {
  return a.silent == b.silent && a.leadingFlags == b.leadingFlags && a.lateMs == b.lateMs &&
         a.wrongCrc == b.wrongCrc && a.resultZero == b.resultZero &&
         a.stateZero == b.stateZero && a.resetStatus == b.resetStatus &&
         a.invalidSubstitute == b.invalidSubstitute && a.shortFrame == b.shortFrame &&
         a.overlong == b.overlong && a.garbageFirst == b.garbageFirst;
}

TEST(ReactionWheelFaults, TextsAndTheirFaults) {
  const FaultText cases[] = {
      {"none", true, {}},
      {"silent", true, with([](auto& f) { f.silent = true; })},
      {"flags9", true, with([](auto& f) { f.leadingFlags = 9; })},
      {"late500", true, with([](auto& f) { f.lateMs = 500; })},
      {"crc+state0", true, with([](auto& f) {
         f.wrongCrc = true;
         f.stateZero = true;
       })},
      {"reset3", true, with([](auto& f) { f.resetStatus = 3; })},
      {"7d41", true, with([](auto& f) { f.invalidSubstitute = true; })},
      {"result0+short+long+garbage", true, with([](auto& f) {
         f.resultZero = true;
         f.shortFrame = true;
         f.overlong = true;
         f.garbageFirst = true;
       })},
      {"reset0", false, {}},
      {"flags", false, {}},
      {"late99999999", false, {}},
      {"explode", false, {}},
  };
  for (const FaultText& c : cases) {
    sim::WheelFaults parsed;
    EXPECT_EQ(sim::parseWheelFaults(c.text, parsed), c.understood) << c.text;
    EXPECT_TRUE(same(parsed, c.expected)) << c.text;
  }
}

// The file's line for a wheel replaces the setting's; the other wheels keep theirs.
TEST(ReactionWheelFaults, FaultFileTakesThePlaceOfTheSetting) {
  testsupport::RunDirectory dir;
  const std::string file = dir.path() + "/faults";
  const std::string setting = "rw1=state0,rw2=crc";
  // The file does not exist yet, so the setting alone decides.
  EXPECT_TRUE(sim::acs::wheelFaults(1, setting, file).stateZero);
  {
    // The inner block closes the stream, which puts the text on disk before the next call reads
    // it.
    std::ofstream out(file);
    out << "rw1=flags4\n";
  }
  const sim::WheelFaults first = sim::acs::wheelFaults(1, setting, file);
  // The file's line is not merged with the setting's: state0 is gone, not joined by flags4.
  EXPECT_FALSE(first.stateZero);
  EXPECT_EQ(first.leadingFlags, 4u);
  EXPECT_TRUE(sim::acs::wheelFaults(2, setting, file).wrongCrc);
  EXPECT_TRUE(same(sim::acs::wheelFaults(3, setting, file), {}));
}

// Written without a select sense: a frame in, its reply out at the following reads, a new frame
// dropping what was not sent; off, the data line stays idle.
TEST(ReactionWheelModel, AnswersAtTheFollowingReadsOnlyWhilePowered) {
  bool on = true;
  sim::ReactionWheelModel wheel([&] { return on; });
  platform::SpiBusSettings settings;
  auto shift = [&](std::vector<uint8_t> tx) {
    // The receive buffer starts as 0xFF, the idle line, so bytes the model leaves alone stay
    // recognisable.
    std::vector<uint8_t> rx(tx.size(), 0xFF);
    wheel.transfer(tx.data(), rx.data(), tx.size(), settings);
    return rx;
  };
  // GET_TEMPERATURE (8) with its CRC, low byte first.
  const std::vector<uint8_t> frame = {0x7E, 0x08, 0xF8, 0x60, 0x7E};
  // One byte per transfer makes the model keep a partly received frame between calls.
  for (uint8_t b : frame) shift({b});
  EXPECT_EQ(wheel.framesReceived(), 1u);
  EXPECT_EQ(wheel.crcErrors(), 0u) << "CRC of 08 is F8 60";
  // Only four bytes are fetched, which leaves the end of this reply unsent for the next step to
  // drop.
  std::vector<uint8_t> reply = shift(std::vector<uint8_t>(4, 0));
  EXPECT_EQ(reply, (std::vector<uint8_t>{0x7E, 0x08, 0x01, 25}));
  // A new frame drops the rest; a damaged one is not answered.
  for (uint8_t b : std::vector<uint8_t>{0x7E, 0x08, 0x00, 0x00, 0x7E}) shift({b});
  EXPECT_EQ(wheel.crcErrors(), 1u);
  // Leftover bytes of the first reply would show here. Flags alone mean the model is powered but
  // has nothing to send.
  EXPECT_EQ(shift({0, 0}), (std::vector<uint8_t>{0x7E, 0x7E}));
  on = false;
  for (uint8_t b : frame) shift({b});
  EXPECT_EQ(shift({0, 0}), (std::vector<uint8_t>{0xFF, 0xFF}));
}

}  // namespace
