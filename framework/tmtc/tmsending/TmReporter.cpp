/*
 * Builds a service's report in two steps: prepareReport fills the store writer, then storeAndSend
 * writes the packet to the store and sends its id. The message counter is copied into the writer
 * during prepareReport, so each packet needs its own prepareReport call. loadTcPacket is the
 * opposite direction, from the store into a reader.
 */
#include "framework/tmtc/tmsending/TmReporter.h"

#include "framework/tmtc/packets/pus/PusTcReader.h"
#include "framework/tmtc/tmsending/Category8Clear.h"

namespace {

// Every service links these helpers, so the category 8 routine is there whenever one runs.
[[maybe_unused]] const bool category8ClearInstalled = tmsending::installCategory8Clear();

}  // namespace

TmReporter::TmReporter(PusServiceId serviceId, TmStoreWriter& storeWriter,
                       TmQueueSender& queueSender)
    : storeWriter(storeWriter), queueSender(queueSender), serviceId(serviceId) {}

void TmReporter::prepareReport(uint8_t subservice) {
  storeWriter.setServiceFields(serviceId, subservice, messageTypeCounter);
  storeWriter.setRawUserData(nullptr, 0);
}

void TmReporter::prepareReport(uint8_t subservice, const uint8_t* data, size_t len) {
  storeWriter.setServiceFields(serviceId, subservice, messageTypeCounter);
  storeWriter.setRawUserData(data, len);
}

void TmReporter::prepareReport(uint8_t subservice, const SerializeIF& data) {
  storeWriter.setServiceFields(serviceId, subservice, messageTypeCounter);
  storeWriter.setSerializableUserData(data);
}

ReturnCode TmReporter::storeAndSend() {
  ReturnCode result = storeWriter.writeToStore();
  if (result != RESULT_OK) {
    // A packet that never reached the store is lost telemetry as much as one never sent.
    queueSender.reportLost();
    return result;
  }
  // sendPacket counts a failed send itself; reporting it here as well would count the packet
  // twice.
  result = queueSender.sendPacket(storeWriter.getStoreId());
  if (result != RESULT_OK) {
    // Nobody else has learnt the id, so with this switched off the caller must free the element.
    if (deleteOnSendFailure) {
      storeWriter.discardPacket();
    }
  } else if (incrementOnSuccess) {
    // A failed send leaves the number free: if 5 fails, the next report is 5 again.
    messageTypeCounter++;
  }
  return result;
}

// The first failing step ends the load and its code is returned unchanged, so use the reader only
// after RESULT_OK.
ReturnCode loadTcPacket(StorageManagerIF& tcStore, StoreId id, PusTcReader& reader) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  ReturnCode result = tcStore.readData(id, &data, &size);
  if (result != RESULT_OK) {
    return result;
  }
  result = reader.setBuffer(data, size);
  if (result != RESULT_OK) {
    return result;
  }
  return reader.parsePacket();
}
