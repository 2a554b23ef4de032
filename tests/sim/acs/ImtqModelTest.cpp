/*
 * Drives the simulated device through its raw bytes: write() takes a command and the following
 * read() fetches the reply. exchange() does both in that order and returns the reply with the
 * count read, so a test can look at single bytes, the command's echo at 0 and the status at 1.
 * Faults enter as text through parseImtqFaults() or as a struct through setFaults(), and power
 * comes from a callback the test can switch.
 */
#include "sim/acs/ImtqModel.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes exchange(sim::ImtqModel& model, const Bytes& command, size_t readLength, ssize_t* got) {
  EXPECT_EQ(model.write(command.data(), command.size()), static_cast<ssize_t>(command.size()));
  Bytes reply(readLength, 0);
  *got = model.read(reply.data(), reply.size());
  return reply;
}

TEST(ImtqModel, FaultTextsAreParsedOrRefused) {
  sim::ImtqFaults faults;
  EXPECT_TRUE(sim::parseImtqFaults("status=0x23,short=2\nselftest-error=33, echo", faults));
  EXPECT_EQ(faults.status, 0x23);
  EXPECT_EQ(faults.shortBy, 2u);
  EXPECT_EQ(faults.selfTestError, 33);
  EXPECT_TRUE(faults.wrongEcho);
  // The struct is reused on purpose: the wrongEcho set by the first text must be gone after this
  // one.
  EXPECT_TRUE(sim::parseImtqFaults("none,nack,garbage", faults));
  EXPECT_TRUE(faults.nack && faults.garbage && !faults.wrongEcho);
  // 256 is one more than a byte holds, and nack is a plain word that takes no value.
  for (const char* bad : {"status=256", "short=x", "loud", "nack=1"}) {
    sim::ImtqFaults ignored;
    EXPECT_FALSE(sim::parseImtqFaults(bad, ignored)) << bad;
  }
}

// The measurement is the field at the start command; raw and calibrated come from it.
TEST(ImtqModel, MeasurementIsTakenAtTheStartCommand) {
  sim::ImtqModel model;
  int32_t raw = 5;
  model.setFieldSource([&] {
    sim::ImtqModel::Field field;
    field.raw[0] = raw;
    return field;
  });
  ssize_t got = 0;
  exchange(model, {0x04}, 2, &got);
  // The source now gives 6, so a 5 in the reply proves the field was sampled at 0x04 and not at
  // the read.
  raw = 6;
  Bytes reply = exchange(model, {0x42}, 15, &got);
  EXPECT_EQ(got, 15);
  EXPECT_EQ(reply[0], 0x42);
  EXPECT_EQ(reply[2], 5);
  reply = exchange(model, {0x43}, 15, &got);
  EXPECT_EQ(reply[2], 0x4C);  // 7500 = 0x1D4C
  EXPECT_EQ(reply[3], 0x1D);
}

TEST(ImtqModel, FaultsShapeTheReplies) {
  bool powered = true;
  sim::ImtqModel model([&] { return powered; });
  ssize_t got = 0;
  model.setFaults({.shortBy = 3});
  exchange(model, {0x4A}, 24, &got);
  EXPECT_EQ(got, 21);
  model.setFaults({.wrongEcho = true, .status = 0x07});
  Bytes reply = exchange(model, {0x4A}, 24, &got);
  EXPECT_EQ(reply[0], 0x99);
  EXPECT_EQ(reply[1], 0x07);
  model.setFaults({.nack = true});
  const uint8_t code = 0x4A;
  EXPECT_EQ(model.write(&code, 1), -1);
  // With the nack gone, the next -1 can only come from the missing power.
  model.setFaults({});
  powered = false;
  EXPECT_EQ(model.write(&code, 1), -1);
  uint8_t byte = 0;
  EXPECT_EQ(model.read(&byte, 1), -1);
}

// A test's axis is answered with its result: steps 0, axis, 7 and the error in the axis block.
TEST(ImtqModel, SelfTestResultOfTheLastTestedAxis) {
  sim::ImtqModel model;
  model.setFaults({.selfTestError = 0x21});
  ssize_t got = 0;
  EXPECT_EQ(exchange(model, {0x08, 0x04}, 2, &got), (Bytes{0x08, 0x00}));
  Bytes result = exchange(model, {0x47}, 120, &got);
  EXPECT_EQ(got, 120);
  EXPECT_EQ(result[0], 0x47);
  EXPECT_EQ(result[3], 0);
  // The 120 bytes are three blocks of 40, with the error at offset 2 and the step at 3. The tested
  // axis is the middle block, so its error is at 40 + 2 = 42 and its step at 43.
  EXPECT_EQ(result[42], 0x21);
  EXPECT_EQ(result[43], 4);
  EXPECT_EQ(result[83], 7);
  EXPECT_EQ(result[82], 0);
}

}  // namespace
