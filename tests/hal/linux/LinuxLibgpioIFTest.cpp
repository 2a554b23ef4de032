/*
 * Checks the GPIO interface against simulated gpiod chips, comparing return codes, line levels and
 * the exact text of log lines. A fixture test fills a GpioCookie with heap-allocated definitions,
 * hands it to addGpios, and from then on refers to a line by its id alone. What the interface did
 * is read back from the simulated chips, or from a vector filled by a recording callback. The
 * chips are one shared instance that outlasts a test, so they are set up before and reset after
 * it, while the interface is new for each test.
 */
#include "hal/linux/gpio/LinuxLibgpioIF.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/core/objectmanager/ObjectManager.h"
#include "hal/linux/gpio/Gpio.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "platform/SimulatedGpio.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

using gpio::Direction;
using gpio::Levels;
using platform::SimulatedGpioChips;

constexpr ObjectId GPIO_IF_ID = 0x49010005;

// One invocation of the callback, kept with its raw args pointer so that a test can check that the
// pointer given at definition comes back unchanged.
struct CallbackCall {
  GpioId id;
  gpio::GpioOperation operation;
  int level;
  void* args;
};

// Appends to the vector whose address was given as the last argument of the GpioCallback. The cast
// is unchecked, so a definition using this function needs a live vector whenever it may be called.
// It returns RESULT_OK, so configuring such a definition succeeds.
ReturnCode recordCall(GpioId id, gpio::GpioOperation operation, int level, void* args) {
  static_cast<std::vector<CallbackCall>*>(args)->push_back({id, operation, level, args});
  return RESULT_OK;
}

using testsupport::logLines;

class LinuxLibgpioIFTest : public ::testing::Test {
 protected:
  // Also called from inside a test to rebuild the chips between cases, so it must work again after
  // chips.reset().
  void SetUp() override {
    gpioseam::setSeam(&SimulatedGpioChips::seam());
    // Two chips as on the board: one found by name, one by its label; some lines named.
    ASSERT_TRUE(chips.addChip("gpiochip0", "zynq_gpio", 16));
    // Eight lines give valid offsets 0 to 7; the failure cases use offset 8 as the first one
    // beyond the chip.
    ASSERT_TRUE(chips.addChip("gpiochip5", "axi_gpio_cs", 8));
    ASSERT_TRUE(chips.nameLine("gpiochip0", 3, "gyro_0_enable"));
    ASSERT_TRUE(chips.nameLine("gpiochip5", 6, "pl_status"));
  }
  // The seam and the chips are process-wide state: left as they are, they would carry one test's
  // requested lines and levels into the next.
  void TearDown() override {
    gpioseam::setSeam(nullptr);
    chips.reset();
  }

  SimulatedGpioChips& chips = SimulatedGpioChips::instance();
  LinuxLibgpioIF gpioIF{GPIO_IF_ID};
  // Cookies live as long as the interface.
  std::vector<std::unique_ptr<GpioCookie>> cookies;

  // The fixture keeps ownership. The returned pointer stays valid when more cookies are added,
  // because a growing vector moves the unique_ptrs and not the cookies they point to.
  GpioCookie* newCookie() {
    cookies.push_back(std::make_unique<GpioCookie>());
    return cookies.back().get();
  }
};

}  // namespace

// One cookie carries five definitions: by chip, by label, two by line name, and a callback. A
// single addGpios configures them, and the calls afterwards look the same whichever kind stands
// behind the id.
TEST_F(LinuxLibgpioIFTest, EveryKindIsConfiguredAndAnswersById) {
  std::vector<CallbackCall> calls;
  GpioCookie* cookie = newCookie();
  ASSERT_EQ(cookie->addGpio(1, new GpiodRegularByChip("gpiochip0", 7, "cs_a", Direction::OUT,
                                                      Levels::HIGH)),
            RESULT_OK);
  ASSERT_EQ(cookie->addGpio(2, new GpiodRegularByLabel("axi_gpio_cs", 2, "cs_b", Direction::OUT,
                                                       Levels::LOW)),
            RESULT_OK);
  ASSERT_EQ(cookie->addGpio(3, new GpiodRegularByLineName("gyro_0_enable", "gyro", Levels::HIGH)),
            RESULT_OK);
  // Given without a level, a named line is requested as an input; id 3 above passes a level and
  // becomes an output. The isOutput checks below hold both to this.
  ASSERT_EQ(cookie->addGpio(4, new GpiodRegularByLineName("pl_status", "status")), RESULT_OK);
  ASSERT_EQ(cookie->addGpio(5, new GpioCallback("decoder", Direction::OUT, Levels::HIGH,
                                                recordCall, &calls)),
            RESULT_OK);
  ASSERT_EQ(gpioIF.addGpios(cookie), RESULT_OK);

  // Outputs stand at their initial level, requested under their consumer.
  EXPECT_EQ(chips.level("gpiochip0", 7), 1);
  EXPECT_EQ(chips.consumer("gpiochip0", 7), "cs_a");
  // The label axi_gpio_cs belongs to gpiochip5, so id 2 must turn up there at offset 2.
  EXPECT_EQ(chips.level("gpiochip5", 2), 0);
  EXPECT_TRUE(chips.isOutput("gpiochip0", 3));
  EXPECT_FALSE(chips.isOutput("gpiochip5", 6));
  EXPECT_EQ(chips.consumer("gpiochip5", 6), "status");
  // Configuring a callback GPIO already calls it once, as a write of its initial level: HIGH
  // arrives as 1.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, 5);
  EXPECT_EQ(calls[0].operation, gpio::GpioOperation::WRITE);
  EXPECT_EQ(calls[0].level, 1);

  EXPECT_EQ(gpioIF.pullLow(1), RESULT_OK);
  EXPECT_EQ(chips.level("gpiochip0", 7), 0);
  EXPECT_EQ(gpioIF.pullHigh(2), RESULT_OK);
  EXPECT_EQ(chips.level("gpiochip5", 2), 1);
  // Neither -5 here nor 42 further down is a logic level, so the variable shows whether a read has
  // stored anything in it.
  int level = -5;
  EXPECT_EQ(gpioIF.readGpio(2, &level), RESULT_OK);
  EXPECT_EQ(level, 1);
  ASSERT_TRUE(chips.setInputLevel("gpiochip5", 6, 1));
  EXPECT_EQ(gpioIF.readGpio(4, &level), RESULT_OK);
  EXPECT_EQ(level, 1);
  // An input cannot be driven.
  EXPECT_EQ(gpioIF.pullHigh(4), LinuxLibgpioIF::DRIVE_GPIO_FAILURE);

  // Callback GPIOs: writes pass the level, a read passes 99 and leaves the level alone.
  EXPECT_EQ(gpioIF.pullLow(5), RESULT_OK);
  level = 42;
  EXPECT_EQ(gpioIF.readGpio(5, &level), RESULT_OK);
  EXPECT_EQ(level, 42);
  // Index 0 is the call made during configuration, 1 is pullLow and 2 is readGpio.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].level, 0);
  EXPECT_EQ(calls[1].operation, gpio::GpioOperation::WRITE);
  EXPECT_EQ(calls[2].operation, gpio::GpioOperation::READ);
  EXPECT_EQ(calls[2].level, gpio::CALLBACK_READ_LEVEL);
  EXPECT_EQ(calls[2].args, &calls);
}

// Ids 10 to 12 stand on offsets 0 to 2 and act as address bits 0 to 2. The order of the level
// changes is checked as well as the final levels, since a decoder behind such lines would see each
// step in between.
TEST_F(LinuxLibgpioIFTest, RecordedLevelSequenceOfAGroupOfLines) {
  GpioCookie* cookie = newCookie();
  for (GpioId id = 10; id < 13; id++) {
    ASSERT_EQ(cookie->addGpio(id, new GpiodRegularByChip("gpiochip5", id - 10, "addr",
                                                         Direction::OUT, Levels::LOW)),
              RESULT_OK);
  }
  ASSERT_EQ(gpioIF.addGpios(cookie), RESULT_OK);
  // Drops whatever configuration recorded, so that the list begins with the first pull below.
  chips.clearChanges();
  // Address 5 (101), then address 2 (010).
  gpioIF.pullHigh(10);
  gpioIF.pullHigh(12);
  gpioIF.pullLow(10);
  gpioIF.pullHigh(11);
  gpioIF.pullLow(12);
  auto changes = chips.changes();
  std::vector<std::pair<unsigned, int>> seen;
  uint64_t last = 0;
  for (const auto& change : changes) {
    EXPECT_EQ(change.chip, "gpiochip5");
    // Not strictly greater: two changes in quick succession may carry the same time.
    EXPECT_GE(change.timeNs, last);
    last = change.timeNs;
    seen.emplace_back(change.offset, change.level);
  }
  std::vector<std::pair<unsigned, int>> expected{{0, 1}, {2, 1}, {0, 0}, {1, 1}, {2, 0}};
  EXPECT_EQ(seen, expected);
}

// The clash on id 1 must be found before anything of the second cookie is configured. Ids 0 and 2
// would be fine by themselves and lie on either side of the duplicate, so they show that neither a
// part before it nor a part after it slips through.
TEST_F(LinuxLibgpioIFTest, DuplicateIdRefusesTheWholeSecondCookie) {
  GpioCookie* first = newCookie();
  ASSERT_EQ(first->addGpio(1, new GpiodRegularByChip("gpiochip0", 1, "one", Direction::OUT,
                                                     Levels::LOW)),
            RESULT_OK);
  ASSERT_EQ(gpioIF.addGpios(first), RESULT_OK);

  std::vector<CallbackCall> calls;
  GpioCookie* second = newCookie();
  ASSERT_EQ(second->addGpio(0, new GpiodRegularByChip("gpiochip0", 8, "new", Direction::OUT,
                                                      Levels::HIGH)),
            RESULT_OK);
  ASSERT_EQ(second->addGpio(1, new GpiodRegularByChip("gpiochip0", 9, "dup", Direction::OUT,
                                                      Levels::HIGH)),
            RESULT_OK);
  ASSERT_EQ(second->addGpio(2, new GpioCallback("cb", Direction::OUT, Levels::HIGH, recordCall,
                                                &calls)),
            RESULT_OK);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(gpioIF.addGpios(second), LinuxLibgpioIF::GPIO_DUPLICATE_DETECTED);
  capture.stop();
  auto lines = logLines(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "LinuxLibgpioIF::checkForConflictsRegularGpio: Duplicate GPIO definition "
            "with ID 1 detected. Duplicate will be removed from map to add");
  // Nothing of the second cookie was configured or registered.
  EXPECT_EQ(chips.consumer("gpiochip0", 8), "");
  EXPECT_EQ(chips.consumer("gpiochip0", 9), "");
  // A configured callback would have been called with its initial level, so an empty record shows
  // that configuration did not reach id 2.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(gpioIF.pullHigh(0), LinuxLibgpioIF::UNKNOWN_GPIO_ID);
  EXPECT_EQ(gpioIF.pullHigh(2), LinuxLibgpioIF::UNKNOWN_GPIO_ID);
  // The first definition of id 1 stays.
  EXPECT_EQ(gpioIF.pullHigh(1), RESULT_OK);
  EXPECT_EQ(chips.level("gpiochip0", 1), 1);
}

// Id 4 is registered as a callback and then offered as a chip line. The return code is the same as
// for a duplicate of the same kind; only the log line tells the two apart.
TEST_F(LinuxLibgpioIFTest, DuplicateOfAnotherFamilySaysSo) {
  std::vector<CallbackCall> calls;
  GpioCookie* first = newCookie();
  ASSERT_EQ(first->addGpio(4, new GpioCallback("cb", Direction::OUT, Levels::HIGH, recordCall,
                                               &calls)),
            RESULT_OK);
  ASSERT_EQ(gpioIF.addGpios(first), RESULT_OK);
  GpioCookie* second = newCookie();
  ASSERT_EQ(second->addGpio(4, new GpiodRegularByChip("gpiochip0", 4, "x", Direction::OUT,
                                                      Levels::LOW)),
            RESULT_OK);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(gpioIF.addGpios(second), LinuxLibgpioIF::GPIO_DUPLICATE_DETECTED);
  capture.stop();
  auto lines = logLines(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "WARNING: LinuxLibgpioIF::checkForConflicts: ID already exists for different GPIO "
            "type 4. Removing duplicate from map to add");
}

// Each configuration failure: its lines, RESULT_FAILED, and nothing registered.
TEST_F(LinuxLibgpioIFTest, LinesThatCannotBeConfiguredFailTheCookie) {
  // The definition is handed to a cookie in the loop, so each case needs an allocation of its own.
  // The lines are the complete expected output, in order.
  struct Case {
    const char* name;
    GpioBase* gpio;
    std::vector<std::string> lines;
  };
  // The expected texts name GPIO ID 7 because the loop adds each failing definition under that id,
  // beside a good one under 6.
  std::vector<Case> cases;
  cases.push_back({"unknown line name", new GpiodRegularByLineName("no_such_line", "x"),
                   {"WARNING: LinuxLibgpioIF::parseFindeLineResult: Line with name no_such_line "
                    "does not exist"}});
  cases.push_back({"unknown chip",
                   new GpiodRegularByChip("gpiochip9", 0, "x", Direction::OUT, Levels::LOW),
                   {"WARNING: LinuxLibgpioIF::configureGpioByChip: Failed to open chip "
                    "gpiochip9. Gpio ID: 7"}});
  cases.push_back({"unknown label",
                   new GpiodRegularByLabel("nolabel", 0, "x", Direction::OUT, Levels::LOW),
                   {"WARNING: LinuxLibgpioIF::configureGpioByLabel: Failed to open gpio from gpio "
                    "group with label nolabel. Gpio ID: 7"}});
  cases.push_back({"line beyond the chip",
                   new GpiodRegularByChip("gpiochip5", 8, "x", Direction::OUT, Levels::LOW),
                   {"WARNING: LinuxLibgpioIF::configureRegularGpio: Failed to open line ",
                    "WARNING: GPIO ID: 7, line number: 8, chipname: gpiochip5",
                    "WARNING: Check if Linux GPIO configuration has changed. "}});
  // The kernel refuses a line another consumer holds: here the good line of the same cookie.
  cases.push_back({"line already requested",
                   new GpiodRegularByChip("gpiochip0", 15, "x", Direction::OUT, Levels::LOW),
                   {"WARNING: LinuxLibgpioIF::configureRegularGpio: Requesting line failed. "
                    "GPIO ID: 7, line number: 15, chipname: gpiochip0",
                    "WARNING: LinuxLibgpioIF::configureRegularGpio: gpiod_line_request error: "
                    "Device or resource busy"}});
  // The one case without a log line: the failure shows only in the return value.
  cases.push_back({"callback without function",
                   new GpioCallback("x", Direction::OUT, Levels::HIGH, nullptr, nullptr),
                   {}});
  // The constructor gets a valid direction and the field is overwritten afterwards, so that the
  // bad value is met by configuration.
  auto* badDirection = new GpiodRegularByChip("gpiochip0", 0, "x", Direction::OUT, Levels::LOW);
  badDirection->direction = static_cast<Direction>(7);
  cases.push_back({"invalid direction", badDirection,
                   {"ERROR: LinuxLibgpioIF::configureGpios: Invalid direction specified"}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpioCookie* cookie = newCookie();
    // A good line before the bad one: requested, but not registered.
    ASSERT_EQ(cookie->addGpio(6, new GpiodRegularByChip("gpiochip0", 15, "early",
                                                        Direction::OUT, Levels::HIGH)),
              RESULT_OK);
    ASSERT_EQ(cookie->addGpio(7, c.gpio), RESULT_OK);
    testsupport::CaptureStdout capture;
    EXPECT_EQ(gpioIF.addGpios(cookie), RESULT_FAILED);
    // Compared before the two pulls below, because pulling an unknown id prints a line of its own.
    EXPECT_EQ(logLines(capture.text()), c.lines);
    EXPECT_EQ(gpioIF.pullHigh(6), LinuxLibgpioIF::UNKNOWN_GPIO_ID);
    EXPECT_EQ(gpioIF.pullHigh(7), LinuxLibgpioIF::UNKNOWN_GPIO_ID);
    chips.reset();
    SetUp();
  }
}

// The type check goes on past the first bad entry, so one attempt reports both ids, and it comes
// before any line is requested.
TEST_F(LinuxLibgpioIFTest, InvalidTypeIsReportedForEveryEntry) {
  GpioCookie* cookie = newCookie();
  auto* none = new GpiodRegularByChip("gpiochip0", 0, "x", Direction::OUT, Levels::LOW);
  none->gpioType = gpio::GpioType::NONE;
  auto* weird = new GpiodRegularByChip("gpiochip0", 1, "y", Direction::OUT, Levels::LOW);
  weird->gpioType = static_cast<gpio::GpioType>(9);
  ASSERT_EQ(cookie->addGpio(1, none), RESULT_OK);
  ASSERT_EQ(cookie->addGpio(2, weird), RESULT_OK);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(gpioIF.addGpios(cookie), LinuxLibgpioIF::GPIO_TYPE_FAILURE);
  std::vector<std::string> expected{"WARNING: Invalid GPIO type detected for GPIO ID 1",
                                    "WARNING: Invalid GPIO type detected for GPIO ID 2"};
  EXPECT_EQ(logLines(capture.text()), expected);
  EXPECT_EQ(chips.consumer("gpiochip0", 0), "");

  // A type that names a class the definition is not of.
  GpioCookie* mismatch = newCookie();
  // The type field claims a chip line while the object is a callback. The interface must compare
  // the real class before using chip fields that this object does not have. The null args would
  // also break recordCall if it were called, so the refusal has to come first.
  auto* callbackAsLine = new GpioCallback("cb", Direction::OUT, Levels::HIGH, recordCall, nullptr);
  callbackAsLine->gpioType = gpio::GpioType::GPIOD_REGULAR_BY_CHIP;
  ASSERT_EQ(mismatch->addGpio(3, callbackAsLine), RESULT_OK);
  EXPECT_EQ(gpioIF.addGpios(mismatch), LinuxLibgpioIF::GPIO_TYPE_FAILURE);
}

// One capture spans the whole test, so the expected lines stand in the order of the failing calls;
// the addGpios that succeeds adds none. NO_GPIO is treated like any other unregistered id and is
// printed as 65535.
TEST_F(LinuxLibgpioIFTest, UnknownIdsAndFailingLines) {
  testsupport::CaptureStdout capture;
  int level = 0;
  EXPECT_EQ(gpioIF.pullLow(gpio::NO_GPIO), LinuxLibgpioIF::UNKNOWN_GPIO_ID);
  EXPECT_EQ(gpioIF.pullHigh(3), LinuxLibgpioIF::UNKNOWN_GPIO_ID);
  EXPECT_EQ(gpioIF.readGpio(3, &level), LinuxLibgpioIF::UNKNOWN_GPIO_ID);
  EXPECT_EQ(gpioIF.addGpios(nullptr), RESULT_FAILED);
  GpioCookie* cookie = newCookie();
  ASSERT_EQ(cookie->addGpio(8, new GpiodRegularByChip("gpiochip0", 2, "x", Direction::OUT,
                                                      Levels::LOW)),
            RESULT_OK);
  ASSERT_EQ(gpioIF.addGpios(cookie), RESULT_OK);
  // Switched on only after addGpios, so that the request of the line succeeds and the failure
  // belongs to the pull.
  ASSERT_TRUE(chips.failWrites("gpiochip0", 2, true));
  EXPECT_EQ(gpioIF.pullHigh(8), LinuxLibgpioIF::DRIVE_GPIO_FAILURE);
  std::vector<std::string> expected{
      "WARNING: LinuxLibgpioIF::pullLow: Unknown GPIO ID 65535",
      "WARNING: LinuxLibgpioIF::pullHigh: Unknown GPIO ID 3",
      "WARNING: LinuxLibgpioIF::readGpio: Unknown GPIOD ID 3",
      "ERROR: LinuxLibgpioIF::addGpios: Invalid cookie",
      "WARNING: LinuxLibgpioIF::driveGpio: Failed to pull GPIO with ID 8 to logic level 1",
  };
  EXPECT_EQ(logLines(capture.text()), expected);
}

// Needs no chips: a cookie accepts a definition without looking up its line, so the name "a"
// passes here. An unknown name is first noticed in addGpios.
TEST(GpioCookie, RefusesNullAndRepeatedIds) {
  GpioCookie cookie;
  testsupport::CaptureStdout capture;
  EXPECT_EQ(cookie.addGpio(1, nullptr), RESULT_FAILED);
  auto* first = new GpiodRegularByLineName("a", "x");
  // The refused null did not occupy id 1, so the id is still free.
  EXPECT_EQ(cookie.addGpio(1, first), RESULT_OK);
  // On the stack, so the test relies on a refused definition staying with its caller instead of
  // being deleted by the cookie.
  GpiodRegularByLineName second("b", "y");
  EXPECT_EQ(cookie.addGpio(1, &second), RESULT_FAILED);
  EXPECT_EQ(cookie.getGpioMap().at(1), first);
  std::vector<std::string> expected{"WARNING: GpioCookie::addGpio: gpioConfig is nullpointer",
                                    "WARNING: GpioCookie::addGpio: GPIO already exists in GPIO "
                                    "map "};
  EXPECT_EQ(logLines(capture.text()), expected);
}

// A Gpio binds an id to an interface, so its user pulls the line without naming either. The line
// starts LOW, which makes both pulls below a visible change.
TEST_F(LinuxLibgpioIFTest, GpioValueSwitchesItsLine) {
  GpioCookie* cookie = newCookie();
  ASSERT_EQ(cookie->addGpio(97, new GpiodRegularByLineName("gyro_0_enable", "enable",
                                                           Levels::LOW)),
            RESULT_OK);
  ASSERT_EQ(gpioIF.addGpios(cookie), RESULT_OK);
  Gpio enable(97, &gpioIF);
  EXPECT_EQ(enable.pullHigh(), RESULT_OK);
  EXPECT_EQ(chips.level("gpiochip0", 3), 1);
  EXPECT_EQ(enable.pullLow(), RESULT_OK);
  EXPECT_EQ(chips.level("gpiochip0", 3), 0);
  testsupport::CaptureStdout capture;
  // Without an interface the object can still be constructed and used: the pull returns
  // RESULT_FAILED. The error line names the constructor, so the capture starts before it, and the
  // pull must not add a second line.
  Gpio orphan(98, nullptr);
  EXPECT_EQ(orphan.pullHigh(), RESULT_FAILED);
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: Gpio::Gpio: Invalid GpioIF"}));
}
