#include "gbk.h"

#include "gbk_table.h"
#include "utf8.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// A byte that starts no character becomes U+FFFD and decoding goes on with the next byte, so a
// broken trail byte costs only its lead byte. With `kWrite` false it only counts. The bounds are
// tested as what is left, never as `i + 8`, which overflows for counts close to 2^31.
template <bool kWrite>
TextDecoding Decode(const unsigned char* bytes, std::int32_t count, char16_t* out,
                    std::int32_t room) {
  TextDecoding decoding;
  std::int32_t n = 0;
  std::int32_t i = 0;
  while (i < count && (!kWrite || n < room)) {
    // Runs of 7-bit bytes, a word at a time while there are eight bytes and room for them.
    if (count - i >= 8 && (!kWrite || room - n >= 8)) {
      const std::uint64_t eight = LoadEightBytes(bytes + i);
      if ((eight & 0x80) == 0) {
        const int ascii = LeadingAsciiBytes(eight);
        // All eight bytes are widened, one vector move; the units past the 7-bit ones lie within
        // the room and are written again by what follows.
        if constexpr (kWrite) {
          for (int k = 0; k < 8; ++k)
            out[n + k] = bytes[i + k];
        }
        i += ascii;
        n += ascii;
        continue;
      }
    }
    // One character, and those that follow it while they begin with a byte of 0x80 or more: a
    // run of ideographs is not tested for 7-bit bytes at every pair.
    do {
      const unsigned char lead = bytes[i];
      char16_t unit = lead;
      ++i;
      if (lead >= 0x80) {
        unit = kGbkSingleBytes[lead - 0x80];
        if (unit == 0 && i < count && lead >= kGbkFirstLead &&
            lead < kGbkFirstLead + kGbkLeadCount && bytes[i] >= kGbkFirstTrail &&
            bytes[i] < kGbkFirstTrail + kGbkTrailCount) {
          unit = kGbkPairs[(lead - kGbkFirstLead) * kGbkTrailCount + (bytes[i] - kGbkFirstTrail)];
          if (unit != 0) ++i;
        }
        if (unit == 0) {
          if (decoding.replacements++ == 0) decoding.firstReplacement = n;
          unit = kReplacement;
        }
      }
      if constexpr (kWrite) out[n] = unit;
      ++n;
    } while (i < count && bytes[i] >= 0x80 && (!kWrite || n < room));
  }
  // Out of room: the rest is only counted.
  if constexpr (kWrite) {
    if (i < count) {
      const TextDecoding rest = Decode<false>(bytes + i, count - i, nullptr, 0);
      if (decoding.replacements == 0 && rest.replacements > 0) {
        decoding.firstReplacement = n + rest.firstReplacement;
      }
      decoding.replacements += rest.replacements;
      n += rest.length;
    }
  }
  decoding.length = n;
  return decoding;
}

}  // namespace

TextDecoding DecodeGbk(const unsigned char* bytes, std::int32_t count, char16_t* out,
                       std::int32_t room) {
  if (count <= 0) return {};
  return out == nullptr || room == 0 ? Decode<false>(bytes, count, nullptr, 0)
                                     : Decode<true>(bytes, count, out, room);
}
