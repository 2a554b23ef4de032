/*
 * Maps packet check codes to fixed texts for log output; the strings are literals, so callers
 * never free them.
 */
#include "framework/tmtc/tcdistribution/tcdistributionDefinitions.h"

namespace tcdistrib {

const char* reasonText(ReturnCode code) {
  switch (code) {
    case ILLEGAL_APID:
      return "illegal APID";
    case INVALID_SECONDARY_HEADER_FIELD:
      return "invalid secondary header field";
    case INCORRECT_PRIMARY_HEADER:
      return "incorrect primary header";
    case INCOMPLETE_PACKET:
      return "incomplete packet";
    case INCORRECT_CHECKSUM:
      return "checksum";
    case INCORRECT_SECONDARY_HEADER:
      return "incorrect secondary header";
    // The codes for packet version, packet type and PUS version have no case and land here.
    default:
      return "unnamed";
  }
}

}  // namespace tcdistrib
