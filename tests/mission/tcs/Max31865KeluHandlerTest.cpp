#include <gtest/gtest.h>

#include <cstring>

#include "framework/fdir/modes/ModeMessage.h"
#include "mission/tcs/Max31865KeluHandler.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/LogLines.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
constexpr Mode MODE_OFF = HasModesIF::MODE_OFF;
constexpr Mode MODE_ON = HasModesIF::MODE_ON;
constexpr Mode MODE_NORMAL = HasModesIF::MODE_NORMAL;

namespace {

// The reader as the handler sees it: every request kept, the record handed out as literal
// bytes in host order.
class RecordSource : public SystemObject, public DeviceCommunicationIF {
 public:
  static constexpr ObjectId ID = 0x49FF0030;
  RecordSource() : SystemObject(ID) {}

  ReturnCode initializeInterface(CookieIF*) override { return RESULT_OK; }
  ReturnCode sendMessage(CookieIF*, const uint8_t* data, size_t length) override {
    requests.emplace_back(data, data + length);
    return RESULT_OK;
  }
  ReturnCode getSendSuccess(CookieIF*) override { return RESULT_OK; }
  ReturnCode requestReceiveMessage(CookieIF*, size_t) override { return RESULT_OK; }
  ReturnCode readReceivedMessage(CookieIF*, uint8_t** buffer, size_t* size) override {
    *buffer = reply.data();
    *size = reply.size();
    return RESULT_OK;
  }

  void setRecord(bool configured, bool active, uint16_t code) {
    reply.assign(10, 0);
    reply[0] = configured;
    reply[1] = active;
    std::memcpy(reply.data() + 2, &code, 2);
  }

  std::vector<Bytes> requests;
  Bytes reply = Bytes(10, 0);
};

class RtdHandler : public DeviceHandlerRig {
 protected:
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    auto made = std::make_unique<Max31865KeluHandler>(
        HANDLER_ID, RecordSource::ID,
        new Max31865ReaderCookie(HANDLER_ID, 3, "RTD_3_DAC_HSPD", &spiCookie));
    made->setDeviceInfo(3, "RTD_3_DAC_HSPD");
    rtd = made.get();
    adopt(std::move(made));
  }

  Mode mode() {
    Mode current = 0;
    Submode sub = 0;
    handler->getModeAndSubmode(&current, &sub);
    return current;
  }
  bool cycleUntil(Mode target, int maxCycles = 10) {
    for (int i = 0; i < maxCycles && mode() != target; i++) cycle();
    return mode() == target;
  }
  // The temperature as another task's view of the set reads it.
  std::pair<float, bool> temperature() {
    MAX31865::Max31865Set view(HANDLER_ID);
    EXPECT_EQ(view.read(LockWaitMode::WAIT_TIMEOUT, 20), RESULT_OK);
    std::pair<float, bool> out{view.temperatureCelcius.value, view.temperatureCelcius.isDataValid()};
    view.commit(LockWaitMode::WAIT_TIMEOUT, 20);
    return out;
  }
  void reachNormal() {
    source.setRecord(true, false, 0);
    sendMode(MODE_ON);
    ASSERT_TRUE(cycleUntil(MODE_ON));
    source.setRecord(true, true, 8192);
    sendMode(MODE_NORMAL);
    ASSERT_TRUE(cycleUntil(MODE_NORMAL));
    replies();
    events();
    source.requests.clear();
  }

  RecordSource source;
  SpiCookie spiCookie{3, 0x600, 5, spi::MODE_3, 2000000};
  Max31865KeluHandler* rtd = nullptr;
};

// Start-up asks for ON until the record says configured; to normal asks for ACTIVE until it
// says read; a record of code 8192 is 0.0 degrees, valid once the RTD is read.
TEST_F(RtdHandler, StartsUpOnTheRecordAndShowsItsTemperature) {
  EXPECT_EQ(rtd->getLocation(), "RTD_3_DAC_HSPD");
  source.setRecord(false, false, 0);
  sendMode(MODE_ON);
  cycle(5);
  EXPECT_NE(mode(), MODE_ON);
  ASSERT_FALSE(source.requests.empty());
  for (const Bytes& request : source.requests) EXPECT_EQ(request, Bytes{0});
  source.requests.clear();
  source.setRecord(true, false, 8192);
  ASSERT_TRUE(cycleUntil(MODE_ON, 3));
  // On but not read: the code is no measurement.
  cycle();
  EXPECT_FALSE(temperature().second);
  sendMode(MODE_NORMAL);
  cycle(3);
  EXPECT_NE(mode(), MODE_NORMAL);
  EXPECT_EQ(source.requests.back(), Bytes{2});
  source.setRecord(true, true, 8192);
  ASSERT_TRUE(cycleUntil(MODE_NORMAL, 3));
  source.requests.clear();
  cycle(3);
  EXPECT_TRUE(source.requests.empty());
  EXPECT_EQ(temperature(), (std::pair<float, bool>{0.0f, true}));
  source.setRecord(true, true, 0x2000 + 32 * 25);
  cycle();
  EXPECT_EQ(temperature(), (std::pair<float, bool>{25.0f, true}));
  replies();
  EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED,
                        DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY})
                  .empty());
}

TEST_F(RtdHandler, RefusesARecordOfTheWrongSize) {
  reachNormal();
  source.reply.assign(9, 0);
  CaptureStdout out;
  cycle();
  out.stop();
  std::vector<std::string> lines = logMessages(out.text());
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Invalid reply from RTD reader detected, reply size 9 not equal to "
                       "exchange struct size 10"),
            1)
      << out.text();
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED}),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, 0x27B2, 0}}));
  EXPECT_EQ(mode(), MODE_NORMAL);
}

// Shut-down asks for OFF and ends off; the records read on the way are no unrequested replies.
TEST_F(RtdHandler, ShutsDownWithOffAndDropsTheRecordsOnTheWay) {
  reachNormal();
  sendMode(MODE_OFF);
  ASSERT_TRUE(cycleUntil(MODE_OFF));
  EXPECT_EQ(source.requests, std::vector<Bytes>{Bytes{5}});
  replies();
  EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY,
                        DeviceHandlerIF::DEVICE_READING_REPLY_FAILED})
                  .empty());
  // The next start-up begins with ON again.
  source.setRecord(true, false, 0);
  sendMode(MODE_ON);
  ASSERT_TRUE(cycleUntil(MODE_ON));
  EXPECT_EQ(source.requests.back(), Bytes{0});
  replies();
}

// Commands from outside: ON, ACTIVE and OFF as one byte, their data ignored; others refused.
TEST_F(RtdHandler, BuildsTheOneByteCommandsFromOutside) {
  reachNormal();
  for (DeviceCommandId id : {MAX31865::RTD_CMD_ON, MAX31865::RTD_CMD_ACTIVE}) {
    sendAction(id, {9, 9, 9});
    cycle();
    EXPECT_EQ(source.requests.back(), Bytes{static_cast<uint8_t>(id)});
  }
  sendAction(MAX31865::RTD_CMD_LOW_THRESHOLD, {1, 2});
  cycle();
  EXPECT_EQ(source.requests.size(), 2u);
  replies();
}

}  // namespace
