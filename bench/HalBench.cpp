/*
 * Times a 16-byte SPI exchange and a 256-byte UART chunk twice each, once through the
 * communication interface classes and once by direct calls, and pairs the results for comparison.
 * The two SPI benchmarks share one rig, built on first use, in which a simulated bus carries bytes
 * to an endpoint that answers with their complement. The UART benchmarks each open a
 * pseudo-terminal of their own and read back what its device side sends. In every case the run
 * directory is settled before the path resolver is installed, and wrong data ends the measurement
 * with an error.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/BenchPairs.h"
#include "bench/support/SeamCalls.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/FixedPaths.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "hal/linux/uart/UartComIF.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedGpio.h"
#include "sim/framework/PtyDevice.h"

namespace {

// The buses' device files need a run directory; one for the whole benchmark process.
std::string benchRoot() {
  // The initializer runs on the first call only, so later callers get the same directory even if
  // the environment changes.
  static const std::string root = [] {
    const char* given = getenv("RUZA_ROOT");
    // An empty value counts as unset.
    if (given != nullptr && given[0] != '\0') return std::string(given);
    char dir[] = "/tmp/ruza-bench-XXXXXX";
    std::string made = mkdtemp(dir) != nullptr ? dir : "";
    // Exporting the path lets other code in this process that looks up RUZA_ROOT share the
    // directory. If mkdtemp failed, the value is empty, which the test above treats as unset.
    setenv("RUZA_ROOT", made.c_str(), 1);
    return made;
  }();
  return root;
}

// Shifts back the inverted command: the least a device can do with a transfer.
struct EchoDevice : platform::SpiDeviceEndpoint {
  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings&) override {
    // The complement is computed as an int, so the cast keeps the low byte: 0x03 becomes 0xFC.
    for (size_t i = 0; i < length; i++) rx[i] = static_cast<uint8_t>(~tx[i]);
  }
};

struct SpiRig {
  SpiRig() {
    benchRoot();
    FixedPaths::setResolver(platform::resolvePath);
    gpioseam::setSeam(&platform::SimulatedGpioChips::seam());
    devicefile::setSeam(&platform::SimulatedBuses::seam());
    platform::SimulatedGpioChips::instance().addChip("benchchip", "bench", 1);
    bus = platform::SimulatedBuses::instance().addSpiBus("/dev/spi-bench");
    bus->attach("echo", platform::lineLow("benchchip", 0), &device);
    // The id 1 is the same number that the SPI cookie carries as its second argument; the two must
    // stay equal for the interface to drive this line.
    gpioCookie.addGpio(1, new GpiodRegularByChip("benchchip", 0, "cs", gpio::Direction::OUT,
                                                 gpio::Levels::HIGH));
    gpioIF.addGpios(&gpioCookie);
    spi.initializeInterface(&cookie);
  }
  platform::SimulatedSpiBus* bus = nullptr;
  EchoDevice device;
  GpioCookie gpioCookie;
  // Members are destroyed in reverse order, so the SPI interface, which holds a pointer to this
  // object, goes first.
  LinuxLibgpioIF gpioIF{0x49F00001};
  SpiComIF spi{0x49F00002, "/dev/spi-bench", &gpioIF};
  SpiCookie cookie{0, 1, 64, 3, 1000000};
};

SpiRig& spiRig() {
  // Google Benchmark may call a benchmark function several times; the static keeps the chip and
  // the bus from being registered again.
  static SpiRig rig;
  return rig;
}

bool checkEcho(const uint8_t* tx, const uint8_t* rx, size_t length) {
  for (size_t i = 0; i < length; i++) {
    // Without the cast the comparison would be against a negative int such as -4 for 0x03, and no
    // byte could match.
    if (rx[i] != static_cast<uint8_t>(~tx[i])) return false;
  }
  return true;
}

// One 16-byte exchange through the interface: lock, mode and speed, chip select on the
// simulated lines, the transfer through the seam into the model, chip select off, unlock.
void BM_SpiTransferThroughComIF(benchmark::State& state) {
  SpiRig& rig = spiRig();
  uint8_t command[16];
  for (size_t i = 0; i < sizeof(command); i++) command[i] = static_cast<uint8_t>(i * 3);
  for (auto _ : state) {
    rig.spi.sendMessage(&rig.cookie, command, sizeof(command));
    uint8_t* reply = nullptr;
    size_t size = 0;
    rig.spi.readReceivedMessage(&rig.cookie, &reply, &size);
    // The size is compared first, so checkEcho is not reached with the null pointer or a reply of
    // another length.
    if (size != sizeof(command) || !checkEcho(command, reply, size)) {
      state.SkipWithError("wrong reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  // The simulated bus keeps a bounded record; it must not fill up between runs.
  rig.bus->clearTransfers();
  platform::SimulatedGpioChips::instance().clearChanges();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpiTransferThroughComIF);

// The baseline: the same transfer through the seam on a kept descriptor, between the chip
// select's two line writes.
void BM_SpiTransferBareCall(benchmark::State& state) {
  // The rig comes first because it installs the resolver and the seams that the kept device below
  // depends on.
  SpiRig& rig = spiRig();
  const seamcalls::KeptSpiDevice device(FixedPaths::resolve("/dev/spi-bench"), "benchchip", 0);
  if (!device.ready()) return state.SkipWithError("no kept descriptor or chip select line");
  uint8_t command[16];
  for (size_t i = 0; i < sizeof(command); i++) command[i] = static_cast<uint8_t>(i * 3);
  uint8_t reply[16];
  spi_ioc_transfer transfer{};
  // spidev takes buffer addresses as integers. Both buffers outlive the loop, so one descriptor
  // serves every iteration.
  transfer.tx_buf = reinterpret_cast<uintptr_t>(command);
  transfer.rx_buf = reinterpret_cast<uintptr_t>(reply);
  transfer.len = sizeof(command);
  for (auto _ : state) {
    if (!device.transfer(transfer) || !checkEcho(command, reply, sizeof(reply))) {
      state.SkipWithError("wrong reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  rig.bus->clearTransfers();
  platform::SimulatedGpioChips::instance().clearChanges();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpiTransferBareCall);

constexpr size_t UART_CHUNK = 256;

std::vector<uint8_t> uartPattern() {
  std::vector<uint8_t> bytes(UART_CHUNK);
  // With 256 bytes each value occurs once and equals its position, so a single byte shows where in
  // the chunk it belongs.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// 256 bytes from the device side of a pseudo-terminal into the interface's reply buffer.
void BM_UartBytesThroughComIF(benchmark::State& state) {
  benchRoot();
  FixedPaths::setResolver(platform::resolvePath);
  sim::PtyDevice device;
  if (!device.open("/dev/ul-bench")) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  UartComIF uart(0x49F00003);
  UartCookie cookie(0x49F00004, "/dev/ul-bench", UartBaudRate::RATE_115200, UART_CHUNK);
  cookie.setNoFixedSizeReply();
  uart.initializeInterface(&cookie);
  std::vector<uint8_t> pattern = uartPattern();
  for (auto _ : state) {
    device.send(pattern);
    size_t got = 0;
    // The chunk may arrive in pieces. Each request asks only for the rest, and an empty read adds
    // 0 and leads to another request.
    while (got < UART_CHUNK) {
      uart.requestReceiveMessage(&cookie, UART_CHUNK - got);
      uint8_t* reply = nullptr;
      size_t size = 0;
      uart.readReceivedMessage(&cookie, &reply, &size);
      // Only the first byte of each piece is checked. If 100 bytes came first, the next piece must
      // begin with pattern[100], which is 100.
      if (size > 0 && reply[0] != pattern[got]) {
        state.SkipWithError("bytes out of order");
        // A break would leave only the inner loop, so the function returns.
        return;
      }
      got += size;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UART_CHUNK));
}
BENCHMARK(BM_UartBytesThroughComIF);

// The baseline: the same bytes with raw write and read on the same kind of pseudo-terminal.
void BM_UartBytesRawReadWrite(benchmark::State& state) {
  benchRoot();
  FixedPaths::setResolver(platform::resolvePath);
  sim::PtyDevice device;
  if (!device.open("/dev/ul-bench-raw")) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // O_NOCTTY keeps the terminal from becoming the process's controlling terminal, and O_NONBLOCK
  // makes an empty read return at once.
  int fd = open(device.slaveName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  std::vector<uint8_t> pattern = uartPattern();
  std::vector<uint8_t> buffer(UART_CHUNK);
  for (auto _ : state) {
    device.send(pattern);
    size_t got = 0;
    while (got < UART_CHUNK) {
      ssize_t n = read(fd, buffer.data() + got, UART_CHUNK - got);
      // An empty non-blocking read gives -1, which must not be added to the unsigned count.
      if (n > 0) got += static_cast<size_t>(n);
    }
    if (memcmp(buffer.data(), pattern.data(), UART_CHUNK) != 0) {
      state.SkipWithError("bytes changed");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UART_CHUNK));
}
BENCHMARK(BM_UartBytesRawReadWrite);

// The strings repeat the names registered with BENCHMARK, measured benchmark first and baseline
// second, so renaming a function means changing them too.
RUZA_BENCH_PAIR("BM_SpiTransferThroughComIF", "BM_SpiTransferBareCall");
RUZA_BENCH_PAIR("BM_UartBytesThroughComIF", "BM_UartBytesRawReadWrite");

}  // namespace
