/*
 * Packs housekeeping requests, replies and change notices into command messages and unpacks them
 * again. Builders write a command id, then a Sid or a GlobalPoolId into parameters 1 and 2, then
 * whatever parameter 3 holds for that id. The readers take the same slots back without looking at
 * the command id, so a caller has to check the id before it picks a reader. Messages that carry a
 * StoreId hand a store element along with them, and clearHkCommand, registered before main for the
 * whole category, frees that element when a message is cleared.
 */
#include "framework/datapool/housekeeping/HkMessage.h"

#include <cstring>

#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

namespace {
// Installed before main: a housekeeping message can only exist once this file is linked in.
const bool clearRoutineInstalled =
    CommandMessageCleaner::setClearRoutine(messagetypes::HOUSEKEEPING, &HkMessage::clearHkCommand);
}  // namespace

void HkMessage::setSid(CommandMessage* message, Sid sid) {
  message->setParameter(sid.objectId);
  message->setParameter2(sid.ownerSetId);
}

// Fills the same two slots as setSid, so nothing in the parameters tells a variable from a set;
// the command id alone does.
void HkMessage::setGlobalPoolId(CommandMessage* message, GlobalPoolId globalPoolId) {
  message->setParameter(globalPoolId.objectId);
  message->setParameter2(globalPoolId.localPoolId);
}

// The wanted state travels in the command id and not in a parameter: enable=false with
// isDiagnostics=true gives HK_DISABLE_PERIODIC_DIAG, for instance.
void HkMessage::buildToggleReporting(CommandMessage* message, Sid sid, bool enable,
                                     bool isDiagnostics) {
  CommandId id = 0;
  if (isDiagnostics) {
    id = enable ? HK_ENABLE_PERIODIC_DIAG : HK_DISABLE_PERIODIC_DIAG;
  } else {
    id = enable ? HK_ENABLE_PERIODIC : HK_DISABLE_PERIODIC;
  }
  message->setCommandId(id);
  setSid(message, sid);
}

void HkMessage::buildStructureRequest(CommandMessage* message, Sid sid, bool isDiagnostics) {
  message->setCommandId(isDiagnostics ? HK_REPORT_STRUCTURE_DIAG : HK_REPORT_STRUCTURE);
  setSid(message, sid);
}

void HkMessage::buildOneShotRequest(CommandMessage* message, Sid sid, bool isDiagnostics) {
  message->setCommandId(isDiagnostics ? HK_GENERATE_ONE_DIAG_REPORT : HK_GENERATE_ONE_REPORT);
  setSid(message, sid);
}

void HkMessage::buildIntervalChange(CommandMessage* message, Sid sid, float collectionInterval,
                                    bool isDiagnostics) {
  message->setCommandId(isDiagnostics ? HK_CHANGE_INTERVAL_DIAG : HK_CHANGE_INTERVAL);
  setSid(message, sid);
  uint32_t bits = 0;
  // Copies the float's bit pattern, since a plain assignment would convert the value: 0.4 would
  // become 0, while its bits 0x3ECCCCCD survive the trip to readIntervalChange.
  std::memcpy(&bits, &collectionInterval, sizeof(bits));
  message->setParameter3(bits);
}

void HkMessage::setReportReply(CommandMessage* message, Sid sid, StoreId storeId) {
  message->setCommandId(HK_REPORT);
  message->setMessageLength(HK_REPORT_MESSAGE_LENGTH);
  setSid(message, sid);
  message->setParameter3(storeId);
}

void HkMessage::setDiagnosticsReportReply(CommandMessage* message, Sid sid, StoreId storeId) {
  message->setCommandId(HK_DIAG_REPORT);
  message->setMessageLength(HK_REPORT_MESSAGE_LENGTH);
  setSid(message, sid);
  message->setParameter3(storeId);
}

void HkMessage::setStructureReply(CommandMessage* message, Sid sid, StoreId storeId) {
  message->setCommandId(HK_STRUCTURE_REPLY);
  setSid(message, sid);
  message->setParameter3(storeId);
}

void HkMessage::setDiagnosticsStructureReply(CommandMessage* message, Sid sid, StoreId storeId) {
  message->setCommandId(HK_STRUCTURE_REPLY_DIAG);
  setSid(message, sid);
  message->setParameter3(storeId);
}

void HkMessage::setRequestSuccess(CommandMessage* message, Sid sid) {
  message->setCommandId(HK_REQUEST_SUCCESS);
  setSid(message, sid);
}

// Parameter 3 carries an error code here, so this id must stay out of the freeing cases of
// clearHkCommand.
void HkMessage::setRequestFailure(CommandMessage* message, Sid sid, ReturnCode error) {
  message->setCommandId(HK_REQUEST_FAILURE);
  setSid(message, sid);
  message->setParameter3(error);
}

void HkMessage::setUpdateNotification(CommandMessage* message, Sid sid) {
  message->setCommandId(HK_SET_CHANGED);
  setSid(message, sid);
}

void HkMessage::setUpdateNotification(CommandMessage* message, GlobalPoolId globalPoolId) {
  message->setCommandId(HK_VARIABLE_CHANGED);
  setGlobalPoolId(message, globalPoolId);
}

void HkMessage::setUpdateSnapshot(CommandMessage* message, Sid sid, StoreId storeId) {
  message->setCommandId(HK_SET_SNAPSHOT);
  setSid(message, sid);
  message->setParameter3(storeId);
}

void HkMessage::setUpdateSnapshot(CommandMessage* message, GlobalPoolId globalPoolId,
                                  StoreId storeId) {
  message->setCommandId(HK_VARIABLE_SNAPSHOT);
  setGlobalPoolId(message, globalPoolId);
  message->setParameter3(storeId);
}

Sid HkMessage::readSid(const CommandMessage* message) {
  return Sid(message->getParameter(), message->getParameter2());
}

GlobalPoolId HkMessage::readGlobalPoolId(const CommandMessage* message) {
  return GlobalPoolId(message->getParameter(), message->getParameter2());
}

StoreId HkMessage::readStoreId(const CommandMessage* message) { return message->getParameter3(); }

Sid HkMessage::readReportReply(const CommandMessage* message, StoreId* storeId) {
  if (storeId != nullptr) {
    *storeId = readStoreId(message);
  }
  return readSid(message);
}

Sid HkMessage::readStructureReply(const CommandMessage* message, StoreId* storeId) {
  return readReportReply(message, storeId);
}

Sid HkMessage::readSnapshot(const CommandMessage* message, StoreId* storeId) {
  return readReportReply(message, storeId);
}

GlobalPoolId HkMessage::readVariableSnapshot(const CommandMessage* message, StoreId* storeId) {
  if (storeId != nullptr) {
    *storeId = readStoreId(message);
  }
  return readGlobalPoolId(message);
}

// Cuts parameter 3 back to its low 16 bits, so 0x00010203 would come out as 0x0203.
Sid HkMessage::readRequestFailure(const CommandMessage* message, ReturnCode* error) {
  if (error != nullptr) {
    *error = static_cast<ReturnCode>(message->getParameter3() & 0xFFFF);
  }
  return readSid(message);
}

Sid HkMessage::readIntervalChange(const CommandMessage* message, float* collectionInterval) {
  if (collectionInterval != nullptr) {
    uint32_t bits = message->getParameter3();
    std::memcpy(collectionInterval, &bits, sizeof(bits));
  }
  return readSid(message);
}

void HkMessage::clearHkCommand(CommandMessage* message) {
  if (message == nullptr) {
    return;
  }
  // Only ids whose parameter 3 is a StoreId may be listed. HK_CHANGE_INTERVAL holds float bits
  // there, and an interval of 1.0 would otherwise be freed as element 0x3F800000. A new message
  // that carries a store element needs its case here, or clearing it leaks the element.
  switch (message->getCommandId()) {
    case HK_REPORT:
    case HK_DIAG_REPORT:
    case HK_STRUCTURE_REPLY:
    case HK_STRUCTURE_REPLY_DIAG:
    case HK_SET_SNAPSHOT:
    case HK_VARIABLE_SNAPSHOT: {
      CommandMessageCleaner::freeIpcElement(readStoreId(message));
      break;
    }
    default:
      break;
  }
  // With the id gone, a second clear takes the default case and cannot free the same element
  // twice.
  message->setCommandId(CommandMessage::CMD_NONE);
}
