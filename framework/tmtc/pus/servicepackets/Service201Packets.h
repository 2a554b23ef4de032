#pragma once

#include <cstdint>

#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"

// Application data of TC[201,1]: object id and the health state as one byte.
class HealthSetCommand : public SerialLinkedListAdapter<SerializeIF> {
 public:
  HealthSetCommand() {
    setStart(&objectId);
    objectId.linkNext(&health);
    health.markLast();
  }

  uint32_t getObjectId() const { return objectId.get(); }
  uint8_t getHealth() const { return health.get(); }

 private:
  SerializeElement<uint32_t> objectId{0u};
  SerializeElement<uint8_t> health{static_cast<uint8_t>(0)};
};
