/*
 * Reads parameter tables from simulated GomSpace devices over CSP and checks the bytes that land
 * in the client's memory, the result codes and the requests sent. The table cases take a row of
 * tablePairs(), turn it into a ParamTableInstance over a local vector and hand that to the read.
 * Most cases run on GomspaceRig, which starts the stack and the simulators and checks for leaked
 * packets and connections at the end. A fault must be set on the simulator before the request that
 * is to meet it. The decoder is also driven directly, without the rig.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "hal/csp/CspCounters.h"
#include "sim/csp/CspNodeCodec.h"
#include "tests/mission/power/GomspaceRig.h"
#include "tests/support/CaptureStdout.h"

using namespace gstest;
namespace gs = sim::gomspace;

namespace {

// One table as both sides describe it: the client's rows and the simulator's own definition. It
// holds pointers and a reference, not copies, so what they refer to must outlive the vector that
// tablePairs() returns.
struct TablePair {
  const char* name;
  const ParamTableRow* rows;
  size_t rowCount;
  size_t imageSize;
  const gs::Table& simTable;
  uint8_t node;
  uint8_t tableId;
  // Length of a whole reply. Each element costs two address bytes plus its value, so a two-byte
  // and a four-byte element take 4 + 6 = 10 bytes.
  int expectedBytes;
};

// The order is part of the contract: rowCounts below runs parallel to it, and the cases pick
// tables by index, 0 for pduHk up to 5 for p60Config. Append new tables at the end.
std::vector<TablePair> tablePairs() {
  using namespace gsparams;
  // The two PDU tables name different nodes, 3 and 6, so the full reads go to both PDU simulators.
  return {
      {"pduHk", PDU_HK.data(), PDU_HK.size(), PDU_HK_SIZE, gs::pduHk(), 3, 4, 283},
      {"acuHk", ACU_HK.data(), ACU_HK.size(), ACU_HK_SIZE, gs::acuHk(), 2, 4, 242},
      {"p60Hk", P60_HK.data(), P60_HK.size(), P60_HK_SIZE, gs::p60Hk(), 4, 4, 377},
      {"pduConfig", PDU_CONFIG.data(), PDU_CONFIG.size(), PDU_CONFIG_SIZE, gs::pduConfig(), 6, 1,
       623},
      {"acuConfig", ACU_CONFIG.data(), ACU_CONFIG.size(), ACU_CONFIG_SIZE, gs::acuConfig(), 2, 1,
       51},
      {"p60Config", P60_CONFIG.data(), P60_CONFIG.size(), P60_CONFIG_SIZE, gs::p60Config(), 4, 1,
       786},
  };
}

// Translates the simulator's kind into the type code expected in the client's rows. The result for
// an unlisted kind, 255, is none of the codes above it, so a new kind without a case here shows up
// as a type mismatch.
uint8_t typeCodeOf(gs::Kind kind) {
  switch (kind) {
    case gs::Kind::U8:
      return 0;
    case gs::Kind::U16:
      return 1;
    case gs::Kind::U32:
      return 2;
    case gs::Kind::I8:
      return 4;
    case gs::Kind::I16:
      return 5;
    case gs::Kind::F32:
      return 13;
    case gs::Kind::TEXT8:
      return 14;
  }
  return 255;
}

// The instance borrows the vector's storage: the vector must stay alive and must not be resized
// while the table is in use. memorySize follows the vector, not t.imageSize.
ParamTableInstance instanceOf(const TablePair& t, std::vector<uint8_t>& memory) {
  ParamTableInstance table;
  table.tableId = t.tableId;
  table.rows = t.rows;
  table.rowCount = t.rowCount;
  table.memory = memory.data();
  table.memorySize = memory.size();
  return table;
}

// Every element at its address in host order, gap bytes untouched.
void expectImage(const TablePair& t, const std::vector<uint8_t>& wire,
                 const std::vector<uint8_t>& memory, uint8_t gap) {
  // Marks the bytes that belong to some element, so that the second loop can tell gaps from
  // values.
  std::vector<bool> covered(memory.size(), false);
  for (size_t p = 0; p < t.simTable.count; p++) {
    const gs::Param& param = t.simTable.params[p];
    const size_t size = gs::bytesOf(param.kind);
    const bool numeric = param.kind != gs::Kind::TEXT8 && size > 1;
    for (size_t e = 0; e < param.elements; e++) {
      const size_t at = param.address + e * size;
      for (size_t b = 0; b < size; b++) {
        // The wire is big-endian and the host taken as little-endian, so numbers are compared
        // reversed: for a four-byte value at 60, memory[60] must equal wire[63]. Text and single
        // bytes keep their order.
        const uint8_t want = numeric ? wire[at + size - 1 - b] : wire[at + b];
        EXPECT_EQ(memory[at + b], want) << param.name << "[" << e << "] byte " << b;
        covered[at + b] = true;
      }
    }
  }
  for (size_t i = 0; i < memory.size(); i++) {
    if (!covered[i]) {
      // Gaps must still hold the caller's fill value, which catches a decoder that writes too many
      // bytes or copies the image as one block.
      EXPECT_EQ(memory[i], gap) << "gap byte " << i;
    }
  }
}

}  // namespace

TEST(GomspaceTables, ClientAndSimulatorTablesAgree) {
  // Written out by hand so that dropping the same row from both tables is still noticed. The
  // ASSERTs on the counts must precede the row loop, which indexes both arrays with r.
  const size_t rowCounts[] = {23, 20, 32, 30, 8, 39};
  size_t index = 0;
  for (const TablePair& t : tablePairs()) {
    SCOPED_TRACE(t.name);
    ASSERT_EQ(t.rowCount, rowCounts[index++]);
    ASSERT_EQ(t.rowCount, t.simTable.count);
    EXPECT_EQ(t.imageSize, t.simTable.imageSize);
    for (size_t r = 0; r < t.rowCount; r++) {
      const ParamTableRow& row = t.rows[r];
      const gs::Param& param = t.simTable.params[r];
      EXPECT_STREQ(row.name, param.name);
      EXPECT_EQ(row.address, param.address) << param.name;
      EXPECT_EQ(row.size, gs::bytesOf(param.kind)) << param.name;
      EXPECT_EQ(row.type, typeCodeOf(param.kind)) << param.name;
      // The client writes a single value as count 0, where the simulator has one element. The next
      // check forbids 1, which leaves one way to write a single.
      EXPECT_EQ(row.count == 0 ? 1 : row.count, param.elements) << param.name;
      EXPECT_EQ(row.count == 1, false) << "a single has count 0: " << param.name;
    }
    std::vector<uint8_t> memory(t.imageSize);
    EXPECT_EQ(rparam::expectedReplyBytes(instanceOf(t, memory)), t.expectedBytes);
  }
}

// table is an index into tablePairs(), not a table id. seed varies both the fill values and the
// order of the reply.
struct ReadCase {
  size_t table;
  uint32_t seed;
};

class GomspaceFullRead : public GomspaceRig, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(GomspaceFullRead, EveryElementLandsAtItsAddressInHostOrder) {
  // A copy, because tablePairs() returns a temporary vector and a reference into it would dangle
  // after this statement.
  const TablePair t = tablePairs()[GetParam().table];
  gs::GomspaceDeviceSim& device = *sims->byAddress(t.node);
  // Table 4 with seed 7 is filled from 11, so the housekeeping and configuration tables of one run
  // start from different values.
  device.fillDistinct(t.tableId, static_cast<uint8_t>(GetParam().seed + t.tableId));
  device.setReplyShape(0, GetParam().seed);
  // The fill is a value other than zero, so that a gap byte cleared by the read is seen as
  // changed.
  std::vector<uint8_t> memory(t.imageSize, 0xA5);
  ParamTableInstance table = instanceOf(t, memory);
  ASSERT_EQ(gs_rparam_get_full_table(&table, t.node, t.tableId, rparam::CHECKSUM_FULL_TABLE, 500),
            0);
  expectImage(t, device.image(t.tableId), memory, 0xA5);
}

INSTANTIATE_TEST_SUITE_P(Tables, GomspaceFullRead,
                         ::testing::Values(ReadCase{0, 0}, ReadCase{1, 0}, ReadCase{2, 0},
                                           ReadCase{3, 0}, ReadCase{4, 0}, ReadCase{5, 0},
                                           ReadCase{0, 7}, ReadCase{1, 11}, ReadCase{2, 13},
                                           ReadCase{3, 17}, ReadCase{4, 19}, ReadCase{5, 23}),
                         [](const auto& info) {
                           // Test names must be unique within the suite. Two cases per table fit,
                           // one with seed 0 and one without; a third for the same table would
                           // repeat a name.
                           return std::string(tablePairs()[info.param.table].name) +
                                  (info.param.seed == 0 ? "InOrder" : "Shuffled");
                         });

TEST_F(GomspaceRig, HousekeepingReadsDescribeTheTableThemselves) {
  // Sized for the largest of the three images, 188 bytes. The calls set rows, counts and
  // memorySize themselves, so the caller supplies only the pointer and must provide enough room
  // behind it.
  std::vector<uint8_t> memory(188);
  ParamTableInstance table;
  table.memory = memory.data();
  EXPECT_TRUE(rparamGetPduHk(&table, 6, 500));
  EXPECT_EQ(table.rowCount, 23U);
  EXPECT_EQ(table.memorySize, 144U);
  EXPECT_EQ(table.tableId, 4);
  EXPECT_EQ(memory[46], 1) << "PDU2 channel 0 is on at start";
  EXPECT_TRUE(rparamGetAcuHk(&table, 2, 500));
  EXPECT_EQ(table.memorySize, 124U);
  EXPECT_TRUE(rparamGetP60DockHk(&table, 4, 500));
  EXPECT_EQ(table.memorySize, 188U);
  const uint8_t dockOn[13] = {1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 52, memory.begin() + 65),
            std::vector<uint8_t>(dockOn, dockOn + 13));
  EXPECT_FALSE(rparamGetPduHk(nullptr, 3, 500));
}

// Less a few ms of rounding.
constexpr int DEADLINE = static_cast<int>(rparam::TABLE_READ_DEADLINE_MS) - 5;

// The defaults suit a failure that is recognised at once; cases that have to wait set minMs.
struct FailureCase {
  const char* name;
  gs::Fault fault;
  int expected;
  bool holdPool = false;
  int minMs = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class GomspaceReadFailure : public GomspaceRig,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GomspaceReadFailure, GivesItsCodeAndLeavesNothingBehind) {
  const FailureCase& c = GetParam();
  sims->pdu1().setFault(c.fault);
  sims->pdu1().fillDistinct(4, 3);
  std::vector<csp_packet_t*> held;
  if (c.holdPool) {
    // Ten packets are the whole pool, the number TearDown expects back. With all of them held, the
    // client gets none for its request and must report NO_BUFFER.
    for (int i = 0; i < 10; i++) held.push_back(csp_buffer_get(1));
  }
  std::vector<uint8_t> memory(144, 0);
  ParamTableInstance table = instanceOf(tablePairs()[0], memory);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gs_rparam_get_full_table(&table, 3, 4, rparam::CHECKSUM_FULL_TABLE, 500), c.expected);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_GE(took.count(), c.minMs);
  // A reply that never completes ends at the deadline, not after a time-out per packet (a
  // dripping device would hold the read for its whole table); the bound is a generous one.
  EXPECT_LT(took.count(), 4 * static_cast<int>(rparam::TABLE_READ_DEADLINE_MS));
  // Must happen before TearDown, which counts the free buffers.
  for (auto* packet : held) csp_buffer_free(packet);
  // Waiting for the counter also gives the late packet time to arrive and be dropped before the
  // leak checks run.
  if (c.fault == gs::Fault::LATE) {
    // The late reply reaches no later exchange.
    EXPECT_TRUE(eventually([] { return csp::counters().noConnection >= 1; }));
  }
}

// A malformed reply that reaches the client gives SIZE_MISMATCH or UNKNOWN_ADDRESS, with no
// minimum time. One that does not arrive whole gives TIMEOUT, and the read may not give up before
// DEADLINE.
INSTANTIATE_TEST_SUITE_P(
    Cases, GomspaceReadFailure,
    ::testing::Values(
        FailureCase{"itemMissing", gs::Fault::ITEM_MISSING, rparam::SIZE_MISMATCH},
        FailureCase{"itemExtra", gs::Fault::ITEM_EXTRA, rparam::SIZE_MISMATCH},
        FailureCase{"misaligned", gs::Fault::MISALIGNED_ADDRESS, rparam::UNKNOWN_ADDRESS},
        FailureCase{"not55", gs::Fault::NOT_55, rparam::SIZE_MISMATCH},
        FailureCase{"lengthBeyondPacket", gs::Fault::LENGTH_BEYOND_PACKET, rparam::SIZE_MISMATCH},
        FailureCase{"endless", gs::Fault::ENDLESS, rparam::SIZE_MISMATCH},
        FailureCase{"empty", gs::Fault::EMPTY, rparam::SIZE_MISMATCH},
        // Without a whole reply by the read's deadline, whatever the time-out per packet.
        FailureCase{"silent", gs::Fault::SILENT, rparam::TIMEOUT, false, DEADLINE},
        FailureCase{"badCrc", gs::Fault::BAD_CRC, rparam::TIMEOUT, false, DEADLINE},
        FailureCase{"otherNode", gs::Fault::OTHER_NODE, rparam::TIMEOUT, false, DEADLINE},
        FailureCase{"late", gs::Fault::LATE, rparam::TIMEOUT, false, DEADLINE},
        FailureCase{"slow", gs::Fault::SLOW, rparam::TIMEOUT, false, DEADLINE},
        FailureCase{"drip", gs::Fault::DRIP, rparam::TIMEOUT, false, DEADLINE},
        FailureCase{"poolHeldEmpty", gs::Fault::NONE, rparam::NO_BUFFER, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GomspaceRig, MissingItemKeepsTheDecodedPartAndPrintsTheColouredWarning) {
  sims->pdu1().setFault(gs::Fault::ITEM_MISSING);
  // Big-endian 0x0000012C is 300. Finding it in host order at 60 afterwards shows that an
  // incomplete reply does not discard the items that did arrive.
  sims->pdu1().writeImage(4, 60, {0x00, 0x00, 0x01, 0x2C});  // bootcnt 300
  std::vector<uint8_t> memory(144, 0);
  ParamTableInstance table = instanceOf(tablePairs()[0], memory);
  testsupport::CaptureStdout capture;
  const int result = gs_rparam_get_full_table(&table, 3, 4, rparam::CHECKSUM_FULL_TABLE, 500);
  capture.stop();
  EXPECT_EQ(result, rparam::SIZE_MISMATCH);
  const std::string text = capture.text();
  uint32_t bootCount = 0;
  std::memcpy(&bootCount, memory.data() + 60, 4);
  EXPECT_EQ(bootCount, 300U);
  // The third item, c_out[2], 2 + 2 bytes, is missing.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\x1b\\[0;33m[0-9]{4,}\\.[0-9]{6} W default: gs_rparam_get_full_table: "
                       "expected 283 != received 279 bytes\x1b\\[0m\r\n")))
      << text;
}

TEST_F(GomspaceRig, ALengthFieldBeyondThePacketKeepsWhatItHoldsAndFails) {
  // The dock's configuration comes in three packets; the first claims 20 bytes it lacks.
  sims->dock().setFault(gs::Fault::LENGTH_BEYOND_PACKET);
  const TablePair t = tablePairs()[5];
  std::vector<uint8_t> memory(t.imageSize, 0);
  ParamTableInstance table = instanceOf(t, memory);
  testsupport::CaptureStdout capture;
  const int result = gs_rparam_get_full_table(&table, 4, 1, rparam::CHECKSUM_FULL_TABLE, 500);
  capture.stop();
  EXPECT_EQ(result, rparam::SIZE_MISMATCH);
  // The length is given because nothing here guarantees a terminating zero. The memory began as
  // zeros, so the text can only come from the reply.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.data()), 7), "ACU VCC")
      << "decoded part kept";
  EXPECT_NE(capture.text().find("expected 786 != received 308 bytes"), std::string::npos)
      << capture.text();
}

TEST_F(GomspaceRig, NonReplyPacketsAddTheirLengthToTheTotal) {
  sims->pdu1().setFault(gs::Fault::NOT_55);
  std::vector<uint8_t> memory(144, 0);
  ParamTableInstance table = instanceOf(tablePairs()[0], memory);
  testsupport::CaptureStdout capture;
  const int result = gs_rparam_get_full_table(&table, 3, 4, rparam::CHECKSUM_FULL_TABLE, 500);
  capture.stop();
  EXPECT_EQ(result, rparam::SIZE_MISMATCH);
  // 287 is 283 + 4: the foreign packet is counted, not skipped, and too many bytes fail the read
  // just as too few do.
  EXPECT_NE(capture.text().find("expected 283 != received 287 bytes"), std::string::npos)
      << capture.text();
}

TEST_F(GomspaceRig, TablesZeroAndTwoAreNotAnswered) {
  std::vector<uint8_t> memory(144, 0);
  ParamTableInstance table = instanceOf(tablePairs()[0], memory);
  // The instance still says table 4, which the simulator would answer. The time-out therefore
  // shows that the id argument decides which table is requested.
  EXPECT_EQ(gs_rparam_get_full_table(&table, 3, 2, rparam::CHECKSUM_FULL_TABLE, 200),
            rparam::TIMEOUT);
  EXPECT_EQ(gs_rparam_get_full_table(&table, 3, 0, rparam::CHECKSUM_FULL_TABLE, 200),
            rparam::TIMEOUT);
}

TEST_F(GomspaceRig, TableDescriptionsThatCannotBeReadSendNothing) {
  std::vector<uint8_t> memory(144, 0);
  ParamTableInstance table = instanceOf(tablePairs()[0], memory);
  EXPECT_EQ(gs_rparam_get_full_table(nullptr, 3, 4, 0xB00B, 100), rparam::NO_TABLE);
  ParamTableInstance noRows = table;
  noRows.rows = nullptr;
  EXPECT_EQ(gs_rparam_get_full_table(&noRows, 3, 4, 0xB00B, 100), rparam::NO_TABLE);
  // Restored so that each call has just one defect and the code returned can be put down to it.
  noRows.rows = table.rows;
  noRows.rowCount = 0;
  EXPECT_EQ(gs_rparam_get_full_table(&noRows, 3, 4, 0xB00B, 100), rparam::NO_TABLE);
  ParamTableInstance noMemory = table;
  noMemory.memory = nullptr;
  EXPECT_EQ(gs_rparam_get_full_table(&noMemory, 3, 4, 0xB00B, 100), rparam::NO_TABLE);
  ParamTableInstance small = table;
  // An end at 142 means the last byte sits at offset 141, the first one outside a memory of 141
  // bytes.
  small.memorySize = 141;  // wdt_csp_left[1] ends at 142
  EXPECT_EQ(gs_rparam_get_full_table(&small, 3, 4, 0xB00B, 100), rparam::BEYOND_MEMORY);
  // The request count proves that the descriptions are checked before anything is sent, not after
  // a reply.
  EXPECT_EQ(sims->pdu1().requests(), 0U);
}

TEST_F(GomspaceRig, SaveAndLoad) {
  EXPECT_EQ(rparamSaveTable(3, 500, 1, 7), rparam::OK);
  EXPECT_EQ(rparamLoadTable(3, 500, 7, 1), rparam::OK);
  // A fault stays set until replaced, so it meets both calls below. An answer with a bad status
  // and no answer at all have separate codes, and silence gives CSP_FAILED here, not the TIMEOUT
  // of a table read.
  sims->pdu1().setFault(gs::Fault::WRONG_STATUS);
  EXPECT_EQ(rparamSaveTable(3, 500, 1, 7), rparam::WRONG_STATUS) << "save answered 2";
  EXPECT_EQ(rparamLoadTable(3, 500, 7, 1), rparam::WRONG_STATUS);
  sims->pdu1().setFault(gs::Fault::SILENT);
  EXPECT_EQ(rparamSaveTable(3, 200, 1, 7), rparam::CSP_FAILED);
}

TEST_F(GomspaceRig, RequestsOnTheWire) {
  // Attached before the first request, so that the frames are already waiting when capture runs
  // after the call has returned.
  CanPortIF* raw = platform::SimCanBus::named("can0")->attach();
  auto capture = [raw](uint8_t node) {
    sim::NodeReassembler joiner(node);
    sim::NodePacket packet;
    // Bounds the wait: if no packet for the node completes, the empty vector makes the comparison
    // fail instead of hanging the test.
    for (int i = 0; i < 200; i++) {
      CanFrame frame;
      if (raw->receive(frame, 10) == CanPortIF::Receive::FRAME &&
          joiner.feed(frame, packet) == sim::NodeReassembler::Step::PACKET) {
        return std::vector<uint8_t>(packet.data, packet.data + packet.length);
      }
    }
    return std::vector<uint8_t>{};
  };
  // None of the tables above uses node 9, and the requests to it go unanswered. The short time-out
  // keeps that cheap, and the failed result is expected.
  EXPECT_EQ(rparamSaveTable(9, 50, 1, 7), rparam::CSP_FAILED);
  // The first byte tells save (0x99) from load (0x88), and the last two are the source and target
  // in argument order: 1, 7 here and 7, 1 for the load.
  EXPECT_EQ(capture(9), (std::vector<uint8_t>{0x99, 0x01, 0x00, 0x02, 0x0B, 0xB0, 0x00, 0x00, 0x00,
                                              0x00, 0x01, 0x07}));
  EXPECT_EQ(rparamLoadTable(9, 50, 7, 1), rparam::CSP_FAILED);
  EXPECT_EQ(capture(9), (std::vector<uint8_t>{0x88, 0x01, 0x00, 0x02, 0x0B, 0xB0, 0x00, 0x00, 0x00,
                                              0x00, 0x07, 0x01}));
  std::vector<uint8_t> memory(144, 0);
  ParamTableInstance table = instanceOf(tablePairs()[0], memory);
  EXPECT_EQ(gs_rparam_get_full_table(&table, 9, 4, rparam::CHECKSUM_FULL_TABLE, 50),
            rparam::TIMEOUT);
  // The second byte is the table id. The pair B0 0B stands the other way round than the 0B B0 in
  // save and load; both orders are expected and must not be unified.
  EXPECT_EQ(capture(9),
            (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x00, 0xB0, 0x0B, 0x00, 0x00, 0x00, 0x00}));
}

namespace {

// Counts calls without excluding anyone, which is enough for a decoder called from one thread.
class CountingLock : public MutexIF {
 public:
  ReturnCode lock(LockWaitMode, uint32_t) override {
    locks++;
    return RESULT_OK;
  }
  ReturnCode unlock() override {
    unlocks++;
    return RESULT_OK;
  }
  int locks = 0;
  int unlocks = 0;
};

}  // namespace

TEST(GomspaceDecode, ItemsAreReadOnlyFromTheBytesGivenAndTakeTheLock) {
  std::vector<uint8_t> memory(27, 0xEE);
  CountingLock lock;
  ParamTableInstance table;
  table.rows = gsparams::ACU_CONFIG.data();
  table.rowCount = gsparams::ACU_CONFIG.size();
  table.memory = memory.data();
  table.memorySize = memory.size();
  table.lock = &lock;
  // vboost[1] (address 4) = 0x1234, then mppt_period (20) = 0x01020304.
  const uint8_t items[] = {0x00, 0x04, 0x12, 0x34, 0x00, 0x14, 0x01, 0x02, 0x03, 0x04};
  // Each item is a big-endian address followed by its value, with the value's length taken from
  // the matching row. 0x1234 is thus stored as 34 12 from offset 4.
  EXPECT_EQ(rparam::decodeItems(table, items, sizeof(items)), rparam::OK);
  EXPECT_EQ(memory[4], 0x34);
  EXPECT_EQ(memory[5], 0x12);
  EXPECT_EQ(memory[20], 0x04);
  EXPECT_EQ(memory[23], 0x01);
  // One lock and one unlock per item, not per call. Checked here because the calls below use the
  // same lock.
  EXPECT_EQ(lock.locks, 2);
  EXPECT_EQ(lock.unlocks, 2);
  EXPECT_EQ(rparam::decodeItems(table, items, 9), rparam::SIZE_MISMATCH) << "the last value is cut";
  EXPECT_EQ(rparam::decodeItems(table, items, 5), rparam::SIZE_MISMATCH) << "an address is cut";
  // Address 3 lies within the two-byte element before vboost[1], which starts at 2. Only an
  // element's first byte is a valid address.
  const uint8_t inside[] = {0x00, 0x03, 0x00, 0x00};
  EXPECT_EQ(rparam::decodeItems(table, inside, sizeof(inside)), rparam::UNKNOWN_ADDRESS);
  // The vector keeps its 27 bytes; only the declared size shrinks. Address 26 belongs to a known
  // row, so the result is BEYOND_MEMORY rather than UNKNOWN_ADDRESS.
  table.memorySize = 25;
  const uint8_t last[] = {0x00, 0x1A, 0x09};
  EXPECT_EQ(rparam::decodeItems(table, last, sizeof(last)), rparam::BEYOND_MEMORY);
}
