#pragma once

#include <cstdint>
#include <map>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/health/HealthHelper.h"
#include "framework/fdir/health/HealthTableIF.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/modes/ModeHelper.h"
#include "framework/fdir/subsystem/ModeListEntry.h"

// Base of every object that commands the modes of its children. Once per task cycle it drains
// its command queue, keeps the modes its children report and lets the derived class work. The
// child map is filled during initialisation and never shrinks.
class SubsystemBase : public SystemObject,
                      public HasModesIF,
                      public HasHealthIF,
                      public ExecutableObjectIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::SUBSYSTEM_BASE;
  static constexpr ReturnCode CHILD_NOT_REGISTERED = makeReturnCode(INTERFACE_ID, 0x01);
  static constexpr ReturnCode CHILD_WITHOUT_MODES = makeReturnCode(INTERFACE_ID, 0x03);
  static constexpr ReturnCode CHILD_ALREADY_REGISTERED = makeReturnCode(INTERFACE_ID, 0x04);

  // The mode of a child with modes until it reports one.
  static constexpr Mode MODE_UNKNOWN_CHILD = 0xFFFFFFFE;

  struct ChildInfo {
    QueueId commandQueue = NO_QUEUE;
    Mode mode = MODE_OFF;
    Submode submode = 0;
    bool healthChanged = false;
  };
  using ChildrenMap = std::map<ObjectId, ChildInfo>;

  SubsystemBase(ObjectId objectId, ObjectId parentId, Mode initialMode,
                uint16_t commandQueueDepth);
  ~SubsystemBase() override;

  SubsystemBase(const SubsystemBase&) = delete;
  SubsystemBase& operator=(const SubsystemBase&) = delete;

  ReturnCode initialize() override;
  QueueId getCommandQueueId() const override;
  ReturnCode performOperation(uint8_t operationCode) override;
  // Only HEALTH_OK and HEALTH_EXTERNALLY_CONTROLLED are taken.
  ReturnCode setHealthState(HealthState health) override;
  HealthState getHealthState() override;
  void getModeAndSubmode(Mode* mode, Submode* submode) override;
  void handOverToExternalControl() override;
  // MODE_INFO; recursive passes the announcement on to every child.
  void announceModeInfo(bool recursive) override;

  // A child with modes is commanded through its mode queue, one with only a health through its
  // health queue. CHILD_WITHOUT_MODES for an object that has neither (or no object).
  ReturnCode addChild(ObjectId child);
  // For every object with a parent subsystem: looks the parent up (RESULT_FAILED when it is
  // missing or no subsystem), registers the child with it and gives its queue. Without a parent
  // (NO_OBJECT) the queue is NO_QUEUE.
  static ReturnCode registerWithParent(ObjectId parentId, ObjectId child, QueueId* parentQueue);
  // RESULT_OK when it was a mode reply; updates the child map.
  virtual ReturnCode handleModeReply(CommandMessage* message);

  const ChildrenMap& getChildren() const { return childrenMap; }
  int32_t getOutstandingCommands() const { return outstandingCommands; }
  // Mode replies from a queue that is no child's; they change nothing outstanding.
  uint32_t getStrayReplyCount() const { return strayReplies; }

 protected:
  // A command message nobody else took; RESULT_FAILED when the derived class does not take it
  // either.
  virtual ReturnCode handleOwnCommand(CommandMessage* message) = 0;
  // The derived class's work, after the command queue was drained.
  virtual void runChildCycle() = 0;
  virtual void onModeChanged() {}

  // Commands the children named by the table; every successful send counts one outstanding
  // command, which the child's mode reply takes off again.
  void commandChildrenFromTable(const ModeTable& table, Submode targetSubmode);
  void commandChildrenFromTable(const LinkedElement<ModeListEntry>* firstRow,
                                Submode targetSubmode);
  ReturnCode updateChildHealthFlag(QueueId childQueue, bool changed);
  // The subsystem has reached a mode: answers the commander, informs the parent, announces.
  void setModeAndAnnounce(Mode newMode, Submode newSubmode);
  void drainCommandQueue();
  // The first child, in ascending object id order, commanded through that queue.
  ChildrenMap::iterator findChildByQueue(QueueId queue);
  bool isChildQueue(QueueId queue) { return findChildByQueue(queue) != childrenMap.end(); }

  Mode mode;
  Submode submode = 0;
  bool childrenChangedMode = false;
  int32_t outstandingCommands = 0;
  MessageQueueIF* commandQueue;
  HealthHelper healthHelper;
  ModeHelper modeHelper;
  ObjectId parentId;
  ChildrenMap childrenMap;
  HealthTableIF* healthTable = nullptr;
  uint32_t strayReplies = 0;

 private:
  void commandChildFromRow(const ModeListEntry& row, Submode targetSubmode);
  void sendToChild(ChildInfo& child, CommandId command, Mode childMode, Submode childSubmode,
                   bool forced);
};
