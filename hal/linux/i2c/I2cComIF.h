#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "hal/linux/i2c/I2cCookie.h"

// The devices on I2C buses (i2c-dev files). Devices of one bus are served from several tasks
// (the I2C sequence, the TMP1075 sensors in the main SPI sequence): every call opens the bus
// file, selects its device on that descriptor and closes it again, one transaction per call.
// The selected address belongs to the open file, so two tasks never send to each other's device
// and need no lock. The device map is filled during start-up and only read afterwards; each
// device's own state is touched by its handler's task alone.
class I2cComIF : public DeviceCommunicationIF, public SystemObject {
 public:
  explicit I2cComIF(ObjectId objectId);

  ReturnCode initializeInterface(CookieIF* cookie) override;
  ReturnCode sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) override;
  ReturnCode getSendSuccess(CookieIF* cookie) override;
  ReturnCode requestReceiveMessage(CookieIF* cookie, size_t requestLen) override;
  ReturnCode readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) override;

 private:
  struct I2cInstance {
    std::vector<uint8_t> replyBuffer;
    size_t replyLen = 0;
    std::string deviceFile;
    // A device that does not answer fails every cycle: each failure's line once per burst.
    RepeatedLine openFailure;
    RepeatedLine sendFailure;
    RepeatedLine readFailure;
  };
  class Transaction;

  std::map<uint32_t, I2cInstance> i2cDeviceMap;
};
