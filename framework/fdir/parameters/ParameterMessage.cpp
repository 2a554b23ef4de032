/*
 * Packs parameter commands and replies into the three parameter words of a command message and
 * unpacks them again. Element data stays in the IPC store and only its store id travels; a load
 * also carries its type and matrix shape in the third word. Setters and getters have to agree on
 * this layout. Since a load command and a dump reply refer to a store element, clear is registered
 * as the routine that frees it.
 */
#include "framework/fdir/parameters/ParameterMessage.h"

#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

namespace {
// Installed before main: a parameter message can only exist once this file is linked in.
const bool clearRoutineInstalled =
    CommandMessageCleaner::setClearRoutine(messagetypes::PARAMETER, &ParameterMessage::clear);
}  // namespace

ParameterId ParameterMessage::getParameterId(const CommandMessage* message) {
  return message->getParameter();
}

// Meaningful for a load command and a dump reply only; the dump command's setter does not write
// this word.
StoreId ParameterMessage::getStoreId(const CommandMessage* message) {
  return message->getParameter2();
}

void ParameterMessage::setParameterDumpCommand(CommandMessage* message, ParameterId id) {
  message->setCommandId(PARAMETER_CMD_DUMP);
  message->setParameter(id);
}

void ParameterMessage::setParameterDumpReply(CommandMessage* message, ParameterId id,
                                             StoreId storeId) {
  message->setCommandId(PARAMETER_REPLY_DUMP);
  message->setParameter(id);
  message->setParameter2(storeId);
}

void ParameterMessage::setParameterLoadCommand(CommandMessage* message, ParameterId id,
                                               StoreId storeId, uint8_t ptc, uint8_t pfc,
                                               uint8_t rows, uint8_t columns) {
  message->setCommandId(PARAMETER_CMD_LOAD);
  message->setParameter(id);
  message->setParameter2(storeId);
  // Each byte is widened before its shift, so a value of 128 or more cannot run into the sign bit
  // of an int. PTC 5, PFC 1, 2 rows and 3 columns give 0x05010203.
  message->setParameter3((static_cast<uint32_t>(ptc) << 24) | (static_cast<uint32_t>(pfc) << 16) |
                         (static_cast<uint32_t>(rows) << 8) | columns);
}

StoreId ParameterMessage::getParameterLoadCommand(const CommandMessage* message, ParameterId* id,
                                                  uint8_t* ptc, uint8_t* pfc, uint8_t* rows,
                                                  uint8_t* columns) {
  uint32_t packed = message->getParameter3();
  // Each output is optional; a null pointer skips that field.
  if (id != nullptr) {
    *id = message->getParameter();
  }
  if (ptc != nullptr) {
    *ptc = static_cast<uint8_t>(packed >> 24);
  }
  if (pfc != nullptr) {
    *pfc = static_cast<uint8_t>(packed >> 16);
  }
  if (rows != nullptr) {
    *rows = static_cast<uint8_t>(packed >> 8);
  }
  if (columns != nullptr) {
    *columns = static_cast<uint8_t>(packed);
  }
  return message->getParameter2();
}

void ParameterMessage::clear(CommandMessage* message) {
  if (message == nullptr) {
    return;
  }
  switch (message->getCommandId()) {
    case PARAMETER_CMD_LOAD:
    case PARAMETER_REPLY_DUMP: {
      // The store id has to be read before parameter 2 is zeroed below, or the element could no
      // longer be found.
      CommandMessageCleaner::freeIpcElement(getStoreId(message));
      // The element may be reused at once; a second clear must not free it again.
      message->setCommandId(CommandMessageIF::CMD_NONE);
      message->setParameter(0);
      message->setParameter2(0);
      message->setParameter3(0);
      return;
    }
    default:
      return;
  }
}
