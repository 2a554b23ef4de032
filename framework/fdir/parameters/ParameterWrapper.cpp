/*
 * Moves the elements of a typed matrix between an owner's memory, received streams and serialised
 * buffers. The view keeps two pointers: readOnlyData serves the reads, while data is null whenever
 * the view must not be written. pointsToStream records the byte order of the elements, and
 * copyElement reverses the bytes where source and target differ. deserialize lays a temporary
 * stream view over the incoming bytes and hands it to copyFrom, so it passes the same type and
 * bounds checks as a load command.
 */
#include "framework/fdir/parameters/ParameterWrapper.h"

#include <bit>
#include <cstring>

#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {

// Stream elements are big-endian, the owner's memory is in host order.
ByteOrder storageOrder(bool stream) {
  if (stream) {
    return ByteOrder::BIG;
  }
  return std::endian::native == std::endian::big ? ByteOrder::BIG : ByteOrder::LITTLE;
}

// Resolves HOST to the machine's real order so that equal orders compare equal. On a little-endian
// machine, HOST and LITTLE would otherwise look different and the bytes would be swapped wrongly.
ByteOrder concrete(ByteOrder order) {
  if (order == ByteOrder::HOST) {
    return storageOrder(false);
  }
  return order;
}

// One element of elementSize bytes from one byte order into another.
void copyElement(uint8_t* to, ByteOrder toOrder, const uint8_t* from, ByteOrder fromOrder,
                 size_t elementSize) {
  if (concrete(toOrder) == concrete(fromOrder)) {
    std::memcpy(to, from, elementSize);
    return;
  }
  // The bytes 01 02 03 04 become 04 03 02 01. Source and target must not overlap, or bytes would
  // be overwritten before they are read.
  for (size_t i = 0; i < elementSize; i++) {
    to[i] = from[elementSize - 1 - i];
  }
}

}  // namespace

void ParameterWrapper::setView(Type type, uint8_t rows, uint8_t columns, void* data,
                               const void* readOnlyData) {
  // Every view starts in host order; the stream variant of set raises the flag afterwards. A
  // wrapper reused after a stream view would otherwise read host memory as big-endian.
  this->pointsToStream = false;
  this->type = type;
  this->rows = rows;
  this->columns = columns;
  this->data = data;
  this->readOnlyData = readOnlyData;
}

size_t ParameterWrapper::dataSize() const {
  return static_cast<size_t>(rows) * columns * type.getSize();
}

ReturnCode ParameterWrapper::set(Type type, uint8_t rows, uint8_t columns, const void* data,
                                 size_t size) {
  // Both pointers are cleared before the checks so that a refusal leaves no earlier data
  // reachable. Type and shape are needed already, because dataSize works on them.
  setView(type, rows, columns, nullptr, nullptr);
  if (type.getSize() == 0) {
    // Without an element size the view's length is unknown.
    return PARAMETER_TYPE_UNKNOWN;
  }
  if (data == nullptr || size < dataSize()) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  // Only the read pointer is set, so copyFrom refuses to write into the received bytes.
  pointsToStream = true;
  readOnlyData = data;
  return RESULT_OK;
}

// Relies on readFirst, which has already refused missing data and a different type; neither is
// checked here.
ReturnCode ParameterWrapper::readFirstElement(void* out, size_t size) const {
  if (rows == 0 || columns == 0) {
    return PARAMETER_NO_ELEMENTS;
  }
  if (out == nullptr || dataSize() < size) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  copyElement(static_cast<uint8_t*>(out), storageOrder(false),
              static_cast<const uint8_t*>(readOnlyData), storageOrder(pointsToStream), size);
  return RESULT_OK;
}

ReturnCode ParameterWrapper::copyFrom(const ParameterWrapper* from, uint16_t startWritingAtIndex) {
  if (data == nullptr) {
    warningStream << "ParameterWrapper::copyFrom: Called on read-only variable or data pointer "
                     "not set"
                  << std::endl;
    return PARAMETER_TARGET_NOT_WRITABLE;
  }
  if (from == nullptr || from->readOnlyData == nullptr) {
    warningStream << "ParameterWrapper::copyFrom: Source not set" << std::endl;
    return PARAMETER_SOURCE_MISSING;
  }
  // Elements are never converted, and the element size of this type is used for both sides.
  if (type != from->type) {
    warningStream << "ParameterWrapper::copyFrom: Datatype missmatch" << std::endl;
    return PARAMETER_TYPE_DIFFERS;
  }
  // Has to come before the division below, which would otherwise divide by zero columns.
  if (rows == 0 || columns == 0) {
    warningStream << "ParameterWrapper::copyFrom: Columns or rows zero" << std::endl;
    return PARAMETER_EMPTY_MATRIX;
  }
  // With 4 columns, index 6 means row 1, column 2.
  const uint16_t startRow = static_cast<uint16_t>(startWritingAtIndex / columns);
  const uint8_t startColumn = static_cast<uint8_t>(startWritingAtIndex % columns);
  // The source must fit as a block; its rows do not wrap. In a 3 by 4 matrix, index 6 leaves 2
  // rows and 2 columns, so a 2 by 2 source fits and a 1 by 3 source does not. A start row past the
  // end makes the signed difference zero or negative.
  if (static_cast<int>(rows) - static_cast<int>(startRow) < static_cast<int>(from->rows) ||
      static_cast<int>(columns) - static_cast<int>(startColumn) < static_cast<int>(from->columns)) {
    return PARAMETER_DOES_NOT_FIT;
  }
  const size_t elementSize = type.getSize();
  if (elementSize == 0) {
    return PARAMETER_TYPE_UNKNOWN;
  }
  auto* target = static_cast<uint8_t*>(data);
  const auto* source = static_cast<const uint8_t*>(from->readOnlyData);
  const ByteOrder sourceOrder = storageOrder(from->pointsToStream);
  const ByteOrder targetOrder = storageOrder(false);
  for (size_t r = 0; r < from->rows; r++) {
    // Each side steps by its own column count. In the example above, source row 1 starts at source
    // index 2 and goes to target index (1 + 1) * 4 + 2 = 10.
    size_t targetIndex = (startRow + r) * columns + startColumn;
    size_t sourceIndex = r * from->columns;
    for (size_t c = 0; c < from->columns; c++) {
      copyElement(target + (targetIndex + c) * elementSize, targetOrder,
                  source + (sourceIndex + c) * elementSize, sourceOrder, elementSize);
    }
  }
  return RESULT_OK;
}

ReturnCode ParameterWrapper::serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                                       ByteOrder order) const {
  if (buffer == nullptr || *buffer == nullptr) {
    return RESULT_FAILED;
  }
  size_t privateCount = 0;
  // Without a caller's counter, maxSize is measured from the current buffer position.
  if (size == nullptr) {
    size = &privateCount;
  }
  uint8_t ptc = 0;
  uint8_t pfc = 0;
  type.getPtcPfc(&ptc, &pfc);
  ReturnCode result =
      SerialCodec::serializeFields(buffer, size, maxSize, order, &ptc, &pfc, &columns, &rows);
  if (result != RESULT_OK) {
    return result;
  }
  if (readOnlyData == nullptr) {
    return PARAMETER_DATA_MISSING;
  }
  const size_t elementSize = type.getSize();
  if (elementSize == 0) {
    return PARAMETER_TYPE_UNKNOWN;
  }
  const auto* source = static_cast<const uint8_t*>(readOnlyData);
  const size_t count = static_cast<size_t>(rows) * columns;
  for (size_t i = 0; i < count; i++) {
    // On failure the elements written so far stay in the buffer, and buffer and size remain behind
    // them.
    if (!serialFits(*size, elementSize, maxSize)) {
      return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
    }
    copyElement(*buffer, order, source + i * elementSize, storageOrder(pointsToStream),
                elementSize);
    *buffer += elementSize;
    *size += elementSize;
  }
  return RESULT_OK;
}

size_t ParameterWrapper::serializedLength() const { return 2 + 2 + dataSize(); }

ReturnCode ParameterWrapper::deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) {
  return deserialize(buffer, size, order, 0);
}

// The order is ignored, as the elements are read as big-endian. This wrapper must already view
// writable memory of the same type: type and shape from the stream describe the source and do not
// change this view.
ReturnCode ParameterWrapper::deserialize(const uint8_t** buffer, size_t* size, ByteOrder /*order*/,
                                         uint16_t startWritingAtIndex) {
  if (buffer == nullptr || size == nullptr) {
    return RESULT_FAILED;
  }
  if (*size < 2) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  if (*buffer == nullptr) {
    return RESULT_FAILED;
  }
  uint8_t ptc = 0;
  uint8_t pfc = 0;
  uint8_t newColumns = 0;
  uint8_t newRows = 0;
  ReturnCode result = SerialCodec::deserialize(&ptc, buffer, size, ByteOrder::BIG);
  if (result == RESULT_OK) {
    result = SerialCodec::deserialize(&pfc, buffer, size, ByteOrder::BIG);
  }
  if (result == RESULT_OK) {
    result = SerialCodec::deserialize(&newColumns, buffer, size, ByteOrder::BIG);
  }
  if (result == RESULT_OK) {
    result = SerialCodec::deserialize(&newRows, buffer, size, ByteOrder::BIG);
  }
  if (result != RESULT_OK) {
    return result;
  }
  ParameterWrapper streamView;
  result = streamView.set(Type::fromPtcPfc(ptc, pfc), newRows, newColumns, *buffer, *size);
  if (result != RESULT_OK) {
    return result;
  }
  *buffer += streamView.dataSize();
  *size -= streamView.dataSize();
  // The stream has already moved past this parameter, so its position is the same whether or not
  // copyFrom accepts the values. The view still holds its own pointer to the elements.
  return copyFrom(&streamView, startWritingAtIndex);
}
