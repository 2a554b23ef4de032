/*
 * Drives the telecommand scheduling service through the PUS rig: telecommands go in as encoded
 * bytes, the rig is cycled until nothing more comes out, and the tests judge the verification
 * reports, the log lines, the order of the schedule and the number of TC store elements in use.
 * Time comes from a fake clock shared through file-scope atomics, so an entry becomes due when a
 * test moves the seconds. The fixture replaces the rig's TC store by one that can refuse a
 * deletion, and this must happen before the service is added and initialised. Store elements and
 * scheduled entries have to balance at the end of a test, so whatever a test holds back it must
 * free itself.
 */
#include "framework/tmtc/pus/Service11TelecommandScheduling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/timemanager/SystemClock.h"
#include "framework/tmtc/tcdistribution/tcdistributionDefinitions.h"
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::CaptureStdout;
using testsupport::encodeTc;
using testsupport::logMessagesWithLevel;
using testsupport::putBe16;
using testsupport::putBe32;
using testsupport::TcFields;

namespace {

// The clock the scheduler reads: whole seconds the tests move by hand.
constexpr uint32_t NOW = 1800000000;
// Shared by the two clock functions below, which take no context argument. SetUp puts both values
// back, so one test's time or failure does not reach the next.
std::atomic<int64_t> fakeSeconds{NOW};
std::atomic<bool> fakeReadFails{false};

// Keeps the convention of clock_gettime: 0 on success, -1 with errno set on failure. The
// nanoseconds stay 0, so due times can be compared to the exact second.
int fakeRead(timespec* now) {
  if (fakeReadFails.load()) {
    errno = EIO;
    return -1;
  }
  now->tv_sec = static_cast<time_t>(fakeSeconds.load());
  now->tv_nsec = 0;
  return 0;
}

// Writes the same variable that fakeRead returns, so a time set by telecommand is at once the time
// the scheduler sees. The nanoseconds of the new time are dropped.
int fakeWrite(const timespec* to) {
  fakeSeconds = to->tv_sec;
  return 0;
}

const RealtimeClockSeam fakeSeam{fakeRead, fakeWrite};

constexpr ReturnCode TOO_SHORT = SerializeIF::SERIALIZE_STREAM_TOO_SHORT;

// The telecommand that is scheduled: a connection test with its own sequence count.
Bytes innerTc(uint16_t seqCount) { return encodeTc(17, 1, {}, seqCount); }

// Application data of TC[11,4]: four bytes of release time, most significant first, then the
// packet to schedule with no length field between them. An empty packet is allowed and gives just
// the four time bytes, which the refusal tests use.
Bytes insertData(uint32_t releaseTime, const Bytes& packet) {
  Bytes data;
  putBe32(data, releaseTime);
  data.insert(data.end(), packet.begin(), packet.end());
  return data;
}

// The eight bytes that name a scheduled entry: source id in four, APID and sequence count in two
// each. The values to pass are those of the TC[11,4] that did the insert, not those of the packet
// inside it.
Bytes requestIdData(uint32_t sourceId, uint16_t apid, uint16_t seqCount) {
  Bytes data;
  putBe32(data, sourceId);
  putBe16(data, apid);
  putBe16(data, seqCount);
  return data;
}

// Does not check the number of times against the type, so a test can build a window that is cut
// short: windowData(2, {}) is four bytes long and lacks its start time.
Bytes windowData(uint32_t type, const std::vector<uint32_t>& times) {
  Bytes data;
  putBe32(data, type);
  for (uint32_t time : times) {
    putBe32(data, time);
  }
  return data;
}

// Puts a signed shift in front of a request id or window. The cast keeps the two's complement
// bits, so -150 travels as 0xFFFFFF6A.
Bytes shifted(int32_t relative, const Bytes& rest) {
  Bytes data;
  putBe32(data, static_cast<uint32_t>(relative));
  data.insert(data.end(), rest.begin(), rest.end());
  return data;
}

// Outcome of one ground telecommand: 0 for completion success, else the failure code.
struct Outcome {
  // Stays 0 also when no verification came back at all; sendRaw marks the test as failed in that
  // case, so a 0 alone is not the proof of success.
  ReturnCode code = 0;
  std::vector<TmView> tm;
};

// Sequence counts of the acceptance reports, in the order they reached the ground.
std::vector<uint16_t> acceptedSeqCounts(const std::vector<TmView>& tm) {
  // Bytes 2 and 3 of an acceptance report repeat the sequence control field of the accepted
  // telecommand. Its top two bits are the sequence flags, so 0xC12C has to be masked to 0x012C to
  // give count 300. Since a released packet is accepted like any other, this list also shows the
  // order of release.
  std::vector<uint16_t> counts;
  for (const TmView& report : select(tm, 1, 1)) {
    if (report.sourceData.size() >= 4) {
      counts.push_back(be16(report.sourceData, 2) & 0x3FFF);
    }
  }
  return counts;
}

// A release destination whose queue the test drains (or leaves full) itself.
class HeldDestination : public AcceptsTelecommandsIF {
 public:
  // The depth decides how many releases succeed before sending fails, as nothing reads the queue
  // until drain is called. The queue belongs to this object and goes with it, so the schedule
  // should be empty before a test lets the object go out of scope.
  explicit HeldDestination(uint32_t depth)
      : queue(QueueFactory::singleton()->newMessageQueue(depth)) {}
  ~HeldDestination() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  uint32_t getRoutingKey() const override { return 0; }
  QueueId getTcQueueId() const override { return queue->getQueueId(); }
  // Takes the released packets out of the queue and frees them.
  std::vector<StoreId> drain(StorageManagerIF& store) {
    // Whoever receives a released packet owns its store element. Here no distributor frees it, so
    // leaving out the deletion would upset the element count compared in settle.
    std::vector<StoreId> ids;
    TmTcMessage message;
    while (queue->receiveMessage(&message) == RESULT_OK) {
      ids.push_back(message.getStoreId());
      store.deleteData(message.getStoreId());
    }
    return ids;
  }
  MessageQueueIF* queue;
};

// The rig's TC store, refusing to delete one chosen element.
class RefusingTcStore : public PoolManager {
 public:
  // The pairs are element count and element size, smallest size first. The 300 elements of the
  // smallest size are the number that the reserve test works out its limit from.
  RefusingTcStore()
      : PoolManager(objects::TC_STORE,
                    PoolConfiguration{
                        {300, 16}, {300, 32}, {200, 64}, {200, 128}, {100, 1024}, {10, 2048}},
                    true) {}
  using PoolManager::deleteData;
  // Answers as if the element were unknown although it is still occupied. The scheduler thus sees
  // a lost packet, while the element keeps counting as used until release is called.
  ReturnCode deleteData(StoreId storeId) override {
    if (storeId == refused) {
      return STORE_DATA_NOT_FOUND;
    }
    return PoolManager::deleteData(storeId);
  }
  // Lets the refused element go for good (as the tests end).
  void release() {
    // Goes straight to the base class, so the element is freed even though it was the refused one.
    // The mark is cleared as well, and later deletions are handled normally.
    StoreId id = refused;
    refused = INVALID_STORE_ID;
    PoolManager::deleteData(id);
  }
  StoreId refused = INVALID_STORE_ID;
};

// The capacity is a template parameter so that the same helpers serve a roomy schedule and one
// that three inserts fill.
template <size_t CAPACITY>
class SchedulerFixture : public ServiceTest {
 protected:
  using Scheduler = Service11TelecommandScheduling<CAPACITY>;

  // The clock is set and installed before the rig is built, so the service does not meet the real
  // time even during initialisation. Release of due entries is not enabled here; tests that want
  // it send TC[11,1].
  void SetUp() override {
    fakeSeconds = NOW;
    fakeReadFails = false;
    SystemClock::setRealtimeSeam(&fakeSeam);
    makeRig();
    build(rig->ccsdsDistributor.get(), false);
  }

  // Swaps the store before any scheduler is added. The rig's own store is destroyed first because
  // its replacement is constructed under the same object id. The rig owns the new store, and
  // refusingStore is just a typed view of it that each call renews.
  void makeRig() {
    buildRig();
    rig->tcStore.reset();
    auto store = std::make_unique<RefusingTcStore>();
    refusingStore = store.get();
    rig->tcStore = std::move(store);
  }

  // Starts again with another service (release destination, debug output).
  void rebuild(AcceptsTelecommandsIF* destination, bool debug) {
    // Lets pending traffic finish before the old rig goes. The service and store pointers held
    // from before are replaced, so a test must not keep copies of them across this call; the clock
    // and seqCount carry on unchanged. A null destination selects the new rig's distributor.
    rig->runUntilQuiet();
    release();
    makeRig();
    build(destination != nullptr ? destination : rig->ccsdsDistributor.get(), debug);
  }

  // The 5 is the release margin in seconds: with the clock at NOW an insert for NOW + 5 is refused
  // and one for NOW + 6 is taken. Initialisation comes last, when the service is already
  // registered with the rig.
  void build(AcceptsTelecommandsIF* destination, bool debug) {
    service = add<Scheduler>(PusServiceParams(objects::PUS_SERVICE_11_TC_SCHEDULER, APID, 11),
                             destination, 5, debug);
    rig->initializeAll();
  }

  // Every TC store element left belongs to a scheduled entry; after a reset none is left.
  void settle() override {
    // The order matters: traffic still under way would hold elements of its own, and the
    // comparison has to come before the reset, which empties the schedule. A test that had a
    // deletion refused or filled the store must have freed those elements by now.
    rig->runUntilQuiet();
    EXPECT_EQ(rig->usedElements(rig->tcStore.get()), service->getScheduledCount())
        << "a TC store element was left behind";
    send(3, {});
    EXPECT_EQ(service->getScheduledCount(), 0u);
  }

  void TearDown() override {
    // The base class goes first so that whatever it still runs sees the fake clock. The seam is
    // static state of SystemClock and would otherwise outlive the test.
    ServiceTest::TearDown();
    SystemClock::setRealtimeSeam(nullptr);
  }

  // Sends TC[11, subservice] and runs until quiet; the outcome is its completion report.
  Outcome send(uint8_t subservice, const Bytes& data, uint16_t sourceId = 0) {
    // The count is raised before use, so after the call seqCount is the one just sent; the first
    // send uses 1001. Tests rely on this to learn the identity of an insert, and must copy the
    // value before they send anything else.
    TcFields fields;
    fields.service = 11;
    fields.subservice = subservice;
    fields.seqCount = ++seqCount;
    fields.sourceId = sourceId;
    fields.appData = data;
    return sendRaw(encodeTc(fields), seqCount);
  }

  // beforeRun runs between the arrival of the packet and the cycles that handle it.
  Outcome sendRaw(const Bytes& packet, uint16_t count,
                  const std::function<void()>& beforeRun = nullptr) {
    // Takes the count separately because the packet may be built by hand, with a count that send
    // would not have chosen. The count has to agree with the packet, since the reports are picked
    // out by it.
    Outcome outcome;
    rig->sendTc(packet);
    if (beforeRun) {
      beforeRun();
    }
    outcome.tm = rig->runUntilQuiet();
    auto reports = verificationSubservices(outcome.tm, seqCtrlOf(count));
    EXPECT_FALSE(reports.empty()) << "no verification for sequence count " << count;
    // A last report of 7 is successful completion. For anything else the result starts as a plain
    // failure and is then replaced by the code in bytes 4 and 5 of the failure report, where
    // subservice 2 is refused acceptance and 8 is failed completion. The first four bytes repeat
    // the packet id and sequence control.
    if (!reports.empty() && reports.back() != 7) {
      outcome.code = RESULT_FAILED;
      for (const TmView& report : verificationOf(outcome.tm, seqCtrlOf(count))) {
        if (report.subservice == 8 || report.subservice == 2) {
          EXPECT_GE(report.sourceData.size(), 6u);
          outcome.code = report.sourceData.size() >= 6 ? be16(report.sourceData, 4) : 0xFFFF;
        }
      }
    }
    return outcome;
  }

  // Schedules the connection test with this inner sequence count.
  Outcome insert(uint32_t releaseTime, uint16_t innerSeq, uint16_t sourceId = 0) {
    // The source id goes into the outer telecommand, where it becomes part of the entry's
    // identity. The packet inside gets only its own sequence count, by which its reports are
    // recognised after release.
    return send(4, insertData(releaseTime, innerTc(innerSeq)), sourceId);
  }

  // Reads the entries in schedule order, so comparing the result with a list checks both the times
  // and their sorting.
  std::vector<uint32_t> releaseTimes() const {
    std::vector<uint32_t> times;
    for (size_t i = 0; i < service->getScheduledCount(); i++) {
      times.push_back(service->entryAt(i)->releaseTime);
    }
    return times;
  }

  RefusingTcStore* refusingStore = nullptr;
  Scheduler* service = nullptr;
  // Ground sequence counts start far from the ones of the scheduled packets.
  uint16_t seqCount = 1000;
};

// Room for 500 entries is more than the 300 smallest store elements, so the reserve test reaches
// the limit of the store and not that of the schedule.
class Service11Test : public SchedulerFixture<500> {};

// Pins both sides of the margin. The refused insert must also give back its store elements, both
// the one of the insert itself and any copy of the packet inside.
TEST_F(Service11Test, ReleaseTimeWithinTheMarginIsRefused) {
  CaptureStdout capture;
  EXPECT_EQ(insert(NOW + 5, 100).code, RESULT_FAILED);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"WARNING: Service11TelecommandScheduling::doInsertActivity: "
                                      "Release time too close to current time"}));
  EXPECT_EQ(service->getScheduledCount(), 0u);
  EXPECT_EQ(rig->usedElements(rig->tcStore.get()), 0u);

  EXPECT_EQ(insert(NOW + 6, 101).code, RESULT_OK);
  ASSERT_EQ(service->getScheduledCount(), 1u);
  EXPECT_EQ(service->entryAt(0)->releaseTime, NOW + 6);
}

// Checks the edge of being due: at NOW + 29 the entry for NOW + 30 stays, at exactly NOW + 30 it
// goes. The released packet then yields its own acceptance and completion reports and the
// connection test reply, as it would when sent from the ground.
TEST_F(Service11Test, DueTelecommandTravelsLikeAGroundTelecommand) {
  ASSERT_EQ(send(1, {}).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 30, 200).code, RESULT_OK);
  fakeSeconds = NOW + 29;
  auto early = rig->runUntilQuiet();
  EXPECT_TRUE(select(early, 17, 2).empty());
  EXPECT_EQ(service->getScheduledCount(), 1u);

  fakeSeconds = NOW + 30;
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(select(tm, 17, 2).size(), 1u);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(200)), (std::vector<uint8_t>{1, 7}));
  EXPECT_EQ(service->getScheduledCount(), 0u);
}

TEST_F(Service11Test, DisabledReleaseKeepsDueEntriesUntilEnabled) {
  // A time in the past passes the margin check and is due at once.
  ASSERT_EQ(insert(NOW - 100, 300).code, RESULT_OK);
  // The second entry is in the future when inserted and becomes due by the clock alone, so the
  // pair covers both ways of being overdue while release is disabled.
  ASSERT_EQ(insert(NOW + 50, 301).code, RESULT_OK);
  fakeSeconds = NOW + 60;
  auto waiting = rig->runUntilQuiet();
  EXPECT_TRUE(select(waiting, 17, 2).empty());
  EXPECT_EQ(service->getScheduledCount(), 2u);

  auto tm = send(1, {}).tm;
  // The enabling telecommand is accepted first and the waiting packets follow in the same run,
  // oldest release time first.
  EXPECT_EQ(acceptedSeqCounts(tm), (std::vector<uint16_t>{seqCount, 300, 301}));
  EXPECT_EQ(service->getScheduledCount(), 0u);

  // Disabled again: a new due entry waits.
  ASSERT_EQ(send(2, {}).code, RESULT_OK);
  ASSERT_EQ(insert(NOW - 1, 302).code, RESULT_OK);
  EXPECT_EQ(service->getScheduledCount(), 1u);
}

// Entries with equal times must keep the order in which they came. Packets 1, 2 and 4 share NOW +
// 20 and packet 3 is earlier, so at NOW + 30 the order is 3, 1, 2, 4, while packet 5 at NOW + 40
// stays.
TEST_F(Service11Test, DueEntriesLeaveInTimeOrderAndTiesInInsertionOrder) {
  ASSERT_EQ(insert(NOW + 20, 1).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 20, 2).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 10, 3).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 20, 4).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 40, 5).code, RESULT_OK);
  EXPECT_EQ(releaseTimes(),
            (std::vector<uint32_t>{NOW + 10, NOW + 20, NOW + 20, NOW + 20, NOW + 40}));
  fakeSeconds = NOW + 30;
  auto tm = send(1, {}).tm;
  EXPECT_EQ(acceptedSeqCounts(tm), (std::vector<uint16_t>{seqCount, 3, 1, 2, 4}));
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 40}));
}

TEST_F(Service11Test, SettingTheClockForwardReleasesWhatBecameDue) {
  ASSERT_EQ(send(1, {}).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 3600, 10).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 7200, 11).code, RESULT_OK);
  // Service 9 with an ASCII time code an hour and a bit ahead of NOW (2027-01-15T08:00:00Z).
  const std::string code = "2027-01-15T09:01:00Z";
  // The target is computed with the clock's own conversion and then checked to lie between the two
  // entries. It comes to NOW + 3660, so only the entry at NOW + 3600 becomes due.
  time_t target = 0;
  {
    CalendarTime calendar{2027, 1, 15, 9, 1, 0, 0};
    timeval tv{};
    ASSERT_EQ(SystemClock::calendarToTimeval(calendar, tv), RESULT_OK);
    target = tv.tv_sec;
  }
  ASSERT_GT(target, static_cast<time_t>(NOW + 3600));
  ASSERT_LT(target, static_cast<time_t>(NOW + 7200));
  rig->sendTc(encodeTc(9, 128, Bytes(code.begin(), code.end()), 900));
  auto tm = rig->runUntilQuiet();
  // Shows that the time really went through the seam before the release is judged; otherwise a
  // failed clock command would look like a scheduler that releases nothing.
  EXPECT_EQ(fakeSeconds.load(), target);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(10)), (std::vector<uint8_t>{1, 7}));
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 7200}));
}

TEST_F(Service11Test, DeleteMatchesTheInsertingTelecommandOnly) {
  ASSERT_EQ(insert(NOW + 100, 50, 0x42).code, RESULT_OK);
  // Copied now because the next insert raises seqCount.
  const uint16_t insertingSeq = seqCount;
  ASSERT_EQ(insert(NOW + 200, 51, 0x42).code, RESULT_OK);
  // The identity of the scheduled packet inside matches nothing.
  CaptureStdout capture;
  EXPECT_EQ(send(5, requestIdData(0x42, APID, 50)).code, RESULT_FAILED);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"WARNING: Service11TelecommandScheduling::doDeleteActivity: "
                                      "No or more than 1 TC found. Cannot explicitly delete TC"}));
  // The 32-bit source id field must match in full.
  EXPECT_EQ(send(5, requestIdData(0x10042, APID, insertingSeq)).code, RESULT_FAILED);
  EXPECT_EQ(service->getScheduledCount(), 2u);

  // Trailing bytes are ignored.
  Bytes data = requestIdData(0x42, APID, insertingSeq);
  data.push_back(0xAA);
  EXPECT_EQ(send(5, data).code, RESULT_OK);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 200}));
  // One element for the one entry left: the delete has freed the packet along with the entry.
  EXPECT_EQ(rig->usedElements(rig->tcStore.get()), 1u);
}

// An insert with an identity already in the schedule is accepted, so two entries can answer to one
// request id. Delete and shift then both refuse instead of picking one, delete with the general
// failure code and shift with a code of its own.
TEST_F(Service11Test, DeleteOfAnAmbiguousIdentityDeletesNothing) {
  // Two inserts sent with the same identity.
  TcFields fields;
  fields.service = 11;
  fields.subservice = 4;
  fields.seqCount = 77;
  fields.appData = insertData(NOW + 100, innerTc(1));
  ASSERT_EQ(sendRaw(encodeTc(fields), 77).code, RESULT_OK);
  fields.appData = insertData(NOW + 200, innerTc(2));
  ASSERT_EQ(sendRaw(encodeTc(fields), 77).code, RESULT_OK);
  EXPECT_EQ(send(5, requestIdData(0, APID, 77)).code, RESULT_FAILED);
  EXPECT_EQ(send(7, shifted(10, requestIdData(0, APID, 77))).code,
            Service11Test::Scheduler::REQUEST_NOT_UNIQUE);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 100, NOW + 200}));
}

TEST_F(Service11Test, WindowDeleteSelectsTheRightEntries) {
  // The expected lists show that window bounds are inclusive: from t2 to t2 removes both entries
  // at t2, and a window up to t2 leaves just t3. A window that selects nothing still succeeds,
  // while a malformed one must leave the schedule as it was.
  struct Case {
    const char* what;
    Bytes data;
    ReturnCode expected;
    std::vector<uint32_t> left;
  };
  const uint32_t t1 = NOW + 100;
  const uint32_t t2 = NOW + 200;
  const uint32_t t3 = NOW + 300;
  const std::vector<uint32_t> all = {t1, t2, t2, t3};
  const std::vector<Case> cases = {
      {"all", windowData(0, {}), RESULT_OK, {}},
      {"from-to on one time", windowData(1, {t2, t2}), RESULT_OK, {t1, t3}},
      {"from-to between entries", windowData(1, {t1 + 1, t2 - 1}), RESULT_OK, all},
      {"from-to over everything", windowData(1, {0, 0xFFFFFFFF}), RESULT_OK, {}},
      {"from", windowData(2, {t2}), RESULT_OK, {t1}},
      {"from past the end", windowData(2, {t3 + 1}), RESULT_OK, all},
      {"to", windowData(3, {t2}), RESULT_OK, {t3}},
      {"to before the start", windowData(3, {t1 - 1}), RESULT_OK, all},
      {"unknown type", windowData(4, {t1, t3}), Service11Test::Scheduler::WINDOW_TYPE_UNKNOWN, all},
      {"ends before start", windowData(1, {t3, t1}),
       Service11Test::Scheduler::WINDOW_ENDS_BEFORE_START, all},
      {"from without its time", windowData(2, {}), TOO_SHORT, all},
      {"from-to with one time", windowData(1, {t1}), TOO_SHORT, all},
      {"to with half a time", Bytes{0, 0, 0, 3, 0x12, 0x34}, TOO_SHORT, all},
      {"no type", Bytes{0, 0, 0}, TOO_SHORT, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from an empty schedule, since the previous case may have left entries
    // behind.
    ASSERT_EQ(send(3, {}).code, RESULT_OK);
    // Inserted out of order and with t2 twice, so the bounds are tried on a schedule that had to
    // sort itself and on a pair of equal times.
    ASSERT_EQ(insert(t2, 1).code, RESULT_OK);
    ASSERT_EQ(insert(t3, 2).code, RESULT_OK);
    ASSERT_EQ(insert(t1, 3).code, RESULT_OK);
    ASSERT_EQ(insert(t2, 4).code, RESULT_OK);
    EXPECT_EQ(send(6, c.data).code, c.expected);
    EXPECT_EQ(releaseTimes(), c.left);
    // Counts store elements as well, because an entry taken out without freeing its packet would
    // not show in the list of times.
    EXPECT_EQ(rig->usedElements(rig->tcStore.get()), c.left.size());
  }
}

// Having nothing to delete is not a failure for any of the four window types. A window shift that
// selects nothing is answered differently, as a later test shows.
TEST_F(Service11Test, WindowsOnAnEmptyScheduleSucceed) {
  for (const Bytes& window : {windowData(0, {}), windowData(1, {NOW, NOW + 10}),
                              windowData(2, {NOW}), windowData(3, {NOW})}) {
    EXPECT_EQ(send(6, window).code, RESULT_OK);
  }
  EXPECT_EQ(service->getScheduledCount(), 0u);
}

TEST_F(Service11Test, TimeShiftMovesOneEntry) {
  ASSERT_EQ(insert(NOW + 100, 1).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 200, 2).code, RESULT_OK);
  const uint16_t second = seqCount;
  ASSERT_EQ(insert(NOW + 300, 3).code, RESULT_OK);
  // The store id identifies the entry wherever it moves; the times alone could not tell it from
  // another entry with the same time.
  const StoreId secondStore = service->entryAt(1)->storeId;

  EXPECT_EQ(send(7, shifted(0, requestIdData(0, APID, second))).code,
            Service11Test::Scheduler::ZERO_TIME_SHIFT);
  // Zero is refused before the rest is read.
  EXPECT_EQ(send(7, shifted(0, {})).code, Service11Test::Scheduler::ZERO_TIME_SHIFT);
  // The request id is one byte short of its eight here, and in the next line the shift itself is
  // incomplete.
  EXPECT_EQ(send(7, shifted(10, {0, 0, 0, 0, 0, 101, 0})).code, TOO_SHORT);
  EXPECT_EQ(send(7, {0, 0}).code, TOO_SHORT);
  CaptureStdout capture;
  EXPECT_EQ(send(7, shifted(10, requestIdData(0, APID, 999))).code,
            Service11Test::Scheduler::REQUEST_NOT_UNIQUE);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "WARNING: Service11TelecommandScheduling::doTimeshiftActivity: Either 0 or more "
                "than 1 TCs found. No explicit timeshifting possible"}));

  // Negative: moves before the first entry, keeping its request and store ids.
  EXPECT_EQ(send(7, shifted(-150, requestIdData(0, APID, second))).code, RESULT_OK);
  // The entry at NOW + 200 moved by -150 lands on NOW + 50 and becomes the first. The shift of 250
  // that follows takes it from there to NOW + 300, where another entry is already waiting.
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 50, NOW + 100, NOW + 300}));
  EXPECT_EQ(service->entryAt(0)->storeId, secondStore);
  EXPECT_EQ(service->entryAt(0)->requestId, pus11::buildRequestId(0, APID, second));
  // Onto an existing time: goes after it.
  EXPECT_EQ(send(7, shifted(250, requestIdData(0, APID, second))).code, RESULT_OK);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 100, NOW + 300, NOW + 300}));
  EXPECT_EQ(service->entryAt(2)->storeId, secondStore);
}

TEST_F(Service11Test, WindowTimeShiftMovesEachSelectedEntryOnce) {
  ASSERT_EQ(insert(NOW + 100, 1).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 110, 2).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 120, 3).code, RESULT_OK);
  // The shift of 15 is larger than the spacing of 10, so the first entry lands beyond the old
  // place of the second. A walk that met a moved entry again would shift it twice, from NOW + 100
  // to NOW + 115 and on to NOW + 130.
  EXPECT_EQ(send(8, shifted(15, windowData(0, {}))).code, RESULT_OK);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 115, NOW + 125, NOW + 135}));

  // The first entry jumps over the others; the others stay.
  const StoreId first = service->entryAt(0)->storeId;
  // Both bounds are the first entry's time, so the window holds it alone. It has to be put back
  // behind entries that the walk has yet to pass, without drawing them along.
  EXPECT_EQ(send(8, shifted(1000, windowData(1, {NOW + 115, NOW + 115}))).code, RESULT_OK);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 125, NOW + 135, NOW + 1115}));
  EXPECT_EQ(service->entryAt(2)->storeId, first);

  // Backwards over a window: relative order inside it is kept.
  const StoreId a = service->entryAt(0)->storeId;
  const StoreId b = service->entryAt(1)->storeId;
  EXPECT_EQ(send(8, shifted(-100, windowData(3, {NOW + 135}))).code, RESULT_OK);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 25, NOW + 35, NOW + 1115}));
  EXPECT_EQ(service->entryAt(0)->storeId, a);
  EXPECT_EQ(service->entryAt(1)->storeId, b);

  // No entry lies at or after NOW + 2000, and a shift with nothing to move fails, whereas a delete
  // over such a window succeeds.
  EXPECT_EQ(send(8, shifted(5, windowData(2, {NOW + 2000}))).code, RESULT_FAILED);
  EXPECT_EQ(send(8, shifted(0, windowData(0, {}))).code, Service11Test::Scheduler::ZERO_TIME_SHIFT);
  EXPECT_EQ(send(8, shifted(5, windowData(7, {}))).code,
            Service11Test::Scheduler::WINDOW_TYPE_UNKNOWN);
  EXPECT_EQ(send(8, shifted(5, windowData(1, {NOW + 50, NOW}))).code,
            Service11Test::Scheduler::WINDOW_ENDS_BEFORE_START);
  EXPECT_EQ(send(8, shifted(5, windowData(2, {}))).code, TOO_SHORT);
  EXPECT_EQ(send(8, {0, 0, 0, 5}).code, TOO_SHORT);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 25, NOW + 35, NOW + 1115}));
}

// A reset has to empty the schedule and report success even if a packet can't be deleted. The loss
// is told by one warning and one event, and the second entry, whose deletion works, adds neither.
TEST_F(Service11Test, ResetRaisesAnEventForAStoreElementThatIsGone) {
  ASSERT_EQ(send(4, insertData(NOW + 100, innerTc(1)), 0x0102).code, RESULT_OK);
  const uint16_t firstSeq = seqCount;
  ASSERT_EQ(insert(NOW + 200, 2).code, RESULT_OK);
  // The first entry's packet disappears behind the scheduler's back.
  refusingStore->refused = service->entryAt(0)->storeId;
  CaptureStdout capture;
  Outcome outcome = send(3, {});
  capture.stop();
  // Frees the element that was only pretended to be gone, so the balance in settle comes out
  // right.
  refusingStore->release();
  EXPECT_EQ(outcome.code, RESULT_OK);
  EXPECT_EQ(service->getScheduledCount(), 0u);
  auto messages = logMessagesWithLevel(capture.text());
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "WARNING: Service11TelecommandScheduling::handleRequestDeleting: Deletion "
                       "failed"),
            1);
  auto events = select(outcome.tm, 5, SEVERITY_MEDIUM);
  ASSERT_EQ(events.size(), 1u);
  // The 14 bytes are the event id in two, then the reporting object and two parameters in four
  // each. The parameters carry the identity of the lost entry: the source id in the first, APID
  // and sequence count packed together in the second.
  ASSERT_EQ(events[0].sourceData.size(), 14u);
  EXPECT_EQ(be16(events[0].sourceData, 0), 9100);
  EXPECT_EQ(be32(events[0].sourceData, 2), objects::PUS_SERVICE_11_TC_SCHEDULER);
  EXPECT_EQ(be32(events[0].sourceData, 6), 0x0102u);
  EXPECT_EQ(be32(events[0].sourceData, 10), (uint32_t{APID} << 16) | firstSeq);
  // The qualifier is needed because the local capture of the log hides the fixture's member of the
  // same name.
  EXPECT_EQ(this->capture.take(objects::PUS_SERVICE_11_TC_SCHEDULER).size(), 1u);
}

TEST_F(Service11Test, WindowDeleteGoesOnPastAStoreElementThatIsGone) {
  ASSERT_EQ(send(4, insertData(NOW + 100, innerTc(1))).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 200, 2).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 300, 3).code, RESULT_OK);
  refusingStore->refused = service->entryAt(0)->storeId;
  CaptureStdout capture;
  // The window covers the first two entries and the deletion of the first is refused. Both still
  // leave the schedule and the command succeeds, so one bad element does not stop the rest from
  // being removed.
  EXPECT_EQ(send(6, windowData(3, {NOW + 200})).code, RESULT_OK);
  capture.stop();
  // Removed from the schedule anyway; its element is freed here.
  refusingStore->release();
  auto messages = logMessagesWithLevel(capture.text());
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "ERROR: Service11TelecommandScheduling::doFilterDeleteActivity: Could not "
                       "delete TC from Store"),
            1);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 300}));
}

// A delete by request id behaves differently from reset and window delete: if the store refuses,
// the entry stays and the command fails, so the ground can try again with the same identity.
TEST_F(Service11Test, DeleteKeepsTheEntryWhenItsStoreElementIsGone) {
  ASSERT_EQ(send(4, insertData(NOW + 100, innerTc(1))).code, RESULT_OK);
  const uint16_t id = seqCount;
  const StoreId storeId = service->entryAt(0)->storeId;
  refusingStore->refused = storeId;
  CaptureStdout capture;
  EXPECT_EQ(send(5, requestIdData(0, APID, id)).code, RESULT_FAILED);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: Service11TelecommandScheduling::doDeleteActivity: "
                                      "Could not delete TC from Store"}));
  ASSERT_EQ(service->getScheduledCount(), 1u);
  EXPECT_EQ(service->entryAt(0)->storeId, storeId);
  // Only lifts the refusal and does not free the element, because the second delete is expected to
  // do that itself.
  refusingStore->refused = INVALID_STORE_ID;
  EXPECT_EQ(send(5, requestIdData(0, APID, id)).code, RESULT_OK);
  EXPECT_EQ(service->getScheduledCount(), 0u);
}

// Covers short data for the subservices that read any, and subservice numbers outside the range.
// None may leave an entry or a store element, which is checked after each case so that a leak is
// traced to its cause.
TEST_F(Service11Test, BadGroundInputFailsCleanly) {
  struct Case {
    const char* what;
    uint8_t subservice;
    Bytes data;
    ReturnCode expected;
  };
  const std::vector<Case> cases = {
      {"insert without time", 4, {0x6B, 0x49, 0xD2}, TOO_SHORT},
      {"insert of nothing", 4, {}, TOO_SHORT},
      {"delete short", 5, {0, 0, 0, 0, 0, 101, 0}, TOO_SHORT},
      {"filter delete short", 6, {0, 0}, TOO_SHORT},
      {"shift short", 7, {0, 0, 0, 1, 0, 0, 0, 0, 0, 101, 0}, TOO_SHORT},
      {"filter shift short", 8, {0, 0, 1}, TOO_SHORT},
      {"subservice 0", 0, {}, PusServiceBase::SUBSERVICE_INVALID},
      {"subservice 9", 9, {}, PusServiceBase::SUBSERVICE_INVALID},
      {"subservice 255", 255, {1, 2, 3, 4}, PusServiceBase::SUBSERVICE_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send(c.subservice, c.data).code, c.expected);
    EXPECT_EQ(service->getScheduledCount(), 0u);
    EXPECT_EQ(rig->usedElements(rig->tcStore.get()), 0u);
  }
}

TEST_F(Service11Test, PacketsTheGroundRoadWouldRejectAreRefusedAtInsert) {
  // Builds a telecommand with default fields and lets the caller spoil a single one, so each
  // refusal has one reason.
  auto tc = [](auto change) {
    TcFields f;
    f.seqCount = 40;
    change(f);
    return encodeTc(f);
  };
  testsupport::TmFields tmFields;
  // The order of checks shows in the codes. Three bytes end before the length field and count as
  // incomplete. The seven-byte packet has length field 0, which by the CCSDS rule means 0 + 7
  // bytes in all, so its length agrees and it is refused for being too small for a telecommand.
  const struct {
    const char* what;
    Bytes packet;
    ReturnCode code;
  } cases[] = {
      {"nothing", {}, tcdistrib::INCOMPLETE_PACKET},
      {"three header bytes", {0x18, 0x65, 0xC0}, tcdistrib::INCOMPLETE_PACKET},
      {"shorter than a TC header", {0x18, 0x65, 0xC0, 0x00, 0x00, 0x00, 0x00},
       tcdistrib::TC_PACKET_INVALID},
      {"length field beyond the bytes", tc([](TcFields& f) {
         f.appData = {1, 2, 3};
         f.dataLengthOverride = 40;
       }),
       tcdistrib::INCOMPLETE_PACKET},
      {"bytes beyond the length field", [&] {
         // The length field is left as it was, so the packet has one byte more than it declares.
         Bytes b = innerTc(40);
         b.push_back(0);
         return b;
       }(),
       tcdistrib::INCOMPLETE_PACKET},
      {"telemetry", testsupport::encodeTm(tmFields), tcdistrib::INVALID_PACKET_TYPE},
      {"CCSDS version 1", tc([](TcFields& f) { f.ccsdsVersion = 1; }),
       tcdistrib::INVALID_PACKET_VERSION},
      {"no secondary header", tc([](TcFields& f) { f.secondaryHeader = false; }),
       tcdistrib::INVALID_SECONDARY_HEADER_FIELD},
      {"bad CRC", tc([](TcFields& f) { f.corruptCrc = true; }), tcdistrib::INCORRECT_CHECKSUM},
      {"other APID", tc([](TcFields& f) { f.apid = 0x55; }), tcdistrib::ILLEGAL_APID},
      {"PUS version 1", tc([](TcFields& f) { f.pusVersion = 1; }),
       tcdistrib::INVALID_PUS_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureStdout capture;
    EXPECT_EQ(send(4, insertData(NOW + 100, c.packet)).code, c.code);
    capture.stop();
    EXPECT_EQ(service->getScheduledCount(), 0u);
    EXPECT_EQ(rig->usedElements(rig->tcStore.get()), 0u);
    std::ostringstream line;
    // The expected line prints the code as lower-case hexadecimal without padding, and the
    // comparison needs the exact text.
    line << "WARNING: Service11TelecommandScheduling::doInsertActivity: Packet to schedule "
            "refused, code 0x"
         << std::hex << c.code;
    auto lines = logMessagesWithLevel(capture.text());
    EXPECT_NE(std::find(lines.begin(), lines.end(), line.str()), lines.end())
        << ::testing::PrintToString(lines);
  }
  // A good one is kept and released as before.
  ASSERT_EQ(insert(NOW + 15, 44).code, RESULT_OK);
  // The time passes the entry's NOW + 15 while release is still disabled, so the enabling
  // telecommand below is what sets it free.
  fakeSeconds = NOW + 20;
  auto tm = send(1, {}).tm;
  EXPECT_EQ(service->getScheduledCount(), 0u);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(44)), (std::vector<uint8_t>{1, 7}));
}

// A shifted time must still lie beyond the margin: from NOW + 100, a shift of -95 gives NOW + 5
// and is refused, and -94 gives NOW + 6 and is taken. A time already past is refused too, although
// an insert accepts one.
TEST_F(Service11Test, ShiftsThatWrapOrLandBeforeTheMarginChangeNothing) {
  ASSERT_EQ(insert(NOW + 100, 1).code, RESULT_OK);
  const uint16_t first = seqCount;
  ASSERT_EQ(insert(NOW + 200, 2).code, RESULT_OK);
  const Bytes firstId = requestIdData(0, APID, first);
  const struct {
    const char* what;
    uint8_t subservice;
    Bytes data;
  } cases[] = {
      {"wraps below zero", 7, shifted(static_cast<int32_t>(0xC0000000), firstId)},
      {"to now plus the margin", 7, shifted(-95, firstId)},
      {"into the past", 7, shifted(-101, firstId)},
      {"window, one wraps", 8, shifted(static_cast<int32_t>(0xC0000000), windowData(0, {}))},
      {"window, one lands within the margin", 8, shifted(-99, windowData(0, {}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureStdout capture;
    EXPECT_EQ(send(c.subservice, c.data).code, RESULT_FAILED);
    capture.stop();
    // Both entries must be untouched, also after a window shift. With -99 the second would land on
    // an acceptable NOW + 101, but the first lands on NOW + 1, so neither may move.
    EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 100, NOW + 200}));
    auto lines = logMessagesWithLevel(capture.text());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARNING: Service11TelecommandScheduling::checkShift: Shifted release "
                        "time too close to current time or out of range"),
              lines.end())
        << ::testing::PrintToString(lines);
  }
  // Past the 32-bit end of the time count.
  ASSERT_EQ(send(4, insertData(0xFFFFFF00u, innerTc(3))).code, RESULT_OK);
  const Bytes lateId = requestIdData(0, APID, seqCount);
  CaptureStdout quiet;
  // 0xFFFFFF00 + 0x100 is exactly 2^32 and would come out as 0 in 32 bits, a time long past. With
  // release enabled such an entry would leave at once.
  EXPECT_EQ(send(7, shifted(0x100, lateId)).code, RESULT_FAILED);
  quiet.stop();
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 100, NOW + 200, 0xFFFFFF00u}));
  // Nothing due was released meanwhile.
  auto tm = send(1, {}).tm;
  EXPECT_EQ(service->getScheduledCount(), 3u);
  EXPECT_TRUE(select(tm, 17, 2).empty());
  // Just beyond the margin is taken.
  EXPECT_EQ(send(7, shifted(-94, firstId)).code, RESULT_OK);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 6, NOW + 200, 0xFFFFFF00u}));
}

TEST_F(Service11Test, InsertFailsWhenTheStoreCannotTakeThePacket) {
  // The insert is in the store; then every element left is taken, so the packet inside it finds
  // no room.
  std::vector<StoreId> held;
  CaptureStdout quiet;
  // Takes elements from the largest size down, each until the store refuses, so that no bigger
  // element is left for the packet to fall back on. The ids are kept for freeing them afterwards.
  auto fill = [&] {
    for (size_t size : {2000u, 1000u, 100u, 50u, 20u, 10u}) {
      const Bytes filler(size, 0x5A);
      StoreId id = INVALID_STORE_ID;
      while (rig->tcStore->storeData(&id, filler.data(), filler.size(), true) == RESULT_OK) {
        held.push_back(id);
      }
    }
  };
  TcFields fields;
  fields.service = 11;
  fields.subservice = 4;
  fields.seqCount = 60;
  fields.appData = insertData(NOW + 100, innerTc(1));
  // The fill must run after the insert has arrived and before it is handled. Any earlier and the
  // insert itself would find no room, so the service would not be reached.
  Outcome outcome = sendRaw(encodeTc(fields), 60, fill);
  quiet.stop();
  // Proves that the fill did run, as the insert could otherwise fail for another reason.
  EXPECT_FALSE(held.empty());
  EXPECT_EQ(outcome.code, RESULT_FAILED);
  auto messages = logMessagesWithLevel(quiet.text());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "ERROR: Service11TelecommandScheduling::doInsertActivity: Adding data to TC "
                      "Store failed"),
            messages.end());
  EXPECT_EQ(service->getScheduledCount(), 0u);
  for (StoreId h : held) {
    rig->tcStore->deleteData(h);
  }
}

TEST_F(Service11Test, UnreadableClockHoldsRelease) {
  ASSERT_EQ(send(1, {}).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 10, 1).code, RESULT_OK);
  fakeSeconds = NOW + 20;
  fakeReadFails = true;
  CaptureStdout quiet;
  // Called directly to see the return value and to limit the clock failure to this single call.
  // The entry is due, but without a readable time it must stay; the normal cycles that follow then
  // release it.
  const ReturnCode result = service->performOperation(0);
  fakeReadFails = false;
  quiet.stop();
  EXPECT_EQ(result, RESULT_FAILED);
  EXPECT_EQ(service->getScheduledCount(), 1u);
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(select(tm, 17, 2).size(), 1u);
  EXPECT_EQ(service->getScheduledCount(), 0u);
}

TEST_F(Service11Test, FailedReleaseKeepsTheEntryForTheNextCycle) {
  // Rebuild with a destination whose queue holds one message and is drained by hand.
  HeldDestination destination(1);
  rebuild(&destination, false);

  ASSERT_EQ(insert(NOW + 10, 1).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 10, 2).code, RESULT_OK);
  // Both entries have the same release time, so the one inserted first is released first.
  const StoreId first = service->entryAt(0)->storeId;
  const StoreId second = service->entryAt(1)->storeId;
  ASSERT_EQ(send(1, {}).code, RESULT_OK);
  fakeSeconds = NOW + 10;
  CaptureStdout capture;
  // The first packet fills the queue and the second can't be sent. An entry may leave the schedule
  // only when its message has gone out, or its packet would be lost with nobody to free it.
  EXPECT_EQ(service->performOperation(0), RESULT_FAILED);
  capture.stop();
  auto messages = logMessagesWithLevel(capture.text());
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            // Compares just the start of the line, since the code that follows is
                            // not what this test is about.
                            return m.rfind("ERROR: PusService 11: performService returned with ",
                                           0) == 0;
                          }),
            1);
  ASSERT_EQ(service->getScheduledCount(), 1u);
  EXPECT_EQ(service->entryAt(0)->storeId, second);
  EXPECT_EQ(destination.drain(*rig->tcStore), (std::vector<StoreId>{first}));

  // The queue has room again after the drain, so the entry that was kept goes out without any
  // further command.
  EXPECT_EQ(service->performOperation(0), RESULT_OK);
  EXPECT_EQ(service->getScheduledCount(), 0u);
  EXPECT_EQ(destination.drain(*rig->tcStore), (std::vector<StoreId>{second}));
}

TEST_F(Service11Test, DebugOutputListsTheSchedule) {
  // The null destination stands for the rig's distributor here, so only the debug output differs
  // from the usual setup.
  rebuild(nullptr, true);

  CaptureStdout capture;
  insert(NOW + 100, 1, 3);
  capture.stop();
  const StoreId storeId = service->entryAt(0)->storeId;
  // Worked out while seqCount is still that of the insert, as the log shows the combined request
  // id as one decimal number.
  const uint64_t requestId = pus11::buildRequestId(3, APID, seqCount);
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "INFO: PUS11::handleRequest: Handling request 4",
                "INFO: PUS11::doInsertActivity: Inserted into Multimap:",
                "DEBUG: Service11TelecommandScheduling::debugPrintMultimapContent: Multimap "
                "Content",
                "DEBUG: [" + std::to_string(NOW + 100) + "]: Request ID: " +
                    std::to_string(requestId) + " | Store Address: " + std::to_string(storeId)}));

  CaptureStdout deleting;
  // The argument is evaluated before send raises the count, so it names the insert and not this
  // delete.
  send(5, requestIdData(3, APID, seqCount));
  deleting.stop();
  EXPECT_EQ(logMessagesWithLevel(deleting.text()),
            (std::vector<std::string>{
                "INFO: PUS11::handleRequest: Handling request 5",
                "INFO: PUS11::doDeleteActivity: requestId: " + std::to_string(requestId),
                "INFO: PUS11::doDeleteActivity: Deleted TC from map"}));
}

TEST_F(Service11Test, ScheduleOfSmallTelecommandsLeavesTheGroundItsReserve) {
  // The smallest telecommands fill their sub-pool (300 elements) up to the ground's reserve.
  constexpr uint16_t FITTING = 300 - pus11::GROUND_STORE_RESERVE;
  // Each insert has its own release time and inner count, and the index is named in the message so
  // that a limit reached too early can be located.
  for (uint16_t i = 0; i < FITTING; i++) {
    ASSERT_EQ(insert(NOW + 100 + i, i).code, RESULT_OK) << "insert " << i + 1;
  }
  CaptureStdout capture;
  EXPECT_EQ(insert(NOW + 50, 600).code, pus11::STORE_RESERVE_REACHED);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"WARNING: Service11TelecommandScheduling::doInsertActivity: "
                                      "TC store reserve of the ground reached"}));
  // The refused insert had an earlier time than the others, so it would have become the first
  // entry; the count shows that it pushed nothing out.
  EXPECT_EQ(service->getScheduledCount(), FITTING);
  // Nothing of the refused insert stays behind.
  EXPECT_EQ(rig->usedElements(rig->tcStore.get()), FITTING);
  // The ground's smallest telecommands still find room, and so does a reset.
  for (const Bytes& tc : {encodeTc(17, 1, {}, 3000), encodeTc(17, 1, {1, 2, 3}, 3001)}) {
    // Reads the count back from bytes 2 and 3 of the packet, without the two flag bits, so the
    // packet list is the one place where it is written.
    const uint16_t count = be16(tc, 2) & 0x3FFF;
    rig->sendTc(tc);
    auto tm = rig->runUntilQuiet();
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 7}));
    EXPECT_EQ(select(tm, 17, 2).size(), 1u);
  }
}

class Service11SmallTest : public SchedulerFixture<3> {};

// A full schedule must refuse the fourth insert before anything changes. The three entries keep
// their times and the store holds three packets, so the refused one is not left behind.
TEST_F(Service11SmallTest, FullScheduleRefusesWithoutKeepingThePacket) {
  ASSERT_EQ(insert(NOW + 100, 1).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 200, 2).code, RESULT_OK);
  ASSERT_EQ(insert(NOW + 300, 3).code, RESULT_OK);
  CaptureStdout capture;
  EXPECT_EQ(insert(NOW + 50, 4).code, RESULT_FAILED);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "WARNING: Service11TelecommandScheduling::doInsertActivity: Schedule is full"}));
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 100, NOW + 200, NOW + 300}));
  EXPECT_EQ(rig->usedElements(rig->tcStore.get()), 3u);
  // Shifts never need room beyond the capacity.
  EXPECT_EQ(send(8, shifted(-60, windowData(0, {}))).code, RESULT_OK);
  EXPECT_EQ(releaseTimes(), (std::vector<uint32_t>{NOW + 40, NOW + 140, NOW + 240}));
  // A released entry frees its place.
  fakeSeconds = NOW + 40;
  ASSERT_EQ(send(1, {}).code, RESULT_OK);
  // The clock is at NOW + 40, so NOW + 50 is beyond the margin, and the entry just released has
  // made room for it.
  EXPECT_EQ(insert(NOW + 50, 4).code, RESULT_OK);
  EXPECT_EQ(service->getScheduledCount(), 3u);
}

// Works without the fixture because initialisation is meant to go wrong. The results are
// collected, and the object missing code must be among them, so a scheduler with nowhere to send
// its packets is noticed at start and not at the first release.
TEST(Service11InitTest, MissingReleaseDestinationIsReported) {
  Rig rig;
  Service11TelecommandScheduling<4> service(
      PusServiceParams(objects::PUS_SERVICE_11_TC_SCHEDULER, APID, 11), nullptr);
  rig.addObject(&service);
  std::vector<ReturnCode> results;
  rig.initializeAll(&results);
  EXPECT_NE(std::find(results.begin(), results.end(), ObjectManagerIF::OBJECT_MISSING),
            results.end());
}

}  // namespace
