#pragma once

#include <cstdint>

#include "framework/core/container/FIFO.h"
#include "framework/core/container/FixedMap.h"
#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/timemanager/TimeStamperIF.h"
#include "framework/tmtc/packets/pus/PusTcReader.h"
#include "framework/tmtc/pus/pusServiceDefinitions.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "framework/tmtc/tmsending/TmQueueSender.h"
#include "framework/tmtc/tmsending/TmReporter.h"
#include "framework/tmtc/tmsending/TmStoreWriter.h"
#include "framework/tmtc/verification/VerificationReporterIF.h"

// Base of the services that turn a telecommand into command messages for another object and
// wait for its replies. One command per target is open at a time; further telecommands for a
// busy target wait in its FIFO. Every telecommand taken gets exactly one final verdict and is
// deleted from the TC store once handled.
class CommandingServiceBase : public SystemObject,
                              public AcceptsTelecommandsIF,
                              public ExecutableObjectIF {
 public:
  static constexpr ReturnCode EXECUTION_DONE = pusservice::EXECUTION_DONE;
  static constexpr ReturnCode NO_STEP_REPORT = pusservice::NO_STEP_REPORT;
  static constexpr ReturnCode TARGET_BUSY = pusservice::TARGET_BUSY;
  static constexpr ReturnCode COMMAND_TABLE_FULL = pusservice::COMMAND_TABLE_FULL;
  static constexpr ReturnCode INVALID_TC_DATA = pusservice::INVALID_TC_DATA;
  static constexpr ReturnCode INVALID_TARGET = pusservice::INVALID_TARGET;
  static constexpr ReturnCode UNEXPECTED_REPLY = pusservice::UNEXPECTED_REPLY;
  static constexpr ReturnCode SUBSERVICE_INVALID = pusservice::SUBSERVICE_INVALID;
  static constexpr ReturnCode COMMAND_TIMED_OUT = pusservice::COMMAND_TIMED_OUT;

  // Telecommands that may wait for one busy target.
  static constexpr uint32_t MAX_WAITING_TELECOMMANDS = 6;
  static constexpr uint32_t DEFAULT_QUEUE_DEPTH = 20;

  // Where telecommands come from and telemetry goes; set by the start-up.
  static ObjectId defaultPacketSource;
  static ObjectId defaultPacketDestination;

  // A telecommand waiting for its target, with the identity it had when it was first read, so
  // that it can be reported even if it can no longer be read later.
  struct WaitingTelecommand {
    StoreId storeId = INVALID_STORE_ID;
    uint16_t tcPacketId = 0;
    uint16_t tcSeqCtrl = 0;
  };

  // One open command. A SerializeIF only so that it fits the fixed map; it is never serialised.
  class CommandInfo : public SerializeIF {
   public:
    using SerializeIF::deserialize;
    using SerializeIF::serialize;
    ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                         ByteOrder order) const override {
      (void)buffer;
      (void)size;
      (void)maxSize;
      (void)order;
      return RESULT_FAILED;
    }
    size_t serializedLength() const override { return 0; }
    ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override {
      (void)buffer;
      (void)size;
      (void)order;
      return RESULT_FAILED;
    }

    uint8_t tcAckFlags = 0;
    uint16_t tcPacketId = 0;
    uint16_t tcSeqCtrl = 0;
    uint32_t startUptimeMs = 0;
    uint8_t step = 0;
    uint8_t subservice = 0;
    // For the service's own use.
    uint32_t state = 0;
    CommandId command = CommandMessageIF::CMD_NONE;
    ObjectId objectId = NO_OBJECT;
    FIFO<WaitingTelecommand, MAX_WAITING_TELECOMMANDS> fifo;
  };

  using CommandMap = FixedMap<QueueId, CommandInfo>;
  using CommandMapIter = CommandMap::Iterator;

  // numberOfParallelCommands: capacity of the open-command table; both queues get queueDepth.
  CommandingServiceBase(ObjectId objectId, uint16_t apid, uint8_t service,
                        uint8_t numberOfParallelCommands, uint16_t commandTimeoutSeconds,
                        size_t queueDepth = DEFAULT_QUEUE_DEPTH,
                        VerificationReporterIF* verificationReporter = nullptr);
  ~CommandingServiceBase() override;

  CommandingServiceBase(const CommandingServiceBase&) = delete;
  CommandingServiceBase& operator=(const CommandingServiceBase&) = delete;

  ReturnCode initialize() override;

  // Replies, then telecommands, then time-outs, then runPeriodicWork. Always RESULT_OK.
  ReturnCode performOperation(uint8_t operationCode) override;

  uint32_t getRoutingKey() const override { return service; }
  QueueId getTcQueueId() const override;
  virtual QueueId getCommandQueueId() const;
  void setOwningTask(PeriodicTaskIF* task) override { owningTask = task; }

  uint32_t getOpenCommandCount() const { return commandMap.size(); }

 protected:
  // The target named by the first four bytes of the application data (big-endian), as a T that
  // takes commands on its queue: INVALID_TC_DATA when the bytes are missing, INVALID_TARGET when
  // no such object exists or it is no T.
  template <typename T>
  static ReturnCode findTarget(const uint8_t* tcData, size_t tcDataLen, QueueId* id,
                               ObjectId* objectId) {
    ObjectId target = 0;
    ByteReader reader(tcData, tcDataLen);
    if (reader.readBig(target) != RESULT_OK) {
      return INVALID_TC_DATA;
    }
    T* destination = ObjectManager::singleton()->findObjectAs<T>(target);
    if (destination == nullptr) {
      return INVALID_TARGET;
    }
    *id = destination->getCommandQueueId();
    *objectId = target;
    return RESULT_OK;
  }

  // RESULT_OK when the service offers the subservice.
  virtual ReturnCode isSubserviceValid(uint8_t subservice) = 0;
  // Finds the target the telecommand's data names.
  virtual ReturnCode getTargetQueueAndObject(uint8_t subservice, const uint8_t* tcData,
                                             size_t tcDataLen, QueueId* id, ObjectId* objectId) = 0;
  // Builds the first command. RESULT_OK: sent and wait for replies; EXECUTION_DONE: complete
  // once it (if any) is sent; anything else: start failure with that code.
  virtual ReturnCode buildCommandMessage(CommandMessage* message, uint8_t subservice,
                                         const uint8_t* tcData, size_t tcDataLen, uint32_t* state,
                                         ObjectId objectId) = 0;
  // Judges a reply of the open command; may build a next command and mark the reply a step.
  virtual ReturnCode handleReply(const CommandMessage* reply, CommandId previousCommand,
                                 uint32_t* state, CommandMessage* optionalNextCommand,
                                 ObjectId objectId, bool* isStep) = 0;
  // A reply that belongs to no open command; the default frees what it names.
  virtual void handleUnrequestedReply(CommandMessage* reply);
  // Once per cycle after the time-outs.
  virtual void runPeriodicWork() {}

  ReturnCode sendTmPacket(uint8_t subservice, const uint8_t* sourceData, size_t sourceDataLen);
  // The data behind the object id.
  ReturnCode sendTmPacket(uint8_t subservice, ObjectId objectId, const uint8_t* data,
                          size_t dataLen);
  ReturnCode sendTmPacket(uint8_t subservice, const SerializeIF& content);

  const uint16_t apid;
  const uint8_t service;
  const uint16_t timeoutSeconds;

  PusTcReader tcReader;
  TmStoreWriter tmStoreHelper;
  TmQueueSender tmSendHelper;
  TmReporter tmHelper;

  StorageManagerIF* tcStore = nullptr;
  StorageManagerIF* ipcStore = nullptr;
  MessageQueueIF* commandQueue = nullptr;
  MessageQueueIF* requestQueue = nullptr;
  TimeStamperIF* timeStamper = nullptr;
  VerificationReporterIF* verificationReporter = nullptr;
  InternalErrorReporterIF* errReporter = nullptr;

  CommandMap commandMap;

  uint32_t failureParameter1 = 0;
  uint32_t failureParameter2 = 0;

  ObjectId packetSource = NO_OBJECT;
  ObjectId packetDestination = NO_OBJECT;

  PeriodicTaskIF* owningTask = nullptr;

  VerifFailureParams failParams;
  VerifSuccessParams successParams;

 private:
  void handleCommandQueue();
  void handleCommandMessage(CommandMessage* reply);
  void handleRequestQueue();
  void handleTelecommand(StoreId storeId);
  // Starts the telecommand in tcReader for the entry. True when the command stays open.
  bool startExecution(StoreId storeId, CommandMapIter& iter);
  // Starts the entry's next waiting telecommand, or removes the entry when none waits (the
  // iterator then stands one place back, as after FixedMap::erase).
  void checkAndExecuteFifo(CommandMapIter& iter);
  void checkTimeouts();
  // Start failure of the telecommand in tcReader, which is then deleted.
  void rejectPacket(ReturnCode errorCode, StoreId storeId);
  void sendSuccess(uint8_t reportId, uint8_t ackFlags, uint16_t packetId, uint16_t seqCtrl,
                   uint8_t step = 0);
  void sendFailure(uint8_t reportId, uint8_t ackFlags, uint16_t packetId, uint16_t seqCtrl,
                   ReturnCode errorCode, uint8_t step, uint32_t parameter1, uint32_t parameter2);
  void deleteTc(StoreId storeId);
  static uint32_t uptimeMs();
};
