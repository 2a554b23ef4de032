/*
 * Writes a mode table row to a byte stream and reads it back, field by field in the same order.
 */
#include "framework/fdir/subsystem/ModeListEntry.h"

#include "framework/core/serialize/SerialCodec.h"

namespace {
// Shared by both directions, so a row reads back correctly when given the order it was written
// with.
ByteOrder wordOrder(ByteOrder order) {
  return order == ByteOrder::BIG ? ByteOrder::BIG : ByteOrder::HOST;
}
}  // namespace

ReturnCode ModeListEntry::serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                                    ByteOrder order) const {
  return SerialCodec::serializeFields(buffer, size, maxSize, wordOrder(order), &object, &mode,
                                      &submode, &inheritSubmode);
}

ReturnCode ModeListEntry::deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) {
  ByteOrder words = wordOrder(order);
  // Stops at the first failing field; earlier fields keep their new values.
  ReturnCode result = SerialCodec::deserialize(&object, buffer, size, words);
  if (result == RESULT_OK) {
    result = SerialCodec::deserialize(&mode, buffer, size, words);
  }
  if (result == RESULT_OK) {
    result = SerialCodec::deserialize(&submode, buffer, size, words);
  }
  if (result == RESULT_OK) {
    result = SerialCodec::deserialize(&inheritSubmode, buffer, size, words);
  }
  return result;
}
