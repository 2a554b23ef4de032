/*
 * Defines the return codes of telecommand distribution in two groups, each under its own interface
 * id. The first tells why a packet failed its check, the second why a distributor could not route
 * it or register a service. The text lookup covers codes of the first group only.
 */
#pragma once

#include "framework/core/returnvalues/ReturnCode.h"

namespace tcdistrib {

constexpr ReturnCode INVALID_PACKET_VERSION = makeReturnCode(ifid::PACKET_CHECK, 0x00);
constexpr ReturnCode ILLEGAL_APID = makeReturnCode(ifid::PACKET_CHECK, 0x01);
constexpr ReturnCode INVALID_PACKET_TYPE = makeReturnCode(ifid::PACKET_CHECK, 0x02);
constexpr ReturnCode INVALID_SECONDARY_HEADER_FIELD = makeReturnCode(ifid::PACKET_CHECK, 0x03);
constexpr ReturnCode INCORRECT_PRIMARY_HEADER = makeReturnCode(ifid::PACKET_CHECK, 0x04);
constexpr ReturnCode INCOMPLETE_PACKET = makeReturnCode(ifid::PACKET_CHECK, 0x05);
constexpr ReturnCode INVALID_PUS_VERSION = makeReturnCode(ifid::PACKET_CHECK, 0x06);
constexpr ReturnCode INCORRECT_CHECKSUM = makeReturnCode(ifid::PACKET_CHECK, 0x07);
// The value 0x08 is skipped, so these numbers don't follow from their position in the list.
constexpr ReturnCode INCORRECT_SECONDARY_HEADER = makeReturnCode(ifid::PACKET_CHECK, 0x09);

constexpr ReturnCode TC_PACKET_INVALID = makeReturnCode(ifid::PUS_DISTRIBUTOR, 0x01);
constexpr ReturnCode DESTINATION_NOT_FOUND = makeReturnCode(ifid::PUS_DISTRIBUTOR, 0x02);
constexpr ReturnCode SERVICE_ID_ALREADY_EXISTS = makeReturnCode(ifid::PUS_DISTRIBUTOR, 0x03);

// Reason text of a packet check code in the PUS distributor's format-error line.
const char* reasonText(ReturnCode code);

}  // namespace tcdistrib
