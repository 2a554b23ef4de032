#pragma once

#include <cstdint>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/serialize/SerialBufferAdapter.h"
#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"
#include "framework/fdir/parameters/HasParametersIF.h"

// Body of the parameter telecommands and of the dump report. Parameter data counts in 8 bits.
class ParameterCommand : public SerialLinkedListAdapter<SerializeIF> {
 public:
  static constexpr size_t HEADER_SIZE = 12;
  static constexpr size_t MAX_PARAMETER_DATA = 255;

  // Reads a command; the parameter data goes into parameterData, exactly length bytes.
  ParameterCommand(uint8_t* parameterData, uint8_t length)
      : parameterBuffer(parameterData, length) {}
  // Writes a dump report.
  ParameterCommand(ObjectId objectId, ParameterId parameterId, const uint8_t* parameterData,
                   uint8_t length)
      : objectId(objectId), parameterId(parameterId), parameterBuffer(parameterData, length) {}

  ObjectId getObjectId() const { return objectId.get(); }
  ParameterId getParameterId() const { return parameterId.get(); }
  uint8_t getPtc() const { return static_cast<uint8_t>(type.get() >> 8); }
  uint8_t getPfc() const { return static_cast<uint8_t>(type.get()); }
  uint8_t getRows() const { return rows.get(); }
  uint8_t getColumns() const { return columns.get(); }

 protected:
  void linkAllFields() {
    setStart(&objectId);
    objectId.linkNext(&parameterId);
    parameterId.linkNext(&type);
    type.linkNext(&rows);
    rows.linkNext(&columns);
    columns.linkNext(&parameterBuffer);
    parameterBuffer.markLast();
  }
  void linkDumpFields() {
    setStart(&objectId);
    objectId.linkNext(&parameterId);
    parameterId.linkNext(&parameterBuffer);
    parameterBuffer.markLast();
  }

 private:
  SerializeElement<uint32_t> objectId;
  SerializeElement<uint32_t> parameterId;
  // PTC in the high byte, PFC in the low byte.
  SerializeElement<uint16_t> type;
  SerializeElement<uint8_t> rows;
  SerializeElement<uint8_t> columns;
  SerializeElement<SerialBufferAdapter<uint8_t>> parameterBuffer;
};

// TC[20,128]: every field.
class ParameterLoadCommand : public ParameterCommand {
 public:
  ParameterLoadCommand(uint8_t* parameterData, uint8_t length)
      : ParameterCommand(parameterData, length) {
    linkAllFields();
  }
};

// TM[20,130]: object id, parameter id and the data; type, rows and columns are not written.
class ParameterDumpReply : public ParameterCommand {
 public:
  ParameterDumpReply(ObjectId objectId, ParameterId parameterId, const uint8_t* parameterData,
                     uint8_t length)
      : ParameterCommand(objectId, parameterId, parameterData, length) {
    linkDumpFields();
  }
};
