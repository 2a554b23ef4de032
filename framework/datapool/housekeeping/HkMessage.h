/*
 * Defines the housekeeping messages exchanged between command queues: the command ids and the
 * static functions that write and read the messages bearing them. A requester uses the build
 * functions, the answering side the set functions, and the receiver of either the read functions,
 * which undo the matching packing. The class holds no state; everything lives in the
 * CommandMessage passed in, and a StoreId in it refers to a store element that has to be freed
 * once by whoever ends up with the message.
 */
#pragma once

#include <cstdint>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/datapool/localPoolDefinitions.h"

// Housekeeping command messages (category 12): builders and readers. Parameters 1-2 hold a Sid
// or a GlobalPoolId; parameter 3 a StoreId, a ReturnCode or the bits of a float.
class HkMessage {
 public:
  // Also the key under which clearHkCommand is registered, so ids made from it reach that routine
  // when a message is cleared.
  static constexpr MessageCategory MESSAGE_CATEGORY = messagetypes::HOUSEKEEPING;

  // The requests come in pairs, a plain id and one for diagnostic sets; the isDiagnostics argument
  // of the build functions picks between them.
  static constexpr CommandId HK_ENABLE_PERIODIC = makeCommandId(MESSAGE_CATEGORY, 5);
  static constexpr CommandId HK_DISABLE_PERIODIC = makeCommandId(MESSAGE_CATEGORY, 6);
  static constexpr CommandId HK_ENABLE_PERIODIC_DIAG = makeCommandId(MESSAGE_CATEGORY, 7);
  static constexpr CommandId HK_DISABLE_PERIODIC_DIAG = makeCommandId(MESSAGE_CATEGORY, 8);
  static constexpr CommandId HK_REPORT_STRUCTURE = makeCommandId(MESSAGE_CATEGORY, 9);
  static constexpr CommandId HK_STRUCTURE_REPLY = makeCommandId(MESSAGE_CATEGORY, 10);
  static constexpr CommandId HK_REPORT_STRUCTURE_DIAG = makeCommandId(MESSAGE_CATEGORY, 11);
  static constexpr CommandId HK_STRUCTURE_REPLY_DIAG = makeCommandId(MESSAGE_CATEGORY, 12);
  static constexpr CommandId HK_REPORT = makeCommandId(MESSAGE_CATEGORY, 25);
  static constexpr CommandId HK_DIAG_REPORT = makeCommandId(MESSAGE_CATEGORY, 26);
  static constexpr CommandId HK_GENERATE_ONE_REPORT = makeCommandId(MESSAGE_CATEGORY, 27);
  static constexpr CommandId HK_GENERATE_ONE_DIAG_REPORT = makeCommandId(MESSAGE_CATEGORY, 28);
  static constexpr CommandId HK_CHANGE_INTERVAL = makeCommandId(MESSAGE_CATEGORY, 31);
  static constexpr CommandId HK_CHANGE_INTERVAL_DIAG = makeCommandId(MESSAGE_CATEGORY, 32);
  static constexpr CommandId HK_REQUEST_SUCCESS = makeCommandId(MESSAGE_CATEGORY, 128);
  static constexpr CommandId HK_REQUEST_FAILURE = makeCommandId(MESSAGE_CATEGORY, 129);
  // A change is announced in two ways: the changed ids only name what changed, while the snapshot
  // ids also carry a StoreId, whose element clearHkCommand frees.
  static constexpr CommandId HK_SET_CHANGED = makeCommandId(MESSAGE_CATEGORY, 130);
  static constexpr CommandId HK_VARIABLE_CHANGED = makeCommandId(MESSAGE_CATEGORY, 131);
  static constexpr CommandId HK_SET_SNAPSHOT = makeCommandId(MESSAGE_CATEGORY, 132);
  static constexpr CommandId HK_VARIABLE_SNAPSHOT = makeCommandId(MESSAGE_CATEGORY, 133);

  // Used length of HK_REPORT and HK_DIAG_REPORT: sender, command id, Sid, StoreId.
  static constexpr uint32_t HK_REPORT_MESSAGE_LENGTH = 18;

  static void buildToggleReporting(CommandMessage* message, Sid sid, bool enable,
                                   bool isDiagnostics);
  static void buildStructureRequest(CommandMessage* message, Sid sid, bool isDiagnostics);
  static void buildOneShotRequest(CommandMessage* message, Sid sid, bool isDiagnostics);
  // The interval crosses as raw float bits in parameter 3, so it is read back with
  // readIntervalChange and not as an integer.
  static void buildIntervalChange(CommandMessage* message, Sid sid, float collectionInterval,
                                  bool isDiagnostics);

  static void setReportReply(CommandMessage* message, Sid sid, StoreId storeId);
  static void setDiagnosticsReportReply(CommandMessage* message, Sid sid, StoreId storeId);
  static void setStructureReply(CommandMessage* message, Sid sid, StoreId storeId);
  static void setDiagnosticsStructureReply(CommandMessage* message, Sid sid, StoreId storeId);
  static void setRequestSuccess(CommandMessage* message, Sid sid);
  static void setRequestFailure(CommandMessage* message, Sid sid, ReturnCode error);
  // The overload decides the id: a Sid gives HK_SET_CHANGED, a GlobalPoolId gives
  // HK_VARIABLE_CHANGED.
  static void setUpdateNotification(CommandMessage* message, Sid sid);
  static void setUpdateNotification(CommandMessage* message, GlobalPoolId globalPoolId);
  static void setUpdateSnapshot(CommandMessage* message, Sid sid, StoreId storeId);
  static void setUpdateSnapshot(CommandMessage* message, GlobalPoolId globalPoolId,
                                StoreId storeId);

  static Sid readSid(const CommandMessage* message);
  static GlobalPoolId readGlobalPoolId(const CommandMessage* message);
  // Sid and StoreId of a report, structure or snapshot message.
  static Sid readReportReply(const CommandMessage* message, StoreId* storeId);
  static Sid readStructureReply(const CommandMessage* message, StoreId* storeId);
  static Sid readSnapshot(const CommandMessage* message, StoreId* storeId);
  // Separate from readSnapshot because parameter 2 is a pool id here, not a set id.
  static GlobalPoolId readVariableSnapshot(const CommandMessage* message, StoreId* storeId);
  static Sid readRequestFailure(const CommandMessage* message, ReturnCode* error);
  static Sid readIntervalChange(const CommandMessage* message, float* collectionInterval);
  static StoreId readStoreId(const CommandMessage* message);

  // The clear routine of category 12: frees the store element a report, structure or snapshot
  // names, then marks the message empty.
  static void clearHkCommand(CommandMessage* message);

 private:
  static void setSid(CommandMessage* message, Sid sid);
  static void setGlobalPoolId(CommandMessage* message, GlobalPoolId globalPoolId);
};
