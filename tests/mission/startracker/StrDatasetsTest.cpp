/*
 * Checks the way from a star tracker reply to the data pool: the model answers a request on the
 * line, fillFromReply() spreads the bytes over a set by its layout, and the result is read back
 * from the pool by id. The model starts in the firmware, so no boot request is needed. Besides the
 * good cases, the tests cover short replies, a bootloader refusal and a blocked pool lock, each of
 * which must leave values and validity as they were. The last tests decode a checksum reply and
 * compare the printed lines of some sets.
 */
#include "mission/startracker/strDatasets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "framework/core/serialize/SerialCodec.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "tests/framework/datapool/TestPoolOwner.h"
#include "tests/mission/startracker/StrLine.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

using namespace startracker;
using Bytes = std::vector<uint8_t>;

constexpr ObjectId OWNER = 0x44130001;

// The handler's part for these tests: the sets in a pool owner whose entries come from the
// pool-entry function, and the model's frames on a real line.
class StrDatasetsTest : public ::testing::Test {
 protected:
  // The hook has to be set before initPool(), which uses it to fill the pool map, and the start
  // program before start().
  void SetUp() override {
    root.dir.makeDir("dev");
    owner.onInitialize = [this](LocalDataPool& map, LocalDataPoolManager&) {
      return entries.addTo(map);
    };
    ASSERT_EQ(owner.initPool(), RESULT_OK);
    model.setProgramAfterPowerOn(strsim::Program::FIRMWARE);
    ASSERT_TRUE(model.start());
    line = std::make_unique<StrLine>(root);
  }
  void TearDown() override {
    line.reset();
    model.stop();
  }

  // Asks the model and fills the set from its reply, as the handler does.
  ReturnCode fetch(LocalPoolDataSetBase& set, const SetLayout& layout, const Bytes& request) {
    StrLine::Reply reply = line->exchange(request);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(reply.result, RESULT_OK);
    // The whole content is passed, head included: 3 bytes for telemetry, 2 for a get-parameter
    // reply.
    return fillFromReply(set, layout, reply.content.data(), reply.content.size());
  }

  // Reads through a fresh variable that belongs to no set, so it shows what reached the pool and
  // not the local copy in a set. T has to be the type of the pool entry.
  template <typename T>
  T poolValue(LocalPoolId id) {
    LocalPoolVariable<T> view(OWNER, id, nullptr, AccessMode::READ_ONLY);
    EXPECT_EQ(view.read(), RESULT_OK);
    return view.value;
  }
  template <typename T>
  bool poolValid(LocalPoolId id) {
    LocalPoolVariable<T> view(OWNER, id, nullptr, AccessMode::READ_ONLY);
    EXPECT_EQ(view.read(), RESULT_OK);
    return view.isDataValid();
  }

  HostRunRoot root;
  // Declared before the sets, which are given its address, and so destroyed after them.
  testpool::TestPoolOwner owner{OWNER};
  PoolEntries entries;
  Datasets sets{&owner};
  strsim::StarTrackerModel model;
  std::unique_ptr<StrLine> line;
};

Bytes littleFloat(float value) {
  Bytes out(4);
  SerialCodec::toBytes(value, out.data(), ByteOrder::LITTLE);
  return out;
}

// Overwrites in place and never grows data, so at plus the number of bytes must not exceed its
// size: four bytes at 152 need 156.
void put(Bytes& data, size_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST_F(StrDatasetsTest, PoolEntriesOneEachZeroAndInvalidWithTheGapsFree) {
  std::set<LocalPoolId> expected;
  for (const SetLayout* layout : ALL_SETS) {
    for (const Variable& v : layout->variables) expected.insert(v.poolId);
  }
  // 245 ids less the gaps 13 to 20 and 140 to 155 leave 221. With the loop below, which finds 221
  // ids under 245, this also rules out ids from 245 up.
  EXPECT_EQ(expected.size(), 245u - 8u - 16u);
  for (LocalPoolId id = 0; id < 245; id++) {
    bool gap = (id >= 13 && id <= 20) || (id >= 140 && id <= 155);
    EXPECT_EQ(expected.count(id) == 0, gap) << id;
  }
  EXPECT_EQ(poolValue<float>(MCU_TEMPERATURE_POOL_ID), 0.0f);
  EXPECT_FALSE(poolValid<float>(MCU_TEMPERATURE_POOL_ID));
  EXPECT_EQ(poolValue<uint64_t>(3), 0u);
  EXPECT_EQ(poolValue<int16_t>(110), 0);
  // Ids and capacities of the overview table, every set a periodic one and none diagnostic.
  const std::pair<SetId, size_t> table[] = {
      {4, 4},   {2, 5},   {3, 4},   {11, 18}, {25, 5},  {24, 23}, {28, 38}, {50, 1},
      {67, 24}, {68, 10}, {69, 16}, {70, 4},  {71, 5},  {72, 13}, {73, 14}, {74, 2},
      {75, 4},  {76, 4},  {77, 5},  {78, 16}, {79, 4},  {80, 2}};
  // The counts in the table add up to 221 as well, the number of different pool ids above. An
  // entry added to a set changes both.
  for (auto [id, count] : table) {
    LocalPoolDataSetBase* set = sets.bySetId(id);
    ASSERT_NE(set, nullptr) << id;
    EXPECT_EQ(set->getSetSid(), Sid(OWNER, id));
    EXPECT_EQ(set->getVariableCount(), count) << id;
    EXPECT_NE(set->getPeriodicHelper(), nullptr);
    EXPECT_FALSE(set->isDiagnosticSet());
    EXPECT_FALSE(set->isDataValid());
  }
  // Set ids are not request ids: 5 is the limits in a parameter request, but no set has that
  // number.
  EXPECT_EQ(sets.bySetId(5), nullptr);
}

// The checks take the base fixture because the class that runs them is declared later and itself
// needs this struct.
struct FillCase {
  const char* name;
  Bytes request;
  SetId setId;
  // Prepares the model's data.
  std::function<void(strsim::StarTrackerModel&)> prepare;
  // Checks the pool afterwards.
  std::function<void(StrDatasetsTest&)> check;
};

// Makes the protected pool readers public, since the check lambdas stand outside the fixture.
class StrDatasetsFill : public StrDatasetsTest, public ::testing::WithParamInterface<FillCase> {
 public:
  template <typename T>
  T value(LocalPoolId id) {
    return poolValue<T>(id);
  }
  template <typename T>
  bool valid(LocalPoolId id) {
    return poolValid<T>(id);
  }
};

std::vector<FillCase> fillCases() {
  return {
      {"TemperatureInPool41", {2, 27}, 25, [](auto&) {},
       [](StrDatasetsTest& t) {
         // The cast is valid because the one caller of check passes a StrDatasetsFill as *this.
         auto& f = static_cast<StrDatasetsFill&>(t);
         EXPECT_EQ(f.value<float>(41), 21.5f);
         EXPECT_TRUE(f.valid<float>(41));
       }},
      {"TimeStampOf64Bits", {2, 1}, 4,
       [](strsim::StarTrackerModel& m) {
         Bytes data(24, 0);
         // Little endian, so the last byte, 0x88, is the highest. A value cut to 32 bits or read
         // in the wrong order would not match.
         put(data, 4, {1, 2, 3, 4, 5, 6, 7, 0x88});
         put(data, 16, {0x10, 0x32, 0x54, 0x76, 0, 0, 0, 0});
         m.setTelemetry(1, data);
       },
       [](StrDatasetsTest& t) {
         auto& f = static_cast<StrDatasetsFill&>(t);
         EXPECT_EQ(f.value<uint64_t>(1), 0x8807060504030201ULL);
         EXPECT_EQ(f.value<uint64_t>(3), 0x76543210ULL);
       }},
      {"SolutionFloatsUnalignedAt51And67", {2, 24}, 24,
       [](strsim::StarTrackerModel& m) {
         Bytes data(78, 0);
         put(data, 50, {7});
         // Offsets 51, 67 and 73 are not multiples of 4, so these values cannot be read in place
         // as aligned words.
         put(data, 51, littleFloat(0.5f));
         put(data, 67, littleFloat(-12.75f));
         put(data, 73, {0x01, 0x02, 0x03, 0x04});
         put(data, 77, {9});
         m.setTelemetry(24, data);
       },
       [](StrDatasetsTest& t) {
         auto& f = static_cast<StrDatasetsFill&>(t);
         EXPECT_EQ(f.value<uint8_t>(57), 7);
         EXPECT_EQ(f.value<float>(58), 0.5f);
         EXPECT_EQ(f.value<float>(62), -12.75f);
         EXPECT_EQ(f.value<uint32_t>(65), 0x04030201u);
         EXPECT_EQ(f.value<uint8_t>(66), 9);
       }},
      {"BinD8At152", {2, 28}, 28,
       [](strsim::StarTrackerModel& m) {
         Bytes data(156, 0);
         put(data, 12, {0xAA, 0, 0, 0});
         // From offset 12 on, each four bytes are one pool entry starting at id 69: (152 - 12) / 4
         // = 35, and 69 + 35 = 104.
         put(data, 152, {0x78, 0x56, 0x34, 0x12});
         m.setTelemetry(28, data);
       },
       [](StrDatasetsTest& t) {
         auto& f = static_cast<StrDatasetsFill&>(t);
         EXPECT_EQ(f.value<uint32_t>(69), 0xAAu);
         EXPECT_EQ(f.value<uint32_t>(104), 0x12345678u);
       }},
      // The values are stored by a set-parameter request first (see the test).
      {"CameraInt16AndTheLastRegister", {1, 9}, 67, [](auto&) {},
       [](StrDatasetsTest& t) {
         auto& f = static_cast<StrDatasetsFill&>(t);
         EXPECT_EQ(f.value<int16_t>(110), -2);
         EXPECT_EQ(f.value<uint8_t>(128), 0x42);
         EXPECT_EQ(f.value<uint8_t>(129), 0x43);
       }},
  };
}

TEST_P(StrDatasetsFill, ReplyToPoolValues) {
  const FillCase& c = GetParam();
  c.prepare(model);
  // A get returns what is stored, so the camera values are set first: 2 head bytes and 37 of data.
  // 0xFE, 0xFF at data byte 13 is 0xFFFE, which is -2 as int16_t. Bytes 32 and 33 are the last of
  // the 34 that a get returns.
  if (c.setId == 67) {
    Bytes camera(39, 0);
    camera[0] = 0;
    camera[1] = 9;
    put(camera, 2 + 13, {0xFE, 0xFF});
    put(camera, 2 + 32, {0x42, 0x43});
    ASSERT_EQ(line->exchange(camera).content, (Bytes{128, 9, 0}));
  }
  LocalPoolDataSetBase* set = sets.bySetId(c.setId);
  ASSERT_EQ(fetch(*set, *Datasets::layoutOf(c.setId), c.request), RESULT_OK);
  EXPECT_TRUE(set->isDataValid());
  c.check(*this);
  // The others stay as they were: never filled, invalid.
  EXPECT_FALSE(sets.bySetId(c.setId == 2 ? 3 : 2)->isDataValid());
}

INSTANTIATE_TEST_SUITE_P(Replies, StrDatasetsFill, ::testing::ValuesIn(fillCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StrDatasetsTest, LimitsKeepThirtySevenOfTheirFortyOneBytes) {
  // One byte and ten floats make 41 data bytes, 43 with the head. The set takes the byte and nine
  // floats, 1 + 9 * 4 = 37, so 9.5 is the last value stored and 10.5 is dropped.
  Bytes limits{0, 5, 3};
  for (int i = 0; i < 10; i++) {
    Bytes f = littleFloat(1.5f + static_cast<float>(i));
    limits.insert(limits.end(), f.begin(), f.end());
  }
  ASSERT_EQ(limits.size(), 43u);
  ASSERT_EQ(line->exchange(limits).content, (Bytes{128, 5, 0}));
  ASSERT_EQ(fetch(sets.limits, LIMITS_SET, {1, 5}), RESULT_OK);
  EXPECT_EQ(poolValue<uint8_t>(130), 3);
  EXPECT_EQ(poolValue<float>(131), 1.5f);
  EXPECT_EQ(poolValue<float>(139), 9.5f);
  // The eleventh value goes nowhere: the next pool ids belong to no set.
  EXPECT_EQ(poolValue<uint8_t>(156), 0);
}

TEST_F(StrDatasetsTest, AShortReplyIsRefusedAndChangesNothing) {
  ASSERT_EQ(fetch(sets.temperature, TEMPERATURE_SET, {2, 27}), RESULT_OK);
  // Differs from the stored 21.5, so a short reply that got through even in part would show.
  model.setMcuTemperature(30.0f);
  model.injectFault(strsim::ReplyFault::DATA_SHORT, 1, 1);
  EXPECT_EQ(fetch(sets.temperature, TEMPERATURE_SET, {2, 27}),
            DeviceHandlerBase::REPLY_LENGTH_MISMATCH);
  EXPECT_EQ(poolValue<float>(41), 21.5f);
  EXPECT_TRUE(poolValid<float>(41));
  // A get-parameter reply one byte short, into a never-filled set: still invalid.
  model.injectFault(strsim::ReplyFault::DATA_SHORT, 1, 1);
  EXPECT_EQ(fetch(sets.mounting, MOUNTING_SET, {1, 6}), DeviceHandlerBase::REPLY_LENGTH_MISMATCH);
  EXPECT_FALSE(sets.mounting.isDataValid());
  EXPECT_FALSE(poolValid<float>(172));
  // A longer reply fills the data length.
  model.injectFault(strsim::ReplyFault::NONE);
  EXPECT_EQ(fetch(sets.mounting, MOUNTING_SET, {1, 6}), RESULT_OK);
}

TEST_F(StrDatasetsTest, ABootloaderStatusLeavesTheSetAsItWas) {
  model.setProgramAfterPowerOn(strsim::Program::BOOTLOADER);
  strsim::StarTrackerModel bootloader;
  // Both models use the same line below the root, so the first has to stop before the second
  // starts. The StrLine is then made anew, as the old one was opened on the first model.
  model.stop();
  ASSERT_TRUE(bootloader.start());
  line = std::make_unique<StrLine>(root);
  StrLine::Reply reply = line->exchange({2, 27});
  ASSERT_EQ(reply.result, RESULT_OK);
  EXPECT_EQ(reply.content, (Bytes{130, 27, 5}));
  // The handler fills nothing on a status other than 0; the set was never filled.
  EXPECT_FALSE(sets.temperature.isDataValid());
  EXPECT_FALSE(poolValid<float>(41));
  bootloader.stop();
}

TEST_F(StrDatasetsTest, ALockHeldOverTwentyMillisecondsChangesNothing) {
  StrLine::Reply reply = line->exchange({2, 27});
  ASSERT_EQ(reply.result, RESULT_OK);
  std::atomic<bool> held{false};
  std::thread holder([&] {
    // The lock belongs to the owner's pool and not to one set, so holding it through the power set
    // also blocks the temperature set. The same thread releases it.
    sets.power.lockOwnerPool(LockWaitMode::WAIT_FOREVER, 0);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sets.power.unlockOwnerPool();
  });
  while (!held) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(fillFromReply(sets.temperature, TEMPERATURE_SET, reply.content.data(),
                          reply.content.size()),
            RESULT_OK);
  // The lock is held for 100 ms, so returning within 90 ms shows that the fill gave up and did not
  // wait for the release.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  // The lock is free only after this, and the pool reads below need it.
  holder.join();
  EXPECT_FALSE(sets.temperature.isDataValid());
  EXPECT_EQ(poolValue<float>(41), 0.0f);
  EXPECT_FALSE(poolValid<float>(41));
}

TEST(StrChecksumReply, ThirteenBytesLittleEndian) {
  // Region in one byte, then address, length and checksum in four each: 0x00, 0x04, 0, 0 is 0x400.
  // Unlike fillFromReply(), the decoder takes the data without the 3 head bytes.
  const Bytes data{2, 0x10, 0, 0, 0, 0x00, 0x04, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
  ChecksumReply reply;
  ASSERT_EQ(decodeChecksumReply(data.data(), data.size(), reply), RESULT_OK);
  EXPECT_EQ(reply.region, 2);
  EXPECT_EQ(reply.address, 0x10u);
  EXPECT_EQ(reply.length, 0x400u);
  EXPECT_EQ(reply.checksum, 0xDEADBEEFu);
  EXPECT_EQ(decodeChecksumReply(data.data(), 12, reply), DeviceHandlerBase::REPLY_LENGTH_MISMATCH);
}

class StrPrintSet : public StrDatasetsTest {};

TEST_F(StrPrintSet, LinesToTheLetter) {
  // The index is the position in the set, not the pool id. The values are not committed, so
  // printSet() has to print the set's own copies.
  sets.time.value<uint32_t>(0) = 7;
  sets.time.value<uint64_t>(1) = 123456789012ULL;
  sets.time.value<uint32_t>(2) = 250;
  sets.time.value<uint64_t>(3) = 1700000000ULL;
  sets.temperature.value<float>(2) = 21.5f;
  sets.temperature.value<float>(3) = 1234.0f;
  sets.centroiding.value<uint8_t>(0) = 1;
  sets.centroiding.value<float>(9) = 0.25f;
  testsupport::CaptureStdout capture;
  sets.time.printSet();
  sets.temperature.printSet();
  sets.centroiding.printSet();
  // Adds no line: the expected output ends with the centroiding set.
  sets.checksum.printSet();
  std::vector<std::string> lines = testsupport::logLines(capture.text());
  capture.stop();
  for (std::string& l : lines) {
    if (l.starts_with("INFO: ")) l.erase(0, 6);
  }
  const std::vector<std::string> expected = {
      "TimeSet::printSet: Ticks: 7",
      "TimeSet::printSet: Time (time stamp): 123456789012 us",
      "TimeSet::printSet: Run Time: 250 ms",
      "TimeSet::printSet: Unix Time: 1700000000 s",
      "TemperatureSet::printSet: Ticks: 0",
      "TemperatureSet::printSet: Time: 0 us",
      "TemperatureSet::printSet: MCU Temperature: 21.5 °C",
      "TemperatureSet::printSet: CMOS Temperature (raw): 1234",
      "TemperatureSet::printSet: FPGA Temperature (random value): 0 °C",
      "CentroidingSet::printSet: enable filter: 1",
      "CentroidingSet::printSet: max quality: 0",
      "CentroidingSet::printSet: dark threshold: 0",
      "CentroidingSet::printSet: min quality: 0",
      "CentroidingSet::printSet: max intensity: 0",
      "CentroidingSet::printSet: min intensity: 0",
      "CentroidingSet::printSet: max magnitude: 0",
      "CentroidingSet::printSet: gaussian cmax: 0",
      "CentroidingSet::printSet: gaussian cmin: 0",
      "CentroidingSet::printSet: transmatrix 00 : 0.25",
      "CentroidingSet::printSet: transmatrix 01 : 0",
      "CentroidingSet::printSet: transmatrix 10 : 0",
      "CentroidingSet::printSet: transmatrix 11 : 0",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
