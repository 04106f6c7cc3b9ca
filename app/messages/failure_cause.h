// Why a generation failed, in words: one rule that reads the engine's outcome, and two ways to
// say what it found, a sentence in Chinese for the dialog and a line in English for lantra-cli.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "generation.h"

// The table or file that a cause is about.
enum class CauseFile { kContentTable, kCodeTable, kResult, kReport };

enum class CauseKind {
  kNone,
  kPathEmpty,         // no path was given
  kPathQuoted,        // the path holds quotes, as Explorer's "copy as path" puts them, or
                      // stands between apostrophes, as a terminal copies it
  kPathSpaced,        // the path begins or ends with a space, which a copy may bring along
  kPathUrl,           // the path is a file: URL, as a browser or a file manager copies it
  kPathTooLong,       // the path is longer than 259 characters
  kMissing,           // the file does not exist
  kFolder,            // a folder was named instead of a file
  kNotRegularFile,    // a device, a pipe or a socket
  kSymbolicLink,      // a symbolic link where the result is to be replaced
  kOtherOwner,        // another user's file where the result or the report is to be replaced
  kReadOnly,          // a read-only file where the result or the report is to be replaced
  kNoAccess,          // the system refuses access
  kInUse,             // another program has the file open and does not share it
  kFolderMissing,     // the folder of the result does not exist
  kNotFolderOnPath,   // a part of the path before the file's name is no folder
  kUnwritableFolder,  // the folder of a file to be written refuses it
  kFolderNotEntered,  // a folder on the path of a file to be written cannot be entered
  kBadName,           // the system takes no file by this path: too long a name, a loop of
                      // symbolic links, characters that the file system refuses
  kCannotOpen,        // any other reason the system gives for not opening the file
  kSizeUnknown,       // the size of the file cannot be taken
  kReadFailed,        // a read failed before the end of the file
  kTooLarge,          // the table holds more than kLargestTableBytes
  kNoMemory,          // no memory to load the table
  kNotIndexed,        // records that found no memory in the index
  kEmpty,             // the table holds no text
  kLfLineBreaks,      // no record ends in CR LF, and the table has LF line breaks
  kCrLineBreaks,      // no record ends in CR LF, and the table has lone CR line breaks
  kZeroUnit,          // a NUL character ends the text before its first record or line
  kUnmarkedZeroUnit,  // the same in a table without a mark whose encoding was detected, whose
                      // zero bytes fall as in a UTF-16 file of `bigEndian`'s byte order
  kNoCrLf,            // no record ends in CR LF
  kNoTab,             // no record or line has a TAB between word and hint or code
  kNoTabThenBreaks,   // no record ending in CR LF has a TAB, and from `line` on the content
                      // table breaks its lines with LF or a lone CR, which end no record
  kNoWordInCommon,    // no word of the code table is in the content table
  kNoWordNotUtf8,     // the same, `file`, UTF-8 up to its line `line`, having been read as the
                      // ANSI code page since that line is not well-formed UTF-8, while the other
                      // table was not: one stray byte makes a UTF-8 table so
  kNoWordThenBreaks,  // no word of the code table is in the content table's records, and from
                      // `line` on it breaks its lines with LF or a lone CR, which end no record
  kNoWordLinesRunTogether,  // no word of the code table is in the content table, whose line
                            // `line` ends in LF or a lone CR inside a record that ends in CR LF
                            // later: the lines up to it ran together into one record
  kResultIsTable,     // the result path names a table, or the report's the result (`other`)
  kNoResultPath,      // the temporary folder is too long (`count`: its length) or its name is
                      // not UTF-8 (`count` 0)
  kWriteFailed,       // a write to the result failed
  kCommitFailed,      // the finished result cannot take its name
};

struct FailureCause {
  CauseKind kind = CauseKind::kNone;
  CauseFile file = CauseFile::kContentTable;
  int systemError = 0;          // the system's reason, when it gave one
  std::uint32_t owner = 0;      // for kOtherOwner
  bool named = false;           // for kOtherOwner: the user named the result (--output)
  bool replacing = false;       // for kWriteFailed: a file was at the path, and stays as it was
  std::int32_t count = 0;       // for kNotIndexed: the records left out
  std::int32_t total = 0;       // for kNotIndexed: the records with a TAB
  std::int64_t size = -1;       // for kTooLarge: the file's size in bytes
  std::int32_t line = 0;        // for k...ThenBreaks and kNoWordLinesRunTogether: the line from
                                // which LF or CR breaks lines; for kNoWordNotUtf8 the line that
                                // is not UTF-8
  bool loneCr = false;          // for the same: a lone CR breaks them, not LF
  bool bigEndian = false;       // for kUnmarkedZeroUnit: the file looks like UTF-16BE, not LE
  bool lastLineUnread = false;  // for kNoWordInCommon: the content table's last line has no
                                // CR LF, which a record needs (an editor that ends no file with
                                // a line break), so its word is not in the content table
  CauseFile other = CauseFile::kContentTable;  // for kResultIsTable: which file
};

// What is wrong with a path as typed, all `length` units of it, before it is used: kPathEmpty,
// kPathQuoted, kPathSpaced, kPathUrl, kPathTooLong (more than the 259 units that a field holds,
// told only when nothing else is wrong: without its quotes a path may fit) or kNone.
CauseKind PathTextProblem(const char16_t* path, std::int32_t length);

// Gives a table that `failed` to load the cause `typed`, what is wrong with its path as typed
// (PathTextProblem), where there is one: it says more than the system's complaint about it.
void PreferTypedProblem(CauseKind typed, bool failed, FailureCause* cause);

// Why a file to be written, the result or lantra-cli's report, cannot be begun.
FailureCause WrittenFileFailure(CauseFile file, const FileStatus& status);

// Why such a file, written whole, cannot take its name (kCommitFailed, or what
// WrittenFileFailure says of what took the name meanwhile: another user's file, a link), or why
// the system did not keep it (kWriteFailed).
// `replacing`: a file was at the path, and stays as it was.
FailureCause CommitFailure(CauseFile file, const FileStatus& status, bool replacing);

// Why the content index stayed empty (the second message).
FailureCause ContentTableFailure(const ContentTableOutcome& content);

// Why no result was written although the content index was not empty (the third message).
FailureCause NothingGeneratedFailure(const GenerationOutcome& outcome);

// What a generation that wrote its result left of its tables unread, which lantra-cli warns of:
// text that the table holds but that no record or line took.
enum class UnreadKind {
  kLastLine,          // the content table's last line, which does not end in CR LF
  kAfterLineBreaks,   // the content table's lines from `line` on, broken by LF or a lone CR
                      // (`loneCr`), which end no record
  kLinesRunTogether,  // from `line` on, lines broken so inside records that end in CR LF later:
                      // the lines up to each CR LF ran together into one record
  kAfterNul,          // the `units` of a table behind the NUL character that ends its text
  // What the tables hold otherwise than their writer meant, which lantra-cli warns of too:
  kReplaced,          // `units` U+FFFD that decoding in `encoding` wrote for malformed input,
                      // the first on `line` (0: the system does not say where)
  kCutLines,          // `units` cuts of code table lines longer than 4095 units, the first on
                      // `line`: the rest of each was read as a line of its own
};

struct UnreadPart {
  UnreadKind kind = UnreadKind::kLastLine;
  CauseFile file = CauseFile::kContentTable;
  std::int32_t line = 0;
  bool loneCr = false;
  std::int32_t units = 0;
  TableDecoding decoding;  // for kReplaced
};

// The parts of the tables that a generation left unread, and the lines it cut, the content
// table's first: what a result lacks.
std::vector<UnreadPart> UnreadParts(const GenerationOutcome& outcome);

// The malformed input of the tables that were decoded (kReplaced), the content table's first,
// whether or not a result was written: a word or a hint that is not what its table meant.
std::vector<UnreadPart> ReplacedParts(const GenerationOutcome& outcome);

// Whether a table was read in the ANSI code page for failing the UTF-8 test with bytes of 0x80
// or more: one stray byte makes a UTF-8 table so, whose words then join nothing.
bool FailedUtf8Test(const TableDecoding& decoding);

// The name of an encoding that a table was read in, in English: "UTF-8", "GBK, the ANSI code
// page"; a code page other than GBK by its number. `brief`: without saying that it is the ANSI
// code page ("GBK", "CP1252").
std::string EncodingName(TextEncoding encoding, bool brief = false);

// The part as lantra-cli warns of it after "lantra-cli: warning: ", in English.
std::string UnreadLine(const UnreadPart& part, const std::string& path);

// Of the content table's, the code table's and the result's path, the one that a cause or an
// unread part is about.
template <typename Path, typename About>
Path CausePath(const About& about, Path content, Path code, Path result) {
  if (about.file == CauseFile::kContentTable) return content;
  return about.file == CauseFile::kCodeTable ? code : result;
}

// The cause as one sentence in Chinese, for the dialog: `path` is the file it is about.
std::u16string CauseSentence(const FailureCause& cause, const std::u16string& path);

// The cause as lantra-cli prints it after "lantra-cli: ", in English.
std::string CauseLine(const FailureCause& cause, const std::string& path);

// Whether a character of a name or a word is shown as <U+XXXX> rather than as it is: a control
// character (C0, DEL, C1), which a terminal would take for a command, and one that is invisible
// or reorders what follows: the byte-order mark, zero-width characters, the soft hyphen, the
// marks of the bidirectional text (U+202E shows "report\u202Etxt.exe" as "reportexe.txt").
bool ShownAsCodePoint(char16_t unit);

// `text` in UTF-8 as a message shows it: each character that ShownAsCodePoint picks as <U+XXXX>
// (ESC [ 31 m as <U+001B>[31m).
std::string ShownText(const std::u16string& text);

std::string ToUtf8(const std::u16string& text);
std::u16string ToUtf16(const std::string& text);
