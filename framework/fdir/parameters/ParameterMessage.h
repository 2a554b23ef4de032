#pragma once

#include <cstdint>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/storagemanager/StoreId.h"
#include "framework/fdir/parameters/HasParametersIF.h"

// Parameter commands and replies (category 10). Parameter 1 is always the parameter id.
namespace ParameterMessage {

constexpr CommandId PARAMETER_CMD_LOAD = makeCommandId(messagetypes::PARAMETER, 1);
constexpr CommandId PARAMETER_CMD_DUMP = makeCommandId(messagetypes::PARAMETER, 2);
constexpr CommandId PARAMETER_REPLY_DUMP = makeCommandId(messagetypes::PARAMETER, 3);

ParameterId getParameterId(const CommandMessage* message);
StoreId getStoreId(const CommandMessage* message);

void setParameterDumpCommand(CommandMessage* message, ParameterId id);
void setParameterDumpReply(CommandMessage* message, ParameterId id, StoreId storeId);
// Parameter 3: PTC in bits 24-31, PFC 16-23, rows 8-15, columns 0-7.
void setParameterLoadCommand(CommandMessage* message, ParameterId id, StoreId storeId, uint8_t ptc,
                             uint8_t pfc, uint8_t rows, uint8_t columns);
// Returns the store id of the new values.
StoreId getParameterLoadCommand(const CommandMessage* message, ParameterId* id, uint8_t* ptc,
                                uint8_t* pfc, uint8_t* rows, uint8_t* columns);

// Frees the IPC store entry of a load command or a dump reply and empties the message, so that
// a second clear frees nothing.
void clear(CommandMessage* message);

}  // namespace ParameterMessage
