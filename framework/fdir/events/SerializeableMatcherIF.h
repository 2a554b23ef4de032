#pragma once

#include "framework/core/serialize/SerializeIF.h"
#include "framework/fdir/events/MatcherIF.h"

// A filter that can also write itself into a byte buffer.
template <typename T>
class SerializeableMatcherIF : public MatcherIF<T>, public SerializeIF {
 public:
  ~SerializeableMatcherIF() override = default;
};
