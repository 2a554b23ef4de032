#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

// The sub-pools of one store as (number of elements, element size) pairs, kept sorted by
// ascending element size and, for equal sizes, by ascending number of elements, whatever order
// they were added in. Equal pairs are kept.
class PoolConfiguration {
 public:
  struct SubPool {
    uint16_t numberOfElements;
    uint32_t elementSize;
    bool operator==(const SubPool&) const = default;
  };

  PoolConfiguration() = default;
  PoolConfiguration(std::initializer_list<SubPool> subPools) {
    for (const SubPool& s : subPools) {
      add(s.numberOfElements, s.elementSize);
    }
  }

  void add(uint16_t numberOfElements, uint32_t elementSize) {
    SubPool entry{numberOfElements, elementSize};
    auto pos = std::upper_bound(pairs.begin(), pairs.end(), entry, less);
    pairs.insert(pos, entry);
  }

  std::vector<SubPool>::const_iterator begin() const { return pairs.begin(); }
  std::vector<SubPool>::const_iterator end() const { return pairs.end(); }
  size_t size() const { return pairs.size(); }
  bool empty() const { return pairs.empty(); }
  const SubPool& operator[](size_t i) const { return pairs[i]; }

 private:
  static bool less(const SubPool& a, const SubPool& b) {
    if (a.elementSize != b.elementSize) {
      return a.elementSize < b.elementSize;
    }
    return a.numberOfElements < b.numberOfElements;
  }

  std::vector<SubPool> pairs;
};
