/*
 * Passes a device handler's calls on to the scripted device attached to the cookie's address. Each
 * interface call goes through channelOf, which finds the channel, counts the call and uses up one
 * injected failure. A device must be attached before initializeInterface, and that must succeed
 * before the other four calls, which otherwise return COM_IF_INVALID_COOKIE. The channel mutex is
 * held while the device takes its own, and the device never calls back, so the lock order stays
 * fixed.
 */
#include "sim/comif/SimComIF.h"

SimComIF::SimComIF(ObjectId objectId) : SystemObject(objectId) {}

void SimComIF::attach(uint32_t address, ScriptedDevice* device) {
  std::lock_guard<std::mutex> lock(mutex);
  channels[address].device = device;
}

void SimComIF::failNext(uint32_t address, Call call, ReturnCode code, uint32_t times) {
  std::lock_guard<std::mutex> lock(mutex);
  // Replaces what is left of an earlier failure for this call; zero times cancels it. The channel
  // is created if needed, so failures can be set before a device is attached.
  channels[address].failures[call] = {code, times};
}

uint32_t SimComIF::callCount(uint32_t address, Call call) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto found = channels.find(address);
  return found == channels.end() ? 0 : found->second.calls[call];
}

SimComIF::Channel* SimComIF::channelOf(CookieIF* cookie, Call call, ReturnCode* injected) {
  auto* simCookie = dynamic_cast<SimCookie*>(cookie);
  if (simCookie == nullptr) {
    return nullptr;
  }
  auto found = channels.find(simCookie->address);
  // An entry made by failNext alone has no device yet and is treated like an unknown address.
  if (found == channels.end() || found->second.device == nullptr) {
    return nullptr;
  }
  Channel& channel = found->second;
  // Counted even when the call then fails by injection or because the channel is not initialized.
  channel.calls[call]++;
  Failure& failure = channel.failures[call];
  *injected = RESULT_OK;
  // With times = 2 the next two calls get the code while the count goes 2, 1, 0; the third gets
  // RESULT_OK.
  if (failure.times > 0) {
    failure.times--;
    *injected = failure.code;
  }
  return &channel;
}

ReturnCode SimComIF::initializeInterface(CookieIF* cookie) {
  std::lock_guard<std::mutex> lock(mutex);
  ReturnCode injected = RESULT_OK;
  Channel* channel = channelOf(cookie, INITIALIZE, &injected);
  if (channel == nullptr) {
    return COM_IF_INVALID_COOKIE;
  }
  if (injected != RESULT_OK) {
    return injected;
  }
  // The static_cast holds because channelOf has already checked the cookie's type.
  channel->maxReplyLen = static_cast<SimCookie*>(cookie)->maxReplyLen;
  channel->readBuffer.reserve(channel->maxReplyLen);
  channel->initialized = true;
  return RESULT_OK;
}

ReturnCode SimComIF::sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) {
  std::lock_guard<std::mutex> lock(mutex);
  ReturnCode injected = RESULT_OK;
  Channel* channel = channelOf(cookie, SEND, &injected);
  if (channel == nullptr || !channel->initialized) {
    return COM_IF_INVALID_COOKIE;
  }
  if (injected != RESULT_OK) {
    return injected;
  }
  if (sendLen > 0 && sendData == nullptr) {
    return RESULT_FAILED;
  }
  channel->device->receiveCommand(sendData, sendLen);
  return RESULT_OK;
}

ReturnCode SimComIF::getSendSuccess(CookieIF* cookie) {
  std::lock_guard<std::mutex> lock(mutex);
  ReturnCode injected = RESULT_OK;
  Channel* channel = channelOf(cookie, SEND_SUCCESS, &injected);
  if (channel == nullptr || !channel->initialized) {
    return COM_IF_INVALID_COOKIE;
  }
  return injected;
}

ReturnCode SimComIF::requestReceiveMessage(CookieIF* cookie, size_t requestLen) {
  std::lock_guard<std::mutex> lock(mutex);
  ReturnCode injected = RESULT_OK;
  Channel* channel = channelOf(cookie, REQUEST, &injected);
  if (channel == nullptr || !channel->initialized) {
    return COM_IF_INVALID_COOKIE;
  }
  if (injected != RESULT_OK) {
    return injected;
  }
  // Reached only by a request that succeeds, so an injected failure does not bring pending replies
  // closer. The length is just recorded; reads are limited by maxReplyLen.
  channel->device->requestCycle(requestLen);
  return RESULT_OK;
}

ReturnCode SimComIF::readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) {
  std::lock_guard<std::mutex> lock(mutex);
  ReturnCode injected = RESULT_OK;
  Channel* channel = channelOf(cookie, READ, &injected);
  if (channel == nullptr || !channel->initialized) {
    return COM_IF_INVALID_COOKIE;
  }
  if (injected != RESULT_OK) {
    return injected;
  }
  // An injected failure has returned before this point, so due replies stay queued for the next
  // good read.
  channel->device->takeDueReplies(channel->readBuffer, channel->maxReplyLen);
  *buffer = channel->readBuffer.data();
  *size = channel->readBuffer.size();
  return RESULT_OK;
}
