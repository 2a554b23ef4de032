#pragma once

#include "framework/core/objectmanager/SystemObjectIF.h"
#include "framework/core/returnvalues/ReturnCode.h"

class ObjectManagerIF {
 public:
  static constexpr ReturnCode OBJECT_INSERT_FAILED = makeReturnCode(ifid::OBJECT_MANAGER, 0x01);
  static constexpr ReturnCode OBJECT_NOT_FOUND = makeReturnCode(ifid::OBJECT_MANAGER, 0x02);
  // A needed object is missing (returned by initialize of the object that needs it).
  static constexpr ReturnCode OBJECT_MISSING = makeReturnCode(ifid::OBJECT_MANAGER, 0x03);
  // An object's initialisation failed; a store returns it when the internal error reporter is
  // missing.
  static constexpr ReturnCode OBJECT_INIT_FAILED = makeReturnCode(ifid::OBJECT_MANAGER, 0x04);
  static constexpr ReturnCode INTERNAL_ERR_REPORTER_UNINIT = OBJECT_INIT_FAILED;

  virtual SystemObjectIF* findObject(ObjectId id) = 0;
  virtual ~ObjectManagerIF() = default;
  virtual ReturnCode insert(ObjectId id, SystemObjectIF* object) = 0;
  virtual ReturnCode removeObject(ObjectId id) = 0;
  virtual void initialize() = 0;
  virtual void printObjectList() = 0;
};
