/*
 * Runs the factory's GPIO steps on simulated chips and compares the resulting lines with a table
 * kept here. The later cases drive the chip select decoders, whose selects share address lines,
 * and compare the recorded writes with sequences worked out from the id. The chip simulation is a
 * single shared instance, so the fixture resets it and adds the lines before each case. Since it
 * records every level change, a case clears the record just before the action it looks at.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "mission/comms/commsDefinitions.h"
#include "mission/obc/CoreController.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioCallbacks.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/objectIds.h"
#include "platform/RunRoot.h"
#include "platform/Seams.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedGpio.h"
#include "platform/SimulatedSpaceLink.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

using platform::SimulatedGpioChips;

// The board's GPIO table as the factory must declare it: id, line name, consumer, output,
// start level. Callback chip selects have no line name.
struct ExpectedLine {
  GpioId id;
  const char* lineName;
  // For many rows this is the object id of the owning handler as hex text, for the others a plain
  // label.
  const char* consumer;
  bool output;
  // The level once all factory steps have run, which for the decoder lines differs from one step
  // to the next.
  int level;
};

// Ids 27 to 54 and 69 to 72 are absent because they are decoder chip selects without a line of
// their own; callbackConsumers covers them.
const ExpectedLine BOARD_TABLE[] = {
    {0, "heater0", "0x444100a4", true, 0},
    {1, "heater1", "0x444100a4", true, 0},
    {2, "heater2", "0x444100a4", true, 0},
    {3, "heater3", "0x444100a4", true, 0},
    {4, "heater4", "0x444100a4", true, 0},
    {5, "heater5", "0x444100a4", true, 0},
    {6, "heater6", "0x444100a4", true, 0},
    {7, "heater7", "0x444100a4", true, 0},
    {10, "mgm_0_lis3_chip_select", "0x44120006", true, 1},
    {11, "mgm_1_rm3100_chip_select", "0x44120107", true, 1},
    {12, "gyro_0_adis_chip_select", "0x44120010", true, 1},
    {13, "gyro_1_l3g_chip_select", "0x44120111", true, 1},
    {14, "gyro_2_adis_chip_select", "0x44120212", true, 1},
    {15, "gyro_3_l3g_chip_select", "0x44120313", true, 1},
    {16, "mgm_2_lis3_chip_select", "0x44120208", true, 1},
    {17, "mgm_3_rm3100_chip_select", "0x44120309", true, 1},
    {18, "reset_gnss_0", "0x44130045", true, 1},
    {19, "reset_gnss_1", "0x44130045", true, 1},
    {20, "enable_gnss_0", "0x44130045", true, 0},
    {21, "enable_gnss_1", "0x44130045", true, 0},
    {22, "gnss_mux_select", "0x44130045", true, 0},
    {23, "enable_gyro_0", "0x44120010", true, 0},
    {24, "enable_gyro_2", "0x44120212", true, 0},
    // Decoder lines after the factory: disabled, then each chip select released.
    {55, "spi_mux_bit_0", "SPI Mux Bit 1", true, 1},
    {56, "spi_mux_bit_1", "SPI Mux Bit 2", true, 1},
    {57, "spi_mux_bit_2", "SPI Mux Bit 3", true, 0},
    {58, "spi_mux_bit_3", "SPI Mux Bit 4", true, 0},
    {59, "spi_mux_bit_4", "SPI Mux Bit 5", true, 0},
    {60, "spi_mux_bit_5", "SPI Mux Bit 6", true, 0},
    {61, "rad_sensor_chip_select", "0x443200a5", true, 1},
    {62, "enable_radfet", "0x443200a5", true, 0},
    {65, "enable_rw_1", "0x44120047", true, 0},
    {66, "enable_rw_2", "0x44120148", true, 0},
    {67, "enable_rw_3", "0x44120249", true, 0},
    {68, "enable_rw_4", "0x44120350", true, 0},
    {73, "en_rw_cs", "EN_RW_CS", true, 0},
    {89, "enable_plpcdu_vbat0", "PLPCDU_ENB_VBAT_0", true, 0},
    {90, "enable_plpcdu_vbat1", "PLPCDU_ENB_VBAT_1", true, 0},
    {91, "enable_plpcdu_dro", "PLPCDU_ENB_DRO", true, 0},
    {92, "enable_plpcdu_x8", "PLPCDU_ENB_X8", true, 0},
    {93, "enable_plpcdu_tx", "PLPCDU_ENB_TX", true, 0},
    {94, "enable_plpcdu_hpa", "PLPCDU_ENB_HPA", true, 0},
    {95, "enable_plpcdu_mpa", "PLPCDU_ENB_MPA", true, 0},
    {96, "plpcdu_adc_chip_select", "PLPCDU_ADC_CS", true, 1},
    {75, "papb_empty_signal_vc0", "PAPB VC0", false, 0},
    {76, "papb_busy_signal_vc0", "PAPB VC0", false, 0},
    {77, "papb_empty_signal_vc1", "PAPB VC 1", false, 0},
    {78, "papb_busy_signal_vc1", "PAPB VC 1", false, 0},
    {79, "papb_empty_signal_vc2", "PAPB VC 2", false, 0},
    {80, "papb_busy_signal_vc2", "PAPB VC 2", false, 0},
    {81, "papb_empty_signal_vc3", "PAPB VC 3", false, 0},
    {82, "papb_busy_signal_vc3", "PAPB VC 3", false, 0},
    {83, "pdec_reset", "0x50000700", true, 0},
    {84, "tx_data_enable_ltc2872", "RS485 Transceiver", true, 0},
    {85, "tx_clock_enable_ltc2872", "RS485 Transceiver", true, 0},
    {86, "rx_data_enable_ltc2872", "RS485 Transceiver", true, 0},
    {87, "rx_clock_enable_ltc2872", "RS485 Transceiver", true, 0},
    {97, "enable_mpsoc_uart", "0x44330015", true, 1},
    {98, "enable_supv_uart", "0x44330016", true, 0},
};

// Temperature sensors and sun sensors are numbered from 0 but the wheels from 1, so the wheel base
// is 68 and wheel 1 has id 69. Id 45, for example, is "Chip select SUS 2".
std::map<GpioId, std::string> callbackConsumers() {
  std::map<GpioId, std::string> expected;
  for (int n = 0; n < 16; n++) expected[27 + n] = "Chip select RTD IC" + std::to_string(n);
  for (int n = 0; n < 12; n++) expected[43 + n] = "Chip select SUS " + std::to_string(n);
  for (int n = 1; n <= 4; n++) expected[68 + n] = "Chip select reaction wheel " + std::to_string(n);
  return expected;
}

// A line's offset on the board chip is its index in the name list. An unknown name records a
// failure and yields 0, so the caller carries on with the first line instead of an invalid offset.
unsigned offsetOf(const std::string& lineName) {
  for (unsigned i = 0; i < platform::BOARD_LINE_COUNT; i++) {
    if (lineName == platform::BOARD_LINE_NAMES[i]) return i;
  }
  ADD_FAILURE() << "no board line " << lineName;
  return 0;
}

// The reverse of offsetOf. An offset beyond the list gives "?", which then shows up as a mismatch
// in the compared writes.
std::string nameOf(unsigned offset) {
  return offset < platform::BOARD_LINE_COUNT ? platform::BOARD_LINE_NAMES[offset] : "?";
}

// The GPIO steps of produceObjects, in its order.
GpioIF* declareBoardLines() {
  // The pointers start as null and are filled by createCommunicationInterfaces, so that call has
  // to come first; each later step takes the GPIO interface from it.
  GpioIF* gpio = nullptr;
  UartComIF* uart = nullptr;
  SpiComIF* spiMain = nullptr;
  I2cComIF* i2c = nullptr;
  SpiComIF* spiRw = nullptr;
  ObjectFactory::createCommunicationInterfaces(&gpio, &uart, &spiMain, &i2c, &spiRw);
  // This has to stand before the steps that declare chip selects. Declaring one releases it, which
  // writes the same decoder lines, so a later disable would undo the released state.
  disableAllCsDecoders(gpio);
  ObjectFactory::createRadSensorComponent(gpio);
  ObjectFactory::createSunSensorComponents(gpio, spiMain, nullptr, "/dev/spi-main");
  ObjectFactory::createAcsBoardComponents(gpio, uart, nullptr);
  ObjectFactory::createHeaterComponents(gpio, nullptr);
  ObjectFactory::createPayloadPcduComponents(gpio, spiMain, nullptr);
  ObjectFactory::createRtdComponents("/dev/spi-main", gpio, nullptr, spiMain);
  ObjectFactory::createPlocComponents(gpio);
  ObjectFactory::createReactionWheelComponents(gpio, nullptr);
  ObjectFactory::createCcsdsComponents(gpio);
  return gpio;
}

class BoardGpio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chips outlive a case, so lines requested by the previous one must go before the names
    // are added again.
    chips.reset();
    ASSERT_TRUE(platform::addBoardGpioLines());
    ASSERT_TRUE(platform::addSpaceLinkLines());
  }

  // The decoder line writes since the last clear, as "name=level".
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& change : chips.changes()) {
      // The filter is by chip and not by line, so writes to any line of the board chip appear here
      // in their order; the GNSS reset case depends on that.
      if (change.chip == platform::BOARD_GPIO_CHIP) {
        out.push_back(nameOf(change.offset) + "=" + std::to_string(change.level));
      }
    }
    return out;
  }

  // The line of a table row: found by name, requested as its direction, at its level.
  void expectAsTable(const ExpectedLine& line, bool checkConsumer) const {
    char chip[32]{};
    unsigned offset = 0;
    // The lookup returns 1 when the name was found. The assertion leaves only this helper, so a
    // caller's loop still goes on to the next row.
    ASSERT_EQ(
        SimulatedGpioChips::seam().ctxlessFindLine(line.lineName, chip, sizeof(chip), &offset), 1)
        << line.lineName;
    if (checkConsumer) {
      EXPECT_EQ(chips.consumer(chip, offset), line.consumer) << line.id;
    }
    EXPECT_EQ(chips.isOutput(chip, offset), line.output) << line.id;
    EXPECT_EQ(chips.level(chip, offset), line.level) << line.id;
  }

  // Reads a line of the board chip only, by its name; a misspelt name fails the case through
  // offsetOf.
  int level(const char* lineName) const {
    return chips.level(platform::BOARD_GPIO_CHIP, offsetOf(lineName));
  }

  SimulatedGpioChips& chips = SimulatedGpioChips::instance();
};

}  // namespace

TEST_F(BoardGpio, FactoryDeclaresEveryLineOfTheTable) {
  testsupport::CaptureStdout capture;
  GpioIF* gpio = declareBoardLines();
  ASSERT_NE(gpio, nullptr);
  for (const ExpectedLine& line : BOARD_TABLE) {
    expectAsTable(line, true);
    // -1 is no valid level, so a read that reports success without setting the state is noticed.
    int state = -1;
    EXPECT_EQ(gpio->readGpio(line.id, &state), RESULT_OK) << line.id;
    EXPECT_EQ(state, line.level) << line.id;
  }
  // The rows of the callback chip selects carry the decoder callback and their labels.
  std::map<GpioId, std::string> callbacks = callbackConsumers();
  // Counts the callback rows that were met. Without it, a chip select missing from all groups
  // would simply never be checked.
  size_t found = 0;
  for (const gpioGroups::GpioGroup* group : gpioGroups::allGroups()) {
    for (const auto& row : group->rows) {
      auto expected = callbacks.find(row.id);
      if (expected == callbacks.end()) continue;
      found++;
      // With no line name there is nothing to request from a chip; driving such an id goes through
      // the decoder callback instead.
      EXPECT_EQ(row.lineName, nullptr) << row.id;
      EXPECT_EQ(gpioGroups::consumerOf(row), expected->second);
      EXPECT_EQ(gpio->pullHigh(row.id), RESULT_OK) << row.id;
    }
  }
  // 16 temperature sensors, 12 sun sensors and 4 wheels make 32 rows.
  EXPECT_EQ(found, callbacks.size());
  // Unused ids are not registered.
  for (GpioId unused : {25, 26, 63, 64, 74, 88}) {
    EXPECT_EQ(gpio->pullHigh(unused), LinuxLibgpioIF::UNKNOWN_GPIO_ID) << unused;
  }
  EXPECT_EQ(capture.text().find("Adding GPIOs failed"), std::string::npos) << capture.text();
}

TEST_F(BoardGpio, GroupOrderAndLabelsFollowTheFactory) {
  auto ids = [](const gpioGroups::GpioGroup& group) {
    std::vector<int> out;
    for (const auto& row : group.rows) out.push_back(row.id);
    return out;
  };
  // The vectors are compared with their order, which is not always numeric: in the payload group
  // 95 stands before 94, and the wheel selects stand before the wheel enables.
  EXPECT_EQ(ids(gpioGroups::ACS_BOARD),
            (std::vector<int>{12, 13, 14, 15, 10, 11, 16, 17, 18, 19, 23, 24, 20, 21, 22}));
  EXPECT_EQ(ids(gpioGroups::PL_PCDU), (std::vector<int>{89, 90, 91, 92, 93, 95, 94, 96}));
  EXPECT_EQ(ids(gpioGroups::REACTION_WHEELS), (std::vector<int>{69, 70, 71, 72, 65, 66, 67, 68}));
  EXPECT_STREQ(gpioGroups::ACS_BOARD.label, "ACS Board");
  EXPECT_STREQ(gpioGroups::RAD_SENSOR.label, "RAD sensor");
  EXPECT_STREQ(gpioGroups::SUN_SENSORS.label, "Sun Sensors");
  EXPECT_STREQ(gpioGroups::RTDS.label, "RTDs");
  EXPECT_STREQ(gpioGroups::PL_PCDU.label, "PL PCDU");
  EXPECT_STREQ(gpioGroups::PLOC_MPSOC.label, "PLOC MPSoC");
  EXPECT_STREQ(gpioGroups::REACTION_WHEELS.label, "RWs");
  // Heaters and the supervisor's serial-line enable: results ignored.
  EXPECT_EQ(gpioGroups::HEATERS.label, nullptr);
  EXPECT_EQ(gpioGroups::PLOC_SUPERVISOR.label, nullptr);
}

TEST_F(BoardGpio, MissingLineReportsItsGroupAndTheRestStands) {
  // An empty name makes the lookup of this line fail. It has to be taken away before the factory
  // runs, since the lines are looked up while they are declared.
  ASSERT_TRUE(chips.nameLine(platform::BOARD_GPIO_CHIP, offsetOf("enable_rw_3"), ""));
  testsupport::CaptureStdout capture;
  declareBoardLines();
  std::vector<std::string> lines = testsupport::logMessagesWithLevel(capture.text());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "ERROR: ObjectFactory: Adding GPIOs failed for RWs"),
      lines.end())
      << capture.text();
  size_t failures = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Adding GPIOs failed") != std::string::npos;
  });
  // A single report shows that one refused group does not pull the others down with it.
  EXPECT_EQ(failures, 1u);
  // The other groups stand.
  EXPECT_EQ(level("enable_radfet"), 0);
  EXPECT_EQ(level("reset_gnss_0"), 1);
}

TEST_F(BoardGpio, RefusedHeaterGroupPrintsNothing) {
  // One missing heater is enough to refuse the group. Its label is null, and that is what keeps
  // the failure out of the log, unlike the wheel group above.
  ASSERT_TRUE(chips.nameLine(platform::BOARD_GPIO_CHIP, offsetOf("heater4"), ""));
  testsupport::CaptureStdout capture;
  declareBoardLines();
  EXPECT_EQ(capture.text().find("Adding GPIOs failed"), std::string::npos) << capture.text();
}

namespace {

// The writes of one select, from the decoder tables: address bits 0, 1, 2, then the enables.
std::vector<std::string> selectWrites(GpioId id) {
  unsigned address = 0;
  std::vector<std::string> enables;
  if (id >= 27 && id <= 34) {
    // The numbering runs backwards: id 27 gives address 7 and id 34 gives 0.
    address = 7 - (id - 27);
    enables = {"spi_mux_bit_0=0", "spi_mux_bit_1=1", "spi_mux_bit_2=0"};
  } else if (id >= 35 && id <= 42) {
    // Again backwards over the second eight: id 35 gives 15 - 8 = 7 and id 42 gives 0. Here bit 2
    // is written ahead of bits 0 and 1.
    address = 15 - (id - 27);
    enables = {"spi_mux_bit_2=1", "spi_mux_bit_0=0", "spi_mux_bit_1=1"};
  } else if (id >= 43 && id <= 48) {
    // The sun sensors count upwards, six to a decoder: ids 43 to 48 give addresses 0 to 5.
    address = id - 43;
    enables = {"spi_mux_bit_0=1", "spi_mux_bit_1=0", "spi_mux_bit_2=0"};
  } else if (id >= 49 && id <= 54) {
    // Starts over for the second six, so id 49 gives 0 and id 54 gives 5; only bit 2 among the
    // enables differs from the first six.
    address = id - 43 - 6;
    enables = {"spi_mux_bit_0=1", "spi_mux_bit_1=0", "spi_mux_bit_2=1"};
  } else {
    address = id - 69;
    enables = {"en_rw_cs=1"};
  }
  // The lowest address bit goes to spi_mux_bit_3. Address 5 is binary 101 and gives 1, 0, 1 on
  // bits 3, 4 and 5.
  std::vector<std::string> out = {"spi_mux_bit_3=" + std::to_string(address & 1),
                                  "spi_mux_bit_4=" + std::to_string((address >> 1) & 1),
                                  "spi_mux_bit_5=" + std::to_string((address >> 2) & 1)};
  out.insert(out.end(), enables.begin(), enables.end());
  return out;
}

// The main bus selects all end in the same idle state, 1, 1, 0 on bits 0 to 2, but ids 35 to 42
// reach it in another order. A wheel only drops its own enable. The address lines are left as they
// are in each case.
std::vector<std::string> releaseWrites(GpioId id) {
  if (id >= 35 && id <= 42) return {"spi_mux_bit_0=1", "spi_mux_bit_2=0", "spi_mux_bit_1=1"};
  if (id >= 69) return {"en_rw_cs=0"};
  return {"spi_mux_bit_0=1", "spi_mux_bit_1=1", "spi_mux_bit_2=0"};
}

}  // namespace

TEST_F(BoardGpio, EveryDecoderChipSelectWritesItsPattern) {
  testsupport::CaptureStdout capture;
  GpioIF* gpio = declareBoardLines();
  std::vector<GpioId> ids;
  for (GpioId id = 27; id <= 54; id++) ids.push_back(id);
  for (GpioId id = 69; id <= 72; id++) ids.push_back(id);
  // Each select is released before the next one, so every pass starts from a free decoder.
  for (GpioId id : ids) {
    chips.clearChanges();
    ASSERT_EQ(gpio->pullLow(id), RESULT_OK);
    EXPECT_EQ(writes(), selectWrites(id)) << id;
    chips.clearChanges();
    ASSERT_EQ(gpio->pullHigh(id), RESULT_OK);
    EXPECT_EQ(writes(), releaseWrites(id)) << id;
  }
  // The cases written out: RTD 0, sun sensor 11, wheel 4.
  chips.clearChanges();
  // Written as literals so that a mistake in selectWrites cannot hide behind the same mistake in
  // the decoder code. The addresses are 7, 5 and 3, which is 111, 101 and, lowest bit first, 110.
  gpio->pullLow(27);
  EXPECT_EQ(writes(),
            (std::vector<std::string>{"spi_mux_bit_3=1", "spi_mux_bit_4=1", "spi_mux_bit_5=1",
                                      "spi_mux_bit_0=0", "spi_mux_bit_1=1", "spi_mux_bit_2=0"}));
  gpio->pullHigh(27);
  chips.clearChanges();
  gpio->pullLow(54);
  EXPECT_EQ(writes(),
            (std::vector<std::string>{"spi_mux_bit_3=1", "spi_mux_bit_4=0", "spi_mux_bit_5=1",
                                      "spi_mux_bit_0=1", "spi_mux_bit_1=0", "spi_mux_bit_2=1"}));
  gpio->pullHigh(54);
  chips.clearChanges();
  gpio->pullLow(72);
  EXPECT_EQ(writes(), (std::vector<std::string>{"spi_mux_bit_3=1", "spi_mux_bit_4=1",
                                                "spi_mux_bit_5=0", "en_rw_cs=1"}));
  chips.clearChanges();
  gpio->pullHigh(72);
  EXPECT_EQ(writes(), (std::vector<std::string>{"en_rw_cs=0"}));
}

TEST_F(BoardGpio, StartUpLeavesEveryDecoderReleased) {
  testsupport::CaptureStdout capture;
  declareBoardLines();
  // The same idle state that releaseWrites ends in, so no device is selected before the first
  // transfer.
  EXPECT_EQ(level("spi_mux_bit_0"), 1);
  EXPECT_EQ(level("spi_mux_bit_1"), 1);
  EXPECT_EQ(level("spi_mux_bit_2"), 0);
  EXPECT_EQ(level("en_rw_cs"), 0);
}

TEST_F(BoardGpio, ReadsInvalidIdsAndValuesDriveNothing) {
  testsupport::CaptureStdout capture;
  GpioIF* gpio = declareBoardLines();
  chips.clearChanges();
  // 7 is no level. The read of a chip select succeeds but leaves the value alone, as there is no
  // line behind it to read.
  int state = 7;
  EXPECT_EQ(gpio->readGpio(30, &state), RESULT_OK);
  EXPECT_EQ(state, 7);
  // 55 and 26 lie just outside the range of main bus selects, 27 to 54. The next two calls use a
  // valid id, one with a value that is neither 0 nor 1 and one without an interface.
  spiCsDecoderCallback(55, gpio::GpioOperation::WRITE, 0, gpio);
  spiCsDecoderCallback(26, gpio::GpioOperation::WRITE, 1, gpio);
  spiCsDecoderCallback(30, gpio::GpioOperation::WRITE, 2, gpio);
  spiCsDecoderCallback(30, gpio::GpioOperation::WRITE, 0, nullptr);
  EXPECT_TRUE(writes().empty());
  std::vector<std::string> lines = testsupport::logMessagesWithLevel(capture.text());
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("DEBUG: spiCsDecoderCallback: Invalid gpio id 55")) << capture.text();
  EXPECT_TRUE(has("DEBUG: spiCsDecoderCallback: Invalid gpio id 26"));
  EXPECT_TRUE(has("DEBUG: spiCsDecoderCallback: Invalid value. Must be 0 or 1"));
  EXPECT_TRUE(
      has("DEBUG: spiCsDecoderCallback: No gpioComIF specified. Call initSpiCsDecoder "
          "to specify gpioComIF"));
}

// A select on the wheel bus while a main-bus device is selected waits for its release: the
// address under the selected sun sensor never moves.
TEST_F(BoardGpio, TwoBusesNeverMoveTheAddressUnderEachOther) {
  testsupport::CaptureStdout capture;
  GpioIF* gpio = declareBoardLines();
  // The outcome depends on thread timing, so a single round could pass by luck.
  for (int round = 0; round < 20; round++) {
    std::atomic<bool> mainSelected{false};
    std::atomic<bool> wheelSelected{false};
    std::atomic<bool> addressHeld{true};
    std::thread mainBus([&] {
      // Sun sensor 5 stays selected until the loop is done. The flag is set after the select has
      // returned, so the wheel thread starts only when the decoder is really held.
      gpio->pullLow(43 + 5);  // sun sensor 5: address 5
      mainSelected = true;
      for (int i = 0; i < 10; i++) {
        // Address 5 has to read 1, 0, 1 at every look, and the wheel's select must not have
        // returned in the meantime. The ten looks with their pauses give the other thread about
        // two milliseconds to get in the way.
        if (level("spi_mux_bit_3") != 1 || level("spi_mux_bit_4") != 0 ||
            level("spi_mux_bit_5") != 1 || wheelSelected) {
          addressHeld = false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      gpio->pullHigh(43 + 5);
    });
    while (!mainSelected) std::this_thread::yield();
    std::thread wheelBus([&] {
      gpio->pullLow(69 + 2);  // wheel 3: address 2
      wheelSelected = true;
      // By now the sun sensor has been released and the address has moved on to 2, which is 0 on
      // bit 3 and 1 on bit 4.
      EXPECT_EQ(level("spi_mux_bit_3"), 0);
      EXPECT_EQ(level("spi_mux_bit_4"), 1);
      EXPECT_EQ(level("en_rw_cs"), 1);
      gpio->pullHigh(69 + 2);
    });
    mainBus.join();
    wheelBus.join();
    EXPECT_TRUE(addressHeld) << "round " << round;
  }
  // The wheel waited and then got its turn; none of the rounds ran into the time-out.
  EXPECT_EQ(csDecoderLockTimeouts(), 0u);
}

TEST_F(BoardGpio, GnssResetPulsesTheChosenReceiver) {
  testsupport::CaptureStdout capture;
  GpioIF* gpio = declareBoardLines();
  GnssResetArgs args{gpio, 5};
  chips.clearChanges();
  uint8_t receiver1 = 0x02;
  // The reset line rests at 1, so a pulse is a low followed by a high, and the other receiver's
  // line does not appear in the record.
  EXPECT_EQ(resetGnssCallback(&receiver1, 1, &args), RESULT_OK);
  EXPECT_EQ(writes(), (std::vector<std::string>{"reset_gnss_1=0", "reset_gnss_1=1"}));
  chips.clearChanges();
  uint8_t receiver0[] = {0x00, 0x01};
  EXPECT_EQ(resetGnssCallback(receiver0, 2, &args), RESULT_OK);
  EXPECT_EQ(writes(), (std::vector<std::string>{"reset_gnss_0=0", "reset_gnss_0=1"}));
  chips.clearChanges();
  // No data, by length or by pointer, gives 0x3302, while missing arguments or a missing interface
  // give RESULT_FAILED. All are refused before a line is written.
  EXPECT_EQ(resetGnssCallback(receiver0, 0, &args), 0x3302);
  EXPECT_EQ(resetGnssCallback(nullptr, 1, &args), 0x3302);
  EXPECT_EQ(resetGnssCallback(receiver0, 1, nullptr), RESULT_FAILED);
  GnssResetArgs empty{nullptr, 5};
  EXPECT_EQ(resetGnssCallback(receiver0, 1, &empty), RESULT_FAILED);
  EXPECT_TRUE(writes().empty());
}

// A select that waits past the time-out for the other bus gives up: its device stays
// unselected, the address under the holder stays, and the give-up is reported once per tenfold.
TEST_F(BoardGpio, SelectGivesUpWhenTheOtherBusNeverReleases) {
  testsupport::CaptureStdout capture;
  GpioIF* gpio = declareBoardLines();
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  // The holder needs a thread of its own, because the select under test is made on the test thread
  // and has to find the decoder taken by somebody else.
  std::thread holder([&] {
    gpio->pullLow(43 + 5);  // sun sensor 5, address 5
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gpio->pullHigh(43 + 5);
  });
  while (!held) std::this_thread::yield();
  // Cleared after the holder has its device, so that its own select does not count as a write of
  // the wheel attempts.
  chips.clearChanges();
  for (int attempt = 0; attempt < 3; attempt++) {
    // The select fails, so the wheel's transfer fails instead of talking to nobody.
    EXPECT_EQ(gpio->pullLow(69), LinuxLibgpioIF::DRIVE_GPIO_FAILURE);  // wheel 1, address 0
    // Releasing a wheel that was never selected succeeds and writes nothing, so it cannot disturb
    // the holder's device either.
    EXPECT_EQ(gpio->pullHigh(69), RESULT_OK);
  }
  // Nothing written: the address stayed at 5 and the holder's device selected.
  EXPECT_TRUE(writes().empty());
  // Bits 3 and 5 are the ones that are high in address 5; wheel 1 with address 0 would have pulled
  // both low.
  EXPECT_EQ(level("spi_mux_bit_3"), 1);
  EXPECT_EQ(level("spi_mux_bit_5"), 1);
  // Every attempt is counted, even though only the first of the three is logged.
  EXPECT_EQ(csDecoderLockTimeouts(), 3u);
  done = true;
  // Joined before the record is cleared, so that the holder's release is complete and its writes
  // are not taken for the wheel's.
  holder.join();
  // Free again: the wheel is selected at once.
  chips.clearChanges();
  gpio->pullLow(69);
  EXPECT_EQ(writes(), selectWrites(69));
  gpio->pullHigh(69);
  std::vector<std::string> lines = testsupport::logMessagesWithLevel(capture.text());
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "ERROR: spiCsDecoderCallback: Decoder held by the other bus, chip select "
                       "69 not selected (1 times)"),
            1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Decoder held") != l.npos; }),
            1);
}

TEST_F(BoardGpio, MissingInterfacePlaceIsRefusedWithoutBuilding) {
  testsupport::CaptureStdout capture;
  GpioIF* gpio = nullptr;
  UartComIF* uart = nullptr;
  SpiComIF* spiMain = nullptr;
  SpiComIF* spiRw = nullptr;
  // The null in the place of the I2C interface is the only thing wrong with this call. The other
  // pointers have to stay null, so the check comes before anything is built, and exactly one
  // message is printed.
  ObjectFactory::createCommunicationInterfaces(&gpio, &uart, &spiMain, nullptr, &spiRw);
  EXPECT_EQ(gpio, nullptr);
  EXPECT_EQ(uart, nullptr);
  std::vector<std::string> lines = testsupport::logMessagesWithLevel(capture.text());
  EXPECT_EQ(lines, (std::vector<std::string>{"ERROR: ObjectFactory::createCommunicationInterfaces: "
                                             "Invalid passed ComIF pointer"}));
}

// Sets and reads a class-wide default, so neither the fixture's lines nor a handler object are
// needed.
TEST(ObjectFactoryStatics, DeviceHandlersFallBackOnThePcdu) {
  ObjectFactory::setStatics();
  EXPECT_EQ(DeviceHandlerBase::defaultPowerSwitcherId, 0x442000A1u);
}

// The real produceObjects on the simulated board (not a copy of its steps): afterwards every
// line of the table stands at its level, the decoders were disabled before the first chip
// select was released (so bits 0 and 1 end high, bit 2 and the wheel enable low), and the
// objects of the factory exist.
TEST_F(BoardGpio, RealProduceObjectsLeavesTheTableLevelsAndTheObjects) {
  HostRunRoot root;
  // The seams lead the platform calls to the simulation, so they are installed before the run root
  // is prepared and the hardware added. If one of these steps fails, the factory is not run at
  // all.
  platform::installSeams();
  ASSERT_TRUE(platform::prepareRunRoot());
  ASSERT_TRUE(platform::installSimulatedHardware());
  chips.clearChanges();
  testsupport::CaptureStdout capture;
  produceObjects(nullptr);
  // Capturing ends before the checks, so that their failure messages reach the real output; the
  // text collected so far can still be read below.
  capture.stop();
  for (const ExpectedLine& line : BOARD_TABLE) {
    expectAsTable(line, true);
  }
  // Each decoder line: requested at the table's level, then pulled low by the disable, and
  // only then written by the releases of the chip selects.
  std::vector<std::string> all = writes();
  // Gives the second recorded change of a line. The first is its request at the table's level, so
  // the second is the earliest write after it. With fewer than two changes the answer is "none",
  // which fails the comparison.
  auto firstAfterRequest = [&](const std::string& name) {
    std::vector<std::string> ofLine;
    for (const std::string& w : all) {
      if (w.rfind(name + "=", 0) == 0) ofLine.push_back(w);
    }
    return ofLine.size() >= 2 ? ofLine[1] : std::string("none");
  };
  // The disable writes 0 to all four lines. Bits 0 and 1 end at 1, so a 1 in second place would
  // mean that a chip select was released before the decoders had been disabled.
  for (const char* name : {"spi_mux_bit_0", "spi_mux_bit_1", "spi_mux_bit_2", "en_rw_cs"}) {
    EXPECT_EQ(firstAfterRequest(name), std::string(name) + "=0") << name;
  }
  ObjectManager* objects = ObjectManager::singleton();
  for (ObjectId id : {objects::GPIO_IF, objects::SPI_MAIN_COM_IF, objects::CORE_CONTROLLER,
                      objects::PCDU_HANDLER, objects::MGM_0_LIS3_HANDLER,
                      objects::MGM_1_RM3100_HANDLER, objects::MGM_2_LIS3_HANDLER,
                      objects::MGM_3_RM3100_HANDLER, objects::GYRO_1_L3G_HANDLER,
                      objects::GYRO_3_L3G_HANDLER, objects::PLPCDU_HANDLER,
                      objects::CCSDS_HANDLER}) {
    EXPECT_NE(objects->findObject(id), nullptr) << std::hex << id;
  }
  EXPECT_EQ(capture.text().find("Adding GPIOs failed"), std::string::npos) << capture.text();
}
