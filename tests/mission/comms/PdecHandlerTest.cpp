/*
 * Tests PdecHandler against a telecommand decoder played through register and memory files: a test
 * writes frame words and registers, runs one handler cycle, then looks at what the handler left
 * behind. Results are read from the release register, the handler's counters, the log text, the
 * events that reach a listener and the packets that reach the telecommand destination. The first
 * cycle of a handler only compares the FAR with its reset value, so tests of frames or locks go
 * through start() first. Most cases are table driven and share one handler, so counters are
 * compared with values taken just before, and the order of rows can matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"
#include "framework/fdir/events/EventManager.h"
#include "mission/comms/PdecConfig.h"
#include "mission/comms/PdecHandler.h"
#include "tests/mission/comms/SpaceLinkRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/PusTestCodec.h"

#include <functional>

using spacelinktest::SpaceLinkRig;
using testsupport::CaptureStdout;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using testsupport::logLines;

using spacelinktest::TcDestination;

// One event as the listener received it. The defaulted equality lets whole vectors be compared, so
// a test checks the number and order of events as well as their content.
struct SeenEvent {
  EventId id;
  uint32_t p1;
  uint32_t p2;
  bool operator==(const SeenEvent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The
// parameters are printed in hex because the tables give them so; std::dec puts the stream back,
// otherwise the id of the next event in a vector would come out in hex too.
void PrintTo(const SeenEvent& e, std::ostream* os) {
  *os << "{" << e.id << ", 0x" << std::hex << e.p1 << ", 0x" << e.p2 << std::dec << "}";
}

// Written to the release register before each frame. The handler releases a frame by writing 0, so
// a value still at the preset proves that no release took place.
constexpr uint32_t RELEASE_PRESET = 0xFFFFFFFF;
// Bit 31 set: the handler sees no new frame in the FAR.
constexpr uint32_t FAR_NONE = 0x80000000;
// Bits 15 and 14 are "no carrier" and "no bit lock", so a set bit means that the lock is absent.
constexpr uint32_t LOCKS_NONE = 0xC000;

// The decoder's files played by the test, the real event manager and a listener on the
// handler's events.
class PdecHandlerTest : public ::testing::Test {
 protected:
  // The FAR must hold its reset value before the first cycle, or the handler logs a warning. With
  // both locks absent, tests about frames see no lock events among their own.
  PdecHandlerTest() {
    setRegister(PdecHandler::FAR_OFFSET, PdecHandler::FAR_RESET);
    setRegister(PdecHandler::CLCW_OFFSET, LOCKS_NONE);
  }
  ~PdecHandlerTest() override {
    QueueFactory::singleton()->destroyMessageQueue(listener);
    QueueFactory::singleton()->destroyMessageQueue(commander);
  }
  // The ASSERT macros return from the function on failure, which a constructor does not allow, so
  // the subscription is done here. Only events reported by PDEC_HANDLER are asked for; a handler
  // with another object id needs its own listenToReporter call.
  void SetUp() override {
    ASSERT_EQ(eventManager.initialize(), RESULT_OK);
    ASSERT_EQ(eventManager.addListener(listener->getQueueId()), RESULT_OK);
    ASSERT_EQ(eventManager.listenToReporter(listener->getQueueId(), objects::PDEC_HANDLER),
              RESULT_OK);
  }

  // Initialised and through its first cycle, so the next cycle handles frames.
  void start() {
    ASSERT_EQ(handler.initialize(), RESULT_OK);
    handler.performOperation();
    // Replaces the reset value left from the first cycle, so that later cycles find no frame until
    // announce() writes a FAR with bit 31 clear.
    setRegister(PdecHandler::FAR_OFFSET, FAR_NONE);
  }
  // The three windows are /dev/uio2 for the configuration, /dev/uio3 for the frame memory and
  // /dev/uio0 for the registers.
  void setRegister(uint32_t offset, uint32_t value) { rig.writeFileWord("/dev/uio0", offset, value); }
  uint32_t getRegister(uint32_t offset) { return rig.fileWord("/dev/uio0", offset); }

  // Places a frame as the decoder does: most significant byte first, the first word's top
  // byte unused, starting at the word of `address`.
  void placeFrame(uint32_t address, const std::vector<uint8_t>& bytes) {
    // The file starts at the base address, and the low two bits are cut to reach the start of a
    // word. An address below the base would wrap to a huge offset, so callers pass only addresses
    // inside the window.
    size_t first = (address - PdecHandler::BASE_ADDRESS_TC_RAM) & ~3u;
    // Bytes past the end of the frame read as 0, which pads the last word.
    auto at = [&](size_t i) -> uint32_t { return i < bytes.size() ? bytes[i] : 0; };
    rig.writeFileWord("/dev/uio3", first, (at(0) << 16) | (at(1) << 8) | at(2));
    // Here p is both the word's offset and the index of the byte in its second-highest place,
    // because the first word holds only three bytes. A frame of 4 bytes gets the words at 0 and 4,
    // the second with byte 3 on top and zeros below. The condition includes p equal to the size,
    // since byte p - 1 is then still to be written.
    for (size_t p = 4; p <= bytes.size(); p += 4) {
      rig.writeFileWord("/dev/uio3", first + p,
                        (at(p - 1) << 24) | (at(p) << 16) | (at(p + 1) << 8) | at(p + 2));
    }
  }
  // The far argument carries the analysis result in bits 28 to 30 and the reason in bits 25 to 27.
  // The release register is preset for each frame, so a 0 left by an earlier frame cannot pass for
  // the release of this one.
  void announce(uint32_t far, uint32_t address, uint32_t length) {
    setRegister(PdecHandler::TC_ADDRESS_OFFSET, address);
    setRegister(PdecHandler::TC_LENGTH_OFFSET, length);
    setRegister(PdecHandler::FRAME_RELEASE_OFFSET, RELEASE_PRESET);
    setRegister(PdecHandler::FAR_OFFSET, far);
  }
  // One cycle; the FAR is then marked read, as the decoder does.
  void cycle() {
    handler.performOperation();
    // Without this the next cycle, including the one that action() runs, would handle the same
    // frame again. The other FAR bits are kept.
    setRegister(PdecHandler::FAR_OFFSET, getRegister(PdecHandler::FAR_OFFSET) | FAR_NONE);
  }

  // The event manager has to run first, as it is what passes raised events on to the listener. The
  // queue is read until empty, so each call returns just the events since the previous call.
  std::vector<SeenEvent> events() {
    eventManager.performOperation(0);
    std::vector<SeenEvent> seen;
    EventMessage message;
    while (listener->receiveMessage(&message) == RESULT_OK) {
      seen.push_back({message.readEventId(), message.readParameter1(), message.readParameter2()});
    }
    return seen;
  }

  // Sends an action command in the commander's name, so that the handler's answer comes back to
  // the commander's queue, and returns the reply's command id and second parameter, or two zeros
  // when no reply came. It runs a full handler cycle, so lock changes are handled along the way.
  std::pair<CommandId, uint32_t> action(ActionId id) {
    StoreId storeId = INVALID_STORE_ID;
    // The command refers to its parameters by store id, so even an action without parameters gets
    // an entry, here of length 0.
    ipcStore.storeData(&storeId, nullptr, 0);
    CommandMessage command;
    ActionMessage::setCommand(&command, id, storeId);
    commander->sendFrom(handler.getCommandQueueId(), &command, commander->getQueueId());
    handler.performOperation();
    CommandMessage reply;
    if (commander->receiveMessage(&reply) != RESULT_OK) return {0, 0};
    return {reply.getCommandId(), reply.getParameter2()};
  }

  // Members are built in this order and destroyed in reverse. The rig comes first because the
  // handler keeps a pointer to its gpio member, and the stores, event manager and destination
  // exist before the handler and outlive it.
  SpaceLinkRig rig;
  PoolManager tcStore{objects::TC_STORE, PoolConfiguration{{4, 64}}};
  PoolManager ipcStore{objects::IPC_STORE, PoolConfiguration{{8, 16}}};
  EventManager eventManager{objects::EVENT_MANAGER};
  TcDestination destination{objects::CCSDS_HANDLER};
  PdecHandler handler{objects::PDEC_HANDLER, objects::CCSDS_HANDLER, &rig.gpio,
                      gpioIds::PDEC_RESET,   "/dev/uio2",           "/dev/uio3",
                      "/dev/uio0"};
  MessageQueueIF* listener = QueueFactory::singleton()->newMessageQueue(40, 20);
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(5);
};

constexpr uint32_t BASE = PdecHandler::BASE_ADDRESS_TC_RAM;
// Result 7 in bits 28 to 30 with bit 31 clear: a new frame that the decoder accepted.
constexpr uint32_t ACCEPTED = 0x70000000;

// The pattern runs 1, 8, 15, 22 and so on modulo 256. It repeats only after 256 bytes, so swapped,
// shifted or missing bytes show up in a comparison.
std::vector<uint8_t> frameOf(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

}  // namespace

// The reset line must be low until the configuration is written and high afterwards.
TEST_F(PdecHandlerTest, InitialisationWritesTheConfigurationAndReleasesTheReset) {
  EXPECT_EQ(rig.level("pdec_reset"), 0);
  ASSERT_EQ(handler.initialize(), RESULT_OK);
  EXPECT_EQ(rig.level("pdec_reset"), 1);
  // Goes through the whole 4 KiB window and expects 0 in each word not named below, so a write to
  // a wrong offset fails as well as a missing one. The range 0x240 to 0x27C covers 16 words.
  for (size_t offset = 0; offset < 0x1000; offset += 4) {
    uint32_t expected = 0;
    if (offset == 0x200) expected = 0x2274000A;
    if (offset == 0x204) expected = 0x970F0100;
    if (offset >= 0x240 && offset <= 0x27C) expected = 0x02020202;
    if (offset == 0x284) expected = 199;
    SCOPED_TRACE(offset);
    EXPECT_EQ(rig.fileWord("/dev/uio2", offset), expected);
  }
  PdecConfig config;
  CaptureStdout capture;
  // An invalid word number is answered with 0 and an error line.
  EXPECT_EQ(config.getConfigWord(2), 0u);
  EXPECT_THAT(logLines(capture.text()),
              Contains("ERROR: PdecConfig::getConfigWord: Invalid word number"));
}

TEST_F(PdecHandlerTest, FirstCycleChecksTheFarOnly) {
  // The handlers built below use this object id, which SetUp did not subscribe to; without the
  // call their events would not arrive.
  ASSERT_EQ(eventManager.listenToReporter(listener->getQueueId(), 0x50000701), RESULT_OK);
  struct Case {
    uint32_t far;
    bool warns;
  };
  // The check of the FAR happens once in a handler's life, so each case needs a new handler.
  for (const Case& c : {Case{PdecHandler::FAR_RESET, false}, Case{0x1234, true}}) {
    SCOPED_TRACE(c.far);
    PdecHandler fresh{0x50000701, objects::CCSDS_HANDLER, &rig.gpio, gpioIds::PDEC_RESET,
                      "/dev/uio2", "/dev/uio3", "/dev/uio0"};
    ASSERT_EQ(fresh.initialize(), RESULT_OK);
    setRegister(PdecHandler::FAR_OFFSET, c.far);
    // Locks present: still not looked at in the first cycle.
    setRegister(PdecHandler::CLCW_OFFSET, 0);
    CaptureStdout capture;
    fresh.performOperation();
    std::vector<std::string> lines = logLines(capture.text());
    const std::string warning =
        "WARNING: PdecHandler::resetFarStatFlag: FAR register did not match expected value. Read "
        "value: 0x1234";
    if (c.warns) {
      EXPECT_THAT(lines, Contains(warning));
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // Both locks were present in the CLCW during that cycle, yet no event may come from it.
    EXPECT_TRUE(events().empty());
    // Frame handling from the second cycle on.
    setRegister(PdecHandler::FAR_OFFSET, FAR_NONE);
    // The CLCW still reads 0, so this cycle reports both locks as newly gained, carrier first.
    fresh.performOperation();
    EventId carrier = event::getEventId(PdecHandler::CARRIER_LOCK);
    EventId bitLock = event::getEventId(PdecHandler::BIT_LOCK_PDEC);
    EXPECT_EQ(events(), (std::vector<SeenEvent>{{carrier, 0, 0}, {bitLock, 0, 0}}));
    setRegister(PdecHandler::CLCW_OFFSET, LOCKS_NONE);
  }
}

// Length L: bytes 0..L-1 copied (the first word always gives three), release written; too
// long: dropped and released.
TEST_F(PdecHandlerTest, CopyTable) {
  start();
  const uint32_t address = BASE + 0x100;
  // 1017 is the longest length taken and 1018 the first one refused. Lengths 3 and 4 lie on either
  // side of the step from one word to two, and length 0 still counts as an accepted frame.
  for (size_t length : {0, 1, 3, 4, 1016, 1017, 1018}) {
    SCOPED_TRACE(length);
    // A frame of 0xCC bytes first, so bytes the copy must not reach are known.
    placeFrame(address, std::vector<uint8_t>(1017, 0xCC));
    announce(ACCEPTED, address, 1017);
    cycle();
    ASSERT_EQ(handler.lastFrameLength(), 1017u);
    std::vector<uint8_t> bytes = frameOf(length);
    placeFrame(address, bytes);
    announce(ACCEPTED, address, static_cast<uint32_t>(length));
    // Read after the 0xCC frame, which counts as accepted itself.
    uint32_t accepted = handler.acceptedFrames();
    CaptureStdout capture;
    cycle();
    EXPECT_EQ(getRegister(PdecHandler::FRAME_RELEASE_OFFSET), 0u);
    std::vector<std::string> lines = logLines(capture.text());
    if (length > 1017) {
      EXPECT_THAT(lines, Contains("WARNING: PdecHandler::handleNewTc: Read invalid TC length "
                                  "from PDEC register"));
      EXPECT_EQ(handler.acceptedFrames(), accepted);
      // A dropped frame leaves the previous copy in place, here the 1017 bytes of 0xCC.
      EXPECT_EQ(handler.lastFrameLength(), 1017u);
      continue;
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(handler.acceptedFrames(), accepted + 1);
    EXPECT_EQ(handler.lastFrameLength(), length);
    const uint8_t* copied = handler.lastFrame();
    EXPECT_EQ(std::vector<uint8_t>(copied, copied + length), bytes);
    // The first word fills bytes 0-2 even of a shorter frame (with what its word holds); no
    // byte beyond is touched.
    size_t reached = std::max<size_t>(length, 3);
    for (size_t i = reached; i < 1017; i++) {
      if (copied[i] != 0xCC) {
        ADD_FAILURE() << "byte " << i << " written";
        break;
      }
    }
  }
  // Frames of no telecommand are refused, each with its reason.
  for (const SeenEvent& e : events()) {
    EXPECT_EQ(e.id, event::getEventId(PdecHandler::INVALID_TC_FRAME));
    EXPECT_TRUE(e.p1 == PdecHandler::TC_FRAME_TOO_SHORT ||
                e.p1 == PdecHandler::TC_FRAME_LENGTH_MISMATCH)
        << std::hex << e.p1;
  }
  // Accepted and handed on are separate counts: a frame is accepted once copied, and only
  // afterwards is its content checked.
  EXPECT_EQ(handler.handedOnFrames(), 0u);
}

// An accepted frame's packet goes into the TC store and to the TC destination; every frame
// whose packet cannot is counted with its reason and raises INVALID_TC_FRAME with it.
TEST_F(PdecHandlerTest, HandOnTable) {
  start();
  const uint32_t address = BASE + 0x40;
  const testsupport::Bytes ping = testsupport::encodeTc(17, 1, {}, 7);
  const testsupport::Bytes good = testsupport::encodeTcFrame(ping);
  testsupport::Bytes wrongLength = good;
  // Byte 3 is the low byte of the frame length field, which holds the total length minus one. The
  // good frame has an odd size, so the field is even and flipping its lowest bit raises it by one:
  // the header then claims size + 1, the detail expected below. A ping of another size could turn
  // this into size - 1.
  wrongLength[3] ^= 0x01;
  // The packet loses its last byte before the frame is built around it. The frame length is
  // therefore right, while the packet's own header still announces the full size, which is the
  // detail expected.
  testsupport::Bytes wrongPacket = testsupport::encodeTcFrame(testsupport::Bytes(ping.begin(), ping.end() - 1));
  std::vector<StoreId> storeFillers;
  std::vector<StoreId> queueFillers;
  // The reason and detail are the two parameters of the expected event. The function in before, if
  // there is one, prepares the stores or queues just ahead of the frame.
  struct Case {
    const char* name;
    testsupport::Bytes frame;
    ReturnCode reason;  // RESULT_OK: handed on
    uint32_t detail;
    std::function<void()> before;
  };
  // The order counts: "store full" leaves the store filled, and "queue full" starts by freeing
  // those entries. Each refusal reason appears once, which the printed counters at the end rely
  // on.
  const std::vector<Case> cases{
      {"ping", good, RESULT_OK, 0, {}},
      {"too short", testsupport::Bytes(good.begin(), good.begin() + 13), PdecHandler::TC_FRAME_TOO_SHORT, 13,
       {}},
      {"header length differs", wrongLength, PdecHandler::TC_FRAME_LENGTH_MISMATCH,
       static_cast<uint32_t>(good.size() + 1), {}},
      {"first segment", testsupport::encodeTcFrame(ping, 0, 1), PdecHandler::TC_FRAME_SEGMENTED, 1, {}},
      {"packet length differs", wrongPacket, PdecHandler::TC_PACKET_LENGTH_MISMATCH,
       static_cast<uint32_t>(ping.size()), {}},
      {"store full", good, PdecHandler::TC_NOT_STORED, StorageManagerIF::STORE_FULL,
       [&] {
         // Fills the store until it refuses, and keeps the ids so that the next case can free the
         // entries.
         StoreId id = INVALID_STORE_ID;
         while (tcStore.storeData(&id, ping.data(), ping.size(), true) == RESULT_OK) {
           storeFillers.push_back(id);
         }
       }},
      {"queue full", good, PdecHandler::TC_NOT_SENT, MessageQueueIF::QUEUE_FULL,
       [&] {
         // The store needs room again, or the frame would already fail with TC_NOT_STORED and
         // never reach the full queue.
         for (StoreId id : storeFillers) tcStore.deleteData(id);
         TmTcMessage filler(INVALID_STORE_ID);
         while (sendMessageToQueue(destination.queue->getQueueId(), &filler) ==
                RESULT_OK) {
         }
       }},
  };
  uint32_t handedOn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    placeFrame(address, c.frame);
    announce(ACCEPTED, address, static_cast<uint32_t>(c.frame.size()));
    // Counted per reason, so a frame booked under the wrong reason fails the comparison after the
    // cycle.
    const uint32_t refused = handler.refusedFrames(c.reason);
    cycle();
    EXPECT_EQ(getRegister(PdecHandler::FRAME_RELEASE_OFFSET), 0u);
    std::vector<SeenEvent> seen = events();
    if (c.reason == RESULT_OK) {
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(handler.handedOnFrames(), ++handedOn);
      // Frame header, segment header and error control stay behind: the packet alone.
      EXPECT_EQ(destination.take(tcStore), ping);
      continue;
    }
    // Exactly one event per refused frame, with the reason first and the detail second.
    EXPECT_EQ(seen, (std::vector<SeenEvent>{
                        {event::getEventId(PdecHandler::INVALID_TC_FRAME), c.reason, c.detail}}));
    EXPECT_EQ(handler.refusedFrames(c.reason), refused + 1);
    EXPECT_EQ(handler.handedOnFrames(), handedOn);
  }
  // Nothing of a refused frame stays in the store.
  TmTcMessage message;
  // Takes out the filler messages of the last case. They carry INVALID_STORE_ID, so no store entry
  // belongs to them.
  while (destination.queue->receiveMessage(&message) == RESULT_OK) {
  }
  uint8_t levels[8]{};
  uint8_t count = 0;
  tcStore.reportFillLevels(levels, &count);
  // In the "queue full" case the packet was stored before sending failed, so a fill level of 0
  // shows that the handler deleted it again.
  EXPECT_EQ(levels[0], 0u);
  // The counters close the monitor printout.
  CaptureStdout capture;
  // Seven frames ran through the table and all were accepted by the decoder, but only the ping was
  // handed on; the other six were refused.
  action(PdecHandler::SHOW_MONITOR);
  EXPECT_THAT(logLines(capture.text()),
              testing::IsSupersetOf({"INFO: Frames accepted:              7",
                                     "INFO: Frames handed on:             1",
                                     "INFO: Frames too short:             1",
                                     "INFO: Packets not sent:             1"}));
}

// Reads stay inside the frame memory: the address and the ⌊L/4⌋+1 words it announces.
TEST_F(PdecHandlerTest, AddressTable) {
  start();
  const uint32_t length = 8;  // three words
  // The window holds 16384 words. A three-word frame starting at word 16381 ends on the last one,
  // 16383; starting at word 16382 it would need word 16384, which is outside.
  const uint32_t windowWords = 0x10000 / 4;
  struct Case {
    const char* name;
    uint32_t address;
    bool copied;
  };
  const Case cases[] = {
      {"base", BASE, true},
      {"below the base", BASE - 4, false},
      {"last fitting word", BASE + (windowWords - 3) * 4, true},
      {"one word past the window", BASE + (windowWords - 2) * 4, false},
      {"far away", 0xFFFFFFF0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = frameOf(length);
    // Addresses outside the window have no place in the file, so only the registers announce them.
    if (c.copied) placeFrame(c.address, bytes);
    announce(ACCEPTED, c.address, length);
    uint32_t accepted = handler.acceptedFrames();
    uint32_t dropped = handler.droppedFrames();
    CaptureStdout capture;
    cycle();
    // A dropped frame is released as well, whatever its address.
    EXPECT_EQ(getRegister(PdecHandler::FRAME_RELEASE_OFFSET), 0u);
    if (c.copied) {
      EXPECT_EQ(handler.acceptedFrames(), accepted + 1);
      EXPECT_EQ(std::vector<uint8_t>(handler.lastFrame(), handler.lastFrame() + length), bytes);
    } else {
      EXPECT_EQ(handler.droppedFrames(), dropped + 1);
      EXPECT_THAT(logLines(capture.text()),
                  Contains(HasSubstr("outside the TC frame memory")));
    }
  }
}

// The first event parameter follows from the result alone. The second follows from the reason, but
// only for results 2 and 3, the illegal frames; the row with result 0 and reason 3 expects 0
// there.
TEST_F(PdecHandlerTest, AnalysisResultAndReasonToEventParameters) {
  start();
  EventId invalid = event::getEventId(PdecHandler::INVALID_TC_FRAME);
  struct Case {
    uint32_t result;
    uint32_t reason;
    uint32_t p1;
    uint32_t p2;
    const char* warning;
  };
  const Case cases[] = {
      {0, 3, 0x5FA0, 0, "PdecHandler::checkFrameAna: Abondoned CLTU"},
      {1, 0, 0x5FA1, 0, "PdecHandler::checkFrameAna: Frame dirty"},
      {2, 5, 0x5FA2, 0x5FAA, "PdecHandler::checkFrameAna: Frame illegal for one reason"},
      {3, 4, 0x5FA2, 0x5FAB, "PdecHandler::checkFrameAna: Frame illegal for multiple reasons"},
      {4, 0, 0x5FA3, 0, "PdecHandler::checkFrameAna: AD frame discarded because of lockout"},
      {5, 1, 0x5FA3, 0, "PdecHandler::checkFrameAna: AD frame discarded because of wait"},
      {6, 0, 0x5FA5, 0, "PdecHandler::checkFrameAna: AD frame discarded because N(S) or V(R)"},
      {2, 0, 0x5FA2, 0x5FA6, nullptr},
      {2, 1, 0x5FA2, 0x5FA7, nullptr},
      {2, 2, 0x5FA2, 0x5FA8, nullptr},
      {2, 3, 0x5FA2, 0x5FA9, nullptr},
      {2, 6, 0x5FA2, 0x5FAC, nullptr},
      {2, 7, 0x5FA2, 0x5FAE, nullptr},
  };
  // Empties the listener, so the first case compares only its own event.
  events();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << " " << c.reason);
    // Result 2 with reason 5 gives 0x2A000000, for example. Bit 31 stays clear for all rows, so
    // the handler takes each as a new frame.
    announce((c.result << 28) | (c.reason << 25), BASE, 4);
    CaptureStdout capture;
    cycle();
    EXPECT_EQ(events(), (std::vector<SeenEvent>{{invalid, c.p1, c.p2}}));
    std::vector<std::string> lines = logLines(capture.text());
    // Rows without a text check the event parameters only.
    if (c.warning != nullptr) {
      EXPECT_THAT(lines, Contains(std::string("WARNING: ") + c.warning));
    }
    // Nothing is copied or released for a frame that was not accepted.
    EXPECT_EQ(getRegister(PdecHandler::FRAME_RELEASE_OFFSET), RELEASE_PRESET);
  }
  announce((2u << 28) | (5u << 25), BASE, 4);
  CaptureStdout capture;
  cycle();
  // The reason is logged in a line of its own besides the warning. The blank at the end is part of
  // the text compared.
  EXPECT_THAT(logLines(capture.text()),
              Contains("INFO: PdecHandler::handleIReason: VC identifier bit 0 to 4 did not "
                       "match "));
  EXPECT_EQ(handler.acceptedFrames(), 0u);
}

TEST_F(PdecHandlerTest, FarWithBit31SetIsNotHandledButLocksAre) {
  start();
  // The result field still says accepted, so bit 31 alone must keep the handler from copying and
  // releasing.
  announce(0x80000000 | ACCEPTED, BASE, 4);
  setRegister(PdecHandler::CLCW_OFFSET, 0x4000);  // carrier, no bit lock
  cycle();
  EXPECT_EQ(handler.acceptedFrames(), 0u);
  EXPECT_EQ(getRegister(PdecHandler::FRAME_RELEASE_OFFSET), RELEASE_PRESET);
  EXPECT_EQ(events(),
            (std::vector<SeenEvent>{{event::getEventId(PdecHandler::CARRIER_LOCK), 0, 0}}));
}

TEST_F(PdecHandlerTest, LockEdgesRaiseOneEventPerChange) {
  start();
  const EventId carrier = event::getEventId(PdecHandler::CARRIER_LOCK);
  const EventId bitLock = event::getEventId(PdecHandler::BIT_LOCK_PDEC);
  const EventId lostCarrier = event::getEventId(PdecHandler::LOST_CARRIER_LOCK_PDEC);
  const EventId lostBit = event::getEventId(PdecHandler::LOST_BIT_LOCK_PDEC);
  struct Step {
    uint32_t clcw;
    std::vector<SeenEvent> expected;
  };
  // Each row is judged against the CLCW of the row before, so rows cannot be moved alone. From
  // 0x4000 to 0x8000 the carrier goes and the bit lock comes in one cycle, which gives two events,
  // the carrier's first. The first row has no events because the handler starts out with no lock
  // assumed.
  const Step steps[] = {
      {LOCKS_NONE, {}},
      {0x0000, {{carrier, 0, 0}, {bitLock, 0, 0}}},
      {0x0000, {}},
      {0x4000, {{lostBit, 0, 0}}},
      {0x8000, {{lostCarrier, 0, 0}, {bitLock, 0, 0}}},
      {0x8000, {}},
      {LOCKS_NONE, {{lostBit, 0, 0}}},
      // Other CLCW bits change nothing.
      {0xFFFF3FFF, {{carrier, 0, 0}, {bitLock, 0, 0}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.clcw);
    setRegister(PdecHandler::CLCW_OFFSET, step.clcw);
    cycle();
    EXPECT_EQ(events(), step.expected);
  }
}

TEST_F(PdecHandlerTest, ActionsPrintClcwAndMonitor) {
  start();
  // The fields run from the top: bit 31 is the type 1, bits 26 to 28 the status 2, bits 24 and 25
  // the COP 2, bits 18 to 23 the channel 0x33. In the lower half 0x4A05, bit 14 is no bit lock,
  // bit 11 retransmit, bits 9 and 10 the FARM B count 1, and the low byte the value 5.
  setRegister(PdecHandler::CLCW_OFFSET, 0x8ACD4A05);
  // Sets the lowest status, TC0, to 1, which prints as active; 0 prints as inactive.
  setRegister(PdecHandler::MONITOR_OFFSET, 0x1);
  CaptureStdout capture;
  EXPECT_EQ(action(PdecHandler::SHOW_CLCW),
            std::make_pair(ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS, uint32_t{0x3303}));
  EXPECT_EQ(action(PdecHandler::SHOW_MONITOR),
            std::make_pair(ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS, uint32_t{0x3303}));
  std::vector<std::string> lines = logLines(capture.text());
  const std::vector<std::string> expected{
      "INFO: CLCW type:                    0x1",
      "INFO: CLCW version no:              0x0",
      "INFO: CLCW status:                  0x2",
      "INFO: CLCW COP:                     0x2",
      "INFO: CLCW virtual channel ID:      0x33",
      "INFO: CLCW no RF:                   0x0",
      "INFO: CLCW no bit lock:             0x1",
      "INFO: CLCW lockout flag:            0x0",
      "INFO: CLCW wait flag:               0x0",
      "INFO: CLCW retransmit flag:         0x1",
      "INFO: CLCW FARM B count:            0x1",
      "INFO: CLCW rep value:               0x5",
      "INFO: TC0 status:                   active",
      "INFO: TC1 status:                   inactive",
      "INFO: TC2 status:                   inactive",
      "INFO: TC3 status:                   inactive",
      "INFO: TC4 status:                   inactive",
      "INFO: TC5 status:                   inactive",
      "INFO: Start sequence lock:          0",
  };
  // The lock events of the cycles come between; only the printout is compared.
  std::vector<std::string> printed;
  // The filter keeps the order of the lines, so the comparison also checks that they come in the
  // expected sequence. The monitor's frame counters match none of the three patterns and are left
  // out.
  for (const std::string& line : lines) {
    if (line.find("CLCW") != std::string::npos || line.find("status:") != std::string::npos ||
        line.find("Start sequence") != std::string::npos) {
      printed.push_back(line);
    }
  }
  EXPECT_EQ(printed, expected);
  CaptureStdout other;
  // An action id the handler does not know is answered with a step failure. The exact comparison
  // of the log below shows that neither this nor status 2 prints a line; only status 3 does.
  EXPECT_EQ(action(2), std::make_pair(ActionMessage::ACTION_REPLY_STEP_FAILURE, uint32_t{0x5FB0}));
  EXPECT_EQ(PdecHandler::getMonStatusString(2), "timed out");
  EXPECT_EQ(PdecHandler::getMonStatusString(3), "");
  EXPECT_EQ(logLines(other.text()),
            (std::vector<std::string>{"WARNING: PdecHandler::getMonStatusString: Invalid status"}));
}

TEST_F(PdecHandlerTest, CommandsNobodyTakesAreClearedAndRejected) {
  start();
  StoreId raw = INVALID_STORE_ID;
  uint8_t bytes[2] = {1, 2};
  ASSERT_EQ(ipcStore.storeData(&raw, bytes, sizeof(bytes)), RESULT_OK);
  CommandMessage command;
  // The message carries a store id, and with it the duty to free the entry. A handler that only
  // rejected the command would leak the two bytes' entry, hence the check with hasEntry at the
  // end.
  DeviceHandlerMessage::setDeviceHandlerRawCommandMessage(&command, raw);
  commander->sendFrom(handler.getCommandQueueId(), &command, commander->getQueueId());
  handler.performOperation();
  CommandMessage reply;
  ASSERT_EQ(commander->receiveMessage(&reply), RESULT_OK);
  EXPECT_EQ(reply.getRejectionReason(), CommandMessageIF::COMMAND_UNKNOWN);
  EXPECT_FALSE(ipcStore.hasEntry(raw));
}

// A missing window: initialisation fails, the reset stays low, and neither cycles nor actions
// touch anything.
TEST(PdecHandlerWithoutWindows, FailsCleanly) {
  // Built without the fixture, because each case needs its own device paths and one case must run
  // with no CCSDS_HANDLER object at all.
  SpaceLinkRig rig;
  PoolManager tcStore{objects::TC_STORE, PoolConfiguration{{4, 64}}};
  PoolManager ipcStore{objects::IPC_STORE, PoolConfiguration{{8, 16}}};
  EventManager eventManager{objects::EVENT_MANAGER};
  struct Case {
    const char* name;
    const char* config;
    const char* ram;
    const char* registers;
    bool destination;
    const char* error;
  };
  // The rows replace one device path each by one that cannot be opened, or leave out the
  // destination. All must end in the same return code; the log text is checked only where a row
  // gives one.
  const Case cases[] = {
      {"no frame memory", "/dev/uio2", "/dev/uio9", "/dev/uio0", true, nullptr},
      {"no registers", "/dev/uio2", "/dev/uio3", "/dev/uio8", true, nullptr},
      {"no destination", "/dev/uio2", "/dev/uio3", "/dev/uio0", false,
       "ERROR: PdecHandler::initialize: Invalid tc destination specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TcDestination> destination;
    // Declared before the handler, so it outlives it within the case.
    if (c.destination) destination = std::make_unique<TcDestination>(objects::CCSDS_HANDLER);
    PdecHandler handler{objects::PDEC_HANDLER, objects::CCSDS_HANDLER, &rig.gpio,
                        gpioIds::PDEC_RESET,   c.config,              c.ram,
                        c.registers};
    CaptureStdout capture;
    EXPECT_EQ(handler.initialize(), ObjectManagerIF::OBJECT_MISSING);
    if (c.error != nullptr) {
      EXPECT_THAT(logLines(capture.text()), Contains(c.error));
    }
    EXPECT_EQ(rig.level("pdec_reset"), 0);
    // Covers the first cycle, which would read the FAR, and the later ones, which would handle
    // frames and locks. Each reports RESULT_OK even though initialisation failed.
    for (int i = 0; i < 3; i++) EXPECT_EQ(handler.performOperation(), RESULT_OK);
    MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(5);
    StoreId storeId = INVALID_STORE_ID;
    ipcStore.storeData(&storeId, nullptr, 0);
    CommandMessage command;
    ActionMessage::setCommand(&command, PdecHandler::SHOW_CLCW, storeId);
    commander->sendFrom(handler.getCommandQueueId(), &command, commander->getQueueId());
    // The command queue still works after a failed initialisation, so the sender gets a failure
    // reply instead of waiting in vain.
    handler.performOperation();
    CommandMessage reply;
    ASSERT_EQ(commander->receiveMessage(&reply), RESULT_OK);
    EXPECT_EQ(reply.getCommandId(), ActionMessage::ACTION_REPLY_STEP_FAILURE);
    EXPECT_EQ(ActionMessage::getReturnCode(&reply), ObjectManagerIF::OBJECT_MISSING);
    // The parameter entry is freed although the action was refused.
    EXPECT_FALSE(ipcStore.hasEntry(storeId));
    // The direct call, without a queue or a sender, must be refused for the same reason as the one
    // sent by message.
    EXPECT_EQ(handler.executeActionCommand(PdecHandler::SHOW_MONITOR, NO_QUEUE, nullptr, 0),
              ObjectManagerIF::OBJECT_MISSING);
    QueueFactory::singleton()->destroyMessageQueue(commander);
  }
}
