// Why a generation failed, as the engine's outcome tells it and as the dialog and lantra-cli say
// it: one fixture file per cause, run through the engine, its outcome read by the one rule of
// the messages library.
#include "failure_cause.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generated_cause.h"
#include "hint_table.h"
#include "memory.h"
#include "system_error.h"
#include "test_files.h"
#include "test_platform.h"

namespace {

const std::filesystem::path kFixtures = LANTRA_CAUSE_FIXTURES;

}  // namespace

Generated Generate(const std::filesystem::path& content, const std::filesystem::path& code,
                   const std::filesystem::path& result, GenerationSettings settings) {
  Generated run;
  LoadedText text;
  ContentIndex index = nullptr;
  // On one thread: the allocations of several come in no fixed order, and the cases that
  // refuse one name it by its place.
  settings.threads = 1;
  BuildContentIndex(&text, EnginePath(content).c_str(), &index, settings, &run.outcome);
  if (index == nullptr) {
    run.message = Message::kNoContent;
    run.cause = ContentTableFailure(run.outcome.content);
  } else if (GenerateHintTable(index, u"", EnginePath(result).c_str(), EnginePath(code).c_str(),
                               u"", settings, &run.outcome) == 0) {
    run.message = Message::kNothingGenerated;
    run.cause = NothingGeneratedFailure(run.outcome);
  }
  IndexRelease(&index);
  ReleaseLoadedText(&text);
  return run;
}

TEST(FailureCauseTest, EachFixtureGivesItsMessageAndCause) {
  TempFolder folder;
  const auto result = folder.path() / "result.txt";
  std::filesystem::create_directory(folder.path() / "folder");
  // A result that its owner made read-only, on Windows with the read-only attribute.
  const auto readOnly = folder.path() / "read-only.txt";
  std::filesystem::copy_file(kFixtures / "code.txt", readOnly);
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  struct Case {
    const char* name;
    std::filesystem::path content, code, result;
    Message message;
    CauseKind kind;
    CauseFile file;
    const char* words;  // in lantra-cli's cause line
  };
  const auto fixture = [](const char* name) { return kFixtures / name; };
  const Case kCases[] = {
      {"content table missing", fixture("none.txt"), fixture("code.txt"), result,
       Message::kNoContent, CauseKind::kMissing, CauseFile::kContentTable, "cannot open"},
      {"content table is a folder", kFixtures, fixture("code.txt"), result, Message::kNoContent,
       CauseKind::kFolder, CauseFile::kContentTable, "Is a directory"},
      {"content table empty", fixture("content-empty.txt"), fixture("code.txt"), result,
       Message::kNoContent, CauseKind::kEmpty, CauseFile::kContentTable, "is empty"},
      {"content table of a mark alone", fixture("content-mark-only.txt"), fixture("code.txt"),
       result, Message::kNoContent, CauseKind::kEmpty, CauseFile::kContentTable, "is empty"},
      {"content table with LF line breaks", fixture("content-lf.txt"), fixture("code.txt"), result,
       Message::kNoContent, CauseKind::kLfLineBreaks, CauseFile::kContentTable, "LF line breaks"},
      {"content table with lone CR line breaks", fixture("content-cr.txt"), fixture("code.txt"),
       result, Message::kNoContent, CauseKind::kCrLineBreaks, CauseFile::kContentTable,
       "lone CR line breaks"},
      {"content table in UTF-16 without a mark", fixture("content-utf16-no-mark.txt"),
       fixture("code.txt"), result, Message::kNoContent, CauseKind::kUnmarkedZeroUnit,
       CauseFile::kContentTable, "--content-encoding utf-16le"},
      {"content table without a line break", fixture("content-no-break.txt"), fixture("code.txt"),
       result, Message::kNoContent, CauseKind::kNoCrLf, CauseFile::kContentTable, "CR LF"},
      {"content table without a TAB", fixture("content-no-tab.txt"), fixture("code.txt"), result,
       Message::kNoContent, CauseKind::kNoTab, CauseFile::kContentTable, "TAB between word and hint"},
      {"content table begun with CR LF, added to with LF", fixture("content-mixed.txt"),
       fixture("code.txt"), result, Message::kNoContent, CauseKind::kNoTabThenBreaks,
       CauseFile::kContentTable, "from line 2 on, the content table PATH uses LF line breaks"},
      {"content table begun with CR LF, added to with lone CR", fixture("content-mixed-cr.txt"),
       fixture("code.txt"), result, Message::kNoContent, CauseKind::kNoTabThenBreaks,
       CauseFile::kContentTable, "uses lone CR line breaks"},
      {"code table missing", fixture("content.txt"), fixture("none.txt"), result,
       Message::kNothingGenerated, CauseKind::kMissing, CauseFile::kCodeTable, "cannot open"},
      {"code table is a folder", fixture("content.txt"), kFixtures, result,
       Message::kNothingGenerated, CauseKind::kFolder, CauseFile::kCodeTable, "Is a directory"},
      {"code table empty", fixture("content.txt"), fixture("code-empty.txt"), result,
       Message::kNothingGenerated, CauseKind::kEmpty, CauseFile::kCodeTable, "is empty"},
      {"code table without a TAB", fixture("content.txt"), fixture("code-no-tab.txt"), result,
       Message::kNothingGenerated, CauseKind::kNoTab, CauseFile::kCodeTable,
       "TAB between word and code"},
      {"code table in UTF-16 without a mark", fixture("content.txt"),
       fixture("code-utf16-no-mark.txt"), result, Message::kNothingGenerated,
       CauseKind::kUnmarkedZeroUnit, CauseFile::kCodeTable, "--code-encoding utf-16le"},
      {"content table with a NUL", fixture("content-nul.txt"), fixture("code.txt"), result,
       Message::kNoContent, CauseKind::kZeroUnit, CauseFile::kContentTable,
       "holds a NUL character on line 1, where its text ends"},
      {"no word in common", fixture("content.txt"), fixture("code-no-match.txt"), result,
       Message::kNothingGenerated, CauseKind::kNoWordInCommon, CauseFile::kCodeTable,
       "is in the content table"},
      {"no word in common, but maybe in the last line, which has no CR LF",
       fixture("content-last-unended.txt"), fixture("code-no-match.txt"), result,
       Message::kNothingGenerated, CauseKind::kNoWordInCommon, CauseFile::kCodeTable,
       "is in the content table; the content table's last line does not end in CR LF and was "
       "not read"},
      // One stray byte makes a UTF-8 table the ANSI code page, GBK, whose words then join none
      // of the other's. (A table that is GBK throughout gets no such cause: see the CLI's tests.)
      {"no word in common, a stray byte in the content table", fixture("content-stray-byte.txt"),
       fixture("code-utf8.txt"), result, Message::kNothingGenerated, CauseKind::kNoWordNotUtf8,
       CauseFile::kContentTable, "line 4 of the content table PATH is not well-formed UTF-8"},
      {"no word in common, a stray byte in the code table", fixture("content-utf8.txt"),
       fixture("code-stray-byte.txt"), result, Message::kNothingGenerated,
       CauseKind::kNoWordNotUtf8, CauseFile::kCodeTable,
       "line 5 of the code table PATH is not well-formed UTF-8"},
      {"no word in the records before the LF line breaks", fixture("content-mixed-tab.txt"),
       fixture("code.txt"), result, Message::kNothingGenerated, CauseKind::kNoWordThenBreaks,
       CauseFile::kContentTable, "no word of the code table is in the records before line 2"},
      {"a code table without a TAB, whatever the content table's line breaks",
       fixture("content-mixed-tab.txt"), fixture("code-no-tab.txt"), result,
       Message::kNothingGenerated, CauseKind::kNoTab, CauseFile::kCodeTable,
       "TAB between word and code"},
      {"result folder missing", fixture("content.txt"), fixture("code.txt"),
       folder.path() / "none" / "result.txt", Message::kNothingGenerated, CauseKind::kFolderMissing,
       CauseFile::kResult, "its folder does not exist"},
      {"result is a folder", fixture("content.txt"), fixture("code.txt"), folder.path() / "folder",
       Message::kNothingGenerated, CauseKind::kFolder, CauseFile::kResult, "Is a directory"},
      {"result is read-only", fixture("content.txt"), fixture("code.txt"), readOnly,
       Message::kNothingGenerated, CauseKind::kReadOnly, CauseFile::kResult, "it is read-only"},
      {"result is the content table", fixture("content.txt"), fixture("code.txt"),
       fixture("content.txt"), Message::kNothingGenerated, CauseKind::kResultIsTable,
       CauseFile::kResult, "which it would replace"},
      {"result is the code table", fixture("content.txt"), fixture("code.txt"), fixture("code.txt"),
       Message::kNothingGenerated, CauseKind::kResultIsTable, CauseFile::kResult,
       "which it would replace"},
      {"all usable", fixture("content.txt"), fixture("code.txt"), result, Message::kNone,
       CauseKind::kNone, CauseFile::kContentTable, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Generated run = Generate(c.content, c.code, c.result);
    EXPECT_EQ(run.message, c.message);
    EXPECT_EQ(run.cause.kind, c.kind);
    if (c.kind == CauseKind::kNone) continue;
    EXPECT_EQ(run.cause.file, c.file);
    const std::string line = CauseLine(run.cause, "PATH");
    EXPECT_NE(line.find(c.words), std::string::npos) << line;
    EXPECT_FALSE(CauseSentence(run.cause, u"PATH").empty());
  }
  EXPECT_EQ(ReadBytes(readOnly), ReadBytes(kFixtures / "code.txt")) << "a read-only file changed";
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// A NUL ends a table's text, and nothing after it is read: where no record or no line joins, it
// is the cause, with its line, when something follows it, and none when it ends the file.
TEST(FailureCauseTest, ANulIsTheCauseWhereItHidesSomething) {
  using namespace std::literals;
  struct Case {
    const char* name;
    std::string content;
    std::string code;
    Message message;
    CauseKind kind;
    CauseFile file;
    std::int32_t line;  // the NUL's, which the cause names
  };
  const Case kCases[] = {
      {"the code table's line that joins, behind its NUL", "a\tb\r\n", "x\ty\nz\tw\n\0a\tc\n"s,
       Message::kNothingGenerated, CauseKind::kZeroUnit, CauseFile::kCodeTable, 3},
      {"the content table's record that joins, behind its NUL", "a\tb\r\nq\tr\r\n\0x\ty\r\n"s,
       "x\tc", Message::kNothingGenerated, CauseKind::kZeroUnit, CauseFile::kContentTable, 3},
      {"the only record with a TAB, behind the NUL", "notab\r\n\0a\tb\r\n"s, "a\tc",
       Message::kNoContent, CauseKind::kZeroUnit, CauseFile::kContentTable, 2},
      {"the only record, behind a NUL after LF line breaks", "head\n\0a\tb\r\n"s, "a\tc",
       Message::kNoContent, CauseKind::kZeroUnit, CauseFile::kContentTable, 2},
      {"the only record, behind a NUL after lone CR line breaks", "head\r\0a\tb\r\n"s, "a\tc",
       Message::kNoContent, CauseKind::kZeroUnit, CauseFile::kContentTable, 2},
      {"a NUL that ends the code table hides nothing", "a\tb\r\n", "a\0"s,
       Message::kNothingGenerated, CauseKind::kNoTab, CauseFile::kCodeTable, 0},
      {"a NUL that ends the content table hides nothing", "a\tb\0"s, "a\tc", Message::kNoContent,
       CauseKind::kNoCrLf, CauseFile::kContentTable, 0},
  };
  TempFolder folder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Generated run = Generate(folder.Write("content.txt", c.content),
                                   folder.Write("code.txt", c.code), folder.path() / "r.txt");
    EXPECT_EQ(run.message, c.message);
    EXPECT_EQ(run.cause.kind, c.kind);
    EXPECT_EQ(run.cause.file, c.file);
    EXPECT_EQ(run.cause.line, c.line);
  }
}

// A table begun on Windows and added to on Linux: its first records end in CR LF, the later
// lines in LF, which ends no record. The cause names the line from which the records are lost,
// and what went wrong before it. The audit's bytes, and a record with an LF before blank lines.
TEST(FailureCauseTest, LineBreaksAfterTheRecordsAreNamedWithTheirLine) {
  const auto fixture = [](const char* name) { return kFixtures / name; };
  struct Case {
    const char* content;
    Message message;
    const char* line;
    const char16_t* sentence;
  };
  const Case kCases[] = {
      {"content-mixed.txt", Message::kNoContent,
       "from line 2 on, the content table t.txt uses LF line breaks, which do not end a record; "
       "no record before line 2 has a TAB between word and hint",
       u"提示内容表“t.txt”从第 2 行起使用 LF 换行，而 LF 不结束记录；"
       u"在此之前以 CR LF 结尾的记录中没有一条用 TAB 分隔词和提示。"},
      {"content-mixed-cr.txt", Message::kNoContent,
       "from line 2 on, the content table t.txt uses lone CR line breaks, which do not end a "
       "record; no record before line 2 has a TAB between word and hint",
       u"提示内容表“t.txt”从第 2 行起使用单独的 CR 换行，而单独的 CR 不结束记录；"
       u"在此之前以 CR LF 结尾的记录中没有一条用 TAB 分隔词和提示。"},
      {"content-mixed-blank.txt", Message::kNothingGenerated,
       "from line 5 on, the content table t.txt uses LF line breaks, which do not end a record; "
       "no word of the code table is in the records before line 5",
       u"提示内容表“t.txt”从第 5 行起使用 LF 换行，而 LF 不结束记录；"
       u"提示编码表中没有一个词出现在此之前的记录中。"},
      // The other way round: LF line breaks, and a last line added with CR LF, which ends the
      // one record that all the lines before it ran into.
      {"content-lf-ended-crlf.txt", Message::kNothingGenerated,
       "from line 2 on, the content table t.txt uses LF line breaks, which do not end a record; "
       "so the lines up to the next CR LF ran together into one record, and no word of the code "
       "table is in the content table",
       u"提示内容表“t.txt”从第 2 行起使用 LF 换行，而 LF 不结束记录；"
       u"直到下一个 CR LF 的各行连成了一条记录；提示编码表中没有一个词出现在提示内容表中。"},
      {"content-cr-ended-crlf.txt", Message::kNothingGenerated,
       "from line 2 on, the content table t.txt uses lone CR line breaks, which do not end a "
       "record; so the lines up to the next CR LF ran together into one record, and no word of "
       "the code table is in the content table",
       u"提示内容表“t.txt”从第 2 行起使用单独的 CR 换行，而单独的 CR 不结束记录；"
       u"直到下一个 CR LF 的各行连成了一条记录；提示编码表中没有一个词出现在提示内容表中。"},
  };
  TempFolder folder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.content);
    const Generated run = Generate(fixture(c.content), fixture("code.txt"), folder.path() / "r");
    EXPECT_EQ(run.message, c.message);
    EXPECT_EQ(CauseLine(run.cause, "t.txt"), c.line);
    EXPECT_EQ(CauseSentence(run.cause, u"t.txt"), c.sentence);
  }
}

// A NUL ends a table's text. A UTF-16 file without a byte-order mark, read byte by byte, is the
// likely source only where the table has no mark, its encoding was detected, and its zero bytes
// fall as in UTF-16 of one byte order, which the advice names.
TEST(FailureCauseTest, TheNulAdviceIsGivenOnlyWhereItCanBeTheReason) {
  using namespace std::literals;
  TempFolder folder;
  struct Case {
    const char* name;
    bool content;  // else the code table
    std::string bytes;
    TextEncoding encoding;
    const char* line;
    const char16_t* sentence;
  };
  const Case kCases[] = {
      {"UTF-16LE without a mark, detected", true, "a\0\t\0x\0\r\0\n\0"s, TextEncoding::kAuto,
       "the content table t.txt holds a NUL character on line 1, where its text ends: a UTF-16 file without "
       "a byte-order mark reads so; save it with a mark, or give --content-encoding utf-16le",
       u"提示内容表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了；不带 BOM 的 UTF-16 文件就会这样，"
       u"请把它另存为带 BOM 的 UTF-16 或 UTF-8。"},
      {"UTF-16BE without a mark, detected", true, "\0a\0\t\0x\0\r\0\n"s, TextEncoding::kAuto,
       "the content table t.txt holds a NUL character on line 1, where its text ends: a UTF-16 file without "
       "a byte-order mark reads so; save it with a mark, or give --content-encoding utf-16be",
       u"提示内容表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了；不带 BOM 的 UTF-16 文件就会这样，"
       u"请把它另存为带 BOM 的 UTF-16 或 UTF-8。"},
      {"a stray NUL in 7-bit text", true, "a\0b\tx\r\n"s, TextEncoding::kAuto,
       "the content table t.txt holds a NUL character on line 1, where its text ends",
       u"提示内容表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了。"},
      {"a UTF-16LE mark, then a NUL", true, "\xFF\xFE\0"s, TextEncoding::kAuto,
       "the content table t.txt holds a NUL character on line 1, where its text ends",
       u"提示内容表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了。"},
      {"UTF-32LE, its mark read as UTF-16LE's", true, "\xFF\xFE\0\0a\0\0\0\t\0\0\0x\0\0\0"s,
       TextEncoding::kAuto, "the content table t.txt holds a NUL character on line 1, where its text ends",
       u"提示内容表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了。"},
      {"UTF-16LE with its mark, forced to UTF-8", true, "\xFF\xFE"s + "a\0\t\0x\0\r\0\n\0"s,
       TextEncoding::kUtf8, "the content table t.txt holds a NUL character on line 1, where its text ends",
       u"提示内容表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了。"},
      {"UTF-16LE without a mark, forced to GBK", true, "a\0\t\0x\0\r\0\n\0"s, TextEncoding::kGbk,
       "the content table t.txt holds a NUL character on line 1, where its text ends",
       u"提示内容表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了。"},
      {"code table without a mark, detected", false, "a\0\t\0y\0"s, TextEncoding::kAuto,
       "the code table t.txt holds a NUL character on line 1, where its text ends: a UTF-16 file without a "
       "byte-order mark reads so; save it with a mark, or give --code-encoding utf-16le",
       u"提示编码表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了；不带 BOM 的 UTF-16 文件就会这样，"
       u"请把它另存为带 BOM 的 UTF-16 或 UTF-8。"},
      {"code table in UTF-16BE without a mark, detected", false, "\0a\0\t\0y\0\n"s,
       TextEncoding::kAuto,
       "the code table t.txt holds a NUL character on line 1, where its text ends: a UTF-16 file without a "
       "byte-order mark reads so; save it with a mark, or give --code-encoding utf-16be",
       u"提示编码表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了；不带 BOM 的 UTF-16 文件就会这样，"
       u"请把它另存为带 BOM 的 UTF-16 或 UTF-8。"},
      {"code table with a UTF-16LE mark, forced to UTF-8", false, "\xFF\xFE"s + "a\0\t\0y\0"s,
       TextEncoding::kUtf8, "the code table t.txt holds a NUL character on line 1, where its text ends",
       u"提示编码表“t.txt”第 1 行含有空字符（NUL），读到这里就结束了。"},
  };
  const auto content = folder.Write("content.txt", "a\tx\r\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto table = folder.Write("table.txt", c.bytes);
    GenerationSettings settings;
    (c.content ? settings.contentEncoding : settings.codeEncoding) = c.encoding;
    const Generated run = c.content ? Generate(table, content, folder.path() / "r.txt", settings)
                                    : Generate(content, table, folder.path() / "r.txt", settings);
    EXPECT_EQ(run.message, c.content ? Message::kNoContent : Message::kNothingGenerated);
    EXPECT_EQ(CauseLine(run.cause, "t.txt"), c.line);
    EXPECT_EQ(CauseSentence(run.cause, u"t.txt"), c.sentence);
  }
}

// The largest table keeps room for two zero bytes behind it: a table of 2 GiB less 2 bytes is
// refused too, and the cause says by how much, not that it is 2 GiB. Sparse files hold the
// sizes; a refused table is never read.
TEST(FailureCauseTest, ATableTooLargeIsToldItsSize) {
  TempFolder folder;
  const auto small = folder.Write("small.txt", "a\tx\r\n");
  const auto large = folder.Write("large.txt", "");
  struct Case {
    std::int64_t size;
    bool content;  // else the code table
    const char* line;
    const char16_t* sentence;
  };
  const Case kCases[] = {
      {kLargestTableBytes + 1, true,
       "the content table t.txt holds 2147483646 bytes, more than the 2147483645 that can be read",
       u"提示内容表“t.txt”有 2147483646 字节，超出了能读取的大小（至多 2147483645 字节）。"},
      {kLargestTableBytes + 2, true,
       "the content table t.txt holds 2147483647 bytes, more than the 2147483645 that can be read",
       u"提示内容表“t.txt”有 2147483647 字节，超出了能读取的大小（至多 2147483645 字节）。"},
      {std::int64_t{1} << 31, false,
       "the code table t.txt holds 2147483648 bytes, more than the 2147483645 that can be read",
       u"提示编码表“t.txt”有 2147483648 字节，超出了能读取的大小（至多 2147483645 字节）。"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    std::filesystem::resize_file(large, static_cast<std::uintmax_t>(c.size));
    const Generated run = c.content ? Generate(large, small, folder.path() / "r.txt")
                                    : Generate(small, large, folder.path() / "r.txt");
    EXPECT_EQ(run.message, c.content ? Message::kNoContent : Message::kNothingGenerated);
    EXPECT_EQ(run.cause.kind, CauseKind::kTooLarge);
    EXPECT_EQ(CauseLine(run.cause, "t.txt"), c.line);
    EXPECT_EQ(CauseSentence(run.cause, u"t.txt"), c.sentence);
  }
}

TEST(FailureCauseTest, TheContentOutcomeCountsWhatTheTableHeld) {
  struct Case {
    const char* fixture;
    std::int32_t records, indexed, withoutTab, tailUnits;
    bool tailHasLineBreak, tailHasLf;
    std::int32_t tailLine, zeroUnit;
    std::int32_t brokenRecords, firstLoneBreakLine;
  };
  const Case kCases[] = {
      {"content.txt", 2, 2, 0, 0, false, false, 0, -1, 0, 0},
      {"content-lf.txt", 0, 0, 0, 10, true, true, 1, -1, 0, 0},
      {"content-cr.txt", 0, 0, 0, 10, true, false, 1, -1, 0, 0},
      {"content-no-break.txt", 0, 0, 0, 4, false, false, 0, -1, 0, 0},
      {"content-no-tab.txt", 2, 0, 2, 0, false, false, 0, -1, 0, 0},
      {"content-utf16-no-mark.txt", 0, 0, 0, 1, false, false, 0, 1, 0, 0},
      {"content-mixed.txt", 1, 0, 1, 10, true, true, 2, -1, 0, 0},
      {"content-mixed-cr.txt", 1, 0, 1, 10, true, false, 2, -1, 0, 0},
      // A record that holds an LF, then blank lines of CR LF: the tail starts on line 5.
      {"content-mixed-blank.txt", 1, 1, 0, 10, true, true, 5, -1, 1, 1},
      // Lines run together up to a CR LF: the lone breaks are in a record, none in the tail.
      {"content-lf-ended-crlf.txt", 2, 2, 0, 0, false, false, 0, -1, 1, 2},
      {"content-cr-ended-crlf.txt", 2, 2, 0, 0, false, false, 0, -1, 1, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fixture);
    const Generated run = Generate(kFixtures / c.fixture, kFixtures / "code.txt",
                             std::filesystem::temp_directory_path() / "lantra-cause-result.txt");
    const ContentTableOutcome& content = run.outcome.content;
    EXPECT_EQ(content.records, c.records);
    EXPECT_EQ(content.indexed, c.indexed);
    EXPECT_EQ(content.withoutTab, c.withoutTab);
    EXPECT_EQ(content.tailUnits, c.tailUnits);
    EXPECT_EQ(content.tailHasLineBreak, c.tailHasLineBreak);
    EXPECT_EQ(content.tailHasLf, c.tailHasLf);
    EXPECT_EQ(content.tailLine, c.tailLine);
    EXPECT_EQ(content.zeroUnit, c.zeroUnit);
    EXPECT_EQ(content.brokenRecords, c.brokenRecords);
    EXPECT_EQ(content.firstLoneBreakLine, c.firstLoneBreakLine);
    EXPECT_EQ(content.load.decoding.bytes, std::filesystem::file_size(kFixtures / c.fixture));
  }
  std::filesystem::remove(std::filesystem::temp_directory_path() / "lantra-cause-result.txt");
}

// A record that finds no memory in the index fails the generation as a table that does not
// fit: message 2, with the count of the records left out.
TEST(FailureCauseTest, ARecordWithoutMemoryInTheIndexFailsTheGeneration) {
  // No memory for the two nodes at once: the words go in one after the other, and the node of
  // cd, the second, cannot be had either.
  SizedFailures failures{{2 * sizeof(IndexNode), 1, true}, {sizeof(IndexNode), 2, true}};
  SetAllocationFilter(FailEitherSized, &failures);
  const Generated run = Generate(kFixtures / "content.txt", kFixtures / "code.txt",
                           std::filesystem::temp_directory_path() / "lantra-cause-result.txt");
  SetAllocationFilter(nullptr, nullptr);
  EXPECT_EQ(run.message, Message::kNoContent);
  EXPECT_EQ(run.outcome.content.indexed, 1);
  EXPECT_EQ(run.outcome.content.notIndexed, 1);
  EXPECT_EQ(run.cause.kind, CauseKind::kNotIndexed);
  EXPECT_EQ(CauseLine(run.cause, ""), "out of memory: 1 of 2 records could not be indexed");
  EXPECT_EQ(CauseSentence(run.cause, u"t.txt"),
            u"内存不足：提示内容表“t.txt”中有 1 条记录（共 2 条）无法编入索引。");
}

TEST(FailureCauseTest, APathAsTypedIsJudgedBeforeTheFileIsLookedFor) {
  struct Case {
    const char* name;
    std::u16string path;
    CauseKind kind;
  };
  const Case kCases[] = {
      {"empty", u"", CauseKind::kPathEmpty},
      {"spaces only", u"  \u3000", CauseKind::kPathEmpty},
      {"in quotes, as Explorer copies it", u"\"C:\\tables\\content.txt\"", CauseKind::kPathQuoted},
      {"in single quotes, as a terminal copies it", u"'/home/ann/my tables/content.txt'",
       CauseKind::kPathQuoted},
      {"an apostrophe in a name", u"/home/ann/ann's tables/content.txt", CauseKind::kNone},
      {"a space before", u" /home/ann/content.txt", CauseKind::kPathSpaced},
      {"a space after", u"C:\\tables\\content.txt ", CauseKind::kPathSpaced},
      {"a space inside", u"/home/ann/my tables/content.txt", CauseKind::kNone},
      {"a full-width space after, as an input method types it", u"C:\\码表\\content.txt\u3000",
       CauseKind::kPathSpaced},
      {"a TAB after", u"/home/ann/content.txt\t", CauseKind::kPathSpaced},
      {"a no-break space before", u"\u00A0/home/ann/content.txt", CauseKind::kPathSpaced},
      {"a zero-width no-break space before", u"\uFEFF/home/ann/content.txt",
       CauseKind::kPathSpaced},
      {"in typographic quotes", u"\u201C/home/ann/content.txt\u201D", CauseKind::kPathQuoted},
      {"in typographic single quotes", u"\u2018C:\\tables\\content.txt\u2019",
       CauseKind::kPathQuoted},
      {"typographic quotes in a name", u"/home/ann/\u201C\u65E7\u201D\u8868.txt", CauseKind::kNone},
      {"a full-width space inside", u"/home/ann/\u7801\u3000\u8868.txt", CauseKind::kNone},
      {"a file: URL", u"file:///home/ann/content.txt", CauseKind::kPathUrl},
      {"a file: URL in capitals", u"FILE:///C:/tables/content.txt", CauseKind::kPathUrl},
      {"a name that begins with file", u"file.txt", CauseKind::kNone},
      {"plain", u"C:\\tables\\content.txt", CauseKind::kNone},
      {"259 characters fit a field", std::u16string(259, u'x'), CauseKind::kNone},
      {"260 characters do not", std::u16string(260, u'x'), CauseKind::kPathTooLong},
      // Without its quotes or its space the path fits: what to mend first.
      {"259 characters in quotes", u"\"" + std::u16string(259, u'x') + u"\"",
       CauseKind::kPathQuoted},
      {"259 characters and a space", std::u16string(259, u'x') + u" ", CauseKind::kPathSpaced},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathTextProblem(c.path.c_str(), static_cast<std::int32_t>(c.path.size())), c.kind);
  }
}

namespace {

// Refuses the line buffers of the threads that join the code table: 64 lines of 4096 units and
// a cache line each.
bool RefuseLineBuffers(std::size_t bytes, void*) {
  return bytes != 64 * (4096 + 32) * sizeof(char16_t);
}

}  // namespace

// No memory for the work of the threads that join the code table: no result, and a cause that
// says so rather than blaming a table.
TEST(FailureCauseTest, NoMemoryForTheThreadsWorkIsNoResultAndSaysSo) {
  TempFolder folder;
  const auto result = folder.Write("result.txt", "an earlier result");
  LoadedText text;
  ContentIndex index = nullptr;
  GenerationSettings settings;
  settings.threads = 2;
  GenerationOutcome outcome;
  BuildContentIndex(&text, EnginePath(kFixtures / "content.txt").c_str(), &index, settings,
                    &outcome);
  ASSERT_NE(index, nullptr);
  SetAllocationFilter(RefuseLineBuffers, nullptr);
  const std::int32_t count =
      GenerateHintTable(index, u"", EnginePath(result).c_str(),
                        EnginePath(kFixtures / "code.txt").c_str(), u"", settings, &outcome);
  SetAllocationFilter(nullptr, nullptr);
  IndexRelease(&index);
  ReleaseLoadedText(&text);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(outcome.result.stage, ResultStage::kNoMemory);
  EXPECT_EQ(ReadBytes(result), "an earlier result");
  const FailureCause cause = NothingGeneratedFailure(outcome);
  EXPECT_EQ(cause.kind, CauseKind::kNoMemory);
  EXPECT_EQ(cause.file, CauseFile::kResult);
  EXPECT_EQ(CauseLine(cause, "r.txt"), "out of memory while writing the result file r.txt");
  EXPECT_EQ(CauseSentence(cause, u"r.txt"), u"内存不足，无法写出结果文件“r.txt”。");
}

// A table whose read failed half way is named with the system's reason, not taken for empty or
// for a table without records.
TEST(FailureCauseTest, AReadThatFailedNamesTheTableAndTheSystemsReason) {
  const int error = 5;  // whatever the system calls it
  const std::u16string reason = SystemErrorText(error);
  GenerationOutcome outcome;
  outcome.content.load.status = kLoadCannotOpen;
  outcome.content.load.failure = LoadFailure::kRead;
  outcome.content.load.systemError = error;
  const FailureCause content = ContentTableFailure(outcome.content);
  EXPECT_EQ(content.kind, CauseKind::kReadFailed);
  EXPECT_EQ(CauseLine(content, "c.txt"),
            "cannot read the content table c.txt to its end: " + ToUtf8(reason));
  EXPECT_EQ(CauseSentence(content, u"c.txt"), u"读取提示内容表“c.txt”时出错：" + reason + u"。");

  outcome.content = ContentTableOutcome{};
  outcome.code.load = TextLoad{};
  outcome.code.load.status = kLoadCannotOpen;
  outcome.code.load.failure = LoadFailure::kRead;
  outcome.code.load.systemError = error;
  const FailureCause code = NothingGeneratedFailure(outcome);
  EXPECT_EQ(code.kind, CauseKind::kReadFailed);
  EXPECT_EQ(code.file, CauseFile::kCodeTable);
  EXPECT_EQ(CauseLine(code, "k.txt"),
            "cannot read the code table k.txt to its end: " + ToUtf8(reason));
}

// A write that failed stops the lines where they were, maybe before the first was counted: the
// cause is the write, not a code table that looks empty.
TEST(FailureCauseTest, AWriteThatFailedIsTheCauseHoweverFewLinesWereCounted) {
  for (const std::int32_t lines : {0, 3}) {
    SCOPED_TRACE(lines);
    GenerationOutcome outcome;
    outcome.code.read = true;
    outcome.code.lines = lines;
    outcome.result.stage = ResultStage::kWrite;
    outcome.result.file.problem = FileProblem::kSystem;
    outcome.result.file.systemError = 5;
    const FailureCause cause = NothingGeneratedFailure(outcome);
    EXPECT_EQ(cause.kind, CauseKind::kWriteFailed);
    EXPECT_EQ(cause.file, CauseFile::kResult);
    EXPECT_EQ(cause.systemError, 5);
  }
}

// A failed write leaves the file that was at the path as it was, and says so only when there
// was one.
TEST(FailureCauseTest, AFailedWriteSaysTheEarlierFileStaysOnlyWhenThereWasOne) {
  for (const bool replacing : {true, false}) {
    SCOPED_TRACE(replacing);
    GenerationOutcome outcome;
    outcome.code.read = true;
    outcome.code.written = 1;
    outcome.result.stage = ResultStage::kWrite;
    outcome.result.file.problem = FileProblem::kSystem;
    outcome.result.file.systemError = 5;
    outcome.result.replacing = replacing;
    const FailureCause cause = NothingGeneratedFailure(outcome);
    const std::u16string reason = SystemErrorText(5);
    EXPECT_EQ(CauseLine(cause, "r.txt"),
              "cannot write the result file r.txt: " + ToUtf8(reason) +
                  (replacing ? "; the file that was there is unchanged" : ""));
    EXPECT_EQ(CauseSentence(cause, u"r.txt"),
              u"写入结果文件“r.txt”失败：" + reason + (replacing ? u"，原有的文件保持不变。" : u"。"));
  }
}

// A temporary folder that leaves no room for the result's name is told its length; one whose
// name cannot be read is told so. lantra-cli names the variable that sets another folder on the
// system it runs on.
TEST(FailureCauseTest, ATemporaryFolderWithoutRoomForTheResultIsToldWhy) {
  struct Case {
    std::int32_t folderLength;
    std::string line;
    std::u16string sentence;
  };
  const std::string instead = std::string("; choose the result with --output, or another "
                                          "temporary folder with ") +
                              kTemporaryFolderVariableForUsers;
  const Case kCases[] = {
      {240,
       "the temporary folder's path of 240 characters leaves no room for the result file: it may "
       "have at most 239" + instead,
       u"临时文件夹的路径有 240 个字符，放不下结果文件：临时文件夹的路径最多 239 个字符。"},
      {0, "the temporary folder's name is not UTF-8" + instead,
       u"临时文件夹的名称不是 UTF-8 编码，无法在其中写入结果文件。"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folderLength);
    GenerationOutcome outcome;
    outcome.result.stage = ResultStage::kNoPath;
    outcome.result.folderLength = c.folderLength;
    const FailureCause cause = NothingGeneratedFailure(outcome);
    EXPECT_EQ(cause.kind, CauseKind::kNoResultPath);
    EXPECT_EQ(CauseLine(cause, ""), c.line);
    EXPECT_EQ(CauseSentence(cause, u""), c.sentence);
  }
}

// A finished file that cannot take its name is told as such; one that the system did not keep
// when it was closed (a network file system's late write error) as the failed write it is.
TEST(FailureCauseTest, AFileNotKeptAtItsClosingIsAFailedWrite) {
  const std::string reason = ToUtf8(SystemErrorText(5));
  struct Case {
    FileProblem problem;
    bool replacing;
    std::string line;
  };
  const Case kCases[] = {
      {FileProblem::kNotKept, true,
       "cannot write the report r.txt: " + reason + "; the file that was there is unchanged"},
      {FileProblem::kNotKept, false, "cannot write the report r.txt: " + reason},
      {FileProblem::kSystem, true, "cannot give the finished report the name r.txt: " + reason},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    FileStatus status;
    status.problem = c.problem;
    status.systemError = 5;
    EXPECT_EQ(CauseLine(CommitFailure(CauseFile::kReport, status, c.replacing), "r.txt"), c.line);
  }
}

// A folder, or a device, a pipe or a socket, named where a file belongs: the cause says which
// file it is not, in English and in Chinese, whichever file it was named for.
TEST(FailureCauseTest, AFolderOrADeviceIsToldWhichFileItIsNot) {
  struct Case {
    CauseKind kind;
    CauseFile file;
    const char* line;
    const char16_t* sentence;
  };
  const Case kCases[] = {
      {CauseKind::kFolder, CauseFile::kContentTable,
       "cannot open the content table F: Is a directory", u"“F”是文件夹，不是提示内容表文件。"},
      {CauseKind::kFolder, CauseFile::kCodeTable, "cannot open the code table F: Is a directory",
       u"“F”是文件夹，不是提示编码表文件。"},
      {CauseKind::kFolder, CauseFile::kResult, "cannot create the result file F: Is a directory",
       u"“F”是文件夹，不是结果文件。"},
      {CauseKind::kFolder, CauseFile::kReport, "cannot create the report F: Is a directory",
       u"“F”是文件夹，不是报告文件。"},
      {CauseKind::kNotRegularFile, CauseFile::kContentTable,
       "cannot open the content table F: not a regular file", u"“F”不是普通文件，不能用作提示内容表。"},
      {CauseKind::kNotRegularFile, CauseFile::kResult,
       "cannot create the result file F: not a regular file", u"“F”不是普通文件，不能用作结果文件。"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    FailureCause cause;
    cause.kind = c.kind;
    cause.file = c.file;
    EXPECT_EQ(CauseLine(cause, "F"), c.line);
    EXPECT_EQ(CauseSentence(cause, u"F"), c.sentence);
  }
}
