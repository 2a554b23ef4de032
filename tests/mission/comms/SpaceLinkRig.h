#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "mission/comms/commsDefinitions.h"
#include "mission/comms/spaceLinkGpios.h"
#include "platform/SimulatedGpio.h"
#include "platform/SimulatedSpaceLink.h"
#include "tests/hal/linux/HostRunRoot.h"

namespace spacelinktest {

constexpr ObjectId GPIO_IF_ID = 0x49010005;

// Where telecommands would go; only its queue is asked for.
class TcDestination : public SystemObject, public AcceptsTelecommandsIF {
 public:
  explicit TcDestination(ObjectId id) : SystemObject(id) {}
  ~TcDestination() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  uint32_t getRoutingKey() const override { return 0; }
  QueueId getTcQueueId() const override { return queue->getQueueId(); }
  // The packet of the next telecommand that came, taken out of the store; empty when none.
  std::vector<uint8_t> take(StorageManagerIF& store) {
    TmTcMessage message;
    if (queue->receiveMessage(&message) != RESULT_OK) return {};
    const uint8_t* stored = nullptr;
    size_t size = 0;
    std::vector<uint8_t> packet;
    if (store.readData(message.getStoreId(), &stored, &size) == RESULT_OK) {
      packet.assign(stored, stored + size);
    }
    store.deleteData(message.getStoreId());
    return packet;
  }
  MessageQueueIF* queue = QueueFactory::singleton()->newMessageQueue(5);
};

// The host's space link hardware for one test case: a run directory with the UIO files, the
// simulated GPIO lines, and the GPIO interface holding the groups the factory declares.
class SpaceLinkRig {
 public:
  SpaceLinkRig() {
    chips.reset();
    EXPECT_TRUE(platform::createSpaceLinkDevices());
    EXPECT_TRUE(platform::addSpaceLinkLines());
    ptmeLines.reset(spaceLinkGpios::makePtmePapbCookie());
    pdecLines.reset(spaceLinkGpios::makePdecCookie(objects::PDEC_HANDLER));
    rs485Lines.reset(spaceLinkGpios::makeRs485Cookie());
    EXPECT_EQ(gpio.addGpios(ptmeLines.get()), RESULT_OK);
    EXPECT_EQ(gpio.addGpios(pdecLines.get()), RESULT_OK);
    EXPECT_EQ(gpio.addGpios(rs485Lines.get()), RESULT_OK);
  }
  ~SpaceLinkRig() { chips.reset(); }

  // The level of a named line in the simulated table, -1 when the name is unknown.
  int level(const char* lineName) {
    char chip[64]{};
    unsigned int offset = 0;
    if (platform::SimulatedGpioChips::seam().ctxlessFindLine(lineName, chip, sizeof(chip),
                                                             &offset) != 1) {
      return -1;
    }
    return chips.level(chip, offset);
  }

  // A word of a UIO device file at a byte offset, as a device sees it.
  uint32_t fileWord(const std::string& device, size_t offset) {
    int fd = open(root.path(device).c_str(), O_RDONLY);
    uint32_t word = 0;
    EXPECT_EQ(pread(fd, &word, sizeof(word), static_cast<off_t>(offset)), 4);
    close(fd);
    return word;
  }
  void writeFileWord(const std::string& device, size_t offset, uint32_t word) {
    int fd = open(root.path(device).c_str(), O_RDWR);
    EXPECT_EQ(pwrite(fd, &word, sizeof(word), static_cast<off_t>(offset)), 4);
    close(fd);
  }

  static size_t page() { return static_cast<size_t>(getpagesize()); }

  HostRunRoot root;
  platform::SimulatedGpioChips& chips = platform::SimulatedGpioChips::instance();
  std::unique_ptr<GpioCookie> ptmeLines;
  std::unique_ptr<GpioCookie> pdecLines;
  std::unique_ptr<GpioCookie> rs485Lines;
  LinuxLibgpioIF gpio{GPIO_IF_ID};
};

}  // namespace spacelinktest
