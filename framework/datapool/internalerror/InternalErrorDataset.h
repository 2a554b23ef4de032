#pragma once

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"

// Totals of the internal error reporter since start, downlinked as a diagnostic set.
class InternalErrorDataset : public StaticLocalDataSet<12> {
 public:
  static constexpr SetId ERROR_SET_ID = 0;
  enum PoolIds : LocalPoolId { TM_HITS = 0, QUEUE_HITS = 1, STORE_HITS = 2 };

  explicit InternalErrorDataset(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, ERROR_SET_ID) {}
  // View of the reporter's set.
  explicit InternalErrorDataset(ObjectId reporterId)
      : StaticLocalDataSet(Sid(reporterId, ERROR_SET_ID)) {}

  LocalPoolVariable<uint32_t> tmHits{getSetSid().objectId, TM_HITS, this};
  LocalPoolVariable<uint32_t> queueHits{getSetSid().objectId, QUEUE_HITS, this};
  LocalPoolVariable<uint32_t> storeHits{getSetSid().objectId, STORE_HITS, this};
};
