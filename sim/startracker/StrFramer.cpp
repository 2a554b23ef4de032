/*
 * Turns reply content into delimited, escaped and hashed frames, and turns a raw byte stream back
 * into checked requests. encodeReply builds the inner bytes first (lead byte, content, hash) and
 * escapes them last, so each fault is put in at the stage where it matters. RequestCutter goes the
 * other way: feed unescapes into the members and finish judges the collected bytes. Its state
 * outlives a call, so a frame or an escape pair may be split between two feeds.
 */
#include "sim/startracker/StrFramer.h"

#include <xxhash.h>

namespace strsim {

namespace {

constexpr uint8_t END = 0xC0;
constexpr uint8_t ESC = 0xDB;

void putEscaped(std::vector<uint8_t>& out, uint8_t byte) {
  if (byte == END) {
    out.insert(out.end(), {ESC, 0xDC});
  } else if (byte == ESC) {
    out.insert(out.end(), {ESC, 0xDD});
  } else {
    out.push_back(byte);
  }
}

}  // namespace

uint32_t hashOf(std::span<const uint8_t> bytes) { return XXH32(bytes.data(), bytes.size(), SEED); }

std::vector<uint8_t> encodeReply(std::span<const uint8_t> content, FrameFault fault) {
  std::vector<uint8_t> inner;
  inner.push_back(fault == FrameFault::WRONG_LEAD ? 0x22 : LEAD);
  inner.insert(inner.end(), content.begin(), content.end());
  // The four hash bytes come later, so padding stops at 1197: 1197 + 4 = 1201, one over MAX_INNER.
  // Hashing follows, so the padded frame still carries a matching hash.
  if (fault == FrameFault::OVERSIZE && inner.size() < MAX_INNER + 1 - 4) {
    inner.resize(MAX_INNER + 1 - 4, 0);
  }
  const uint32_t hash = hashOf(inner);
  for (int shift = 0; shift < 32; shift += 8) inner.push_back(static_cast<uint8_t>(hash >> shift));
  if (fault == FrameFault::WRONG_HASH_BYTE) inner[inner.size() - 4] ^= 0x01;
  if (fault == FrameFault::TOO_SHORT) inner.resize(4);

  std::vector<uint8_t> frame;
  if (fault != FrameFault::NO_OPENING_DELIMITER) frame.push_back(END);
  for (size_t i = 0; i < inner.size(); i++) {
    putEscaped(frame, inner[i]);
    if (i == 0 && fault == FrameFault::BROKEN_ESCAPE) frame.insert(frame.end(), {ESC, 0x41});
  }
  if (fault != FrameFault::NO_CLOSING_DELIMITER) frame.push_back(END);
  return frame;
}

std::vector<std::vector<uint8_t>> splitAt(const std::vector<uint8_t>& frame,
                                          const std::vector<size_t>& offsets) {
  std::vector<std::vector<uint8_t>> pieces;
  size_t from = 0;
  for (size_t offset : offsets) {
    // Zero, repeated, descending and past-the-end offsets are skipped, so a non-empty frame gives
    // no empty piece: 10 bytes cut at {3, 3, 10} give 3 and 7.
    if (offset <= from || offset >= frame.size()) continue;
    pieces.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(from),
                        frame.begin() + static_cast<std::ptrdiff_t>(offset));
    from = offset;
  }
  pieces.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end());
  return pieces;
}

std::vector<Request> RequestCutter::feed(std::span<const uint8_t> bytes) {
  std::vector<Request> out;
  for (uint8_t byte : bytes) {
    if (byte == END) {
      // The C0 that ends one frame also opens the next, so back-to-back frames may share it.
      if (inFrame && (!inner.empty() || oversize)) finish(out);
      inFrame = true;
      escaped = false;
      continue;
    }
    if (!inFrame) continue;
    if (byte == ESC) {
      escaped = true;
      continue;
    }
    uint8_t value = byte;
    if (escaped && byte == 0xDC) value = END;
    if (escaped && byte == 0xDD) value = ESC;
    escaped = false;
    if (inner.size() == MAX_INNER) {
      oversize = true;
    } else {
      inner.push_back(value);
    }
  }
  return out;
}

void RequestCutter::finish(std::vector<Request>& out) {
  Request request;
  request.lead = inner.empty() ? 0 : inner[0];
  if (oversize) {
    request.check = Request::Check::OVERSIZE;
    request.content = inner;
  } else if (inner.size() < 5) {
    request.check = Request::Check::TOO_SHORT;
    request.content = inner;
  } else {
    const size_t hashed = inner.size() - 4;
    uint32_t sent = 0;
    for (size_t i = 0; i < 4; i++) sent |= static_cast<uint32_t>(inner[hashed + i]) << (8 * i);
    if (sent != hashOf(std::span<const uint8_t>(inner.data(), hashed))) {
      request.check = Request::Check::BAD_HASH;
      request.content = inner;
    } else {
      request.content.assign(inner.begin() + 1,
                             inner.begin() + static_cast<std::ptrdiff_t>(hashed));
    }
  }
  out.push_back(std::move(request));
  inner.clear();
  oversize = false;
}

}  // namespace strsim
