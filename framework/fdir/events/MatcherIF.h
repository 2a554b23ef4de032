#pragma once

// Decides whether a value passes a filter.
template <typename T>
class MatcherIF {
 public:
  virtual ~MatcherIF() = default;
  virtual bool match(T value) = 0;
};
