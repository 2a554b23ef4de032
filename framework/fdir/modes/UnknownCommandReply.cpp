#include "framework/fdir/modes/UnknownCommandReply.h"

void rejectUnknownCommand(MessageQueueIF* queue, CommandMessage* message) {
  if (message == nullptr) {
    return;
  }
  if (message->getCommandId() == CommandMessageIF::REPLY_REJECTED || queue == nullptr) {
    message->clearCommand();
    return;
  }
  message->rejectAsUnknown();
  // A failed reply is not noticed here; the queue counts it.
  queue->replyToSender(message);
}
