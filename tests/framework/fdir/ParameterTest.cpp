/*
 * Tests parameter access in two layers: the wrapper, which views an owner's memory or a big-endian
 * stream, and the helper, which serves dump and load messages with it. In the helper tests a
 * ground queue sends a command, the owner's handleQueue passes it to the helper, the helper gets a
 * view through fetchParameter, and the reply returns to ground. Load values and dump replies
 * travel through the IPC store, so the fixture demands an empty store after each test. Refusals
 * are judged by their code, by untouched targets and in places by the exact log line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/parameters/ParameterHelper.h"
#include "framework/fdir/parameters/ParameterMessage.h"
#include "framework/fdir/parameters/ParameterWrapper.h"
#include "tests/framework/fdir/FdirTestSupport.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using fdirtest::consume;
using fdirtest::drain;
using fdirtest::storeIsEmpty;
using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;
using W = ParameterWrapper;

namespace {

// The domain is the top byte of a parameter id, so the literal 0x03000000 used further down means
// this domain, unique id 0, index 0.
constexpr uint8_t DOMAIN_ID = 3;

std::vector<uint8_t> serialised(const ParameterWrapper& wrapper, ByteOrder order = ByteOrder::BIG) {
  // The buffer has exactly the announced length, so output longer than serializedLength() fails.
  // Cutting it to the written size makes output that is too short visible to the caller's
  // comparison.
  std::vector<uint8_t> bytes(wrapper.serializedLength());
  size_t written = 0;
  EXPECT_EQ(wrapper.serialize(bytes.data(), &written, bytes.size(), order), RESULT_OK);
  bytes.resize(written);
  return bytes;
}

// Temporaries cannot be viewed: the wrapper would point at memory that is gone.
template <typename T>
concept Viewable = requires(ParameterWrapper w, T&& value) {
  // Forwarding keeps the value category: a plain int32_t is tried as a temporary, int32_t& as a
  // named variable. The const variable must stay accepted, since read-only parameters depend on
  // it.
  w.set(std::forward<T>(value));
};
static_assert(!Viewable<int32_t>);
static_assert(Viewable<int32_t&>);
static_assert(Viewable<const int32_t&>);

// --- ParameterWrapper -------------------------------------------------------------------------

TEST(ParameterWrapperTest, StreamViewNeedsEnoughBytesAndAKnownType) {
  const uint8_t bytes[8] = {};
  ParameterWrapper wrapper;
  // 2 x 2 elements of two bytes need 8 bytes, and 7 are offered.
  EXPECT_EQ(wrapper.set(Type::UINT16_T, 2, 2, bytes, 7), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  // The refused call still records type and dimensions, hence a data size of 8, but it keeps no
  // stream.
  EXPECT_EQ(wrapper.dataSize(), 8u);
  EXPECT_FALSE(wrapper.viewsStream());
  EXPECT_EQ(wrapper.set(Type::UNKNOWN_TYPE, 2, 2, bytes, 8), W::PARAMETER_TYPE_UNKNOWN);
  EXPECT_EQ(wrapper.set(Type::UINT16_T, 2, 2, nullptr, 8), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  // Extra bytes are no concern of the view.
  EXPECT_EQ(wrapper.set(Type::UINT16_T, 1, 3, bytes, 8), RESULT_OK);
  EXPECT_TRUE(wrapper.viewsStream());
  // A refused view has no data to copy from.
  EXPECT_EQ(wrapper.set(Type::UINT16_T, 2, 2, bytes, 2), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  int16_t target = 0;
  ParameterWrapper owner;
  owner.set(target);
  EXPECT_EQ(owner.copyFrom(&wrapper, 0), W::PARAMETER_SOURCE_MISSING);
}

// Each element type is read from the stream big-endian and stored in host order.
TEST(ParameterWrapperTest, StreamElementsBecomeHostValues) {
  // The first byte has its top bit set, so the signed types must come out negative, and the
  // distinct bytes reveal a wrong order.
  const uint8_t stream[8] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // The element type follows from the variable passed in, and the view gets just the sizeof(T)
  // bytes it needs: two for u16, eight for d.
  auto load = [&](auto& value) {
    using T = std::remove_reference_t<decltype(value)>;
    ParameterWrapper source;
    EXPECT_EQ(source.set(Type::of<T>(), 1, 1, stream, sizeof(T)), RESULT_OK);
    ParameterWrapper target;
    target.set(value);
    EXPECT_EQ(target.copyFrom(&source, 0), RESULT_OK);
  };
  uint8_t u8 = 0;
  int8_t i8 = 0;
  uint16_t u16 = 0;
  int16_t i16 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  float f = 0;
  double d = 0;
  load(u8);
  load(i8);
  load(u16);
  load(i16);
  load(u32);
  load(i32);
  load(f);
  load(d);
  EXPECT_EQ(u8, 0x81);
  EXPECT_EQ(i8, static_cast<int8_t>(0x81));
  EXPECT_EQ(u16, 0x8102);
  EXPECT_EQ(i16, static_cast<int16_t>(0x8102));
  EXPECT_EQ(u32, 0x81020304u);
  EXPECT_EQ(i32, static_cast<int32_t>(0x81020304u));
  uint32_t fBits = 0;
  // The floating-point results are compared as bit patterns, which shows the byte order exactly
  // and needs no decimal value for these odd numbers.
  std::memcpy(&fBits, &f, 4);
  EXPECT_EQ(fBits, 0x81020304u);
  uint64_t dBits = 0;
  std::memcpy(&dBits, &d, 8);
  EXPECT_EQ(dBits, 0x8102030405060708ull);
}

// The first element of a stream (big-endian) or of the owner's memory, and the refusals.
TEST(ParameterWrapperTest, ReadFirstGivesTheFirstElementInHostOrder) {
  // Two big-endian doubles, 60.0 and 61.0, so reading the wrong element would show.
  const uint8_t two[16] = {0x40, 0x4E, 0, 0, 0, 0, 0, 0, 0x40, 0x4E, 0x80, 0, 0, 0, 0, 0};
  ParameterWrapper stream;
  ASSERT_EQ(stream.set(Type::DOUBLE, 1, 2, two, sizeof(two)), RESULT_OK);
  double value = 0;
  EXPECT_EQ(stream.readFirst(&value), RESULT_OK);
  EXPECT_EQ(value, 60.0);
  double member = 2.5;
  ParameterWrapper view;
  view.set(member);
  EXPECT_EQ(view.readFirst(&value), RESULT_OK);
  EXPECT_EQ(value, 2.5);

  ParameterWrapper empty;
  float asFloat = 0;
  ParameterWrapper noRows;
  // Zero rows need no bytes, so set accepts the view; only readFirst objects, as there is no first
  // element.
  ASSERT_EQ(noRows.set(Type::DOUBLE, 0, 1, two, sizeof(two)), RESULT_OK);
  EXPECT_EQ(empty.readFirst(&value), W::PARAMETER_DATA_MISSING);
  EXPECT_EQ(stream.readFirst(&asFloat), W::PARAMETER_TYPE_DIFFERS);
  EXPECT_EQ(noRows.readFirst(&value), W::PARAMETER_NO_ELEMENTS);
  // The three refusals left the output alone: it still holds the 2.5 read from the member.
  EXPECT_EQ(value, 2.5);
}

// The checks of copyFrom in their order, each with its line.
TEST(ParameterWrapperTest, CopyFromRefusals) {
  int32_t writable = 0;
  const int32_t readOnly = 0;
  uint16_t otherType = 0;
  int32_t emptyMatrix[1][1] = {};
  const uint8_t stream[4] = {0, 0, 0, 1};
  ParameterWrapper source;
  ASSERT_EQ(source.set(Type::INT32_T, 1, 1, stream, 4), RESULT_OK);
  ParameterWrapper none;

  ParameterWrapper toReadOnly;
  toReadOnly.set(readOnly);
  ParameterWrapper toWritable;
  toWritable.set(writable);
  ParameterWrapper toOtherType;
  toOtherType.set(otherType);
  ParameterWrapper toEmpty;
  toEmpty.setMatrix(emptyMatrix);
  ParameterWrapper zeroSource;
  ASSERT_EQ(zeroSource.set(Type::INT32_T, 0, 0, stream, 4), RESULT_OK);

  struct Case {
    ParameterWrapper* target;
    const ParameterWrapper* from;
    ReturnCode code;
    const char* line;
  };
  // The log lines are compared in full, spelling included, so a change of wording in copyFrom has
  // to be repeated here. Each case expects exactly one line.
  const Case cases[] = {
      {&none, &source, W::PARAMETER_TARGET_NOT_WRITABLE,
       "WARNING: ParameterWrapper::copyFrom: Called on read-only variable or data pointer not "
       "set"},
      {&toReadOnly, &source, W::PARAMETER_TARGET_NOT_WRITABLE,
       "WARNING: ParameterWrapper::copyFrom: Called on read-only variable or data pointer not "
       "set"},
      {&toWritable, &none, W::PARAMETER_SOURCE_MISSING,
       "WARNING: ParameterWrapper::copyFrom: Source not set"},
      {&toWritable, nullptr, W::PARAMETER_SOURCE_MISSING,
       "WARNING: ParameterWrapper::copyFrom: Source not set"},
      {&toOtherType, &source, W::PARAMETER_TYPE_DIFFERS,
       "WARNING: ParameterWrapper::copyFrom: Datatype missmatch"},
  };
  for (const Case& c : cases) {
    CaptureStdout capture;
    EXPECT_EQ(c.target->copyFrom(c.from, 0), c.code);
    capture.stop();
    EXPECT_EQ(logMessagesWithLevel(capture.text()), std::vector<std::string>{c.line});
  }
  // Checked after the loop, so it covers all refused copies at once.
  EXPECT_EQ(writable, 0);
  EXPECT_EQ(otherType, 0);
  // An empty source copies nothing and is fine.
  EXPECT_EQ(toEmpty.copyFrom(&zeroSource, 0), RESULT_OK);
}

// Where a source matrix lands in a 3 x 3 target, and where it no longer fits.
TEST(ParameterWrapperTest, StartIndexPlacesTheSourceMatrix) {
  struct Case {
    uint8_t rows;
    uint8_t columns;
    // Counts elements row by row: in the 3 x 3 target, index 5 is row 1, column 2.
    uint16_t index;
    ReturnCode code;
    std::vector<int> written;  // linear indices written
  };
  // The index names the top left corner of the source. 2 x 2 at 4 starts in row 1, column 1 and
  // fills 4, 5, 7 and 8. At 5 it would need a fourth column, at 6 a fourth row. The 1 x 4 source
  // has fewer elements than the target and is refused all the same, because rows do not wrap.
  const Case cases[] = {
      {1, 1, 5, RESULT_OK, {5}},
      {1, 1, 8, RESULT_OK, {8}},
      {1, 1, 9, W::PARAMETER_DOES_NOT_FIT, {}},
      {1, 1, 0xFFFF, W::PARAMETER_DOES_NOT_FIT, {}},
      {2, 2, 4, RESULT_OK, {4, 5, 7, 8}},
      {2, 2, 5, W::PARAMETER_DOES_NOT_FIT, {}},
      {2, 2, 6, W::PARAMETER_DOES_NOT_FIT, {}},
      {3, 3, 0, RESULT_OK, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {1, 3, 3, RESULT_OK, {3, 4, 5}},
      {1, 4, 0, W::PARAMETER_DOES_NOT_FIT, {}},
      {4, 1, 0, W::PARAMETER_DOES_NOT_FIT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " at " +
                 std::to_string(c.index));
    std::vector<uint8_t> stream(static_cast<size_t>(c.rows) * c.columns * 2);
    for (size_t i = 0; i < stream.size() / 2; i++) {
      // Element i is 0x1000 + i + 1 in big-endian form. It is never 0, so a written cell differs
      // from an untouched one, and swapped bytes would show.
      stream[2 * i] = 0x10;
      stream[2 * i + 1] = static_cast<uint8_t>(i + 1);
    }
    ParameterWrapper source;
    ASSERT_EQ(source.set(Type::INT16_T, c.rows, c.columns, stream.data(), stream.size()),
              RESULT_OK);
    int16_t matrix[3][3] = {};
    ParameterWrapper target;
    target.setMatrix(matrix);
    EXPECT_EQ(target.copyFrom(&source, c.index), c.code);
    // Cells not listed must stay 0. For a refused case that means all nine, so a copy that stops
    // halfway fails too.
    std::vector<int16_t> expected(9, 0);
    for (size_t i = 0; i < c.written.size(); i++) {
      expected[c.written[i]] = static_cast<int16_t>(0x1000 + i + 1);
    }
    EXPECT_EQ(std::vector<int16_t>(&matrix[0][0], &matrix[0][0] + 9), expected);
  }
}

TEST(ParameterWrapperTest, SerialisedLayoutInBothOrders) {
  uint16_t vector[3] = {0x0102, 0x0304, 0xA0B0};
  ParameterWrapper wrapper;
  wrapper.setVector(vector);
  EXPECT_EQ(wrapper.serializedLength(), 4u + 6u);
  // The header is four single bytes: two type codes, columns, rows. The requested byte order
  // therefore affects only the elements behind it, as the little-endian case shows.
  EXPECT_EQ(serialised(wrapper),
            (std::vector<uint8_t>{3, 12, 3, 1, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0}));
  EXPECT_EQ(serialised(wrapper, ByteOrder::LITTLE),
            (std::vector<uint8_t>{3, 12, 3, 1, 0x02, 0x01, 0x04, 0x03, 0xB0, 0xA0}));
  // A stream view serialises its big-endian bytes unchanged.
  const uint8_t stream[4] = {0x11, 0x22, 0x33, 0x44};
  ParameterWrapper view;
  ASSERT_EQ(view.set(Type::UINT16_T, 2, 1, stream, 4), RESULT_OK);
  // set takes rows before columns, but the header has columns first: 2 rows and 1 column appear as
  // 1, 2.
  EXPECT_EQ(serialised(view), (std::vector<uint8_t>{3, 12, 1, 2, 0x11, 0x22, 0x33, 0x44}));
  const double constant = 1.0;
  ParameterWrapper readOnly;
  readOnly.set(constant);
  // 1.0 as a big-endian double starts with 0x3F 0xF0. Being read-only does not hinder serialising.
  EXPECT_EQ(serialised(readOnly), (std::vector<uint8_t>{5, 2, 1, 1, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST(ParameterWrapperTest, SerialisationFailures) {
  uint32_t value = 0x01020304;
  ParameterWrapper wrapper;
  wrapper.set(value);
  uint8_t buffer[16] = {};
  struct Case {
    size_t maxSize;
    ReturnCode code;
    size_t written;
  };
  // The value needs 4 header and 4 data bytes. With room for 3, three header bytes are written;
  // with room for 7 the header fits but the element does not, and no part of it is written. The
  // written count tells how far serialising got.
  const Case cases[] = {{3, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT, 3},
                        {7, SerializeIF::SERIALIZE_BUFFER_TOO_SHORT, 4},
                        {8, RESULT_OK, 8}};
  for (const Case& c : cases) {
    size_t written = 0;
    EXPECT_EQ(wrapper.serialize(buffer, &written, c.maxSize), c.code);
    EXPECT_EQ(written, c.written);
  }
  ParameterWrapper empty;
  size_t written = 0;
  EXPECT_EQ(empty.serialize(buffer, &written, sizeof(buffer)), W::PARAMETER_DATA_MISSING);
  // The header goes out before the missing data is noticed, so a failed call can still have
  // advanced the count.
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(empty.serializedLength(), 4u);
}

TEST(ParameterWrapperTest, DeserialisingCopiesIntoTheOwnersMemory) {
  int16_t matrix[2][3] = {};
  ParameterWrapper wrapper;
  wrapper.setMatrix(matrix);
  // 1 x 2 int16 values, then a trailing byte that is not part of the wrapper.
  const uint8_t bytes[] = {4, 12, 2, 1, 0xFF, 0xFE, 0x00, 0x07, 0x99};
  const uint8_t* cursor = bytes;
  size_t size = sizeof(bytes);
  // Start index 4 in the 2 x 3 matrix is row 1, column 1, so the two values fill the end of the
  // last row. They are read big-endian although LITTLE is passed: 0xFF 0xFE gives -2, where
  // swapped bytes would give -257.
  EXPECT_EQ(wrapper.deserialize(&cursor, &size, ByteOrder::LITTLE, 4), RESULT_OK);
  // Of 9 bytes, 4 header and 4 data bytes are used. Cursor and remaining size move together, so a
  // caller can go on reading behind the wrapper.
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(cursor, bytes + 8);
  EXPECT_EQ(matrix[1][1], -2);
  EXPECT_EQ(matrix[1][2], 7);
  EXPECT_EQ(matrix[0][0], 0);
  // Round trip through the SerializeIF form.
  int16_t copy[2][3] = {};
  ParameterWrapper other;
  other.setMatrix(copy);
  std::vector<uint8_t> image = serialised(wrapper);
  size_t consumed = 0;
  // This overload counts consumed bytes upwards instead of moving a cursor. The image holds the
  // whole matrix: 4 header bytes and 6 elements of 2 bytes, 16 in all.
  EXPECT_EQ(other.deserialize(image.data(), &consumed, image.size()), RESULT_OK);
  EXPECT_EQ(consumed, image.size());
  EXPECT_EQ(std::memcmp(copy, matrix, sizeof(copy)), 0);
}

TEST(ParameterWrapperTest, DeserialisingShortOrMismatchedInputIsRefused) {
  int16_t value = 0x55;
  ParameterWrapper wrapper;
  wrapper.set(value);
  struct Case {
    std::vector<uint8_t> bytes;
    ReturnCode code;
  };
  // The first three inputs end within the header, the next three within the data: 2 x 2 needs 8
  // bytes and has 6, 255 x 255 would need 130050. The last three are long enough and fail on an
  // unknown type, on unsigned data for a signed target, and on two columns for a single value.
  const Case cases[] = {
      {{}, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {{4}, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {{4, 12, 1}, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {{4, 12, 1, 1, 0x00}, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {{4, 12, 2, 2, 0, 1, 0, 2, 0, 3}, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {{4, 12, 255, 255, 0, 1}, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {{9, 9, 1, 1, 0, 1}, W::PARAMETER_TYPE_UNKNOWN},
      {{3, 12, 1, 1, 0, 1}, W::PARAMETER_TYPE_DIFFERS},
      {{4, 12, 2, 1, 0, 1, 0, 2}, W::PARAMETER_DOES_NOT_FIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    // Set anew for each case, because deserialize may move both.
    const uint8_t* cursor = c.bytes.data();
    size_t size = c.bytes.size();
    ReturnCode result = RESULT_OK;
    {
      CaptureStdout quiet;
      result = wrapper.deserialize(&cursor, &size, ByteOrder::BIG);
    }
    EXPECT_EQ(result, c.code);
  }
  // 0x55 is not a value any input carries, so an unwanted write by one of the refused cases would
  // show.
  EXPECT_EQ(value, 0x55);
}

// --- ParameterHelper --------------------------------------------------------------------------

// Serves domain 3: 0 an int32, 1 a 3 x 3 uint8 matrix, 2 a read-only float, 3 a wrapper it
// forgets to point anywhere.
class ParameterOwner : public SystemObject, public ReceivesParameterMessagesIF {
 public:
  // The helper is only constructed here; its initialize() is left to the test, so that the case
  // without an IPC store can be tried as well.
  ParameterOwner()
      : SystemObject(0x44000201),
        queue(QueueFactory::singleton()->newMessageQueue(10)),
        helper(this) {}
  ~ParameterOwner() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  ReturnCode fetchParameter(uint8_t domainId, uint8_t uniqueId, ParameterWrapper* wrapper,
                            const ParameterWrapper* /*newValues*/,
                            uint16_t /*startAtIndex*/) override {
    // Counted before any check, so refused requests count too, and 0 proves that the owner was
    // never asked.
    fetches++;
    if (domainId != DOMAIN_ID) {
      return PARAMETER_DOMAIN_UNKNOWN;
    }
    switch (uniqueId) {
      case 0:
        // The wrapper is pointed at the member itself, so a load writes straight into it. The
        // start index is ignored here; whether the values fit is left to the wrapper's copy.
        wrapper->set(counter);
        return RESULT_OK;
      case 1:
        wrapper->setMatrix(matrix);
        return RESULT_OK;
      case 2:
        wrapper->set(limit);
        return RESULT_OK;
      case 3:
        // Success with an unset wrapper: the helper has to notice by itself that there is nothing
        // to dump.
        return RESULT_OK;
      default:
        return PARAMETER_UNIQUE_ID_UNKNOWN;
    }
  }
  void handleQueue() {
    CommandMessage message;
    while (queue->receiveMessage(&message) == RESULT_OK) {
      // A message the helper does not take still belongs to this receiver, which has to clear it
      // so that attached store data is freed.
      if (helper.handleParameterMessage(&message) != RESULT_OK) {
        message.clearCommand();
      }
    }
  }

  MessageQueueIF* queue;
  ParameterHelper helper;
  int32_t counter = -5;
  uint8_t matrix[3][3] = {};
  // Being const is what makes the wrapper treat it as read-only.
  const float limit = 2.5f;
  int fetches = 0;
};

class ParameterHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(owner.helper.initialize(), RESULT_OK); }
  // Data left in the store fails the test here even if all its own checks passed. The queues are
  // emptied first, so no message is left for the next test.
  void TearDown() override {
    drain(owner.queue);
    drain(ground);
    EXPECT_TRUE(storeIsEmpty(ipc));
  }
  ~ParameterHelperTest() override { QueueFactory::singleton()->destroyMessageQueue(ground); }

  void send(CommandMessage& message) {
    // The ground queue is named as sender, since replies go back to the sender of a command.
    ASSERT_EQ(ground->sendFrom(owner.getCommandQueueId(), &message, ground->getQueueId()),
              RESULT_OK);
  }
  void dump(ParameterId id) {
    CommandMessage command;
    ParameterMessage::setParameterDumpCommand(&command, id);
    send(command);
  }
  // The values go into the IPC store, and the message carries only their store id, the type codes
  // and the dimensions. They must be given big-endian.
  void load(ParameterId id, Type type, uint8_t rows, uint8_t columns,
            const std::vector<uint8_t>& values) {
    uint8_t ptc = 0;
    uint8_t pfc = 0;
    type.getPtcPfc(&ptc, &pfc);
    CommandMessage command;
    ParameterMessage::setParameterLoadCommand(&command, id, fdirtest::store(ipc, values), ptc, pfc,
                                              rows, columns);
    send(command);
  }
  // The one reply of the owner: the dump reply's bytes, or empty for a rejection (with code).
  std::vector<uint8_t> oneReply(ParameterId expectedId, ReturnCode* rejection = nullptr) {
    std::vector<CommandMessage> replies = drain(ground);
    EXPECT_EQ(replies.size(), 1u);
    // The expectation above does not stop the test, so without this return replies[0] would be
    // read from an empty list.
    if (replies.size() != 1) {
      return {};
    }
    EXPECT_EQ(replies[0].getSenderId(), owner.getCommandQueueId());
    if (replies[0].getCommandId() == CommandMessageIF::REPLY_REJECTED) {
      CommandId rejected = 0;
      ReturnCode reason = replies[0].getRejectionReason(&rejected);
      if (rejection != nullptr) {
        *rejection = reason;
      }
      // Kept in the fixture so that a test can check which command was refused. The expected
      // parameter id is not compared for a rejection.
      last_rejected = rejected;
      return {};
    }
    EXPECT_EQ(replies[0].getCommandId(), ParameterMessage::PARAMETER_REPLY_DUMP);
    EXPECT_EQ(ParameterMessage::getParameterId(&replies[0]), expectedId);
    // The receiver of a dump reply owns its stored data; consume takes it out of the store, as
    // TearDown demands.
    return consume(ipc, ParameterMessage::getStoreId(&replies[0]));
  }

  // Declared before the owner, so the store exists before the helper looks it up in SetUp and
  // outlives the owner.
  PoolManager ipc{objects::IPC_STORE, fdirtest::smallIpcConfig()};
  ParameterOwner owner;
  MessageQueueIF* ground = QueueFactory::singleton()->newMessageQueue(10);
  CommandId last_rejected = 0;
};

TEST_F(ParameterHelperTest, MessageFieldsRoundTrip) {
  CommandMessage message;
  // 77 is merely carried as a store id; this message is neither sent nor cleared, so no entry has
  // to exist.
  ParameterMessage::setParameterLoadCommand(&message, 0x03010005, 77, 3, 14, 2, 9);
  EXPECT_EQ(message.getCommandId(), 0x0A01);
  // Type codes, rows and columns take one byte each: 3, 14, 2, 9 become 0x03, 0x0E, 0x02, 0x09.
  EXPECT_EQ(message.getParameter3(), 0x030E0209u);
  ParameterId id = 0;
  uint8_t ptc = 0, pfc = 0, rows = 0, columns = 0;
  EXPECT_EQ(ParameterMessage::getParameterLoadCommand(&message, &id, &ptc, &pfc, &rows, &columns),
            77u);
  EXPECT_EQ(id, 0x03010005u);
  // In 0x03010005 the top byte is the domain, the next one the unique id, and the lower 16 bits
  // are the index.
  EXPECT_EQ(HasParametersIF::getDomain(id), 3);
  EXPECT_EQ(HasParametersIF::getUniqueIdentifierId(id), 1);
  EXPECT_EQ(HasParametersIF::getIndex(id), 5);
  EXPECT_EQ(HasParametersIF::getFullParameterId(3, 1, 5), id);
  EXPECT_EQ((std::vector<uint8_t>{ptc, pfc, rows, columns}), (std::vector<uint8_t>{3, 14, 2, 9}));
}

TEST_F(ParameterHelperTest, DumpRepliesWithTheSerialisedParameter) {
  ParameterId id = HasParametersIF::getFullParameterId(DOMAIN_ID, 0, 0);
  dump(id);
  owner.handleQueue();
  // The counter starts at -5, which is 0xFFFFFFFB as a 32-bit value.
  EXPECT_EQ(oneReply(id), (std::vector<uint8_t>{4, 14, 1, 1, 0xFF, 0xFF, 0xFF, 0xFB}));
  // A read-only value can be dumped.
  id = HasParametersIF::getFullParameterId(DOMAIN_ID, 2, 0);
  dump(id);
  owner.handleQueue();
  // 2.5 as a float is 0x40200000.
  EXPECT_EQ(oneReply(id), (std::vector<uint8_t>{5, 1, 1, 1, 0x40, 0x20, 0, 0}));
}

// Every refused command is answered with a rejection carrying the reason and the command.
TEST_F(ParameterHelperTest, RefusedCommandsAreRejectedAndFreed) {
  struct Case {
    const char* name;
    // Dump cases use only the id fields; type, dimensions and values count for loads alone.
    bool isLoad;
    uint8_t domain;
    uint8_t unique;
    uint16_t index;
    Type type;
    uint8_t rows;
    uint8_t columns;
    std::vector<uint8_t> values;
    ReturnCode reason;
  };
  // The helper is stricter than ParameterWrapper::set, which accepts surplus bytes: five bytes for
  // one int32 are refused as too many elements. Index 9 is one past the last element of the 3 x 3
  // matrix, while the 1 x 4 load fails because of its width.
  const Case cases[] = {
      {"dump unknown domain",
       false,
       9,
       0,
       0,
       Type::INT32_T,
       0,
       0,
       {},
       HasParametersIF::PARAMETER_DOMAIN_UNKNOWN},
      {"dump unknown id",
       false,
       DOMAIN_ID,
       7,
       0,
       Type::INT32_T,
       0,
       0,
       {},
       HasParametersIF::PARAMETER_UNIQUE_ID_UNKNOWN},
      {"dump of nothing",
       false,
       DOMAIN_ID,
       3,
       0,
       Type::INT32_T,
       0,
       0,
       {},
       W::PARAMETER_DATA_MISSING},
      {"load unknown domain",
       true,
       9,
       0,
       0,
       Type::INT32_T,
       1,
       1,
       {0, 0, 0, 1},
       HasParametersIF::PARAMETER_DOMAIN_UNKNOWN},
      {"load unknown id",
       true,
       DOMAIN_ID,
       7,
       0,
       Type::INT32_T,
       1,
       1,
       {0, 0, 0, 1},
       HasParametersIF::PARAMETER_UNIQUE_ID_UNKNOWN},
      {"load too short",
       true,
       DOMAIN_ID,
       0,
       0,
       Type::INT32_T,
       1,
       1,
       {0, 0, 1},
       SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"load too long",
       true,
       DOMAIN_ID,
       0,
       0,
       Type::INT32_T,
       1,
       1,
       {0, 0, 0, 1, 2},
       SerializeIF::SERIALIZE_TOO_MANY_ELEMENTS},
      {"load unknown type",
       true,
       DOMAIN_ID,
       0,
       0,
       Type::UNKNOWN_TYPE,
       1,
       1,
       {0, 0, 0, 1},
       W::PARAMETER_TYPE_UNKNOWN},
      {"load other type",
       true,
       DOMAIN_ID,
       0,
       0,
       Type::UINT32_T,
       1,
       1,
       {0, 0, 0, 1},
       W::PARAMETER_TYPE_DIFFERS},
      {"load read-only",
       true,
       DOMAIN_ID,
       2,
       0,
       Type::FLOAT,
       1,
       1,
       {0, 0, 0, 1},
       W::PARAMETER_TARGET_NOT_WRITABLE},
      {"load beyond the matrix",
       true,
       DOMAIN_ID,
       1,
       9,
       Type::UINT8_T,
       1,
       1,
       {1},
       W::PARAMETER_DOES_NOT_FIT},
      {"load wider than the matrix",
       true,
       DOMAIN_ID,
       1,
       0,
       Type::UINT8_T,
       1,
       4,
       {1, 2, 3, 4},
       W::PARAMETER_DOES_NOT_FIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterId id = HasParametersIF::getFullParameterId(c.domain, c.unique, c.index);
    if (c.isLoad) {
      load(id, c.type, c.rows, c.columns, c.values);
    } else {
      dump(id);
    }
    {
      CaptureStdout quiet;
      owner.handleQueue();
    }
    ReturnCode reason = 0;
    EXPECT_TRUE(oneReply(id, &reason).empty());
    EXPECT_EQ(reason, c.reason);
    // 0x0A01 is the load command and 0x0A02 the dump command, so the sender can tell which one was
    // refused.
    EXPECT_EQ(last_rejected, c.isLoad ? 0x0A01 : 0x0A02);
    // Checked per case as well as in TearDown, so that a leak is reported with the name of the
    // case that caused it.
    EXPECT_TRUE(storeIsEmpty(ipc));
  }
  // No refused load may have changed the owner, so its starting values must still be there.
  EXPECT_EQ(owner.counter, -5);
  EXPECT_EQ(std::vector<uint8_t>(&owner.matrix[0][0], &owner.matrix[0][0] + 9),
            std::vector<uint8_t>(9, 0));
}

TEST_F(ParameterHelperTest, LoadWritesAndReportsTheNewValue) {
  ParameterId id = HasParametersIF::getFullParameterId(DOMAIN_ID, 0, 0);
  load(id, Type::INT32_T, 1, 1, {0x00, 0x01, 0x02, 0x03});
  owner.handleQueue();
  EXPECT_EQ(owner.counter, 0x010203);
  // A successful load is answered like a dump, with the value read back after writing.
  EXPECT_EQ(oneReply(id), (std::vector<uint8_t>{4, 14, 1, 1, 0x00, 0x01, 0x02, 0x03}));
  // A 1 x 1 value at index 5 of the 3 x 3 matrix lands in row 1, column 2.
  id = HasParametersIF::getFullParameterId(DOMAIN_ID, 1, 5);
  load(id, Type::UINT8_T, 1, 1, {0x42});
  owner.handleQueue();
  EXPECT_EQ(owner.matrix[1][2], 0x42);
  // The reply holds the whole matrix and not only the loaded element: 4 header bytes and 9 values,
  // with 0x42 at position 4 + 5.
  std::vector<uint8_t> expected = {3, 4, 3, 3, 0, 0, 0, 0, 0, 0x42, 0, 0, 0};
  EXPECT_EQ(oneReply(id), expected);
}

TEST_F(ParameterHelperTest, LoadWhoseValuesAreGoneIsRejectedWithTheStoreCode) {
  CommandMessage command;
  // The command itself is well formed; only its store id leads to no data.
  ParameterMessage::setParameterLoadCommand(&command, 0x03000000, INVALID_STORE_ID, 4, 14, 1, 1);
  send(command);
  CaptureStdout capture;
  owner.handleQueue();
  capture.stop();
  // Contains rather than an exact match, so further log lines do not matter.
  EXPECT_THAT(logMessagesWithLevel(capture.text()),
              ::testing::Contains("ERROR: ParameterHelper::handleParameterMessage: Getting store "
                                  "data failed for load command."));
  ReturnCode reason = 0;
  EXPECT_TRUE(oneReply(0x03000000, &reason).empty());
  EXPECT_EQ(reason, StorageManagerIF::STORE_ILLEGAL_ID);
  // The stored values are fetched before the owner is asked, so a load without data never reaches
  // fetchParameter.
  EXPECT_EQ(owner.fetches, 0);
}

TEST_F(ParameterHelperTest, OtherMessagesAreNotTaken) {
  CommandMessage message(0x0105, 1, 2);
  EXPECT_EQ(owner.helper.handleParameterMessage(&message), RESULT_FAILED);
  // A dump reply is a parameter message too, but the helper takes only commands and must leave its
  // data alone.
  ParameterMessage::setParameterDumpReply(&message, 1, fdirtest::store(ipc, {1}));
  EXPECT_EQ(owner.helper.handleParameterMessage(&message), RESULT_FAILED);
  // Not taken: its receiver clears it, which frees the data once.
  message.clearCommand();
  EXPECT_TRUE(storeIsEmpty(ipc));
  StoreId reused = fdirtest::store(ipc, {2});
  // The new entry may have got the id just freed. Clearing the message a second time must not
  // delete it, so the first clear has to make the message forget its store id.
  message.clearCommand();
  EXPECT_TRUE(ipc.hasEntry(reused));
  ipc.deleteData(reused);
  CommandMessage loadCommand;
  ParameterMessage::setParameterLoadCommand(&loadCommand, 1, fdirtest::store(ipc, {1}), 3, 4, 1, 1);
  // A load command that was never sent frees its values when cleared; the empty store in TearDown
  // confirms it.
  loadCommand.clearCommand();
  EXPECT_TRUE(drain(ground).empty());
}

// A dump reply that cannot be sent frees its data instead of leaving it in the store.
TEST_F(ParameterHelperTest, UnsentDumpReplyIsFreed) {
  ParameterWrapper wrapper;
  int32_t value = 1;
  wrapper.set(value);
  // Sending to NO_QUEUE fails after the value has been stored. That the data is freed is checked
  // by TearDown, not here.
  EXPECT_NE(owner.helper.sendParameter(NO_QUEUE, 0x03000000, &wrapper), RESULT_OK);
  // Too large for the store: the store's code.
  uint8_t big[20][30] = {};
  // 20 x 30 bytes and the header make 604 bytes, more than the small test store takes as one
  // entry.
  wrapper.setMatrix(big);
  ReturnCode result = RESULT_OK;
  {
    CaptureStdout quiet;
    result = owner.helper.sendParameter(ground->getQueueId(), 0x03000000, &wrapper);
  }
  EXPECT_EQ(result, StorageManagerIF::STORE_DATA_TOO_LARGE);
}

}  // namespace

// Stands outside the fixture because the fixture creates an IPC store. Without one, initialize()
// reports the missing object, and the helper then declines even a valid dump command before asking
// the owner.
TEST(ParameterNoStoreTest, HelperWithoutIpcStoreTakesNothing) {
  ParameterOwner owner;
  EXPECT_EQ(owner.helper.initialize(), ObjectManagerIF::OBJECT_MISSING);
  CommandMessage command;
  ParameterMessage::setParameterDumpCommand(&command, 0x03000000);
  EXPECT_EQ(owner.helper.handleParameterMessage(&command), RESULT_FAILED);
  EXPECT_EQ(owner.fetches, 0);
}
