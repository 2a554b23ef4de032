/*
 * Turns the row tables of strSetTables.h into live datasets and fills them from replies. One
 * switch over VarType maps a row to its C++ type, both for the local variables and for the pool
 * entries. Datasets and ALL_SETS share one order, so an index found in one is used in the other. A
 * reply passes a length check, then a locked read, then deserialisation straight into the set's
 * variables.
 */
#include "mission/startracker/strDatasets.h"

#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"

namespace startracker {

namespace {

constexpr uint32_t LOCK_TIMEOUT_MS = 20;

template <typename T>
void printValue(const T& value) {
  // A uint8_t goes to a stream as a character, so one-byte values are widened first: 65 prints as
  // 65, not A.
  if constexpr (sizeof(T) == 1) {
    infoStream << static_cast<unsigned>(value);
  } else {
    infoStream << value;
  }
}

// Calls f with a value of the row type's C++ type.
template <typename F>
void withType(VarType type, F&& f) {
  // The value passed to f is zero and only its type matters. There is no default, so f is not
  // called for a type without a case here.
  switch (type) {
    case VarType::UINT8:
      return f(uint8_t{});
    case VarType::UINT16:
      return f(uint16_t{});
    case VarType::INT16:
      return f(int16_t{});
    case VarType::UINT32:
      return f(uint32_t{});
    case VarType::UINT64:
      return f(uint64_t{});
    case VarType::FLOAT:
      return f(float{});
  }
}

size_t dataOffset(ReplyKind kind) { return kind == ReplyKind::TELEMETRY ? 3 : 2; }

}  // namespace

// The variable is constructed inside the slot, and T must be one of AnyVariable's alternatives or
// this does not compile.
void bindVariable(AnyVariable& slot, const Variable& row, ObjectId owner, DataSetIF* set) {
  withType(row.type, [&]<typename T>(T) { slot.emplace<LocalPoolVariable<T>>(owner, row.poolId, set); });
}

void printVariables(const SetLayout& layout, const AnyVariable* variables) {
  for (size_t i = 0; i < layout.variables.size(); i++) {
    const Variable& row = layout.variables[i];
    infoStream << layout.className << "::printSet: " << row.label << ": ";
    std::visit(
        [](const auto& v) {
          // A slot that was never bound holds monostate and prints its label without a value.
          if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
            printValue(v.value);
          }
        },
        variables[i]);
    if (row.unit != nullptr) infoStream << " " << row.unit;
    infoStream << std::endl;
  }
}

Datasets::Datasets(HasLocalDataPoolIF* owner)
    : time(owner),
      version(owner),
      interface(owner),
      power(owner),
      temperature(owner),
      solution(owner),
      histogram(owner),
      checksum(owner),
      camera(owner),
      limits(owner),
      logLevel(owner),
      mounting(owner),
      imageProcessor(owner),
      centroiding(owner),
      lisa(owner),
      matching(owner),
      tracking(owner),
      validation(owner),
      algo(owner),
      subscription(owner),
      logSubscription(owner),
      debugCamera(owner),
      all{&time,     &version,    &interface,      &power,       &temperature, &solution,
          &histogram, &checksum,  &camera,         &limits,      &logLevel,    &mounting,
          &imageProcessor, &centroiding, &lisa,    &matching,    &tracking,    &validation,
          &algo,     &subscription, &logSubscription, &debugCamera} {}

LocalPoolDataSetBase* Datasets::bySetId(SetId setId) {
  // The index in ALL_SETS is reused in all, so both must list the sets in the same order: id 25 is
  // found at index 4, which is &temperature.
  for (size_t i = 0; i < SET_COUNT; i++) {
    if (ALL_SETS[i]->setId == setId) return all[i];
  }
  return nullptr;
}

const SetLayout* Datasets::layoutOf(SetId setId) {
  for (const SetLayout* layout : ALL_SETS) {
    if (layout->setId == setId) return layout;
  }
  return nullptr;
}

PoolEntries::PoolEntries() {
  for (const SetLayout* layout : ALL_SETS) {
    for (const Variable& row : layout->variables) {
      std::unique_ptr<PoolEntryIF> entry;
      withType(row.type, [&]<typename T>(T) { entry = std::make_unique<PoolEntry<T>>(1, false); });
      entries.emplace_back(row.poolId, std::move(entry));
    }
  }
}

ReturnCode PoolEntries::addTo(LocalDataPool& map) {
  // The map gets raw pointers while ownership stays here, so this object must outlive the map.
  for (auto& [id, entry] : entries) map.emplace(id, entry.get());
  return RESULT_OK;
}

ReturnCode fillFromReply(LocalPoolDataSetBase& set, const SetLayout& layout, const uint8_t* decoded,
                         size_t decodedLength) {
  const size_t offset = dataOffset(layout.kind);
  // For the limits set this asks for 2 + 41 = 43 bytes, for the time set 3 + 24 = 27.
  if (decoded == nullptr || decodedLength < offset + layout.dataLength) {
    return DeviceHandlerBase::REPLY_LENGTH_MISMATCH;
  }
  PoolReadHelper guard(&set, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (guard.getReadResult() != RESULT_OK) return guard.getReadResult();
  const uint8_t* cursor = decoded + offset;
  size_t remaining = layout.dataLength;
  set.appendValidityBytes(false);
  ReturnCode result = set.deserialize(&cursor, &remaining, ByteOrder::LITTLE);
  // Restored before the result is checked, so a failed reply does not leave the set without
  // validity bytes for its other users.
  set.appendValidityBytes(true);
  if (result != RESULT_OK) {
    warningStream << "startracker::fillFromReply: Deserialization of set " << layout.setId
                  << " failed" << std::endl;
    return result;
  }
  set.setDataValid(true, true);
  return RESULT_OK;
}

ReturnCode decodeChecksumReply(const uint8_t* data, size_t size, ChecksumReply& reply) {
  if (data == nullptr || size < ChecksumReply::SIZE) {
    return DeviceHandlerBase::REPLY_LENGTH_MISMATCH;
  }
  reply.region = data[0];
  // The fields are packed behind the region byte, at offsets 1, 5 and 9, and end at byte 13. data
  // starts behind the reply header, unlike in fillFromReply.
  reply.address = SerialCodec::fromBytes<uint32_t>(data + 1, ByteOrder::LITTLE);
  reply.length = SerialCodec::fromBytes<uint32_t>(data + 5, ByteOrder::LITTLE);
  reply.checksum = SerialCodec::fromBytes<uint32_t>(data + 9, ByteOrder::LITTLE);
  return RESULT_OK;
}

}  // namespace startracker
