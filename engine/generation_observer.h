#pragma once

#include <cstdint>

#include "text_loading.h"

// What one generation did with every record and line, told as it happens, for a report that
// can never disagree with the hint table: the engine's own loops make the calls, right where
// they decide. A generation tells the observer of its settings (GenerationSettings), if any;
// without one it does exactly what it does with one, at the cost of a null test per record or
// line.
//
// Contract (whoever changes the loops of hint_table.cpp keeps it):
//
// Positions are offsets in code units from the start of a table's decoded text (LoadedText's
// `text`), never line numbers: the observer counts lines itself. All calls come on the thread
// that runs the generation, from within the engine call named below, in this order:
//
// BuildContentIndex, and GenerateHintTable once the result file is begun (when it cannot be,
// there is no call at all: the code table is not read):
//   1. OnTableLoaded(table, load, text) once the table was loaded or failed to, with the
//      story of the load (its decoding, the replacements included) and the text; `text` is not
//      yet cut into records. When `load.status` is not kLoadOk nothing follows for this table.
//   2. Content table: OnContentRecord for every record that ends in CR LF, in file order, after
//      the record has been cut and its word offered to the index; then OnContentTail once when
//      text (up to the first zero unit) follows the last CR LF, or stands without any CR LF.
//      Code table: OnCodeLine for every line that ReadTextLine yields, in line order, after the
//      line's record, if any, has been handed to the output stream. Once a write has failed,
//      the generation stops and no further line is told.
//
// Pointers given to a call are valid during that call only, except `text` of OnTableLoaded for
// the content table, which lives as long as the caller's LoadedText. The observer must not call
// the engine back.
//
// Cost: without an observer, a loop pays at most one null test per record or line.
// bench/report_overhead.sh counts the instructions against the engine without the calls.

enum class TableKind { kContent, kCode };

enum class ContentRecordOutcome {
  kIndexed,     // its word went into the index
  kDuplicate,   // its word was in the index already; the earlier record wins
  kNoMemory,    // the index had no memory for it: the generation fails
  kWithoutTab,  // no TAB divides word and hint: it is ignored
};

enum class CodeLineOutcome {
  kWritten,       // its record was written
  kWordNotFound,  // its word is not in the content index
  kWithoutTab,    // no TAB divides word and code (an empty line included): it is ignored
};

class GenerationObserver {
 public:
  virtual ~GenerationObserver() = default;

  virtual void OnTableLoaded(TableKind /*table*/, const TextLoad& /*load*/,
                             const LoadedText& /*text*/) {}

  // `offset`: the record's first unit. `word`: the record up to its first TAB (the whole record
  // when it has none), zero-terminated. `winner`: for kDuplicate the offset of the record whose
  // word is in the index, otherwise -1.
  virtual void OnContentRecord(std::int32_t /*offset*/, const char16_t* /*word*/,
                               ContentRecordOutcome /*outcome*/, std::int32_t /*winner*/) {}
  // `offset`: the first unit after the last CR LF and the CR and LF units that follow it (0
  // when there is no CR LF); `units`: how many units from there to the first zero unit.
  virtual void OnContentTail(std::int32_t /*offset*/, std::int32_t /*units*/) {}

  // `offset`: the line's first unit. `word`: the line up to its first TAB (the whole line when
  // it has none), zero-terminated. `cut`: the line was ended by the limit of 4095 units with
  // more text before the next line break, which ReadTextLine yields as the next line.
  virtual void OnCodeLine(std::int32_t /*offset*/, const char16_t* /*word*/,
                          CodeLineOutcome /*outcome*/, bool /*cut*/) {}
};
