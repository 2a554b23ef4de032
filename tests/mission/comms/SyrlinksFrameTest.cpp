/*
 * Checks the functions that build and parse the radio's text frames: the fixed command frames, the
 * CRC, the hex fields and the temperature formula. Expected frames are written out as text and
 * compared with both the handler's table and the simulator's frame builder, so a disagreement
 * between the two sides shows up. The simulator also supplies the good replies, which the tests
 * then damage one character at a time. No handler, serial line or task is involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/comms/SyrlinksFrame.h"
#include "mission/comms/syrlinksDefinitions.h"
#include "sim/comms/SyrlinksSimulator.h"

using namespace syrlinks;

namespace {

// The pointer refers into text itself, so it is valid only as long as that string lives unchanged.
const uint8_t* bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// letter and data are what the simulator's builder needs; frame is the complete result. Between
// letter and first colon stands the number of data characters: "5A5A" gives 04, "40" gives 02 and
// no data gives 00.
struct FrameCase {
  DeviceCommandId id;
  char letter;
  const char* data;
  const char* frame;
};

// The radio's own frame builder and CRC code make every fixed frame of the handler.
const FrameCase FRAMES[] = {
    {UNIT_COMMAND_5A5A, 'C', "5A5A", "<C04:5A5A:FF41>"},
    {READ_RX_STATUS_REGISTERS, 'E', "", "<E00::825B>"},
    {SET_TX_STATUS_00, 'W', "4000", "<W04:4000:7E58>"},
    {SET_TX_STATUS_01, 'W', "4001", "<W04:4001:4D69>"},
    {SET_TX_STATUS_02, 'W', "4002", "<W04:4002:183A>"},
    {READ_TX_STATUS, 'R', "40", "<R02:40:7555>"},
    {READ_TX_WAVEFORM, 'R', "44", "<R02:44:B991>"},
    {READ_TX_AGC_HIGH_BYTE, 'R', "46", "<R02:46:DFF3>"},
    {READ_TX_AGC_LOW_BYTE, 'R', "47", "<R02:47:ECC2>"},
    {WRITE_LCL_CONFIG_07, 'W', "0707", "<W04:0707:3FE4>"},
    {READ_LCL_CONFIG, 'R', "07", "<R02:07:3002>"},
    {READ_TEMP_PA_HIGH_BYTE, 'R', "C0", "<R02:C0:28CD>"},
    {READ_TEMP_PA_LOW_BYTE, 'R', "C1", "<R02:C1:1BFC>"},
    {READ_TEMP_BASEBAND_HIGH_BYTE, 'R', "C2", "<R02:C2:4EAF>"},
    {READ_TEMP_BASEBAND_LOW_BYTE, 'R', "C3", "<R02:C3:7D9E>"},
    {SET_TX_STATUS_0B, 'W', "400B", "<W04:400B:1063>"},
    {SET_TX_STATUS_07, 'W', "4007", "<W04:4007:E7CF>"},
};

}  // namespace

TEST(SyrlinksFrame, EveryCommandFrameIsTheRadiosOwnFrameByteForByte) {
  for (const FrameCase& c : FRAMES) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(std::string(commandFrame(c.id)), c.frame);
    EXPECT_EQ(syrlinkssim::frame(c.letter, c.data), c.frame);
    const std::string text = c.frame;
    // The last five characters are the four CRC digits and '>'. In "<R02:40:7555>" with its 13
    // characters the CRC covers the first 8, "<R02:40:", including both colons.
    EXPECT_EQ(frameCrc(bytes(text), text.size() - 5), std::stoul(text.substr(text.size() - 5, 4),
                                                                 nullptr, 16));
  }
  // Ids without a fixed frame give an empty result, among them 0 and the largest 32-bit value.
  for (DeviceCommandId none : {0u, 6u, 19u, 20u, 21u, 22u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(commandFrame(none).empty()) << none;
  }
}

TEST(SyrlinksFrame, ReplyCrcIsCheckedOverEverythingBeforeIt) {
  // Three kinds of reply, so that the CRC is found by counting from the end and not at a fixed
  // position.
  for (const std::string& good :
       {syrlinkssim::ackFrame('0'), syrlinkssim::registerFrame(0x9C),
        syrlinkssim::rxStatusFrame({})}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(replyCrcMatches(bytes(good), good.size()));
    for (size_t digit = good.size() - 5; digit < good.size() - 1; digit++) {
      std::string bad = good;
      // The replacement always differs from the old digit: '0' becomes '1' and anything else
      // becomes '0'.
      bad[digit] = bad[digit] == '0' ? '1' : '0';
      EXPECT_FALSE(replyCrcMatches(bytes(bad), bad.size())) << digit;
    }
    // A changed data character is caught too; the last character is not examined.
    std::string changed = good;
    // Index 5 is the first data character, right after a five-character head such as "<R02:".
    changed[5] = changed[5] == '0' ? '1' : '0';
    EXPECT_FALSE(replyCrcMatches(bytes(changed), changed.size()));
    std::string end = good;
    end.back() = '?';
    EXPECT_TRUE(replyCrcMatches(bytes(end), end.size()));
  }
  // Lower-case CRC digits are not the radio's form.
  std::string lower = syrlinkssim::registerFrame(0x40);
  for (size_t i = lower.size() - 5; i < lower.size() - 1; i++) lower[i] = std::tolower(lower[i]);
  // If the CRC of this frame has no letters, lowering it changes nothing and there is nothing to
  // refuse, hence the condition.
  if (lower != syrlinkssim::registerFrame(0x40)) {
    EXPECT_FALSE(replyCrcMatches(bytes(lower), lower.size()));
  }
  // A null pointer is refused whatever the length says. Four characters cannot hold the CRC digits
  // and the end character.
  EXPECT_FALSE(replyCrcMatches(nullptr, 13));
  EXPECT_FALSE(replyCrcMatches(bytes("<A01"), 4));
}

// The conversion is given no length: six characters must be there, and they form a 24-bit value.
// Lower-case digits are accepted here, unlike in the CRC. ':' follows '9' directly in ASCII, so it
// tests the edge of the digit range.
TEST(SyrlinksFrame, HexFieldsAndTheirFailures) {
  struct Case {
    const char* text;
    ReturnCode result;
    uint32_t value;
  };
  const Case cases[] = {
      {"000000", RESULT_OK, 0},
      {"FFFFFF", RESULT_OK, 0xFFFFFF},
      {"123ABC", RESULT_OK, 0x123ABC},
      {"0a0b0c", RESULT_OK, 0x0A0B0C},
      {"12G456", DeviceHandlerBase::REPLY_CONTENT_MISMATCH, 0},
      {"12 456", DeviceHandlerBase::REPLY_CONTENT_MISMATCH, 0},
      {":12345", DeviceHandlerBase::REPLY_CONTENT_MISMATCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker to show that the output stays untouched when a character is not a hex digit.
    uint32_t value = 0xDEAD;
    EXPECT_EQ(convertHexStringToUint32(bytes(c.text), &value), c.result);
    EXPECT_EQ(value, c.result == RESULT_OK ? c.value : 0xDEADu);
  }
}

TEST(SyrlinksFrame, FieldReaderStopsAtTheFirstFailureAndNeverReadsTheCrc) {
  const std::string reply = syrlinkssim::registerFrame(0xA7);
  HexFieldReader reader(bytes(reply), reply.size());
  uint8_t value = 0;
  EXPECT_EQ(reader.readByte(value), RESULT_OK);
  EXPECT_EQ(value, 0xA7);
  // The next characters are ':' and the CRC: no field.
  EXPECT_EQ(reader.readByte(value), DeviceHandlerBase::REPLY_LENGTH_MISMATCH);
  EXPECT_EQ(reader.status(), DeviceHandlerBase::REPLY_LENGTH_MISMATCH);

  std::string bad = reply;
  bad[5] = 'Z';
  HexFieldReader badReader(bytes(bad), bad.size());
  uint16_t word = 0;
  EXPECT_EQ(badReader.readByte(value), DeviceHandlerBase::REPLY_CONTENT_MISMATCH);
  // The first error sticks. Taken by itself, a word would not fit into this one-byte reply and
  // would be a length mismatch, yet the content mismatch is still reported.
  EXPECT_EQ(badReader.readWord(word), DeviceHandlerBase::REPLY_CONTENT_MISMATCH);

  HexFieldReader tiny(bytes("<R"), 2);
  EXPECT_EQ(tiny.readByte(value), DeviceHandlerBase::REPLY_LENGTH_MISMATCH);
}

TEST(SyrlinksFrame, TemperatureOfTheRawRegisterPair) {
  // 0x029C is 668, and 668 * 0.126984 - 67.87 = 16.955312.
  EXPECT_NEAR(temperatureOf(0x029C), 16.955312, 1e-9);
  EXPECT_FLOAT_EQ(static_cast<float>(temperatureOf(0x029C)), 16.955312f);
  EXPECT_NEAR(temperatureOf(0), -67.87, 1e-12);
  // The largest raw value follows the same line, about 8254 degrees: the conversion does not
  // clamp.
  EXPECT_NEAR(temperatureOf(0xFFFF), 65535 * 0.126984 - 67.87, 1e-9);
}
