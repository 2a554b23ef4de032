#pragma once

#include <cstddef>

#include "framework/core/returnvalues/ReturnCode.h"

// The bytes a cursor has left and its first failure, shared by ByteReader and ByteWriter: once
// a step did not fit, every later step fails with the same code.
class ByteBudget {
 public:
  ByteBudget(bool hasData, size_t size, ReturnCode shortCode)
      : left(hasData ? size : 0),
        firstFailure(hasData || size == 0 ? RESULT_OK : RESULT_FAILED),
        shortCode(shortCode) {}

  // RESULT_OK when n more bytes fit (the caller then moves on with consume(n)).
  ReturnCode take(size_t n) {
    if (firstFailure == RESULT_OK && n > left) {
      firstFailure = shortCode;
    }
    return firstFailure;
  }
  void consume(size_t n) { left -= n; }
  size_t remaining() const { return left; }
  ReturnCode status() const { return firstFailure; }

 private:
  size_t left;
  ReturnCode firstFailure;
  ReturnCode shortCode;
};
