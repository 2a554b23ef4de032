/*
 * Writes and reads the parameters of mode messages, and installs the clear routine for mode
 * sequence messages during static initialization.
 */
#include "framework/fdir/modes/ModeMessage.h"

#include "framework/fdir/modes/ModeSequenceMessage.h"

namespace {
// Whoever uses mode messages links this file, and with it the clear routine of mode sequences.
[[maybe_unused]] const bool modeSequenceClearInstalled = ModeSequenceMessage::installClear();
}  // namespace

namespace ModeMessage {

void fill(CommandMessage* message, CommandId command, Mode mode, Submode submode) {
  message->setCommandId(command);
  message->setParameter(mode);
  // The 8-bit submode is widened with zeros, so a message filled here passes ModeHelper's check
  // that parameter 2 is at most 0xFF.
  message->setParameter2(submode);
}

Mode readMode(const CommandMessage* message) { return message->getParameter(); }

Submode readSubmode(const CommandMessage* message) {
  return static_cast<Submode>(message->getParameter2() & 0xFFu);
}

void fillCantReachReply(CommandMessage* message, ReturnCode reason) {
  message->setCommandId(MODE_REPLY_CANT_REACH);
  message->setParameter(reason);
  message->setParameter2(0);
}

ReturnCode readCantReachReason(const CommandMessage* message) {
  // Only the low 16 bits count: 0x00014A02 gives 0x4A02.
  return static_cast<ReturnCode>(message->getParameter() & 0xFFFFu);
}

void clear(CommandMessage* message) { message->setCommandId(CommandMessageIF::CMD_NONE); }

}  // namespace ModeMessage
