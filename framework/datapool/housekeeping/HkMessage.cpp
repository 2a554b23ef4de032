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

void HkMessage::setGlobalPoolId(CommandMessage* message, GlobalPoolId globalPoolId) {
  message->setParameter(globalPoolId.objectId);
  message->setParameter2(globalPoolId.localPoolId);
}

void HkMessage::buildToggleReporting(CommandMessage* message, Sid sid, bool enable,
                                     bool isDiagnostics) {
  CommandId id = 0;
  if (isDiagnostics) {
    id = enable ? ENABLE_PERIODIC_DIAGNOSTICS_GENERATION : DISABLE_PERIODIC_DIAGNOSTICS_GENERATION;
  } else {
    id = enable ? ENABLE_PERIODIC_HK_REPORT_GENERATION : DISABLE_PERIODIC_HK_REPORT_GENERATION;
  }
  message->setCommandId(id);
  setSid(message, sid);
}

void HkMessage::buildStructureRequest(CommandMessage* message, Sid sid, bool isDiagnostics) {
  message->setCommandId(isDiagnostics ? REPORT_DIAGNOSTICS_REPORT_STRUCTURES
                                      : REPORT_HK_REPORT_STRUCTURES);
  setSid(message, sid);
}

void HkMessage::buildOneShotRequest(CommandMessage* message, Sid sid, bool isDiagnostics) {
  message->setCommandId(isDiagnostics ? GENERATE_ONE_DIAGNOSTICS_REPORT
                                      : GENERATE_ONE_PARAMETER_REPORT);
  setSid(message, sid);
}

void HkMessage::buildIntervalChange(CommandMessage* message, Sid sid, float collectionInterval,
                                    bool isDiagnostics) {
  message->setCommandId(isDiagnostics ? MODIFY_DIAGNOSTICS_REPORT_COLLECTION_INTERVAL
                                      : MODIFY_PARAMETER_REPORT_COLLECTION_INTERVAL);
  setSid(message, sid);
  uint32_t bits = 0;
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
  message->setCommandId(DIAGNOSTICS_REPORT);
  message->setMessageLength(HK_REPORT_MESSAGE_LENGTH);
  setSid(message, sid);
  message->setParameter3(storeId);
}

void HkMessage::setStructureReply(CommandMessage* message, Sid sid, StoreId storeId) {
  message->setCommandId(HK_DEFINITIONS_REPORT);
  setSid(message, sid);
  message->setParameter3(storeId);
}

void HkMessage::setDiagnosticsStructureReply(CommandMessage* message, Sid sid, StoreId storeId) {
  message->setCommandId(DIAGNOSTICS_DEFINITION_REPORT);
  setSid(message, sid);
  message->setParameter3(storeId);
}

void HkMessage::setRequestSuccess(CommandMessage* message, Sid sid) {
  message->setCommandId(HK_REQUEST_SUCCESS);
  setSid(message, sid);
}

void HkMessage::setRequestFailure(CommandMessage* message, Sid sid, ReturnCode error) {
  message->setCommandId(HK_REQUEST_FAILURE);
  setSid(message, sid);
  message->setParameter3(error);
}

void HkMessage::setUpdateNotification(CommandMessage* message, Sid sid) {
  message->setCommandId(UPDATE_NOTIFICATION_SET);
  setSid(message, sid);
}

void HkMessage::setUpdateNotification(CommandMessage* message, GlobalPoolId globalPoolId) {
  message->setCommandId(UPDATE_NOTIFICATION_VARIABLE);
  setGlobalPoolId(message, globalPoolId);
}

void HkMessage::setUpdateSnapshot(CommandMessage* message, Sid sid, StoreId storeId) {
  message->setCommandId(UPDATE_SNAPSHOT_SET);
  setSid(message, sid);
  message->setParameter3(storeId);
}

void HkMessage::setUpdateSnapshot(CommandMessage* message, GlobalPoolId globalPoolId,
                                  StoreId storeId) {
  message->setCommandId(UPDATE_SNAPSHOT_VARIABLE);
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
  switch (message->getCommandId()) {
    case HK_REPORT:
    case DIAGNOSTICS_REPORT:
    case HK_DEFINITIONS_REPORT:
    case DIAGNOSTICS_DEFINITION_REPORT:
    case UPDATE_SNAPSHOT_SET:
    case UPDATE_SNAPSHOT_VARIABLE: {
      auto* ipcStore =
          ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
      if (ipcStore != nullptr) {
        ipcStore->deleteData(readStoreId(message));
      }
      break;
    }
    default:
      break;
  }
  message->setCommandId(CommandMessage::CMD_NONE);
}
