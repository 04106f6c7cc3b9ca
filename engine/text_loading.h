#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/file_system.h"
#include "platform/threads.h"

// A table file decoded to UTF-16.
//
// `text` holds `length` code units followed by one zero unit, or is null when nothing was
// loaded. The text may hold zero units before its end; every reader stops at the first one.
// Whoever holds a LoadedText releases it with ReleaseLoadedText whenever `text` is non-null,
// also for an empty text, and never by looking at `length`.
struct LoadedText {
  char16_t* text = nullptr;
  std::int32_t length = 0;
};

// Results of LoadTextFile and DecodeText.
constexpr int kLoadOk = 0;
constexpr int kLoadCannotOpen = 1;
constexpr int kLoadNoMemory = 2;

// The largest table that LoadTextFile takes, in bytes: its count, and the two zero bytes put
// behind it, must fit in a signed 32-bit number. Anything larger is refused as too large.
constexpr std::int64_t kLargestTableBytes = 0x7FFFFFFF - 2;

// The encodings of table files. kAuto is no encoding but the choice to detect one.
enum class TextEncoding { kAuto, kUtf8, kUtf16Le, kUtf16Be, kAnsi, kGbk };

// The byte-order marks, tested in this order: EF BB BF, FF FE, FE FF.
enum class ByteOrderMark { kNone, kUtf8, kUtf16Le, kUtf16Be };

// How a table's bytes were decoded.
struct TableDecoding {
  TextEncoding encoding = TextEncoding::kAuto;  // never kAuto once chosen
  bool forced = false;                          // chosen by the caller, not detected
  // For a table detected as the ANSI code page for failing the UTF-8 test, not for being 7-bit:
  // the line, as an editor counts lines, of the first byte that is out of place for UTF-8, and
  // how many well-formed multi-byte sequences came before it (a UTF-8 table with a stray byte
  // has many, GBK text hardly any). 0 otherwise.
  std::int32_t notUtf8Line = 0;
  std::int32_t utf8Before = 0;
  std::int32_t bytes = 0;                       // the bytes decoded, a mark included
  ByteOrderMark mark = ByteOrderMark::kNone;    // the mark that the bytes begin with
  bool markKept = false;  // the mark is not the forced encoding's and was decoded as data
  // How many units of the text are U+FFFD written in place of malformed input, and the offset
  // of the first (-1 for none). A U+FFFD that the input itself encodes is no replacement.
  // (Windows converts an ANSI code page other than GBK on its own and does not say where it
  // replaced: there, when the input holds anything malformed, every unit that the system writes
  // for malformed input is counted, its default character, one that the input held included.)
  std::int32_t replacements = 0;
  std::int32_t firstReplacement = -1;
  // For a table whose encoding was detected without a mark: kUtf16Le or kUtf16Be where the zero
  // bytes of its beginning fall as in UTF-16 text of that byte order, the high bytes of its
  // TABs, line breaks and Latin letters, and so would end it early when read byte by byte;
  // kAuto otherwise, a stray NUL included.
  TextEncoding unmarkedUtf16 = TextEncoding::kAuto;
};

// Why a table could not be loaded.
enum class LoadFailure {
  kNone,
  kFile,            // the file cannot be opened or is no regular file: `file` says why
  kSizeUnknown,     // its size cannot be taken: `systemError` says why
  kTooLarge,        // it holds more than kLargestTableBytes
  kRead,            // a read failed before the end: `systemError` says why
  kNoMemory,        // no memory for its bytes
  kNoMemoryForText  // no memory for its decoded text
};

// The story of one LoadTextFile: every field is written on every path.
struct TextLoad {
  int status = kLoadOk;
  LoadFailure failure = LoadFailure::kNone;
  FileStatus file;         // for kFile
  int systemError = 0;     // for kSizeUnknown and kRead
  std::int64_t size = -1;  // the file's size in bytes, once taken
  std::int64_t delivered = 0;  // the bytes read: fewer than `size` when the file shrank
  TableDecoding decoding;      // once the bytes were read
  bool identified = false;     // `identity` holds the file's identity
  FileIdentity identity;
};

// Reads the file named by the zero-terminated UTF-16 `path` whole and decodes it into `out`.
// Returns kLoadOk; kLoadCannotOpen when the file cannot be opened for reading, is not a
// regular file, or a read fails (a disk or a network share that gives up half way: what was
// read would be a part of the table taken for the whole); or kLoadNoMemory when its bytes or its
// text do not fit in memory, its size cannot be taken, or it holds more than
// kLargestTableBytes. `out` is always written: on any result but kLoadOk it holds a null text
// and length 0. A file that shrank since its size was taken decodes the bytes it still had.
// The encoding is detected as DecodeText detects it.
int LoadTextFile(const char16_t* path, LoadedText* out);

// Where LoadTextFile reads a file's bytes. A caller that loads several files in a row keeps
// one for all of them: a load whose bytes fit reuses the memory of the one before, whose pages
// the system need not clear again. Whoever holds one releases it with ReleaseReadBuffer.
struct ReadBuffer {
  unsigned char* bytes = nullptr;
  std::size_t size = 0;  // the bytes that `bytes` holds
};

// LoadTextFile with the encoding given (TextEncoding::kAuto detects it), reading the file into
// `buffer`, which keeps the bytes afterwards unless they became the text (DecodeTableBytes), and
// telling in `*load` what happened. A file that does not fit replaces the buffer by a larger
// one; when there is no memory for that, the buffer is left empty and the result is
// kLoadNoMemory.
int LoadTextFile(const char16_t* path, TextEncoding encoding, ReadBuffer* buffer,
                 LoadedText* out, TextLoad* load);

// Releases the bytes of `buffer`, if any, and leaves it empty.
void ReleaseReadBuffer(ReadBuffer* buffer);

// Decodes `count` bytes (0 or more) into `out`, reading nothing beyond them. The encoding comes
// from the data alone: a byte-order mark (EF BB BF, FF FE, FE FF, tested in this order, and
// never part of the text), else UTF-8 when IsUtf8Text says so, else the ANSI code page.
// Malformed input never fails; it becomes U+FFFD. Returns kLoadOk, or kLoadNoMemory with a
// null text when there is no memory for the text.
int DecodeText(const unsigned char* bytes, std::int32_t count, LoadedText* out);

// DecodeText with the encoding given, telling in `*decoding` how it decoded: kAuto detects it as
// DecodeText does; any other skips the detection. A forced encoding still drops its own
// byte-order mark (EF BB BF for kUtf8, FF FE for kUtf16Le, FE FF for kUtf16Be); any other mark is
// decoded as data. kAnsi is the system's ANSI code page, kGbk code page 936 whatever the system's.
int DecodeText(const unsigned char* bytes, std::int32_t count, TextEncoding encoding,
               LoadedText* out, TableDecoding* decoding);

// True when the `count` bytes hold at least one multi-byte sequence and every sequence has the
// shape that its first byte announces (lead bytes C0 to FF, continuation bytes 80 to BF).
// Overlong forms, encoded surrogates and 5- to 8-byte forms pass; empty and 7-bit data do not.
bool IsUtf8Text(const unsigned char* bytes, std::int32_t count);

// Releases the text of `text`, if any, and leaves it null with length 0.
void ReleaseLoadedText(LoadedText* text);

// A table loaded in two steps, so that its text can be decoded on a thread of its own while the
// caller already works on the part that is decoded.

// LoadTextFile's first step: opens the file, takes its size and reads its bytes into `buffer`
// (with two zero bytes behind them). `*load` takes the story so far; kLoadOk or a failure as
// LoadTextFile's.
int ReadTableBytes(const char16_t* path, ReadBuffer* buffer, TextLoad* load);

// LoadTextFile's second step, on the bytes that ReadTableBytes read. UTF-16LE bytes become the
// text where they stand: the buffer is then left empty.
int DecodeTableBytes(ReadBuffer* buffer, TextEncoding encoding, LoadedText* out, TextLoad* load);

// A text being decoded on another thread, piece by piece: from well-formed UTF-8, or from the
// ANSI or GBK code page.
struct TextStream {
  enum State { kRunning, kDone, kMalformed };
  const unsigned char* bytes = nullptr;
  std::int32_t first = 0;  // the first byte decoded: after a mark that is not decoded as data
  std::int32_t count = 0;  // the bytes read so far
  bool complete = true;    // `count` is all of them
  std::uint32_t codePage = 0;  // kCodePageUtf8 for well-formed UTF-8, or the code page
  char16_t* text = nullptr;    // room for a unit a byte and a zero unit
  ThreadHandle thread = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::int32_t published = 0;  // the units at the start of `text` that are final
  State state = kRunning;
  std::int32_t replacements = 0;  // of a code page, once done
  std::int32_t firstReplacement = -1;
};

// Starts decoding the bytes that ReadTableBytes read, where DecodeText would decode them in one
// pass: as well-formed UTF-8 (forced, marked, or detected, until it turns out not to be), or in
// the ANSI or GBK code page (forced, 7-bit data, or, once a streamed UTF-8 decoding found them
// malformed (`notWellFormed`), data that IsUtf8Text refuses), whose pieces end after an LF byte
// and so decode as the whole does. Notes the decoding in `load->decoding`, but for the
// replacements, which FinishTextStream adds. False when none of that is so, where the system
// does not count the replacements of pieces as those of the whole, or when no thread or memory
// can be had: the caller then decodes with DecodeTableBytes.
bool StartTextStream(const ReadBuffer& buffer, TextEncoding encoding, bool notWellFormed,
                     TextLoad* load, TextStream* stream);

// StartTextStream on the first `count` bytes of a table of `room` bytes that are still being
// read: the decoding waits for the rest, which FeedTextStream tells of as it comes in, and cuts
// the same pieces that it cuts from the whole. False, with nothing started, where the beginning
// may not decide the decoding as the whole would: fewer bytes than the mark and the zero bytes
// of UTF-16 are looked for in, or data for the UTF-8 test without a byte of 0x80 or more among
// them (the whole might be 7-bit, ANSI data); and where StartTextStream would be false.
// `decoding->bytes` counts the beginning until the caller puts in the count of the whole.
bool StartTextStreamOnBeginning(const unsigned char* bytes, std::int32_t count, std::int32_t room,
                                TextEncoding encoding, TableDecoding* decoding,
                                TextStream* stream);

// Tells a decoding begun by StartTextStreamOnBeginning that the first `count` bytes are read;
// `complete`: they are all there are, with the two zero bytes behind them.
void FeedTextStream(TextStream* stream, std::int32_t count, bool complete);

// ReadTableBytes and StartTextStream in one: the decoding starts on another thread as soon as the
// beginning of the bytes decides how, and decodes them as they are read, instead of once the
// whole file is read. Where the beginning does not decide it (7-bit so far, or UTF-16), the
// bytes are read whole and StartTextStream is tried on them. Returns ReadTableBytes's result;
// `*streaming` tells whether a decoding runs, never after a failure.
int ReadTableBytesAndStream(const char16_t* path, ReadBuffer* buffer, TextEncoding encoding,
                            TextLoad* load, TextStream* stream, bool* streaming);

// Waits until more than `units` units are final or the decoding has ended, and returns how many
// are final, or -1 when the bytes turned out not to be well-formed. `*done`: the decoding has
// ended; then the units returned are the whole text, with a zero unit behind them.
std::int32_t WaitForText(TextStream* stream, std::int32_t units, bool* done);

// Waits for the decoding thread. kLoadOk with the whole text in `out`, and the replacements in
// `*decoding`; kLoadNoMemory with no text when the bytes were not well-formed UTF-8, which
// DecodeTableBytes or StartTextStream then decode anew. The text keeps the room of a unit a
// byte: it cannot be shrunk, and moved, while it is in use.
int FinishTextStream(TextStream* stream, LoadedText* out, TableDecoding* decoding);
