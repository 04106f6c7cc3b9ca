#pragma once

#include <cstdint>

// The name of a temporary file that Replacement writes, ".lantra-XXXXXX.tmp", the six X made from
// `random` as letters and digits. Writes kReplacementNameLength units and a zero unit at `name`.
inline void PutReplacementName(char16_t* name, std::uint64_t random) {
  constexpr char16_t kLead[] = u".lantra-";
  constexpr char16_t kTail[] = u".tmp";
  constexpr char16_t kSymbols[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
  for (const char16_t* unit = kLead; *unit != 0; ++unit) *name++ = *unit;
  for (int i = 0; i < 6; ++i) {
    *name++ = kSymbols[random % 36];
    random /= 36;
  }
  for (const char16_t* unit = kTail; *unit != 0; ++unit) *name++ = *unit;
  *name = 0;
}
