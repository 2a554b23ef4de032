#pragma once

#include <map>
#include <vector>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "hal/linux/i2c/I2cCookie.h"

// The devices on I2C buses (i2c-dev files). Every operation opens the bus file, selects the
// target and closes the file again, so nothing is kept open between operations. No lock: the
// device map is filled during start-up and only read afterwards.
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
  };

  // Points the open bus file at the device (I2C_SLAVE).
  ReturnCode selectTarget(int fd, uint32_t address);

  std::map<uint32_t, I2cInstance> i2cDeviceMap;
};
