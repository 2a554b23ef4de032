#pragma once

#include <cstdint>

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/timemanager/TimeStamperIF.h"
#include "framework/tmtc/packets/pus/PusTcReader.h"
#include "framework/tmtc/pus/pusServiceDefinitions.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "framework/tmtc/tcdistribution/PusDistributor.h"
#include "framework/tmtc/tmsending/TmQueueSender.h"
#include "framework/tmtc/tmsending/TmStoreWriter.h"
#include "framework/tmtc/tmtcservices/AcceptsTelemetryIF.h"
#include "framework/tmtc/verification/HeldReport.h"
#include "framework/tmtc/verification/VerificationReporterIF.h"

// What a service built on PusServiceBase is made of. Members left empty are found by object
// id at initialisation.
struct PusServiceParams {
  PusServiceParams(ObjectId objectId, uint16_t apid, uint8_t serviceId,
                   AcceptsTelemetryIF* tmReceiver = nullptr,
                   VerificationReporterIF* verifReporter = nullptr,
                   MessageQueueIF* reqQueue = nullptr,
                   InternalErrorReporterIF* errReporter = nullptr,
                   StorageManagerIF* tcPool = nullptr, PUSDistributorIF* pusDistributor = nullptr,
                   TimeStamperIF* timeStamper = nullptr)
      : objectId(objectId),
        apid(apid),
        serviceId(serviceId),
        tmReceiver(tmReceiver),
        verifReporter(verifReporter),
        reqQueue(reqQueue),
        errReporter(errReporter),
        tcPool(tcPool),
        pusDistributor(pusDistributor),
        timeStamper(timeStamper) {}

  ObjectId objectId;
  uint16_t apid;
  uint8_t serviceId;
  AcceptsTelemetryIF* tmReceiver;
  VerificationReporterIF* verifReporter;
  MessageQueueIF* reqQueue;
  InternalErrorReporterIF* errReporter;
  StorageManagerIF* tcPool;
  PUSDistributorIF* pusDistributor;
  TimeStamperIF* timeStamper;
};

// Base of the services that answer a telecommand within one call: each telecommand goes to
// handleRequest, whose result becomes its completion report (no start report).
class PusServiceBase : public ExecutableObjectIF,
                       public AcceptsTelecommandsIF,
                       public SystemObject {
 public:
  static constexpr ReturnCode SUBSERVICE_INVALID = pusservice::SUBSERVICE_INVALID;
  // Telecommands handled per cycle; the rest wait for the next one.
  static constexpr uint8_t PUS_SERVICE_MAX_RECEPTION = 10;
  static constexpr uint32_t PSB_DEFAULT_QUEUE_DEPTH = 10;

  // Where telecommands come from and telemetry goes when the parameters name none.
  static ObjectId defaultPacketSource;
  static ObjectId defaultPacketDestination;

  explicit PusServiceBase(PusServiceParams params);
  ~PusServiceBase() override;

  PusServiceBase(const PusServiceBase&) = delete;
  PusServiceBase& operator=(const PusServiceBase&) = delete;

  // Handles up to ten waiting telecommands, then performService.
  ReturnCode performOperation(uint8_t operationCode) override;
  void setOwningTask(PeriodicTaskIF* task) override { owningTask = task; }

  // The service's own answer to one telecommand (currentPacket); RESULT_OK is completion
  // success, anything else completion failure with errorParameter1/2.
  virtual ReturnCode handleRequest(uint8_t subservice) = 0;
  // The service's periodic work, once per cycle after the telecommands.
  virtual ReturnCode performService() = 0;

  uint32_t getRoutingKey() const override { return psbParams.serviceId; }
  QueueId getTcQueueId() const override;

  ReturnCode initialize() override;

  // Wires a service's TM sender and writer: the request queue sends the packets to the TM
  // destination; TM store and time stamper are found when not given.
  ReturnCode initializeTmHelpers(TmQueueSender& sender, TmStoreWriter& writer);

 protected:
  void handleTelecommand(const TmTcMessage& message);

  PeriodicTaskIF* owningTask = nullptr;
  uint32_t errorParameter1 = 0;
  uint32_t errorParameter2 = 0;
  PusServiceParams psbParams;
  PusTcReader currentPacket;
  bool ownsQueue = false;
  HeldReport heldReport;
};
