#pragma once

#include <cstdint>

#include "framework/core/container/ArrayList.h"
#include "framework/core/container/SinglyLinkedList.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/fdir/modes/ModeMessage.h"

// One row of a mode table: which mode a child is to take. Serialised in 10 bytes: object id,
// mode (both big-endian for ByteOrder::BIG, in host order for any other order), submode and the
// inherit flag. A row is also a link of a linked mode table; a copy carries the row's values
// only, never the link.
class ModeListEntry : public SerializeIF, public LinkedElement<ModeListEntry> {
 public:
  static constexpr size_t SERIALIZED_SIZE = 10;

  ModeListEntry() : LinkedElement<ModeListEntry>(this) {}
  ModeListEntry(ObjectId object, Mode mode, Submode submode, bool inheritSubmode = false)
      : LinkedElement<ModeListEntry>(this),
        object(object),
        mode(mode),
        submode(submode),
        inheritSubmode(inheritSubmode ? 1 : 0) {}
  ModeListEntry(const ModeListEntry& other) : SerializeIF(), LinkedElement<ModeListEntry>(this) {
    copyValues(other);
  }
  ModeListEntry& operator=(const ModeListEntry& other) {
    copyValues(other);
    return *this;
  }

  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override { return SERIALIZED_SIZE; }
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;

  // The submode to command: the table operation's target when the inherit flag is 1.
  Submode submodeFor(Submode target) const { return inheritSubmode == 1 ? target : submode; }

  ObjectId object = NO_OBJECT;
  Mode mode = 0;
  Submode submode = 0;
  uint8_t inheritSubmode = 0;

 private:
  void copyValues(const ModeListEntry& other) {
    object = other.object;
    mode = other.mode;
    submode = other.submode;
    inheritSubmode = other.inheritSubmode;
  }
};

// A mode table kept as a fixed array list with an 8-bit count.
using ModeTable = ArrayList<ModeListEntry, uint8_t>;
template <uint32_t N>
using FixedModeTable = FixedArrayList<ModeListEntry, N, uint8_t>;
