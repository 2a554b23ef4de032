#pragma once

#include <cstdint>

#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"
#include "framework/fdir/modes/ModeMessage.h"

// Application data of TC[200,1], TC[200,3] and TC[200,4] and source data of TM[200,6] and
// TM[200,8]: object id, mode, submode.
class ModePacket : public SerialLinkedListAdapter<SerializeIF> {
 public:
  ModePacket() { link(); }
  ModePacket(uint32_t objectId, Mode mode, Submode submode)
      : objectId(objectId), mode(mode), submode(submode) {
    link();
  }

  uint32_t getObjectId() const { return objectId.get(); }
  Mode getMode() const { return mode.get(); }
  Submode getSubmode() const { return submode.get(); }

 private:
  void link() {
    setStart(&objectId);
    objectId.linkNext(&mode);
    mode.linkNext(&submode);
    submode.markLast();
  }

  SerializeElement<uint32_t> objectId{0u};
  SerializeElement<Mode> mode{0u};
  SerializeElement<Submode> submode{static_cast<Submode>(0)};
};

// Source data of TM[200,7]: object id and the reason the mode cannot be reached.
class CantReachModePacket : public SerialLinkedListAdapter<SerializeIF> {
 public:
  CantReachModePacket(uint32_t objectId, ReturnCode reason) : objectId(objectId), reason(reason) {
    setStart(&this->objectId);
    this->objectId.linkNext(&this->reason);
    this->reason.markLast();
  }

 private:
  SerializeElement<uint32_t> objectId;
  SerializeElement<ReturnCode> reason;
};
