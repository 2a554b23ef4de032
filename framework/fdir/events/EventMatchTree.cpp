/*
 * Keeps one listener's event filter as a two-level tree in pool memory and answers matches from a
 * flat array derived from it. An add or remove first turns its arguments into ranges, searches the
 * tree for exactly those ranges, then links or erases elements, and finally rebuilds the array.
 * Matching reads the array while the rows fit and walks the tree otherwise, so both must give the
 * same verdict. Changes and matches share the links and rows without a lock, so callers have to
 * keep them from overlapping.
 */
#include "framework/fdir/events/EventMatchTree.h"

#include <new>

// The depth of 1 makes serialisation cover the id level and one reporter level below it. A new
// filter has no rows, so it passes nothing, or everything when the selection is inverted.
EventMatchTree::EventMatchTree(StorageManagerIF* filterPool, bool selectionInverted)
    : MatchTree<EventMessage*>(nullptr, 1),
      filterPool(filterPool),
      selectionInverted(selectionInverted) {}

namespace {

// Has to agree with RangeMatcher::match, or a filter would change its verdict once it outgrew the
// flat rows. Both bounds belong to the range: 0..0 inverted rejects 0 and accepts 1.
template <typename T>
bool inRange(T value, T lower, T upper, bool inverted) {
  return inverted ? (value < lower || value > upper) : (lower <= value && value <= upper);
}

}  // namespace

// Call this only while matchesFlat() holds: flatRows counts all rows of the tree and can exceed
// the array's size.
inline bool EventMatchTree::matchFlat(EventId id, ObjectId reporter) const {
  for (size_t i = 0; i < flatRows; i++) {
    const FlatRow& row = flat[i];
    if (inRange(id, row.idLower, row.idUpper, row.idInverted) &&
        (row.anyReporter ||
         inRange(reporter, row.reporterLower, row.reporterUpper, row.reporterInverted))) {
      return true;
    }
  }
  return false;
}

bool EventMatchTree::match(EventMessage* message) {
  // A null message takes the tree walk, where the matchers reject it, so the result is simply
  // selectionInverted.
  if (matchesFlat() && message != nullptr) [[likely]] {
    // The inequality flips the verdict for an inverted selection: a hit gives true != true, which
    // is false.
    return selectionInverted != matchFlat(message->readEventId(), message->readReporter());
  }
  return matchTree(message);
}

bool EventMatchTree::matchTree(EventMessage* message) {
  // The qualified call bypasses virtual dispatch; a plain match(message) would come back here
  // through the override and recurse without end.
  return selectionInverted != MatchTree<EventMessage*>::match(message);
}

void EventMatchTree::rebuildFlatRows() {
  size_t rows = 0;
  auto add = [&](const FlatRow& row) {
    if (rows < FLAT_ROWS) {
      flat[rows] = row;
    }
    // Counts rows that were not stored as well: a 17th row leaves flatRows at 17, which turns
    // matchesFlat() false.
    rows++;
  };
  // The same order as the tree walk: id ranges as added, each one's reporter ranges as added.
  for (Node* idNode = rootNode; idNode != nullptr; idNode = idNode->right) {
    const RangeMatcher<EventId>& ids = static_cast<EventIdRangeMatcher*>(idNode->value)->range();
    FlatRow row{ids.lower(), ids.upper(), ids.isInverted(), true, false, 0, 0};
    // An id range without reporters needs one row; one with two reporter ranges yields two rows
    // that repeat the same id bounds.
    if (idNode->left == nullptr) {
      add(row);
      continue;
    }
    for (Node* reporterNode = idNode->left; reporterNode != nullptr;
         reporterNode = reporterNode->right) {
      const RangeMatcher<ObjectId>& reporters =
          static_cast<ReporterRangeMatcher*>(reporterNode->value)->range();
      row.anyReporter = false;
      row.reporterInverted = reporters.isInverted();
      row.reporterLower = reporters.lower();
      row.reporterUpper = reporters.upper();
      add(row);
    }
  }
  flatRows = rows;
}

RangeMatcher<EventId> EventMatchTree::idRange(EventId idFrom, EventId idTo, bool idInverted) {
  if (idFrom == 0) {
    // Every event id except 0, whatever the other two values say.
    return RangeMatcher<EventId>(0, 0, true);
  }
  // An idFrom of 7 with idTo 0 gives 7..7. The bounds are not put in order: 9..5 accepts no id,
  // and inverted it accepts every id.
  return RangeMatcher<EventId>(idFrom, idTo == 0 ? idFrom : idTo, idInverted);
}

RangeMatcher<ObjectId> EventMatchTree::reporterRange(ObjectId reporterFrom, ObjectId reporterTo,
                                                     bool reporterInverted) {
  // Both callers handle reporterFrom 0 before coming here, so 0 as "no restriction" never becomes
  // a range.
  return RangeMatcher<ObjectId>(reporterFrom, reporterTo == 0 ? reporterFrom : reporterTo,
                                reporterInverted);
}

// Looks for an equal range, not an overlapping one: 10..15 is not found in 10..20. After a miss,
// lastOfLevel is the element to append to, or null for an empty level.
EventMatchTree::Node* EventMatchTree::findIdElement(const RangeMatcher<EventId>& range,
                                                    Node** lastOfLevel) const {
  *lastOfLevel = nullptr;
  for (Node* node = rootNode; node != nullptr; node = node->right) {
    // The first level holds id matchers only.
    if (static_cast<EventIdRangeMatcher*>(node->value)->range().sameRange(range)) {
      return node;
    }
    *lastOfLevel = node;
  }
  return nullptr;
}

// Works like findIdElement, one level down. A null lastOfLevel after a miss means the first
// reporter range must hang on the id element's left link.
EventMatchTree::Node* EventMatchTree::findReporterElement(Node* idElement,
                                                          const RangeMatcher<ObjectId>& range,
                                                          Node** lastOfLevel) {
  *lastOfLevel = nullptr;
  for (Node* node = idElement->left; node != nullptr; node = node->right) {
    // The second level holds reporter matchers only.
    if (static_cast<ReporterRangeMatcher*>(node->value)->range().sameRange(range)) {
      return node;
    }
    *lastOfLevel = node;
  }
  return nullptr;
}

// Takes two pool elements, one for the matcher and one for the record that points to it. The new
// element is not linked yet; the caller has to link or release it.
template <typename M, typename R>
EventMatchTree::Node* EventMatchTree::createElement(const RangeMatcher<R>& range) {
  if (filterPool == nullptr) {
    return nullptr;
  }
  StoreId matcherId = INVALID_STORE_ID;
  uint8_t* matcherSpace = nullptr;
  if (filterPool->reserveElement(&matcherId, sizeof(M), &matcherSpace, false) != RESULT_OK ||
      matcherSpace == nullptr) {
    return nullptr;
  }
  M* matcher = new (matcherSpace) M(range.lower(), range.upper(), range.isInverted());
  StoreId recordId = INVALID_STORE_ID;
  uint8_t* recordSpace = nullptr;
  if (filterPool->reserveElement(&recordId, sizeof(Node), &recordSpace, false) != RESULT_OK ||
      recordSpace == nullptr) {
    // The matcher is not reachable from the tree yet, so its space would be lost if it were not
    // returned here.
    freeMatcher(matcher);
    return nullptr;
  }
  return new (recordSpace) Node(matcher);
}

void EventMatchTree::freeMatcher(Matcher* matcher) {
  if (matcher == nullptr) {
    return;
  }
  // The pool finds its element from any address inside it; take the start of the object.
  auto* space = static_cast<uint8_t*>(dynamic_cast<void*>(matcher));
  // The start address is taken before this call because dynamic_cast needs a living object. The
  // space goes back to the pool only after the destructor has run.
  matcher->~Matcher();
  filterPool->deleteData(space, 0, nullptr);
}

ReturnCode EventMatchTree::addRangeFilter(EventId idFrom, EventId idTo, bool idInverted,
                                          ObjectId reporterFrom, ObjectId reporterTo,
                                          bool reporterInverted) {
  // The tree is changed while the argument is evaluated, so the rebuild inside afterChange already
  // sees the new links.
  return afterChange(
      addToTree(idFrom, idTo, idInverted, reporterFrom, reporterTo, reporterInverted));
}

ReturnCode EventMatchTree::addToTree(EventId idFrom, EventId idTo, bool idInverted,
                                     ObjectId reporterFrom, ObjectId reporterTo,
                                     bool reporterInverted) {
  // Searching with the converted range lets different arguments name one element: idFrom 0 finds
  // the same one whatever idTo is.
  const RangeMatcher<EventId> ids = idRange(idFrom, idTo, idInverted);
  Node* lastId = nullptr;
  Node* idElement = findIdElement(ids, &lastId);
  // Remembers whether a later failure may undo the id element; one that existed before this call
  // must stay.
  bool createdIdElement = false;
  if (idElement == nullptr) {
    idElement = createElement<EventIdRangeMatcher>(ids);
    if (idElement == nullptr) {
      return MATCH_POOL_FULL;
    }
    // New id ranges keep the order in which they were added.
    linkRight(lastId, idElement);
    createdIdElement = true;
  }
  if (reporterFrom == 0) {
    // Also for an id range that already takes some reporters only: it is not widened.
    return RESULT_OK;
  }
  const RangeMatcher<ObjectId> reporters =
      reporterRange(reporterFrom, reporterTo, reporterInverted);
  Node* lastReporter = nullptr;
  // Adding the same filter twice succeeds without taking more pool space, so a single removal is
  // enough to drop it.
  if (findReporterElement(idElement, reporters, &lastReporter) != nullptr) {
    return RESULT_OK;
  }
  Node* reporterElement = createElement<ReporterRangeMatcher>(reporters);
  if (reporterElement == nullptr) {
    if (createdIdElement) {
      // Left alone, the new id range would take that range from every reporter.
      unlink(idElement);
      releaseElement(idElement);
    }
    return MATCH_POOL_FULL;
  }
  // The first reporter range narrows an id range that took every reporter until now; later ones
  // are further alternatives.
  if (lastReporter == nullptr) {
    linkLeft(idElement, reporterElement);
  } else {
    linkRight(lastReporter, reporterElement);
  }
  return RESULT_OK;
}

ReturnCode EventMatchTree::removeRangeFilter(EventId idFrom, EventId idTo, bool idInverted,
                                             ObjectId reporterFrom, ObjectId reporterTo,
                                             bool reporterInverted) {
  return afterChange(
      removeFromTree(idFrom, idTo, idInverted, reporterFrom, reporterTo, reporterInverted));
}

ReturnCode EventMatchTree::removeFromTree(EventId idFrom, EventId idTo, bool idInverted,
                                          ObjectId reporterFrom, ObjectId reporterTo,
                                          bool reporterInverted) {
  Node* lastId = nullptr;
  Node* idElement = findIdElement(idRange(idFrom, idTo, idInverted), &lastId);
  if (idElement == nullptr) {
    return MATCH_NOT_FOUND;
  }
  // Without a reporter, the call removes the id range itself, and only when no reporter ranges
  // hang below it.
  if (reporterFrom == 0) {
    if (idElement->left != nullptr) {
      return MATCH_HAS_SUBMATCHES;
    }
    return eraseElement(idElement);
  }
  Node* lastReporter = nullptr;
  Node* reporterElement = findReporterElement(
      idElement, reporterRange(reporterFrom, reporterTo, reporterInverted), &lastReporter);
  if (reporterElement == nullptr) {
    return MATCH_NOT_FOUND;
  }
  // Removing the last reporter range also removes its id range. If 100..200 had one reporter and
  // stayed behind, it would accept those ids from every reporter.
  return eraseElement(reporterElement);
}

// The erase functions of MatchTree call this once an element is out of the tree; addToTree uses it
// to undo a new id element.
ReturnCode EventMatchTree::releaseElement(Node* element) {
  if (element == nullptr || filterPool == nullptr) {
    return RESULT_OK;
  }
  freeMatcher(element->value);
  // Leaves no pointer to the freed matcher in the record while its destructor runs.
  element->value = nullptr;
  element->~Node();
  return filterPool->deleteData(reinterpret_cast<uint8_t*>(element), 0, nullptr);
}
