/*
 * Checks how timestamped file paths are built and how a small JSON parameter store reads, writes
 * and recovers its values. The path tests replace the system clock with functions that answer from
 * two namespace variables, so the expected text is exact and a clock failure can be switched on.
 * The store tests work on real files in a run directory: they prepare a file, read it through one
 * store object and often check the result through a second one, so that a value must have passed
 * through the disk. Captured standard output shows which warnings were logged.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "framework/core/memory/HasFileSystemIF.h"
#include "mission/obc/NVMParameterBase.h"
#include "mission/obc/Timestamp.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/RuzaProcess.h"

namespace {

// Shared by the tests through readFixed. SetUp resets only clockFails, so a test that reads the
// time sets fixedSeconds itself.
time_t fixedSeconds = 0;
bool clockFails = false;

// Follows the clock_gettime convention: 0 on success, -1 with errno on failure. On failure the
// timespec is left untouched.
int readFixed(timespec* now) {
  if (clockFails) {
    errno = EIO;
    return -1;
  }
  now->tv_sec = fixedSeconds;
  // A non-zero fraction shows that the text stops at whole seconds: no expected string contains
  // these digits.
  now->tv_nsec = 123456789;
  return 0;
}
// Refuses every write, so code that sets the time through this seam gets EPERM and the host clock
// stays as it is.
int writeRefused(const timespec*) {
  errno = EPERM;
  return -1;
}
// The seam is handed over by address, so the object has static lifetime and outlasts each test
// that installs it.
const RealtimeClockSeam fixedClock{readFixed, writeRefused};

class TimestampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clockFails = false;
    SystemClock::setRealtimeSeam(&fixedClock);
  }
  // Clears the seam so that later tests in the same process do not go on reading the fixed time.
  void TearDown() override { SystemClock::setRealtimeSeam(nullptr); }
};

TEST_F(TimestampTest, TextAndPathsAtFixedClocks) {
  struct Case {
    time_t seconds;
    std::string directory;
    bool withTimestamp;
    std::string expected;
  };
  // The text is in UTC. 1651586829 is 19115 full days of 86400 s plus 50829 s, and 50829 s is 14 h
  // 7 min 9 s, hence 14-07-09. The expected path is the directory, a slash, the optional timestamp
  // and then the file name.
  const Case cases[] = {
      {1651586829, "/mnt/sd0/ploc", true, "/mnt/sd0/ploc/2022-05-03--14-07-09--dump.bin"},
      {1651586829, "/mnt/sd0/ploc", false, "/mnt/sd0/ploc/dump.bin"},
      // Month, day and time fields padded to two digits.
      {1672628645, "/mnt/sd1", true, "/mnt/sd1/2023-01-02--03-04-05--dump.bin"},
      // Joined as given: a trailing slash doubles, an empty directory starts at "/".
      {1651586829, "/mnt/sd0/ploc/", false, "/mnt/sd0/ploc//dump.bin"},
      {1651586829, "", true, "/2022-05-03--14-07-09--dump.bin"},
  };
  for (const auto& c : cases) {
    fixedSeconds = c.seconds;
    EXPECT_EQ(buildTimestampedFilePath(c.directory, "dump.bin", c.withTimestamp), c.expected)
        << c.directory;
  }
}

// str() appends to text the object keeps, so the second call returns the timestamp twice. A caller
// that needs it once must take the result of a single call.
TEST_F(TimestampTest, SecondCallWritesTheTextAgain) {
  fixedSeconds = 1651586829;
  Timestamp stamp;
  EXPECT_EQ(stamp.str(), "2022-05-03--14-07-09--");
  EXPECT_EQ(stamp.str(), "2022-05-03--14-07-09--2022-05-03--14-07-09--");
}

TEST_F(TimestampTest, FailedClockWarnsAndStillMakesAPath) {
  clockFails = true;
  // Capturing has to begin before the path is built, because the warning is printed during that
  // call.
  testsupport::CaptureStdout capture;
  std::string path = buildTimestampedFilePath("/mnt/sd0", "a.bin", true);
  std::string out = capture.text();
  EXPECT_NE(out.find("Timestamp::Timestamp: Failed to get time"), std::string::npos) << out;
  // With no time read, every field is zero. The year is not padded, so it appears as a single 0,
  // while the other fields keep two digits.
  EXPECT_EQ(path, "/mnt/sd0/0-00-00--00-00-00--a.bin");
}

// GoogleTest constructs a new fixture for each test, so every test starts with its own
// RunDirectory object.
class NvmParameterTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir.path() + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream truncates an existing file and closes at the end of the statement, so
    // the text is on disk before a store opens it.
    std::ofstream(file(name)) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testsupport::RunDirectory dir;
};

TEST_F(NvmParameterTest, RoundTripKeepsValuesAndFormat) {
  NVMParameterBase params(file("plpcdu.json"));
  EXPECT_EQ(params.insertValue("ssrToDroWaitTime", 5.0), RESULT_OK);
  EXPECT_EQ(params.insertValue("dro", 0.25), RESULT_OK);
  // Inserting an existing key replaces its value: 5.0 must not appear in the file.
  EXPECT_EQ(params.insertValue("ssrToDroWaitTime", 7.5), RESULT_OK);
  ASSERT_EQ(params.writeJsonFile(), RESULT_OK);
  // Keys are written in sorted order, not insertion order, with an indent of four spaces and a
  // final newline. 0.25 and 7.5 are exact in binary, so their text is predictable.
  EXPECT_EQ(read("plpcdu.json"), "{\n    \"dro\": 0.25,\n    \"ssrToDroWaitTime\": 7.5\n}\n");

  NVMParameterBase again(file("plpcdu.json"));
  ASSERT_EQ(again.readJsonFile(), RESULT_OK);
  float value = 0;
  EXPECT_EQ(again.getValue("ssrToDroWaitTime", &value), RESULT_OK);
  EXPECT_FLOAT_EQ(value, 7.5F);
  EXPECT_EQ(again.getValue("dro", &value), RESULT_OK);
  EXPECT_FLOAT_EQ(value, 0.25F);
}

TEST_F(NvmParameterTest, MissingKeysAndDocuments) {
  NVMParameterBase fresh(file("none.json"));
  // The 3 must survive each failed lookup below, which shows that getValue leaves the output alone
  // when the key is not found.
  float value = 3;
  EXPECT_EQ(fresh.getValue("x", &value), NVMParameterBase::NVM_KEY_NOT_FOUND);
  EXPECT_EQ(fresh.readJsonFile(), HasFileSystemIF::FILE_DOES_NOT_EXIST);

  write("empty.json", "{}");
  NVMParameterBase empty(file("empty.json"));
  EXPECT_EQ(empty.readJsonFile(), RESULT_OK);
  EXPECT_EQ(empty.getValue("x", &value), NVMParameterBase::NVM_KEY_NOT_FOUND);

  // A document that is no object has no keys.
  write("array.json", "[1, 2]");
  NVMParameterBase array(file("array.json"));
  EXPECT_EQ(array.readJsonFile(), RESULT_OK);
  EXPECT_EQ(array.getValue("x", &value), NVMParameterBase::NVM_KEY_NOT_FOUND);
  EXPECT_EQ(value, 3);
}

TEST_F(NvmParameterTest, MalformedFileKeepsTheOldDocument) {
  NVMParameterBase params(file("bad.json"));
  // The value is only held in memory. Since writeJsonFile is never called here, no kept copy
  // exists to fall back on, and reading has to fail.
  params.insertValue("a", 1.5);
  // Three ways to be unparsable: cut short, empty, and no JSON at all.
  for (const char* text : {"{\"a\": ", "", "not json"}) {
    write("bad.json", text);
    testsupport::CaptureStdout capture;
    EXPECT_EQ(params.readJsonFile(), RESULT_FAILED) << text;
    EXPECT_NE(capture.text().find("Reading JSON file failed with error "), std::string::npos);
    // Set to 0 in each pass, so 1.5 can only come from the document that outlived the failed read.
    float value = 0;
    EXPECT_EQ(params.getValue("a", &value), RESULT_OK);
    EXPECT_FLOAT_EQ(value, 1.5F);
  }
}

// A file that does not parse (cut short, or written over) falls back to the copy the last write
// kept beside it.
TEST_F(NvmParameterTest, AnUnparsableFileFallsBackToTheKeptCopy) {
  NVMParameterBase params(file("p.json"));
  params.insertValue("a", 2.5);
  ASSERT_EQ(params.writeJsonFile(), RESULT_OK);
  // Already after the first write the copy equals the main file, so a single write is enough to
  // recover from.
  EXPECT_EQ(read("p.json.prev"), read("p.json"));
  // Damages only the main file; the .prev copy still holds 2.5.
  write("p.json", "{\"a\": ");
  // A new object has no values in memory, so the 2.5 found below must come from the copy.
  NVMParameterBase again(file("p.json"));
  testsupport::CaptureStdout capture;
  EXPECT_EQ(again.readJsonFile(), RESULT_OK);
  float value = 0;
  EXPECT_EQ(again.getValue("a", &value), RESULT_OK);
  EXPECT_FLOAT_EQ(value, 2.5F);
  EXPECT_NE(capture.text().find("Reading JSON file failed with error "), std::string::npos);
  EXPECT_NE(capture.text().find("NVMParameterBase::readJsonFile: Taking the kept copy "),
            std::string::npos);
}

TEST_F(NvmParameterTest, ValuesOfTheWrongKindAreRefused) {
  write("kinds.json", "{\"s\": \"fast\", \"n\": null, \"b\": true, \"i\": 7, \"o\": {}}");
  NVMParameterBase params(file("kinds.json"));
  ASSERT_EQ(params.readJsonFile(), RESULT_OK);
  float value = 9;
  // A member that holds no number is as good as missing: nothing throws into the reader.
  const std::pair<const char*, const char*> wrong[] = {{"s", "string"}, {"n", "null"},
                                                       {"o", "object"}};
  for (const auto& [key, kind] : wrong) {
    // One capture for each key, so the last logged message belongs to the lookup just made.
    testsupport::CaptureStdout capture;
    EXPECT_EQ(params.getValue(key, &value), NVMParameterBase::NVM_KEY_NOT_FOUND) << key;
    EXPECT_EQ(value, 9) << key;
    EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()).back(),
              std::string("WARNING: NVMParameterBase::getValue: Reading ") + key +
                  " failed with error type must be number, but is " + kind);
  }
  // A boolean is accepted as a number, true giving 1, and an integer converts to float.
  EXPECT_EQ(params.getValue("b", &value), RESULT_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(params.getValue("i", &value), RESULT_OK);
  EXPECT_EQ(value, 7);

  // Inserting into a document that is no object is refused, and the key is not listed.
  write("array.json", "[1]");
  NVMParameterBase array(file("array.json"));
  ASSERT_EQ(array.readJsonFile(), RESULT_OK);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(array.insertValue("a", 1.0), RESULT_FAILED);
  EXPECT_NE(capture.text().find("NVMParameterBase::insertValue"), std::string::npos);
}

TEST_F(NvmParameterTest, UnwritablePathFails) {
  // The parent directories do not exist, so the file cannot be opened for writing.
  NVMParameterBase params(file("missing/dir/p.json"));
  params.insertValue("a", 1.0);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(params.writeJsonFile(), RESULT_FAILED);
  EXPECT_NE(capture.text().find("Writing JSON file failed with error No such file or directory"),
            std::string::npos)
      << capture.text();
  EXPECT_EQ(params.getFilePath(), file("missing/dir/p.json"));
  // Changing the path keeps the values in memory: the failed write lost nothing, and the same
  // document now goes to the new place. The value 1.0 keeps its decimal point in the file.
  params.setFilePath(file("p.json"));
  EXPECT_EQ(params.writeJsonFile(), RESULT_OK);
  EXPECT_EQ(read("p.json"), "{\n    \"a\": 1.0\n}\n");
}

}  // namespace
