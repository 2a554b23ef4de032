#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/fdir/modes/ModeMessage.h"

// The commander of an assembly that a test cycles by hand: mode commands from a real queue and
// the reply that comes within some cycles.
class AssemblyCommander {
 public:
  explicit AssemblyCommander(std::function<void()> cycle) : cycle(std::move(cycle)) {}
  ~AssemblyCommander() { QueueFactory::singleton()->destroyMessageQueue(queue); }
  AssemblyCommander(const AssemblyCommander&) = delete;
  AssemblyCommander& operator=(const AssemblyCommander&) = delete;

  void command(QueueId target, Mode mode, Submode submode) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, mode, submode);
    ASSERT_EQ(queue->send(target, &message), RESULT_OK);
  }
  // The reply within n cycles (command id 0 when none came).
  CommandMessage reply(int n) {
    CommandMessage message;
    message.setCommandId(0);
    for (int i = 0; i < n; i++) {
      if (queue->receiveMessage(&message) == RESULT_OK) return message;
      cycle();
    }
    return message;
  }
  bool nothingWaits() {
    CommandMessage message;
    return queue->receiveMessage(&message) != RESULT_OK;
  }

  MessageQueueIF* const queue = QueueFactory::singleton()->newMessageQueue(10);

 private:
  std::function<void()> cycle;
};
