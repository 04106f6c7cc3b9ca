#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "text_loading.h"

class GenerationObserver;

// What a generation is asked to do beyond its tables and its text: the plain calls of
// hint_table.h take these defaults.
struct GenerationSettings {
  TextEncoding contentEncoding = TextEncoding::kAuto;  // kAuto: detected
  TextEncoding codeEncoding = TextEncoding::kAuto;
  // The access of the result file: the default result, in a folder that every user shares, is
  // the user's alone; a file that the user names keeps the access it had.
  ReplacementAccess result = kOwnerOnlyAccess;
  GenerationObserver* observer = nullptr;  // told of every record and line; not owned
  // How many threads a generation may use: 0 for as many as the machine has cores, 1 for the
  // calling thread alone. With two or more, the content table is decoded beside the cutting of
  // its records and its index built on two threads, and the code table joined on all of them.
  // With an observer everything runs on the calling thread, which tells it of each record and
  // line in order.
  int threads = 0;
  // The code table that GenerateHintTable will read, when the caller knows it: BuildContentIndex
  // then reads and decodes it on a second thread while it builds the index. The caller keeps
  // the text until GenerateHintTable. Null: the code table is read by GenerateHintTable.
  const char16_t* codeTable = nullptr;
};

// What became of the content table in BuildContentIndex. Offsets are in code units of its text.
struct ContentTableOutcome {
  TextLoad load;
  std::int32_t records = 0;     // records that end in CR LF
  std::int32_t indexed = 0;     // records whose word went into the index
  std::int32_t duplicates = 0;  // records whose word was indexed already
  std::int32_t withoutTab = 0;  // records without a TAB between word and hint
  std::int32_t notIndexed = 0;  // records with a TAB that found no memory in the index
  std::int32_t firstWithoutTab = -1;  // the offset of the first record without a TAB
  // The text after the last CR LF (all of it when there is none), up to the first zero unit:
  // where it starts, how long it is and whether it holds a lone CR or LF, the line breaks of a
  // table that does not use CR LF.
  std::int32_t tailOffset = 0;
  std::int32_t tailUnits = 0;
  bool tailHasLineBreak = false;
  bool tailHasLf = false;  // an LF among them; without one, the table breaks its lines with CR
  // When the tail holds a line break: the line where it starts, as an editor counts lines (CR LF,
  // a lone CR and a lone LF each end one). Else 0.
  std::int32_t tailLine = 0;
  // Records that hold a lone CR or LF, which ran the lines up to their CR LF into one: a table
  // with LF line breaks whose last lines end in CR LF. The first such break: its offset, whether
  // it is an LF, and its line as tailLine counts; -1, false and 0 when there is none.
  std::int32_t brokenRecords = 0;
  std::int32_t firstLoneBreak = -1;
  bool firstLoneBreakIsLf = false;
  std::int32_t firstLoneBreakLine = 0;
  std::int32_t zeroUnit = -1;  // a zero unit that ends the text early, or -1
  std::int32_t zeroLine = 0;   // its line, as tailLine counts; 0 when there is none
  std::int32_t afterZero = 0;  // the units after it, left unread
  // The line of the first unit that decoding wrote for malformed input (load.decoding), as
  // tailLine counts; 0 when there is none, or where the system does not say where it is.
  std::int32_t replacementLine = 0;
};

// What became of the code table in GenerateHintTable. Offsets are in code units of its text.
struct CodeTableOutcome {
  TextLoad load;
  bool read = false;           // the table was loaded (the result file could be begun)
  std::int32_t lines = 0;      // lines read
  std::int32_t withoutTab = 0; // lines without a TAB, empty ones included
  std::int32_t cut = 0;        // lines cut at 4095 units, their rest read as a line of its own
  std::int32_t firstCut = -1;  // the offset of the first such line, or -1
  std::int32_t firstCutLine = 0;  // its line, as an editor counts lines; 0 when there is none
  std::int32_t notFound = 0;   // lines whose word is not in the content index
  std::int32_t written = 0;    // lines whose record was written
  std::int32_t zeroUnit = -1;  // a zero unit that ends the text early, or -1
  std::int32_t zeroLine = 0;   // its line, as the content table's
  std::int32_t afterZero = 0;  // the units after it, left unread
  std::int32_t replacementLine = 0;  // as the content table's
};

// Where writing the result stopped.
enum class ResultStage {
  kNone,           // it was written, or nothing was to be written
  kNoPath,         // there is no result path (the temporary folder is too long or unknown)
  kSameAsContent,  // the result path names the content table
  kSameAsCode,     // the result path names the code table
  kCreate,         // the file cannot be begun: `file` says why
  kWrite,          // a write failed: `file.systemError` says why
  kCommit,         // the finished file cannot take the result's name: `file` says why
  kNoMemory,       // no memory for the work of the threads that join the code table
};

struct ResultOutcome {
  ResultStage stage = ResultStage::kNone;
  FileStatus file;
  bool replacing = false;  // for kWrite and kCommit: a file was at the path, and stays as it was
  // For kNoPath: the temporary folder's path in units, without its final separator, or 0 when
  // it has none that can be used (on POSIX: not UTF-8).
  std::int32_t folderLength = 0;
};

// The story of one generation, written on every path by BuildContentIndex (`content`) and
// GenerateHintTable (`code`, `result`, `count`).
struct GenerationOutcome {
  ContentTableOutcome content;
  CodeTableOutcome code;
  ResultOutcome result;
  std::int32_t count = 0;  // records written; 0 when no result was written
};
