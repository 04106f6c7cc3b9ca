#pragma once

#include <cstdint>
#include <initializer_list>

#include "content_index.h"
#include "generation.h"
#include "hint_format.h"
#include "text_loading.h"

struct OutputStream;

// Writes the result path, the temporary folder then kResultFileName, into `path`
// (kPathLength units). Returns its length, or 0 with an empty path when the folder is too long
// (folder + 17 + 2 units reach kPathLength, the folder's final separator counted: a folder of
// at most kTempFolderLength units without it) or cannot be found.
std::int32_t GetResultPath(char16_t* path);

// Loads the content table at `path` into `content`, which the caller owns and must keep until
// after IndexRelease, cuts it into records in place and inserts the word of each into `*index`.
// A record ends at CR LF; its first TAB divides word and hint; a record without a TAB and the
// text after the last CR LF are left out; the first record of a word wins. The caller tests
// whether the index is empty. The table's bytes stay in a buffer of the process for
// GenerateHintTable to read the code table into, unless the index stays empty.
void BuildContentIndex(LoadedText* content, const char16_t* path, ContentIndex* index);

// BuildContentIndex with `settings`, telling in `outcome->content` what became of the table.
// A record that finds no memory in the index fails the whole generation: the index is released
// and left empty, and `outcome->content.notIndexed` counts the records left out.
void BuildContentIndex(LoadedText* content, const char16_t* path, ContentIndex* index,
                       const GenerationSettings& settings, GenerationOutcome* outcome);

// Writes the hint table to `resultPath`: FF FE, then one UTF-16LE record by kRecordFormat for
// every line of the code table at `codePath` whose word is in `index`, in line order. The file
// is written under a temporary name beside `resultPath` and takes its name only when complete:
// whatever fails, a file that was at `resultPath` stays as it was. Returns the number of records
// written; 0 when the result path is empty or names one of the tables, the result file cannot
// be begun, the code table cannot be loaded, no line matches, or any write, the closing or the
// renaming of the file fails. Releases the buffer of table bytes that BuildContentIndex kept,
// on every path.
std::int32_t GenerateHintTable(ContentIndex index, const char16_t* prefix,
                               const char16_t* resultPath, const char16_t* codePath,
                               const char16_t* suffix);

// GenerateHintTable with `settings`, telling in `outcome` (its `code`, `result` and `count`)
// what became of the code table and the result.
std::int32_t GenerateHintTable(ContentIndex index, const char16_t* prefix,
                               const char16_t* resultPath, const char16_t* codePath,
                               const char16_t* suffix, const GenerationSettings& settings,
                               GenerationOutcome* outcome);

// Copies the next line of a code table into `line` (kLineBufferLength units, zero-terminated).
// Given a text it starts on that text, given null it goes on where the previous call stopped.
// A run of CR and LF units ends a line; a line holds at most 4095 units, and the rest of a
// longer run starts the next line. Returns the units consumed, 0 at the end of the text.
// Keeps one position for the whole process: not re-entrant.
std::int32_t ReadTextLine(char16_t* line, const char16_t* text);

// Formats one record into the process's record buffer, each "%s" of `format` taking the next
// of `args` unchanged, and hands it to `output` as UTF-16LE without the zero unit. A record
// longer than the buffer goes out in pieces, and a record stops as soon as a write has failed.
// Failures stay in `output` until it is closed.
void WriteFormatted(OutputStream* output, const char16_t* format,
                    std::initializer_list<const char16_t*> args);
