/*
 * Builds one register transfer at a time: each public method passes the shared build helper a
 * callback that adds what follows the address byte. The helper works in a scratch array and
 * replaces the stored command only on success.
 */
#include "hal/devices/RegisterCommand.h"

#include "framework/core/serialize/ByteWriter.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"

namespace {

template <typename Body>
ReturnCode build(std::array<uint8_t, RegisterCommand::CAPACITY>& bytes, size_t& length,
                 uint8_t addressByte, Body&& body) {
  // Starts zeroed, so the bytes a read skips go out as zeros.
  std::array<uint8_t, RegisterCommand::CAPACITY> next{};
  ByteWriter writer(next.data(), next.size());
  writer.writeBig(addressByte);
  body(writer);
  // Checked once for the whole body; 15 single bytes or seven 16-bit values fit behind the
  // address.
  if (writer.status() != RESULT_OK) {
    return DeviceHandlerBase::INVALID_COMMAND_LENGTH;
  }
  bytes = next;
  length = writer.written();
  return RESULT_OK;
}

}  // namespace

ReturnCode RegisterCommand::read(uint8_t addressByte, size_t total) {
  // The total includes the address byte, and total - 1 would wrap around for zero.
  if (total == 0) {
    return DeviceHandlerBase::INVALID_COMMAND_LENGTH;
  }
  return build(bytes, length, addressByte, [&](ByteWriter& writer) { writer.skip(total - 1); });
}

ReturnCode RegisterCommand::write(uint8_t addressByte, std::span<const uint8_t> values) {
  return build(bytes, length, addressByte,
               [&](ByteWriter& writer) { writer.writeBytes(values.data(), values.size()); });
}

ReturnCode RegisterCommand::writeBig16(uint8_t addressByte, std::span<const uint16_t> values) {
  return build(bytes, length, addressByte, [&](ByteWriter& writer) {
    for (uint16_t value : values) writer.writeBig(value);
  });
}
