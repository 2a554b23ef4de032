/*
 * Measures one complete reading of the payload PCDU's converter, from the two-part SPI transfer to
 * the converted values, against the same work done with direct transfers. A shared rig connects a
 * converter model to a simulated bus, gives its channels known counts and prepares one command
 * buffer that both benchmarks send unchanged. Both decode the reply with the same functions and
 * check one channel and the temperature, so the difference between them lies in how the bytes are
 * transferred.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/support/BenchPairs.h"
#include "bench/support/SeamCalls.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/FixedPaths.h"
#include "hal/linux/gpio/GpioCookie.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "hal/devices/max1227.h"
#include "mission/power/PayloadPcduHandler.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedGpio.h"
#include "sim/sensors/Max1227Model.h"

namespace {

// The payload PCDU's converter model on a bus of its own, under a run directory of its own.
struct PlPcduRig {
  PlPcduRig() {
    // A run directory already named in the environment is kept; an empty value counts as unset.
    if (getenv("RUZA_ROOT") == nullptr || getenv("RUZA_ROOT")[0] == '\0') {
      char dir[] = "/tmp/ruza-bench-plpcdu-XXXXXX";
      if (mkdtemp(dir) != nullptr) setenv("RUZA_ROOT", dir, 1);
    }
    // The resolver and both seams are in place before the bus is added and the interface is
    // initialized.
    FixedPaths::setResolver(platform::resolvePath);
    gpioseam::setSeam(&platform::SimulatedGpioChips::seam());
    devicefile::setSeam(&platform::SimulatedBuses::seam());
    platform::SimulatedGpioChips::instance().addChip("plpcdubench", "bench", 1);
    bus = platform::SimulatedBuses::instance().addSpiBus("/dev/spi-plpcdu-bench");
    for (size_t c = 0; c < sim::Max1227Model::CHANNELS; c++) {
      // Each channel gets a count of its own, so a shifted channel shows up: channel 0 reads 1,
      // channel 1 reads 101 and channel 11 reads 1101.
      model.setChannelCount(c, static_cast<uint16_t>(100 * c + 1));
    }
    model.attachTo(*bus, "adc", platform::lineLow("plpcdubench", 0));
    // The id 96 must match the second argument of the SPI cookie. The line starts high, and the
    // model is attached to its low level.
    gpioCookie.addGpio(96, new GpiodRegularByChip("plpcdubench", 0, "cs", gpio::Direction::OUT,
                                                  gpio::Levels::HIGH));
    gpioIF.addGpios(&gpioCookie);
    spi.initializeInterface(&cookie);
    // The length is handed from the first builder to the second, so the temperature read follows
    // the channel conversions; the order of the calls fixes the layout of the reply that is
    // decoded later.
    size_t len = 0;
    adcBuildExternalConversionList(command, plpcdu::LAST_CHANNEL, len);
    adcBuildExternalTemperatureRead(command, len);
  }
  platform::SimulatedSpiBus* bus = nullptr;
  sim::Max1227Model model;
  GpioCookie gpioCookie;
  LinuxLibgpioIF gpioIF{0x49F00011};
  SpiComIF spi{0x49F00012, "/dev/spi-plpcdu-bench", &gpioIF};
  SpiCookie cookie{20, 96, 64, 3, 976000};
  uint8_t command[plpcdu::READ_CHANNELS_AND_TEMPERATURE_LENGTH]{};
};

PlPcduRig& rig() {
  // Both benchmarks and all their repetitions use this one instance, so the chip, the bus and the
  // model are set up once.
  static PlPcduRig r;
  return r;
}

// The handler's reading: both chunks under the bus lock with their chip selects, then the
// decode of counts and temperature and the conversion into volts and milliamperes.
void BM_PlPcduTwoPartTransferAndDecode(benchmark::State& state) {
  PlPcduRig& r = rig();
  std::array<uint16_t, plpcdu::NUM_CHANNELS> counts{};
  float temperature = 0;
  for (auto _ : state) {
    ReturnCode result = plpcdu::transferInTwoParts(
        &r.spi, &r.cookie, r.command, sizeof(r.command), plpcdu::FIRST_CHUNK_CHANNELS_AND_TEMPERATURE,
        plpcdu::READ_CHANNELS_AND_TEMPERATURE_LENGTH);
    uint8_t* reply = nullptr;
    size_t size = 0;
    r.spi.readReceivedMessage(&r.cookie, &reply, &size);
    plpcdu::decodeChannels(reply, size, true, counts, temperature);
    auto processed = plpcdu::processAdcCounts(counts);
    // Channel 11 was set to 100 * 11 + 1 = 1101. The exact float comparison works because 25.0 has
    // an exact binary form.
    if (result != RESULT_OK || counts[11] != 1101 || temperature != 25.0f) {
      state.SkipWithError("wrong reading");
      break;
    }
    benchmark::DoNotOptimize(processed);
  }
  r.bus->clearTransfers();
  platform::SimulatedGpioChips::instance().clearChanges();
}
BENCHMARK(BM_PlPcduTwoPartTransferAndDecode);

// Baseline: the same two parts through the seam on a kept descriptor, each between its chip
// select's line writes, and the same decode and conversion.
void BM_PlPcduBareSeamTransfer(benchmark::State& state) {
  // Building the rig first installs the resolver and the seams used by the kept device.
  PlPcduRig& r = rig();
  const seamcalls::KeptSpiDevice device(FixedPaths::resolve("/dev/spi-plpcdu-bench"),
                                       "plpcdubench", 0);
  if (!device.ready()) return state.SkipWithError("no kept descriptor or chip select line");
  uint8_t reply[plpcdu::READ_CHANNELS_AND_TEMPERATURE_LENGTH]{};
  // The second part is whatever the first leaves over, so the two always add up to the whole
  // reply.
  const size_t parts[2] = {plpcdu::FIRST_CHUNK_CHANNELS_AND_TEMPERATURE,
                           sizeof(reply) - plpcdu::FIRST_CHUNK_CHANNELS_AND_TEMPERATURE};
  std::array<uint16_t, plpcdu::NUM_CHANNELS> counts{};
  float temperature = 0;
  for (auto _ : state) {
    size_t offset = 0;
    bool ok = true;
    for (size_t part : parts) {
      spi_ioc_transfer transfer{};
      // SPI receives one byte for each byte sent, so the same offset applies to command and reply,
      // and the second part lands directly behind the first.
      transfer.tx_buf = reinterpret_cast<uintptr_t>(r.command + offset);
      transfer.rx_buf = reinterpret_cast<uintptr_t>(reply + offset);
      transfer.len = static_cast<uint32_t>(part);
      // The transfer stands before the && so that the second part is still sent after a failed
      // first one, while ok stays false.
      ok = device.transfer(transfer) && ok;
      offset += part;
    }
    plpcdu::decodeChannels(reply, sizeof(reply), true, counts, temperature);
    auto processed = plpcdu::processAdcCounts(counts);
    if (!ok || counts[11] != 1101 || temperature != 25.0f) {
      state.SkipWithError("wrong reading");
      break;
    }
    benchmark::DoNotOptimize(processed);
  }
  // The simulated bus and lines record what happens on them; clearing after the loop keeps one
  // run's records from adding to the next.
  r.bus->clearTransfers();
  platform::SimulatedGpioChips::instance().clearChanges();
}
BENCHMARK(BM_PlPcduBareSeamTransfer);

RUZA_BENCH_PAIR("BM_PlPcduTwoPartTransferAndDecode", "BM_PlPcduBareSeamTransfer");

}  // namespace
