#pragma once

#include "framework/core/ipc/CommandMessage.h"
#include "framework/fdir/modes/HasModesIF.h"

// Takes the mode messages out of its owner's command queue, starts accepted transitions and
// answers the commander once the owner reports the mode it reached. Runs in the owner's task.
class ModeHelper {
 public:
  // Throws std::invalid_argument for a null owner.
  explicit ModeHelper(HasModesIF* owner);
  virtual ~ModeHelper() = default;

  ModeHelper(const ModeHelper&) = delete;
  ModeHelper& operator=(const ModeHelper&) = delete;

  ReturnCode initialize(QueueId parentQueue);
  ReturnCode initialize();
  void setParentQueue(QueueId parentQueue);

  // RESULT_OK when the message was a mode command, whatever came of it; RESULT_FAILED
  // otherwise, so that the owner offers it to its next handler.
  ReturnCode processModeCommand(CommandMessage* message);
  // The owner calls this whenever it has reached a mode, commanded or not.
  void reportModeReached(Mode mode, Submode submode);
  // True while an accepted forced command is under way.
  bool isForcedCommand() const;
  void answerCommander(Mode mode, Submode submode);

 protected:
  QueueId commander = NO_QUEUE;
  Mode commandedMode = 0;
  Submode commandedSubmode = 0;
  HasModesIF* const owner;
  QueueId parentQueue = NO_QUEUE;
  bool forced = false;

 private:
  void send(QueueId destination, CommandId command, Mode mode, Submode submode);
  void handleSetCommand(CommandMessage* message, bool forcedCommand);
};
