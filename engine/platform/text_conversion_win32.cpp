#include <windows.h>

#include "../gbk.h"
#include "../utf8.h"
#include "text_conversion.h"

namespace {

// GBK, and the ANSI code page of a Chinese system, which is GBK, are decoded by the engine's
// table as on other systems: the system's conversion replaces malformed input in its own way
// (a default character for a lead byte and the byte after it) and does not say where.
bool IsGbk(std::uint32_t codePage) {
  return codePage == kCodePageGbk || (codePage == kCodePageAnsi && GetACP() == 936);
}

// The unit that the system writes in place of ANSI input that it cannot decode.
char16_t ReplacementUnit() {
  CPINFOEXW info;
  return GetCPInfoExW(CP_ACP, 0, &info) ? static_cast<char16_t>(info.UnicodeDefaultChar) : 0xFFFD;
}

// The system does not say where it replaced. When the input holds anything malformed (a
// conversion with MB_ERR_INVALID_CHARS refuses it), every replacement unit of the output is
// counted, one that the input itself held included.
void CountReplacements(const char* bytes, int count, const char16_t* out, int units,
                       TextDecoding* decoding) {
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, count, nullptr, 0) != 0) return;
  const char16_t replacement = ReplacementUnit();
  for (int i = 0; i < units; ++i) {
    if (out[i] != replacement) continue;
    if (decoding->replacements++ == 0) decoding->firstReplacement = i;
  }
}

}  // namespace

TextDecoding MultiByteToUtf16(std::uint32_t codePage, const unsigned char* bytes,
                              std::int32_t count, char16_t* out, std::int32_t room) {
  // An empty input reports failure here; it yields no units all the same.
  if (count <= 0) return {};
  if (IsGbk(codePage)) return DecodeGbk(bytes, count, out, room);
  // UTF-8 too is the engine's own: the system's conversion replaces some malformed sequences in
  // fewer units than Unicode's recommended practice, so a table would not read alike on both.
  if (codePage == kCodePageUtf8) return DecodeUtf8(bytes, count, room == 0 ? nullptr : out, room);
  // Any other code page is the system's ANSI one.
  const auto* input = reinterpret_cast<const char*>(bytes);
  const int n = MultiByteToWideChar(CP_ACP, 0, input, count,
                                    room == 0 ? nullptr : reinterpret_cast<wchar_t*>(out), room);
  TextDecoding decoding;
  decoding.length = n;
  if (room > 0) CountReplacements(input, count, out, n < room ? n : room, &decoding);
  return decoding;
}

std::uint32_t AnsiCodePage() { return GetACP(); }

bool PiecesCountReplacements(std::uint32_t codePage) { return IsGbk(codePage); }
