#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The RM3100 three-axis magnetometer: registers, device commands and the conversions that the
// handler, its tests and its simulator share.
namespace RM3100 {

// First byte of a transfer: the register, bit 7 set for a read. The chip always increments.
constexpr uint8_t READ_FLAG = 0x80;

constexpr uint8_t CMM_REGISTER = 0x01;
constexpr uint8_t CYCLE_COUNT_START_REGISTER = 0x04;
constexpr uint8_t TMRC_REGISTER = 0x0B;
constexpr uint8_t MEASUREMENT_REG_START = 0x24;

// Continuous measurement of all three axes; bit 1 (the data-ready mode) is not checked.
constexpr uint8_t CMM_VALUE = 0x75;
constexpr uint8_t CMM_IGNORED_BITS = 0x02;
constexpr uint8_t DEFAULT_TMRC = 0x96;
constexpr uint16_t DEFAULT_CYCLE_COUNT = 200;
constexpr uint16_t MAX_CYCLE_COUNT = 450;

constexpr DeviceCommandId READ_FIELD = 0;
constexpr DeviceCommandId WRITE_CMM = 1;
constexpr DeviceCommandId READ_CMM = 2;
constexpr DeviceCommandId WRITE_TMRC = 3;
constexpr DeviceCommandId READ_TMRC = 4;
constexpr DeviceCommandId WRITE_CYCLE_COUNT = 5;
constexpr DeviceCommandId READ_CYCLE_COUNT = 6;

constexpr size_t READ_FIELD_LEN = 10;
constexpr size_t REGISTER_LEN = 2;
constexpr size_t CYCLE_COUNT_LEN = 7;
constexpr size_t MAX_COMMAND_LEN = 12;

using CycleCounts = std::array<uint16_t, 3>;

// uT per count, the same for all three axes.
constexpr float SCALE_UT_PER_COUNT = 1.0f / 76.0f;
float fieldMicroTesla(int32_t counts);
// The 24-bit count a field reads as, saturated (for simulators).
int32_t countsFromMicroTesla(float microTesla);

bool parseField(const uint8_t* reply, size_t size, std::array<int32_t, 3>& counts);
bool parseRegister(const uint8_t* reply, size_t size, uint8_t& value);
bool parseCycleCounts(const uint8_t* reply, size_t size, CycleCounts& counts);

// The parameters of WRITE_CYCLE_COUNT: X, Y and Z big-endian, or with the one-value flag only
// X, which then stands for all three axes.
class CycleCountCommand : public SerialLinkedListAdapter<SerializeIF> {
 public:
  using SerializeIF::deserialize;
  explicit CycleCountCommand(bool oneCycleValue);

  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;
  CycleCounts counts() const { return {cycleCountX, cycleCountY, cycleCountZ}; }

  SerializeElement<uint16_t> cycleCountX;
  SerializeElement<uint16_t> cycleCountY;
  SerializeElement<uint16_t> cycleCountZ;

 private:
  bool oneCycleValue;
};

enum PoolIds : LocalPoolId { FIELD_STRENGTHS = 0 };
constexpr SetId PRIMARY_SET_ID = 0;

class Rm3100PrimaryDataset : public StaticLocalDataSet<3> {
 public:
  explicit Rm3100PrimaryDataset(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, PRIMARY_SET_ID) {}
  explicit Rm3100PrimaryDataset(ObjectId owner) : StaticLocalDataSet(Sid(owner, PRIMARY_SET_ID)) {}

  LocalPoolVector<float, 3> fieldStrengths{getSetSid().objectId, FIELD_STRENGTHS, this};
};

}  // namespace RM3100
