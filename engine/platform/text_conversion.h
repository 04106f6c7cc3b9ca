#pragma once

#include <cstdint>

#include "../text_decoding.h"

// The conversion of Windows' MultiByteToWideChar with flags 0, for the code pages that the
// engine uses. One source file per operating system.
constexpr std::uint32_t kCodePageAnsi = 0;      // the system's ANSI code page (CP936 off Windows)
constexpr std::uint32_t kCodePageGbk = 936;     // GBK, as Windows maps it
constexpr std::uint32_t kCodePageUtf8 = 65001;  // UTF-8

// Converts `count` bytes of `codePage` into UTF-16. With `room` 0 it only counts the units that
// the conversion yields; otherwise it also writes at most `room` of them to `out`. The length
// is the units the conversion yields, the same in both modes, and 0 for empty input. It reads
// nothing beyond `count`, turns a zero byte into a zero unit and never fails: malformed input
// yields U+FFFD and the conversion goes on after it. A conversion that writes also counts its
// replacements and gives the offset of the first; the size query may leave them at 0.
TextDecoding MultiByteToUtf16(std::uint32_t codePage, const unsigned char* bytes,
                              std::int32_t count, char16_t* out, std::int32_t room);

// The number of the code page that kCodePageAnsi converts: the system's on Windows, 936 elsewhere.
std::uint32_t AnsiCodePage();

// True when converting an input of `codePage` (ANSI or GBK) in pieces, each ending after an LF
// byte (0x0A, never part of a character in either), counts the replacements of the whole: their
// sum, and the first at the offset of its piece. So it is where the engine decodes GBK on its
// own, counting each replacement; for another ANSI code page Windows counts every replacement
// unit of a conversion that met malformed input, so a piece without any would count none of the
// default characters that the input itself holds.
bool PiecesCountReplacements(std::uint32_t codePage);
