/*
 * Checks the filter tree on its own: which events it passes, how ranges are added and removed, how
 * it is serialized and what happens when its pool runs out. A tree holds id ranges, each with an
 * optional list of reporter ranges. An event matches when its id lies in some id range and that
 * range either has no reporter ranges or has one that takes the reporter; an inverted tree returns
 * the opposite answer. The trees draw their elements from the fixture's pool, so tests remove what
 * they added and then check that the pool is empty. The serialized length serves as a measure of
 * the tree's content.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/storagemanager/LocalPool.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/events/EventMatchTree.h"
#include "tests/support/StoreCounts.h"

namespace {

// R1 and R2 share the upper half 0x4412 and fall into the reporter range 0x44120000 to 0x4412FFFF;
// R3 and R5 lie outside it.
constexpr ObjectId R1 = 0x44120006;
constexpr ObjectId R2 = 0x44120107;
constexpr ObjectId R3 = 0x43000003;
constexpr ObjectId R5 = 0x53000005;

// The defaults make short initializers useful: {100} is the single id 100 from any reporter, and
// {100, 0, false, R1} narrows it to one reporter. An upper bound of 0 stands for the lower bound,
// and a reporterFrom of 0 means that no reporter range is added.
struct Filter {
  EventId idFrom;
  EventId idTo = 0;
  bool idInverted = false;
  ObjectId reporterFrom = 0;
  ObjectId reporterTo = 0;
  bool reporterInverted = false;
};

struct Probe {
  EventId id;
  ObjectId reporter;
  EventSeverity severity = SEVERITY_LOW;
};

std::string describe(const Probe& p) {
  return "event " + std::to_string(p.id) + " severity " + std::to_string(p.severity) + " from 0x" +
         [](uint32_t v) {
           // Eight hexadecimal digits and the terminator.
           char text[9];
           snprintf(text, sizeof(text), "%08x", v);
           return std::string(text);
         }(p.reporter);
}

// Every test gets a new pool, so exhausting it in one test does not affect the next. Trees are
// local to the tests and are destroyed before the pool they point to.
class EventMatchTreeTest : public ::testing::Test {
 protected:
  // The event manager's own filter pool.
  LocalPool pool{0, EventManager::filterPoolConfiguration(), false, true};

  // Builds the event with the severity above the 16-bit id. The two parameters are fixed, as the
  // filters look only at id and reporter.
  static bool passes(EventMatchTree& tree, const Probe& p) {
    EventMessage message(static_cast<Event>(p.severity) << 16 | p.id, p.reporter, 1, 2);
    return tree.match(&message);
  }

  static ReturnCode add(EventMatchTree& tree, const Filter& f) {
    return tree.addRangeFilter(f.idFrom, f.idTo, f.idInverted, f.reporterFrom, f.reporterTo,
                               f.reporterInverted);
  }

  static ReturnCode remove(EventMatchTree& tree, const Filter& f) {
    return tree.removeRangeFilter(f.idFrom, f.idTo, f.idInverted, f.reporterFrom, f.reporterTo,
                                  f.reporterInverted);
  }

  // Counted: one record of 240 is zero percent full.
  bool poolEmpty() { return testsupport::storeIsEmpty(pool); }

  // The buffer is eight bytes larger than announced, so a serializer that writes more than
  // serializedLength() shows up as a wrong count and not as a refused write.
  static std::vector<uint8_t> bytesOf(const EventMatchTree& tree, ByteOrder order) {
    std::vector<uint8_t> buffer(tree.serializedLength() + 8, 0xEE);
    size_t written = 0;
    EXPECT_EQ(tree.serialize(buffer.data(), &written, buffer.size(), order), RESULT_OK);
    EXPECT_EQ(written, tree.serializedLength());
    buffer.resize(written);
    return buffer;
  }
};

// Both lists describe a tree with normal selection; the test swaps their meaning for an inverted
// one.
struct FilterCase {
  const char* name;
  std::vector<Filter> filters;
  std::vector<Probe> pass;
  std::vector<Probe> fail;
};

}  // namespace

TEST_F(EventMatchTreeTest, FiltersPassExactlyTheirEvents) {
  // Different id ranges are alternatives, while reporter ranges restrict only the id range they
  // belong to. So {100} together with {100, 100, false, R1} takes id 100 from R1 alone, in
  // whichever order the two are added. In {400, 410, true, R3} the inversion covers only the ids:
  // 1 and 411 from R3 pass, 405 does not.
  const FilterCase cases[] = {
      {"no filter", {}, {}, {{100, R1}, {0, R1}, {65535, NO_OBJECT}}},
      {"two id ranges",
       {{100, 105}, {200}},
       {{100, R1}, {103, R2}, {105, R1}, {200, R3}},
       {{99, R1}, {106, R1}, {199, R1}, {201, R1}}},
      {"inverted id range",
       {{100, 105, true}},
       {{99, R1}, {106, R1}, {1, R2}, {65535, R3}},
       {{100, R1}, {102, R2}, {105, R1}}},
      {"all ids of one reporter",
       {{0, 0, false, R1}},
       {{1, R1}, {7403, R1}, {65535, R1}},
       {{0, R1}, {1, R2}, {7403, R2}}},
      {"id 0 means every id but 0, whatever the upper bound",
       {{0, 500, false}},
       {{1, R1}, {501, R2}, {65535, R3}},
       {{0, R1}}},
      {"reporter range",
       {{100, 0, false, 0x44120000, 0x4412FFFF}},
       {{100, 0x44120000}, {100, R1}, {100, 0x4412FFFF}},
       {{100, 0x44130001}, {100, 0x4411FFFF}, {101, R1}}},
      {"inverted reporter range",
       {{100, 0, false, 0x44120000, 0x4412FFFF, true}},
       {{100, 0x44130001}, {100, NO_OBJECT}, {100, 0}},
       {{100, R1}, {101, 0x44130001}}},
      {"single reporter with the top bit set",
       {{100, 0, false, 0x80000001}},
       {{100, 0x80000001}},
       {{100, 0x80000002}, {100, 0x00000001}, {100, 0x80000000}}},
      {"a reporter range is not widened by the same id range without reporter",
       {{100, 100, false, R1}, {100}},
       {{100, R1}},
       {{100, R2}, {100, NO_OBJECT}}},
      {"an unrestricted id range is narrowed by a reporter range",
       {{100}, {100, 100, false, R1}},
       {{100, R1}},
       {{100, R2}}},
      {"several filters of one listener",
       {{100, 105, false, R1}, {100, 105, false, R2}, {300}, {400, 410, true, R3}},
       {{103, R1}, {103, R2}, {300, R5}, {300, R1}, {1, R3}, {411, R3}},
       {{103, R5}, {106, R1}, {405, R3}, {1, R1}, {299, R5}}},
      {"severity takes no part",
       {{7403, 7403}},
       {{7403, R1, SEVERITY_INFO},
        {7403, R1, SEVERITY_LOW},
        {7403, R1, SEVERITY_HIGH},
        {7403, R2, 0xFF}},
       {{7404, R1, SEVERITY_LOW}, {7402, R1, SEVERITY_HIGH}}},
  };
  for (const auto& c : cases) {
    // Each case runs twice on the same pool, so leftovers of the first run would show in the
    // second.
    for (bool inverted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inverted ? " (selection inverted)" : ""));
      EventMatchTree tree(&pool, inverted);
      for (const auto& f : c.filters) {
        ASSERT_EQ(add(tree, f), RESULT_OK);
      }
      for (const auto& p : c.pass) {
        EXPECT_EQ(passes(tree, p), !inverted) << describe(p);
      }
      for (const auto& p : c.fail) {
        EXPECT_EQ(passes(tree, p), inverted) << describe(p);
      }
      // Take everything out again, reporter ranges first, so the next case starts clean.
      for (auto it = c.filters.rbegin(); it != c.filters.rend(); ++it) {
        // An id range that still has reporter ranges cannot be removed directly, so the filters
        // with a reporter have to go first.
        if (it->reporterFrom != 0) {
          EXPECT_EQ(remove(tree, *it), RESULT_OK);
        }
      }
      for (const auto& f : c.filters) {
        if (f.reporterFrom == 0) {
          ReturnCode result = remove(tree, f);
          // Removing the last reporter range takes its id range along. With {100} and {100, 100,
          // false, R1} added, removing the second leaves nothing for the first to find.
          EXPECT_TRUE(result == RESULT_OK || result == EventMatchTree::MATCH_NOT_FOUND);
        }
      }
      // An empty tree still writes one byte, the count of its id ranges.
      EXPECT_EQ(tree.serializedLength(), 1u);
      EXPECT_TRUE(poolEmpty());
    }
  }
}

TEST_F(EventMatchTreeTest, MessageKindDoesNotHideTheEvent) {
  EventMatchTree tree(&pool, false);
  ASSERT_EQ(add(tree, {2600}), RESULT_OK);
  // makeEvent(26, 0, ...) yields id 2600, the id the filter asks for. Only the message kind
  // differs from an ordinary report.
  EventMessage message(event::makeEvent(26, 0, SEVERITY_LOW), R1, 0, 0);
  message.writeKind(EVENT_KIND_CONFIRM_QUERY);
  EXPECT_TRUE(tree.match(&message));
}

TEST_F(EventMatchTreeTest, AddingTheSameRangesTwiceCreatesOneElement) {
  EventMatchTree tree(&pool, false);
  ASSERT_EQ(add(tree, {100, 105}), RESULT_OK);
  ASSERT_EQ(add(tree, {100, 105}), RESULT_OK);
  // One byte for the number of id ranges, five for the range (two 16-bit bounds and the inversion
  // flag) and one for the number of its reporter ranges.
  EXPECT_EQ(tree.serializedLength(), 1u + 5 + 1);
  ASSERT_EQ(add(tree, {100, 105, false, R1}), RESULT_OK);
  // Giving R1 as the upper bound too describes the same single reporter as leaving it out, so no
  // second element appears.
  ASSERT_EQ(add(tree, {100, 105, false, R1, R1}), RESULT_OK);
  // The reporter range adds nine bytes: two 32-bit bounds and the inversion flag.
  EXPECT_EQ(tree.serializedLength(), 1u + 5 + 1 + 9);
  // A different inversion is a different range.
  ASSERT_EQ(add(tree, {100, 105, true}), RESULT_OK);
  EXPECT_EQ(tree.serializedLength(), 1u + 5 + 1 + 9 + 5 + 1);
}

TEST_F(EventMatchTreeTest, RemovalRules) {
  EventMatchTree tree(&pool, false);
  ASSERT_EQ(add(tree, {100, 100, false, R1}), RESULT_OK);
  const size_t length = tree.serializedLength();

  // Four removals that must fail: the id range still has a reporter, the reporter differs, the id
  // differs, and the inversion differs. The unchanged length afterwards shows that a failed
  // removal leaves the tree as it was.
  EXPECT_EQ(remove(tree, {100}), EventMatchTree::MATCH_HAS_SUBMATCHES);
  EXPECT_EQ(remove(tree, {100, 0, false, R2}), EventMatchTree::MATCH_NOT_FOUND);
  EXPECT_EQ(remove(tree, {101}), EventMatchTree::MATCH_NOT_FOUND);
  EXPECT_EQ(remove(tree, {100, 100, true, R1}), EventMatchTree::MATCH_NOT_FOUND);
  EXPECT_EQ(tree.serializedLength(), length);
  EXPECT_TRUE(passes(tree, {100, R1}));

  // The id range goes with its last reporter range.
  EXPECT_EQ(remove(tree, {100, 0, false, R1}), RESULT_OK);
  EXPECT_EQ(tree.serializedLength(), 1u);
  EXPECT_FALSE(passes(tree, {100, R1}));
  // R2 is the telling probe: if the id range stayed behind without its reporter range, it would
  // accept id 100 from every reporter.
  EXPECT_FALSE(passes(tree, {100, R2}));
  EXPECT_TRUE(poolEmpty());
}

TEST_F(EventMatchTreeTest, ListeningToAReporterAndStoppingLeavesTheTreeEmpty) {
  EventMatchTree tree(&pool, false);
  ASSERT_EQ(add(tree, {0, 0, false, R3}), RESULT_OK);
  EXPECT_TRUE(passes(tree, {13100, R3}));
  // The filter has a lower id bound of 0, which stands for all ids but 0, and it must be found
  // again under the same arguments.
  ASSERT_EQ(remove(tree, {0, 0, false, R3}), RESULT_OK);
  EXPECT_EQ(tree.serializedLength(), 1u);
  EXPECT_FALSE(passes(tree, {13100, R3}));
  EXPECT_TRUE(poolEmpty());
}

TEST_F(EventMatchTreeTest, ErasingKeepsTheNeighboursOfBothLevels) {
  EventMatchTree tree(&pool, false);
  // Builds a first level of 100, 200 and 300, with three reporter ranges below 100 and one below
  // 300, so that first, middle and last elements can be erased on both levels.
  ASSERT_EQ(add(tree, {100, 0, false, R1}), RESULT_OK);
  ASSERT_EQ(add(tree, {100, 0, false, R2}), RESULT_OK);
  ASSERT_EQ(add(tree, {100, 0, false, R3}), RESULT_OK);
  ASSERT_EQ(add(tree, {200}), RESULT_OK);
  ASSERT_EQ(add(tree, {300, 0, false, R5}), RESULT_OK);

  // Middle of a reporter chain.
  ASSERT_EQ(remove(tree, {100, 0, false, R2}), RESULT_OK);
  EXPECT_TRUE(passes(tree, {100, R1}));
  EXPECT_FALSE(passes(tree, {100, R2}));
  EXPECT_TRUE(passes(tree, {100, R3}));
  // First of a reporter chain: its right neighbour takes its place below the id range.
  ASSERT_EQ(remove(tree, {100, 0, false, R1}), RESULT_OK);
  EXPECT_FALSE(passes(tree, {100, R1}));
  EXPECT_TRUE(passes(tree, {100, R3}));
  // R5 was never selected for id 100; if the chain were lost together with its first element, the
  // range would be unrestricted and let it through.
  EXPECT_FALSE(passes(tree, {100, R5}));
  // Middle of the first level.
  ASSERT_EQ(remove(tree, {200}), RESULT_OK);
  EXPECT_FALSE(passes(tree, {200, R1}));
  EXPECT_TRUE(passes(tree, {300, R5}));
  EXPECT_TRUE(passes(tree, {100, R3}));
  // The root goes with its last reporter: the next id range becomes the root.
  ASSERT_EQ(remove(tree, {100, 0, false, R3}), RESULT_OK);
  EXPECT_FALSE(passes(tree, {100, R3}));
  EXPECT_TRUE(passes(tree, {300, R5}));
  EXPECT_FALSE(passes(tree, {300, R1}));
  // One id range remains: 0x012C is 300 as both bounds, not inverted, followed by one reporter
  // range with 0x53000005 as both bounds, not inverted.
  EXPECT_EQ(bytesOf(tree, ByteOrder::BIG),
            (std::vector<uint8_t>{0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x01, 0x53, 0x00, 0x00, 0x05,
                                  0x53, 0x00, 0x00, 0x05, 0x00}));
  // New ranges are appended behind the remaining ones.
  ASSERT_EQ(add(tree, {50}), RESULT_OK);
  // The first id range with its reporter takes bytes 1 to 15, so the new one starts at index 16,
  // where 0x0032 is 50.
  EXPECT_EQ(bytesOf(tree, ByteOrder::BIG)[0], 0x02);
  EXPECT_EQ(bytesOf(tree, ByteOrder::BIG)[16], 0x00);
  EXPECT_EQ(bytesOf(tree, ByteOrder::BIG)[17], 0x32);
  ASSERT_EQ(remove(tree, {300, 0, false, R5}), RESULT_OK);
  ASSERT_EQ(remove(tree, {50}), RESULT_OK);
  EXPECT_EQ(tree.serializedLength(), 1u);
  EXPECT_TRUE(poolEmpty());
}

TEST_F(EventMatchTreeTest, SerialisesLevelByLevel) {
  EventMatchTree tree(&pool, false);
  EXPECT_EQ(bytesOf(tree, ByteOrder::BIG), (std::vector<uint8_t>{0x00}));
  ASSERT_EQ(add(tree, {100, 105}), RESULT_OK);
  ASSERT_EQ(add(tree, {0, 0, false, 0x43000003}), RESULT_OK);
  // Each id range is followed by the number of its reporter ranges and then by these ranges. The
  // first entry is 0x0064 to 0x0069 (100 to 105) with no reporters. The second, added with id 0,
  // is stored as 0 to 0 with the inversion flag set, which is how it comes to mean every id but 0;
  // one reporter range follows it. That makes 1 + 6 + 6 + 9 = 22 bytes.
  const std::vector<uint8_t> expected{0x02, 0x00, 0x64, 0x00, 0x69, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x01, 0x01, 0x43, 0x00, 0x00,
                                      0x03, 0x43, 0x00, 0x00, 0x03, 0x00};
  EXPECT_EQ(tree.serializedLength(), 22u);
  EXPECT_EQ(bytesOf(tree, ByteOrder::BIG), expected);
  // Only the multi-byte bounds change their byte order; counts and flags are single bytes and stay
  // where they were.
  const std::vector<uint8_t> little{0x02, 0x64, 0x00, 0x69, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x00,
                                    0x43, 0x03, 0x00, 0x00, 0x43, 0x00};
  EXPECT_EQ(bytesOf(tree, ByteOrder::LITTLE), little);

  // Too small a buffer: what fits stays written, the failing field's code comes back.
  for (size_t maxSize = 0; maxSize < expected.size(); maxSize++) {
    std::vector<uint8_t> buffer(expected.size(), 0);
    size_t written = 0;
    EXPECT_EQ(tree.serialize(buffer.data(), &written, maxSize, ByteOrder::BIG),
              SerializeIF::SERIALIZE_BUFFER_TOO_SHORT)
        << maxSize;
    EXPECT_LE(written, maxSize);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + written, expected.begin()));
  }

  // Trees are not read back; reading consumes nothing.
  const uint8_t* cursor = expected.data();
  size_t remaining = expected.size();
  EXPECT_EQ(tree.deserialize(&cursor, &remaining, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(remaining, expected.size());
}

TEST_F(EventMatchTreeTest, PoolExhaustionLeavesEarlierFiltersIntactAndUnwidened) {
  EventMatchTree tree(&pool, false);
  // Fill the pool with id ranges without reporters.
  std::vector<EventId> added;
  for (EventId id = 1; id < 2000; id++) {
    ReturnCode result = add(tree, {id});
    if (result != RESULT_OK) {
      EXPECT_EQ(result, EventMatchTree::MATCH_POOL_FULL);
      break;
    }
    added.push_back(id);
  }
  ASSERT_GE(added.size(), 120u);
  // The loop can add 1999 ids at most, so a smaller number proves that it ended because the pool
  // was full.
  ASSERT_LT(added.size(), 1999u);
  const size_t fullLength = tree.serializedLength();
  // Each id range without reporters takes six bytes, its five plus an empty reporter count; 120 of
  // them would give 721.
  EXPECT_EQ(fullLength, 1u + added.size() * 6);
  // Another id range without reporter fails again and changes nothing.
  EXPECT_EQ(add(tree, {3000}), EventMatchTree::MATCH_POOL_FULL);
  EXPECT_EQ(tree.serializedLength(), fullLength);
  // A reporter range under an existing id range fails without touching that id range.
  EXPECT_EQ(add(tree, {added.back(), 0, false, R1}), EventMatchTree::MATCH_POOL_FULL);
  // R2 still passes, so the failed call did not leave the id range restricted to R1.
  EXPECT_TRUE(passes(tree, {added.back(), R2}));

  // Free one id range: its matcher and record are enough for a new id range but not for a
  // reporter range under it. The half-built filter must not stay: it would take the new id
  // from every reporter.
  ASSERT_EQ(remove(tree, {added.front()}), RESULT_OK);
  const size_t lengthAfterRemove = tree.serializedLength();
  EXPECT_EQ(add(tree, {4000, 0, false, R1}), EventMatchTree::MATCH_POOL_FULL);
  EXPECT_EQ(tree.serializedLength(), lengthAfterRemove);
  EXPECT_FALSE(passes(tree, {4000, R1}));
  // An id range 4000 left without its reporter range would match here, although the caller asked
  // for R1 only.
  EXPECT_FALSE(passes(tree, {4000, R2}));
  // Starts at 1 because the first id was removed above.
  for (size_t i = 1; i < added.size(); i++) {
    ASSERT_TRUE(passes(tree, {added[i], R3})) << added[i];
  }
  EXPECT_FALSE(passes(tree, {added.front(), R3}));

  // The space of the undone filter is free again.
  EXPECT_EQ(add(tree, {4000}), RESULT_OK);
  EXPECT_TRUE(passes(tree, {4000, R2}));
  // One range was removed and one of the same size added, so the length is back to its value with
  // a full pool.
  EXPECT_EQ(tree.serializedLength(), fullLength);

  // Everything goes back to the pool.
  ASSERT_EQ(remove(tree, {4000}), RESULT_OK);
  for (size_t i = 1; i < added.size(); i++) {
    ASSERT_EQ(remove(tree, {added[i]}), RESULT_OK) << added[i];
  }
  EXPECT_TRUE(poolEmpty());
  // The filter that failed before for lack of space now succeeds, which shows that the earlier
  // refusal came from the pool and not from the arguments.
  EXPECT_EQ(add(tree, {4000, 0, false, R1}), RESULT_OK);
  EXPECT_TRUE(passes(tree, {4000, R1}));
  EXPECT_FALSE(passes(tree, {4000, R2}));
}

TEST_F(EventMatchTreeTest, TreesShareThePoolWithoutDisturbingEachOther) {
  EventMatchTree first(&pool, false);
  EventMatchTree second(&pool, true);
  ASSERT_EQ(add(first, {100, 0, false, R1}), RESULT_OK);
  ASSERT_EQ(add(second, {100, 0, false, R1}), RESULT_OK);
  ASSERT_EQ(add(second, {200}), RESULT_OK);
  EXPECT_TRUE(passes(first, {100, R1}));
  // The second tree is inverted: it rejects what its filters name and passes the rest, such as id
  // 300.
  EXPECT_FALSE(passes(second, {100, R1}));
  EXPECT_FALSE(passes(second, {200, R2}));
  EXPECT_TRUE(passes(second, {300, R2}));
  // Both trees hold an equal filter, but each has its own elements. The removal changes only the
  // answer of second, which now passes id 100 from R1 because no filter names it any more.
  ASSERT_EQ(remove(second, {100, 0, false, R1}), RESULT_OK);
  EXPECT_TRUE(passes(first, {100, R1}));
  EXPECT_TRUE(passes(second, {100, R1}));
}

// The flat copy of the ranges at its bounds: full, one row beyond (the tree walk takes over),
// and back. Every probe gets the same answer in each state, inverted selection included.
TEST_F(EventMatchTreeTest, FlatRangesAtTheirBoundsAnswerAsTheTree) {
  for (bool inverted : {false, true}) {
    EventMatchTree tree(&pool, inverted);
    // Rows: id ranges 1000, 1010, ... alone, and one id range with two reporter ranges.
    ASSERT_EQ(add(tree, {500, 505, false, R1}), RESULT_OK);
    // Excludes the reporters from 0x43000003 to 0x44120107, both ends included. R5 lies outside
    // and passes, R2 and R3 are the ends and fail, and R1 lies inside but passes through its own
    // reporter range.
    ASSERT_EQ(add(tree, {500, 505, false, R3, R2, true}), RESULT_OK);
    // The id range 500 to 505 uses two rows, one for each of its reporter ranges; each id range
    // without reporters uses one. Together they fill the copy exactly.
    const size_t singles = EventMatchTree::FLAT_ROWS - 2;
    for (size_t i = 0; i < singles; i++) {
      ASSERT_EQ(add(tree, {static_cast<EventId>(1000 + 10 * i)}), RESULT_OK);
    }
    const auto lastId = static_cast<EventId>(1000 + 10 * (singles - 1));
    const Probe pass[] = {{500, R1}, {505, R5}, {1000, R2}, {lastId, R3}};
    const Probe fail[] = {{500, R2}, {500, R3}, {499, R1}, {1001, R1}, {9000, R5}};
    // Asks the same questions in each state. Id 9000 from R1 is the only answer that changes,
    // since its filter exists only during the tree walk; comparing extraPasses with inverted flips
    // the expectation for an inverted tree.
    auto check = [&](const char* state, bool extraPasses) {
      for (const Probe& p : pass) EXPECT_EQ(passes(tree, p), !inverted) << state << describe(p);
      for (const Probe& p : fail) EXPECT_EQ(passes(tree, p), inverted) << state << describe(p);
      EXPECT_EQ(passes(tree, {9000, R1}), extraPasses != inverted) << state;
    };
    EXPECT_TRUE(tree.matchesFlat());
    check("full flat copy: ", false);
    // One reporter range more than the copy holds.
    ASSERT_EQ(add(tree, {9000, 0, false, R1}), RESULT_OK);
    EXPECT_FALSE(tree.matchesFlat());
    check("tree walk: ", true);
    // Takes the id range 9000 along as well, so the rows fit again and the flat copy must come
    // back into use.
    ASSERT_EQ(remove(tree, {9000, 0, false, R1}), RESULT_OK);
    EXPECT_TRUE(tree.matchesFlat());
    check("flat again: ", false);
    ASSERT_EQ(remove(tree, {500, 505, false, R1}), RESULT_OK);
    ASSERT_EQ(remove(tree, {500, 505, false, R3, R2, true}), RESULT_OK);
    // The answer must equal inverted, which is what a tree returns for an event that no filter
    // takes.
    EXPECT_FALSE(passes(tree, {500, R5}) != inverted) << "id range gone with its last reporter";
    for (size_t i = 0; i < singles; i++) {
      ASSERT_EQ(remove(tree, {static_cast<EventId>(1000 + 10 * i)}), RESULT_OK);
    }
    // All filters are gone, so the tree gives its default answer: nothing passes, or everything
    // when inverted.
    EXPECT_EQ(passes(tree, {1000, R1}), inverted);
  }
  EXPECT_TRUE(poolEmpty());
}

TEST(EventMatchTree, WithoutPoolEveryAddFails) {
  // Needs no fixture, as there is no pool. Adding reports the same code as a full pool, removing
  // finds nothing, and matching still works on the empty tree and rejects the event.
  EventMatchTree tree(nullptr, false);
  EXPECT_EQ(tree.addRangeFilter(100), EventMatchTree::MATCH_POOL_FULL);
  EXPECT_EQ(tree.removeRangeFilter(100), EventMatchTree::MATCH_NOT_FOUND);
  EventMessage message(100, R1, 0, 0);
  EXPECT_FALSE(tree.match(&message));
}
