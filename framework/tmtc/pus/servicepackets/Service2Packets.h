/*
 * Reads a wiretapping command by linking its fields into a list, whose order is the byte order of
 * the application data.
 */
#pragma once

#include <cstdint>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"

// TC[2,129]: the device handler and its new wiretapping mode.
class WiretappingToggle : public SerialLinkedListAdapter<SerializeIF> {
 public:
  WiretappingToggle() {
    setStart(&objectId);
    // The 4-byte object id comes first and the mode byte follows it, so relinking would change the
    // command's format.
    objectId.linkNext(&wiretappingMode);
    wiretappingMode.markLast();
  }

  ObjectId getObjectId() const { return objectId.get(); }
  uint8_t getWiretappingMode() const { return wiretappingMode.get(); }

 private:
  SerializeElement<uint32_t> objectId;
  SerializeElement<uint8_t> wiretappingMode;
};
