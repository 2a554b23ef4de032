#pragma once

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/tmtc/packets/pus/PusTcReader.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "framework/tmtc/tcdistribution/CCSDSDistributor.h"
#include "framework/tmtc/tcdistribution/TcDistributor.h"
#include "framework/tmtc/verification/HeldReport.h"
#include "framework/tmtc/verification/VerificationReporterIF.h"

class PUSDistributorIF {
 public:
  virtual ~PUSDistributorIF() = default;
  virtual ReturnCode registerService(AcceptsTelecommandsIF* service) = 0;
};

// Checks a parsed PUS telecommand: secondary header flag, CRC, APID, PUS version.
class PusTcChecker {
 public:
  PusTcChecker(uint16_t apid, uint8_t packetType, uint8_t pusVersion = PUS_VERSION_2);
  ReturnCode checkPacket(const PusTcReader& packet) const;
  uint16_t getApid() const { return apid; }

 private:
  uint8_t pusVersion;
  uint16_t apid;
};

// Second layer: routes PUS telecommands of one APID by service type and sends exactly one
// acceptance report per telecommand. A rejected telecommand is deleted. A service whose queue
// is full makes it keep the telecommand (unreported yet) and offer it again next cycle, before
// any later one: the queues in front fill in turn, back to the ground link.
class PusDistributor : public TcDistributor, public PUSDistributorIF, public AcceptsTelecommandsIF {
 public:
  PusDistributor(uint16_t apid, ObjectId objectId, CCSDSDistributorIF* packetSource,
                 StorageManagerIF* tcStore = nullptr);

  ReturnCode initialize() override;
  ReturnCode registerService(AcceptsTelecommandsIF* service) override;
  QueueId getTcQueueId() const override { return tcQueue->getQueueId(); }
  uint32_t getRoutingKey() const override { return checker.getApid(); }

 protected:
  TcMqMapIter selectDestination() override;
  ReturnCode handleSendResult(ReturnCode result) override;
  // An acceptance report the verification queue could not take goes first in the next cycle.
  bool readyForNext() override;
  bool holdsWhenFull() const override { return true; }

 private:
  StorageManagerIF* tcStore = nullptr;
  PusTcChecker checker;
  VerificationReporterIF* verifyChannel = nullptr;
  CCSDSDistributorIF* packetSource = nullptr;
  PusTcReader reader;
  ReturnCode tcStatus = RESULT_FAILED;
  // Whether the reader holds the current telecommand's header (it was readable from the store).
  bool headerLoaded = false;
  HeldReport heldReport;
  RepeatedLine destinationLine;
};
