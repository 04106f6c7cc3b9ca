#pragma once

#include <cstdint>

#include "content_index.h"
#include "generation.h"
#include "output_stream.h"
#include "text_loading.h"

// The code table's half of a generation on several threads: the text is cut into blocks of
// whole lines; each thread takes the next block, looks its words up in the read-only index and
// formats its records into a buffer of its own; the blocks are written in table order, each as
// soon as the blocks before it are. Writes exactly what the one-thread loop of GenerateHintTable
// writes, and counts the same.
//
// The lines are read where they stand: the first TAB of each becomes a zero unit, so the text is
// no longer the table's afterwards.
//
// Joins `code` with `index` on `threads` threads (2 or more; the calling thread is one of them)
// into `output`, adding the lines and what became of them to `*told` and the records written to
// `*count`; `*end` takes the offset where the text ended
// (its first zero unit) once every block was taken. Stops at the first failed write. Returns
// false when there was no memory for the work (a buffer); nothing more is written then.
bool JoinCodeTable(ContentIndex index, const LoadedText& code, const char16_t* prefix,
                   const char16_t* suffix, int threads, OutputStream* output,
                   CodeTableOutcome* told, std::int32_t* count, std::int32_t* end);
