/*
 * Turns a level written to a decoder chip select into writes on the shared address and enable
 * lines. A 0 finds the id's range, takes the decoder lock, sets the address and then the enable
 * lines; a 1 writes the release levels and gives the lock back. The lock and a per-thread flag
 * carry the state from one call to the next, so a select and its release must come from the same
 * thread. The GNSS reset at the end drives plain lines and does not touch the lock.
 */
#include "mission/startup/gpioCallbacks.h"

#include <atomic>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "hal/linux/gpio/GpioCookie.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"

namespace {

struct LineLevel {
  GpioId line;
  bool high;
};

// The chip selects of one decoder: their address and the enable lines written after it on a
// select, and the lines written on a release (the address lines keep their levels).
struct DecoderRange {
  // Both ends belong to the range, and it spans at most eight ids, so that the offset fits the
  // three address bits.
  GpioId first;
  GpioId last;
  bool addressDescending;  // address = 7 - offset, else the offset
  LineLevel select[3];
  size_t selectCount;
  LineLevel release[3];
  size_t releaseCount;
};

using namespace gpioIds;

constexpr LineLevel MAIN_RELEASE[] = {
    {SPI_MUX_BIT_0, true}, {SPI_MUX_BIT_1, true}, {SPI_MUX_BIT_2, false}};

// The ranges are 27-34, 35-42, 43-48, 49-54 and 69-72. They do not overlap, so the order of the
// rows does not affect the lookup. The four main bus rows release to the same levels and differ
// only in the order of the writes.
constexpr DecoderRange DECODERS[] = {
    {CS_RTD_0,
     CS_RTD_0 + 7,
     true,
     {{SPI_MUX_BIT_0, false}, {SPI_MUX_BIT_1, true}, {SPI_MUX_BIT_2, false}},
     3,
     {MAIN_RELEASE[0], MAIN_RELEASE[1], MAIN_RELEASE[2]},
     3},
    {CS_RTD_0 + 8,
     CS_RTD_15,
     true,
     {{SPI_MUX_BIT_2, true}, {SPI_MUX_BIT_0, false}, {SPI_MUX_BIT_1, true}},
     3,
     {{SPI_MUX_BIT_0, true}, {SPI_MUX_BIT_2, false}, {SPI_MUX_BIT_1, true}},
     3},
    {CS_SUS_0,
     CS_SUS_0 + 5,
     false,
     {{SPI_MUX_BIT_0, true}, {SPI_MUX_BIT_1, false}, {SPI_MUX_BIT_2, false}},
     3,
     {MAIN_RELEASE[0], MAIN_RELEASE[1], MAIN_RELEASE[2]},
     3},
    {CS_SUS_0 + 6,
     CS_SUS_11,
     false,
     {{SPI_MUX_BIT_0, true}, {SPI_MUX_BIT_1, false}, {SPI_MUX_BIT_2, true}},
     3,
     {MAIN_RELEASE[0], MAIN_RELEASE[1], MAIN_RELEASE[2]},
     3},
    {CS_RW_1, CS_RW_4, false, {{EN_RW_CS, true}}, 1, {{EN_RW_CS, false}}, 1},
};

constexpr GpioId ADDRESS_LINES[] = {SPI_MUX_BIT_3, SPI_MUX_BIT_4, SPI_MUX_BIT_5};

// Gives nullptr for an id outside the ranges, such as 55, an address or enable line itself; the
// callback turns that into RESULT_FAILED.
const DecoderRange* findDecoder(GpioId id) {
  for (const DecoderRange& range : DECODERS) {
    if (id >= range.first && id <= range.last) return &range;
  }
  return nullptr;
}

// Writes one line after the other in array order, so the order within a table row decides which
// levels occur in between.
void drive(GpioIF& gpio, const LineLevel* lines, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (lines[i].high) {
      gpio.pullHigh(lines[i].line);
    } else {
      gpio.pullLow(lines[i].line);
    }
  }
}

// The decoder lock. Held from a select to its release on the selecting thread; a release
// without a select (the start level, a second release) writes its lines and frees nothing.
MutexIF* decoderMutex() {
  static MutexIF* mutex = MutexFactory::singleton()->newMutex();
  return mutex;
}
// One flag per thread: it tells a release whether its own thread took the lock, which the mutex
// alone would not show.
thread_local bool holdsDecoder = false;
// Atomic because selects on different threads may count here while another thread reads the total.
std::atomic<uint32_t> lockTimeouts{0};

// A second select on the same thread without a release between them keeps the lock it has and only
// moves the lines; a single release then frees it.
bool takeDecoder(GpioId id) {
  if (holdsDecoder) return true;
  if (decoderMutex()->lock(LockWaitMode::WAIT_TIMEOUT, CS_DECODER_LOCK_TIMEOUT_MS) != RESULT_OK) {
    uint32_t count = ++lockTimeouts;
    // Once, then at every tenfold count: a stuck decoder must not flood the log.
    for (uint32_t mark = 1; mark <= count && mark != 0; mark *= 10) {
      if (mark == count) {
        errorStream << "spiCsDecoderCallback: Decoder held by the other bus, chip select " << id
                    << " not selected (" << count << " times)" << std::endl;
        break;
      }
      // Stops before the multiplication could wrap: the last mark that fits is 1000000000, and ten
      // times that exceeds 32 bits. A count of 20 passes the marks 1 and 10, ends at 100 and logs
      // nothing.
      if (mark > UINT32_MAX / 10) break;
    }
    return false;
  }
  holdsDecoder = true;
  return true;
}

// Without the flag check, a thread that never took the lock would unlock it under its holder.
void freeDecoder() {
  if (!holdsDecoder) return;
  holdsDecoder = false;
  decoderMutex()->unlock();
}

ReturnCode select(GpioIF& gpio, GpioId id, const DecoderRange& range) {
  // Without the lock no line is written, so the device selected by the other thread keeps its
  // address.
  if (!takeDecoder(id)) return LinuxLibgpioIF::DRIVE_GPIO_FAILURE;
  unsigned offset = id - range.first;
  // For CS_RTD_0 + 2 the offset is 2 and the address 7 - 2 = 5, binary 101: SPI_MUX_BIT_3 and
  // SPI_MUX_BIT_5 go high, SPI_MUX_BIT_4 low. CS_SUS_0 + 8 is offset 2 in its range and keeps
  // address 2.
  unsigned address = range.addressDescending ? 7 - offset : offset;
  for (size_t bit = 0; bit < 3; bit++) {
    if ((address >> bit) & 1U) {
      gpio.pullHigh(ADDRESS_LINES[bit]);
    } else {
      gpio.pullLow(ADDRESS_LINES[bit]);
    }
  }
  // The enable lines follow the address, so a decoder switched on here starts with the new address
  // and not with the previous one.
  drive(gpio, range.select, range.selectCount);
  return RESULT_OK;
}

void release(GpioIF& gpio, const DecoderRange& range) {
  if (holdsDecoder) {
    // Released before the unlock, so that the next select does not start while this device is
    // still enabled.
    drive(gpio, range.release, range.releaseCount);
    freeDecoder();
    return;
  }
  // Not selected by this thread (a select that gave up, the start level): the lines are written
  // only while no other select holds them, so the other bus's device stays selected.
  if (decoderMutex()->lock(LockWaitMode::TRY_ONCE, 0) != RESULT_OK) return;
  drive(gpio, range.release, range.releaseCount);
  decoderMutex()->unlock();
}

struct DecoderLine {
  GpioId id;
  const char* lineName;
  const char* consumer;
  gpio::Levels level;
};

// The first three start levels equal MAIN_RELEASE. The consumer texts count the bits from 1, while
// ids and line names count from 0.
constexpr DecoderLine DECODER_LINES[] = {
    {SPI_MUX_BIT_0, "spi_mux_bit_0", "SPI Mux Bit 1", gpio::Levels::HIGH},
    {SPI_MUX_BIT_1, "spi_mux_bit_1", "SPI Mux Bit 2", gpio::Levels::HIGH},
    {SPI_MUX_BIT_2, "spi_mux_bit_2", "SPI Mux Bit 3", gpio::Levels::LOW},
    {SPI_MUX_BIT_3, "spi_mux_bit_3", "SPI Mux Bit 4", gpio::Levels::LOW},
    {SPI_MUX_BIT_4, "spi_mux_bit_4", "SPI Mux Bit 5", gpio::Levels::LOW},
    {SPI_MUX_BIT_5, "spi_mux_bit_5", "SPI Mux Bit 6", gpio::Levels::LOW},
    {EN_RW_CS, "en_rw_cs", "EN_RW_CS", gpio::Levels::HIGH},
};

}  // namespace

ReturnCode spiCsDecoderCallback(GpioId gpioId, gpio::GpioOperation operation, int value,
                                void* args) {
  auto* gpio = static_cast<GpioIF*>(args);
  if (gpio == nullptr) {
    debugStream << "spiCsDecoderCallback: No gpioComIF specified. Call initSpiCsDecoder "
                << "to specify gpioComIF" << std::endl;
    return RESULT_FAILED;
  }
  // Decoder outputs cannot be read back.
  if (operation == gpio::GpioOperation::READ) {
    return RESULT_OK;
  }
  if (value != 0 && value != 1) {
    debugStream << "spiCsDecoderCallback: Invalid value. Must be 0 or 1" << std::endl;
    return RESULT_FAILED;
  }
  const DecoderRange* range = findDecoder(gpioId);
  if (range == nullptr) {
    debugStream << "spiCsDecoderCallback: Invalid gpio id " << gpioId << std::endl;
    return RESULT_FAILED;
  }
  if (value == 0) {
    return select(*gpio, gpioId, *range);
  }
  release(*gpio, *range);
  return RESULT_OK;
}

void initSpiCsDecoder(GpioIF* gpioComIF) {
  if (gpioComIF == nullptr) {
    debugStream << "initSpiCsDecoder: Invalid gpioComIF" << std::endl;
    return;
  }
  // Made here, on the main thread, before any chip select can move.
  decoderMutex();
  GpioCookie* cookie = gpioGroups::newCookie();
  for (const DecoderLine& line : DECODER_LINES) {
    auto* declaration = new GpiodRegularByLineName(line.lineName, line.consumer, line.level);
    // A declaration the cookie refused still belongs to this function, which frees it and goes on
    // with the next line.
    if (cookie->addGpio(line.id, declaration) != RESULT_OK) {
      delete declaration;
    }
  }
  if (gpioComIF->addGpios(cookie) != RESULT_OK) {
    errorStream << "initSpiCsDecoder: Failed to add SPI MUX bit GPIOs" << std::endl;
  }
}

// These are not the release levels: a release leaves SPI_MUX_BIT_0 and SPI_MUX_BIT_1 high, whereas
// here they go low too.
void disableAllCsDecoders(GpioIF* gpioComIF) {
  if (gpioComIF == nullptr) return;
  gpioComIF->pullLow(SPI_MUX_BIT_2);
  gpioComIF->pullLow(SPI_MUX_BIT_0);
  gpioComIF->pullLow(SPI_MUX_BIT_1);
  gpioComIF->pullLow(EN_RW_CS);
}

uint32_t csDecoderLockTimeouts() { return lockTimeouts.load(); }

// Looks at the first byte only and checks it before the record, so empty data gives
// INVALID_PARAMETERS even without a record. The calling task is blocked for the whole pulse, 100
// ms by default.
ReturnCode resetGnssCallback(const uint8_t* actionData, size_t len, void* args) {
  if (actionData == nullptr || len == 0) {
    return HasActionsIF::INVALID_PARAMETERS;
  }
  auto* resetArgs = static_cast<GnssResetArgs*>(args);
  if (resetArgs == nullptr || resetArgs->gpioComIF == nullptr) {
    return RESULT_FAILED;
  }
  GpioId line = actionData[0] == 0 ? RESET_GNSS_0 : RESET_GNSS_1;
  resetArgs->gpioComIF->pullLow(line);
  TaskFactory::delayMs(resetArgs->waitPeriodMs);
  resetArgs->gpioComIF->pullHigh(line);
  return RESULT_OK;
}
