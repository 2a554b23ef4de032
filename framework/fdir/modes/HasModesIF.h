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
  static constexpr uint8_t SUBSYSTEM_ID = 74;
  // Parameter 1 the mode, parameter 2 the submode.
  static constexpr Event MODE_INFO = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_INFO);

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
