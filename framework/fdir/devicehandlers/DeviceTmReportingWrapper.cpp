#include "framework/fdir/devicehandlers/DeviceTmReportingWrapper.h"

#include "framework/core/serialize/SerialCodec.h"

DeviceTmReportingWrapper::DeviceTmReportingWrapper(ObjectId objectId_, DeviceCommandId replyId_,
                                                   const SerializeIF* data_)
    : objectId(objectId_), replyId(replyId_), data(data_) {}

ReturnCode DeviceTmReportingWrapper::serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                                               ByteOrder order) const {
  return SerialCodec::serializeFields(buffer, size, maxSize, order, &objectId, &replyId, data);
}

size_t DeviceTmReportingWrapper::serializedLength() const {
  return sizeof(objectId) + sizeof(replyId) + (data != nullptr ? data->serializedLength() : 0);
}

ReturnCode DeviceTmReportingWrapper::deserialize(const uint8_t** buffer, size_t* size,
                                                 ByteOrder order) {
  (void)buffer;
  (void)size;
  (void)order;
  return RESULT_FAILED;
}
