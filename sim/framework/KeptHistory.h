#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace sim {

// What a simulator remembers of its traffic for tests: the first `limit` items in order, and
// the count of all of them. A model serves the host run for hours, so its memory must not grow
// with the traffic; a test looks at the first exchanges and waits on the count. Not locked: the
// model's own lock guards it.
template <typename T>
class KeptHistory {
 public:
  static constexpr size_t DEFAULT_LIMIT = 4096;

  explicit KeptHistory(size_t limit = DEFAULT_LIMIT) : limit(limit) {}

  void add(T item) {
    total++;
    if (items.size() < limit) items.push_back(std::move(item));
  }
  // Adds each item of the range, as add() would one by one.
  template <typename Iterator>
  void add(Iterator first, Iterator last) {
    for (; first != last; ++first) add(*first);
  }
  const std::vector<T>& kept() const { return items; }
  // Every item added since the start or the last clear(), kept or not.
  size_t count() const { return total; }
  void clear() {
    items.clear();
    total = 0;
  }

 private:
  size_t limit;
  size_t total = 0;
  std::vector<T> items;
};

}  // namespace sim
