#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "hal/linux/KeptDeviceFile.h"
#include "hal/linux/i2c/I2cCookie.h"

// The devices on I2C buses (i2c-dev files). Each device has its own descriptor of its bus file,
// opened when it registers and kept; every operation selects its target on it. Devices are
// served from more than one task (the TMP1075 sensors from the main SPI task): with a
// descriptor each, a write or read is one transaction that no other device's target selection
// can redirect, and the bus itself serialises the transactions. No lock: the device map is
// filled during start-up, and each device is served from one task.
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
    std::unique_ptr<KeptDeviceFile> file;  // its own descriptor of its bus's file
    // A device that does not answer fails every cycle: each failure's line once per burst.
    RepeatedLine sendFailure;
    RepeatedLine readFailure;
  };

  // Points the bus file at the device (I2C_SLAVE).
  ReturnCode selectTarget(KeptDeviceFile& file, uint32_t address);
  std::map<uint32_t, I2cInstance> i2cDeviceMap;
};
