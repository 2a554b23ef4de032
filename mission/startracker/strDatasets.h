#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/PoolEntryIF.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "mission/startracker/strSetTables.h"

// The star tracker handler's datasets: one class per row table, one pool variable per row in
// the row's order, bound with read and write access; periodic handling on, nothing diagnostic.
namespace startracker {

// The local copy of one variable, of its row's type.
using AnyVariable =
    std::variant<std::monostate, LocalPoolVariable<uint8_t>, LocalPoolVariable<uint16_t>,
                 LocalPoolVariable<int16_t>, LocalPoolVariable<uint32_t>,
                 LocalPoolVariable<uint64_t>, LocalPoolVariable<float>>;

// Builds the variable of a row into its slot; it registers in the set in the order built.
void bindVariable(AnyVariable& slot, const Variable& row, ObjectId owner, DataSetIF* set);
// "<Class>::printSet: <label>: <value>[ <unit>]" per variable on the info stream.
void printVariables(const SetLayout& layout, const AnyVariable* variables);

template <const SetLayout& LAYOUT>
class TableSet : public StaticLocalDataSet<static_cast<uint8_t>(LAYOUT.variables.size())> {
  static constexpr size_t COUNT = LAYOUT.variables.size();
  using Base = StaticLocalDataSet<static_cast<uint8_t>(COUNT)>;

 public:
  static constexpr const SetLayout& layout = LAYOUT;

  explicit TableSet(HasLocalDataPoolIF* owner) : Base(owner, LAYOUT.setId) {
    for (size_t i = 0; i < COUNT; i++) {
      bindVariable(variables[i], LAYOUT.variables[i], this->getSetSid().objectId, this);
    }
  }
  ~TableSet() override {
    // The variables leave the set while its variable array still exists.
    this->teardown();
  }

  // The value of the index-th variable, of its row's type.
  template <typename T>
  T& value(size_t index) {
    return std::get<LocalPoolVariable<T>>(variables[index]).value;
  }
  template <typename T>
  const T& value(size_t index) const {
    return std::get<LocalPoolVariable<T>>(variables[index]).value;
  }
  PoolVariableIF& variable(size_t index) {
    return *std::visit(
        [](auto& v) -> PoolVariableIF* {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
            return nullptr;
          } else {
            return &v;
          }
        },
        variables[index]);
  }

  void printSet() override {
    if (LAYOUT.className != nullptr) printVariables(LAYOUT, variables.data());
  }

 private:
  std::array<AnyVariable, COUNT> variables{};
};

using TimeSet = TableSet<TIME_SET>;
using VersionSet = TableSet<VERSION_SET>;
using InterfaceSet = TableSet<INTERFACE_SET>;
using PowerSet = TableSet<POWER_SET>;
using TemperatureSet = TableSet<TEMPERATURE_SET>;
using SolutionSet = TableSet<SOLUTION_SET>;
using HistogramSet = TableSet<HISTOGRAM_SET>;
using ChecksumSet = TableSet<CHECKSUM_SET>;
using CameraSet = TableSet<CAMERA_SET>;
using LimitsSet = TableSet<LIMITS_SET>;
using LogLevelSet = TableSet<LOG_LEVEL_SET>;
using MountingSet = TableSet<MOUNTING_SET>;
using ImageProcessorSet = TableSet<IMAGE_PROCESSOR_SET>;
using CentroidingSet = TableSet<CENTROIDING_SET>;
using LisaSet = TableSet<LISA_SET>;
using MatchingSet = TableSet<MATCHING_SET>;
using TrackingSet = TableSet<TRACKING_SET>;
using ValidationSet = TableSet<VALIDATION_SET>;
using AlgoSet = TableSet<ALGO_SET>;
using SubscriptionSet = TableSet<SUBSCRIPTION_SET>;
using LogSubscriptionSet = TableSet<LOG_SUBSCRIPTION_SET>;
using DebugCameraSet = TableSet<DEBUG_CAMERA_SET>;

// Index of the version set's program (1 bootloader, 2 firmware) and of the temperature set's
// MCU temperature, which the thermal controller reads as pool id 41.
constexpr size_t VERSION_PROGRAM = 2;
constexpr size_t TEMPERATURE_MCU = 2;
constexpr LocalPoolId MCU_TEMPERATURE_POOL_ID = 41;

// All 22 sets of one owner.
struct Datasets {
  explicit Datasets(HasLocalDataPoolIF* owner);

  // The set with this set id, nullptr for another id.
  LocalPoolDataSetBase* bySetId(SetId setId);
  // The table of a set of these, nullptr for another set.
  static const SetLayout* layoutOf(SetId setId);

  TimeSet time;
  VersionSet version;
  InterfaceSet interface;
  PowerSet power;
  TemperatureSet temperature;
  SolutionSet solution;
  HistogramSet histogram;
  ChecksumSet checksum;
  CameraSet camera;
  LimitsSet limits;
  LogLevelSet logLevel;
  MountingSet mounting;
  ImageProcessorSet imageProcessor;
  CentroidingSet centroiding;
  LisaSet lisa;
  MatchingSet matching;
  TrackingSet tracking;
  ValidationSet validation;
  AlgoSet algo;
  SubscriptionSet subscription;
  LogSubscriptionSet logSubscription;
  DebugCameraSet debugCamera;

 private:
  std::array<LocalPoolDataSetBase*, SET_COUNT> all;
};

// The pool entries of every variable of every set: one element, 0, invalid. Made once with
// the owner; the pool map points into it.
class PoolEntries {
 public:
  PoolEntries();
  // Adds every entry to the owner's map; gives RESULT_OK (no subscription is made).
  ReturnCode addTo(LocalDataPool& map);

 private:
  std::vector<std::pair<LocalPoolId, std::unique_ptr<PoolEntryIF>>> entries;
};

// Fills a telemetry or parameter set from a decoded reply (kind byte first; the status, where
// the kind has one, already checked by the caller). The data starts at the fourth decoded byte
// for telemetry and at the third for a parameter; a reply shorter than that plus the set's data
// length gives REPLY_LENGTH_MISMATCH and changes nothing. Read under the pool lock (20 ms; a
// failed read changes nothing), deserialised little-endian without validity bytes, every
// variable marked valid and committed. A failed deserialisation is logged and leaves the
// validity as it was.
ReturnCode fillFromReply(LocalPoolDataSetBase& set, const SetLayout& layout, const uint8_t* decoded,
                         size_t decodedLength);

// The data of a checksum action reply (13 bytes behind kind, action id and status).
struct ChecksumReply {
  static constexpr size_t SIZE = 13;
  uint8_t region = 0;
  uint32_t address = 0;
  uint32_t length = 0;
  uint32_t checksum = 0;
};
// Reads the reply from its data; REPLY_LENGTH_MISMATCH when fewer than 13 bytes are given.
ReturnCode decodeChecksumReply(const uint8_t* data, size_t size, ChecksumReply& reply);

}  // namespace startracker
