#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/objectmanager/ObjectId.h"
#include "platform/SimulatedBuses.h"
#include "sim/framework/SimulatedDevice.h"

// The magnetorquer board on the simulated I2C bus. A write is a command; the next read returns
// that command's reply (echo, status byte, data, little-endian): engineering housekeeping, the
// MTM measurement taken at the last start command (0x04) read raw or calibrated, the commanded
// dipole, a self-test's acknowledgement and its result. It acknowledges only while `powered`
// says so.
namespace sim {

// What the board does wrong (besides SimulatedDevice's faults).
struct ImtqFaults {
  bool nack = false;          // no acknowledge: every transaction fails
  size_t shortBy = 0;         // replies lose their last bytes
  bool wrongEcho = false;     // the echo is a code the board never sends (0x99)
  uint8_t status = 0;         // every status byte (its low nibble is the error field)
  bool garbage = false;       // every reply byte replaced by a pattern
  uint8_t selfTestError = 0;  // the error byte of the axis block of a generated result
};
// Reads "nack", "short=N", "echo", "status=N", "garbage", "selftest-error=N" (decimal or 0x
// hexadecimal) and "none", separated by ',' or line breaks. False for anything else.
bool parseImtqFaults(const std::string& text, ImtqFaults& faults);

class ImtqModel : public SimulatedDevice, public platform::I2cDeviceEndpoint {
 public:
  static constexpr uint16_t ADDRESS = 0x10;
  static constexpr size_t RESULT_SIZE = 120;
  using Sense = std::function<bool()>;

  struct Housekeeping {
    uint16_t digitalVoltageMv = 3300;
    uint16_t analogVoltageMv = 5000;
    uint16_t digitalCurrent = 1234;  // 0.1 mA
    uint16_t analogCurrent = 567;
    int16_t coilCurrent[3] = {100, -200, 300};
    int16_t coilTemperature[3] = {20, 21, 22};
    int16_t mcuTemperature = 25;
  };
  // What the magnetometer measures when a measurement starts.
  struct Field {
    int32_t raw[3] = {1000, -2000, 3000};
    int32_t calibrated[3] = {7500, -15000, 22500};
    uint8_t actuationStatus = 0;
  };

  explicit ImtqModel(Sense powered = [] { return true; });

  void attachTo(platform::SimulatedI2cBus& bus);
  void setFaults(const ImtqFaults& faults);
  // A fault source read at every command (the run directory's fault file); replaces setFaults.
  void setFaultSource(std::function<ImtqFaults()> source);
  void setHousekeeping(const Housekeeping& values);
  void setFieldSource(std::function<Field()> source);
  // The three values the dipole request answers (also set by a dipole command's first three).
  void setCommandedDipole(uint16_t x, uint16_t y, uint16_t z);
  // The whole result of the test of axis 1 to 6 (the INIT, axis and FINA blocks), answered for
  // that axis from now on instead of a generated one.
  void setSelfTestResult(uint8_t axis, const std::array<uint8_t, RESULT_SIZE>& result);
  // The result the board generates for an axis: steps 0, axis and 7, `axisError` in the axis
  // block, the current field and housekeeping values.
  std::array<uint8_t, RESULT_SIZE> generatedResult(uint8_t axis, uint8_t axisError) const;

  // Every command written, oldest first.
  std::vector<std::vector<uint8_t>> commands() const;

  ssize_t write(const uint8_t* data, size_t length) override;
  ssize_t read(uint8_t* data, size_t length) override;

 private:
  ImtqFaults currentFaults() const;
  std::vector<uint8_t> replyTo(const std::vector<uint8_t>& command, const ImtqFaults& faults);

  mutable std::mutex lock;
  Sense powered;
  std::function<ImtqFaults()> faultSource;
  std::function<Field()> fieldSource;
  ImtqFaults faults;
  Housekeeping hk;
  Field measured{{0, 0, 0}, {0, 0, 0}, 0};
  uint16_t dipole[3] = {};
  uint8_t testedAxis = 1;
  bool customResult[6] = {};
  std::array<std::array<uint8_t, RESULT_SIZE>, 6> results{};
  std::vector<uint8_t> lastCommand;
  std::vector<std::vector<uint8_t>> written;
};

namespace acs {
// The host run's board at address 0x10 of "/dev/i2c-kelu", powered while switch 3 of the object
// `switcherId` reads on. Its faults: the host setting RUZA_SIM_IMTQ ("status=3,short=2"), read
// once, and the run directory's file "sim/imtq/faults" in the same form (one fault a line), read
// at every command while the program runs; a file with faults takes the setting's place.
bool attachImtq(ObjectId switcherId, std::string& error);
}  // namespace acs

}  // namespace sim
