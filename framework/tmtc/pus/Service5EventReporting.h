#pragma once

#include "framework/core/ipc/EventMessage.h"
#include "framework/tmtc/pus/PusServiceBase.h"
#include "framework/tmtc/tmsending/TmReporter.h"

// PUS service 5: listens to every event and sends each as TM[5,1] to TM[5,4] by severity, at
// most maxNumberReportsPerCycle per cycle; the ground switches reporting off and on.
class Service5EventReporting : public PusServiceBase {
 public:
  static constexpr uint8_t ENABLE_EVENT_REPORT_GENERATION = 5;
  static constexpr uint8_t DISABLE_EVENT_REPORT_GENERATION = 6;

  Service5EventReporting(PusServiceParams params, uint8_t maxNumberReportsPerCycle,
                         uint32_t messageQueueDepth);
  ~Service5EventReporting() override;

  ReturnCode handleRequest(uint8_t subservice) override;
  ReturnCode performService() override;
  ReturnCode initialize() override;

  bool isReportingEnabled() const { return enableEventReport; }
  QueueId getEventQueueId() const { return eventQueue->getQueueId(); }

 private:
  ReturnCode generateEventReport(const EventMessage& message);

  bool enableEventReport = true;
  const uint8_t maxNumberReportsPerCycle;
  MessageQueueIF* eventQueue = nullptr;
  TmStoreWriter storeHelper;
  TmQueueSender tmQueueSender;
  TmReporter tmHelper;
};
