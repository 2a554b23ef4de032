#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bench/startup/RawSlots.h"
#include "bench/startup/RawThreadWork.h"
#include "hal/csp/csp.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/UnixFileGuard.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "mission/power/GomspaceParamTables.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/objectIds.h"

// Exit codes of this half: 9-19 and 50-69 (the file half has its own).
namespace rawwork {

namespace {

// The battery's steps that exchange.
constexpr uint8_t BATTERY_SEND_STEP = 1;
constexpr uint8_t BATTERY_REPLY_REQUEST_STEP = 3;
constexpr uint8_t BATTERY_READ_STEP = 4;

// The battery's normal-mode exchange at its steps of I2C_PST (-1: none), as the interface makes
// it: at the send step the target's selection and the one-byte housekeeping request, at the
// reply request the selection and the 23-byte read, at the read step the reply's check. The
// handler's constants are repeated here: the raw side must not call the handler's code.
void batteryExchange(int step) {
  constexpr uintptr_t ADDRESS = 0x07;
  constexpr uint8_t GET_HOUSEKEEPING = 0x09;
  constexpr size_t REPLY_LENGTH = 23;
  static const DeviceFileSeam& seam = devicefile::seam();
  static const int fd = openDeviceFileQuietly("/dev/i2c-kelu", O_RDWR | O_CLOEXEC, seam);
  static uint8_t reply[REPLY_LENGTH];
  static ssize_t replyLength = -1;
  if (fd < 0) _exit(9);
  switch (step) {
    case BATTERY_SEND_STEP:
      if (seam.ioctl(fd, I2C_SLAVE, reinterpret_cast<void*>(ADDRESS)) < 0 ||
          seam.write(fd, &GET_HOUSEKEEPING, 1) != 1) {
        _exit(10);
      }
      break;
    case BATTERY_REPLY_REQUEST_STEP:
      if (seam.ioctl(fd, I2C_SLAVE, reinterpret_cast<void*>(ADDRESS)) < 0) _exit(10);
      replyLength = seam.read(fd, reply, REPLY_LENGTH);
      break;
    case BATTERY_READ_STEP: {
      // The whole reply, no error reported; its big-endian fields taken out as the handler takes
      // them into its set.
      if (replyLength != static_cast<ssize_t>(REPLY_LENGTH) || reply[1] != 0) _exit(11);
      static uint16_t fields[(REPLY_LENGTH - 2) / 2];
      uint32_t sum = 0;
      for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); i++) {
        fields[i] = static_cast<uint16_t>(reply[2 + 2 * i] << 8 | reply[3 + 2 * i]);
        sum += fields[i];
      }
      keep(sum);
      replyLength = -1;
      break;
    }
    default:
      break;
  }
}

// A line of the simulated board taken as the GPIO interface takes it: found by name, then
// requested as an input or as an output at its start level.
gpiod_line* requestLine(const char* name, const std::string& consumer, bool output, int level) {
  const GpiodSeam& gpio = gpioseam::seam();
  char chip[32];
  unsigned int offset = 0;
  if (gpio.ctxlessFindLine(name, chip, sizeof(chip), &offset) != 1) fail(50, "line not found");
  gpiod_chip* handle = gpio.chipOpenByName(chip);
  gpiod_line* line = handle != nullptr ? gpio.chipGetLine(handle, offset) : nullptr;
  const int requested = line == nullptr ? -1
                        : output        ? gpio.lineRequestOutput(line, consumer.c_str(), level)
                                        : gpio.lineRequestInput(line, consumer.c_str());
  if (requested < 0) fail(50, "line not requested");
  return line;
}

void writeLine(gpiod_line* line, int level) {
  if (gpioseam::seam().lineSetValue(line, level) < 0) fail(51, "line not written");
}

// The board's lines as ruza's start-up leaves them, so that the main bus's devices see the
// same selects: every named line of the factory's GPIO groups (and the solar array deployment's,
// which its handler registers) at its start level, the chip-select decoders' lines at theirs,
// then the decoders released, as the interface writes each decoder chip select's start level.
// Returns the lines by name.
std::map<std::string, gpiod_line*> takeStartupLines() {
  std::map<std::string, gpiod_line*> lines;
  std::vector<const gpioGroups::GpioGroup*> groups(gpioGroups::allGroups().begin(),
                                                   gpioGroups::allGroups().end());
  groups.push_back(&gpioGroups::SOLAR_ARRAY_DEPLOYMENT);
  for (const gpioGroups::GpioGroup* group : groups) {
    for (const gpioGroups::GpioRow& row : group->rows) {
      if (row.lineName == nullptr) continue;
      // The GPIO interface names a line's consumer by its text or its owner's object id.
      char owner[16];
      snprintf(owner, sizeof(owner), "0x%x", row.owner);
      lines[row.lineName] =
          requestLine(row.lineName, row.consumer != nullptr ? row.consumer : owner,
                      row.direction == gpio::Direction::OUT, static_cast<int>(row.level));
    }
  }
  // The decoders' address and enable lines, as the factory's decoder set-up declares them.
  const struct {
    const char* name;
    const char* consumer;
    int level;
  } decoderLines[] = {
      {"spi_mux_bit_0", "SPI Mux Bit 1", 1}, {"spi_mux_bit_1", "SPI Mux Bit 2", 1},
      {"spi_mux_bit_2", "SPI Mux Bit 3", 0}, {"spi_mux_bit_3", "SPI Mux Bit 4", 0},
      {"spi_mux_bit_4", "SPI Mux Bit 5", 0}, {"spi_mux_bit_5", "SPI Mux Bit 6", 0},
      {"en_rw_cs", "EN_RW_CS", 1},
  };
  for (const auto& line : decoderLines) {
    lines[line.name] = requestLine(line.name, line.consumer, true, line.level);
  }
  // The releases: the main bus's decoders at bits 0 and 1 high and bit 2 low, the wheels'
  // enable low.
  writeLine(lines["spi_mux_bit_0"], 1);
  writeLine(lines["spi_mux_bit_1"], 1);
  writeLine(lines["spi_mux_bit_2"], 0);
  writeLine(lines["en_rw_cs"], 0);
  return lines;
}

// A full-duplex transfer on the main SPI bus as its interface makes one: under the bus lock
// (a priority-inheriting mutex taken with a deadline), the device's mode and speed, a
// zero-length transfer that makes the controller take them, then the transfer between the
// chip select's low and high.
class SpiDevice {
 public:
  SpiDevice(const char* busFile, gpiod_line* chipSelect, uint8_t mode, uint32_t speedHz,
            uint32_t lockWaitMs)
      : seam(devicefile::seam()),
        fd(openDeviceFileQuietly(busFile, O_RDWR | O_CLOEXEC, seam)),
        chipSelect(chipSelect),
        mode(mode),
        speedHz(speedHz),
        lockWaitMs(lockWaitMs) {
    if (fd < 0) fail(52, "SPI bus file not opened");
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&busLock, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }

  void transfer(const uint8_t* out, uint8_t* in, size_t length) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    advance(deadline, static_cast<long>(lockWaitMs) * 1000000L);
    if (pthread_mutex_clocklock(&busLock, CLOCK_MONOTONIC, &deadline) != 0) {
      fail(53, "SPI bus lock not taken");
    }
    uint8_t modeArgument = mode;
    uint32_t speedArgument = speedHz;
    spi_ioc_transfer clockUpdate{};
    if (seam.ioctl(fd, SPI_IOC_WR_MODE, &modeArgument) < 0 ||
        seam.ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speedArgument) < 0 ||
        seam.ioctl(fd, SPI_IOC_MESSAGE(1), &clockUpdate) < 0) {
      fail(54, "SPI mode, speed or clock update refused");
    }
    spi_ioc_transfer message{};
    message.tx_buf = reinterpret_cast<uintptr_t>(out);
    message.rx_buf = reinterpret_cast<uintptr_t>(in);
    message.len = static_cast<uint32_t>(length);
    writeLine(chipSelect, 0);
    const int result = seam.ioctl(fd, SPI_IOC_MESSAGE(1), &message);
    writeLine(chipSelect, 1);
    pthread_mutex_unlock(&busLock);
    if (result < 0) fail(55, "SPI transfer failed");
  }

 private:
  const DeviceFileSeam& seam;
  const int fd;
  gpiod_line* const chipSelect;
  const uint8_t mode;
  const uint32_t speedHz;
  const uint32_t lockWaitMs;
  pthread_mutex_t busLock;
};

// The radiation sensor's MAX1227 in normal mode, the only device of MAIN_SPI that exchanges in
// an idle run (the others stay off): a conversion request with the RADFET powered in one period,
// the read of its results in the next; at the read step after a read, the RADFET off and the
// nine results taken out. Its cookie's and handler's constants, repeated.
class RadSensorExchange {
 public:
  RadSensorExchange(size_t wakes, const std::map<std::string, gpiod_line*>& lines)
      : sendWake(wakeOf("MAIN_SPI", objects::RAD_SENSOR, SEND_STEP)),
        readWake(wakeOf("MAIN_SPI", objects::RAD_SENSOR, READ_STEP)),
        chipSelect(lines.at("rad_sensor_chip_select")),
        radfet(lines.at("enable_radfet")),
        bus(BUS_FILE, chipSelect, MODE, SPEED_HZ, BUS_WAIT_MS) {
    if (sendWake >= wakes || readWake >= wakes) fail(56, "MAIN_SPI wakes do not match its slots");
    // The start-up transition's setup byte, once in the process's life.
    bus.transfer(&SETUP_BYTE, reply, 1);
  }

  void operator()(size_t wake) {
    if (wake == sendWake) {
      if (converting) {
        std::fill(out, out + READ_SIZE, READ_FILL_BYTE);
        bus.transfer(out, reply, READ_SIZE);
        readSent = true;
      } else {
        writeLine(radfet, 1);
        const uint8_t start[] = {RESET_FIFO_BYTE, CONVERSION_BYTE};
        bus.transfer(start, reply, sizeof(start));
      }
      converting = !converting;
    }
    if (wake == readWake && readSent) {
      readSent = false;
      writeLine(radfet, 0);
      // The bus fills a transfer no device answered with ones: this one must have reached the
      // converter.
      if (std::all_of(reply, reply + READ_SIZE, [](uint8_t byte) { return byte == 0xFF; })) {
        fail(64, "radiation sensor did not answer");
      }
      // Temperature, channels 0 and 1, two skipped, channels 4 to 7: big-endian counts.
      uint32_t sum = 0;
      for (size_t i = 0; i < READ_SIZE / 2; i++) {
        if (i == 3 || i == 4) continue;
        const auto count = static_cast<uint16_t>(reply[2 * i] << 8 | reply[2 * i + 1]);
        sum += i == 0 ? count & 0x0FFFU : count;
      }
      keep(sum);
    }
  }

 private:
  static constexpr uint8_t SEND_STEP = 1;
  static constexpr uint8_t READ_STEP = 4;
  static constexpr const char* BUS_FILE = "/dev/spi-main";
  static constexpr uint8_t MODE = SPI_MODE_3;
  static constexpr uint32_t SPEED_HZ = 976000;
  static constexpr uint32_t BUS_WAIT_MS = 120;
  static constexpr uint8_t SETUP_BYTE = 0x68;
  static constexpr uint8_t RESET_FIFO_BYTE = 0x18;
  static constexpr uint8_t CONVERSION_BYTE = 0xB9;
  static constexpr uint8_t READ_FILL_BYTE = 0xFF;
  static constexpr size_t READ_SIZE = 18;

  const size_t sendWake;
  const size_t readWake;
  gpiod_line* const chipSelect;
  gpiod_line* const radfet;
  SpiDevice bus;
  uint8_t out[READ_SIZE]{};
  uint8_t reply[READ_SIZE]{};
  bool converting = false;
  bool readSent = false;
};

// The CSP stack started as the power subsystem's interface starts it at its first
// registration; the simulated nodes join the bus at its first open.
void startCspStack() {
  constexpr uint8_t OWN_ADDRESS = 1;
  constexpr int BUFFER_COUNT = 10;
  constexpr int BUFFER_SIZE = 300;
  constexpr int BIT_RATE = 1000;
  if (csp_init(OWN_ADDRESS) != CSP_ERR_NONE ||
      csp_buffer_init(BUFFER_COUNT, BUFFER_SIZE) != CSP_ERR_NONE) {
    fail(57, "CSP not initialised");
  }
  csp_iface_t* can = csp_can_socketcan_init("can0", BIT_RATE, 0);
  if (can == nullptr || csp_route_set(CSP_DEFAULT_ROUTE, can, CSP_NODE_MAC) != CSP_ERR_NONE ||
      csp_route_start_task(500, 0) != CSP_ERR_NONE) {
    fail(57, "CSP interface or router not started");
  }
}

// One GomSpace node's housekeeping table, read whole through the remote parameter protocol
// (port 7) as the power handlers read it each period: the 10-byte get request with CRC-32 on a
// new connection, then the reply packets until the last one, each element stored in host order
// into the table's image; the bytes received must be the table's. The protocol's constants are
// repeated; the table descriptions are the devices' (rows of address, type and size).
struct TableRead {
  // The image lands in the node's reply buffer, of imageSize bytes.
  template <size_t N>
  TableRead(uint8_t node, const std::array<ParamTableRow, N>& table, size_t imageSize)
      : node(node), rows(table.data()), rowCount(N), image(imageSize, 0) {
    for (const ParamTableRow& row : table) {
      expected += (row.count == 0 ? 1U : row.count) * (2U + row.size);
    }
  }

  uint8_t node;
  const ParamTableRow* rows;
  size_t rowCount;
  size_t expected = 0;
  std::vector<uint8_t> image;

  const ParamTableRow* rowAt(uint16_t address) const {
    for (size_t r = 0; r < rowCount; r++) {
      const ParamTableRow& row = rows[r];
      if (address < row.address) continue;
      const size_t offset = address - row.address;
      const size_t elements = row.count == 0 ? 1U : row.count;
      if (row.size == 0 ? offset == 0 : offset % row.size == 0 && offset / row.size < elements) {
        return &row;
      }
    }
    return nullptr;
  }

  // The items of one reply packet; false at a malformed one.
  bool store(const uint8_t* items, size_t length) {
    size_t at = 0;
    while (at < length) {
      if (length - at < 2) return false;
      const auto address = static_cast<uint16_t>(items[at] << 8 | items[at + 1]);
      at += 2;
      const ParamTableRow* row = rowAt(address);
      if (row == nullptr || length - at < row->size || address + row->size > image.size()) {
        return false;
      }
      const bool swap = row->type <= rparam::TYPE_FLOAT &&
                        (row->size == 2 || row->size == 4 || row->size == 8) &&
                        std::endian::native == std::endian::little;
      uint8_t host[8];
      const size_t size = std::min<size_t>(row->size, sizeof(host));
      for (size_t i = 0; i < size; i++) host[i] = swap ? items[at + size - 1 - i] : items[at + i];
      std::memcpy(image.data() + address, host, size);
      at += row->size;
    }
    return true;
  }

  void read() {
    constexpr uint8_t PORT = 7;
    constexpr uint8_t ACTION_GET = 0x00;
    constexpr uint8_t ACTION_REPLY = 0x55;
    constexpr uint8_t TABLE_HK = 4;
    constexpr uint16_t CHECKSUM_FULL_TABLE = 0xB00B;
    constexpr size_t HEADER_SIZE = 10;
    constexpr uint32_t TIMEOUT_MS = 500;
    constexpr auto DEADLINE = std::chrono::milliseconds(100);
    csp_packet_t* request = csp_buffer_get(HEADER_SIZE);
    if (request == nullptr) fail(58, "no CSP buffer for a table request");
    csp_conn_t* conn = csp_connect(CSP_PRIO_HIGH, node, PORT, TIMEOUT_MS, CSP_O_CRC32);
    if (conn == nullptr) fail(59, "no CSP connection to a GomSpace node");
    const uint8_t header[HEADER_SIZE] = {ACTION_GET, TABLE_HK, 0, 0, CHECKSUM_FULL_TABLE >> 8,
                                         CHECKSUM_FULL_TABLE & 0xFF};
    std::memcpy(request->data, header, HEADER_SIZE);
    request->length = HEADER_SIZE;
    if (csp_send(conn, request, TIMEOUT_MS) != 1) fail(60, "table request not sent");
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    size_t received = 0;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      csp_packet_t* packet =
          left <= 0 ? nullptr
                    : csp_read(conn, std::min<uint32_t>(static_cast<uint32_t>(left), TIMEOUT_MS));
      if (packet == nullptr) fail(61, "GomSpace table reply not in time");
      const uint8_t* data = packet->data;
      if (packet->length < HEADER_SIZE) fail(62, "GomSpace table reply too short");
      const size_t held = packet->length - HEADER_SIZE;
      const auto length = static_cast<uint16_t>(data[2] << 8 | data[3]);
      const auto sequence = static_cast<uint16_t>(data[6] << 8 | data[7]);
      const auto total = static_cast<uint16_t>(data[8] << 8 | data[9]);
      received += length;
      if (length == 0 || received > expected || length > held) {
        fail(62, "GomSpace table reply of a wrong length");
      }
      if (data[0] == ACTION_REPLY && !store(data + HEADER_SIZE, length)) {
        fail(63, "GomSpace table reply not decoded");
      }
      csp_buffer_free(packet);
      if (sequence >= total) break;
    }
    csp_close(conn);
    if (received != expected) fail(62, "GomSpace table reply of a wrong length");
    keep(image[0] + image[image.size() - 1]);
  }
};

// The four GomSpace nodes' housekeeping reads at their send step of GS_PST_TASK, in the
// sequence's order. The nodes' addresses and reply buffers are the factory's.
class GomSpaceReads {
 public:
  explicit GomSpaceReads(size_t wakes) {
    startCspStack();
    const std::pair<ObjectId, TableRead> nodes[] = {
        {objects::P60DOCK_HANDLER, {4, gsparams::P60_HK, 412}},
        {objects::PDU1_HANDLER, {3, gsparams::PDU_HK, 318}},
        {objects::PDU2_HANDLER, {6, gsparams::PDU_HK, 318}},
        {objects::ACU_HANDLER, {2, gsparams::ACU_HK, 124}},
    };
    for (const auto& [handler, read] : nodes) {
      reads.emplace_back(wakeOf("GS_PST_TASK", handler, SEND_STEP), read);
      if (reads.back().first >= wakes) fail(56, "GS_PST_TASK wakes do not match its slots");
    }
  }

  void operator()(size_t wake) {
    for (auto& [at, read] : reads) {
      if (at == wake) read.read();
    }
  }

 private:
  static constexpr uint8_t SEND_STEP = 1;
  std::vector<std::pair<size_t, TableRead>> reads;
};

}  // namespace

const std::map<std::string, gpiod_line*>& startupLines() {
  static const std::map<std::string, gpiod_line*> lines = takeStartupLines();
  return lines;
}

Work busWorkOf(const std::string& task, size_t wakes) {
  if (task == "I2C_PST") {
    // The battery's steps laid on the wakes at which the sequence runs them.
    std::vector<int> stepAt(wakes, -1);
    for (uint8_t step : {BATTERY_SEND_STEP, BATTERY_REPLY_REQUEST_STEP, BATTERY_READ_STEP}) {
      const size_t wake = wakeOf("I2C_PST", objects::BPX_BATT_HANDLER, step);
      if (wake >= wakes) fail(12, "I2C_PST wakes do not match its slots");
      stepAt[wake] = step;
    }
    return [stepAt](size_t wake) { batteryExchange(stepAt[wake]); };
  }
  if (task == "MAIN_SPI") {
    // The lines and the bus file are taken at start-up, as ruza's interfaces take them.
    auto exchange = std::make_shared<RadSensorExchange>(wakes, startupLines());
    return [exchange](size_t wake) { (*exchange)(wake); };
  }
  if (task == "GS_PST_TASK") {
    // The stack and its threads start here, before the threads are counted, as ruza's start
    // during its objects' initialisation.
    auto reads = std::make_shared<GomSpaceReads>(wakes);
    return [reads](size_t wake) { (*reads)(wake); };
  }
  return {};
}

}  // namespace rawwork
