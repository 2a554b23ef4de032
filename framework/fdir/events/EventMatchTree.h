#pragma once

#include "framework/core/ipc/EventMessage.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/fdir/events/EventRangeMatchers.h"
#include "framework/fdir/events/MatchTree.h"

// The filter of one event listener: on the first level ranges of event ids, under each of them
// optionally ranges of reporters. A message passes when some id range holds its event id and
// that range has no reporter ranges or one of them holds the reporter; an inverted selection
// passes exactly the other messages. Elements and matchers live in the given pool, never on the
// heap; the tree has no lock of its own. Matching runs on a flat copy of the tree's ranges, one
// row per id range without reporters and per reporter range, rebuilt by every change; a tree
// with more rows than the copy holds is matched by walking the tree.
class EventMatchTree : public MatchTree<EventMessage*> {
 public:
  static constexpr ReturnCode MATCH_HAS_SUBMATCHES = makeReturnCode(ifid::EVENT_MATCH_TREE, 0x02);
  static constexpr ReturnCode MATCH_NOT_FOUND = makeReturnCode(ifid::EVENT_MATCH_TREE, 0x03);
  static constexpr ReturnCode MATCH_POOL_FULL = makeReturnCode(ifid::EVENT_MATCH_TREE, 0x04);

  // What one filter element takes from the pool, for sizing the pool on this machine.
  static constexpr size_t ELEMENT_RECORD_SIZE = sizeof(Node);
  static constexpr size_t ID_MATCHER_SIZE = sizeof(EventIdRangeMatcher);
  static constexpr size_t REPORTER_MATCHER_SIZE = sizeof(ReporterRangeMatcher);

  EventMatchTree(StorageManagerIF* filterPool, bool selectionInverted);
  // Releases nothing: elements go back to the pool only through removeRangeFilter.
  ~EventMatchTree() override = default;

  EventMatchTree(const EventMatchTree&) = delete;
  EventMatchTree& operator=(const EventMatchTree&) = delete;

  bool match(EventMessage* message) override;

  // idFrom 0 means every event id but 0 (the range 0..0 inverted); idTo 0 means idFrom alone.
  // reporterFrom 0 means no restriction on the reporter; reporterTo 0 means reporterFrom alone.
  // RESULT_OK or MATCH_POOL_FULL; a failed call leaves the tree as it was.
  ReturnCode addRangeFilter(EventId idFrom = 0, EventId idTo = 0, bool idInverted = false,
                            ObjectId reporterFrom = 0, ObjectId reporterTo = 0,
                            bool reporterInverted = false);
  // RESULT_OK, MATCH_HAS_SUBMATCHES (an id range that still has reporter ranges), MATCH_NOT_FOUND
  // or the pool's code when an element could not be freed.
  ReturnCode removeRangeFilter(EventId idFrom = 0, EventId idTo = 0, bool idInverted = false,
                               ObjectId reporterFrom = 0, ObjectId reporterTo = 0,
                               bool reporterInverted = false);

  bool isSelectionInverted() const { return selectionInverted; }

  // Rows the flat copy of the ranges holds.
  static constexpr size_t FLAT_ROWS = 16;
  // Whether matching runs on the flat copy (false: on the tree, which outgrew it).
  bool matchesFlat() const { return flatRows <= FLAT_ROWS; }

 protected:
  ReturnCode releaseElement(Node* element) override;

 private:
  static RangeMatcher<EventId> idRange(EventId idFrom, EventId idTo, bool idInverted);
  static RangeMatcher<ObjectId> reporterRange(ObjectId reporterFrom, ObjectId reporterTo,
                                              bool reporterInverted);

  ReturnCode addToTree(EventId idFrom, EventId idTo, bool idInverted, ObjectId reporterFrom,
                       ObjectId reporterTo, bool reporterInverted);
  ReturnCode removeFromTree(EventId idFrom, EventId idTo, bool idInverted, ObjectId reporterFrom,
                            ObjectId reporterTo, bool reporterInverted);
  Node* findIdElement(const RangeMatcher<EventId>& range, Node** lastOfLevel) const;
  static Node* findReporterElement(Node* idElement, const RangeMatcher<ObjectId>& range,
                                   Node** lastOfLevel);

  // Places a matcher and its element record in the pool; none when either does not fit.
  template <typename M, typename R>
  Node* createElement(const RangeMatcher<R>& range);
  void freeMatcher(Matcher* matcher);

  // One id range and, unless anyReporter, one of its reporter ranges.
  struct FlatRow {
    EventId idLower;
    EventId idUpper;
    bool idInverted;
    bool anyReporter;
    bool reporterInverted;
    ObjectId reporterLower;
    ObjectId reporterUpper;
  };
  void rebuildFlatRows();
  // Every add and remove, whatever its result, may have changed the tree.
  ReturnCode afterChange(ReturnCode result) {
    rebuildFlatRows();
    return result;
  }
  // The walk of a tree that outgrew its flat copy, out of the fast path.
  [[gnu::noinline]] bool matchTree(EventMessage* message);
  // Inline into match: the call's frame would cost as much as a row.
  [[gnu::always_inline]] inline bool matchFlat(EventId id, ObjectId reporter) const;

  StorageManagerIF* filterPool;
  bool selectionInverted;
  // The rows of the tree; more than FLAT_ROWS when the tree outgrew the copy.
  size_t flatRows = 0;
  FlatRow flat[FLAT_ROWS] = {};
};
