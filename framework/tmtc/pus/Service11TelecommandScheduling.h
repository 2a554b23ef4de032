/*
 * Takes scheduling requests through handleRequest, which branches by subservice to insert, delete,
 * shift or reset entries, while performService later sends the due ones to the release queue. The
 * packet bytes lie in the TC store and the table holds their store ids, so dropping an entry and
 * freeing its packet are separate steps. The methods share schedule and count, and the window
 * searches rely on the time order, so a changed release time goes through removal and insertEntry.
 * initialize must run first, because it finds the store and the release queue. The helpers in
 * pus11 work without the table.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"
#include "framework/tmtc/pus/PusServiceBase.h"
#include "framework/tmtc/tcdistribution/CcsdsPacketChecker.h"
#include "framework/tmtc/tcdistribution/PusDistributor.h"
#include "framework/tmtc/tcdistribution/tcdistributionDefinitions.h"

// Codes, events and subservices of the telecommand scheduler, shared by every capacity.
namespace pus11 {

constexpr uint8_t SUBSYSTEM_ID = 91;
// P1: upper 32 bits of the entry's request id, P2: lower 32 bits.
constexpr Event TC_DELETION_FAILED = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_MEDIUM);

constexpr ReturnCode WINDOW_TYPE_UNKNOWN = makeReturnCode(ifid::TC_SCHEDULER, 0x01);
constexpr ReturnCode WINDOW_ENDS_BEFORE_START = makeReturnCode(ifid::TC_SCHEDULER, 0x02);
// A time shift by request id found no entry or more than one.
constexpr ReturnCode REQUEST_NOT_UNIQUE = makeReturnCode(ifid::TC_SCHEDULER, 0x03);
constexpr ReturnCode ZERO_TIME_SHIFT = makeReturnCode(ifid::TC_SCHEDULER, 0x04);
// An insert would leave the TC store's sub-pool that holds it less than the ground's reserve.
constexpr ReturnCode STORE_RESERVE_REACHED = makeReturnCode(ifid::TC_SCHEDULER, 0x05);
// Elements of each TC store sub-pool the schedule never takes: the ground's telecommands of
// that size that wait in the distributors' queues at once must always find one.
constexpr uint16_t GROUND_STORE_RESERVE = 20;

// The values are compared directly with the subservice number of the request, so they must not be
// renumbered.
enum Subservice : uint8_t {
  ENABLE_SCHEDULING = 1,
  DISABLE_SCHEDULING = 2,
  RESET_SCHEDULING = 3,
  INSERT_ACTIVITY = 4,
  DELETE_ACTIVITY = 5,
  FILTER_DELETE_ACTIVITY = 6,
  TIMESHIFT_ACTIVITY = 7,
  FILTER_TIMESHIFT_ACTIVITY = 8,
};

// Read from the request as a 32-bit big-endian word. WINDOW_FROM_TO is followed by two times,
// WINDOW_FROM and WINDOW_TO by one, WINDOW_SELECT_ALL by none.
enum WindowType : uint32_t {
  WINDOW_SELECT_ALL = 0,
  WINDOW_FROM_TO = 1,
  WINDOW_FROM = 2,
  WINDOW_TO = 3,
};

// Source id << 32 | APID << 16 | sequence count.
constexpr uint64_t buildRequestId(uint32_t sourceId, uint16_t apid, uint16_t seqCount) {
  // The casts widen before the shift, since shifting a 32-bit value by 32 is undefined. Source id
  // 1, APID 2 and sequence count 3 give 0x0000000100020003.
  return (static_cast<uint64_t>(sourceId) << 32) | (static_cast<uint64_t>(apid) << 16) | seqCount;
}

// Big-endian reads from the application data; false when the bytes run out.
template <typename T>
bool readBe(const uint8_t* data, size_t length, size_t offset, T& value) {
  ByteReader reader(data, length);
  // The short circuit keeps the read from starting at the wrong place when the skip fails.
  return reader.skip(offset) == RESULT_OK && reader.readBig(value) == RESULT_OK;
}
inline bool readBe32(const uint8_t* data, size_t length, size_t offset, uint32_t& value) {
  return readBe(data, length, offset, value);
}

// Checks a packet to be scheduled as the ground road checks a telecommand (primary header,
// length, secondary header, CRC, APID, PUS version): what the schedule keeps must not vanish
// unreported at its release. RESULT_OK or the code the road would reject it with.
inline ReturnCode checkScheduledTc(const uint8_t* packet, size_t size, uint16_t apid) {
  // The checks go from the outside in: the primary header and length first, then the parsing of
  // the PUS packet, and last the checks that need the parsed fields. The first failure decides the
  // code.
  SpacePacketReader spacePacket(packet, size);
  CcsdsPacketChecker primaryChecker(ccsds::PACKET_TYPE_TC);
  ReturnCode result = primaryChecker.checkPacket(spacePacket, size);
  if (result != RESULT_OK) {
    return result;
  }
  PusTcReader tc;
  // parsePacket runs only on a buffer that was accepted; both failures give the same code.
  if (tc.setBuffer(packet, size) != RESULT_OK || tc.parsePacket() != RESULT_OK) {
    return tcdistrib::TC_PACKET_INVALID;
  }
  return PusTcChecker(apid, ccsds::PACKET_TYPE_TC).checkPacket(tc);
}

// A release time moved by a signed shift; false when the result leaves the 32-bit range.
inline bool shiftReleaseTime(uint32_t releaseTime, uint32_t rawShift, uint32_t& shifted) {
  // The raw word is read as two's complement and added in 64 bits, so neither direction can wrap.
  // With 0xFFFFFFF6, which is -10, a release time of 1000 becomes 990, while a release time of 5
  // gives -5 and is refused.
  const int64_t result = static_cast<int64_t>(releaseTime) + static_cast<int32_t>(rawShift);
  if (result < 0 || result > static_cast<int64_t>(UINT32_MAX)) {
    return false;
  }
  // Written only on success. The time comes in by value, so a caller may pass the same variable as
  // input and output.
  shifted = static_cast<uint32_t>(result);
  return true;
}

inline bool readBe16(const uint8_t* data, size_t length, size_t offset, uint16_t& value) {
  return readBe(data, length, offset, value);
}

}  // namespace pus11

// PUS service 11: keeps complete telecommands with a release time (UTC seconds) and hands each
// to the release destination once the clock reaches its time. The schedule is a fixed table of
// MAX_NUM_TCS entries ordered by release time; equal times keep their insertion order.
template <size_t MAX_NUM_TCS>
class Service11TelecommandScheduling : public PusServiceBase {
 public:
  static_assert(MAX_NUM_TCS > 0, "the schedule needs room for at least one telecommand");

  // These repeat the namespace constants in the class, so code that has a scheduler type can name
  // them without the namespace.
  static constexpr Event TC_DELETION_FAILED = pus11::TC_DELETION_FAILED;
  static constexpr ReturnCode WINDOW_TYPE_UNKNOWN = pus11::WINDOW_TYPE_UNKNOWN;
  static constexpr ReturnCode WINDOW_ENDS_BEFORE_START = pus11::WINDOW_ENDS_BEFORE_START;
  static constexpr ReturnCode REQUEST_NOT_UNIQUE = pus11::REQUEST_NOT_UNIQUE;
  static constexpr ReturnCode ZERO_TIME_SHIFT = pus11::ZERO_TIME_SHIFT;
  static constexpr ReturnCode STORE_RESERVE_REACHED = pus11::STORE_RESERVE_REACHED;

  // One table slot. storeId is the schedule's handle on the packet in the TC store: a release
  // passes it on in a message, while the delete requests free it through the store.
  struct ScheduledTcEntry {
    uint64_t requestId = 0;
    uint32_t releaseTime = 0;
    StoreId storeId = INVALID_STORE_ID;
  };

  Service11TelecommandScheduling(PusServiceParams params, AcceptsTelecommandsIF* releaseDestination,
                                 uint16_t releaseTimeMarginSeconds = 5, bool debugMode = false)
      : PusServiceBase(params),
        releaseDestination(releaseDestination),
        releaseTimeMarginSeconds(releaseTimeMarginSeconds),
        debugMode(debugMode) {}

  ReturnCode handleRequest(uint8_t subservice) override;
  // Releases every due entry, in order, while release is enabled.
  ReturnCode performService() override;
  ReturnCode initialize() override;

  // Deletes every scheduled telecommand and empties the schedule.
  ReturnCode handleRequestDeleting();
  void debugPrintMultimapContent() const;

  size_t getScheduledCount() const { return count; }
  bool isSchedulingEnabled() const { return schedulingEnabled; }
  // The entry at a position of the ordered schedule, or nullptr past its end.
  const ScheduledTcEntry* entryAt(size_t index) const {
    // The pointer goes into the table itself. A later insert, removal or shift moves entries, so
    // it may then show a different telecommand and should not be kept.
    return index < count ? &schedule[index] : nullptr;
  }

 private:
  ReturnCode doInsertActivity(const uint8_t* data, size_t size);
  ReturnCode doDeleteActivity(const uint8_t* data, size_t size);
  ReturnCode doFilterDeleteActivity(const uint8_t* data, size_t size);
  ReturnCode doTimeshiftActivity(const uint8_t* data, size_t size);
  ReturnCode doFilterTimeshiftActivity(const uint8_t* data, size_t size);

  // Reads a window at the offset and gives the contiguous run [first, last) it selects.
  ReturnCode parseTimeWindow(const uint8_t* data, size_t size, size_t offset, size_t& first,
                             size_t& last) const;
  // A shift must leave the release time within 32 bits and beyond now plus the margin, as an
  // insert must: otherwise a future entry would be released at once. RESULT_OK or the refusal.
  ReturnCode checkShift(uint32_t releaseTime, uint32_t rawShift) const;
  // Reads source id, APID and sequence count at the offset.
  bool readRequestId(const uint8_t* data, size_t size, size_t offset, uint64_t& requestId) const;
  // The position of the only entry with this id; false for none or several.
  bool findUnique(uint64_t requestId, size_t& index) const;

  // First position whose release time is above (upper) or at least (lower) the given time.
  size_t upperBound(uint32_t time) const;
  size_t lowerBound(uint32_t time) const;
  // After every entry with the same time; false when the schedule is full.
  bool insertEntry(const ScheduledTcEntry& entry);
  // Neither removal touches the TC store; the caller must have sent or deleted the packet, or its
  // store id is lost with the entry.
  void removeAt(size_t index);
  void removeRange(size_t first, size_t last);

  AcceptsTelecommandsIF* releaseDestination;
  // Set by initialize from the release destination.
  QueueId releaseQueue = NO_QUEUE;
  uint16_t releaseTimeMarginSeconds;
  // Starts false, so entries can be inserted but none is released until an enable request arrives.
  bool schedulingEnabled = false;
  bool debugMode;
  StorageManagerIF* tcStore = nullptr;

  // Only the first count slots are valid, sorted by rising release time. Slots behind them may
  // hold old copies and must not be read.
  std::array<ScheduledTcEntry, MAX_NUM_TCS> schedule{};
  size_t count = 0;
  // Holds a window's selection while it is shifted.
  std::array<ScheduledTcEntry, MAX_NUM_TCS> shiftScratch{};
};

// The base class goes first and its failure ends the setup. The store and the release destination
// are both required, and the destination's queue id is read once here, after the null check, for
// use in each release.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::initialize() {
  ReturnCode result = PusServiceBase::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  tcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::TC_STORE);
  if (tcStore == nullptr || releaseDestination == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  releaseQueue = releaseDestination->getTcQueueId();
  return RESULT_OK;
}

template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::handleRequest(uint8_t subservice) {
  if (debugMode) {
    infoStream << "PUS11::handleRequest: Handling request " << static_cast<unsigned>(subservice)
               << std::endl;
  }
  // The pointer refers to the request being handled; the handlers below read their arguments from
  // it by offset, with the length as the limit.
  const uint8_t* data = currentPacket.getUserData();
  size_t size = currentPacket.getUserDataLength();
  switch (subservice) {
    case pus11::ENABLE_SCHEDULING:
      schedulingEnabled = true;
      return RESULT_OK;
    case pus11::DISABLE_SCHEDULING:
      // Entries stay in the table while release is off. Those that come due meanwhile go out at
      // the first performService after scheduling is enabled again.
      schedulingEnabled = false;
      return RESULT_OK;
    case pus11::RESET_SCHEDULING:
      return handleRequestDeleting();
    case pus11::INSERT_ACTIVITY:
      return doInsertActivity(data, size);
    case pus11::DELETE_ACTIVITY:
      return doDeleteActivity(data, size);
    case pus11::FILTER_DELETE_ACTIVITY:
      return doFilterDeleteActivity(data, size);
    case pus11::TIMESHIFT_ACTIVITY:
      return doTimeshiftActivity(data, size);
    case pus11::FILTER_TIMESHIFT_ACTIVITY:
      return doFilterTimeshiftActivity(data, size);
    default:
      return SUBSERVICE_INVALID;
  }
}

// Sends the store id of each due entry and then drops the entry. All entries that are due go out
// in one call, unless a send fails, which ends the call with that entry still at the front, so a
// later one cannot overtake it.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::performService() {
  if (!schedulingEnabled) {
    return RESULT_OK;
  }
  if (psbParams.reqQueue == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  timeval now{};
  ReturnCode clockResult = SystemClock::readRealtime(now);
  if (clockResult != RESULT_OK) {
    // Without a clock nothing can be due; the entries wait.
    return clockResult;
  }
  const uint32_t nowSeconds = static_cast<uint32_t>(now.tv_sec);
  // The schedule is ordered, so the due entries are at its front.
  while (count > 0 && schedule[0].releaseTime <= nowSeconds) {
    // The message carries only the store id; the packet stays in the TC store for the receiver.
    TmTcMessage message(schedule[0].storeId);
    ReturnCode result = psbParams.reqQueue->send(releaseQueue, &message);
    if (result != RESULT_OK) {
      // The entry stays and is tried again next cycle.
      return result;
    }
    // Removal follows the successful send, otherwise a failed send would lose the telecommand. The
    // packet is not deleted here, because the receiver still needs it. The next entry moves to
    // position 0, which the loop condition then tests.
    removeAt(0);
    if (debugMode) {
      infoStream << "Released TC & erased it from TC map" << std::endl;
    }
  }
  return RESULT_OK;
}

// A packet the store cannot delete is reported by a warning and an event with its request id, and
// the loop goes on with the next entry. The result is RESULT_OK in either case.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::handleRequestDeleting() {
  for (size_t i = 0; i < count; i++) {
    if (tcStore == nullptr || tcStore->deleteData(schedule[i].storeId) != RESULT_OK) {
      warningStream << "Service11TelecommandScheduling::handleRequestDeleting: Deletion failed"
                    << std::endl;
      raiseEvent(TC_DELETION_FAILED, static_cast<uint32_t>(schedule[i].requestId >> 32),
                 static_cast<uint32_t>(schedule[i].requestId));
    }
  }
  // Emptied after the loop, which still needs the store ids and request ids. Entries whose
  // deletion failed are dropped as well.
  count = 0;
  return RESULT_OK;
}

// The application data is a 4-byte release time followed by the complete telecommand to schedule.
// The time, the packet and the room in the table are checked before the store is used, and the
// store reserve afterwards.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::doInsertActivity(const uint8_t* data,
                                                                         size_t size) {
  uint32_t releaseTime = 0;
  if (!pus11::readBe32(data, size, 0, releaseTime)) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  // With the clock at 1000 and a margin of 5, a release time of 1005 is refused and 1006 is
  // accepted.
  timeval now{};
  ReturnCode clockResult = SystemClock::readRealtime(now);
  if (clockResult != RESULT_OK) {
    return clockResult;
  }
  // Modulo 2^32: a time in the past passes and is released at the next release cycle.
  if (static_cast<uint32_t>(releaseTime - static_cast<uint32_t>(now.tv_sec)) <=
      releaseTimeMarginSeconds) {
    warningStream << "Service11TelecommandScheduling::doInsertActivity: Release time too close to "
                     "current time"
                  << std::endl;
    return RESULT_FAILED;
  }
  // The release time was read, so size is at least 4 and size - 4 cannot wrap below zero.
  ReturnCode checkResult = pus11::checkScheduledTc(data + 4, size - 4, psbParams.apid);
  if (checkResult != RESULT_OK) {
    warningStream << "Service11TelecommandScheduling::doInsertActivity: Packet to schedule "
                     "refused, code 0x"
                  << std::hex << checkResult << std::dec << std::endl;
    return checkResult;
  }
  // Refused before anything is stored, so a full schedule leaves no store element behind.
  if (count >= MAX_NUM_TCS) {
    warningStream << "Service11TelecommandScheduling::doInsertActivity: Schedule is full"
                  << std::endl;
    return RESULT_FAILED;
  }
  StoreId storeId = INVALID_STORE_ID;
  ReturnCode result = RESULT_FAILED;
  if (tcStore != nullptr) {
    result = tcStore->storeData(&storeId, data + 4, size - 4);
  }
  if (result != RESULT_OK || storeId == INVALID_STORE_ID) {
    errorStream << "Service11TelecommandScheduling::doInsertActivity: Adding data to TC Store "
                   "failed"
                << std::endl;
    if (result == RESULT_OK && tcStore != nullptr) {
      tcStore->deleteData(storeId);
    }
    return RESULT_FAILED;
  }
  // The reserve is checked after storing because the store id tells which sub-pool took the
  // packet. With a reserve of 20, the insert stands if 20 elements are still free and is undone if
  // only 19 are.
  if (tcStore->getFreeElements(static_cast<uint8_t>(storeid::subPool(storeId))) <
      pus11::GROUND_STORE_RESERVE) {
    // The entry is not in the table yet, so the packet must be freed here; nothing else would hold
    // its id.
    tcStore->deleteData(storeId);
    warningStream << "Service11TelecommandScheduling::doInsertActivity: TC store reserve of the "
                     "ground reached"
                  << std::endl;
    return STORE_RESERVE_REACHED;
  }
  ScheduledTcEntry entry;
  // The id comes from the insert request itself, not from the telecommand inside it. Later delete
  // and shift requests must name the source id, APID and sequence count of that insert request.
  entry.requestId = pus11::buildRequestId(currentPacket.getSourceId(), currentPacket.getApid(),
                                          currentPacket.getSequenceCount());
  entry.releaseTime = releaseTime;
  entry.storeId = storeId;
  // The result needs no check, as the test for a full schedule above already made sure of a free
  // slot.
  insertEntry(entry);
  if (debugMode) {
    infoStream << "PUS11::doInsertActivity: Inserted into Multimap:" << std::endl;
    debugPrintMultimapContent();
  }
  return RESULT_OK;
}

// The application data is the 8-byte request id. An id that matches no entry, or several, deletes
// nothing.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::doDeleteActivity(const uint8_t* data,
                                                                         size_t size) {
  uint64_t requestId = 0;
  if (!readRequestId(data, size, 0, requestId)) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  if (debugMode) {
    infoStream << "PUS11::doDeleteActivity: requestId: " << requestId << std::endl;
  }
  size_t index = 0;
  if (!findUnique(requestId, index)) {
    warningStream << "Service11TelecommandScheduling::doDeleteActivity: No or more than 1 TC "
                     "found. Cannot explicitly delete TC"
                  << std::endl;
    return RESULT_FAILED;
  }
  // The store comes first: if it refuses, the entry stays in the table and the request can be sent
  // again.
  if (tcStore == nullptr || tcStore->deleteData(schedule[index].storeId) != RESULT_OK) {
    errorStream << "Service11TelecommandScheduling::doDeleteActivity: Could not delete TC from "
                   "Store"
                << std::endl;
    return RESULT_FAILED;
  }
  removeAt(index);
  if (debugMode) {
    infoStream << "PUS11::doDeleteActivity: Deleted TC from map" << std::endl;
  }
  return RESULT_OK;
}

// The application data is a time window. A window that selects nothing is no error and returns
// RESULT_OK.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::doFilterDeleteActivity(const uint8_t* data,
                                                                               size_t size) {
  size_t first = 0;
  size_t last = 0;
  ReturnCode result = parseTimeWindow(data, size, 0, first, last);
  if (result != RESULT_OK) {
    return result;
  }
  unsigned deleted = 0;
  for (size_t i = first; i < last; i++) {
    if (tcStore == nullptr || tcStore->deleteData(schedule[i].storeId) != RESULT_OK) {
      errorStream << "Service11TelecommandScheduling::doFilterDeleteActivity: Could not delete TC "
                     "from Store"
                  << std::endl;
      // Only the count for the debug output is skipped; the entry still leaves the table with the
      // rest of the window.
      continue;
    }
    deleted++;
  }
  // Done once after the loop, because removing inside it would move the entries and make the
  // positions up to last wrong.
  removeRange(first, last);
  if (debugMode) {
    infoStream << "PUS11::doFilterDeleteActivity: Deleted " << deleted << " TCs" << std::endl;
  }
  return RESULT_OK;
}

// The application data is a signed 4-byte shift followed by the 8-byte request id. The entry is
// taken out and inserted again with its new time, which keeps the table sorted.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::doTimeshiftActivity(const uint8_t* data,
                                                                            size_t size) {
  uint32_t rawShift = 0;
  if (!pus11::readBe32(data, size, 0, rawShift)) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  // Tested before the id is read, so a zero shift gets this code even if the id is cut short.
  if (rawShift == 0) {
    return ZERO_TIME_SHIFT;
  }
  uint64_t requestId = 0;
  if (!readRequestId(data, size, 4, requestId)) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  if (debugMode) {
    infoStream << "PUS11::doTimeshiftActivity: requestId: " << requestId << std::endl;
  }
  size_t index = 0;
  if (!findUnique(requestId, index)) {
    warningStream << "Service11TelecommandScheduling::doTimeshiftActivity: Either 0 or more than 1 "
                     "TCs found. No explicit timeshifting possible"
                  << std::endl;
    return REQUEST_NOT_UNIQUE;
  }
  // Checked while the entry is still in place, so a refusal leaves the schedule unchanged.
  ReturnCode shiftResult = checkShift(schedule[index].releaseTime, rawShift);
  if (shiftResult != RESULT_OK) {
    return shiftResult;
  }
  // Copied first, since removeAt overwrites this slot with the entry behind it.
  ScheduledTcEntry entry = schedule[index];
  removeAt(index);
  // checkShift has already tried the same sum, so this one cannot leave the range.
  pus11::shiftReleaseTime(entry.releaseTime, rawShift, entry.releaseTime);
  // removeAt has just freed a slot, so there is room. Among entries with the same release time the
  // shifted one becomes the last.
  insertEntry(entry);
  if (debugMode) {
    infoStream << "PUS11::doTimeshiftActivity: Shifted TC" << std::endl;
    debugPrintMultimapContent();
  }
  return RESULT_OK;
}

// The application data is a signed 4-byte shift followed by a time window. With entries at 100,
// 200 and 300, a window up to 200 and a shift of +150, the first two are taken out and come back
// as 250 and 350, so the table reads 250, 300, 350.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::doFilterTimeshiftActivity(
    const uint8_t* data, size_t size) {
  uint32_t rawShift = 0;
  if (!pus11::readBe32(data, size, 0, rawShift)) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  if (rawShift == 0) {
    return ZERO_TIME_SHIFT;
  }
  size_t first = 0;
  size_t last = 0;
  ReturnCode result = parseTimeWindow(data, size, 4, first, last);
  if (result != RESULT_OK) {
    return result;
  }
  // Refused as a whole, before anything moves, when any one entry cannot take the shift.
  for (size_t i = first; i < last; i++) {
    ReturnCode shiftResult = checkShift(schedule[i].releaseTime, rawShift);
    if (shiftResult != RESULT_OK) {
      return shiftResult;
    }
  }
  // The selection is fixed before anything moves, so each entry is shifted exactly once.
  const size_t selected = last - first;
  // The scratch table is as large as the schedule, so it can hold any selection. The copy must
  // come before removeRange, which overwrites the selected slots.
  for (size_t i = 0; i < selected; i++) {
    shiftScratch[i] = schedule[first + i];
  }
  removeRange(first, last);
  // Inserted in their old order, so selected entries with equal times keep their order among
  // themselves. removeRange freed as many slots as are filled here.
  for (size_t i = 0; i < selected; i++) {
    ScheduledTcEntry entry = shiftScratch[i];
    pus11::shiftReleaseTime(entry.releaseTime, rawShift, entry.releaseTime);
    insertEntry(entry);
  }
  if (debugMode) {
    infoStream << "PUS11::doFilterTimeshiftActivity: shiftedItemsCount: " << selected << std::endl;
    debugPrintMultimapContent();
  }
  // An empty selection counts as a failure here, unlike in doFilterDeleteActivity.
  return selected > 0 ? RESULT_OK : RESULT_FAILED;
}

// Works out the shifted time without storing it, so callers can test entries before they move any.
// With the clock at 1000 and a margin of 5, a shifted time of 1005 is refused and 1006 is
// accepted. A clock that cannot be read also refuses the shift.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::checkShift(uint32_t releaseTime,
                                                                   uint32_t rawShift) const {
  timeval clock{};
  ReturnCode clockResult = SystemClock::readRealtime(clock);
  if (clockResult != RESULT_OK) {
    return clockResult;
  }
  // Cut to 32 bits like the release times, then held in 64 bits so that adding the margin cannot
  // wrap.
  const int64_t now = static_cast<uint32_t>(clock.tv_sec);
  uint32_t shifted = 0;
  if (!pus11::shiftReleaseTime(releaseTime, rawShift, shifted) ||
      static_cast<int64_t>(shifted) <= now + releaseTimeMarginSeconds) {
    warningStream << "Service11TelecommandScheduling::checkShift: Shifted release time "
                     "too close to current time or out of range"
                  << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

// Turns the window into table positions by binary search. Both end times belong to the window:
// with entries at 10, 20, 20 and 30, a window from 20 to 20 gives [1, 3). On an error first and
// last are left as they were.
template <size_t MAX_NUM_TCS>
ReturnCode Service11TelecommandScheduling<MAX_NUM_TCS>::parseTimeWindow(const uint8_t* data,
                                                                        size_t size, size_t offset,
                                                                        size_t& first,
                                                                        size_t& last) const {
  uint32_t type = 0;
  if (!pus11::readBe32(data, size, offset, type)) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  uint32_t from = 0;
  uint32_t to = 0;
  switch (type) {
    case pus11::WINDOW_SELECT_ALL:
      first = 0;
      last = count;
      return RESULT_OK;
    case pus11::WINDOW_FROM_TO:
      if (!pus11::readBe32(data, size, offset + 4, from) ||
          !pus11::readBe32(data, size, offset + 8, to)) {
        return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
      }
      // Equal times are allowed and select the entries of that one second.
      if (to < from) {
        return WINDOW_ENDS_BEFORE_START;
      }
      first = lowerBound(from);
      last = upperBound(to);
      return RESULT_OK;
    case pus11::WINDOW_FROM:
      if (!pus11::readBe32(data, size, offset + 4, from)) {
        return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
      }
      first = lowerBound(from);
      last = count;
      return RESULT_OK;
    case pus11::WINDOW_TO:
      // The single time follows the type directly, at the same offset where WINDOW_FROM has its
      // start.
      if (!pus11::readBe32(data, size, offset + 4, to)) {
        return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
      }
      first = 0;
      last = upperBound(to);
      return RESULT_OK;
    default:
      return WINDOW_TYPE_UNKNOWN;
  }
}

// Takes 8 bytes: source id (4), APID (2) and sequence count (2), big-endian. requestId is written
// only when all three could be read.
template <size_t MAX_NUM_TCS>
bool Service11TelecommandScheduling<MAX_NUM_TCS>::readRequestId(const uint8_t* data, size_t size,
                                                                size_t offset,
                                                                uint64_t& requestId) const {
  uint32_t sourceId = 0;
  uint16_t apid = 0;
  uint16_t seqCount = 0;
  if (!pus11::readBe32(data, size, offset, sourceId) ||
      !pus11::readBe16(data, size, offset + 4, apid) ||
      !pus11::readBe16(data, size, offset + 6, seqCount)) {
    return false;
  }
  requestId = pus11::buildRequestId(sourceId, apid, seqCount);
  return true;
}

// Goes through the whole table, because it is sorted by time and not by id, and because a second
// match must be noticed. Use index only when the result is true; with several matches it holds the
// last one.
template <size_t MAX_NUM_TCS>
bool Service11TelecommandScheduling<MAX_NUM_TCS>::findUnique(uint64_t requestId,
                                                             size_t& index) const {
  size_t matches = 0;
  for (size_t i = 0; i < count; i++) {
    if (schedule[i].requestId == requestId) {
      index = i;
      matches++;
    }
  }
  return matches == 1;
}

// Binary search that needs the table sorted. For the times 10, 20, 20, 30 and the time 20 it
// returns 3; when no entry is later it returns count.
template <size_t MAX_NUM_TCS>
size_t Service11TelecommandScheduling<MAX_NUM_TCS>::upperBound(uint32_t time) const {
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (schedule[mid].releaseTime <= time) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Differs from upperBound only in the strict comparison, so equal times stay to the right of the
// result: for 10, 20, 20, 30 and the time 20 it returns 1.
template <size_t MAX_NUM_TCS>
size_t Service11TelecommandScheduling<MAX_NUM_TCS>::lowerBound(uint32_t time) const {
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (schedule[mid].releaseTime < time) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

template <size_t MAX_NUM_TCS>
bool Service11TelecommandScheduling<MAX_NUM_TCS>::insertEntry(const ScheduledTcEntry& entry) {
  if (count >= MAX_NUM_TCS) {
    return false;
  }
  size_t position = upperBound(entry.releaseTime);
  // Moves the later entries up by one, starting at the back so that none is overwritten before it
  // is copied.
  for (size_t i = count; i > position; i--) {
    schedule[i] = schedule[i - 1];
  }
  schedule[position] = entry;
  count++;
  return true;
}

// A position at or past count removes nothing, since removeRange rejects the range.
template <size_t MAX_NUM_TCS>
void Service11TelecommandScheduling<MAX_NUM_TCS>::removeAt(size_t index) {
  removeRange(index, index + 1);
}

// Closes the gap by moving the tail down in rising order. With 5 entries and the range [1, 3),
// slots 3 and 4 move to 1 and 2 and count becomes 3. An empty range, or one that ends past count,
// changes nothing.
template <size_t MAX_NUM_TCS>
void Service11TelecommandScheduling<MAX_NUM_TCS>::removeRange(size_t first, size_t last) {
  if (first >= last || last > count) {
    return;
  }
  const size_t removed = last - first;
  for (size_t i = last; i < count; i++) {
    schedule[i - removed] = schedule[i];
  }
  count -= removed;
}

// Prints the entries in release order.
template <size_t MAX_NUM_TCS>
void Service11TelecommandScheduling<MAX_NUM_TCS>::debugPrintMultimapContent() const {
  debugStream << "Service11TelecommandScheduling::debugPrintMultimapContent: Multimap Content"
              << std::endl;
  for (size_t i = 0; i < count; i++) {
    debugStream << "[" << schedule[i].releaseTime << "]: Request ID: " << schedule[i].requestId
                << " | "
                << "Store Address: " << schedule[i].storeId << std::endl;
  }
}
