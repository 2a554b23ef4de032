#pragma once

// Lets a producer flag new data for update subscribers.
class MarkChangedIF {
 public:
  virtual ~MarkChangedIF() = default;
  virtual bool wasChanged() const = 0;
  virtual void markChanged(bool changed) = 0;
};
