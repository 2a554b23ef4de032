/*
 * Builds the bench on which the payload PCDU handler runs: eight simulated lines, a simulated SPI
 * bus with the converter model on it, a card directory and a switcher that records line levels.
 * SetUp works from the bottom up: lines exist before the GPIO interface takes them, and the
 * handler comes last because it needs pointers to the rest. Tests then drive it with reach and
 * read the lines back.
 */
#include "tests/mission/power/PlPcduRig.h"

#include "sim/plpcdu/PlPcduHostRun.h"
#include "tests/support/ManualUptime.h"

namespace plpcdutest {

namespace {
// The index is the line's offset on the chip, so this order must match the ids from FIRST_LINE
// upward.
const char* const LINE_NAMES[] = {"enable_plpcdu_vbat0", "enable_plpcdu_vbat1",
                                  "enable_plpcdu_dro",   "enable_plpcdu_x8",
                                  "enable_plpcdu_tx",    "enable_plpcdu_hpa",
                                  "enable_plpcdu_mpa",   "plpcdu_adc_chip_select"};
}

ReturnCode RecordingSwitcher::sendSwitchCommand(uint8_t switchNr, ReturnCode onOff) {
  // Taken before the command is forwarded, so the mask shows the levels at the moment of the
  // request.
  highLinesAtCommand.push_back(PlPcduRig::highLines());
  return SimPowerSwitcher::sendSwitchCommand(switchNr, onOff);
}

void PlPcduRig::SetUp() {
  DeviceHandlerRig::SetUp();
  bench = std::make_unique<testsupport::SpiSensorBench>();
  auto& chips = platform::SimulatedGpioChips::instance();
  ASSERT_TRUE(chips.addChip(CHIP, "plpcdu", 8));
  lineCookie = std::make_unique<GpioCookie>();
  for (unsigned int i = 0; i < 8; i++) {
    ASSERT_TRUE(chips.nameLine(CHIP, i, LINE_NAMES[i]));
    // Offset 7 is the chip select, active low, so it starts high and leaves the converter
    // unselected.
    ASSERT_EQ(lineCookie->addGpio(static_cast<GpioId>(FIRST_LINE + i),
                                  new GpiodRegularByChip(CHIP, i, "pl", gpio::Direction::OUT,
                                                         i == 7 ? gpio::Levels::HIGH
                                                                : gpio::Levels::LOW)),
              RESULT_OK);
  }
  ASSERT_EQ(bench->gpioIF.addGpios(lineCookie.get()), RESULT_OK);
  faultFile = cardDir.path() + "/plpcdu-faults";
  sim::plpcdu::followBoardLines(model, faultFile);
  model.attachTo(*bench->bus, "plpcdu-adc", platform::lineLow(CHIP, 7));
  auto spiCookie = std::make_unique<SpiCookie>(20, CS, plpcdu::COMMAND_BUFFER_SIZE, spi::MODE_3,
                                               976000);
  // Kept because release() below empties the unique_ptr, while the callback needs the finished
  // handler.
  cookie = spiCookie.get();
  card.prefix = cardDir.path() + "/mnt/sd0";
  cardDir.makeDir("mnt/sd0/conf");
  auto created = std::make_unique<TestPlPcdu>(HANDLER_ID, testsupport::SpiSensorBench::SPI_IF_ID,
                                              spiCookie.release(), &bench->gpioIF, &card,
                                              &plSwitcher, SWITCH_A, SWITCH_B, false, LINES);
  cookie->setCallbackMode(&plPcduSpiSendCallback, created.get());
  adopt(std::move(created));
  bench->forgetTraffic();
}

void PlPcduRig::TearDown() {
  DeviceHandlerRig::TearDown();
  bench.reset();
}

int PlPcduRig::level(GpioId id) {
  return platform::SimulatedGpioChips::instance().level(CHIP, id - FIRST_LINE);
}

int PlPcduRig::highLines() {
  int mask = 0;
  for (GpioId id = VBAT0; id <= MPA; id++) {
    // VBAT0 and DRO high give 1 + 4 = 5; the chip select is not counted.
    if (level(id) == 1) mask |= 1 << (id - FIRST_LINE);
  }
  return mask;
}

bool PlPcduRig::reach(Mode mode, Submode submode, int maxCycles) {
  sendMode(mode, submode);
  for (int i = 0; i < maxCycles; i++) {
    cycleAfterMs(500);
    if (pl().currentMode() == mode && pl().currentSubmode() == submode) {
      // Drains the replies to the mode command, so a test reads only later ones.
      replies();
      return true;
    }
  }
  return false;
}

}  // namespace plpcdutest
