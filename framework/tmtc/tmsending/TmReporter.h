#pragma once

#include "framework/tmtc/packets/pus/PusIF.h"
#include "framework/tmtc/tmsending/TmQueueSender.h"
#include "framework/tmtc/tmsending/TmStoreWriter.h"

// Writes one service's telemetry into the TM store and sends it to the funnel, numbering the
// packets that reached the funnel's queue.
class TmReporter {
 public:
  TmReporter(PusServiceId serviceId, TmStoreWriter& storeWriter, TmQueueSender& queueSender);

  void prepareReport(uint8_t subservice);
  void prepareReport(uint8_t subservice, const uint8_t* data, size_t len);
  void prepareReport(uint8_t subservice, const SerializeIF& data);
  ReturnCode storeAndSend();

  MessageTypeCounter getMessageTypeCounter() const { return messageTypeCounter; }
  void setMessageTypeCounter(MessageTypeCounter counter) { messageTypeCounter = counter; }
  void setIncrementCounterOnSuccess(bool on) { incrementOnSuccess = on; }
  void setDeleteOnSendFailure(bool on) { deleteOnSendFailure = on; }
  TmStoreWriter& getStoreWriter() { return storeWriter; }
  TmQueueSender& getQueueSender() { return queueSender; }

 private:
  bool incrementOnSuccess = true;
  TmStoreWriter& storeWriter;
  TmQueueSender& queueSender;
  bool deleteOnSendFailure = true;
  PusServiceId serviceId;
  MessageTypeCounter messageTypeCounter = 0;
};

class PusTcReader;

// Reads a telecommand out of the TC store and parses it; the element stays in the store.
ReturnCode loadTcPacket(StorageManagerIF& tcStore, StoreId id, PusTcReader& reader);
