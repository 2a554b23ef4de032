/*
 * Carries device-file calls on the simulated SPI and I2C buses to device models and hands calls on
 * other files to the kernel. A call enters through the seam, which looks up the descriptor's bus;
 * SPI then picks the device whose chip select is active at that moment, I2C the one at the address
 * the descriptor chose. On a second path the GPIO table reports line changes to each SPI bus,
 * which passes select edges on to its devices. Each bus has its own mutex, released before a
 * device moves data or hears of an edge, so a model may drive GPIO lines from inside those calls.
 */
#include "platform/SimulatedBuses.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/HostSettings.h"
#include "platform/RunRoot.h"
#include "platform/SimulatedGpio.h"

namespace platform {

namespace {

// The monotonic clock keeps a record's start and end comparable even when the system time is set
// in between.
uint64_t nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// The SPI_IOC_MESSAGE(n) requests differ only in their size field.
bool isSpiMessage(unsigned long request, size_t& count) {
  if (_IOC_TYPE(request) != SPI_IOC_MAGIC || _IOC_NR(request) != 0 ||
      _IOC_DIR(request) != _IOC_WRITE) {
    return false;
  }
  size_t size = _IOC_SIZE(request);
  // The size must be a whole number of transfer structures. At 32 bytes each, 64 gives a count of
  // 2, while 40 is refused and ends as an unknown request.
  if (size == 0 || size % sizeof(spi_ioc_transfer) != 0) return false;
  count = size / sizeof(spi_ioc_transfer);
  return true;
}

}  // namespace

// The listener can be called as soon as it is added, so its token is declared as the last member:
// the mutex and device list it uses are built by then.
SimulatedSpiBus::SimulatedSpiBus()
    : listenerToken(SimulatedGpioChips::instance().addChangeListener(&lineChanged, this)) {}

// The listener goes first, while the members it works on still exist.
SimulatedSpiBus::~SimulatedSpiBus() {
  SimulatedGpioChips::instance().removeChangeListener(listenerToken);
}

void SimulatedSpiBus::attach(const std::string& name, SelectSense selected,
                             SpiDeviceEndpoint* device) {
  // The present level is stored without telling the device. A device already selected at this
  // point hears first of its release, not of a select.
  bool now = selected && selected();
  std::lock_guard<std::mutex> guard(lock);
  devices.push_back({name, std::move(selected), device, now});
}

// The GPIO table calls this one change at a time; the devices hear of their own edges only. The
// edges are gathered a few at a time on the stack: a device may drive a line itself, which calls
// this again before its own call returns.
void SimulatedSpiBus::lineChanged(void* context) {
  auto* bus = static_cast<SimulatedSpiBus*>(context);
  constexpr size_t BATCH = 16;
  for (;;) {
    std::pair<SpiDeviceEndpoint*, bool> edges[BATCH];
    size_t count = 0;
    bool more = false;
    {
      std::lock_guard<std::mutex> guard(bus->lock);
      for (Attached& attached : bus->devices) {
        bool now = attached.selected && attached.selected();
        if (now == attached.selectedNow) continue;
        // The device that does not fit keeps its old selectedNow, so the next round finds it
        // again. With 20 changed selects, the first round reports 16 and the second 4.
        if (count == BATCH) {
          more = true;
          break;
        }
        // Noted before the device is told, so a nested call or the next round does not report the
        // same edge twice.
        attached.selectedNow = now;
        edges[count++] = {attached.device, now};
      }
    }
    // Called with the mutex released: a device that drives a line here comes back into
    // lineChanged, which takes the same non-recursive mutex.
    for (size_t i = 0; i < count; i++) edges[i].first->selectChanged(edges[i].second);
    if (!more) return;
  }
}

SpiBusSettings SimulatedSpiBus::settings() const {
  std::lock_guard<std::mutex> guard(lock);
  return current;
}

std::vector<SpiTransferRecord> SimulatedSpiBus::transfers() const {
  std::lock_guard<std::mutex> guard(lock);
  return records;
}

// This also makes room: once MAX_RECORDS transfers are kept, later ones go unrecorded until the
// list is cleared.
void SimulatedSpiBus::clearTransfers() {
  std::lock_guard<std::mutex> guard(lock);
  records.clear();
}

void SimulatedSpiBus::failTransfers(bool fail) {
  std::lock_guard<std::mutex> guard(lock);
  failing = fail;
}

// The caller holds the bus mutex. Selects are read afresh here rather than taken from selectedNow.
SpiDeviceEndpoint* SimulatedSpiBus::selectedDevice(std::string& name) const {
  SpiDeviceEndpoint* found = nullptr;
  name.clear();
  for (const Attached& attached : devices) {
    if (!attached.selected || !attached.selected()) continue;
    // With two selects active no device gets the bytes. The transfer still succeeds, the receive
    // buffer reads 0xFF, and the record shows "*".
    if (found != nullptr) {
      name = "*";
      return nullptr;
    }
    found = attached.device;
    name = attached.name;
  }
  return found;
}

int SimulatedSpiBus::ioctl(unsigned long request, void* argument) {
  if (argument == nullptr) {
    errno = EFAULT;
    return -1;
  }
  size_t count = 0;
  // Handled before the mutex is taken, since message() locks it itself for each transfer.
  if (isSpiMessage(request, count)) {
    return message(argument, count);
  }
  std::lock_guard<std::mutex> guard(lock);
  switch (request) {
    case SPI_IOC_WR_MODE:
      current.mode = *static_cast<uint8_t*>(argument);
      // mode is the low byte of mode32, and either write keeps the two in step. With mode32 at
      // 0x103, writing mode 0x01 gives 0x101.
      current.mode32 = (current.mode32 & ~0xFFu) | current.mode;
      return 0;
    case SPI_IOC_RD_MODE:
      *static_cast<uint8_t*>(argument) = current.mode;
      return 0;
    case SPI_IOC_WR_MODE32:
      current.mode32 = *static_cast<uint32_t*>(argument);
      current.mode = static_cast<uint8_t>(current.mode32 & 0xFF);
      return 0;
    case SPI_IOC_RD_MODE32:
      *static_cast<uint32_t*>(argument) = current.mode32;
      return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ:
      current.speedHz = *static_cast<uint32_t*>(argument);
      return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ:
      *static_cast<uint32_t*>(argument) = current.speedHz;
      return 0;
    case SPI_IOC_WR_LSB_FIRST:
      current.lsbFirst = *static_cast<uint8_t*>(argument) != 0;
      return 0;
    case SPI_IOC_WR_BITS_PER_WORD:
      current.bitsPerWord = *static_cast<uint8_t*>(argument);
      return 0;
    default:
      // ENOTTY is the usual answer to a request a device file does not know.
      errno = ENOTTY;
      return -1;
  }
}

// Runs the transfers in order and returns the sum of their lengths, so two of 4 and 8 bytes give
// 12. A failure ends the message with -1, though transfers before it have reached their device and
// stay recorded. The select is looked up anew for each transfer. Mode and speed come from the bus
// settings, not from fields of the transfer.
int SimulatedSpiBus::message(const void* argument, size_t count) {
  const auto* transfers = static_cast<const spi_ioc_transfer*>(argument);
  int total = 0;
  for (size_t i = 0; i < count; i++) {
    const spi_ioc_transfer& transfer = transfers[i];
    size_t length = transfer.len;
    if (length == 0) continue;  // only makes the controller take mode and speed
    SpiTransferRecord entry;
    SpiDeviceEndpoint* device = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (failing) {
        errno = EIO;
        return -1;
      }
      // Overlap is tested at both ends. If B starts while A runs, B is marked here; A is marked
      // when it finishes, provided B is still running then.
      entry.overlapped = running > 0;
      // A copy, so that an ioctl from another thread cannot change the settings halfway through
      // this transfer.
      entry.settings = current;
      device = selectedDevice(entry.device);
      // Asked with the bus mutex held, so an implementation must not call back into this bus.
      if (device != nullptr && device->failsTransfers()) {
        errno = EIO;
        return -1;
      }
      // Counted only after the failure checks: an early return above has nothing to take back.
      running++;
    }
    entry.length = length;
    entry.startNs = nowNs();
    const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(transfer.tx_buf));
    auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(transfer.rx_buf));
    // The device works on copies (tx and rx may be one buffer), kept per thread: transfers on
    // one bus may overlap, and a thread's buffers grow only to its longest transfer.
    thread_local std::vector<uint8_t> out;
    // One pair per thread serves all SPI buses, so a device must not start another SPI transfer on
    // the same thread from inside transfer(): that would overwrite the bytes in use.
    thread_local std::vector<uint8_t> in;
    // The two buffers are resized together, so checking one is enough. They may be longer than
    // this transfer, hence length and not size() bounds the steps below.
    if (out.size() < length) {
      out.resize(length);
      in.resize(length);
    }
    if (tx != nullptr) {
      std::copy(tx, tx + length, out.begin());
    } else {
      // The buffer still holds bytes of an earlier transfer, so the zeros have to be written each
      // time.
      std::fill_n(out.begin(), length, 0);
    }
    std::fill_n(in.begin(), length, 0xFF);
    // The mutex is free here, which lets transfers of several threads overlap and lets the device
    // change GPIO lines. A device reached from more than one thread must guard its own state.
    if (device != nullptr) device->transfer(out.data(), in.data(), length, entry.settings);
    if (rx != nullptr) std::copy_n(in.begin(), length, rx);
    entry.endNs = nowNs();
    {
      std::lock_guard<std::mutex> guard(lock);
      running--;
      if (running > 0) entry.overlapped = true;
      // A full record keeps no more: nothing to copy.
      if (records.size() < MAX_RECORDS) {
        entry.tx.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
        records.push_back(std::move(entry));
      }
    }
    total += static_cast<int>(length);
  }
  return total;
}

// Goes through message() like a full-duplex transfer, so it is recorded, fails and counts as
// overlapping in the same way. A length of 0 returns 0 and leaves no record.
ssize_t SimulatedSpiBus::read(void* buffer, size_t length) {
  if (buffer == nullptr) {
    errno = EFAULT;
    return -1;
  }
  // No transmit buffer: the controller shifts out zeros.
  spi_ioc_transfer transfer{};
  transfer.rx_buf = reinterpret_cast<uintptr_t>(buffer);
  transfer.len = static_cast<uint32_t>(length);
  return message(&transfer, 1);
}

ssize_t SimulatedSpiBus::write(const void* buffer, size_t length) {
  if (buffer == nullptr) {
    errno = EFAULT;
    return -1;
  }
  spi_ioc_transfer transfer{};
  transfer.tx_buf = reinterpret_cast<uintptr_t>(buffer);
  transfer.len = static_cast<uint32_t>(length);
  return message(&transfer, 1);
}

void SimulatedI2cBus::attach(uint16_t address, I2cDeviceEndpoint* device) {
  std::lock_guard<std::mutex> guard(lock);
  devices.emplace_back(address, device);
}

// The caller holds the bus mutex. Null means that the descriptor chose no address yet or that
// nothing is attached there; if two devices share an address, the one attached first answers.
I2cDeviceEndpoint* SimulatedI2cBus::target(int fd) const {
  auto chosen = std::find_if(selected.begin(), selected.end(),
                             [fd](const auto& entry) { return entry.first == fd; });
  if (chosen == selected.end()) return nullptr;
  for (const auto& device : devices) {
    if (device.first == chosen->second) return device.second;
  }
  return nullptr;
}

int SimulatedI2cBus::ioctl(int fd, unsigned long request, void* argument) {
  // Choosing an address is the one request supported.
  if (request != I2C_SLAVE) {
    errno = ENOTTY;
    return -1;
  }
  // The address travels as the argument's value, as the kernel takes it.
  auto address = reinterpret_cast<uintptr_t>(argument);
  // Addresses have 7 bits, so 0x7F is the highest. Whether a device is there is not checked now;
  // an empty address shows as ENXIO on the first read or write.
  if (address > 0x7F) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> guard(lock);
  auto chosen = std::find_if(selected.begin(), selected.end(),
                             [fd](const auto& entry) { return entry.first == fd; });
  if (chosen != selected.end()) {
    // Replaced in place, as target() takes the first entry it finds for a descriptor.
    chosen->second = static_cast<uint16_t>(address);
  } else {
    selected.emplace_back(fd, static_cast<uint16_t>(address));
  }
  return 0;
}

ssize_t SimulatedI2cBus::read(int fd, void* buffer, size_t length) {
  if (buffer == nullptr) {
    errno = EFAULT;
    return -1;
  }
  I2cDeviceEndpoint* device = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    device = target(fd);
  }
  // The mutex guards only the lookup, so two threads may be inside the same device at once.
  ssize_t result = device != nullptr ? device->read(static_cast<uint8_t*>(buffer), length) : -1;
  if (result < 0) errno = ENXIO;  // no acknowledge
  return result;
}

ssize_t SimulatedI2cBus::write(int fd, const void* buffer, size_t length) {
  if (buffer == nullptr) {
    errno = EFAULT;
    return -1;
  }
  I2cDeviceEndpoint* device = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    device = target(fd);
  }
  ssize_t result =
      device != nullptr ? device->write(static_cast<const uint8_t*>(buffer), length) : -1;
  if (result < 0) errno = ENXIO;
  return result;
}

// The device-file calls: a bus's file goes to its bus, every other file to the kernel. A
// descriptor of a bus that went away answers ENODEV, as the kernel's after an unbind.
struct BusSeamCalls {
  static int open(const char* path, int flags) {
    int fd = ::open(path, flags);
    // A failed open is not noted: there is no descriptor to enter, and errno stays as the kernel
    // set it.
    if (fd >= 0) SimulatedBuses::instance().noteOpened(fd);
    return fd;
  }
  static int close(int fd) {
    // The entry must go before the kernel frees the number. Otherwise another thread's open could
    // get the same number and have its new entry erased here.
    SimulatedBuses::instance().noteClosed(fd);
    return ::close(fd);
  }
  static int ioctl(int fd, unsigned long request, void* argument) {
    bool gone = false;
    SimulatedBuses::Bus* bus = SimulatedBuses::instance().busOf(fd, gone);
    // Tested before the bus pointer, which is still set for a descriptor whose bus was unplugged.
    if (gone) return goneDevice();
    if (bus == nullptr) return devicefile::kernelSeam().ioctl(fd, request, argument);
    // addBus fills exactly one of spi and i2c, so a bus without spi has i2c.
    if (bus->spi) return bus->spi->ioctl(request, argument);
    return bus->i2c->ioctl(fd, request, argument);
  }
  static ssize_t read(int fd, void* buffer, size_t length) {
    bool gone = false;
    SimulatedBuses::Bus* bus = SimulatedBuses::instance().busOf(fd, gone);
    if (gone) return goneDevice();
    if (bus == nullptr) return devicefile::kernelSeam().read(fd, buffer, length);
    if (bus->spi) return bus->spi->read(buffer, length);
    return bus->i2c->read(fd, buffer, length);
  }
  static ssize_t write(int fd, const void* buffer, size_t length) {
    bool gone = false;
    SimulatedBuses::Bus* bus = SimulatedBuses::instance().busOf(fd, gone);
    if (gone) return goneDevice();
    if (bus == nullptr) return devicefile::kernelSeam().write(fd, buffer, length);
    if (bus->spi) return bus->spi->write(buffer, length);
    return bus->i2c->write(fd, buffer, length);
  }
  static int goneDevice() {
    errno = ENODEV;
    return -1;
  }
};

namespace {
const DeviceFileSeam busSeam{BusSeamCalls::open, BusSeamCalls::close, BusSeamCalls::ioctl,
                             BusSeamCalls::read, BusSeamCalls::write};
}

SimulatedBuses& SimulatedBuses::instance() {
  static SimulatedBuses buses;
  return buses;
}

const DeviceFileSeam& SimulatedBuses::seam() { return busSeam; }

bool SimulatedBuses::makeDeviceFile(const std::string& boardPath, std::string& canonicalPath,
                                    FileId& id) {
  // Without a run directory the file would be the machine's own.
  if (settings().root.empty()) return false;
  std::string path = resolvePath(boardPath.c_str());
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || !makeFolders(path.substr(0, slash))) return false;
  // Created before realpath, which needs an existing file. Without O_TRUNC a file from an earlier
  // run is kept as it is.
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return false;
  close(fd);
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  struct stat info {};
  if (stat(resolved, &info) != 0) return false;
  canonicalPath = resolved;
  // Device and inode together identify the file, whatever path or link it is later opened by.
  id = {info.st_dev, info.st_ino};
  return true;
}

SimulatedBuses::Bus* SimulatedBuses::addBus(const std::string& boardPath, bool spi) {
  std::string file;
  FileId id;
  // The file is made before the mutex is taken, and made again harmlessly for a known bus, because
  // the search below needs its canonical path.
  if (!makeDeviceFile(boardPath, file, id)) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& bus : buses) {
    // Asking again for the same file and kind returns the existing bus with its devices and
    // settings; the other kind gets null.
    if (bus->file == file) return (bus->spi != nullptr) == spi ? bus.get() : nullptr;
  }
  auto bus = std::make_unique<Bus>();
  bus->file = file;
  bus->id = id;
  if (spi) {
    bus->spi = std::make_unique<SimulatedSpiBus>();
  } else {
    bus->i2c = std::make_unique<SimulatedI2cBus>();
  }
  // Buses are held by pointer, so the addresses handed out and kept in descriptors stay valid when
  // the vector grows.
  buses.push_back(std::move(bus));
  return buses.back().get();
}

SimulatedSpiBus* SimulatedBuses::addSpiBus(const std::string& boardPath) {
  Bus* bus = addBus(boardPath, true);
  return bus != nullptr ? bus->spi.get() : nullptr;
}

SimulatedI2cBus* SimulatedBuses::addI2cBus(const std::string& boardPath) {
  Bus* bus = addBus(boardPath, false);
  return bus != nullptr ? bus->i2c.get() : nullptr;
}

void SimulatedBuses::reset() {
  std::lock_guard<std::mutex> guard(lock);
  buses.clear();
  // The table points into the buses, so both must be emptied together. A descriptor still open is
  // then treated as a plain file, and the device files stay on disk.
  descriptors.clear();
}

// The caller holds the mutex. Both numbers are compared because an inode number is unique only
// within its file system.
SimulatedBuses::Bus* SimulatedBuses::busOfFile(int fd) const {
  struct stat info {};
  if (fstat(fd, &info) != 0) return nullptr;
  for (const auto& bus : buses) {
    if (bus->id.device == info.st_dev && bus->id.inode == info.st_ino) return bus.get();
  }
  return nullptr;
}

void SimulatedBuses::noteOpened(int fd) {
  std::lock_guard<std::mutex> guard(lock);
  Bus* bus = busOfFile(fd);
  if (bus == nullptr) {
    // The number may have belonged to a bus descriptor that was closed without the seam; its old
    // entry would send this file's calls to that bus.
    descriptors.erase(fd);
    return;
  }
  // The generation is the bus's at this moment. Opened at 0, the descriptor is gone once unplug()
  // raises the bus to 1, while a new open stores 1 and works.
  descriptors[fd] = {bus, bus->generation};
}

void SimulatedBuses::noteClosed(int fd) {
  std::lock_guard<std::mutex> guard(lock);
  descriptors.erase(fd);
}

bool SimulatedBuses::unplug(const std::string& boardPath) {
  std::string path = resolvePath(boardPath.c_str());
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& bus : buses) {
    if (bus->file == resolved) {
      // Nothing is closed or detached: devices and settings stay, and older descriptors simply no
      // longer match.
      bus->generation++;
      return true;
    }
  }
  return false;
}

// Descriptors opened through the seam are found in the table filled at open; one opened
// around it (a benchmark's baseline) is known by its file.
SimulatedBuses::Bus* SimulatedBuses::busOf(int fd, bool& gone) {
  std::lock_guard<std::mutex> guard(lock);
  gone = false;
  auto found = descriptors.find(fd);
  // Without an entry there is no generation to compare, so such a descriptor is never reported
  // gone. The result is not stored, and each call asks the kernel again.
  if (found == descriptors.end()) return busOfFile(fd);
  gone = found->second.generation != found->second.bus->generation;
  return found->second.bus;
}

SimulatedSpiBus::SelectSense lineLow(const std::string& chip, unsigned int offset) {
  // Every line change asks every select again: the line is found once.
  auto line = std::make_shared<KeptLine>(chip, offset);
  // The captured shared pointer lets copies of the function use one KeptLine. Only a level of
  // exactly 0 selects; any other value counts as not selected.
  return [line] { return line->level() == 0; };
}

}  // namespace platform
