/*
 * Lays out an action's reply data behind the ids of the object and the action, as a linked list
 * serialized in link order.
 */
#pragma once

#include <cstdint>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/serialize/SerialBufferAdapter.h"
#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"
#include "framework/fdir/action/ActionMessage.h"

// Source data of TM[8,130]: the commanded object, the action and the bytes it replied with.
class DataReply : public SerialLinkedListAdapter<SerializeIF> {
 public:
  DataReply(ObjectId objectId, ActionId actionId, const uint8_t* data, uint16_t size)
      : objectId(objectId), actionId(actionId), data(data, size) {
    // The constructor parameters hide the members of the same name, so this-> is needed to link
    // the members.
    setStart(&this->objectId);
    this->objectId.linkNext(&this->actionId);
    this->actionId.linkNext(&this->data);
    this->data.markLast();
  }

 private:
  SerializeElement<uint32_t> objectId;
  SerializeElement<uint32_t> actionId;
  SerializeElement<SerialBufferAdapter<uint16_t>> data;
};
