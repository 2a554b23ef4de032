#pragma once

#include <array>
#include <map>
#include <mutex>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "sim/comif/ScriptedDevice.h"
#include "sim/comif/SimCookie.h"

// A communication channel whose devices are scripted: one ScriptedDevice per cookie address.
// Each of its calls can be made to fail a given number of times with a given code. The
// received bytes stay in the channel's buffer for the device until its next read.
class SimComIF : public SystemObject, public DeviceCommunicationIF {
 public:
  enum Call : uint8_t { INITIALIZE = 0, SEND = 1, SEND_SUCCESS = 2, REQUEST = 3, READ = 4 };

  explicit SimComIF(ObjectId objectId);

  // The device is not owned and must outlive the channel's use of it.
  void attach(uint32_t address, ScriptedDevice* device);
  // The next `times` calls of that kind for the address return `code`.
  void failNext(uint32_t address, Call call, ReturnCode code, uint32_t times = 1);
  uint32_t callCount(uint32_t address, Call call) const;

  ReturnCode initializeInterface(CookieIF* cookie) override;
  ReturnCode sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) override;
  ReturnCode getSendSuccess(CookieIF* cookie) override;
  ReturnCode requestReceiveMessage(CookieIF* cookie, size_t requestLen) override;
  ReturnCode readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) override;

 private:
  struct Failure {
    ReturnCode code = RESULT_OK;
    uint32_t times = 0;
  };
  struct Channel {
    ScriptedDevice* device = nullptr;
    std::array<Failure, 5> failures{};
    std::array<uint32_t, 5> calls{};
    Bytes readBuffer;
    size_t maxReplyLen = 0;
    bool initialized = false;
  };
  mutable std::mutex mutex;
  std::map<uint32_t, Channel> channels;

  // The channel of a cookie of this interface, counting the call; null for a foreign cookie.
  Channel* channelOf(CookieIF* cookie, Call call, ReturnCode* injected);
};
