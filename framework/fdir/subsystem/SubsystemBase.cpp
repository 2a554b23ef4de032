/*
 * Keeps a map of child objects and commands their modes from tables. Registration in initialize()
 * lets a parent find this object's queue and gives both helpers the parent's queue. Each
 * performOperation() call first works off the queued messages, which update the child map and the
 * count of outstanding commands, and then hands over to the derived class. Table commands compare
 * the wanted mode with the one last reported, so the replies decide what is sent next time.
 */
#include "framework/fdir/subsystem/SubsystemBase.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/modes/UnknownCommandReply.h"

SubsystemBase::SubsystemBase(ObjectId objectId, ObjectId parentId, Mode initialMode,
                             uint16_t commandQueueDepth)
    : SystemObject(objectId),
      mode(initialMode),
      commandQueue(nullptr),
      healthHelper(this, objectId),
      modeHelper(this),
      parentId(parentId) {
  QueueArgs args{objectId, this};
  commandQueue = QueueFactory::singleton()->newMessageQueue(
      commandQueueDepth, MessageQueueMessage::MAX_MESSAGE_SIZE, &args);
}

SubsystemBase::~SubsystemBase() { QueueFactory::singleton()->destroyMessageQueue(commandQueue); }

ReturnCode SubsystemBase::initialize() {
  ReturnCode result = SystemObject::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  // Stays NO_QUEUE for an object without a parent. Registration comes before the helpers because
  // both are initialised with the queue it yields.
  QueueId parentQueue = NO_QUEUE;
  result = registerWithParent(parentId, getIdentifier(), &parentQueue);
  if (result != RESULT_OK) {
    return result;
  }
  // The result is not checked here; commandChildFromRow() treats a null table like a child without
  // a health entry.
  healthTable = ObjectManager::singleton()->findObjectAs<HealthTableIF>(objects::HEALTH_TABLE);
  result = healthHelper.initialize(parentQueue);
  if (result != RESULT_OK) {
    return result;
  }
  modeHelper.initialize(parentQueue);
  return RESULT_OK;
}

QueueId SubsystemBase::getCommandQueueId() const { return commandQueue->getQueueId(); }

ReturnCode SubsystemBase::performOperation(uint8_t operationCode) {
  (void)operationCode;
  // Cleared before draining, so that runChildCycle() sees only changes reported by messages of
  // this cycle.
  childrenChangedMode = false;
  drainCommandQueue();
  runChildCycle();
  return RESULT_OK;
}

void SubsystemBase::drainCommandQueue() {
  CommandMessage message;
  while (commandQueue->receiveMessage(&message) == RESULT_OK) {
    // The handlers are tried in turn and the first RESULT_OK ends the search. Any other result
    // passes the message on, so a handler that has consumed a message must return RESULT_OK even
    // if acting on it failed, or the message ends up rejected as unknown.
    if (healthHelper.dispatchHealthMessage(&message) == RESULT_OK ||
        modeHelper.processModeCommand(&message) == RESULT_OK ||
        handleModeReply(&message) == RESULT_OK || handleOwnCommand(&message) == RESULT_OK) {
      continue;
    }
    rejectUnknownCommand(commandQueue, &message);
  }
}

// A linear search, because the map is keyed by object id while messages identify their sender by
// queue.
SubsystemBase::ChildrenMap::iterator SubsystemBase::findChildByQueue(QueueId queue) {
  for (auto it = childrenMap.begin(); it != childrenMap.end(); ++it) {
    if (it->second.commandQueue == queue) {
      return it;
    }
  }
  return childrenMap.end();
}

// With two commands outstanding, a child's MODE_REPLY_REACHED lowers the count to 1, a
// MODE_REPLY_INFO leaves it there, and a MODE_REPLY_CANT_REACH brings it to 0. WRONG_MODE also
// counts as an answer, and the mode the child really has is recorded.
ReturnCode SubsystemBase::handleModeReply(CommandMessage* message) {
  const CommandId command = message->getCommandId();
  const QueueId sender = message->getSenderId();
  auto child = findChildByQueue(sender);
  const bool fromChild = child != childrenMap.end();
  switch (command) {
    case ModeMessage::MODE_REPLY_REACHED:
    case ModeMessage::MODE_REPLY_WRONG_MODE:
    case ModeMessage::MODE_REPLY_INFO:
      if (fromChild) {
        child->second.mode = ModeMessage::readMode(message);
        child->second.submode = ModeMessage::readSubmode(message);
      }
      childrenChangedMode = true;
      break;
    case ModeMessage::MODE_REPLY_CANT_REACH:
      // The recorded mode is left as the child last reported it, since this reply brings no new
      // one.
      if (fromChild) {
        raiseEvent(MODE_CMD_REJECTED, child->first, ModeMessage::readCantReachReason(message));
      }
      break;
    default:
      return RESULT_FAILED;
  }
  // An info message is no answer to a command, so it must neither lower the count nor be counted
  // as stray.
  if (command == ModeMessage::MODE_REPLY_INFO) {
    return RESULT_OK;
  }
  // Only a child's answer completes one of the commands sent: a stray sender must not end a
  // transition early.
  if (fromChild) {
    outstandingCommands--;
  } else {
    strayReplies++;
  }
  return RESULT_OK;
}

ReturnCode SubsystemBase::registerWithParent(ObjectId parentId, ObjectId child,
                                             QueueId* parentQueue) {
  *parentQueue = NO_QUEUE;
  if (parentId == NO_OBJECT) {
    return RESULT_OK;
  }
  auto* parent = ObjectManager::singleton()->findObjectAs<SubsystemBase>(parentId);
  if (parent == nullptr) {
    return RESULT_FAILED;
  }
  *parentQueue = parent->getCommandQueueId();
  // Registered already (an assembly that adds its children itself) is as good.
  parent->addChild(child);
  return RESULT_OK;
}

// An object with both interfaces is registered through its modes. The cast of a null object gives
// null, so an unknown id ends in CHILD_WITHOUT_MODES.
ReturnCode SubsystemBase::addChild(ObjectId child) {
  SystemObjectIF* object = ObjectManager::singleton()->findObject(child);
  ChildInfo info;
  if (auto* withModes = dynamic_cast<HasModesIF*>(object); withModes != nullptr) {
    info.commandQueue = withModes->getCommandQueueId();
    // Differs from the modes a table normally asks for, so the first command is not suppressed as
    // already fulfilled.
    info.mode = MODE_UNKNOWN_CHILD;
  } else if (auto* withHealth = dynamic_cast<HasHealthIF*>(object); withHealth != nullptr) {
    info.commandQueue = withHealth->getCommandQueueId();
    info.mode = MODE_OFF;
  } else {
    return CHILD_WITHOUT_MODES;
  }
  // emplace() leaves an existing entry untouched, so registering twice does not lose the mode a
  // child has already reported.
  return childrenMap.emplace(child, info).second ? RESULT_OK : CHILD_ALREADY_REGISTERED;
}

void SubsystemBase::commandChildrenFromTable(const ModeTable& table, Submode targetSubmode) {
  // Restarted for each table. Three rows with one child already in its target mode leave 2 here if
  // both sends succeed.
  outstandingCommands = 0;
  for (const ModeListEntry& row : table) {
    commandChildFromRow(row, targetSubmode);
  }
}

void SubsystemBase::commandChildrenFromTable(const LinkedElement<ModeListEntry>* firstRow,
                                             Submode targetSubmode) {
  outstandingCommands = 0;
  // A null first row is an empty table. Every element must carry a value, since it is dereferenced
  // unchecked.
  for (const LinkedElement<ModeListEntry>* row = firstRow; row != nullptr;
       row = row->nextElement()) {
    commandChildFromRow(*row->value, targetSubmode);
  }
}

void SubsystemBase::commandChildFromRow(const ModeListEntry& row, Submode targetSubmode) {
  auto entry = childrenMap.find(row.object);
  if (entry == childrenMap.end()) {
    debugStream << std::hex << getIdentifier() << ": invalid mode table entry" << std::dec
                << std::endl;
    return;
  }
  const ObjectId id = entry->first;
  const Submode rowSubmode = row.submodeFor(targetSubmode);
  ChildInfo& child = entry->second;
  // The order of these cases sets the priority: a fault outranks a forced command, and a forced
  // command outranks the check for commandability.
  if (healthTable == nullptr || !healthTable->hasHealthEntry(id)) {
    sendToChild(child, ModeMessage::MODE_CMD_SET, row.mode, rowSubmode, false);
  } else if (healthTable->isFaultyById(id)) {
    // The row's mode is replaced by off with submode 0. A faulty child that already reports this
    // gets no message.
    sendToChild(child, ModeMessage::MODE_CMD_SET, MODE_OFF, 0, false);
  } else if (modeHelper.isForcedCommand()) {
    sendToChild(child, ModeMessage::MODE_CMD_SET_FORCED, row.mode, rowSubmode, true);
  } else if (healthTable->isCommandableById(id)) {
    sendToChild(child, ModeMessage::MODE_CMD_SET, row.mode, rowSubmode, false);
  }
  // An externally controlled child is left alone.
}

void SubsystemBase::sendToChild(ChildInfo& child, CommandId command, Mode childMode,
                                Submode childSubmode, bool forced) {
  // The comparison uses the last reported mode, which sending does not change. Until the child
  // reports, repeating the table sends the command again. Forced commands skip this test.
  if (!forced && child.mode == childMode && child.submode == childSubmode) {
    return;
  }
  CommandMessage message;
  ModeMessage::fill(&message, command, childMode, childSubmode);
  // A failed send is not counted, because no reply would ever take it off again.
  if (commandQueue->send(child.commandQueue, &message) == RESULT_OK) {
    outstandingCommands++;
  }
}

ReturnCode SubsystemBase::updateChildHealthFlag(QueueId childQueue, bool changed) {
  auto child = findChildByQueue(childQueue);
  if (child == childrenMap.end()) {
    return CHILD_NOT_REGISTERED;
  }
  child->second.healthChanged = changed;
  return RESULT_OK;
}

// The fields are set before onModeChanged() runs, so an override sees the new mode, and the event
// raised afterwards carries whatever the fields hold by then.
void SubsystemBase::setModeAndAnnounce(Mode newMode, Submode newSubmode) {
  modeHelper.reportModeReached(newMode, newSubmode);
  mode = newMode;
  submode = newSubmode;
  onModeChanged();
  announceModeInfo(false);
}

ReturnCode SubsystemBase::setHealthState(HealthState health) {
  if (health != HEALTH_OK && health != HEALTH_EXTERNALLY_CONTROLLED) {
    return HEALTH_STATE_REJECTED;
  }
  return healthHelper.applyHealth(health);
}

HealthState SubsystemBase::getHealthState() { return healthHelper.getHealth(); }

void SubsystemBase::getModeAndSubmode(Mode* modeOut, Submode* submodeOut) {
  *modeOut = mode;
  *submodeOut = submode;
}

void SubsystemBase::handOverToExternalControl() {
  // Goes straight to the helper, past the filter in setHealthState(); the result is dropped.
  healthHelper.applyHealth(HEALTH_EXTERNALLY_CONTROLLED);
}

void SubsystemBase::announceModeInfo(bool recursive) {
  raiseEvent(MODE_INFO, mode, submode);
  if (!recursive) {
    return;
  }
  CommandMessage message;
  for (auto& [id, child] : childrenMap) {
    (void)id;
    // Sent directly and not through sendToChild(), so announcements are neither suppressed nor
    // counted as outstanding.
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_ANNOUNCE_RECURSIVE, 0, 0);
    commandQueue->send(child.commandQueue, &message);
  }
}
