#include "text_loading.h"

#include <bit>
#include <cstring>
#include <limits>

#include "memory.h"
#include "platform/file_system.h"
#include "platform/text_conversion.h"
#include "utf8.h"

namespace {

bool StartsWith(const unsigned char* bytes, std::int32_t count, const char* mark,
                std::int32_t markLength) {
  return count >= markLength && std::memcmp(bytes, mark, markLength) == 0;
}

ByteOrderMark FindMark(const unsigned char* bytes, std::int32_t count) {
  if (StartsWith(bytes, count, "\xEF\xBB\xBF", 3)) return ByteOrderMark::kUtf8;
  if (StartsWith(bytes, count, "\xFF\xFE", 2)) return ByteOrderMark::kUtf16Le;
  if (StartsWith(bytes, count, "\xFE\xFF", 2)) return ByteOrderMark::kUtf16Be;
  return ByteOrderMark::kNone;
}

std::int32_t MarkLength(ByteOrderMark mark) {
  if (mark == ByteOrderMark::kNone) return 0;
  return mark == ByteOrderMark::kUtf8 ? 3 : 2;
}

// The encoding whose mark `mark` is; kAuto for none.
TextEncoding MarkEncoding(ByteOrderMark mark) {
  switch (mark) {
    case ByteOrderMark::kUtf8:
      return TextEncoding::kUtf8;
    case ByteOrderMark::kUtf16Le:
      return TextEncoding::kUtf16Le;
    case ByteOrderMark::kUtf16Be:
      return TextEncoding::kUtf16Be;
    default:
      return TextEncoding::kAuto;
  }
}

// Gets a text of `units` units plus the zero unit; the zero unit is set here. The first `filled`
// units are sure to be written, and only they take large pages (AdviseLargeBlock): a table of
// 21 MiB was read into new memory in 9 ms so instead of 17, and a generation from it ended 13 ms
// sooner. The rest of a text made for the most units that its bytes can yield may stay unused,
// and is given back: large pages there raised the peak of a generation by 2 to 6 MiB.
char16_t* AllocateText(std::int32_t units, std::int32_t filled) {
  auto* text = static_cast<char16_t*>(
      AllocateMemory((static_cast<std::size_t>(units) + 1) * sizeof(char16_t)));
  if (text == nullptr) return nullptr;
  text[units] = 0;
  AdviseLargeBlock(text, static_cast<std::size_t>(filled) * sizeof(char16_t));
  return text;
}

// The fewest units that `count` bytes of `codePage` give: UTF-8 takes at most three bytes for a
// unit, GBK two, and no code page more than four, while a byte that is no character gives a unit
// of its own.
std::int32_t FewestUnits(std::uint32_t codePage, std::int32_t count) {
  const std::int32_t most = codePage == kCodePageUtf8 ? 3 : codePage == kCodePageGbk ? 2 : 4;
  return count / most;
}

// Converts `count` bytes of `codePage` into `out` and notes the replacements in `*decoding`. No
// conversion makes more units than bytes, so one pass into a text of a unit a byte does, whose
// unused end is then given back; only the units written touch its pages. When there is no memory
// for that size, the units are counted first and a text of the exact size is tried.
int Convert(std::uint32_t codePage, const unsigned char* bytes, std::int32_t count,
            LoadedText* out, TableDecoding* decoding) {
  std::int32_t room = count;
  char16_t* text = AllocateText(room, FewestUnits(codePage, count));
  if (text == nullptr) {
    room = MultiByteToUtf16(codePage, bytes, count, nullptr, 0).length;
    text = AllocateText(room, room);
    if (text == nullptr) return kLoadNoMemory;
  }
  std::int32_t n = 0;
  if (room > 0) {
    const TextDecoding converted = MultiByteToUtf16(codePage, bytes, count, text, room);
    n = converted.length;
    decoding->replacements = converted.replacements;
    decoding->firstReplacement = converted.firstReplacement;
  }
  text[n] = 0;
  if (n < room) {
    text = static_cast<char16_t*>(
        ShrinkMemory(text, (static_cast<std::size_t>(n) + 1) * sizeof(char16_t)));
  }
  out->text = text;
  out->length = n;
  return kLoadOk;
}

// True when a byte of 0x80 or more is among the `count` bytes.
bool HasHighByte(const unsigned char* bytes, std::int32_t count) {
  std::int32_t i = 0;
  for (; count - i >= 8; i += 8) {
    if ((LoadEightBytes(bytes + i) & 0x8080808080808080u) != 0) return true;
  }
  for (; i < count; ++i) {
    if (bytes[i] >= 0x80) return true;
  }
  return false;
}

// Decodes `count` bytes in one pass when they are well-formed UTF-8 (DecodeWellFormedUtf8), into
// a text allocated for the most units that they can yield, one a byte, whose unused end is then
// given back: every conversion gives these units. False, with `out` untouched and nothing held,
// when they are not well-formed or there is no memory for the larger text (the exact size of the
// two-pass path may still fit).
bool DecodeWellFormed(const unsigned char* bytes, std::int32_t count, LoadedText* out) {
  // Only the units written touch the pages of the text, so the larger size costs no memory.
  char16_t* text = AllocateText(count, FewestUnits(kCodePageUtf8, count));
  if (text == nullptr) return false;
  const std::int32_t units = DecodeWellFormedUtf8(bytes, count, text);
  if (units < 0) {
    ReleaseMemory(text);
    return false;
  }
  text[units] = 0;
  out->text = static_cast<char16_t*>(
      ShrinkMemory(text, (static_cast<std::size_t>(units) + 1) * sizeof(char16_t)));
  out->length = units;
  return true;
}

// Takes `count` bytes as UTF-16 units, low byte first; a final odd byte makes a unit of its own
// whose second byte is zero. Big-endian data is swapped up to its first zero unit only, since
// no reader looks beyond it.
int TakeUtf16(const unsigned char* bytes, std::int32_t count, bool bigEndian, LoadedText* out) {
  const std::int32_t units = count / 2 + count % 2;
  char16_t* text = AllocateText(units, units);
  if (text == nullptr) return kLoadNoMemory;
  for (std::int32_t i = 0; i < count / 2; ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  if (count % 2 != 0) text[units - 1] = bytes[count - 1];
  if (bigEndian) {
    for (char16_t* unit = text; *unit != 0; ++unit) {
      *unit = static_cast<char16_t>(*unit << 8 | *unit >> 8);
    }
  }
  out->text = text;
  out->length = units;
  return kLoadOk;
}

}  // namespace

namespace {

// Where the UTF-8 test fails on the `count` bytes: the offset of the first byte out of place, or
// of a sequence that the data ends inside; `count` when they hold no byte of 0x80 or more; -1
// when the test passes. `*sequences`, when not null, counts the multi-byte sequences begun
// before the failure.
std::int32_t Utf8TestFailure(const unsigned char* bytes, std::int32_t count,
                             std::int32_t* sequences = nullptr) {
  int expected = 0;
  bool sawHighByte = false;
  std::int32_t i = 0;
  std::int32_t sequence = 0;  // where the sequence under way began
  std::int32_t begun = 0;
  const auto failed = [&](std::int32_t at) {
    if (sequences != nullptr) *sequences = begun;
    return at;
  };
  while (i < count) {
    // Between sequences, runs of 7-bit bytes and whole 3-byte sequences are passed in bulk.
    if (expected == 0 && count - i >= 8) {
      const std::uint64_t eight = LoadEightBytes(bytes + i);
      if ((eight & 0x80) == 0) {
        i += LeadingAsciiBytes(eight);
        continue;
      }
      if (StartsWithThreeByteShape(eight)) {
        sawHighByte = true;
        const bool two = StartsWithThreeByteShape(eight >> 24);
        i += two ? 6 : 3;
        begun += two ? 2 : 1;
        continue;
      }
    }
    const unsigned char b = bytes[i++];
    if (b >= 0x80) sawHighByte = true;
    if (expected > 0) {
      if ((b & 0xC0) != 0x80) return failed(i - 1);
      --expected;
    } else if (b >= 0x80) {
      int ones = 0;
      for (unsigned mask = 0x80; mask != 0 && (b & mask) != 0; mask >>= 1)
        ++ones;
      if (ones == 1) return failed(i - 1);
      expected = ones - 1;
      sequence = i - 1;
      ++begun;
    }
  }
  if (expected != 0) return failed(sequence);
  return sawHighByte ? -1 : failed(count);
}

// The line of the byte at `offset`, as an editor counts lines: CR LF, a lone CR and a lone LF
// each end one. For 8-bit data, whose code pages never give a CR or LF byte another meaning.
std::int32_t LineOfByte(const unsigned char* bytes, std::int32_t offset) {
  std::int32_t line = 1;
  for (std::int32_t i = 0; i < offset; ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == offset || bytes[i + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

}  // namespace

bool IsUtf8Text(const unsigned char* bytes, std::int32_t count) {
  return count > 0 && Utf8TestFailure(bytes, count) < 0;
}

namespace {

// How much of a table's beginning UnmarkedUtf16 looks at.
constexpr std::int32_t kUtf16SampleBytes = 4096;

// The UTF-16 byte order that the zero bytes of the beginning suggest, or kAuto. Every record
// has a TAB, a CR and an LF, whose high bytes are zero; an ideograph's rarely is (U+4E00 and
// the like, on the other side), and a stray NUL is one byte.
TextEncoding UnmarkedUtf16(const unsigned char* bytes, std::int32_t count) {
  const std::int32_t sample = count < kUtf16SampleBytes ? count : kUtf16SampleBytes;
  std::int32_t zeros[2] = {0, 0};  // at even and at odd offsets
  for (std::int32_t i = 0; i < sample; ++i) {
    zeros[i & 1] += bytes[i] == 0 ? 1 : 0;
  }
  if (zeros[1] >= 3 && zeros[1] >= 2 * zeros[0]) return TextEncoding::kUtf16Le;
  if (zeros[0] >= 3 && zeros[0] >= 2 * zeros[1]) return TextEncoding::kUtf16Be;
  return TextEncoding::kAuto;
}

// Detection: the mark first, then the UTF-8 test, then the ANSI code page. A forced encoding
// takes the place of all three and drops only its own mark.
//
// What is decided before the UTF-8 test: the mark, whether the encoding is forced, whether the
// mark is read as data, and the encoding when the force or the mark names it, or ANSI for empty
// and 7-bit data, which fail the test however long its walk would be. kAuto when the test must
// decide: well-formed data that holds a byte of 0x80 or more passes it, and is decoded in one
// pass; other data then takes DecideMalformed.
TableDecoding DecodingBeforeUtf8Test(const unsigned char* bytes, std::int32_t count,
                                     TextEncoding encoding) {
  TableDecoding decoding;
  decoding.bytes = count;
  decoding.mark = FindMark(bytes, count);
  decoding.forced = encoding != TextEncoding::kAuto;
  if (decoding.forced) {
    decoding.encoding = encoding;
    decoding.markKept =
        decoding.mark != ByteOrderMark::kNone && MarkEncoding(decoding.mark) != encoding;
  } else {
    decoding.encoding = MarkEncoding(decoding.mark);
    if (decoding.mark == ByteOrderMark::kNone) decoding.unmarkedUtf16 = UnmarkedUtf16(bytes, count);
  }
  if (decoding.encoding == TextEncoding::kAuto && !HasHighByte(bytes, count)) {
    decoding.encoding = TextEncoding::kAnsi;
  }
  return decoding;
}

// The encoding of data that is not well-formed UTF-8, into `*decoding`: still UTF-8 when it has
// its shape, else ANSI, with the line where the shape fails.
void DecideMalformed(const unsigned char* bytes, std::int32_t count, TableDecoding* decoding) {
  std::int32_t sequences = 0;
  const std::int32_t failure = Utf8TestFailure(bytes, count, &sequences);
  decoding->encoding = failure < 0 ? TextEncoding::kUtf8 : TextEncoding::kAnsi;
  if (failure >= 0 && failure < count) {
    decoding->notUtf8Line = LineOfByte(bytes, failure);
    decoding->utf8Before = sequences;
  }
}

// DecodeText from what DecodingBeforeUtf8Test decided, in `*decoding`.
int DecodeAsDecided(const unsigned char* bytes, std::int32_t count, LoadedText* out,
                    TableDecoding* decoding) {
  out->text = nullptr;
  out->length = 0;
  const bool triedWellFormed = decoding->encoding == TextEncoding::kAuto;
  if (triedWellFormed) {
    // Well-formed UTF-8, what most tables hold, is decoded as it is tested.
    if (DecodeWellFormed(bytes, count, out)) {
      decoding->encoding = TextEncoding::kUtf8;
      return kLoadOk;
    }
    DecideMalformed(bytes, count, decoding);
  }
  const std::int32_t skipped = decoding->markKept ? 0 : MarkLength(decoding->mark);
  bytes += skipped;
  count -= skipped;
  switch (decoding->encoding) {
    case TextEncoding::kUtf16Le:
      return TakeUtf16(bytes, count, false, out);
    case TextEncoding::kUtf16Be:
      return TakeUtf16(bytes, count, true, out);
    case TextEncoding::kUtf8:
      // After a mark, or when forced, well-formed data takes the one pass too.
      if (!triedWellFormed && DecodeWellFormed(bytes, count, out)) return kLoadOk;
      return Convert(kCodePageUtf8, bytes, count, out, decoding);
    case TextEncoding::kGbk:
      return Convert(kCodePageGbk, bytes, count, out, decoding);
    default:
      return Convert(kCodePageAnsi, bytes, count, out, decoding);
  }
}

}  // namespace

int DecodeText(const unsigned char* bytes, std::int32_t count, LoadedText* out) {
  TableDecoding decoding;
  return DecodeText(bytes, count, TextEncoding::kAuto, out, &decoding);
}

int DecodeText(const unsigned char* bytes, std::int32_t count, TextEncoding encoding,
               LoadedText* out, TableDecoding* decoding) {
  *decoding = DecodingBeforeUtf8Test(bytes, count, encoding);
  return DecodeAsDecided(bytes, count, out, decoding);
}

int LoadTextFile(const char16_t* path, LoadedText* out) {
  ReadBuffer buffer;
  TextLoad load;
  const int status = LoadTextFile(path, TextEncoding::kAuto, &buffer, out, &load);
  ReleaseReadBuffer(&buffer);
  return status;
}

namespace {

// Ends a load that failed: `*load` takes the failure, `out` stays empty.
int FailLoad(TextLoad* load, int status, LoadFailure failure) {
  load->status = status;
  load->failure = failure;
  return status;
}

}  // namespace

namespace {

// ReadTableBytes up to the reading: opens the file, takes its identity and its size, and makes
// room for its bytes in `buffer`. kLoadOk with the file open in `*file`.
int OpenTableBytes(const char16_t* path, ReadBuffer* buffer, TextLoad* load, FileHandle* file) {
  *load = TextLoad{};
  *file = OpenForReading(path, &load->file);
  if (*file == kNoFile) return FailLoad(load, kLoadCannotOpen, LoadFailure::kFile);
  load->identified = IdentifyOpenFile(*file, &load->identity);
  // The count is a signed 32-bit number, and the two zero bytes behind the bytes must fit as
  // well: a larger file, or one whose size cannot be taken, is refused as too large rather than
  // read in part.
  load->size = FileSize(*file, &load->systemError);
  if (load->size < 0 || load->size > kLargestTableBytes) {
    CloseFile(*file);
    return FailLoad(load, kLoadNoMemory,
                    load->size < 0 ? LoadFailure::kSizeUnknown : LoadFailure::kTooLarge);
  }
  const auto needed = static_cast<std::size_t>(load->size) + 2;
  if (buffer->size < needed) {
    // The old bytes go first, so that the two are never held together.
    ReleaseReadBuffer(buffer);
    buffer->bytes = static_cast<unsigned char*>(AllocateMemory(needed));
    if (buffer->bytes == nullptr) {
      CloseFile(*file);
      return FailLoad(load, kLoadNoMemory, LoadFailure::kNoMemory);
    }
    AdviseLargeBlock(buffer->bytes, needed);
    buffer->size = needed;
  } else if (buffer->size > needed) {
    // The end that these bytes leave unused goes back at once rather than with the buffer: a
    // code table read into a larger content table's buffer is decoded while the index is held.
    buffer->bytes = static_cast<unsigned char*>(ShrinkMemory(buffer->bytes, needed));
    buffer->size = needed;
  }
  return kLoadOk;
}

// Ends the reading of a table whose `delivered` bytes are in `buffer`, with the two zero bytes
// already behind them: closes the file, and fails the load when a read failed.
int CloseTableBytes(FileHandle file, std::int64_t delivered, TextLoad* load) {
  load->delivered = delivered;
  CloseFile(file);
  if (load->systemError != 0) return FailLoad(load, kLoadCannotOpen, LoadFailure::kRead);
  return kLoadOk;
}

void PutZeroBytes(ReadBuffer* buffer, std::int64_t delivered) {
  buffer->bytes[delivered] = 0;
  buffer->bytes[delivered + 1] = 0;
}

}  // namespace

int ReadTableBytes(const char16_t* path, ReadBuffer* buffer, TextLoad* load) {
  FileHandle file = kNoFile;
  const int status = OpenTableBytes(path, buffer, load, &file);
  if (status != kLoadOk) return status;
  const std::int64_t delivered = ReadFully(file, buffer->bytes, load->size, &load->systemError);
  PutZeroBytes(buffer, delivered);
  return CloseTableBytes(file, delivered, load);
}

namespace {

// UTF-16LE bytes are already the units of the text on a little-endian machine: the buffer
// becomes the text, its mark moved out of the way, instead of a copy as large again. True when
// it did; false, with nothing changed, where the units after an odd byte would have no room for
// the zero unit behind them, which a kept mark leaves.
bool TakeBufferAsText(ReadBuffer* buffer, const TableDecoding& decoding, std::int32_t count,
                      LoadedText* out) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (decoding.encoding != TextEncoding::kUtf16Le) return false;
  const std::int32_t skipped = decoding.markKept ? 0 : MarkLength(decoding.mark);
  const std::int32_t bytes = count - skipped;
  const std::int32_t units = bytes / 2 + bytes % 2;
  // The buffer holds two bytes more than `count`; the units, a final odd byte's zero byte and
  // the zero unit take 2 * units + 2 of them.
  if (2 * static_cast<std::int64_t>(units) > count) return false;
  unsigned char* const text = buffer->bytes;
  if (skipped > 0) std::memmove(text, text + skipped, static_cast<std::size_t>(bytes));
  std::memset(text + bytes, 0, static_cast<std::size_t>(2 * units + 2 - bytes));
  // A buffer kept from a larger file gives its unused end back.
  out->text = static_cast<char16_t*>(
      ShrinkMemory(text, (static_cast<std::size_t>(units) + 1) * sizeof(char16_t)));
  out->length = units;
  buffer->bytes = nullptr;
  buffer->size = 0;
  return true;
}

}  // namespace

int DecodeTableBytes(ReadBuffer* buffer, TextEncoding encoding, LoadedText* out, TextLoad* load) {
  const auto count = static_cast<std::int32_t>(load->delivered);
  load->decoding = DecodingBeforeUtf8Test(buffer->bytes, count, encoding);
  if (TakeBufferAsText(buffer, load->decoding, count, out)) return kLoadOk;
  const int status = DecodeAsDecided(buffer->bytes, count, out, &load->decoding);
  if (status != kLoadOk) return FailLoad(load, status, LoadFailure::kNoMemoryForText);
  return kLoadOk;
}

int LoadTextFile(const char16_t* path, TextEncoding encoding, ReadBuffer* buffer,
                 LoadedText* out, TextLoad* load) {
  out->text = nullptr;
  out->length = 0;
  const int status = ReadTableBytes(path, buffer, load);
  if (status != kLoadOk) return status;
  return DecodeTableBytes(buffer, encoding, out, load);
}

namespace {

// How many bytes the streamed decoder takes at a time, before it tells how far the text is.
constexpr std::int32_t kStreamBytes = 1 << 18;
// How much of a table is read before its decoding may start, as soon as these bytes decide how
// (see StartStream): more than UnmarkedUtf16's sample, little enough for the decoding to begin
// at once. The rest is read a decoded piece's worth at a time.
constexpr std::int32_t kFirstReadBytes = 1 << 16;
static_assert(kFirstReadBytes >= kUtf16SampleBytes);

// Publishes the units decoded so far; with `state` other than kRunning, the end.
void Publish(TextStream* stream, std::int32_t units, TextStream::State state) {
  const std::lock_guard<std::mutex> lock(stream->mutex);
  stream->published = units;
  stream->state = state;
  stream->changed.notify_all();
}

void RunStream(void* argument) {
  auto* stream = static_cast<TextStream*>(argument);
  const unsigned char* const bytes = stream->bytes;
  const bool utf8 = stream->codePage == kCodePageUtf8;
  std::int32_t position = stream->first;
  std::int32_t units = 0;
  // How many bytes beyond `position` to wait for while the bytes are being read: a piece's
  // worth, or more once those held no place for a piece to end.
  std::int32_t wanted = kStreamBytes;
  for (;;) {
    std::int32_t count;
    bool complete;
    {
      std::unique_lock<std::mutex> lock(stream->mutex);
      stream->changed.wait(
          lock, [&] { return stream->complete || stream->count - position > wanted; });
      count = stream->count;
      complete = stream->complete;
    }
    if (position >= count) break;
    std::int32_t end = count - position > kStreamBytes ? position + kStreamBytes : count;
    if (utf8) {
      // A piece ends before a lead byte or a 7-bit one: every sequence is whole in its piece, so
      // the pieces decode as the whole does.
      while (end < count && (bytes[end] & 0xC0) == 0x80)
        ++end;
    } else {
      // A piece ends after an LF byte, which no character of the code page holds.
      while (end < count && bytes[end - 1] != 0x0A)
        ++end;
    }
    // Where the bytes read so far end, the piece may go on in the bytes still to come: it is
    // cut where it would be cut from the whole, once they are there.
    if (end == count && !complete) {
      wanted = count - position;
      continue;
    }
    wanted = kStreamBytes;
    if (utf8) {
      const std::int32_t decoded =
          DecodeWellFormedUtf8(bytes + position, end - position, stream->text + units);
      if (decoded < 0) {
        Publish(stream, units, TextStream::kMalformed);
        return;
      }
      units += decoded;
    } else {
      const TextDecoding decoded = MultiByteToUtf16(
          stream->codePage, bytes + position, end - position, stream->text + units, end - position);
      if (decoded.replacements > 0 && stream->replacements == 0) {
        stream->firstReplacement = units + decoded.firstReplacement;
      }
      stream->replacements += decoded.replacements;
      units += decoded.length;
    }
    position = end;
    Publish(stream, units, TextStream::kRunning);
  }
  stream->text[units] = 0;
  Publish(stream, units, TextStream::kDone);
}

// Starts the thread that decodes the bytes from `first` on in `codePage` into a new text with
// room for `room` bytes' units, of which the first `count` bytes are read (all of them when
// `complete`).
bool Launch(const unsigned char* bytes, std::int32_t first, std::int32_t count, std::int32_t room,
            bool complete, std::uint32_t codePage, TextStream* stream) {
  char16_t* text = AllocateText(room - first, FewestUnits(codePage, room - first));
  if (text == nullptr) return false;
  stream->bytes = bytes;
  stream->first = first;
  stream->count = count;
  stream->complete = complete;
  stream->codePage = codePage;
  stream->text = text;
  stream->published = 0;
  stream->state = TextStream::kRunning;
  stream->replacements = 0;
  stream->firstReplacement = -1;
  if (!StartThread(RunStream, stream, &stream->thread)) {
    ReleaseMemory(text);
    return false;
  }
  return true;
}

// StartTextStream on the first `count` bytes of `room`, all of them when `complete`, as
// StartTextStreamOnBeginning tells.
bool StartStream(const unsigned char* bytes, std::int32_t count, std::int32_t room, bool complete,
                 TextEncoding encoding, bool notWellFormed, TableDecoding* decoding,
                 TextStream* stream) {
  *decoding = DecodingBeforeUtf8Test(bytes, count, encoding);
  // As DecodeText decodes: data that the UTF-8 test decides is streamed as well-formed UTF-8
  // until it turns out not to be; then as what it is.
  const bool tested = decoding->encoding == TextEncoding::kAuto;
  if (!complete && !decoding->forced && decoding->mark == ByteOrderMark::kNone &&
      !HasHighByte(bytes, count)) {
    return false;
  }
  if (tested) {
    if (notWellFormed) {
      DecideMalformed(bytes, count, decoding);
    } else {
      decoding->encoding = TextEncoding::kUtf8;
    }
  }
  const std::int32_t first = decoding->markKept ? 0 : MarkLength(decoding->mark);
  switch (decoding->encoding) {
    case TextEncoding::kUtf8:
      // UTF-8 known not to be well-formed is converted whole, with its replacements.
      if (notWellFormed) return false;
      return Launch(bytes, first, count, room, complete, kCodePageUtf8, stream);
    case TextEncoding::kGbk:
    case TextEncoding::kAnsi: {
      const std::uint32_t codePage =
          decoding->encoding == TextEncoding::kGbk ? kCodePageGbk : kCodePageAnsi;
      return PiecesCountReplacements(codePage) &&
             Launch(bytes, first, count, room, complete, codePage, stream);
    }
    default:
      return false;
  }
}

}  // namespace

bool StartTextStream(const ReadBuffer& buffer, TextEncoding encoding, bool notWellFormed,
                     TextLoad* load, TextStream* stream) {
  const auto count = static_cast<std::int32_t>(load->delivered);
  return StartStream(buffer.bytes, count, count, true, encoding, notWellFormed, &load->decoding,
                     stream);
}

bool StartTextStreamOnBeginning(const unsigned char* bytes, std::int32_t count, std::int32_t room,
                                TextEncoding encoding, TableDecoding* decoding,
                                TextStream* stream) {
  return count >= kUtf16SampleBytes &&
         StartStream(bytes, count, room, false, encoding, false, decoding, stream);
}

void FeedTextStream(TextStream* stream, std::int32_t count, bool complete) {
  const std::lock_guard<std::mutex> lock(stream->mutex);
  stream->count = count;
  stream->complete = complete;
  stream->changed.notify_all();
}

int ReadTableBytesAndStream(const char16_t* path, ReadBuffer* buffer, TextEncoding encoding,
                            TextLoad* load, TextStream* stream, bool* streaming) {
  *streaming = false;
  FileHandle file = kNoFile;
  const int status = OpenTableBytes(path, buffer, load, &file);
  if (status != kLoadOk) return status;
  const auto size = static_cast<std::int32_t>(load->size);
  std::int32_t delivered = 0;
  for (bool first = true, ended = false; !ended; first = false) {
    const std::int32_t part = first ? kFirstReadBytes : kStreamBytes;
    const std::int32_t wanted = size - delivered < part ? size - delivered : part;
    const auto got = static_cast<std::int32_t>(
        ReadFully(file, buffer->bytes + delivered, wanted, &load->systemError));
    delivered += got;
    // A short read is the end: of the file, which may have shrunk, or of its reading.
    ended = got < wanted || delivered == size;
    if (ended) PutZeroBytes(buffer, delivered);
    if (*streaming) {
      FeedTextStream(stream, delivered, ended);
    } else if (first && !ended) {
      *streaming = StartTextStreamOnBeginning(buffer->bytes, delivered, size, encoding,
                                              &load->decoding, stream);
    }
  }
  if (CloseTableBytes(file, delivered, load) != kLoadOk) {
    if (*streaming) {
      LoadedText text;
      TableDecoding ignored;
      FinishTextStream(stream, &text, &ignored);
      ReleaseLoadedText(&text);
      *streaming = false;
    }
    return load->status;
  }
  if (*streaming) {
    load->decoding.bytes = delivered;
  } else {
    *streaming = StartTextStream(*buffer, encoding, false, load, stream);
  }
  return kLoadOk;
}

std::int32_t WaitForText(TextStream* stream, std::int32_t units, bool* done) {
  std::unique_lock<std::mutex> lock(stream->mutex);
  stream->changed.wait(lock, [&] {
    return stream->published > units || stream->state != TextStream::kRunning;
  });
  *done = stream->state != TextStream::kRunning;
  return stream->state == TextStream::kMalformed ? -1 : stream->published;
}

int FinishTextStream(TextStream* stream, LoadedText* out, TableDecoding* decoding) {
  JoinThread(stream->thread);
  if (stream->state == TextStream::kMalformed) {
    ReleaseMemory(stream->text);
    out->text = nullptr;
    out->length = 0;
    return kLoadNoMemory;
  }
  out->text = stream->text;
  out->length = stream->published;
  decoding->replacements = stream->replacements;
  decoding->firstReplacement = stream->firstReplacement;
  return kLoadOk;
}

void ReleaseReadBuffer(ReadBuffer* buffer) {
  ReleaseMemory(buffer->bytes);
  buffer->bytes = nullptr;
  buffer->size = 0;
}

void ReleaseLoadedText(LoadedText* text) {
  ReleaseMemory(text->text);
  text->text = nullptr;
  text->length = 0;
}
