#pragma once

#include <cstdint>

#include "text_decoding.h"

// GBK as Windows' code page 936 maps it (0x80 is U+20AC), decoded by the engine's own table on
// every system, so that a GBK table gives the same text everywhere, replacements included.
// A byte that starts no character becomes U+FFFD, counted, and decoding goes on with the next
// byte. With `out` null or `room` 0 it only counts; otherwise it writes at most `room` units.
// The length is the units the bytes yield, the same in both modes.
TextDecoding DecodeGbk(const unsigned char* bytes, std::int32_t count, char16_t* out,
                       std::int32_t room);
