#pragma once

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/timemanager/TimeReaderIF.h"
#include "framework/tmtc/tmtcservices/AcceptsTelemetryIF.h"

// All service telemetry passes here: each packet gets the next value of the one 14-bit
// sequence count and its CRC, in place, and goes on to the downlink destination.
class TmFunnel : public AcceptsTelemetryIF, public ExecutableObjectIF, public SystemObject {
 public:
  static ObjectId downlinkDestination;
  static ObjectId storageDestination;

  TmFunnel(ObjectId objectId, TimeReaderIF& timeReader, uint32_t messageDepth = 20,
           uint8_t reportReceptionVc = 0);
  ~TmFunnel() override;

  QueueId getReportReceptionQueue(uint8_t virtualChannel) override;
  using AcceptsTelemetryIF::getReportReceptionQueue;
  ReturnCode performOperation(uint8_t operationCode) override;
  ReturnCode initialize() override;
  uint16_t getSourceSequenceCount() const { return sourceSequenceCount; }

 protected:
  ReturnCode handlePacket(TmTcMessage* message);
  // Sends a counted packet on (and a copy to storage); QUEUE_FULL leaves it in the store.
  ReturnCode deliver(TmTcMessage* message);

 private:
  TimeReaderIF& timeReader;
  uint32_t messageDepth;
  uint8_t reportReceptionVc;
  uint16_t sourceSequenceCount = 0;
  TmTcMessage heldMessage;
  bool holding = false;
  // The last delivery found the downlink queue full.
  bool downlinkFull = false;
  MessageQueueIF* tmQueue = nullptr;
  MessageQueueIF* storageQueue = nullptr;
  StorageManagerIF* tmStore = nullptr;
  // Counts telemetry dropped here; none when the system has no reporter.
  InternalErrorReporterIF* errorReporter = nullptr;
};
