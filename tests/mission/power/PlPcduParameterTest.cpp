/*
 * Checks how the payload PCDU handler keeps its bounds and waits in a JSON file, takes new ones
 * from parameter loads, and switches the unit off when a measured value breaks one. Many tests
 * call the handler directly: bindFile ties it to the file, load and dump act as the parameter
 * helper, and checkIn puts the unit into a given state and runs one pass of the checks. Others go
 * through messages or the cyclic operation. After a violation the unit is still on its way to off,
 * so reachOff follows before the next pass is set up.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/parameters/ParameterMessage.h"
#include "sim/plpcdu/PlPcduHostRun.h"
#include "tests/mission/power/PlPcduRig.h"
#include "tests/support/CaptureStdout.h"

using namespace plpcdutest;
using namespace plpcdu;

namespace {

constexpr Mode OFF = HasModesIF::MODE_OFF;
constexpr Mode NORMAL = HasModesIF::MODE_NORMAL;

// A file that cannot be opened gives an empty string and no error.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement. The directory has to exist already.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The most significant byte goes first: 60.0 has the bits 0x404E000000000000 and becomes 0x40,
// 0x4E and six zeros.
std::vector<uint8_t> bigEndian(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  std::vector<uint8_t> bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
  return bytes;
}

// Values are read as float, which is why callers compare with EXPECT_FLOAT_EQ. A missing key is
// reported by name and does not end the test.
float value(const PlPcduParameter& params, uint8_t id) {
  float v = -1.0f;
  EXPECT_EQ(params.getValue(keyOf(id), &v), RESULT_OK) << keyOf(id);
  return v;
}

// A fresh copy that a test may change in one channel. Unchanged, these counts pass the default
// bounds of all stages, which the injection test relies on.
std::array<uint16_t, NUM_CHANNELS> nominalCounts() {
  std::array<uint16_t, NUM_CHANNELS> counts{};
  for (size_t i = 0; i < NUM_CHANNELS; i++) counts[i] = sim::plpcdu::NOMINAL_COUNTS[i];
  return counts;
}

}  // namespace

class PlPcduParameterTest : public PlPcduRig {
 protected:
  // A load of one stream as the parameter helper builds it.
  ReturnCode load(uint8_t id, Type type, uint8_t rows, uint8_t columns,
                  const std::vector<uint8_t>& bytes, uint16_t start = 0,
                  ParameterWrapper* out = nullptr) {
    // Odd shapes such as zero rows must get through set(), so that the refusal comes from the
    // handler and not from here.
    ParameterWrapper stream;
    EXPECT_EQ(stream.set(type, rows, columns, bytes.data(), bytes.size()), RESULT_OK);
    ParameterWrapper target;
    return pl().fetchParameter(0, id, out != nullptr ? out : &target, &stream, start);
  }
  ReturnCode loadDouble(uint8_t id, double v) {
    return load(id, Type::DOUBLE, 1, 1, bigEndian(v));
  }
  ReturnCode dump(uint8_t id) {
    // The same empty wrapper serves as target and as new value, so there is no data to load from.
    ParameterWrapper description;
    return pl().fetchParameter(0, id, &description, &description, 0);
  }
  std::string bindFile() {
    testsupport::CaptureStdout out;
    pl().initParamFile();
    out.stop();
    return out.text();
  }
  void expectReplacedWithDefaults(const std::string& content);
  void allLinesHigh() {
    // Relies on the line ids from VBAT0 to MPA being consecutive. With the lines raised by hand,
    // finding none high later shows that the handler pulled them down.
    for (GpioId id = VBAT0; id <= MPA; id++) bench->gpioIF.pullHigh(id);
  }
  bool reachOff() {
    // Gives up after 10 cycles of 500 ms, so a unit that does not get to off ends in a false
    // result and not in an endless loop.
    for (int i = 0; i < 10 && pl().currentMode() != OFF; i++) cycleAfterMs(500);
    return pl().currentMode() == OFF;
  }
  // One pass of the checks over the given counts with the first `modules` of the chain on
  // (1 DRO ... 5 HPA), the last of them settled or not.
  std::vector<testsupport::SeenEvent> checkIn(int modules,
                                              const std::array<uint16_t, NUM_CHANNELS>& counts,
                                              bool settled = true) {
    // The state is set directly, without the switch-on sequence, so a pass does not depend on what
    // ran before. PL_PCDU_SSR_ON comes back as the first parameter of TRANSITION_BACK_TO_OFF.
    pl().applyMode(NORMAL, 0x3F);
    allLinesHigh();
    pl().setUnitState(PL_PCDU_SSR_ON);
    pl().setModulesOn(modules);
    pl().settled(settled);
    pl().setRawCounts(counts);
    // Throws away what the set-up raised, so that the result holds the events of this one pass.
    events();
    pl().checkAdcValues();
    return eventsOf({NEG_V_OUT_OF_BOUNDS, U_DRO_OUT_OF_BOUNDS, I_DRO_OUT_OF_BOUNDS,
                     U_X8_OUT_OF_BOUNDS, I_X8_OUT_OF_BOUNDS, U_TX_OUT_OF_BOUNDS,
                     I_TX_OUT_OF_BOUNDS, U_MPA_OUT_OF_BOUNDS, I_MPA_OUT_OF_BOUNDS,
                     U_HPA_OUT_OF_BOUNDS, I_HPA_OUT_OF_BOUNDS, TRANSITION_BACK_TO_OFF});
  }
};

TEST_F(PlPcduParameterTest, MissingFileIsWrittenWithTheSortedDefaults) {
  const std::string line = bindFile();
  EXPECT_NE(line.find("Creating PL PCDU JSON file at " + paramFile() + "\n"), std::string::npos)
      << line;
  const std::string text = readText(paramFile());
  nlohmann::json file = nlohmann::json::parse(text);
  ASSERT_EQ(file.size(), size_t{NUM_FILE_PARAMETERS});
  size_t lastAt = 0;
  std::vector<std::string> sorted;
  for (const FileParameter& p : FILE_PARAMETERS) sorted.push_back(p.key);
  std::sort(sorted.begin(), sorted.end());
  // The keys are searched with their quotes, so one key cannot match inside a longer one. Position
  // 0 is the opening brace, so even the first key lies beyond the starting value.
  for (const std::string& key : sorted) {
    const size_t at = text.find("\"" + key + "\"");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, lastAt) << key << " out of order";
    lastAt = at;
  }
  for (const FileParameter& p : FILE_PARAMETERS) {
    // Whole numbers must be written with a decimal point, as in 905.0, or they would be read back
    // as integers.
    ASSERT_TRUE(file[p.key].is_number_float()) << p.key;
    EXPECT_EQ(file[p.key].get<double>(), p.defaultValue) << p.key;
  }
  EXPECT_NE(text.find("    \"droToX8Wait\": 905.0,\n"), std::string::npos) << text;
  EXPECT_TRUE(pl().fileBound());
}

// A load made before the binding is undone by the defaults.
void PlPcduParameterTest::expectReplacedWithDefaults(const std::string& content) {
  writeText(paramFile(), content);
  // Goes to memory only: with no file bound yet, the text on disk must stay untouched, which the
  // next line checks.
  ASSERT_EQ(loadDouble(DRO_I_UPPER_BOUND, 70.0), RESULT_OK);
  EXPECT_FALSE(std::filesystem::exists(paramFile()) && readText(paramFile()) != content);
  const std::string line = bindFile();
  EXPECT_NE(line.find("Creating PL PCDU JSON file at " + paramFile()), std::string::npos);
  nlohmann::json file = nlohmann::json::parse(readText(paramFile()));
  EXPECT_EQ(file.size(), size_t{NUM_FILE_PARAMETERS});
  EXPECT_EQ(file["droCurrUpperBound"].get<double>(), 55.0);
  EXPECT_FLOAT_EQ(value(pl().parameters(), DRO_I_UPPER_BOUND), 55.0f);
}

TEST_F(PlPcduParameterTest, InvalidJsonIsOverwrittenWithTheDefaults) {
  // Cut off after the colon, so parsing fails.
  expectReplacedWithDefaults("{\"droCurrUpperBound\": ");
}

TEST_F(PlPcduParameterTest, ADocumentWithoutParametersIsOverwrittenWithTheDefaults) {
  // Well-formed JSON, but an array has no keys to look up.
  expectReplacedWithDefaults("[1, 2]");
}

TEST_F(PlPcduParameterTest, AValidFileIsReadAndLeftAsItIs) {
  // The compact spacing differs from what the handler writes, so an unchanged text shows that the
  // file was not written again. The integer 70 is accepted as a number too.
  const std::string content = "{\"droCurrUpperBound\":70, \"x8CurrUpperBound\": 90.5}";
  writeText(paramFile(), content);
  const std::string line = bindFile();
  EXPECT_EQ(line.find("Creating PL PCDU JSON file"), std::string::npos) << line;
  EXPECT_EQ(readText(paramFile()), content);
  EXPECT_FLOAT_EQ(value(pl().parameters(), DRO_I_UPPER_BOUND), 70.0f);
  EXPECT_FLOAT_EQ(value(pl().parameters(), X8_I_UPPER_BOUND), 90.5f);
  // Keys absent from a valid file are not filled up with defaults.
  float missing = 0;
  EXPECT_EQ(pl().parameters().getValue(keyOf(HPA_I_UPPER_BOUND), &missing),
            NVMParameterBase::NVM_KEY_NOT_FOUND);
}

TEST_F(PlPcduParameterTest, WithoutACardTheBindingIsRetriedAtEachReading) {
  card.mounted = false;
  ASSERT_TRUE(reach(HasModesIF::MODE_ON, 0));
  ASSERT_TRUE(reach(NORMAL, 0x01));
  const int queries = card.mountQueries;
  ASSERT_GE(queries, 1);
  for (int i = 0; i < 3; i++) cycleAfterMs(500);
  // A reading asks for the card once and goes on measuring without it: three cycles, three more
  // queries, and a valid ADC set.
  EXPECT_EQ(card.mountQueries, queries + 3);
  EXPECT_FALSE(std::filesystem::exists(paramFile()));
  EXPECT_FALSE(pl().fileBound());
  EXPECT_TRUE(pl().adcSet().isDataValid());
  // The card comes: bound at the next reading, and only once.
  card.mounted = true;
  cycleAfterMs(500);
  EXPECT_TRUE(std::filesystem::exists(paramFile()));
  EXPECT_TRUE(pl().fileBound());
  const int afterBinding = card.mountQueries;
  // A later change of the card does not move the file.
  card.prefix = cardDir.path() + "/mnt/sd1";
  // The directory is made first, so a missing file there means that the handler did not write one,
  // not that it could not.
  cardDir.makeDir("mnt/sd1/conf");
  cycleAfterMs(500);
  EXPECT_EQ(card.mountQueries, afterBinding);
  EXPECT_FALSE(std::filesystem::exists(card.prefix + "/conf/plpcdu.json"));
  ASSERT_TRUE(reach(OFF, 0));
  replies();
}

struct LoadCase {
  const char* name;
  Type type;
  uint8_t rows;
  uint8_t columns;
  std::vector<uint8_t> bytes;
  uint16_t start;
  ReturnCode expected;
};

// Refused loads change neither the document nor the file.
TEST_F(PlPcduParameterTest, LoadsOfTheWrongTypeOrShapeAreRefused) {
  bindFile();
  const std::string before = readText(paramFile());
  // Sixteen bytes match a shape of one by two, so this load is refused for its shape and not for a
  // short stream.
  std::vector<uint8_t> two = bigEndian(60.0);
  for (uint8_t b : bigEndian(61.0)) two.push_back(b);
  // The values themselves would be fine, {0x42, 0x70, 0, 0} being 60.0 as a float, so the refusal
  // comes from type, shape or start index.
  const LoadCase cases[] = {
      {"uint8", Type::UINT8_T, 1, 1, {60}, 0, ParameterWrapper::PARAMETER_TYPE_DIFFERS},
      {"float", Type::FLOAT, 1, 1, {0x42, 0x70, 0, 0}, 0, ParameterWrapper::PARAMETER_TYPE_DIFFERS},
      {"no rows", Type::DOUBLE, 0, 1, bigEndian(60.0), 0, ParameterWrapper::PARAMETER_NO_ELEMENTS},
      {"no columns", Type::DOUBLE, 1, 0, bigEndian(60.0), 0,
       ParameterWrapper::PARAMETER_NO_ELEMENTS},
      {"two values", Type::DOUBLE, 1, 2, two, 0, ParameterWrapper::PARAMETER_DOES_NOT_FIT},
      {"start index 1", Type::DOUBLE, 1, 1, bigEndian(60.0), 1,
       ParameterWrapper::PARAMETER_DOES_NOT_FIT},
  };
  for (const LoadCase& c : cases) {
    EXPECT_EQ(load(DRO_I_UPPER_BOUND, c.type, c.rows, c.columns, c.bytes, c.start), c.expected)
        << c.name;
    EXPECT_FLOAT_EQ(value(pl().parameters(), DRO_I_UPPER_BOUND), 55.0f) << c.name;
  }
  EXPECT_EQ(dump(DRO_I_UPPER_BOUND), ParameterWrapper::PARAMETER_DATA_MISSING);
  EXPECT_EQ(dump(MPA_TO_HPA_WAIT), ParameterWrapper::PARAMETER_DATA_MISSING);
  EXPECT_EQ(readText(paramFile()), before);
  // Ids beyond the table are the failure isolation's.
  EXPECT_EQ(loadDouble(22, 1.0), HasParametersIF::PARAMETER_DOMAIN_UNKNOWN);
}

// Values no bound or wait can have are refused with their code; the document and the file
// keep what they had, and the file never holds a null.
TEST_F(PlPcduParameterTest, LoadsOutsideTheParameterRangeAreRefused) {
  bindFile();
  const std::string before = readText(paramFile());
  const double inf = std::numeric_limits<double>::infinity();
  // -1e300 is finite as a double but far beyond the range of a float, the type in which values are
  // read out. A negative current bound or wait is refused as well, while the negative voltage
  // still needs bounds below zero.
  const struct {
    uint8_t id;
    double value;
  } refused[] = {
      {DRO_I_UPPER_BOUND, std::numeric_limits<double>::quiet_NaN()},
      {DRO_I_UPPER_BOUND, inf},
      {NEG_V_LOWER_BOUND, -inf},
      {NEG_V_LOWER_BOUND, -1e300},
      {HPA_I_UPPER_BOUND, -1.0},
      {SSR_TO_DRO_WAIT, -1.0},
      {DRO_TO_X8_WAIT, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(keyOf(c.id)) + " " + std::to_string(c.value));
    EXPECT_EQ(loadDouble(c.id, c.value), HasParametersIF::PARAMETER_VALUE_OUT_OF_RANGE);
    // The table is indexed by id, so the order of FILE_PARAMETERS has to follow the ids.
    EXPECT_FLOAT_EQ(value(pl().parameters(), c.id), float(FILE_PARAMETERS[c.id].defaultValue));
  }
  EXPECT_EQ(readText(paramFile()), before);
  // The JSON library writes NaN and infinity as null, so a null in the text would mean that such a
  // value got through.
  EXPECT_EQ(before.find("null"), std::string::npos);
  // Each parameter takes the ends of its range and nothing beyond them.
  for (const FileParameter& p : FILE_PARAMETERS) {
    SCOPED_TRACE(p.key);
    EXPECT_EQ(loadDouble(p.id, p.range.lowest), RESULT_OK);
    EXPECT_EQ(loadDouble(p.id, p.range.highest), RESULT_OK);
    // nextafter gives the closest double beyond the end, which pins the range down as inclusive.
    EXPECT_EQ(loadDouble(p.id, std::nextafter(p.range.highest, inf)),
              HasParametersIF::PARAMETER_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(loadDouble(p.id, std::nextafter(p.range.lowest, -inf)),
              HasParametersIF::PARAMETER_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(loadDouble(p.id, p.defaultValue), RESULT_OK);
  }
  EXPECT_EQ(readText(paramFile()).find("null"), std::string::npos);
}

TEST_F(PlPcduParameterTest, ADoubleLoadReachesMemoryAndFile) {
  bindFile();
  ParameterWrapper out;
  ASSERT_EQ(load(DRO_I_UPPER_BOUND, Type::DOUBLE, 1, 1, bigEndian(60.0), 0, &out), RESULT_OK);
  EXPECT_EQ(out.getType(), Type::DOUBLE);
  EXPECT_EQ(out.getRows(), 1);
  EXPECT_EQ(out.getColumns(), 1);
  // The answer must own its value: a view into the stream would point to bytes that belong to the
  // caller.
  EXPECT_FALSE(out.viewsStream());
  EXPECT_FLOAT_EQ(value(pl().parameters(), DRO_I_UPPER_BOUND), 60.0f);
  const std::string text = readText(paramFile());
  EXPECT_NE(text.find("    \"droCurrUpperBound\": 60.0,\n"), std::string::npos) << text;
  EXPECT_EQ(nlohmann::json::parse(text).size(), size_t{NUM_FILE_PARAMETERS});
}

// The whole way of a load and a dump through the parameter helper and its replies.
TEST_F(PlPcduParameterTest, ParameterMessagesAnswerWithADumpOrARejection) {
  bindFile();
  // A dump carries just the id. A load also needs its bytes in the IPC store and its type as a ptc
  // and pfc pair. The cycle at the end makes the handler pick the message up.
  auto send = [&](CommandId kind, uint8_t id, Type type, const std::vector<uint8_t>& bytes) {
    CommandMessage message;
    const ParameterId full = HasParametersIF::getFullParameterId(0, id, 0);
    if (kind == ParameterMessage::PARAMETER_CMD_DUMP) {
      ParameterMessage::setParameterDumpCommand(&message, full);
    } else {
      StoreId storeId = INVALID_STORE_ID;
      ASSERT_EQ(ipcStore.storeData(&storeId, bytes.data(), bytes.size()), RESULT_OK);
      uint8_t ptc = 0;
      uint8_t pfc = 0;
      type.getPtcPfc(&ptc, &pfc);
      ParameterMessage::setParameterLoadCommand(&message, full, storeId, ptc, pfc, 1, 1);
    }
    sendMessage(message);
    cycleAfterMs(500);
  };
  uint8_t ptc = 0;
  uint8_t pfc = 0;
  Type(Type::DOUBLE).getPtcPfc(&ptc, &pfc);
  send(ParameterMessage::PARAMETER_CMD_LOAD, DRO_I_UPPER_BOUND, Type::DOUBLE, bigEndian(60.0));
  auto got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, ParameterMessage::PARAMETER_REPLY_DUMP);
  // The reply holds type, rows and columns ahead of the value, 12 bytes for a double.
  std::vector<uint8_t> expected = {ptc, pfc, 1, 1};
  for (uint8_t b : bigEndian(60.0)) expected.push_back(b);
  EXPECT_EQ(got[0].data, expected);
  EXPECT_NE(readText(paramFile()).find("\"droCurrUpperBound\": 60.0"), std::string::npos);

  // The short stream has 4 of the 8 bytes of a double. A refusal must give exactly one reply, with
  // its code in the first parameter.
  struct {
    const char* name;
    CommandId kind;
    uint8_t id;
    Type type;
    std::vector<uint8_t> bytes;
    ReturnCode code;
  } refused[] = {
      {"dump", ParameterMessage::PARAMETER_CMD_DUMP, DRO_I_UPPER_BOUND, Type::DOUBLE, {},
       ParameterWrapper::PARAMETER_DATA_MISSING},
      {"short stream", ParameterMessage::PARAMETER_CMD_LOAD, DRO_I_UPPER_BOUND, Type::DOUBLE,
       {0x40, 0x4E, 0, 0}, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"uint8", ParameterMessage::PARAMETER_CMD_LOAD, DRO_I_UPPER_BOUND, Type::UINT8_T, {1},
       ParameterWrapper::PARAMETER_TYPE_DIFFERS},
      {"injection dump", ParameterMessage::PARAMETER_CMD_DUMP, 31, Type::UINT8_T, {},
       ParameterWrapper::PARAMETER_DATA_MISSING},
  };
  for (const auto& c : refused) {
    send(c.kind, c.id, c.type, c.bytes);
    got = replies();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].id, CommandMessage::REPLY_REJECTED) << c.name;
    EXPECT_EQ(got[0].p1, c.code) << c.name << " 0x" << std::hex << got[0].p1;
  }
  // The refused dump of id 31 must not have armed it, and the accepted 60 is still in place.
  EXPECT_FALSE(pl().injectionArmed(31));
  EXPECT_FLOAT_EQ(value(pl().parameters(), DRO_I_UPPER_BOUND), 60.0f);
  // A load of an injection id arms it and is answered with its own value.
  send(ParameterMessage::PARAMETER_CMD_LOAD, 31, Type::UINT8_T, {1});
  got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, ParameterMessage::PARAMETER_REPLY_DUMP);
  Type(Type::UINT8_T).getPtcPfc(&ptc, &pfc);
  EXPECT_EQ(got[0].data, (std::vector<uint8_t>{ptc, pfc, 1, 1, 1}));
  EXPECT_TRUE(pl().injectionArmed(31));
}

TEST_F(PlPcduParameterTest, OnlyALoadArmsAnInjection) {
  for (uint8_t id = FIRST_INJECTION_ID; id < FIRST_INJECTION_ID + NUM_INJECTIONS; id++) {
    // The dump comes first, while the flag is still clear; after the load it could no longer show
    // that a dump leaves it alone.
    EXPECT_EQ(dump(id), ParameterWrapper::PARAMETER_DATA_MISSING) << int(id);
    EXPECT_FALSE(pl().injectionArmed(id)) << int(id);
    // Whatever the value, a load arms.
    EXPECT_EQ(load(id, Type::INT32_T, 1, 1, {0, 0, 0, 0}), RESULT_OK) << int(id);
    EXPECT_TRUE(pl().injectionArmed(id)) << int(id);
  }
}

struct StageCase {
  const char* name;
  int modules;
  uint8_t channel;
  uint16_t raw;
  // A bound set for this case alone and put back to its default afterwards. The HPA current keeps
  // its nominal count and becomes too high because the limit is lowered to 1500.
  std::optional<std::pair<uint8_t, double>> bound;
  Event event;
  // 0 for a value below the lower bound, 1 for one above the upper bound.
  uint32_t p1;
};

TEST_F(PlPcduParameterTest, EachViolatedBoundSwitchesTheUnitOff) {
  bindFile();
  const StageCase cases[] = {
      {"neg V low", 1, U_NEG_V_FB, 0, {{NEG_V_LOWER_BOUND, -5.0}}, NEG_V_OUT_OF_BOUNDS, 0},
      {"neg V high", 1, U_NEG_V_FB, 4095, {}, NEG_V_OUT_OF_BOUNDS, 1},
      {"U DRO low", 1, U_DRO_DIV_6, 0, {}, U_DRO_OUT_OF_BOUNDS, 0},
      {"U DRO high", 1, U_DRO_DIV_6, 4095, {}, U_DRO_OUT_OF_BOUNDS, 1},
      {"I DRO", 1, I_DRO, 4095, {}, I_DRO_OUT_OF_BOUNDS, 1},
      {"U X8 low", 2, U_X8_DIV_6, 0, {}, U_X8_OUT_OF_BOUNDS, 0},
      {"U X8 high", 2, U_X8_DIV_6, 4095, {}, U_X8_OUT_OF_BOUNDS, 1},
      {"I X8", 2, I_X8, 4095, {}, I_X8_OUT_OF_BOUNDS, 1},
      {"U TX low", 3, U_TX_DIV_6, 0, {}, U_TX_OUT_OF_BOUNDS, 0},
      {"U TX high", 3, U_TX_DIV_6, 4095, {}, U_TX_OUT_OF_BOUNDS, 1},
      {"I TX", 3, I_TX, 4095, {}, I_TX_OUT_OF_BOUNDS, 1},
      {"U MPA low", 4, U_MPA_DIV_6, 0, {}, U_MPA_OUT_OF_BOUNDS, 0},
      {"U MPA high", 4, U_MPA_DIV_6, 4095, {}, U_MPA_OUT_OF_BOUNDS, 1},
      {"I MPA", 4, I_MPA, 4095, {}, I_MPA_OUT_OF_BOUNDS, 1},
      {"U HPA low", 5, U_HPA_DIV_6, 0, {}, U_HPA_OUT_OF_BOUNDS, 0},
      {"U HPA high", 5, U_HPA_DIV_6, 4095, {}, U_HPA_OUT_OF_BOUNDS, 1},
      {"I HPA", 5, I_HPA, sim::plpcdu::NOMINAL_COUNTS[I_HPA], {{HPA_I_UPPER_BOUND, 1500.0}},
       I_HPA_OUT_OF_BOUNDS, 1},
      // Every stage before the last module is checked as well.
      {"U DRO high with all on", 5, U_DRO_DIV_6, 4095, {}, U_DRO_OUT_OF_BOUNDS, 1},
  };
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bound) {
      ASSERT_EQ(loadDouble(c.bound->first, c.bound->second), RESULT_OK);
    }
    auto counts = nominalCounts();
    counts[c.channel] = c.raw;
    // The event must carry the converted value bit for bit, so it is computed with the shared
    // conversion and not written as a rounded constant.
    const float measured = processAdcCounts(counts)[c.channel];
    testsupport::CaptureStdout out;
    auto seen = checkIn(c.modules, counts);
    out.stop();
    // One violation gives two events, the second with the state the unit was in.
    const std::vector<testsupport::SeenEvent> expected = {
        {c.event, c.p1, std::bit_cast<uint32_t>(measured)},
        {TRANSITION_BACK_TO_OFF, PL_PCDU_SSR_ON, 0}};
    EXPECT_EQ(seen, expected);
    // checkIn had raised the lines, so this shows a shutdown inside the pass itself, with no cycle
    // in between.
    EXPECT_EQ(highLines(), 0);
    EXPECT_EQ(pl().getUnitState(), PL_PCDU_OFF);
    EXPECT_EQ(pl().getAdcState(), ADC_OFF);
    // A pass that ended in a shutdown does not count as done.
    EXPECT_FALSE(pl().checksAreDone());
    if (c.event == I_DRO_OUT_OF_BOUNDS) {
      std::ostringstream line;
      line << "Detected out of bounds current for DRO: " << measured << ", Raw: 4095\n";
      EXPECT_NE(out.text().find(line.str()), std::string::npos) << out.text();
    }
    if (c.event == I_HPA_OUT_OF_BOUNDS) {
      std::ostringstream line;
      line << "PayloadPcduHandler::checkCurrent: I HPA exceeded limit: Measured " << measured
           << " mA\n";
      EXPECT_NE(out.text().find(line.str()), std::string::npos) << out.text();
    }
    EXPECT_TRUE(reachOff());
    if (c.bound) {
      ASSERT_EQ(loadDouble(c.bound->first, FILE_PARAMETERS[c.bound->first].defaultValue),
                RESULT_OK);
    }
  }
  replies();
}

TEST_F(PlPcduParameterTest, WithoutModulesOnNoStageIsChecked) {
  bindFile();
  std::array<uint16_t, NUM_CHANNELS> wild{};
  // Full scale on all channels would break several bounds, yet with no module on nothing is
  // compared and the pass still counts as done.
  wild.fill(4095);
  EXPECT_TRUE(checkIn(0, wild).empty());
  EXPECT_TRUE(pl().checksAreDone());
  // The stage of the module switched on last waits for the settle countdown; those before it
  // do not.
  auto counts = nominalCounts();
  // A count of 0 is below the X8 bound, but X8 is the second of two modules and not settled. The
  // same count in DRO, the first one, is reported at once.
  counts[U_X8_DIV_6] = 0;
  EXPECT_TRUE(checkIn(2, counts, false).empty());
  counts[U_DRO_DIV_6] = 0;
  auto seen = checkIn(2, counts, false);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event, U_DRO_OUT_OF_BOUNDS);
  EXPECT_TRUE(reachOff());
  replies();
}

TEST_F(PlPcduParameterTest, AnArmedInjectionFailsItsStageOnce) {
  bindFile();
  struct {
    uint8_t id;
    // Number of modules that must be on for the injection to be reached.
    int modules;
    const char* text;
    Event event;
  } cases[] = {
      {30, 1, "SSR to DRO", NEG_V_OUT_OF_BOUNDS}, {31, 2, "X8 to TX", U_X8_OUT_OF_BOUNDS},
      {33, 3, "TX to MPA", U_TX_OUT_OF_BOUNDS},   {34, 4, "MPA to HPA", U_HPA_OUT_OF_BOUNDS},
      {35, 5, "All On", U_HPA_OUT_OF_BOUNDS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(load(c.id, Type::UINT8_T, 1, 1, {1}), RESULT_OK);
    // Without its module the stage is not reached.
    EXPECT_TRUE(checkIn(c.modules - 1, nominalCounts()).empty());
    // An unsettled last module holds the injection back too, and it stays armed until it fires.
    EXPECT_TRUE(checkIn(c.modules, nominalCounts(), false).empty());
    EXPECT_TRUE(pl().injectionArmed(c.id));
    testsupport::CaptureStdout out;
    auto seen = checkIn(c.modules, nominalCounts());
    out.stop();
    // Both parameters are 0, since no measured value stands behind the event.
    const std::vector<testsupport::SeenEvent> expected = {
        {c.event, 0, 0}, {TRANSITION_BACK_TO_OFF, PL_PCDU_SSR_ON, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_NE(out.text().find(std::string("PayloadPcduHandler::checkAdcValues: ") + c.text +
                              " failure injection. Transitioning back to off\n"),
              std::string::npos)
        << out.text();
    EXPECT_FALSE(pl().injectionArmed(c.id));
    EXPECT_EQ(highLines(), 0);
    EXPECT_TRUE(reachOff());
    // Cleared: the next pass checks the values, which are good.
    EXPECT_TRUE(checkIn(c.modules, nominalCounts()).empty());
    EXPECT_TRUE(pl().checksAreDone());
  }
  // The DRO-to-X8 injection belongs to no stage.
  ASSERT_EQ(load(32, Type::UINT8_T, 1, 1, {1}), RESULT_OK);
  EXPECT_TRUE(checkIn(5, nominalCounts()).empty());
  EXPECT_TRUE(pl().injectionArmed(32));
  // Nothing failed in the last pass, so no shutdown is running and the unit is switched off by
  // hand.
  pl().applyMode(OFF, 0);
  replies();
}

TEST_F(PlPcduParameterTest, ABoundHoldingTextSkipsItsCheck) {
  // The file is a valid object and is therefore kept, text included. Reading the lower bound gives
  // the same code as a missing key.
  writeText(paramFile(), "{\"droVoltLowerBound\": \"low\", \"droVoltUpperBound\": 7.0}");
  bindFile();
  float bound = 0;
  EXPECT_EQ(pl().parameters().getValue(keyOf(DRO_U_LOWER_BOUND), &bound),
            NVMParameterBase::NVM_KEY_NOT_FOUND);
  auto counts = nominalCounts();
  // This count would break a numeric lower bound and does not exceed the upper bound of 7.0, so
  // with the lower check skipped nothing is reported.
  counts[U_DRO_DIV_6] = 0;
  testsupport::CaptureStdout out;
  EXPECT_TRUE(checkIn(1, counts).empty());
  out.stop();
  EXPECT_TRUE(pl().checksAreDone());
  EXPECT_NE(out.text().find("droVoltLowerBound holds no number, check skipped"),
            std::string::npos)
      << out.text();
  // Read at every reading, printed once per burst.
  testsupport::CaptureStdout again;
  for (int i = 0; i < 5; i++) EXPECT_TRUE(checkIn(1, counts).empty());
  again.stop();
  EXPECT_EQ(again.text().find("holds no number"), std::string::npos) << again.text();
  // A load puts a number there again, and the check runs.
  ASSERT_EQ(loadDouble(DRO_U_LOWER_BOUND, 5.0), RESULT_OK);
  auto seen = checkIn(1, counts);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event, U_DRO_OUT_OF_BOUNDS);
  EXPECT_TRUE(reachOff());
  replies();
}
