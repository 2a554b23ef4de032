#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hal/linux/DeviceFileSeam.h"

// The host's SPI and I2C buses. The device file of each bus is a regular file under the run
// directory, so opening and closing it stay real; the ioctl, read and write calls on it reach
// the simulated bus through the device-file seam. Devices are models in sim/ behind the
// endpoint interfaces below. A call on any other file goes to the kernel.
namespace platform {

// What a bus's device file holds, as spidev keeps it: shared by every user of the bus.
struct SpiBusSettings {
  uint8_t mode = 0;
  uint32_t mode32 = 0;
  uint32_t speedHz = 0;
  uint8_t bitsPerWord = 8;
  bool lsbFirst = false;
};

class SpiDeviceEndpoint {
 public:
  virtual ~SpiDeviceEndpoint() = default;
  // One transfer while the device is selected; rx gets what the device shifts out (pre-filled
  // with 0xFF, the idle level of the data line).
  virtual void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                        const SpiBusSettings& settings) = 0;
  // The device's select became active (true) or inactive, at the line change itself.
  virtual void selectChanged(bool selected) { (void)selected; }
  // Whether the controller fails a transfer to this device now (a broken bus towards it).
  virtual bool failsTransfers() const { return false; }
};

// One transfer as the bus saw it.
struct SpiTransferRecord {
  std::string device;  // the selected device; "" when none was, "*" when several were
  SpiBusSettings settings;
  size_t length = 0;
  std::vector<uint8_t> tx;
  bool overlapped = false;  // another transfer on this bus was still running
  uint64_t startNs = 0;
  uint64_t endNs = 0;
};

class SimulatedSpiBus {
 public:
  // Whether the device's chip select is active now (read from the simulated GPIO lines).
  using SelectSense = std::function<bool()>;

  // Follows the simulated GPIO lines for the select edges of its devices.
  SimulatedSpiBus();
  ~SimulatedSpiBus();
  SimulatedSpiBus(const SimulatedSpiBus&) = delete;
  SimulatedSpiBus& operator=(const SimulatedSpiBus&) = delete;

  // The endpoint must outlive the bus's use of it.
  void attach(const std::string& name, SelectSense selected, SpiDeviceEndpoint* device);
  SpiBusSettings settings() const;
  std::vector<SpiTransferRecord> transfers() const;
  void clearTransfers();
  // Makes the next full-duplex transfers fail (a broken controller).
  void failTransfers(bool fail);

  static constexpr size_t MAX_RECORDS = 4096;

  // The device-file calls of this bus.
  int ioctl(unsigned long request, void* argument);
  ssize_t read(void* buffer, size_t length);
  ssize_t write(const void* buffer, size_t length);

 private:
  struct Attached {
    std::string name;
    SelectSense selected;
    SpiDeviceEndpoint* device;
    bool selectedNow = false;
  };
  static void lineChanged(void* bus);
  int message(const void* argument, size_t count);
  // The one device selected now, with its name; null when none or several (name "*").
  SpiDeviceEndpoint* selectedDevice(std::string& name) const;

  mutable std::mutex lock;
  std::vector<Attached> devices;
  SpiBusSettings current;
  std::vector<SpiTransferRecord> records;
  int running = 0;
  bool failing = false;
  uint64_t listenerToken = 0;
};

class I2cDeviceEndpoint {
 public:
  virtual ~I2cDeviceEndpoint() = default;
  // Bytes the device takes or gives in one transaction; -1 when it does not acknowledge.
  virtual ssize_t write(const uint8_t* data, size_t length) = 0;
  virtual ssize_t read(uint8_t* data, size_t length) = 0;
};

class SimulatedI2cBus {
 public:
  // The endpoint must outlive the bus's use of it.
  void attach(uint16_t address, I2cDeviceEndpoint* device);

  int ioctl(int fd, unsigned long request, void* argument);
  ssize_t read(int fd, void* buffer, size_t length);
  ssize_t write(int fd, const void* buffer, size_t length);

 private:
  I2cDeviceEndpoint* target(int fd) const;

  mutable std::mutex lock;
  std::vector<std::pair<uint16_t, I2cDeviceEndpoint*>> devices;
  // The address each open descriptor selected (I2C_SLAVE is per open file).
  std::vector<std::pair<int, uint16_t>> selected;
};

class SimulatedBuses {
 public:
  static SimulatedBuses& instance();
  // The seam that routes calls on a bus's device file to its bus.
  static const DeviceFileSeam& seam();

  // Creates the bus and its device file under the run directory (boardPath "/dev/spi-main"),
  // or finds the one made before, so the object factory and the simulators share it. Null
  // when the file cannot be made or is a bus of the other kind. Buses live until reset.
  SimulatedSpiBus* addSpiBus(const std::string& boardPath);
  SimulatedI2cBus* addI2cBus(const std::string& boardPath);
  // Drops every bus (tests only: no call may be running).
  void reset();
  // The bus's device goes away and comes back, as after an unbind and bind: every descriptor
  // opened before answers ENODEV, a new open works. False for an unknown bus.
  bool unplug(const std::string& boardPath);

 private:
  struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
  };
  struct Bus {
    std::string file;  // the device file's canonical path
    FileId id;
    uint32_t generation = 0;  // counts unplugs
    std::unique_ptr<SimulatedSpiBus> spi;
    std::unique_ptr<SimulatedI2cBus> i2c;
  };
  struct Descriptor {
    Bus* bus = nullptr;
    uint32_t generation = 0;  // the bus's when opened
  };
  bool makeDeviceFile(const std::string& boardPath, std::string& canonicalPath, FileId& id);
  Bus* addBus(const std::string& boardPath, bool spi);
  // The bus of a descriptor; gone when its device went away after it was opened.
  Bus* busOf(int fd, bool& gone);
  Bus* busOfFile(int fd) const;
  void noteOpened(int fd);
  void noteClosed(int fd);

  std::mutex lock;
  std::vector<std::unique_ptr<Bus>> buses;
  // Filled at open through the seam, so a call finds its bus without asking the kernel.
  std::unordered_map<int, Descriptor> descriptors;

  friend struct BusSeamCalls;
};

// Chip select sense of a line that selects while low.
SimulatedSpiBus::SelectSense lineLow(const std::string& chip, unsigned int offset);

}  // namespace platform
