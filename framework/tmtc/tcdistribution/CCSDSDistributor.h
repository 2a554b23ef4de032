#pragma once

#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "framework/tmtc/tcdistribution/CcsdsPacketChecker.h"
#include "framework/tmtc/tcdistribution/TcDistributor.h"

class CCSDSDistributorIF {
 public:
  virtual ReturnCode registerApplication(AcceptsTelecommandsIF* application) = 0;
  virtual ReturnCode registerApplication(uint16_t apid, QueueId queue) = 0;
  virtual ~CCSDSDistributorIF() = default;
};

// First layer of telecommand routing: by APID, with a default APID for every other one.
// A telecommand that cannot be routed is deleted without a report.
class CCSDSDistributor : public TcDistributor,
                         public CCSDSDistributorIF,
                         public AcceptsTelecommandsIF {
 public:
  CCSDSDistributor(uint16_t defaultApid, ObjectId objectId,
                   CcsdsPacketCheckIF* packetChecker = nullptr);

  ReturnCode initialize() override;
  QueueId getTcQueueId() const override { return tcQueue->getQueueId(); }
  ReturnCode registerApplication(uint16_t apid, QueueId queue) override;
  ReturnCode registerApplication(AcceptsTelecommandsIF* application) override;
  uint32_t getRoutingKey() const override { return 0; }

 protected:
  TcMqMapIter selectDestination() override;
  ReturnCode handleSendResult(ReturnCode result) override;
  bool holdsWhenFull() const override { return true; }

 private:
  uint16_t defaultApid;
  StorageManagerIF* tcStore = nullptr;
  CcsdsPacketCheckIF* packetChecker = nullptr;
  // Used when no checker was given: telecommands of CCSDS version 0.
  CcsdsPacketChecker defaultChecker{ccsds::PACKET_TYPE_TC, 0};
};
