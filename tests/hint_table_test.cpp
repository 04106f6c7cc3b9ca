#include "hint_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "generation_observer.h"
#include "hint_table_fixture.h"
#include "memory.h"
#include "platform/file_system.h"
#include "test_files.h"

using namespace std::literals;

TEST_F(HintTableTest, WritesTheWorkedRecordByteForByte) {
  const Outcome outcome = Run("ab\tx\r\n", "ab\tc", u"p", u"s");
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(outcome.bytes, kMark + Utf16LeBytes(u"$kesucmd(ab,ab[x])\tpcs\r\n"));
  EXPECT_EQ(outcome.bytes.size(), 50u);
}

TEST_F(HintTableTest, ContentTableRules) {
  struct Case {
    const char* name;
    std::string content;
    std::string code;
    std::u16string records;
  };
  const Case kCases[] = {
      {"lf-only line ends give no record", "a\t1\nb\t2\n", "a\tx\nb\ty", u""},
      {"a lone lf merges two records", "a\t1\nb\t2\r\n", "a\tx\nb\ty",
       u"$kesucmd(a,a[1\nb\t2])\tx\r\n"},
      {"the last record needs its cr lf", "a\t1\r\nb\t2", "a\tx\nb\ty",
       u"$kesucmd(a,a[1])\tx\r\n"},
      {"a record without tab is ignored", "a1\r\nb\t2\r\n", "a1\tx\nb\ty",
       u"$kesucmd(b,b[2])\ty\r\n"},
      {"a second tab belongs to the hint", "a\t1\t2\r\n", "a\tx",
       u"$kesucmd(a,a[1\t2])\tx\r\n"},
      {"the first of two equal words wins", "a\tfirst\r\na\tsecond\r\n", "a\tx",
       u"$kesucmd(a,a[first])\tx\r\n"},
      {"blank lines and stray breaks after cr lf vanish", "a\t1\r\n\r\n\n\rb\t2\r\n", "b\ty",
       u"$kesucmd(b,b[2])\ty\r\n"},
      {"a word holding a lone cr never matches", "a\rb\t1\r\nc\t2\r\n", "a\tx\nb\tx\nc\ty",
       u"$kesucmd(c,c[2])\ty\r\n"},
      {"the first zero unit ends the table", "a\t1\r\n\0b\t2\r\n"s, "a\tx\nb\ty",
       u"$kesucmd(a,a[1])\tx\r\n"},
      {"nothing is escaped", "%s,[\t])%\r\n", "%s,[\t%d", u"$kesucmd(%s,[,%s,[[])%])\t%d\r\n"},
      {"an empty hint", "a\t\r\n", "a\tx", u"$kesucmd(a,a[])\tx\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexRelease(&m_index);
    ReleaseLoadedText(&m_content);
    const Outcome outcome = Run(c.content, c.code, u"", u"");
    EXPECT_EQ(outcome.bytes, ResultBytes(c.records));
    EXPECT_EQ(outcome.count, static_cast<std::int32_t>(
                                 std::count(c.records.begin(), c.records.end(), u'$')));
  }
}

TEST_F(HintTableTest, ContentTablesWithoutRecordsLeaveTheIndexEmpty) {
  const std::string kContents[] = {"", "a\t1", "a\t1\n", "a1\r\n", "\0a\t1\r\n"s};
  for (const std::string& content : kContents) {
    SCOPED_TRACE(content);
    BuildContentIndex(&m_content, EnginePath(m_folder.Write("c.txt", content)).c_str(), &m_index);
    EXPECT_EQ(m_index, nullptr);
    ReleaseLoadedText(&m_content);
  }
  std::filesystem::create_directory(m_folder.path() / "folder");
  BuildContentIndex(&m_content, EnginePath(m_folder.path() / "folder").c_str(), &m_index);
  EXPECT_EQ(m_index, nullptr);
  EXPECT_EQ(m_content.text, nullptr);
}

TEST_F(HintTableTest, CodeTableRules) {
  const std::string kContent = "a\t1\r\nb\t2\r\n\tt\r\n";
  struct Case {
    const char* name;
    std::string code;
    std::u16string records;
  };
  const std::u16string ab = u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n";
  const Case kCases[] = {
      {"cr lf", "a\tx\r\nb\ty\r\n", ab},
      {"lf only", "a\tx\nb\ty\n", ab},
      {"cr only", "a\tx\rb\ty\r", ab},
      {"mixed with blank lines", "\r\n\na\tx\r\r\n\n\rb\ty", ab},
      {"a line without tab is ignored", "a x\nb\ty", u"$kesucmd(b,b[2])\ty\r\n"},
      {"an absent word is ignored", "c\tz\nb\ty", u"$kesucmd(b,b[2])\ty\r\n"},
      {"two tabs put the second into the code", "a\tx\tw", u"$kesucmd(a,a[1])\tx\tw\r\n"},
      {"a word on several lines gives one record each", "a\tx\nb\ty\na\tz",
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n$kesucmd(a,a[1])\tz\r\n"},
      {"a leading tab is the empty word", "\tq", u"$kesucmd(,[t])\tq\r\n"},
      {"words compare exactly", "A\tx\na \tx\nａ\tx", u""},
      {"the first zero unit ends the table", "a\tx\n\0b\ty"s, u"$kesucmd(a,a[1])\tx\r\n"},
      {"utf-16le code table", "\xFF\xFE" "b\0\t\0y\0"s, u"$kesucmd(b,b[2])\ty\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexRelease(&m_index);
    ReleaseLoadedText(&m_content);
    const Outcome outcome = Run(kContent, c.code, u"", u"");
    EXPECT_EQ(outcome.bytes, ResultBytes(c.records));
  }
}

TEST_F(HintTableTest, PrefixAndSuffixFrameTheCode) {
  const Outcome outcome = Run("词\t提示\r\n"s, "词\tabcd"s, u"前", u"后");
  EXPECT_EQ(outcome.bytes, kMark + Utf16LeBytes(u"$kesucmd(词,词[提示])\t前abcd后\r\n"));
}

TEST_F(HintTableTest, LongCodeLinesAreCutAt4095Units) {
  const std::string word(4094, 'w');
  // 4094 + TAB = 4095 units: one line. One more unit starts a line of its own.
  struct Case {
    const char* name;
    std::string code;
    std::u16string records;
  };
  const std::string content = word + "\t1\r\nc\t2\r\n";
  const std::u16string longWord(word.begin(), word.end());
  const Case kCases[] = {
      {"4095 units", word + "\t", u"$kesucmd(" + longWord + u"," + longWord + u"[1])\t\r\n"},
      {"4096 units", word + "\tc", u"$kesucmd(" + longWord + u"," + longWord + u"[1])\t\r\n"},
      {"4096 units then a line", word + "\t" + "c\tx",
       u"$kesucmd(" + longWord + u"," + longWord + u"[1])\t\r\n$kesucmd(c,c[2])\tx\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexRelease(&m_index);
    ReleaseLoadedText(&m_content);
    EXPECT_EQ(Run(content, c.code, u"", u"").bytes, kMark + Utf16LeBytes(c.records));
  }
}

// Where a table is not what its writer meant, the outcome gives the line as an editor counts
// it: the first code table line cut at 4095 units and the first unit that decoding wrote for
// malformed input, wherever the threads' blocks and pieces fall, the first of them told.
TEST_F(HintTableTest, TellsTheLineOfTheFirstCutAndTheFirstReplacement) {
  const auto lines = [](int n, const char* line) {
    std::string text;
    for (int i = 0; i < n; ++i) text += line;
    return text;
  };
  const std::string longLine = "a\t" + std::string(5000, 'c') + "\n";
  struct Case {
    const char* name;
    std::string content;
    std::string code;
    std::int32_t cuts;
    std::int32_t cutLine;
    std::int32_t contentReplacementLine;
    std::int32_t codeReplacementLine;
  };
  const Case kCases[] = {
      {"nothing to tell", "a\tx\r\n", "a\tc\n", 0, 0, 0, 0},
      {"the first line", "\xC0\tx\r\na\tx\r\n", longLine + longLine, 2, 1, 1, 0},
      // Many blocks of lines and pieces of decoding before them; a CR before a CR LF ends a line
      // of its own. A GBK content table (a lead byte before a space is malformed) and a UTF-8
      // code table, whose mark keeps it UTF-8 for all its malformed input.
      {"far into the tables", lines(40000, "a\tx\r\n") + "b\tx\x81 \r\n" + longLine,
       "\xEF\xBB\xBF" + lines(20000, "a\tc\r\r\n") + longLine + lines(100, "a\tc\n") +
           longLine + "\xC0\n\xC0\n",
       2, 40001, 40001, 40103},
  };
  for (const Case& c : kCases) {
    const auto runs = GenerateOnOneAndTwoThreads(
        EnginePath(m_folder.Write("content.txt", c.content)),
        EnginePath(m_folder.Write("code.txt", c.code)), GenerationSettings{});
    for (int threads : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      const GenerationOutcome& outcome = runs.outcomes[threads - 1];
      EXPECT_EQ(outcome.code.cut, c.cuts);
      EXPECT_EQ(outcome.code.firstCutLine, c.cutLine);
      EXPECT_EQ(outcome.content.replacementLine, c.contentReplacementLine);
      EXPECT_EQ(outcome.code.replacementLine, c.codeReplacementLine);
    }
  }
}

TEST_F(HintTableTest, RecordsLongerThanTheBufferAreWrittenWhole) {
  const std::string hint(9000, 'h');
  const Outcome outcome = Run("w\t" + hint + "\r\n", "w\tc", u"p", u"s");
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(outcome.bytes, kMark + Utf16LeBytes(u"$kesucmd(w,w[" +
                                                std::u16string(hint.begin(), hint.end()) +
                                                u"])\tpcs\r\n"));
}

TEST_F(HintTableTest, FailuresLeaveTheEarlierResultAndCountZero) {
  const std::string earlier = Run("a\t1\r\n", "a\tx", u"", u"").bytes;
  ASSERT_EQ(earlier, ResultBytes(u"$kesucmd(a,a[1])\tx\r\n"));
  const auto missing = EnginePath(m_folder.path() / "missing.txt");
  const auto code = EnginePath(m_folder.path() / "code.txt");
  const auto result = m_folder.path() / "result.txt";
  EXPECT_EQ(GenerateHintTable(m_index, u"", Result().c_str(), missing.c_str(), u""), 0);
  EXPECT_EQ(ReadBytes(result), earlier);
  for (const char* table : {"", "b\tx"}) {
    SCOPED_TRACE(table);
    m_folder.Write("code.txt", table);
    EXPECT_EQ(GenerateHintTable(m_index, u"", Result().c_str(), code.c_str(), u""), 0);
    EXPECT_EQ(ReadBytes(result), earlier);
  }
}

TEST_F(HintTableTest, AResultThatCannotBeCreatedLeavesTheCodeTableUnread) {
  Run("a\t1\r\n", "a\tx", u"", u"");
  const auto code = EnginePath(m_folder.path() / "code.txt");
  const std::u16string kResults[] = {u"", EnginePath(m_folder.path() / "no" / "result.txt"),
                                     EnginePath(m_folder.path())};
  for (const std::u16string& result : kResults) {
    int allocations = 0;
    SetAllocationFilter(CountAllocation, &allocations);
    EXPECT_EQ(GenerateHintTable(m_index, u"", result.c_str(), code.c_str(), u""), 0);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_EQ(allocations, 0) << "the code table was loaded";
  }
}

// A program that is being ended removes the temporary files of the results under way, each of
// them however many were finished before, and leaves the finished ones.
TEST(ResultReplacementTest, AProgramThatIsEndedLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::u16string done = EnginePath(folder.path() / "done.txt");
  FileStatus status;
  for (int run = 0; run < 20; ++run) {
    Replacement replacement;
    ASSERT_EQ(BeginReplacement(done.c_str(), kUsualAccess, &replacement, &status), 1);
    ASSERT_EQ(CommitReplacement(&replacement, &status), 1);
  }
  const std::u16string paths[] = {EnginePath(folder.path() / "result.txt"),
                                  EnginePath(folder.path() / "report.txt")};
  Replacement underWay[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(BeginReplacement(paths[i].c_str(), kUsualAccess, &underWay[i], &status), 1);
    int error = 0;
    ASSERT_EQ(WriteFully(underWay[i].file, "part", 4, &error), 1);
  }
  RemoveUnfinishedReplacements();
  // The program ends: its files close.
  for (Replacement& replacement : underWay) {
    CloseFile(replacement.file);
    replacement.file = kNoFile;
  }
  EXPECT_EQ(FileNames(folder.path()), std::vector<std::string>{"done.txt"});
  for (Replacement& replacement : underWay) AbandonReplacement(&replacement);
}

TEST(ReadTextLineTest, CutsLinesAndKeepsItsPosition) {
  char16_t line[kLineBufferLength];
  const std::u16string text = u"\r\nab\r\r\ncd";
  EXPECT_EQ(ReadTextLine(line, text.c_str()), 2);
  EXPECT_EQ(std::u16string(line), u"");
  EXPECT_EQ(ReadTextLine(line, nullptr), 5);
  EXPECT_EQ(std::u16string(line), u"ab");
  EXPECT_EQ(ReadTextLine(line, nullptr), 2);
  EXPECT_EQ(std::u16string(line), u"cd");
  EXPECT_EQ(ReadTextLine(line, nullptr), 0);
  EXPECT_EQ(ReadTextLine(line, nullptr), 0);
  EXPECT_EQ(std::u16string(line), u"");

  const std::u16string full = std::u16string(4095, u'x') + u"\n";
  EXPECT_EQ(ReadTextLine(line, full.c_str()), 4095);
  EXPECT_EQ(ReadTextLine(line, nullptr), 1) << "the break after a full line is an empty line";
  EXPECT_EQ(std::u16string(line), u"");
}

// The code table's text goes when a generation ends; the line reader must not go on in it.
TEST_F(HintTableTest, ReadTextLineFindsNoLineInTheTextOfAnEndedGeneration) {
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    BuildContentIndex(&m_content, EnginePath(m_folder.Write("content.txt", "a\t1\r\n")).c_str(),
                      &m_index);
    GenerationSettings settings;
    settings.threads = threads;
    GenerationOutcome outcome;
    const auto code = EnginePath(m_folder.Write("code.txt", "a\tx\nb\ty\n"));
    ASSERT_EQ(GenerateHintTable(m_index, u"", Result().c_str(), code.c_str(), u"", settings,
                                &outcome),
              1);
    char16_t line[kLineBufferLength];
    EXPECT_EQ(ReadTextLine(line, nullptr), 0);
    EXPECT_EQ(std::u16string(line), u"");
    IndexRelease(&m_index);
    ReleaseLoadedText(&m_content);
  }
}

namespace {

// The counts of the content table's records that two threads must give as one gives them.
void ExpectSameRecordCounts(const ContentTableOutcome& two, const ContentTableOutcome& one) {
  EXPECT_EQ(two.records, one.records);
  EXPECT_EQ(two.indexed, one.indexed);
  EXPECT_EQ(two.duplicates, one.duplicates);
  EXPECT_EQ(two.withoutTab, one.withoutTab);
  EXPECT_EQ(two.firstWithoutTab, one.firstWithoutTab);
}

// "w" and the number `n`. Appended, not prefixed: g++ 12 for MinGW sees an overlap that is not
// there in "w" + std::string.
std::string W(int n) { return std::string("w").append(std::to_string(n)); }

// A code table of every shape of line that the blocks of the threads must cut as the one-thread
// loop reads it: long lines cut at 4095 units, lines of exactly 4095 units before a line break,
// runs of CR and LF, lines without TAB (one a word of the content table), the empty word, codes
// that hold a TAB, words that are not in the content table, a table that starts with a line
// break, and one that a zero unit ends early.
std::string ShapedCodeTable(std::mt19937* random, int lines, bool zeroUnit) {
  std::string text = (*random)() % 2 == 0 ? "\r\n" : "";
  const char* breaks[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\r\n"};
  for (int i = 0; i < lines; ++i) {
    const int word = static_cast<int>((*random)() % 400);
    switch ((*random)() % 12) {
      case 0:
        text += W(word) + "\t" + std::string(5000 + (*random)() % 5000, 'c');
        break;
      case 1: {
        const std::string head = W(word) + "\t";
        text += head + std::string(4095 - head.size(), 'x');
        break;
      }
      case 2:
        text += W(word) + " no tab";
        break;
      case 3:
        text += (*random)() % 2 == 0 ? W(word) : "\tthe empty word";
        break;
      case 4:
        text += W(word) + "\tcode\twith a TAB";
        break;
      default:
        text += W(word) + "\tcode" + std::to_string(i);
        break;
    }
    text += breaks[(*random)() % 5];
    if (zeroUnit && i == lines / 2) text += std::string(1, '\0') + "w1\tafter the zero\r\n";
  }
  return text;
}

}  // namespace

// The threads cut the code table into blocks of lines: whatever the lines, the result and the
// outcome are those of the one-thread loop, for any number of threads.
TEST_F(HintTableTest, EveryNumberOfThreadsWritesWhatOneThreadWrites) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += W(i) + "\thint" + std::to_string(i) + "\r\n";
  content += "\tthe empty word's hint\r\n";
  BuildContentIndex(&m_content, EnginePath(m_folder.Write("content.txt", content)).c_str(),
                    &m_index);
  std::mt19937 random(20261212);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const auto code =
        EnginePath(m_folder.Write("code.txt", ShapedCodeTable(&random, 3000, round % 2 == 1)));
    std::string expected;
    GenerationOutcome one;
    for (int threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(threads);
      GenerationSettings settings;
      settings.threads = threads;
      GenerationOutcome outcome;
      std::filesystem::remove(m_folder.path() / "result.txt");
      const std::int32_t count =
          GenerateHintTable(m_index, u"p", Result().c_str(), code.c_str(), u"s", settings, &outcome);
      const std::string bytes = ReadBytes(m_folder.path() / "result.txt");
      if (threads == 1) {
        expected = bytes;
        one = outcome;
        ASSERT_GT(count, 100);
        ASSERT_GT(outcome.code.cut, 0);
        continue;
      }
      EXPECT_EQ(bytes, expected);
      EXPECT_EQ(count, one.count);
      EXPECT_EQ(outcome.code.lines, one.code.lines);
      EXPECT_EQ(outcome.code.withoutTab, one.code.withoutTab);
      EXPECT_EQ(outcome.code.cut, one.code.cut);
      EXPECT_EQ(outcome.code.notFound, one.code.notFound);
      EXPECT_EQ(outcome.code.written, one.code.written);
      EXPECT_EQ(outcome.code.zeroUnit, one.code.zeroUnit);
    }
  }
}

// "As many threads as you like" is a number of threads like any other: the threads that the
// machine can start join the code table, and the result is that of one thread.
TEST_F(HintTableTest, AnyNumberOfThreadsWritesWhatOneThreadWrites) {
  BuildContentIndex(&m_content, EnginePath(m_folder.Write("content.txt", "a\t1\r\n")).c_str(),
                    &m_index);
  const auto code = EnginePath(m_folder.Write("code.txt", "a\tx\nb\ty\na\tz\n"));
  for (int threads : {1, 1 << 28, INT_MAX}) {
    SCOPED_TRACE(threads);
    GenerationSettings settings;
    settings.threads = threads;
    GenerationOutcome outcome;
    std::filesystem::remove(m_folder.path() / "result.txt");
    EXPECT_EQ(GenerateHintTable(m_index, u"", Result().c_str(), code.c_str(), u"", settings,
                                &outcome),
              2);
    EXPECT_EQ(outcome.result.stage, ResultStage::kNone);
    EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"),
              ResultBytes(u"$kesucmd(a,a[1])\tx\r\n$kesucmd(a,a[1])\tz\r\n"));
  }
}

namespace {

// Keeps the size of the largest allocation in `context`, a std::atomic<std::size_t>: the threads
// allocate side by side.
bool KeepLargest(std::size_t bytes, void* context) {
  auto* largest = static_cast<std::atomic<std::size_t>*>(context);
  std::size_t seen = largest->load();
  while (bytes > seen && !largest->compare_exchange_weak(seen, bytes)) {
  }
  return true;
}

}  // namespace

// Long hints joined many times make a result far larger than its code table, here 14 MB from
// three blocks of lines, each block's records more than a block holds: the threads write a
// block's records as they pile up, once the blocks before it are written, rather than hold them
// all, and write what one thread writes.
TEST_F(HintTableTest, TheThreadsHoldLittleOfALargeResult) {
  std::string code;
  for (int i = 0; i < 120; ++i) code += "w\t" + std::string(400, 'c') + std::to_string(i) + "\n";
  const std::u16string content =
      EnginePath(m_folder.Write("content.txt", "w\t" + std::string(60000, '\t') + "\r\n"));
  const std::u16string codePath = EnginePath(m_folder.Write("code.txt", code));
  std::atomic<std::size_t> largest{0};
  SetAllocationFilter(KeepLargest, &largest);
  const OnOneAndTwoThreads runs = GenerateOnOneAndTwoThreads(content, codePath, {});
  SetAllocationFilter(nullptr, nullptr);
  EXPECT_GT(runs.results[0].size(), std::size_t{14'000'000});
  EXPECT_EQ(runs.results[1], runs.results[0]);
  EXPECT_LT(largest.load(), std::size_t{4} << 20) << "bytes in one allocation";
}

// The code table read ahead, while the index is built, gives what reading it afterwards gives;
// a table read ahead that the generation does not ask for is dropped, never used.
TEST_F(HintTableTest, ACodeTableReadAheadGivesWhatReadingItAfterwardsGives) {
  const auto content = EnginePath(m_folder.Write("content.txt", "a\t1\r\nb\t2\r\n"));
  const auto code = EnginePath(m_folder.Write("code.txt", "a\tx\nb\ty\nc\tz\n"));
  const auto other = EnginePath(m_folder.Write("other.txt", "b\tq\n"));
  const auto empty = EnginePath(m_folder.Write("empty.txt", "no record"));
  struct Case {
    const char* name;
    const std::u16string* contentTable;
    const std::u16string* readAhead;
    const std::u16string* generated;
    std::u16string records;
  };
  const Case kCases[] = {
      {"the table read ahead", &content, &code, &code,
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
      {"another table than the one read ahead", &content, &other, &code,
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
      {"the other table", &content, &code, &other, u"$kesucmd(b,b[2])\tq\r\n"},
      {"an empty index drops the table read ahead", &empty, &code, nullptr, u""},
  };
  for (const Case& c : kCases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      IndexRelease(&m_index);
      ReleaseLoadedText(&m_content);
      std::filesystem::remove(m_folder.path() / "result.txt");
      GenerationSettings settings;
      settings.threads = threads;
      settings.codeTable = c.readAhead->c_str();
      GenerationOutcome outcome;
      BuildContentIndex(&m_content, c.contentTable->c_str(), &m_index, settings, &outcome);
      if (c.generated == nullptr) {
        EXPECT_EQ(m_index, nullptr);
        continue;
      }
      GenerateHintTable(m_index, u"", Result().c_str(), c.generated->c_str(), u"", settings,
                        &outcome);
      EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"), ResultBytes(c.records));
      EXPECT_TRUE(outcome.code.read);
      EXPECT_EQ(outcome.code.load.size,
                static_cast<std::int64_t>(ReadBytes(std::filesystem::path(*c.generated)).size()));
    }
  }
}

// With a second core the content table is decoded piece by piece as it is read, while its records
// go into the index: whatever the bytes, the index and the outcome are those of one thread, also
// when a piece far into the table turns out not to be UTF-8, and when the beginning read first
// does not yet tell how the whole is to be decoded.
TEST_F(HintTableTest, AContentTableDecodedWhileItIsIndexedGivesWhatOneThreadGives) {
  std::string utf8;
  std::string gbk;  // the same records in GBK: 词 is B4 CA, 提示 CC E1 CA BE
  std::string ascii;
  for (int i = 0; i < 40000; ++i) {
    const std::string n = std::to_string(i);
    utf8 += "词" + n + "\t提示" + n + "\r\n";
    gbk += "\xB4\xCA" + n + "\t\xCC\xE1\xCA\xBE" + n + "\r\n";
    ascii += "w" + n + "\th" + n + "\r\n";
  }
  std::string gbkNoLf = gbk;  // more than a piece of the decoding threads, without an LF
  gbkNoLf.erase(std::remove(gbkNoLf.begin(), gbkNoLf.end(), '\n'), gbkNoLf.end());
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
  };
  const Case kCases[] = {
      {"utf-8 of many pieces", utf8, TextEncoding::kAuto},
      {"with a mark", "\xEF\xBB\xBF" + utf8, TextEncoding::kAuto},
      {"forced", utf8, TextEncoding::kUtf8},
      {"forced, with a mark", "\xEF\xBB\xBF" + utf8, TextEncoding::kUtf8},
      {"a malformed byte far in", utf8 + "\xFF\tx\r\n" + utf8, TextEncoding::kAuto},
      {"a sequence cut at the end", utf8 + "\xE8\xAF", TextEncoding::kAuto},
      {"a zero byte ends the text", utf8.substr(0, 300000) + std::string(1, '\0') + utf8,
       TextEncoding::kAuto},
      {"a zero byte ends the records, a malformed byte far behind it",
       utf8.substr(0, 3000) + std::string(1, '\0') + utf8 + utf8 + "\xFF", TextEncoding::kAuto},
      {"gbk", "\xB4\xCA\ta\r\n\xB4\xCA\xD3\xEF\tb\r\n", TextEncoding::kAuto},
      {"a record without a TAB far in", utf8 + "词 no tab\r\n" + utf8, TextEncoding::kAuto},
      {"lines run together far in, by an LF and a lone CR",
       utf8 + "词\t提示\n词\t\r\r\n" + utf8 + "词\r词\r\n", TextEncoding::kAuto},
      {"gbk of many pieces", gbk, TextEncoding::kAuto},
      {"gbk forced", gbk, TextEncoding::kGbk},
      {"gbk forced, a UTF-8 mark decoded as data", "\xEF\xBB\xBF" + gbk, TextEncoding::kGbk},
      {"gbk, bytes it cannot decode far in, a lead byte before a line break among them",
       gbk + "\xFF\t\x81\r\n\xB4\n" + gbk + "\x81", TextEncoding::kAuto},
      {"gbk, a record without a TAB far in", gbk + "\xB4\xCA\r\n" + gbk, TextEncoding::kAuto},
      {"gbk, a piece's worth without an LF", gbkNoLf + "\r\n" + gbk, TextEncoding::kAuto},
      {"7-bit", ascii, TextEncoding::kAuto},
      {"7-bit for more than the first read, then utf-8", ascii + utf8, TextEncoding::kAuto},
      {"7-bit for more than the first read, then gbk", ascii + gbk, TextEncoding::kAuto},
      {"continuation bytes across many reads", utf8 + std::string(600000, '\x80') + utf8,
       TextEncoding::kAuto},
      {"gbk forced, no LF across many reads", gbkNoLf + gbkNoLf + "\n" + gbk, TextEncoding::kGbk},
      {"utf-8 forced on gbk", gbk, TextEncoding::kUtf8},
  };
  const auto code = EnginePath(
      m_folder.Write("code.txt", "词1\tx\n词39999\ty\n\xEF\xBF\xBD\tz\n\xB4\xCA\tq\n"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto content = EnginePath(m_folder.Write("content.txt", c.bytes));
    GenerationSettings settings;
    settings.contentEncoding = c.encoding;
    settings.codeTable = code.c_str();
    const OnOneAndTwoThreads runs = GenerateOnOneAndTwoThreads(content, code, settings);
    const std::string(&results)[2] = runs.results;
    const GenerationOutcome(&outcomes)[2] = runs.outcomes;
    EXPECT_EQ(results[1], results[0]);
    const ContentTableOutcome& one = outcomes[0].content;
    const ContentTableOutcome& two = outcomes[1].content;
    ExpectSameRecordCounts(two, one);
    EXPECT_EQ(two.tailOffset, one.tailOffset);
    EXPECT_EQ(two.tailUnits, one.tailUnits);
    EXPECT_EQ(two.zeroUnit, one.zeroUnit);
    EXPECT_EQ(two.brokenRecords, one.brokenRecords);
    EXPECT_EQ(two.firstLoneBreak, one.firstLoneBreak);
    EXPECT_EQ(two.firstLoneBreakLine, one.firstLoneBreakLine);
    EXPECT_EQ(two.load.decoding.encoding, one.load.decoding.encoding);
    EXPECT_EQ(two.load.decoding.replacements, one.load.decoding.replacements);
    EXPECT_EQ(two.load.decoding.firstReplacement, one.load.decoding.firstReplacement);
    EXPECT_EQ(outcomes[1].count, outcomes[0].count);
    EXPECT_GT(one.records, 0);
  }
}

namespace {

// A word of seven characters that sorts as its number does.
std::string Numbered(int n) {
  char word[16];
  std::snprintf(word, sizeof word, "w%06d", n);
  return word;
}

// `count` records made by `record(i)`, each ending in CR LF.
template <typename Record>
std::string Records(int count, Record record) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += record(i) + "\r\n";
  return text;
}

}  // namespace

namespace {

// Hears nothing it keeps: a generation told to an observer inserts the words one after the other.
class Deaf : public GenerationObserver {};

}  // namespace

// Without an observer the words are gathered and the index is built from them at once: whatever
// the order of the words and however often they repeat, every word finds the hint of its first
// record, and the counts are those of inserting the words one after the other, as a generation
// told to an observer does.
TEST_F(HintTableTest, AnIndexBuiltAtOnceHoldsWhatInsertingTheWordsHolds) {
  auto hinted = [](const std::string& word, int i) { return word + "\t" + std::to_string(i); };
  struct Case {
    const char* name;
    std::string content;
  };
  const Case kCases[] = {
      {"random order",
       Records(20000, [&](int i) { return hinted(Numbered(i * 7919 % 20000), i); })},
      {"rising", Records(20000, [&](int i) { return hinted(Numbered(i), i); })},
      {"falling", Records(20000, [&](int i) { return hinted(Numbered(20000 - i), i); })},
      {"each word five times",
       Records(20000, [&](int i) { return hinted(Numbered(i * 7919 % 4000), i); })},
      {"one word", Records(500, [&](int i) { return hinted("w", i); })},
      {"fewer words than a batch",
       Records(10, [&](int i) { return hinted(Numbered(i * 7 % 10), i); })},
      {"records without a TAB among them",
       Records(20000,
               [&](int i) {
                 return i % 3 == 0 ? Numbered(i) : hinted(Numbered(i * 7919 % 20000), i);
               })},
  };
  const auto code = EnginePath(m_folder.Write(
      "code.txt", Records(20001, [](int i) { return Numbered(i) + "\tc"; }) + "w\tc\r\n"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto content = EnginePath(m_folder.Write("content.txt", c.content));
    Deaf deaf;
    GenerationSettings told;
    told.observer = &deaf;
    std::string results[2];
    GenerationOutcome outcomes[2];
    for (const int built : {0, 1}) {
      IndexRelease(&m_index);
      ReleaseLoadedText(&m_content);
      const GenerationSettings settings = built == 1 ? GenerationSettings{} : told;
      BuildContentIndex(&m_content, content.c_str(), &m_index, settings, &outcomes[built]);
      ASSERT_NE(m_index, nullptr);
      std::filesystem::remove(m_folder.path() / "result.txt");
      GenerateHintTable(m_index, u"", Result().c_str(), code.c_str(), u"", settings,
                        &outcomes[built]);
      results[built] = ReadBytes(m_folder.path() / "result.txt");
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(outcomes[1].count, outcomes[0].count);
    ExpectSameRecordCounts(outcomes[1].content, outcomes[0].content);
    EXPECT_EQ(outcomes[1].content.notIndexed, 0);
  }
}

// Without memory to gather the words or to sort them, the index is built as inserting them one
// after the other builds it: the same result. When a node cannot be had either, no index is
// made, and the counts are those of inserting the words until that one: the words before it
// indexed, it and every word after it not.
TEST_F(HintTableTest, NoMemoryToBuildTheIndexAtOnceCountsAsInserting) {
  // More words than the chunks of gathered words hold before the largest, each but the last
  // 4,000 once.
  const int kWords = 70000;
  auto record = [](int i) { return Numbered(i * 7919 % 66000) + "\t" + std::to_string(i); };
  const auto content = EnginePath(m_folder.Write("content.txt", Records(kWords, record)));
  const auto code = EnginePath(m_folder.Write("code.txt", Numbered(1) + "\tc\r\n"));
  // Chunks of words of 16 KiB, then twice as large each up to a mebibyte, the seventh, which
  // holds the last 5,488 words; the counts of the sort, 16 bits a digit for the first two units
  // of the words, take half a mebibyte.
  const std::size_t kFirstChunk = std::size_t{16} << 10;
  const std::size_t kMebibyte = std::size_t{1} << 20;
  const std::size_t kNode = sizeof(IndexNode);
  // Six growing chunks, then one for every 65,536 words of as many as half the table's bytes.
  const std::size_t kRoom =
      6 + (std::filesystem::file_size(m_folder.path() / "content.txt") / 2 + 1) / 65536 + 1;
  const std::size_t kRoomBytes = kRoom * sizeof(IndexWords::Chunk);
  struct Case {
    const char* name;
    SizedFailure failure;
    std::int32_t indexed;  // as inserting, which fails at the word after these
  };
  const Case kCases[] = {
      {"none", {1, 0, false}, 66000},
      {"the room to gather the words", {kRoomBytes, 1, false}, 66000},
      {"the first chunk of words", {kFirstChunk, 1, false}, 66000},
      {"the last chunk of words", {kMebibyte, 1, false}, 66000},
      {"the counts of the sort", {kMebibyte / 2, 1, false}, 66000},
      {"the nodes at once", {kWords * kNode, 1, false}, 66000},
      {"the nodes at once, and the 1,000th node alone", {kNode, 1000, true}, 999},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexRelease(&m_index);
    ReleaseLoadedText(&m_content);
    // A single node fails only where the nodes could not be had at once.
    const SizedFailure nodesAtOnce =
        c.failure.bytes == kNode ? SizedFailure{kWords * kNode, 1} : SizedFailure{1, 0};
    SizedFailures failures{c.failure, nodesAtOnce};
    GenerationOutcome outcome;
    SetAllocationFilter(FailEitherSized, &failures);
    BuildContentIndex(&m_content, content.c_str(), &m_index, {}, &outcome);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_EQ(failures.first.seen >= c.failure.failAt, true) << "the allocation was asked for";
    EXPECT_EQ(outcome.content.indexed, c.indexed);
    if (c.indexed == 66000) {
      EXPECT_EQ(outcome.content.duplicates, kWords - 66000);
      EXPECT_EQ(outcome.content.notIndexed, 0);
      ASSERT_NE(m_index, nullptr);
      EXPECT_EQ(GenerateHintTable(m_index, u"", Result().c_str(), code.c_str(), u""), 1);
      EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"),
                kMark + Utf16LeBytes(u"$kesucmd(w000001,w000001[31679])\tc\r\n"));
    } else {
      EXPECT_EQ(m_index, nullptr);
      EXPECT_EQ(outcome.content.duplicates, 0);
      EXPECT_EQ(outcome.content.notIndexed, kWords - c.indexed);
    }
  }
}
