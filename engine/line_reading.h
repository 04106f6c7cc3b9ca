#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hint_format.h"

// One code table line as ReadTextLine takes it, for the readers that keep their own position.

// The units of a zero-terminated text before its zero unit.
inline std::size_t TextLength(const char16_t* text) {
  std::size_t n = 0;
  while (text[n] != 0)
    ++n;
  return n;
}

// The first unit from `from` on, before `end`, that lies below 14, as the zero unit, TAB, LF and
// CR do; `end` when there is none. Reads nothing at or after `end`. The units are taken four at a
// time: a unit below 14 makes its 16 bits borrow when 14 is taken away, with its top bit clear
// before, and a borrow reaches only the units after it, so the first one flagged is one.
inline char16_t* FindControlUnit(char16_t* from, const char16_t* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0001000100010001;
    constexpr std::uint64_t kTops = 0x8000800080008000;
    while (end - from >= 4) {
      std::uint64_t four;
      std::memcpy(&four, from, sizeof four);
      const std::uint64_t below = (four - 14 * kOnes) & ~four & kTops;
      if (below != 0) return from + std::countr_zero(below) / 16;
      from += 4;
    }
  }
  while (from != end && *from >= 14)
    ++from;
  return from;
}

// True for the two units that break lines: CR and LF.
inline bool IsLineBreak(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

// Copies the line at `position` into `line` (kLineBufferLength units, zero-terminated) and
// returns the units consumed: a run of CR and LF units ends a line; a line holds at most 4095
// units, and the rest of a longer run starts the next line.
inline std::int32_t CopyLine(char16_t* line, const char16_t* position) {
  const char16_t* start = position;
  std::int32_t copied = 0;
  for (; copied < kLineBufferLength - 1; ++copied) {
    const char16_t unit = position[copied];
    // One comparison settles nearly every unit: all three that end a line lie below the TAB.
    if (unit <= u'\r' && (unit == u'\r' || unit == u'\n' || unit == 0)) break;
    line[copied] = unit;
  }
  position += copied;
  // A full line stops before the next unit, whatever it is; a line break is consumed whole.
  if (copied < kLineBufferLength - 1) {
    while (*position == u'\r' || *position == u'\n')
      ++position;
  }
  line[copied] = 0;
  return static_cast<std::int32_t>(position - start);
}

// True when a line that took the limit of 4095 units was cut: `end` is the unit after it, and
// a cut line has no line break at its end and text going on behind it.
inline bool IsCutLine(const char16_t* end) {
  return !IsLineBreak(end[-1]) && *end != 0 && !IsLineBreak(*end);
}
