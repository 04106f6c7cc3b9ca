#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/threads.h"
#include "text_loading.h"

// A table loaded in two steps, so that its text can be decoded on a thread of its own while the
// caller already works on the part that is decoded.

// LoadTextFile's first step: opens the file, takes its size and reads its bytes into `buffer`
// (with two zero bytes behind them). `*load` takes the story so far; kLoadOk or a failure as
// LoadTextFile's.
int ReadTableBytes(const char16_t* path, ReadBuffer* buffer, TextLoad* load);

// LoadTextFile's second step, on the bytes that ReadTableBytes read.
int DecodeTableBytes(const ReadBuffer& buffer, TextEncoding encoding, LoadedText* out,
                     TextLoad* load);

// A text being decoded from well-formed UTF-8 on another thread, piece by piece.
struct TextStream {
  enum State { kRunning, kDone, kMalformed };
  const unsigned char* bytes = nullptr;
  std::int32_t first = 0;  // the first byte decoded: after a UTF-8 mark
  std::int32_t count = 0;
  char16_t* text = nullptr;  // room for a unit a byte and a zero unit
  ThreadHandle thread = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::int32_t published = 0;  // the units at the start of `text` that are final
  State state = kRunning;
};

// Starts decoding the bytes that ReadTableBytes read, when DecodeText would take them for UTF-8
// in one pass (UTF-8 forced or marked, or no mark and a byte of 0x80 or more), and notes the
// decoding in `load->decoding`. False when that is not so or no thread or memory can be had:
// the caller then decodes with DecodeTableBytes.
bool StartTextStream(const ReadBuffer& buffer, TextEncoding encoding, TextLoad* load,
                     TextStream* stream);

// Waits until more than `units` units are final or the decoding has ended, and returns how many
// are final, or -1 when the bytes turned out not to be well-formed. `*done`: the decoding has
// ended; then the units returned are the whole text, with a zero unit behind them.
std::int32_t WaitForText(TextStream* stream, std::int32_t units, bool* done);

// Waits for the decoding thread. kLoadOk with the whole text in `out`; kLoadNoMemory with no text
// when the bytes were not well-formed, which DecodeTableBytes then decodes anew. The text keeps
// the room of a unit a byte: it cannot be shrunk, and moved, while it is in use.
int FinishTextStream(TextStream* stream, LoadedText* out);
