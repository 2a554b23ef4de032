/*
 * Describes how a dataset's reports and update messages are requested from a provider. Report
 * requests are either packed in one parameter struct or given as separate arguments, while update
 * messages name a receiving object and its queue.
 */
#pragma once

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/datapool/localPoolDefinitions.h"

// One report subscription of a dataset.
struct HkSubscriptionParams {
  Sid sid;
  bool enableReporting = false;
  // In seconds, whereas the owner counts whole cycles, so the interval has to be converted before
  // use.
  float collectionIntervalSeconds = 0.0f;
  QueueId destination = 0;  // 0: the default housekeeping destination
  bool isDiagnostics = false;
};

class ProvidesDataPoolSubscriptionIF {
 public:
  virtual ~ProvidesDataPoolSubscriptionIF() = default;
  virtual ReturnCode subscribePeriodicReport(const HkSubscriptionParams& params) = 0;
  virtual ReturnCode subscribePeriodicDiagReport(const HkSubscriptionParams& params) = 0;
  // Takes no destination, unlike the struct form, so a caller that needs a particular queue has to
  // use HkSubscriptionParams.
  virtual ReturnCode subscribePeriodic(Sid sid, bool enableReporting, float collectionInterval,
                                       bool isDiagnostics) = 0;
  virtual ReturnCode subscribeReportOnUpdate(const HkSubscriptionParams& params) = 0;
  virtual ReturnCode subscribeDiagReportOnUpdate(const HkSubscriptionParams& params) = 0;
  virtual ReturnCode subscribeOnUpdate(Sid sid, bool enableReporting, float collectionInterval,
                                       bool isDiagnostics) = 0;
  virtual ReturnCode subscribeSetUpdateMessage(SetId setId, ObjectId destinationObject,
                                               QueueId targetQueue, bool generateSnapshot) = 0;
  // Selects a single variable by its pool id instead of a whole set.
  virtual ReturnCode subscribeVariableUpdateMessage(LocalPoolId localPoolId,
                                                    ObjectId destinationObject, QueueId targetQueue,
                                                    bool generateSnapshot) = 0;
};
