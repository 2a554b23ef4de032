/*
 * Writes small JSON parameter files into a test root, lets the parameter classes turn them into
 * star tracker requests, and compares the result byte for byte. Each request starts with a 0 and
 * the id of the set, followed by the values in an order and width fixed by the class, not by the
 * file. Most tests go through one build helper that creates a set, runs it on the file and hands
 * back its bytes. The later tests run over the whole list of classes to check sizes, ids, log
 * lines and buffer limits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "framework/core/serialize/SerializeIF.h"
#include "mission/startracker/ArcsecJsonParamBase.h"
#include "sim/startracker/StarTrackerHostRun.h"
#include "tests/mission/startracker/StrJsonRoot.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::vector<std::pair<std::string, std::string>>;
using nlohmann::json;

// Values are kept as JSON strings, even for numbers, so the conversion from text is part of what
// is tested. Starting from json::array() makes an entry without fields hold an empty list rather
// than null.
json setEntry(const std::string& name, const Fields& fields) {
  json list = json::array();
  for (const auto& [key, value] : fields) list.push_back({{"name", key}, {"value", value}});
  return {{"name", name}, {"fields", list}};
}

// The sets go in as an array, so their order is kept and the same name can appear twice, which
// FirstEntryOfANameIsUsed needs.
std::string fileOf(const std::vector<json>& sets) {
  json file = json::object();
  file["version"] = 2;
  file["properties"] = sets;
  return file.dump(2);
}

// Creates the set from the file and gives its request content.
template <typename Set>
ReturnCode build(Bytes& content, const std::string& path = StrJsonRoot::CONFIG) {
  // The content is copied whatever create returned, so a test can also look at the bytes of a
  // build that failed halfway. The 64 bytes hold the largest request, the 52 of lisa.
  Set set;
  std::array<uint8_t, 64> buffer{};
  ReturnCode result = set.create(path, buffer);
  content.assign(buffer.begin(), buffer.begin() + set.getCommandSize());
  return result;
}

// The levels are written from 16 down to 1 but expected from 1 up to 16, so they must be found by
// name. The empty limits entry in front shows that the search passes over other sets.
TEST(ArcsecJson, LogLevelIsKindIdAndSixteenBytes) {
  StrJsonRoot root;
  Fields levels;
  for (int i = 16; i >= 1; i--)
    levels.push_back({"loglevel" + std::to_string(i), std::to_string(i)});
  root.write(StrJsonRoot::CONFIG, fileOf({setEntry("limits", {}), setEntry("loglevel", levels)}));
  Bytes content;
  ASSERT_EQ(build<LogLevel>(content), RESULT_OK);
  EXPECT_EQ(content, (Bytes{0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(root.log().empty());
}

TEST(ArcsecJson, MountingIsFourLittleEndianFloats) {
  StrJsonRoot root;
  root.write(StrJsonRoot::CONFIG,
             fileOf({setEntry("mounting",
                              {{"qz", "0.25"}, {"qy", "1"}, {"qx", "-1.25"}, {"qw", " 0.5"}})}));
  Bytes content;
  ASSERT_EQ(build<Mounting>(content), RESULT_OK);
  EXPECT_EQ(content, (Bytes{0, 6, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xA0, 0xBF, 0x00, 0x00, 0x80,
                            0x3F, 0x00, 0x00, 0x80, 0x3E}));
}

// The 39 bytes are the header (2), mode (1), three floats (12), offset as a signed 16-bit value
// (2), two gains of one byte, eight register and value pairs (16) and freq1 (4). An offset of -2
// gives FE FF, and 305419896 is 0x12345678, sent as 78 56 34 12.
TEST(ArcsecJson, CameraMixesAllWidths) {
  StrJsonRoot root;
  Fields fields = {{"mode", "2"},       {"focallength", "0.5"}, {"exposure", "-2"},
                   {"interval", "1"},   {"offset", "-2"},       {"PGAGain", "255"},
                   {"ADCGain", "-128"}, {"freq1", "305419896"}};
  // The register numbers start at 0x11 and the values at 0x21, so a swapped pair or a shifted
  // index shows in the expected bytes.
  for (int i = 1; i <= 8; i++) {
    fields.push_back({"reg" + std::to_string(i), std::to_string(0x10 + i)});
    fields.push_back({"val" + std::to_string(i), std::to_string(0x20 + i)});
  }
  root.write(StrJsonRoot::CONFIG, fileOf({setEntry("camera", fields)}));
  Bytes content;
  ASSERT_EQ(build<Camera>(content), RESULT_OK);
  EXPECT_EQ(content,
            (Bytes{0,    9,    0x02, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00,
                   0x80, 0x3F, 0xFE, 0xFF, 0xFF, 0x80, 0x11, 0x21, 0x12, 0x22, 0x13, 0x23, 0x14,
                   0x24, 0x15, 0x25, 0x16, 0x26, 0x17, 0x27, 0x18, 0x28, 0x78, 0x56, 0x34, 0x12}));
}

// The mode is a signed 32-bit value here, so -1 fills four bytes with FF, whereas the camera's
// mode takes one byte.
TEST(ArcsecJson, LisaHasIntegersBetweenFloats) {
  StrJsonRoot root;
  Fields fields = {{"mode", "-1"},
                   {"max_combinations", "7"},
                   {"nr_stars_stop", "300"},
                   {"fraction_close_stop", "2"}};
  const char* floats[] = {"prefilterDistThreshold",
                          "prefilterAngleThreshold",
                          "fov_width",
                          "fov_height",
                          "float_star_limit",
                          "close_star_limit",
                          "rating_weight_close_star_count",
                          "rating_weight_fraction_close",
                          "rating_weight_mean_sum",
                          "rating_weight_db_star_count"};
  for (const char* key : floats) fields.push_back({key, "1"});
  root.write(StrJsonRoot::CONFIG, fileOf({setEntry("lisa", fields)}));
  Bytes content;
  ASSERT_EQ(build<Lisa>(content), RESULT_OK);
  Bytes expected = {0, 12, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 10; i++) expected.insert(expected.end(), {0x00, 0x00, 0x80, 0x3F});
  // The two counts take one byte each, and 300 keeps only its low byte: 300 - 256 = 44. The float
  // 2 follows directly, without padding.
  expected.insert(expected.end(), {7, 44, 0x00, 0x00, 0x00, 0x40});
  EXPECT_EQ(content, expected);
}

// The action is the first value behind the two header bytes, so it lands in content[2].
// MCUTemperature has to stay last, because MissingKeyFailsTheBuild removes it with pop_back.
Fields limitsFields(const std::string& action = "1") {
  return {{"action", action},       {"FPGA18Current", "1"}, {"FPGA25Current", "1"},
          {"FPGA10Current", "1"},   {"MCUCurrent", "1"},    {"CMOS21Current", "1"},
          {"CMOSPixCurrent", "1"},  {"CMOS33Current", "1"}, {"CMOSVResCurrent", "1"},
          {"CMOSTemperature", "1"}, {"MCUTemperature", "1"}};
}

TEST(ArcsecJson, FirstEntryOfANameIsUsed) {
  StrJsonRoot root;
  root.write(StrJsonRoot::CONFIG, fileOf({setEntry("limits", limitsFields("5")),
                                          setEntry("limits", limitsFields("6"))}));
  Bytes content;
  ASSERT_EQ(build<Limits>(content), RESULT_OK);
  EXPECT_EQ(content[2], 5);
}

// The set itself is found, so only create logs a line; a set that is not found gives two, as in
// NamesMatchWithTheirCase.
TEST(ArcsecJson, MissingKeyFailsTheBuild) {
  StrJsonRoot root;
  Fields fields = limitsFields();
  fields.pop_back();
  root.write(StrJsonRoot::CONFIG, fileOf({setEntry("limits", fields)}));
  Bytes content;
  EXPECT_EQ(build<Limits>(content), ArcsecJsonParamBase::FIELD_NOT_PRESENT);
  EXPECT_EQ(root.log(),
            (std::vector<std::string>{"ArcsecJsonParamBase::create: Failed to create parameter "
                                      "command for set limits"}));
  // The fields before the missing one stay written.
  EXPECT_EQ(content[0], 0);
  EXPECT_EQ(content[1], 5);
  EXPECT_EQ(content[2], 1);
}

TEST(ArcsecJson, NamesMatchWithTheirCase) {
  StrJsonRoot root;
  root.write(StrJsonRoot::CONFIG, fileOf({setEntry("Limits", limitsFields())}));
  Bytes content;
  EXPECT_EQ(build<Limits>(content), ArcsecJsonParamBase::SET_NOT_PRESENT);
  EXPECT_EQ(root.log(), (std::vector<std::string>{
                            "ArcsecJsonParamBase::initSet: Set limitsnot present in json file",
                            "ArcsecJsonParamBase::create: Failed to init parameter command for set "
                            "limits"}));
}

// An empty text gives 0, "12abc" stops at the first letter and gives 12, 300 is cut to 44, and -1
// becomes 0xFF. None of them is an error, so a mistyped value does not stop a build.
TEST(ArcsecJson, ValueTextsConvertLikeTheStandardConversions) {
  StrJsonRoot root;
  root.write(StrJsonRoot::CONFIG,
             fileOf({setEntry(
                 "logsubscription",
                 {{"level1", ""}, {"module1", "12abc"}, {"level2", "300"}, {"module2", " -1"}})}));
  Bytes content;
  ASSERT_EQ(build<LogSubscription>(content), RESULT_OK);
  EXPECT_EQ(content, (Bytes{0, 19, 0, 12, 44, 0xFF}));
}

// The json type keeps object members sorted by key, so "a" is visited before "b" although it is
// written after it. The first timing found is therefore 1, and the 2 under "b" is ignored.
TEST(ArcsecJson, SetsAndFieldsMayBeObjectsWalkedInKeyOrder) {
  StrJsonRoot root;
  json fields = {{"b", {{"name", "timing"}, {"value", "2"}}},
                 {"a", {{"name", "timing"}, {"value", "1"}}},
                 {"c", {{"name", "test"}, {"value", "3"}}}};
  json file = {{"properties", {{"z", {{"name", "debugcamera"}, {"fields", fields}}}}}};
  root.write(StrJsonRoot::CONFIG, file.dump());
  Bytes content;
  ASSERT_EQ(build<DebugCamera>(content), RESULT_OK);
  EXPECT_EQ(content, (Bytes{0, 20, 1, 0, 0, 0, 3, 0, 0, 0}));
}

// The text is valid JSON, so the result is that of a set not found, not that of a file that cannot
// be read.
TEST(ArcsecJson, WithoutPropertiesNoSetIsPresent) {
  StrJsonRoot root;
  root.write(StrJsonRoot::CONFIG, R"({"other": []})");
  Bytes content;
  EXPECT_EQ(build<Algo>(content), ArcsecJsonParamBase::SET_NOT_PRESENT);
  EXPECT_EQ(root.log().front(), "ArcsecJsonParamBase::initSet: Set algonot present in json file");
}

// Every class: its set name and size, and a missing file.
TEST(ArcsecJson, EveryClassReportsAMissingFile) {
  StrJsonRoot root;
  struct Case {
    std::string name;
    uint8_t id;
    size_t size;
  };
  // The rows are matched to everySet() by index, so a class added there needs its row at the same
  // place. The sizes include the two header bytes.
  const Case cases[] = {
      {"loglevel", 3, 18},        {"limits", 5, 43},         {"mounting", 6, 18},
      {"camera", 9, 39},          {"imageprocessor", 10, 9}, {"centroiding", 11, 51},
      {"lisa", 12, 52},           {"matching", 13, 10},      {"tracking", 14, 15},
      {"validation", 15, 12},     {"algo", 16, 13},          {"subscription", 18, 18},
      {"logsubscription", 19, 6}, {"debugcamera", 20, 10}};
  std::vector<std::unique_ptr<ArcsecJsonParamBase>> sets = everySet();
  ASSERT_EQ(sets.size(), std::size(cases));
  for (size_t i = 0; i < sets.size(); i++) {
    const Case& c = cases[i];
    ArcsecJsonParamBase* set = sets[i].get();
    EXPECT_EQ(set->getCommandSize(), c.size) << c.name;
    std::array<uint8_t, 64> buffer{};
    // The log keeps growing over the loop, so the two new lines of each class are found by their
    // offset from the count before the call.
    size_t before = root.log().size();
    EXPECT_EQ(set->create("/mnt/sd0/none.json", buffer), ArcsecJsonParamBase::JSON_FILE_MISSING);
    std::vector<std::string> lines = root.log();
    ASSERT_EQ(lines.size(), before + 2) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[before],
              "ArcsecJsonParamBase::init: JSON file /mnt/sd0/none.json does not exist");
    EXPECT_EQ(lines[before + 1],
              "ArcsecJsonParamBase::create: Failed to init parameter command for set " + c.name);
  }
  // With every value 0 each request is its header and zeros.
  root.write(StrJsonRoot::CONFIG, everySetFile(""));
  // Fresh objects are taken, so nothing left from the failed create calls can affect this round.
  sets = everySet();
  for (size_t i = 0; i < sets.size(); i++) {
    std::array<uint8_t, 64> buffer;
    // A filler other than 0 proves that the zeros were really written, and that the byte right
    // behind the request was left alone.
    buffer.fill(0xEE);
    ASSERT_EQ(sets[i]->create(StrJsonRoot::CONFIG, buffer), RESULT_OK) << cases[i].name;
    Bytes expected(cases[i].size, 0);
    expected[1] = cases[i].id;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + cases[i].size), expected) << cases[i].name;
    EXPECT_EQ(buffer[cases[i].size], 0xEE) << cases[i].name;
  }
}

// The request takes 6 bytes and the buffer has 5. The size must be checked before the first write,
// or some of the nines would be gone.
TEST(ArcsecJson, ShortBufferIsRefusedBeforeAnyByte) {
  StrJsonRoot root;
  root.write(
      StrJsonRoot::CONFIG,
      fileOf({setEntry("logsubscription",
                       {{"level1", "1"}, {"module1", "2"}, {"level2", "3"}, {"module2", "4"}})}));
  LogSubscription set;
  std::array<uint8_t, 5> buffer{9, 9, 9, 9, 9};
  EXPECT_EQ(set.create(StrJsonRoot::CONFIG, buffer), SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(buffer, (std::array<uint8_t, 5>{9, 9, 9, 9, 9}));
}

}  // namespace

// The host run's parameter file: every set builds from it, every value zero.
TEST(ArcsecJson, TheModelsDefaultFileBuildsEverySet) {
  StrJsonRoot root;
  root.write(StrJsonRoot::CONFIG, sim::startracker::defaultParameterFile());
  for (auto& set : everySet()) {
    std::array<uint8_t, 64> buffer{};
    // The filler makes a value that was never written show up as 0xAA. The check starts at index 2
    // because the header holds the set's id, which is not zero.
    buffer.fill(0xAA);
    ASSERT_EQ(set->create(StrJsonRoot::CONFIG, buffer), RESULT_OK);
    for (size_t i = 2; i < set->getCommandSize(); i++) EXPECT_EQ(buffer[i], 0) << i;
  }
  EXPECT_TRUE(root.log().empty());
}
