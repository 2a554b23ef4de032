#pragma once

#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/fdir/modes/ModeMessage.h"

// An object that is commanded through mode messages. It embeds a ModeHelper that takes the
// messages from its command queue.
class HasModesIF {
 public:
  // The modes every commandable object shares; device handlers add transitional ones.
  static constexpr Mode MODE_OFF = 0;
  static constexpr Mode MODE_ON = 1;
  static constexpr Mode MODE_NORMAL = 2;
  static constexpr Mode MODE_RAW = 3;
  // Reached only: the power did not go off in time; only MODE_OFF may be commanded.
  static constexpr Mode MODE_STUCK_ON = 4;

  static constexpr uint8_t SUBSYSTEM_ID = 74;
  // Parameter 1 the mode, parameter 2 the submode (for controllers the mode being left).
  static constexpr Event CHANGING_MODE = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_INFO);
  // Parameter 1 the mode, parameter 2 the submode.
  static constexpr Event MODE_INFO = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_INFO);
  // Parameter 1 the failure code or reason, parameter 2 zero.
  static constexpr Event MODE_TRANSITION_FAILED = event::makeEvent(SUBSYSTEM_ID, 3, SEVERITY_LOW);
  // Parameter 1 the mode held, parameter 2 its submode.
  static constexpr Event CANT_KEEP_MODE = event::makeEvent(SUBSYSTEM_ID, 4, SEVERITY_HIGH);
  // Parameter 1 the mode, parameter 2 the submode.
  static constexpr Event OBJECT_IN_INVALID_MODE = event::makeEvent(SUBSYSTEM_ID, 5, SEVERITY_LOW);
  // Parameter 1 the mode, parameter 2 the submode.
  static constexpr Event FORCING_MODE = event::makeEvent(SUBSYSTEM_ID, 6, SEVERITY_MEDIUM);
  // Parameter 1 the child's object id, parameter 2 the reason it gave.
  static constexpr Event MODE_CMD_REJECTED = event::makeEvent(SUBSYSTEM_ID, 7, SEVERITY_LOW);

  static constexpr ReturnCode MODE_INVALID = makeReturnCode(ifid::HAS_MODES_IF, 0x01);
  static constexpr ReturnCode MODE_TRANSITION_REFUSED = makeReturnCode(ifid::HAS_MODES_IF, 0x02);
  static constexpr ReturnCode MODE_BUSY_IN_TRANSITION = makeReturnCode(ifid::HAS_MODES_IF, 0x03);
  static constexpr ReturnCode SUBMODE_INVALID = makeReturnCode(ifid::HAS_MODES_IF, 0x04);

  virtual ~HasModesIF() = default;
  virtual QueueId getCommandQueueId() const = 0;
  virtual void getModeAndSubmode(Mode* mode, Submode* submode) = 0;
  // 0 accepts the mode and writes the expected transition time in ms; anything else is the
  // reason for refusing it. An owner without its own check refuses every mode.
  virtual ReturnCode validateModeCommand(Mode mode, Submode submode, uint32_t* transitionTimeMs) {
    (void)mode;
    (void)submode;
    (void)transitionTimeMs;
    return RESULT_FAILED;
  }
  virtual void beginModeTransition(Mode mode, Submode submode) {
    (void)mode;
    (void)submode;
  }
  // Called when someone other than the parent commands the owner.
  virtual void handOverToExternalControl() {}
  virtual void announceModeInfo(bool recursive) { (void)recursive; }
};
