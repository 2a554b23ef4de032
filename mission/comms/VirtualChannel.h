#pragma once

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/tmtc/tmtcservices/AcceptsTelemetryIF.h"
#include "mission/comms/PtmeIF.h"

// One downlink virtual channel: a telemetry queue drained into the encoder while the link is
// up. Owned and run by the CCSDS handler, in its task.
class VirtualChannel : public AcceptsTelemetryIF {
 public:
  VirtualChannel(uint8_t vcId, uint32_t tmQueueDepth, ObjectId ownerId);
  ~VirtualChannel() override;
  VirtualChannel(const VirtualChannel&) = delete;
  VirtualChannel& operator=(const VirtualChannel&) = delete;

  // Finds the TM store.
  ReturnCode initialize();
  QueueId getReportReceptionQueue(uint8_t virtualChannel) override;
  QueueId getReportReceptionQueue() override { return getReportReceptionQueue(0); }
  void setPtmeObject(PtmeIF* ptmeObj);
  void setLinkState(bool linkIsUp);
  bool getLinkState() const { return linkIsUp; }

  // Drains the queue. A packet the encoder refused before its first byte (PAPB_BUSY) stays in
  // the store and goes first next cycle; any other failure drops it and ends the drain.
  ReturnCode performOperation();

  // Packets dropped because the link was down, and packets lost to a failed write or read.
  uint32_t droppedWhileLinkDown() const { return linkDownDrops; }
  uint32_t failedPackets() const { return failures; }

 private:
  PtmeIF* ptme = nullptr;
  MessageQueueIF* tmQueue = nullptr;
  uint8_t vcId;
  bool linkIsUp = false;
  StorageManagerIF* tmStore = nullptr;
  StoreId heldPacket = INVALID_STORE_ID;
  uint32_t linkDownDrops = 0;
  uint32_t failures = 0;
};
