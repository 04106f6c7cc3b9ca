#include "../gbk.h"
#include "../utf8.h"
#include "text_conversion.h"

// The ANSI code page off Windows is CP936: GBK, which kCodePageGbk names too.
TextDecoding MultiByteToUtf16(std::uint32_t codePage, const unsigned char* bytes,
                              std::int32_t count, char16_t* out, std::int32_t room) {
  if (count <= 0) return {};
  if (codePage == kCodePageUtf8) return DecodeUtf8(bytes, count, room == 0 ? nullptr : out, room);
  return DecodeGbk(bytes, count, out, room);
}

std::uint32_t AnsiCodePage() { return kCodePageGbk; }

bool PiecesCountReplacements(std::uint32_t) { return true; }
