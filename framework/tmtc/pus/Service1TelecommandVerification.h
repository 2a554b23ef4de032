#pragma once

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/timemanager/TimeStamperIF.h"
#include "framework/tmtc/tmsending/TmQueueSender.h"
#include "framework/tmtc/tmsending/TmReporter.h"
#include "framework/tmtc/tmsending/TmStoreWriter.h"
#include "framework/tmtc/verification/PusVerificationMessage.h"
#include "framework/tmtc/verification/VerificationReporterIF.h"

// PUS service 1: turns the verification messages of every telecommand handler into the
// verification reports TM[1,1] to TM[1,8]. Every message that reaches the queue is sent.
class Service1TelecommandVerification : public AcceptsVerifyMessageIF,
                                        public SystemObject,
                                        public ExecutableObjectIF {
 public:
  Service1TelecommandVerification(ObjectId objectId, uint16_t apid, uint8_t serviceId,
                                  ObjectId targetDestination, uint16_t messageQueueDepth);
  ~Service1TelecommandVerification() override;

  Service1TelecommandVerification(const Service1TelecommandVerification&) = delete;
  Service1TelecommandVerification& operator=(const Service1TelecommandVerification&) = delete;

  QueueId getVerificationQueue() override;
  // Sends a report for every waiting message; the first failure ends the cycle and is returned.
  ReturnCode performOperation(uint8_t operationCode) override;
  ReturnCode initialize() override;

  MessageTypeCounter getMessageTypeCounter() const { return packetSubCounter; }

 private:
  ReturnCode sendVerificationReport(const PusVerificationMessage& message);

  uint16_t apid;
  uint8_t serviceId;
  ObjectId targetDestination;
  // Counts every report attempted, also those whose sending failed.
  MessageTypeCounter packetSubCounter = 0;
  TmStoreWriter storeHelper;
  TmQueueSender tmQueueSender;
  TmReporter tmHelper;
  StorageManagerIF* tmStore = nullptr;
  TimeStamperIF* timeStamper = nullptr;
  InternalErrorReporterIF* errReporter = nullptr;
  // A full TM store fails every report of a burst: one line, then the count.
  RepeatedLine sendFailedLine;
  MessageQueueIF* verifyQueue = nullptr;
};
