/*
 * Drives a device's failure isolation (FDIR) with events and checks what comes out: the events it
 * reports, the owner's health, its own state and its three ageing fault counts. The stub owner
 * hands its events straight to the FDIR, while reports from other objects, queries from children
 * and answers from a parent reach it through its queue. Time is a manual clock, so counts age when
 * a test advances it and then lets the FDIR run. Most tests follow one order: build the FDIR,
 * raise or send events, pump one or more cycles, then compare the captured events. The last tests
 * cover parameters, failing set-up and the counter by itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "framework/fdir/failure/ObservedEvents.h"
#include "framework/fdir/health/HealthHelper.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/EventCapture.h"
#include "tests/support/ManualUptime.h"

using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;
using testsupport::ManualUptime;
using Fdir = DeviceHandlerFailureIsolation;
namespace ev = observedevents;

namespace {

constexpr ObjectId OWNER_ID = 0x44140001;
constexpr ObjectId PARENT_ID = 0x73000001;
constexpr ObjectId PCDU_ID = 0x442000A1;
constexpr ObjectId NOT_HEALTHY_ID = 0x44140009;

// These two represent the counted kinds of failure. Unknown replies feed the strange count, which
// becomes a fault at the 11th, and missed replies feed the missed count, which becomes a fault at
// the 6th.
constexpr Event STRANGE = DeviceHandlerIF::DEVICE_UNKNOWN_REPLY;
constexpr Event MISSED = DeviceHandlerIF::DEVICE_MISSED_REPLY;

// A device handler as far as its failure isolation sees it: a real health helper, and every
// event it raises handed to its FDIR (the re-entrant road of a health change included).
class StubOwner : public SystemObject, public HasHealthIF {
 public:
  explicit StubOwner(ObjectId id) : SystemObject(id), health(this, id) {}
  // With no FDIR attached the event takes the plain SystemObject path, so the owner can still
  // raise events between two cases.
  void relayEvent(Event event, uint32_t p1, uint32_t p2) override {
    if (fdir != nullptr) {
      fdir->raiseEvent(event, p1, p2);
    } else {
      SystemObject::raiseEvent(event, p1, p2);
    }
  }
  QueueId getCommandQueueId() const override { return NO_QUEUE; }
  // Going through the helper makes the change come back as a HEALTH_INFO event, which the FDIR
  // needs to see to end a recovery.
  ReturnCode setHealthState(HealthState state) override { return health.applyHealth(state); }
  HealthState getHealthState() override { return health.getHealth(); }

  HealthHelper health;
  // Not owned. It has to be set to null before the FDIR it points to is destroyed or retired,
  // since relayEvent calls through it.
  FailureIsolationBase* fdir = nullptr;
};

// A parent with a real failure queue, answering queries when told to.
class StubParent : public SystemObject, public ConfirmsFailuresIF {
 public:
  // The depth decides how many unanswered queries fit: a depth of 1 makes the second query find
  // the queue full.
  StubParent(ObjectId id, uint32_t depth)
      : SystemObject(id),
        queue(QueueFactory::singleton()->newMessageQueue(depth, EventMessage::EVENT_MESSAGE_SIZE)) {}
  ~StubParent() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  QueueId getFailureQueueId() override { return queue->getQueueId(); }
  // Answers every waiting query with the kind; returns how many there were.
  int answerAll(EventMessageKind kind) {
    int count = 0;
    EventMessage query;
    while (queue->receiveMessage(&query) == RESULT_OK) {
      EXPECT_EQ(query.readKind(), EVENT_KIND_CONFIRM_QUERY);
      count++;
      // Only the kind is rewritten before the message goes back, so the event, reporter and
      // parameters of the query return unchanged in the answer.
      query.writeKind(kind);
      queue->replyToSender(&query);
    }
    return count;
  }
  // Created in the constructor and given back to the factory in the destructor, so the queue lives
  // exactly as long as the parent.
  MessageQueueIF* queue;
};

// Opens the protected parts for the tests.
class OpenFdir : public Fdir {
 public:
  using Fdir::Fdir;
  using Fdir::fdirState;
  using Fdir::onOwnerEvent;
  // What judgeChildFault returns to the next child query; a test sets it before sending the query.
  ReturnCode judgement = FAULT_IS_CHILDS;
  ReturnCode judgeChildFault(EventMessage*) override { return judgement; }
};

using Seen = testsupport::SeenEvent;

// The new state comes first and the old one second, matching the parameter order of the reported
// event. healthInfo below uses the same order.
Seen changed(Fdir::FdirState to, Fdir::FdirState from) { return {Fdir::FDIR_CHANGED_STATE, to, from}; }
// The first parameter is the id of the causing event, not the whole Event value, and the second is
// 0.
Seen recovery(Event cause) { return {Fdir::FDIR_STARTS_RECOVERY, event::getEventId(cause), 0}; }
Seen turnsOff(Event cause) { return {Fdir::FDIR_TURNS_OFF_DEVICE, event::getEventId(cause), 0}; }
Seen healthInfo(HealthState to, HealthState from) {
  return {HasHealthIF::HEALTH_INFO, static_cast<uint32_t>(to), static_cast<uint32_t>(from)};
}

// Holds the health table, event manager, event capture, owner and FDIR for one test. Members are
// destroyed in reverse order, so the table and manager outlive the owner and the FDIRs, whose
// destructor still needs the manager.
class FailureIsolationTest : public testing::Test {
 protected:
  void SetUp() override {
    ManualUptime::install(5'000'000);
    // Each test has a new manager, so a queue cached from an earlier test's manager must not be
    // used again.
    EventManagerIF::resetEventQueueCache();
    ASSERT_TRUE(capture.attach(manager));
    ASSERT_EQ(owner.health.initialize(), RESULT_OK);
  }
  void TearDown() override {
    // The owner lets go of the FDIR first, then the current and retired FDIRs are destroyed while
    // the manager and the manual clock still exist. The clock is removed last.
    owner.fdir = nullptr;
    fdir.reset();
    retired.clear();
    capture.detach();
    ManualUptime::uninstall();
  }

  // A case table builds one FDIR per case. The event manager keeps a listener registered for
  // the lifetime of the process, so a retired FDIR stays alive (unsubscribed from the owner)
  // and its queue id is not given to the next one.
  void retire() {
    owner.fdir = nullptr;
    if (fdir != nullptr) {
      manager.stopListeningToReporter(fdir->getFailureQueueId(), OWNER_ID);
      retired.push_back(std::move(fdir));
    }
    // Takes the captured events and drops them, so the next case does not find those of the last
    // one.
    seen();
  }

  // Replaces the current FDIR with a new one whose counts are 0 and whose state is idle. The
  // owner's health is left as it is, so a table test that changes health has to set it again
  // before calling this. The owner is attached after initialize has succeeded.
  void build(ObjectId parent = NO_OBJECT) {
    retire();
    fdir = std::make_unique<OpenFdir>(OWNER_ID, parent);
    ASSERT_EQ(fdir->initialize(), RESULT_OK);
    owner.fdir = fdir.get();
  }

  // One owner cycle: the manager forwards, the FDIR drains its queue.
  void pump() {
    manager.performOperation(0);
    fdir->processEventQueue();
    // The second run forwards what the FDIR raised while draining its queue, so its reactions are
    // already captured when pump returns.
    manager.performOperation(0);
  }
  void raise(Event event, uint32_t p1 = 0, uint32_t p2 = 0) {
    owner.relayEvent(event, p1, p2);
    pump();
  }
  // With a step, the clock also advances before the first event. Eleven events at 500 ms take 5.5
  // s and stay inside one 10 s window.
  void raiseTimes(Event event, int times, uint32_t stepMs = 0) {
    for (int i = 0; i < times; i++) {
      if (stepMs > 0) {
        // Time passes in cycles: the counters age before the next event.
        ManualUptime::advanceMs(stepMs);
        pump();
      }
      raise(event);
    }
  }
  // Another object reports an event about the owner.
  void reportAbout(Event event, uint32_t p1 = 0) {
    // Goes to the manager directly instead of through the owner, so the FDIR gets it from its
    // queue and not by a call to raiseEvent.
    EventMessage message(event, OWNER_ID, p1, 0);
    EventManagerIF::triggerEvent(&message);
    pump();
  }

  // Every event the manager saw with the owner as reporter, in order.
  std::vector<Seen> seen() { return capture.take(OWNER_ID); }
  // Only the FDIR's own events.
  std::vector<Seen> reactions() {
    // Drops the owner's own events and health reports and keeps the FDIR's. The capture is emptied
    // as a whole, so the events filtered out here cannot be read by a later seen().
    std::vector<Seen> own;
    for (const Seen& s : seen()) {
      // Dividing the id by 100 removes its last two decimal digits and leaves the part compared
      // with the FDIR's subsystem.
      if (event::getEventId(s.event) / 100 == Fdir::SUBSYSTEM_ID) {
        own.push_back(s);
      }
    }
    return own;
  }

  uint32_t parameter(uint8_t domain, uint8_t uniqueId) {
    ParameterWrapper wrapper;
    EXPECT_EQ(fdir->fetchParameter(domain, uniqueId, &wrapper, nullptr, 0), RESULT_OK);
    uint8_t buffer[16] = {};
    uint8_t* cursor = buffer;
    size_t size = 0;
    EXPECT_EQ(wrapper.serialize(&cursor, &size, sizeof(buffer), ByteOrder::BIG), RESULT_OK);
    // The cursor stands just behind the serialised data, so the value is read backwards from there
    // and whatever precedes it is skipped. In big-endian order 10'000 ends in the bytes 00 00 27
    // 10, which give 0x2710.
    return (uint32_t(cursor[-4]) << 24) | (uint32_t(cursor[-3]) << 16) |
           (uint32_t(cursor[-2]) << 8) | cursor[-1];
  }
  // Writes a parameter the way a load would: fetchParameter points the target at the FDIR's own
  // field, and copyFrom then stores the new value in it.
  void load(uint8_t domain, uint8_t uniqueId, uint32_t value) {
    const uint32_t newValue = value;
    ParameterWrapper source;
    source.set(newValue);
    ParameterWrapper target;
    ASSERT_EQ(fdir->fetchParameter(domain, uniqueId, &target, &source, 0), RESULT_OK);
    ASSERT_EQ(target.copyFrom(&source, 0), RESULT_OK);
  }
  // The domains are 240 for strange replies, 241 for missed replies and 242 for recoveries. Within
  // each, id 0 is the threshold, id 1 the current count and id 2 the window in milliseconds.
  uint32_t strangeCount() { return parameter(240, 1); }
  uint32_t missedCount() { return parameter(241, 1); }
  uint32_t recoveryCount() { return parameter(242, 1); }

  HealthTable table{objects::HEALTH_TABLE};
  EventManager manager{objects::EVENT_MANAGER};
  testsupport::EventCapture capture;
  StubOwner owner{OWNER_ID};
  std::unique_ptr<OpenFdir> fdir;
  std::vector<std::unique_ptr<OpenFdir>> retired;
};

// ------------------------------------------------------------------------ event sequences

struct Step {
  // Not used when times is 0, because such a step just lets time pass.
  Event event;
  int times;
  uint32_t stepMs;  // uptime advanced before each one; with times 0: full windows aged
};

// One row of the table: the steps to play, then what is expected after the last one. The reactions
// hold the FDIR's own events only, while strange and missed are the counts that remain.
struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Seen> reactions;
  HealthState health;
  Fdir::FdirState state;
  uint32_t strange;
  uint32_t missed;
};

TEST_F(FailureIsolationTest, EventSequencesWithoutParent) {
  const Fdir::FdirState IDLE = Fdir::FDIR_IDLE, RECOVERING = Fdir::FDIR_RECOVERING,
                        FAULTY = Fdir::FDIR_DEVICE_FAULTY;
  // A fault needs a count above its threshold: 10 strange replies stay quiet and the 11th acts, as
  // 2+2+2+2+3 mixed kinds do, with the last event named as the cause. Five missed replies aged by
  // three windows leave 5-3=2. At one failure per 10'001 ms the count falls to 0 before each new
  // event raises it to 1, so twenty in a row never add up.
  const SequenceCase cases[] = {
      {"ten strange replies in the window do nothing", {{STRANGE, 10, 500}}, {}, HEALTH_OK, IDLE,
       10, 0},
      {"the eleventh starts a recovery and clears both counts",
       {{MISSED, 3, 0}, {STRANGE, 11, 500}},
       {recovery(STRANGE), changed(RECOVERING, IDLE)},
       HEALTH_RECOVERY_NEEDED,
       RECOVERING,
       0,
       0},
      {"every strange kind counts alike",
       {{DeviceHandlerIF::DEVICE_BUILDING_COMMAND_FAILED, 2, 0},
        {DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, 2, 0},
        {DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED, 2, 0},
        {DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY, 2, 0},
        {STRANGE, 3, 0}},
       {recovery(STRANGE), changed(RECOVERING, IDLE)},
       HEALTH_RECOVERY_NEEDED,
       RECOVERING,
       0,
       0},
      {"the sixth missed reply starts a recovery", {{MISSED, 6, 100}},
       {recovery(MISSED), changed(RECOVERING, IDLE)}, HEALTH_RECOVERY_NEEDED, RECOVERING, 0, 0},
      {"five missed replies lose one per window", {{MISSED, 5, 0}, {MISSED, 0, 3}}, {}, HEALTH_OK,
       IDLE, 0, 2},
      {"one failure per window never passes one", {{MISSED, 20, 10'001}}, {}, HEALTH_OK, IDLE, 0,
       1},
      {"sending and requesting failures count as missed",
       {{DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED, 3, 0},
        {DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED, 3, 0}},
       {recovery(DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED), changed(RECOVERING, IDLE)},
       HEALTH_RECOVERY_NEEDED,
       RECOVERING,
       0,
       0},
      {"power above the high limit turns the device faulty at once",
       {{ev::POWER_ABOVE_HIGH_LIMIT, 1, 0}},
       {turnsOff(ev::POWER_ABOVE_HIGH_LIMIT), changed(FAULTY, IDLE)}, HEALTH_FAULTY, FAULTY, 0,
       0},
      {"a hot component turns the device faulty", {{ev::COMPONENT_TEMP_OOL_HIGH, 1, 0}},
       {turnsOff(ev::COMPONENT_TEMP_OOL_HIGH), changed(FAULTY, IDLE)}, HEALTH_FAULTY, FAULTY, 0,
       0},
      {"power below the low limit starts a recovery", {{ev::POWER_BELOW_LOW_LIMIT, 1, 0}},
       {recovery(ev::POWER_BELOW_LOW_LIMIT), changed(RECOVERING, IDLE)}, HEALTH_RECOVERY_NEEDED,
       RECOVERING, 0, 0},
      {"a failed mode transition starts a recovery", {{HasModesIF::MODE_TRANSITION_FAILED, 1, 0}},
       {recovery(HasModesIF::MODE_TRANSITION_FAILED), changed(RECOVERING, IDLE)},
       HEALTH_RECOVERY_NEEDED, RECOVERING, 0, 0},
      {"a hard reboot wish starts a recovery", {{DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT, 1, 0}},
       {recovery(DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT), changed(RECOVERING, IDLE)},
       HEALTH_RECOVERY_NEEDED, RECOVERING, 0, 0},
      {"a switch gone off without power confirmation does nothing", {{ev::SWITCH_WENT_OFF, 3, 0}},
       {}, HEALTH_OK, IDLE, 0, 0},
      {"a known id with another severity is not taken",
       {{event::makeEvent(28, 5, SEVERITY_HIGH), 8, 0}}, {}, HEALTH_OK, IDLE, 0, 0},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left the owner faulty or in recovery, and a faulty owner would keep
    // the new FDIR from reacting.
    table.setHealthOf(OWNER_ID, HEALTH_OK);
    build();
    for (const Step& step : c.steps) {
      // Here stepMs is a number of windows, not a time. Each 10 s window gets its own pump so that
      // the counts age once per window.
      if (step.times == 0) {
        for (uint32_t i = 0; i < step.stepMs; i++) {
          ManualUptime::advanceMs(10'000);
          pump();
        }
        continue;
      }
      raiseTimes(step.event, step.times, step.stepMs);
    }
    EXPECT_EQ(reactions(), c.reactions);
    EXPECT_EQ(owner.getHealthState(), c.health);
    EXPECT_EQ(fdir->getFdirState(), c.state);
    EXPECT_EQ(strangeCount(), c.strange);
    EXPECT_EQ(missedCount(), c.missed);
  }
}

TEST_F(FailureIsolationTest, ShortenedWindowAgesFasterAlsoTheRunningOne) {
  build();
  raiseTimes(MISSED, 5);
  ASSERT_EQ(missedCount(), 5u);
  // The window drops from 10'000 to 100 ms while it is running. The loop below passes 5 x 101 =
  // 505 ms, which clears the five counts only if the new length also holds for the window already
  // begun.
  load(241, 2, 100);
  EXPECT_EQ(parameter(241, 2), 100u);
  for (int i = 0; i < 5; i++) {
    ManualUptime::advanceMs(101);
    pump();
  }
  EXPECT_EQ(missedCount(), 0u);
  // The loaded threshold applies too: now one missed reply is a fault.
  load(241, 0, 0);
  raise(MISSED);
  EXPECT_EQ(reactions(), (std::vector<Seen>{recovery(MISSED), changed(Fdir::FDIR_RECOVERING,
                                                                       Fdir::FDIR_IDLE)}));
}

// The recovery count has a threshold of 1. The first recovery makes it 1, and after 60 s + 60 s =
// 120 s it has not aged, so the next fault makes it 2 and the device is turned off instead of
// recovered again.
TEST_F(FailureIsolationTest, RecoveryThenFurtherFaultWithin180sTurnsTheDeviceOff) {
  build();
  raiseTimes(STRANGE, 11);
  EXPECT_EQ(recoveryCount(), 1u);
  // The assembly's recovery ends with the health back at OK.
  ManualUptime::advanceMs(60'000);
  owner.setHealthState(HEALTH_OK);
  pump();
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_IDLE);
  ManualUptime::advanceMs(60'000);
  // The parameter 7 does not show up in the reaction, which carries the id of the cause and 0.
  raise(HasModesIF::MODE_TRANSITION_FAILED, 7);
  EXPECT_EQ(reactions(),
            (std::vector<Seen>{recovery(STRANGE), changed(Fdir::FDIR_RECOVERING, Fdir::FDIR_IDLE),
                               changed(Fdir::FDIR_IDLE, Fdir::FDIR_RECOVERING),
                               turnsOff(HasModesIF::MODE_TRANSITION_FAILED),
                               changed(Fdir::FDIR_DEVICE_FAULTY, Fdir::FDIR_IDLE)}));
  EXPECT_EQ(owner.getHealthState(), HEALTH_FAULTY);
  // Turning the device off also clears the recovery count.
  EXPECT_EQ(recoveryCount(), 0u);
}

TEST_F(FailureIsolationTest, RecoveryCountAgesAwayAfter180s) {
  build();
  raise(ev::POWER_BELOW_LOW_LIMIT);
  // Ends the recovery. Without it the state would not be idle and the second power event would be
  // dropped instead of judged.
  owner.setHealthState(HEALTH_OK);
  pump();
  // Exactly one recovery window: the count ages from 1 to 0 at its end, so the same fault leads to
  // a recovery again. With the count still at 1 it would turn the device off.
  ManualUptime::advanceMs(180'000);
  pump();
  EXPECT_EQ(recoveryCount(), 0u);
  seen();
  raise(ev::POWER_BELOW_LOW_LIMIT);
  EXPECT_EQ(reactions(), (std::vector<Seen>{recovery(ev::POWER_BELOW_LOW_LIMIT),
                                            changed(Fdir::FDIR_RECOVERING, Fdir::FDIR_IDLE)}));
}

// The health change of a reaction comes back through the owner into raiseEvent before the
// state is assigned: reported once, in order, and the state is the reaction's.
TEST_F(FailureIsolationTest, ReentrantHealthChangeIsReportedInOrderAndEndsInTheReactionsState) {
  build();
  raiseTimes(STRANGE, 11);
  std::vector<Seen> all = seen();
  // Guards the iterator arithmetic below, which steps back three places from the end.
  ASSERT_GE(all.size(), 3u);
  // Just the last three events are compared, since events raised before the reaction may stand in
  // front of them.
  std::vector<Seen> tail(all.end() - 3, all.end());
  EXPECT_EQ(tail, (std::vector<Seen>{recovery(STRANGE),
                                     healthInfo(HEALTH_RECOVERY_NEEDED, HEALTH_OK),
                                     changed(Fdir::FDIR_RECOVERING, Fdir::FDIR_IDLE)}));
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_RECOVERING);
  EXPECT_EQ(owner.getHealthState(), HEALTH_RECOVERY_NEEDED);
}

TEST_F(FailureIsolationTest, WhileNotIdleFailuresAreNeitherReportedNorCountedButInfoIs) {
  build();
  raise(ev::POWER_BELOW_LOW_LIMIT);
  seen();
  // Ten missed replies would be well past the threshold of 5 in the idle state. Here they leave no
  // event and no count.
  raiseTimes(MISSED, 10);
  raise(HasModesIF::MODE_INFO, 1, 0);
  // A recovery is not ended by a mode announcement.
  EXPECT_EQ(seen(), (std::vector<Seen>{{HasModesIF::MODE_INFO, 1, 0}}));
  EXPECT_EQ(missedCount(), 0u);
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_RECOVERING);

  raise(ev::POWER_ABOVE_HIGH_LIMIT);  // dropped as well: the state is not idle
  EXPECT_EQ(seen(), std::vector<Seen>{});
  owner.setHealthState(HEALTH_FAULTY);  // the ground
  pump();
  // Sets the state by hand, so the last step starts from DEVICE_FAULTY whatever the health change
  // above did to it.
  fdir->fdirState = Fdir::FDIR_DEVICE_FAULTY;
  seen();
  // Unlike during a recovery, this mode announcement takes a faulty device's FDIR back to idle,
  // and the announcement is passed on before the state change.
  raise(HasModesIF::MODE_INFO, 0, 0);
  EXPECT_EQ(seen(), (std::vector<Seen>{{HasModesIF::MODE_INFO, 0, 0},
                                       changed(Fdir::FDIR_IDLE, Fdir::FDIR_DEVICE_FAULTY)}));
}

TEST_F(FailureIsolationTest, HealthOkEndsARecovery) {
  build();
  raise(DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT);
  seen();
  // The health report must come out before the state change it causes, and the comparison below
  // checks that order.
  owner.setHealthState(HEALTH_OK);
  pump();
  EXPECT_EQ(seen(), (std::vector<Seen>{healthInfo(HEALTH_OK, HEALTH_RECOVERY_NEEDED),
                                       changed(Fdir::FDIR_IDLE, Fdir::FDIR_RECOVERING)}));
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_IDLE);
}

TEST_F(FailureIsolationTest, ExternallyControlledOwnerOnlyPassesInfo) {
  build();
  owner.setHealthState(HEALTH_EXTERNALLY_CONTROLLED);
  pump();
  seen();
  // Fifteen would exceed the strange threshold of 10, yet these events are neither passed on nor
  // counted, so they are missing from the list below.
  raiseTimes(STRANGE, 15);
  raise(HasModesIF::MODE_INFO, 2, 0);
  // Reported by another object about the owner: skipped in the queue.
  for (int i = 0; i < 3; i++) {
    // The report itself is captured because it went straight to the manager. Any one of the three
    // would turn a healthy owner's device off.
    reportAbout(ev::POWER_ABOVE_HIGH_LIMIT);
  }
  std::vector<Seen> all = seen();
  EXPECT_EQ(all, (std::vector<Seen>{{HasModesIF::MODE_INFO, 2, 0},
                                    {ev::POWER_ABOVE_HIGH_LIMIT, 0, 0},
                                    {ev::POWER_ABOVE_HIGH_LIMIT, 0, 0},
                                    {ev::POWER_ABOVE_HIGH_LIMIT, 0, 0}}));
  EXPECT_EQ(strangeCount(), 0u);
  EXPECT_EQ(owner.getHealthState(), HEALTH_EXTERNALLY_CONTROLLED);
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_IDLE);
}

TEST_F(FailureIsolationTest, FaultyOwnerWhileIdleTakesEverythingWithoutReaction) {
  for (HealthState faulty : {HEALTH_FAULTY, HEALTH_FAULTY_PERMANENTLY}) {
    // The health is set before the FDIR is built, so the FDIR starts idle with an owner that is
    // already faulty.
    table.setHealthOf(OWNER_ID, faulty);
    build();
    raiseTimes(STRANGE, 12);
    raise(ev::POWER_ABOVE_HIGH_LIMIT);
    raise(event::makeEvent(28, 9, SEVERITY_LOW));
    // Called directly to see the return value: the event counts as handled although nothing
    // follows. The temporary message lives until the whole expression has been evaluated.
    EXPECT_EQ(fdir->onOwnerEvent(std::make_unique<EventMessage>(STRANGE, OWNER_ID, 0, 0).get()),
              RESULT_OK);
    EXPECT_EQ(reactions(), std::vector<Seen>{});
    EXPECT_EQ(strangeCount(), 0u);
    EXPECT_EQ(owner.getHealthState(), faulty);
  }
}

TEST_F(FailureIsolationTest, EventsOfOtherReportersAboutTheOwnerAreJudged) {
  build();
  // One report is enough here: a blown fuse needs no counting and turns the device off at once.
  reportAbout(ev::FUSE_WENT_OFF);
  EXPECT_EQ(reactions(), (std::vector<Seen>{turnsOff(ev::FUSE_WENT_OFF),
                                            changed(Fdir::FDIR_DEVICE_FAULTY, Fdir::FDIR_IDLE)}));
  EXPECT_EQ(owner.getHealthState(), HEALTH_FAULTY);
}

TEST_F(FailureIsolationTest, OwnReportsDoNotComeBackAndJudgedOnce) {
  build();
  // The reaction's own reports are not delivered back: judging them again would count the
  // recovery twice and turn the device off.
  raiseTimes(STRANGE, 11);
  // Further cycles give a report that did come back the time to be delivered and judged before the
  // checks.
  for (int i = 0; i < 3; i++) {
    pump();
  }
  EXPECT_EQ(recoveryCount(), 1u);
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_RECOVERING);
  EXPECT_EQ(owner.getHealthState(), HEALTH_RECOVERY_NEEDED);
}

// The owner's own events fill no place in the 10-deep queue: a burst of them in one cycle
// leaves room for another object's report about the owner (a probe once lost FUSE_WENT_OFF).
TEST_F(FailureIsolationTest, OwnBurstLeavesRoomForOtherReportsAboutTheOwner) {
  build();
  // Twice the queue depth is raised without a pump in between; the helper raise() would empty the
  // queue after each event. If the owner's own events were forwarded to the FDIR, the queue would
  // be full before the fuse report got there.
  for (int i = 0; i < 2 * int(Fdir::EVENT_QUEUE_DEPTH); i++) {
    owner.relayEvent(DeviceHandlerIF::INVALID_DEVICE_COMMAND, i, 0);
  }
  EventMessage fuse(ev::FUSE_WENT_OFF, OWNER_ID, 0, 0);
  EventManagerIF::triggerEvent(&fuse);
  manager.performOperation(0);
  fdir->processEventQueue();
  manager.performOperation(0);
  EXPECT_EQ(reactions(), (std::vector<Seen>{turnsOff(ev::FUSE_WENT_OFF),
                                            changed(Fdir::FDIR_DEVICE_FAULTY, Fdir::FDIR_IDLE)}));
  EXPECT_EQ(owner.getHealthState(), HEALTH_FAULTY);
}

TEST_F(FailureIsolationTest, OwnerEventTable) {
  build();
  struct Case {
    Event event;
    ReturnCode result;
  };
  // RESULT_OK means the event was taken, even if nothing follows from it, and RESULT_FAILED that
  // it was not. One FDIR serves the whole table, so the rows hold just events that leave it idle:
  // a single strange reply stays below the threshold, and a switch gone off needs confirmation.
  const Case cases[] = {
      {DeviceHandlerIF::INVALID_DEVICE_COMMAND, RESULT_OK},
      {ev::TEMP_NOT_IN_OP_RANGE, RESULT_OK},
      {DeviceHandlerIF::GET_DATA_FAILED, RESULT_OK},
      {DeviceHandlerIF::STORE_DATA_FAILED, RESULT_OK},
      {HasModesIF::CHANGING_MODE, RESULT_OK},
      {HasModesIF::MODE_INFO, RESULT_OK},
      {HasHealthIF::HEALTH_INFO, RESULT_OK},
      {ev::SWITCH_WENT_OFF, RESULT_OK},
      {STRANGE, RESULT_OK},
      {DeviceHandlerIF::MONITORING_LIMIT_EXCEEDED, RESULT_FAILED},
      {DeviceHandlerIF::MONITORING_AMBIGUOUS, RESULT_FAILED},
      {ev::FUSE_CURRENT_HIGH, RESULT_FAILED},
      {event::makeEvent(28, 5, SEVERITY_HIGH), RESULT_FAILED},
      {event::makeEvent(74, 1, SEVERITY_LOW), RESULT_FAILED},
  };
  for (const Case& c : cases) {
    EventMessage message(c.event, OWNER_ID, 0, 0);
    EXPECT_EQ(fdir->onOwnerEvent(&message), c.result) << event::getEventId(c.event);
  }
  EXPECT_EQ(reactions(), std::vector<Seen>{});
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_IDLE);
}

// ------------------------------------------------------------------------ parent dialogue

class FailureIsolationParentTest : public FailureIsolationTest {
 protected:
  void withParent(uint32_t depth, ObjectId id = PARENT_ID) {
    // The parent has to exist before build, because initialize fails when the parent id leads to
    // no object that can confirm failures.
    parent = std::make_unique<StubParent>(id, depth);
    build(id);
  }
  std::unique_ptr<StubParent> parent;
  // Parents of finished cases are kept here with their queues until the FDIRs that were built on
  // them are gone.
  std::vector<std::unique_ptr<StubParent>> parents;
  void TearDown() override {
    // The base destroys the FDIRs first, and the parents with their queues go after them.
    FailureIsolationTest::TearDown();
    parent.reset();
    parents.clear();
  }
};

TEST_F(FailureIsolationParentTest, ConfirmedFailuresAreCountedDeclinedAndUnansweredAreNot) {
  struct Case {
    const char* name;
    int answer;  // -1: no answer
    uint32_t missedAfterFive;
    bool recoveryOnSixth;
  };
  const Case cases[] = {
      {"confirmed", EVENT_KIND_CHILDS_FAULT, 5, true},
      {"declined", EVENT_KIND_PARENTS_FAULT, 0, false},
      {"unanswered", -1, 0, false},
  };
  ObjectId parentId = PARENT_ID;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.setHealthOf(OWNER_ID, HEALTH_OK);
    // Each case takes a new id because the parents of earlier cases are still alive under theirs.
    withParent(10, parentId++);
    for (int i = 0; i < 6; i++) {
      raise(MISSED);
      int asked = c.answer < 0 ? 0 : parent->answerAll(static_cast<EventMessageKind>(c.answer));
      // Without an answer the query is flushed instead, and the number dropped shows that the
      // parent was still asked exactly once.
      if (c.answer < 0) {
        uint32_t dropped = 0;
        parent->queue->flush(&dropped);
        asked = static_cast<int>(dropped);
      }
      EXPECT_EQ(asked, 1);
      // The query went out during raise, and this second cycle lets the FDIR read the answer from
      // its queue.
      pump();
      // Checked after the fifth event, because a confirmed sixth starts the recovery and clears
      // the count.
      if (i == 4) {
        EXPECT_EQ(missedCount(), c.missedAfterFive);
      }
    }
    EXPECT_EQ(fdir->getFdirState() == Fdir::FDIR_RECOVERING, c.recoveryOnSixth);
    retire();
    parents.push_back(std::move(parent));
  }
}

TEST_F(FailureIsolationParentTest, FullParentQueueCountsTheFailureHere) {
  // Room for one query: the first of the six failures fills the queue and the other five are
  // counted at once. Five does not exceed the threshold, so it takes the seventh failure to start
  // the recovery.
  withParent(1);
  raiseTimes(MISSED, 6);
  // The first query went out; the five that found the queue full were counted here.
  EXPECT_EQ(missedCount(), 5u);
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_IDLE);
  raise(MISSED);
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_RECOVERING);
  // The late answer to the first query declines that failure, and the recovery already started
  // stays in place.
  EXPECT_EQ(parent->answerAll(EVENT_KIND_PARENTS_FAULT), 1);
  pump();
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_RECOVERING);
}

TEST_F(FailureIsolationParentTest, ConfirmedSwitchOffDuringRecoveryTurnsTheDeviceOff) {
  withParent(10);
  // Starts the recovery without asking the parent, so no answer is needed before the next step.
  raise(ev::POWER_BELOW_LOW_LIMIT);
  seen();
  // The same event does nothing when the owner raises it alone. Marked as confirmed and sent to
  // the FDIR's queue, it is taken as the parent's answer, and during a recovery it turns the
  // device off.
  EventMessage confirmed(ev::SWITCH_WENT_OFF, OWNER_ID, 0, 0);
  confirmed.writeKind(EVENT_KIND_CHILDS_FAULT);
  parent->queue->send(fdir->getFailureQueueId(), &confirmed);
  pump();
  EXPECT_EQ(seen(), (std::vector<Seen>{turnsOff(ev::SWITCH_WENT_OFF),
                                       healthInfo(HEALTH_FAULTY, HEALTH_RECOVERY_NEEDED),
                                       changed(Fdir::FDIR_DEVICE_FAULTY, Fdir::FDIR_RECOVERING)}));
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_DEVICE_FAULTY);
}

TEST_F(FailureIsolationParentTest, ChildQueriesAreAnsweredOnlyWithOneOfTheTwoJudgements) {
  build();
  // Plays the child: answers come back to the queue that sent the query.
  MessageQueueIF* child =
      QueueFactory::singleton()->newMessageQueue(5, EventMessage::EVENT_MESSAGE_SIZE);
  struct Case {
    ReturnCode judgement;
    int kind;  // -1: no answer
  };
  const Case cases[] = {{ConfirmsFailuresIF::FAULT_IS_CHILDS, EVENT_KIND_CHILDS_FAULT},
                        {ConfirmsFailuresIF::FAULT_IS_PARENTS, EVENT_KIND_PARENTS_FAULT},
                        {RESULT_FAILED, -1},
                        {RESULT_OK, -1}};
  for (const Case& c : cases) {
    fdir->judgement = c.judgement;
    // The reporter is a foreign id and the parameters are arbitrary, so the checks below can tell
    // that the answer carries the query's own content with just the kind changed.
    EventMessage query(MISSED, 0x44999999, 7, 8);
    query.writeKind(EVENT_KIND_CONFIRM_QUERY);
    ASSERT_EQ(child->send(fdir->getFailureQueueId(), &query), RESULT_OK);
    // The query was sent straight to the FDIR's queue, so the event manager does not have to run.
    fdir->processEventQueue();
    EventMessage answer;
    ReturnCode received = child->receiveMessage(&answer);
    if (c.kind < 0) {
      EXPECT_EQ(received, MessageQueueIF::QUEUE_EMPTY) << c.judgement;
      continue;
    }
    ASSERT_EQ(received, RESULT_OK) << c.judgement;
    EXPECT_EQ(answer.readKind(), c.kind);
    EXPECT_EQ(answer.readEvent(), MISSED);
    EXPECT_EQ(answer.readReporter(), 0x44999999u);
    EXPECT_EQ(answer.readParameter2(), 8u);
  }
  QueueFactory::singleton()->destroyMessageQueue(child);
}

// ------------------------------------------------------------------------ parameters, set-up

TEST_F(FailureIsolationTest, ParametersOfTheThreeCounters) {
  build();
  raiseTimes(MISSED, 3);
  EXPECT_EQ(parameter(241, 1), 3u);
  EXPECT_EQ(parameter(240, 0), 10u);
  EXPECT_EQ(parameter(240, 2), 10'000u);
  EXPECT_EQ(parameter(241, 0), 5u);
  EXPECT_EQ(parameter(242, 0), 1u);
  EXPECT_EQ(parameter(242, 2), 180'000u);
  ParameterWrapper wrapper;
  // The domain after the last counter and the id after the last parameter are refused with
  // different codes.
  EXPECT_EQ(fdir->fetchParameter(243, 0, &wrapper, nullptr, 0),
            HasParametersIF::PARAMETER_DOMAIN_UNKNOWN);
  EXPECT_EQ(fdir->fetchParameter(240, 3, &wrapper, nullptr, 0),
            HasParametersIF::PARAMETER_UNIQUE_ID_UNKNOWN);
}

// Exists as an object but implements neither HasHealthIF nor ConfirmsFailuresIF, so it can serve
// neither as an owner nor as a parent.
class NotHealthy : public SystemObject {
 public:
  using SystemObject::SystemObject;
};

TEST_F(FailureIsolationTest, InitializeFailures) {
  NotHealthy notHealthy(NOT_HEALTHY_ID);
  struct Case {
    ObjectId owner;
    ObjectId parent;
    ReturnCode result;
    std::vector<std::string> lines;
  };
  // The second row uses the valid owner, so initialize gets past the owner check and fails at the
  // parent. The lines are compared as whole strings, so a change to the log wording has to be made
  // here too.
  const Case cases[] = {
      {NOT_HEALTHY_ID, NO_OBJECT, ObjectManagerIF::OBJECT_MISSING,
       {"ERROR: FailureIsolationBase::intialize: Owner object invalid. Make sure it implements "
        "HasHealthIF",
        "ERROR: DeviceHandlerFailureIsolation::initialize: Could not initialize "
        "FailureIsolationBase."}},
      {OWNER_ID, NOT_HEALTHY_ID, ObjectManagerIF::OBJECT_MISSING,
       {"ERROR: FailureIsolationBase::intialize: Parent object invalid",
        "ERROR: Make sure it implements ConfirmsFailuresIF",
        "ERROR: DeviceHandlerFailureIsolation::initialize: Could not initialize "
        "FailureIsolationBase."}},
  };
  // Keeps each FDIR alive to the end of the test, so nothing its destructor might print falls into
  // a capture.
  std::vector<std::unique_ptr<Fdir>> isolations;
  for (const Case& c : cases) {
    isolations.push_back(std::make_unique<Fdir>(c.owner, c.parent));
    CaptureStdout capture;
    EXPECT_EQ(isolations.back()->initialize(), c.result);
    capture.stop();
    EXPECT_EQ(logMessagesWithLevel(capture.text()), c.lines);
  }
}

TEST(FailureIsolationWithoutManager, InitializeAndDestructorSayTheManagerIsMissing) {
  // No fixture is used here, so there is no manager, and the cached queue of an earlier test's
  // manager has to be forgotten as well.
  EventManagerIF::resetEventQueueCache();
  CaptureStdout capture;
  {
    // The inner block destroys the FDIR while the output is still being captured, which puts the
    // destructor's line last.
    Fdir isolation(OWNER_ID, NO_OBJECT);
    EXPECT_EQ(isolation.initialize(), RESULT_FAILED);
  }
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "ERROR: FailureIsolationBase::initialize: Event Manager has not been initialized!",
                "ERROR: DeviceHandlerFailureIsolation::initialize: Could not initialize "
                "FailureIsolationBase.",
                "ERROR: FailureIsolationBase::~FailureIsolationBase: Event Manager has not been "
                "initialized!"}));
}

TEST_F(FailureIsolationTest, OwnerNotSetIsPrintedAndTheEventStillJudged) {
  // Built by hand and not attached to the owner, because this FDIR has no owner at all. Its
  // initialize still succeeds.
  fdir = std::make_unique<OpenFdir>(NO_OBJECT, NO_OBJECT);
  ASSERT_EQ(fdir->initialize(), RESULT_OK);
  CaptureStdout capture;
  EventMessage message(ev::POWER_BELOW_LOW_LIMIT, NO_OBJECT, 0, 0);
  EXPECT_EQ(fdir->onOwnerEvent(&message), RESULT_OK);
  capture.stop();
  std::vector<std::string> lines = logMessagesWithLevel(capture.text());
  ASSERT_FALSE(lines.empty());
  // Only the first line is fixed, and whatever the reaction itself prints after it is left open.
  EXPECT_EQ(lines[0],
            "ERROR: DeviceHandlerFailureIsolation::isFdirInActionOrAreWeFaulty: Owner not set!");
  EXPECT_EQ(fdir->getFdirState(), Fdir::FDIR_RECOVERING);
}

// The failure isolation reads the uptime once per cycle for its three counters: aging at a
// read time is aging at that time, across the window's edge and across the uptime wrap.
TEST(FaultCounterAging, AtOneReadUptimeAsAtTheClock) {
  struct Case {
    const char* name;
    uint64_t startMs;
    uint32_t agedAfterMs;
    uint32_t count;
  };
  // Three failures with a window of 100 ms: at 99 ms all three remain, at 100 ms one is gone. In
  // the last row the start lies 40 ms before the 32-bit limit, so after 100 ms the uptime reads
  // 60, and the elapsed time must still come out as 100.
  const Case cases[] = {
      {"within the window", 1000, 99, 3},
      {"at the window's end", 1000, 100, 2},
      {"across the uptime wrap", (1ULL << 32) - 40, 100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool oneRead : {false, true}) {
      // The clock is set before the counter is made, so its first window begins at startMs in both
      // rounds.
      ManualUptime::install(c.startMs);
      FaultCounter counter(10, 100, 1);
      counter.addFailures(3);
      // The read side leaves the clock at the start: only the time it gives can age the count.
      uint32_t readMs = UptimeCountdown::now();
      auto ageAfter = [&](uint32_t ms) {
        if (oneRead) {
          // Unsigned 32-bit addition wraps in the same way as the uptime, so this time stays valid
          // across the limit.
          readMs += ms;
          counter.ageCountAt(readMs);
        } else {
          ManualUptime::advanceMs(ms);
          counter.ageCount();
        }
      };
      ageAfter(c.agedAfterMs);
      EXPECT_EQ(counter.getCount(), c.count);
      // In the first row no window has ended yet, so these follow-up steps would not fit its
      // timing.
      if (c.count == 2) {
        // The window restarted at the read time: the next step is a whole window later.
        ageAfter(99);
        EXPECT_EQ(counter.getCount(), 2u);
        ageAfter(1);
        EXPECT_EQ(counter.getCount(), 1u);
      }
      ManualUptime::uninstall();
    }
  }
}

}  // namespace
