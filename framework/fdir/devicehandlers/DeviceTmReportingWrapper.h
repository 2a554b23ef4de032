#pragma once

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// Reply data of a device for receivers other than the commander: the device's object id and
// the reply id, then the wrapped data, all in the requested byte order. Serialise only.
class DeviceTmReportingWrapper : public SerializeIF {
 public:
  DeviceTmReportingWrapper(ObjectId objectId, DeviceCommandId replyId, const SerializeIF* data);
  ~DeviceTmReportingWrapper() override = default;

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override;
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;

 private:
  ObjectId objectId;
  DeviceCommandId replyId;
  const SerializeIF* data;
};
