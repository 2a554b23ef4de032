#pragma once

#include <cstddef>

// One link of a singly linked list: a pointer to the value and to the next link. Links are
// declared inside their owner and linked in its constructor; copying one would leave it pointing
// into the source, so links are not copyable.
template <typename T>
class LinkedElement {
 public:
  T* value;

  explicit LinkedElement(T* value, LinkedElement* next = nullptr) : value(value), next(next) {}
  virtual ~LinkedElement() = default;
  LinkedElement(const LinkedElement&) = delete;
  LinkedElement& operator=(const LinkedElement&) = delete;

  virtual LinkedElement* nextElement() const { return next; }
  virtual void linkNext(LinkedElement* newNext) { next = newNext; }
  virtual void markLast() { next = nullptr; }

 private:
  LinkedElement* next;
};

template <typename T>
class SinglyLinkedList {
 public:
  using ElementType = LinkedElement<T>;

  explicit SinglyLinkedList(ElementType* start = nullptr) : start(start) {}
  virtual ~SinglyLinkedList() = default;

  ElementType* getStart() const { return start; }
  void setStart(ElementType* first) { start = first; }
  void setEnd(ElementType* last) { last->markLast(); }

  size_t size() const {
    size_t count = 0;
    for (const ElementType* e = start; e != nullptr; e = e->nextElement()) {
      count++;
    }
    return count;
  }

 protected:
  ElementType* start;
};
