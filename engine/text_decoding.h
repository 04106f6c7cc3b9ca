#pragma once

#include <cstdint>

// What a conversion to UTF-16 made of its bytes: how many units they yield, and how many of
// those are U+FFFD (or the code page's default character) written in place of malformed input,
// with the offset of the first. A U+FFFD that the input itself encodes is no replacement.
struct TextDecoding {
  std::int32_t length = 0;
  std::int32_t replacements = 0;
  std::int32_t firstReplacement = -1;  // -1 when there is none
};
