/*
 * Feeds damaged, oversized and forbidden JSON files to the star tracker parameter sets and checks
 * that each ends in a return code instead of an exception. In the table-driven part a row prepares
 * a temporary run root and names a board path, Camera::create reads it, and the code and log lines
 * are compared. The second part damages a good file at random and runs it through the sets from
 * everySet. Files must be in place before create is called, and each table row works in its own
 * StrJsonRoot.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "mission/obc/FilesystemHelper.h"
#include "mission/startracker/ArcsecJsonParamBase.h"
#include "mission/obc/GroundPath.h"
#include "tests/mission/startracker/StrJsonRoot.h"

namespace {

constexpr const char* CONFIG = StrJsonRoot::CONFIG;

// A good camera set with one field's value replaced by raw JSON text.
std::string cameraWith(const std::string& key, const std::string& rawValue) {
  // Lists 24 fields, each with the string value "1" except the one named by key. rawValue goes in
  // without added quotes, so a caller can give a number or null: mode with 5 yields
  // {"name":"mode","value":5}. A key that matches no field, such as the empty one, yields the good
  // file.
  std::string fields;
  const char* keys[] = {"mode",    "focallength", "exposure", "interval", "offset", "PGAGain",
                        "ADCGain", "reg1",        "val1",     "reg2",     "val2",   "reg3",
                        "val3",    "reg4",        "val4",     "reg5",     "val5",   "reg6",
                        "val6",    "reg7",        "val7",     "reg8",     "val8",   "freq1"};
  for (const char* k : keys) {
    if (!fields.empty()) fields += ",";
    fields += std::string(R"({"name":")") + k + R"(","value":)" +
              (key == k ? rawValue : std::string("\"1\"")) + "}";
  }
  return R"({"properties":[{"name":"camera","fields":[)" + fields + "]}]}";
}

// One row of the table. setUp is a function and not a path because links, pipes and files must be
// made inside the root of the running test. An empty warning means that the first log line is not
// compared.
struct HostileCase {
  const char* name;
  // Prepares the run root; gives the board path to read.
  std::function<std::string(StrJsonRoot&)> setUp;
  ReturnCode code;
  // The first warning, naming file, set and key.
  std::string warning;
};

std::function<std::string(StrJsonRoot&)> fileOf(const std::string& text) {
  // Captures the text by value, because the returned function runs long after the caller's string
  // is gone.
  return [text](StrJsonRoot& root) {
    root.write(CONFIG, text);
    return std::string(CONFIG);
  };
}

// The line of the on-board computer's path check.
std::string refusal(const std::string& shownPath, const std::string& reason) {
  return "ArcsecJsonParamBase::init: Path \"" + shownPath + "\" refused: " + reason;
}

std::string prefix(const std::string& function) {
  // Covers the messages about the file at CONFIG as read by the camera set; rows with another path
  // write out their text or use refusal.
  return "ArcsecJsonParamBase::" + function + ": JSON file " + CONFIG + ", set camera";
}

std::vector<HostileCase> hostileCases() {
  // Shared by the truncated row and the link and path rows. Where a path is refused the file
  // behind it is good, so the refusal cannot come from its content.
  const std::string good = cameraWith("", "");
  // The number rows sit just past a limit: 2147483648 is one above the largest int32 and
  // -2147483649 one below the smallest, and 1e40 is beyond the float maximum of about 3.4e38.
  // "nan" does parse as a float, so it is reported as out of range and not as lacking a number.
  // The 2 MiB file is valid JSON, so its size alone refuses it, while the 200,000 brackets stay
  // below 1 MiB and so test depth.
  return {
      {"Truncated", fileOf(good.substr(0, good.size() / 2)), ArcsecJsonParamBase::JSON_FILE_INVALID,
       prefix("init") + ": no JSON document"},
      {"Empty", fileOf(""), ArcsecJsonParamBase::JSON_FILE_INVALID,
       prefix("init") + ": no JSON document"},
      {"TopLevelArray", fileOf("[]"), ArcsecJsonParamBase::JSON_FILE_INVALID,
       prefix("init") + ": top level not an object"},
      {"PropertiesNumber", fileOf(R"({"properties": 5})"), ArcsecJsonParamBase::JSON_FILE_INVALID,
       prefix("init") + ": \"properties\" neither array nor object"},
      {"EntryANumber", fileOf(R"({"properties": [5]})"), ArcsecJsonParamBase::JSON_FILE_INVALID,
       prefix("initSet") + ": a set entry is not an object"},
      {"FieldsAString", fileOf(R"({"properties": [{"name": "camera", "fields": "x"}]})"),
       ArcsecJsonParamBase::JSON_FILE_INVALID,
       prefix("initSet") + ": \"fields\" neither array nor object"},
      {"FieldEntryANumber", fileOf(R"({"properties": [{"name": "camera", "fields": [1]}]})"),
       ArcsecJsonParamBase::JSON_FILE_INVALID,
       prefix("getFieldValue") + ", key mode: a field entry is not an object"},
      {"FieldsMissing", fileOf(R"({"properties": [{"name": "camera"}]})"),
       ArcsecJsonParamBase::FIELD_NOT_PRESENT, ""},
      {"ValueANumber", fileOf(cameraWith("mode", "5")), ArcsecJsonParamBase::VALUE_NOT_A_NUMBER,
       prefix("getFieldValue") + ", key mode: \"value\" missing or not a string"},
      {"ValueNull", fileOf(cameraWith("offset", "null")), ArcsecJsonParamBase::VALUE_NOT_A_NUMBER,
       prefix("getFieldValue") + ", key offset: \"value\" missing or not a string"},
      {"ValueLetters", fileOf(cameraWith("mode", "\"abc\"")),
       ArcsecJsonParamBase::VALUE_NOT_A_NUMBER,
       prefix("buildParamCommand") + ", key mode: value has no leading number"},
      {"FloatLetters", fileOf(cameraWith("exposure", "\"x1\"")),
       ArcsecJsonParamBase::VALUE_NOT_A_NUMBER,
       prefix("buildParamCommand") + ", key exposure: value has no leading number"},
      {"IntegerPastInt32", fileOf(cameraWith("freq1", "\"2147483648\"")),
       ArcsecJsonParamBase::VALUE_OUT_OF_RANGE,
       prefix("buildParamCommand") + ", key freq1: value out of range"},
      {"IntegerBelowInt32", fileOf(cameraWith("mode", "\"-2147483649\"")),
       ArcsecJsonParamBase::VALUE_OUT_OF_RANGE,
       prefix("buildParamCommand") + ", key mode: value out of range"},
      {"IntegerFarPastInt64", fileOf(cameraWith("offset", "\"99999999999999999999999\"")),
       ArcsecJsonParamBase::VALUE_OUT_OF_RANGE,
       prefix("buildParamCommand") + ", key offset: value out of range"},
      {"FloatOverflow", fileOf(cameraWith("focallength", "\"1e40\"")),
       ArcsecJsonParamBase::VALUE_OUT_OF_RANGE,
       prefix("buildParamCommand") + ", key focallength: value out of range"},
      {"FloatNotFinite", fileOf(cameraWith("interval", "\"nan\"")),
       ArcsecJsonParamBase::VALUE_OUT_OF_RANGE,
       prefix("buildParamCommand") + ", key interval: value out of range"},
      {"TwoMebibytes",
       fileOf(R"({"properties": [], "pad": ")" + std::string(2 * 1024 * 1024, 'a') + "\"}"),
       ArcsecJsonParamBase::JSON_FILE_INVALID, prefix("init") + ": file over 1 MiB"},
      {"NestedTooDeeply",
       fileOf(R"({"properties": )" + std::string(100000, '[') + std::string(100000, ']') + "}"),
       ArcsecJsonParamBase::JSON_FILE_INVALID, prefix("init") + ": nested too deeply"},
      {"Fifo",
       [](StrJsonRoot& root) {
         // Opening a pipe for reading blocks while nobody writes to it, so the path check has to
         // refuse it before any open, or the test would hang.
         mkfifo(root.path(CONFIG).c_str(), 0600);
         return std::string(CONFIG);
       },
       FilesystemHelper::PATH_NOT_ALLOWED, refusal(CONFIG, "not a regular file or folder")},
      {"Directory", [](StrJsonRoot&) { return std::string("/mnt/sd0/startracker"); },
       FilesystemHelper::PATH_NOT_ALLOWED, refusal("/mnt/sd0/startracker", "not a regular file")},
      {"SymlinkOut",
       [good](StrJsonRoot& root) {
         root.write("/tmp/outside.json", good);
         // The link stands at the allowed path and its target lies outside the cards.
         std::filesystem::create_symlink(root.path("/tmp/outside.json"), root.path(CONFIG));
         return std::string(CONFIG);
       },
       FilesystemHelper::PATH_NOT_ALLOWED, refusal(CONFIG, "a symbolic link")},
      {"SymlinkInsideTheCard",
       [good](StrJsonRoot& root) {
         root.write("/mnt/sd0/real.json", good);
         // Here the target is on the card as well; a link is refused wherever it points.
         std::filesystem::create_symlink(root.path("/mnt/sd0/real.json"), root.path(CONFIG));
         return std::string(CONFIG);
       },
       FilesystemHelper::PATH_NOT_ALLOWED, refusal(CONFIG, "a symbolic link")},
      {"FolderLinkInsideTheCard",
       [good](StrJsonRoot& root) {
         root.write("/mnt/sd0/real/x.json", good);
         // The file itself is regular and only its folder is a link, so checking the last part of
         // the path would not be enough.
         std::filesystem::create_directory_symlink(root.path("/mnt/sd0/real"),
                                                   root.path("/mnt/sd0/alias"));
         return std::string("/mnt/sd0/alias/x.json");
       },
       FilesystemHelper::PATH_NOT_ALLOWED, refusal("/mnt/sd0/alias/x.json", "through a symbolic link")},
      {"DotDot",
       [good](StrJsonRoot& root) {
         // The path begins with the card folder but leads to /mnt/x.json, which exists, so a plain
         // prefix comparison would let it through.
         root.write("/mnt/x.json", good);
         return std::string("/mnt/sd0/../x.json");
       },
       FilesystemHelper::PATH_NOT_ALLOWED, refusal("/mnt/sd0/../x.json", "\"..\"")},
      {"OutsideTheCards",
       [good](StrJsonRoot& root) {
         root.write("/tmp/x.json", good);
         return std::string("/tmp/x.json");
       },
       FilesystemHelper::PATH_NOT_ALLOWED, refusal("/tmp/x.json", "outside the allowed folders")},
      {"PrefixLookalike",
       [good](StrJsonRoot& root) {
         // /mnt/sd0x begins with the text /mnt/sd0 without being inside that folder, so the
         // comparison has to respect the folder boundary.
         root.write("/mnt/sd0x/x.json", good);
         return std::string("/mnt/sd0x/x.json");
       },
       FilesystemHelper::PATH_NOT_ALLOWED,
       refusal("/mnt/sd0x/x.json", "outside the allowed folders")},
      {"ControlCharacter", [](StrJsonRoot&) { return std::string("/mnt/sd0/a\nb.json"); },
       FilesystemHelper::PATH_NOT_ALLOWED,
       refusal("/mnt/sd0/a?b.json", "character outside the file name set")},
      {"Relative", [](StrJsonRoot&) { return std::string("mnt/sd0/x.json"); },
       FilesystemHelper::PATH_NOT_ALLOWED, refusal("mnt/sd0/x.json", "not absolute")},
      {"CardNotMounted", [](StrJsonRoot&) { return std::string("/mnt/sd1/a/b.json"); },
       FilesystemHelper::SD_CARD_NOT_MOUNTED, "FilesystemHelper::checkPath: SD card 1 not mounted"},
      {"MissingFile", [](StrJsonRoot&) { return std::string("/mnt/sd0/none.json"); },
       ArcsecJsonParamBase::JSON_FILE_MISSING,
       "ArcsecJsonParamBase::init: JSON file /mnt/sd0/none.json does not exist"},
      {"MissingFolder", [](StrJsonRoot&) { return std::string("/mnt/sd0/a/b.json"); },
       ArcsecJsonParamBase::JSON_FILE_MISSING,
       "ArcsecJsonParamBase::init: JSON file /mnt/sd0/a/b.json does not exist"},
  };
}

class ArcsecJsonHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ArcsecJsonHostile, GivesItsCodeAndOneWarning) {
  StrJsonRoot root;
  const HostileCase& c = GetParam();
  // Runs before create, since it puts the file, link or pipe in place and gives the path to read.
  std::string path = c.setUp(root);
  Camera set;
  std::array<uint8_t, 64> buffer{};
  EXPECT_EQ(set.create(path, buffer), c.code);
  std::vector<std::string> lines = root.log();
  // Stops here on an empty log, as lines.back() below would be undefined.
  ASSERT_FALSE(lines.empty());
  if (!c.warning.empty()) {
    // Exactly two lines: the cause first, then the closing line of create. The count also catches
    // a cause that is logged twice.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.warning);
  }
  EXPECT_TRUE(lines.back().starts_with("ArcsecJsonParamBase::create: Failed to ")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with(" for set camera")) << lines.back();
}

// GoogleTest accepts only unique names of letters, digits and underscores here, so the name field
// of a row must keep to that.
INSTANTIATE_TEST_SUITE_P(Files, ArcsecJsonHostile, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged copies of a good file through every set: a code or a request, never an exception.
TEST(ArcsecJsonFile, MutatedFilesNeverThrow) {
  StrJsonRoot root;
  const std::string good = everySetFile("12");
  root.write(CONFIG, good);
  // The undamaged file must pass for each set first; otherwise the failures counted later would
  // say nothing about the damage.
  for (auto& set : everySet()) {
    std::array<uint8_t, 64> buffer{};
    EXPECT_EQ(set->create(CONFIG, buffer), RESULT_OK);
  }
  // A fixed seed, so a file that causes a failure comes up again on the next run.
  std::mt19937 random(64);
  // Mostly characters with a meaning in JSON or in numbers, so that an edit tends to change the
  // structure or a value and not just a letter in a name.
  const std::string alphabet = "{}[]\",:0a-. \\e5";
  int failures = 0;
  for (int round = 0; round < 60; round++) {
    std::string text = good;
    // One to four edits, each working on the result of the one before.
    for (int edits = 1 + random() % 4; edits > 0; edits--) {
      size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          // Removes 1 to 20 characters; erase stops at the end of the text, so a count that is too
          // large does no harm.
          text.erase(at, 1 + random() % 20);
          break;
        case 2:
          text.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        default:
          // Cuts the text off at the chosen position, which leaves nothing when that is 0.
          text.resize(at);
          break;
      }
      // Keeps the text from being empty, as the next edit takes a remainder by its size and would
      // divide by zero.
      if (text.empty()) text = "{";
    }
    root.write(CONFIG, text);
    for (auto& set : everySet()) {
      std::array<uint8_t, 64> buffer{};
      ReturnCode result = RESULT_OK;
      EXPECT_NO_THROW(result = set->create(CONFIG, buffer));
      // A damaged file may still be valid, so no single result is required; the failures are only
      // added up.
      failures += result != RESULT_OK ? 1 : 0;
    }
  }
  // Shows that the edits did reach the error paths. Without it the test would also pass if the
  // damage had no effect at all.
  EXPECT_GT(failures, 0);
}

}  // namespace
