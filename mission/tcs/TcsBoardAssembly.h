#pragma once

#include <array>
#include <string>
#include <utility>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/fdir/assembly/AssemblyBase.h"
#include "framework/fdir/failure/ConfirmsFailuresIF.h"
#include "framework/fdir/power/TwoSwitchPowerSwitcher.h"
#include "mission/tcs/Max31865Definitions.h"

// The sixteen RTD handlers of the TCS board as one object. An on or normal command powers the
// board first (its one switch, waiting without time-out until it reads on) and then commands the
// handlers; at least fourteen of them must reach the mode. Off commands the handlers off and then
// switches the board off. The failure queue of the handlers' isolation is never read.
class TcsBoardAssembly : public AssemblyBase, public ConfirmsFailuresIF {
 public:
  static constexpr uint16_t COMMAND_QUEUE_DEPTH = 24;
  static constexpr uint32_t FAILURE_QUEUE_DEPTH = 24;
  // More handlers out of the target mode than this fail the check.
  static constexpr uint8_t ALLOWED_OUT_OF_MODE = 2;

  static constexpr uint8_t SUBSYSTEM_ID = 130;
  static constexpr Event CHILDREN_LOST_MODE = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_MEDIUM);

  using RtdPair = std::pair<ObjectId, std::string>;
  using RtdPairs = std::array<RtdPair, MAX31865::NUM_RTDS>;

  TcsBoardAssembly(ObjectId objectId, ObjectId parentId, PowerSwitchIF* pwrSwitcher,
                   uint8_t switchId, RtdPairs rtds);
  ~TcsBoardAssembly() override;

  ReturnCode initialize() override;
  QueueId getFailureQueueId() override;
  void beginModeTransition(Mode mode, Submode submode) override;

 protected:
  void runChildCycle() override;
  ReturnCode sendChildCommands(Mode mode, Submode submode) override;
  ReturnCode checkChildrenStateOn(Mode mode, Submode submode) override;
  ReturnCode isAssemblyModeAllowed(Mode mode, Submode submode) override;
  void handleChildrenLostMode(ReturnCode result) override;
  void completeTransition() override;
  void handleTransitionFailure(ReturnCode result) override;

 private:
  bool isChildUsable(ObjectId child) const;

  RtdPairs rtds;
  TwoSwitchPowerSwitcher switcher;
  bool warnWrongMode = true;
  FixedModeTable<MAX31865::NUM_RTDS> modeTable;
  MessageQueueIF* failureQueue = nullptr;
};
