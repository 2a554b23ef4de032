// Replies of the device handler base: requesting and reading them, parsing the received bytes,
// time-outs, and the command and reply maps.
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"

// A failed request or read excuses the time-out that follows it, but only while a reply is
// awaited, never more than are awaited, and a read that brings data cancels the excuse: an
// hour of link failure must not swallow the genuine missed replies after it.
void DeviceHandlerBase::excuseNextMissedReply() {
  uint32_t awaited = expectedReplyCount > MAX_MISSED_REPLIES_TO_IGNORE
                         ? MAX_MISSED_REPLIES_TO_IGNORE
                         : static_cast<uint32_t>(expectedReplyCount);
  if (ignoreMissedRepliesCount < awaited) {
    ignoreMissedRepliesCount++;
  }
}

void DeviceHandlerBase::requestReply() {
  if (beforeReplyRequest() != RESULT_OK) {
    return;
  }
  size_t length = hasPendingCommand() ? getNextReplyLength(getPendingCommandId()) : 0;
  ReturnCode result = communicationInterface->requestReceiveMessage(comCookie, length);
  if (result == RESULT_OK) {
    exchangeState = EXCHANGE_REPLY_REQUESTED;
    return;
  }
  relayEvent(DEVICE_REQUESTING_REPLY_FAILED, result, 0);
  exchangeState = EXCHANGE_IDLE;
  excuseNextMissedReply();
}

size_t DeviceHandlerBase::getNextReplyLength(DeviceCommandId commandId) {
  DeviceCommandId replyId = commandId;
  if (hasPendingCommand() && cookieInfoPendingCommand->second.hasAlternativeReply) {
    replyId = cookieInfoPendingCommand->second.alternativeReplyId;
  }
  auto reply = deviceReplyMap.find(replyId);
  if (reply == deviceReplyMap.end() || !reply->second.expected()) {
    return 0;
  }
  return reply->second.replyLength;
}

void DeviceHandlerBase::setReplyState(ReplyMapEntry& entry, bool awaited, uint16_t cyclesLeft) {
  const bool before = entry.expected();
  entry.isAwaited = awaited;
  entry.cyclesLeft = cyclesLeft;
  const bool after = entry.expected();
  if (after && !before) {
    expectedReplyCount++;
  } else if (before && !after) {
    expectedReplyCount--;
  }
}

size_t DeviceHandlerBase::expectedRepliesWalked() const {
  size_t walked = 0;
  for (const auto& [id, reply] : deviceReplyMap) {
    if (reply.expected()) {
      walked++;
    }
  }
  return walked;
}

bool DeviceHandlerBase::expectedReplyCountIsExact() const {
  return expectedRepliesWalked() == expectedReplyCount;
}

void DeviceHandlerBase::setReplyAwaited(ReplyMapEntry& entry, bool awaited) {
  setReplyState(entry, awaited, entry.cyclesLeft);
}

void DeviceHandlerBase::setReplyDelayCyclesLeft(ReplyMapEntry& entry, uint16_t cycles) {
  setReplyState(entry, entry.isAwaited, cycles);
}

void DeviceHandlerBase::readReceivedData() {
  if (exchangeState != EXCHANGE_REPLY_REQUESTED) {
    exchangeState = EXCHANGE_IDLE;
    return;
  }
  exchangeState = EXCHANGE_IDLE;
  uint8_t* buffer = nullptr;
  size_t size = 0;
  ReturnCode result = communicationInterface->readReceivedMessage(comCookie, &buffer, &size);
  if (result != RESULT_OK) {
    relayEvent(DEVICE_REQUESTING_REPLY_FAILED, result, 0);
    excuseNextMissedReply();
    return;
  }
  if (size == 0 || buffer == nullptr) {
    return;
  }
  ignoreMissedRepliesCount = 0;
  if (wiretappingMode == WIRETAP_RAW) {
    sendRawData(buffer, size, requestedRawTraffic);
  }
  if (mode == MODE_RAW) {
    if (!(wiretappingMode == WIRETAP_RAW && requestedRawTraffic == defaultRawReceiver)) {
      sendRawData(buffer, size, defaultRawReceiver);
    }
    return;
  }
  parseReply(buffer, size);
}

void DeviceHandlerBase::forwardRawReplyToReceiver(const uint8_t* data, size_t length) {
  if (wiretappingMode == WIRETAP_RAW && requestedRawTraffic == defaultRawReceiver) {
    return;
  }
  sendRawData(data, length, defaultRawReceiver);
}

void DeviceHandlerBase::parseReply(const uint8_t* receivedData, size_t receivedDataLen) {
  DeviceCommandId foundId = NO_COMMAND_ID;
  size_t remaining = receivedDataLen;
  // At most one pass per byte, so a scanner that never advances cannot hang the handler.
  for (size_t pass = 0; pass < receivedDataLen; pass++) {
    // Each pass starts unset: a scanner that names no length must not consume the length of
    // the pass before it.
    size_t foundLen = FOUND_LENGTH_UNSET;
    ReturnCode result = scanForReply(receivedData, remaining, &foundId, &foundLen);
    if (result == SKIP_REPLY_DATA) {
      continue;
    }
    if (result == DROP_REMAINING_DATA) {
      return;
    }
    // No length is a failed scan: nothing is consumed and the rest cannot be cut.
    if (foundLen == FOUND_LENGTH_UNSET) {
      relayEvent(DEVICE_READING_REPLY_FAILED,
                 result == RESULT_OK || result == REPLY_WITHOUT_MAP_ENTRY ? DEVICE_REPLY_INVALID
                                                                          : result,
                 0);
      return;
    }
    // A length beyond the received bytes would read past the buffer.
    if (foundLen > remaining) {
      relayEvent(DEVICE_READING_REPLY_FAILED, DEVICE_REPLY_INVALID, foundLen);
      return;
    }
    if (result == RESULT_OK) {
      processFoundReply(receivedData, foundId, foundLen);
    } else if (result == REPLY_WITHOUT_MAP_ENTRY) {
      ReturnCode interpreted = interpretDeviceReply(foundId, receivedData);
      if (interpreted != RESULT_OK) {
        forwardRawReplyToReceiver(receivedData, foundLen);
        relayEvent(DEVICE_INTERPRETING_REPLY_FAILED, interpreted, foundId);
      }
    } else {
      forwardRawReplyToReceiver(receivedData, foundLen);
      relayEvent(DEVICE_READING_REPLY_FAILED, result, foundLen);
    }
    if (foundLen == 0) {
      // Nothing advances: another pass would find and report the same bytes again.
      if (result == RESULT_OK || result == REPLY_WITHOUT_MAP_ENTRY) {
        warningStream << "DeviceHandlerBase::parseReply: foundLen is 0! Packet parsing will be "
                         "stuck."
                      << std::endl;
      }
      return;
    }
    receivedData += foundLen;
    if (remaining <= foundLen) {
      return;
    }
    remaining -= foundLen;
  }
}

void DeviceHandlerBase::closeOrRearmReply(ReplyMapEntry& entry) {
  if (entry.countdown != nullptr) {
    if (entry.periodic) {
      entry.countdown->restart();
    } else {
      setReplyAwaited(entry, false);
      entry.countdown->forceExpiry();
    }
    return;
  }
  if (entry.periodic) {
    setReplyDelayCyclesLeft(entry, entry.delayCycleLimit);
  } else {
    setReplyState(entry, false, 0);
  }
}

void DeviceHandlerBase::processFoundReply(const uint8_t* data, DeviceCommandId id, size_t length) {
  auto found = deviceReplyMap.find(id);
  if (found == deviceReplyMap.end()) {
    forwardRawReplyToReceiver(data, length);
    relayEvent(DEVICE_UNKNOWN_REPLY, id, 0);
    return;
  }
  ReplyMapEntry& entry = found->second;
  if (!entry.expected()) {
    if (mode != MODE_WAIT_POWER_OFF) {
      relayEvent(DEVICE_UNREQUESTED_REPLY, id, 0);
    }
    return;
  }
  ReturnCode result = interpretDeviceReply(id, data);
  if (result == SKIP_REPLY_DATA) {
    return;
  }
  closeOrRearmReply(entry);
  if (result != RESULT_OK) {
    forwardRawReplyToReceiver(data, length);
    relayEvent(DEVICE_INTERPRETING_REPLY_FAILED, result, id);
  }
  replyToReply(entry, id, result);
}

// The last reply (or its time-out) completes the command: the commander is answered once,
// the command stops executing whoever sent it, and the reply forgets the command, so a
// periodic reply never reports to a commander whose command has completed.
void DeviceHandlerBase::replyToReply(ReplyMapEntry& reply, DeviceCommandId replyId,
                                     ReturnCode result) {
  if (reply.linkedCommand == deviceCommandMap.end()) {
    return;
  }
  CommandMapEntry& command = reply.linkedCommand->second;
  if (command.repliesExpected > 0) {
    command.repliesExpected--;
  }
  if (command.repliesExpected > 0) {
    return;
  }
  if (command.commanderQueue != NO_QUEUE) {
    actionHelper.reportCompletion(result == RESULT_OK, command.commanderQueue, replyId, result);
  }
  command.executing = false;
  reply.linkedCommand = deviceCommandMap.end();
}

void DeviceHandlerBase::checkReplyTimeouts() {
  // The walk acts on expected replies only; most cycles of most handlers have none.
  if (expectedReplyCount == 0) {
    return;
  }
  for (auto& [id, reply] : deviceReplyMap) {
    bool timedOut = false;
    if (reply.countdown != nullptr) {
      if (reply.isAwaited && reply.countdown->isExpired()) {
        timedOut = true;
        if (reply.periodic) {
          reply.countdown->restart();
        } else {
          setReplyAwaited(reply, false);
          reply.countdown->forceExpiry();
        }
      }
    } else if (reply.cyclesLeft != 0) {
      setReplyDelayCyclesLeft(reply, static_cast<uint16_t>(reply.cyclesLeft - 1));
      if (reply.cyclesLeft == 0) {
        timedOut = true;
        if (reply.periodic) {
          setReplyDelayCyclesLeft(reply, reply.delayCycleLimit);
        } else {
          setReplyAwaited(reply, false);
        }
      }
    }
    if (timedOut) {
      replyToReply(reply, id, REPLY_TIMEOUT);
      handleMissedReply(id);
    }
  }
}

void DeviceHandlerBase::handleMissedReply(DeviceCommandId id) {
  if (ignoreMissedRepliesCount > 0) {
    ignoreMissedRepliesCount--;
  } else {
    relayEvent(DEVICE_MISSED_REPLY, id, 0);
  }
}

ReturnCode DeviceHandlerBase::enableReplyInReplyMap(CommandLink command, uint8_t expectedReplies,
                                                    bool useAlternativeId,
                                                    DeviceCommandId alternativeReplyId) {
  DeviceCommandId key = useAlternativeId ? alternativeReplyId : command->first;
  auto found = deviceReplyMap.find(key);
  if (found == deviceReplyMap.end()) {
    return REPLY_NOT_IN_MAP;
  }
  ReplyMapEntry& reply = found->second;
  reply.linkedCommand = command;
  command->second.repliesExpected = expectedReplies;
  if (reply.countdown != nullptr) {
    reply.countdown->restart();
  }
  setReplyState(reply, true, reply.delayCycleLimit);
  return RESULT_OK;
}

// ------------------------------------------------------------------------ registration

ReturnCode DeviceHandlerBase::registerCommand(DeviceCommandId id, bool hasAlternativeReply,
                                              DeviceCommandId alternativeReplyId) {
  CommandMapEntry entry;
  entry.hasAlternativeReply = hasAlternativeReply;
  entry.alternativeReplyId = alternativeReplyId;
  return deviceCommandMap.emplace(id, entry).second ? RESULT_OK : RESULT_FAILED;
}

ReturnCode DeviceHandlerBase::registerReply(DeviceCommandId id, uint16_t delayCycleLimit,
                                            LocalPoolDataSetBase* dataset, size_t replyLength,
                                            bool periodic, UptimeCountdown* countdown) {
  ReplyMapEntry entry;
  entry.delayCycleLimit = delayCycleLimit;
  entry.replyLength = replyLength;
  entry.periodic = periodic;
  entry.replyDataset = dataset;
  entry.linkedCommand = deviceCommandMap.end();
  entry.countdown = countdown;
  return deviceReplyMap.emplace(id, entry).second ? RESULT_OK : RESULT_FAILED;
}

ReturnCode DeviceHandlerBase::registerCommandAndReply(DeviceCommandId id,
                                                      uint16_t delayCycleLimit,
                                                      LocalPoolDataSetBase* dataset,
                                                      size_t replyLength, bool periodic,
                                                      bool hasAlternativeReply,
                                                      DeviceCommandId alternativeReplyId,
                                                      UptimeCountdown* countdown) {
  // A command may be registered again with another reply.
  registerCommand(id, hasAlternativeReply, alternativeReplyId);
  DeviceCommandId replyId = hasAlternativeReply ? alternativeReplyId : id;
  return registerReply(replyId, delayCycleLimit, dataset, replyLength, periodic, countdown);
}

ReturnCode DeviceHandlerBase::registerCommandTable(std::span<const CommandReplyRow> rows,
                                                   std::span<LocalPoolDataSetBase* const> datasets,
                                                   std::span<UptimeCountdown* const> countdowns) {
  ReturnCode first = RESULT_OK;
  for (const CommandReplyRow& row : rows) {
    LocalPoolDataSetBase* dataset =
        row.dataset > 0 && row.dataset <= datasets.size() ? datasets[row.dataset - 1] : nullptr;
    ReturnCode result;
    // A row naming a countdown that was not given would silently become cycle-controlled.
    if (row.countdown > countdowns.size() ||
        (row.countdown > 0 && countdowns[row.countdown - 1] == nullptr)) {
      result = RESULT_FAILED;
    } else if (row.reply == NO_COMMAND_ID) {
      result = registerCommand(row.command);
    } else {
      UptimeCountdown* countdown = row.countdown > 0 ? countdowns[row.countdown - 1] : nullptr;
      if (row.command == NO_COMMAND_ID) {
        result = registerReply(row.reply, row.delayCycles, dataset, row.replyLength, row.periodic,
                               countdown);
      } else {
        result = registerCommandAndReply(row.command, row.delayCycles, dataset, row.replyLength,
                                         row.periodic, row.reply != row.command, row.reply,
                                         countdown);
      }
    }
    if (first == RESULT_OK && result != RESULT_OK) {
      first = result;
    }
  }
  return first;
}

ReturnCode DeviceHandlerBase::setPeriodicReplyEnabled(bool enable, DeviceCommandId replyId) {
  auto found = deviceReplyMap.find(replyId);
  if (found == deviceReplyMap.end()) {
    relayEvent(INVALID_DEVICE_COMMAND, replyId, 0);
    return COMMAND_NOT_IN_MAP;
  }
  ReplyMapEntry& reply = found->second;
  if (!reply.periodic) {
    return COMMAND_NOT_IN_MAP;
  }
  if (reply.countdown != nullptr) {
    if (enable) {
      reply.countdown->restart();
    } else {
      reply.countdown->forceExpiry();
    }
    setReplyAwaited(reply, enable);
  } else {
    setReplyState(reply, enable, enable ? reply.delayCycleLimit : 0);
  }
  return RESULT_OK;
}

DeviceHandlerBase::LinkedFailure DeviceHandlerBase::failLinkedCommand(DeviceCommandId replyId,
                                                                      ReturnCode status) {
  auto found = deviceReplyMap.find(replyId);
  if (found == deviceReplyMap.end()) {
    return LinkedFailure::NO_REPLY_ENTRY;
  }
  CommandLink command = found->second.linkedCommand;
  if (command == deviceCommandMap.end()) {
    return LinkedFailure::NO_LINKED_COMMAND;
  }
  if (command->second.commanderQueue != NO_QUEUE) {
    actionHelper.reportCompletion(false, command->second.commanderQueue, replyId, status);
  }
  command->second.executing = false;
  return LinkedFailure::REPORTED;
}

void DeviceHandlerBase::unlinkReply(DeviceCommandId replyId, bool inactive) {
  auto found = deviceReplyMap.find(replyId);
  if (found == deviceReplyMap.end()) {
    return;
  }
  ReplyMapEntry& entry = found->second;
  setReplyState(entry, inactive ? false : entry.isAwaited, 0);
  entry.linkedCommand = deviceCommandMap.end();
  if (inactive && entry.countdown != nullptr) {
    entry.countdown->forceExpiry();
  }
}
