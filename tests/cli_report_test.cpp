/*
 * Tests the lantra-cli command line and its join report from end to end: the warnings on standard
 * error, the lines of the report file, the exit statuses and the hint table that is written. Each
 * CliReportTest gets its own TempFolder and writes its tables there. It then either runs
 * RunLantraCli in the same process with both standard streams captured, or builds the content
 * index and the hint table through the engine calls with a JoinReport as the settings' observer.
 * One more test checks how LineNumbers maps a unit offset to the editor line that the report
 * cites. The exit statuses expected are 0 when records are written, 1 for a refused command line,
 * 2 for a content table without records, and 3 when nothing is generated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hint_table.h"
#include "join_report.h"
#include "lantra_cli.h"
#include "memory.h"
#include "test_files.h"

using namespace std::literals;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// The UTF-16LE byte-order mark, which begins every expected hint table, ahead of its UTF-16LE
// records.
const std::string kMark = "\xFF\xFE"s;

// GBK text whose bytes are also well-formed UTF-8, so that the detection takes it for UTF-8:
// every character has a lead byte from C2 to DF and a trail byte from A1 to BF.
// 通知 CD A8 D6 AA, 同学 CD AC D1 A7, 学习 D1 A7 CF B0, 医院 D2 BD D4 BA.
const std::string kGbkContent =
    "\xCD\xA8\xD6\xAA\ttong zhi\r\n"
    "\xCD\xAC\xD1\xA7\ttong xue\r\n"
    "\xD1\xA7\xCF\xB0\txue xi\r\n"
    "\xD2\xBD\xD4\xBA\tyi yuan\r\n"s;
// The code table for kGbkContent, in UTF-8 with LF line ends: its words match only when the
// content table is read as GBK, and the codes tz, tx, xx and yy end the expected hint records.
const std::string kUtf8Code = "通知\ttz\n同学\ttx\n学习\txx\n医院\tyy\n";

// What one run gives: the exit status of RunLantraCli, and all that it wrote to standard output
// and to standard error.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Splits at LF only, so a CR before it stays at the end of the line; a final LF yields no empty
// last line, and an empty text yields no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// True only for a whole line equal to `line`, so a report line that goes on past the expected
// words does not count.
bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A fixture whose TempFolder holds the tables, the result and the report of one test, so that a
// name such as content.txt can be written over from case to case.
class CliReportTest : public ::testing::Test {
 protected:
  // Runs lantra-cli with `arguments`, the result going to result.txt in the test's folder.
  CliRun Run(std::vector<std::string> arguments) {
    // lantra-cli always gets -o ahead of the caller's arguments, so Result() reads what each run
    // generated. The strings of `arguments` back argv and must outlive the call; the by-value
    // parameter makes sure of that.
    arguments.insert(arguments.begin(), {"lantra-cli", "-o", Path("result.txt")});
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    // A closing null, as the argv of main has; argc does not count it.
    argv.push_back(nullptr);
    // Both streams are captured before the run and read back after it, so the warnings and the
    // printed result are compared and never reach the test log.
    CaptureStdout();
    CaptureStderr();
    const int status = RunLantraCli(static_cast<int>(arguments.size()), argv.data());
    std::string out = GetCapturedStdout();
    return {status, std::move(out), GetCapturedStderr()};
  }

  // The join report of a generation run on the engine itself, the report being the observer of
  // its settings as lantra-cli makes it, from the tables `content` and `code` in the folder.
  std::string EngineReport(const std::string& content, const std::string& code) {
    // These two names are what the report shows for the tables, whatever the files read are
    // called.
    JoinReport report("content.txt", "code.txt");
    GenerationSettings settings;
    settings.observer = &report;
    GenerationOutcome outcome;
    LoadedText text;
    // Stays null when the content table yields no index; then no hint table is generated and the
    // count passed to the report is 0.
    ContentIndex index = nullptr;
    BuildContentIndex(&text, EnginePath(m_folder.path() / content).c_str(), &index, settings,
                      &outcome);
    std::int32_t count = 0;
    if (index != nullptr) {
      count = GenerateHintTable(index, u"", EnginePath(m_folder.path() / "result.txt").c_str(),
                                EnginePath(m_folder.path() / code).c_str(), u"", settings, &outcome);
    }
    // Both are released whether or not the building succeeded: the index first, then the loaded
    // text that BuildContentIndex filled.
    IndexRelease(&index);
    ReleaseLoadedText(&text);
    return report.Text("done", count);
  }

  // Writes the file into the folder and returns its full path, the form in which tables are passed
  // to lantra-cli and named in its messages.
  std::string Write(const std::string& name, const std::string& bytes) {
    return m_folder.Write(name, bytes).string();
  }
  // Only forms the path; the file need not exist, which the cases with a missing table rely on.
  std::string Path(const std::string& name) const { return (m_folder.path() / name).string(); }
  std::string Report() const { return ReadBytes(m_folder.path() / "report.txt"); }
  std::string Result() const { return ReadBytes(m_folder.path() / "result.txt"); }

  TempFolder m_folder;
};

}  // namespace

TEST(LineNumbersTest, CountLinesAsAnEditorDoes) {
  struct Case {
    const char* name;
    std::u16string text;
    std::int32_t offset;
    std::int32_t line;
  };
  const Case kCases[] = {
      {"first unit", u"ab", 0, 1},
      {"a line break belongs to the line it ends", u"a\r\nb", 2, 1},
      {"cr lf is one break", u"a\r\nb", 3, 2},
      {"a lone lf", u"a\nb", 2, 2},
      {"a lone cr", u"a\rb", 2, 2},
      {"lf cr is two breaks", u"a\n\rb", 3, 3},
      {"cr cr lf is two breaks", u"a\r\r\nb", 4, 3},
      {"a zero unit is no break", u"a\0\nb"s, 3, 2},
      {"the end of the text", u"a\r\n", 3, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LineNumbers lines;
    lines.Reset(c.text.data(), static_cast<std::int32_t>(c.text.size()));
    EXPECT_EQ(lines.LineOf(c.offset), c.line);
  }
}

TEST_F(CliReportTest, ReportsEveryKindOfProblemWithItsLine) {
  // Editor lines of the content table: 1 你好, 2 a word with an overlong form (two U+FFFD),
  // 3 no TAB, 4 blank, 5 你好 again, 6-7 a record whose word holds a lone CR, 8 no CR LF.
  const std::string content = Write("content.txt",
                                    "你好\tnǐ hǎo\r\n"
                                    "坏\xC0\x80\tbad\r\n"
                                    "no tab here\r\n\r\n"
                                    "你好\tsecond\r\n"
                                    "a\rb\tlone cr\r\n"
                                    "尾巴\ttail"s);
  // Code table lines: 1 matches, 2 no TAB, 3 and 4 unknown words, 5 is cut at 4095 units and
  // its rest has no TAB, 6 matches the word with the overlong form.
  const std::string code = Write("code.txt", "你好\tnh\nnihao\n再见\tzj\na\tx\n" +
                                                 std::string(4100, 'y') + "\n坏\xC0\x80\thuai\n");
  // The content table is 17 + 11 + 15 + 15 + 13 + 11 = 82 bytes, and the code table is 10 + 6 + 10
  // + 4 + 4101 + 11 = 4142. C0 is no lead byte and 80 is none either, so each becomes one U+FFFD
  // in both tables.
  const CliRun run = Run({"--report", Path("report.txt"), content, code});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "2 records written to " + Path("result.txt") + "\n");
  // Standard error warns of all that the result lacks, without the report too: the content
  // table's first, each table's by line, the last line's last.
  const std::string warnings =
      "lantra-cli: warning: the content table " + content +
      ", read as UTF-8, holds 2 malformed byte sequences, the first on line 2: each was read as "
      "U+FFFD\n"
      "lantra-cli: warning: from line 6 on, the content table " +
      content +
      " has lone CR line breaks inside records that end in CR LF later: the lines up to each CR "
      "LF ran together into one record\n"
      "lantra-cli: warning: the last line of the content table " +
      content +
      " does not end in CR LF and was not read\n"
      "lantra-cli: warning: line 5 of the code table " +
      code +
      " is longer than 4095 units: it was cut there, and the rest read as a line of its own\n"
      "lantra-cli: warning: the code table " +
      code +
      ", read as UTF-8, holds 2 malformed byte sequences, the first on line 6: each was read as "
      "U+FFFD\n";
  EXPECT_EQ(run.err, warnings);
  // The same warnings come without --report: what goes to standard error does not depend on
  // whether a report is asked for.
  EXPECT_EQ(Run({content, code}).err, warnings);
  EXPECT_EQ(Report(),
            "lantra-cli join report\n"
            "\n"
            "content table: " +
                content +
                "\n"
                "content table: 82 bytes, read as UTF-8 (detected)\n"
                "content table: 2 replacement characters from decoding, the first on line 2\n"
                "content table: 3 records indexed\n"
                "content table: 1 record without a TAB\n"
                "content table line 3: record without a TAB\n"
                "content table: 1 record whose word was already indexed, left out\n"
                "content table line 5: word \"你好\" already indexed from line 1\n"
                "content table: 7 units after the last CR LF left unread, from line 8\n"
                "content table: 1 word holding a lone CR or LF, which can never match\n"
                "content table line 6: word \"a<CR>b\" holds a lone CR or LF\n"
                "\n"
                "code table: " +
                code +
                "\n"
                "code table: 4142 bytes, read as UTF-8 (detected)\n"
                "code table: 2 replacement characters from decoding, the first on line 6\n"
                "code table: 7 lines read\n"
                "code table: 3 lines without a TAB\n"
                "code table line 2: line without a TAB\n"
                "code table line 5: line without a TAB\n"
                "code table line 5, the rest after a cut: line without a TAB\n"
                "code table: 1 line cut at 4095 units, the rest read as a line of its own\n"
                "code table line 5: line cut at 4095 units\n"
                "code table: 2 lines whose word is not in the content table\n"
                "code table line 3: word \"再见\" not in the content table\n"
                "code table line 4: word \"a\" not in the content table\n"
                "code table: 2 records written\n"
                "\n"
                "result: 2 records written to " +
                Path("result.txt") + "\n");
}

// A word may hold what a terminal takes for a command: an escape, a CSI of the C1 controls, a
// DEL. The report, which may go to the terminal (--report -), names each, and the invisible
// characters that keep a word from joining, a byte-order mark, a zero-width space; a
// no-break space shows as it is.
TEST_F(CliReportTest, ControlCharactersInWordsAreNamed) {
  // The hex escapes are split from the text after them because "9B31" and "BFb" would otherwise be
  // read as one longer escape. The UTF-8 mark starts a line, not the file, so it is part of a
  // word. None of these words is the content table's only word "a", so each is listed by name.
  const std::string report = EngineReport(
      Write("content.txt", "a\tx\r\n"),
      Write("code.txt", "e\x1B[31m\tc\nd\x7F\tc\n\xC2\x9B""31m\tc\n\xC2\xA0nb\tc\n"
                        "\xEF\xBB\xBF" "bom\tc\nzw\xE2\x80\x8B\tc\n"));
  for (const char* shown : {"word \"e<U+001B>[31m\"", "word \"d<U+007F>\"",
                            "word \"<U+009B>31m\"", "word \"\xC2\xA0nb\"", "word \"<U+FEFF>bom\"",
                            "word \"zw<U+200B>\""}) {
    // On failure, prints the whole report next to the entry that is missing.
    EXPECT_NE(report.find(shown), std::string::npos) << shown << "\n" << report;
  }
}

TEST_F(CliReportTest, ListsTheFirst100EntriesThenCountsTheRest) {
  struct Case {
    int lines;
    const char* counted;
    const char* notListed;
  };
  const Case kCases[] = {
      {150, "code table: 150 lines whose word is not in the content table",
       "code table: not listed: 50 more lines whose word is not in the content table"},
      {101, "code table: 101 lines whose word is not in the content table",
       "code table: not listed: 1 more line whose word is not in the content table"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lines);
    std::string code;
    for (int i = 1; i <= c.lines; ++i)
      code.append("w").append(std::to_string(i)).append("\tc\r\n");
    const CliRun run = Run({"--report", Path("report.txt"), Write("content.txt", "a\t1\r\n"),
                            Write("code.txt", code)});
    EXPECT_EQ(run.status, 3);
    const std::string report = Report();
    EXPECT_TRUE(HasLine(report, c.counted)) << report;
    EXPECT_TRUE(HasLine(report, "code table line 1: word \"w1\" not in the content table"));
    EXPECT_TRUE(HasLine(report, "code table line 100: word \"w100\" not in the content table"));
    // The 101st entry is counted but not listed.
    EXPECT_FALSE(HasLine(report, "code table line 101: word \"w101\" not in the content table"));
    EXPECT_TRUE(HasLine(report, c.notListed)) << report;
    const std::vector<std::string> lines = Lines(report);
    // Exactly 100 per-line entries, whether 1 or 50 are left out; the case of 101 checks the
    // singular wording.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.starts_with("code table line"); }),
        100);
  }
}

TEST_F(CliReportTest, ReportsEncodingsAndTheEndsOfTheText) {
  struct Case {
    const char* name;
    std::string content;
    std::string code;
    std::vector<std::string> lines;
  };
  // In the UTF-16 case, "\t\0001" is a TAB, a zero byte and "1", because an octal escape takes at
  // most three digits; with the mark that makes 2 + 10 = 12 bytes. After the zero units come
  // "b\t2\r\n", 5 units, and "b\ty", 3 units. The LF-only text has 8 units and no CR LF at all.
  const Case kCases[] = {
      {"utf-16 replaces nothing",
       "\xFF\xFE"
       "a\0\t\0001\0\r\0\n\0"s,
       "a\tx",
       {"content table: 12 bytes, read as UTF-16LE with byte-order mark (detected)",
        "content table: 1 record indexed"}},
      {"the ansi code page, with a byte it cannot decode",
       "a\t1\r\n\x81 \t2\r\n"s,
       "a\tx",
       {"content table: 11 bytes, read as GBK, the ANSI code page (detected)",
        "content table: 1 replacement character from decoding, the first on line 2"}},
      {"a zero unit ends the text",
       "a\t1\r\n\0b\t2\r\n"s,
       "a\tx\n\0b\ty"s,
       {"content table line 2: a zero unit ends the text; 5 units after it left unread",
        "code table line 2: a zero unit ends the text; 3 units after it left unread",
        "code table: 1 line read"}},
      {"a single unit and no line end",
       "a",
       "a\tx",
       {"content table: no CR LF ends a record; its only unit left unread"}},
      {"lf-only line ends give no record",
       "a\t1\nb\t2\n",
       "a\tx",
       {"content table: no CR LF ends a record; all 8 units left unread", "code table: not read",
        "result: no line of the content table " + Path("content.txt") +
            " ends with CR LF; it uses LF line breaks, and a record counts only when it ends "
            "with CR LF"}},
      {"a blank first line of the code table",
       "a\t1\r\n",
       "\r\na\tx",
       {"code table: 2 lines read", "code table: 1 empty line, ignored",
        "code table: 0 lines without a TAB"}},
      {"a missing code table", "a\t1\r\n", "", {"code table: cannot be opened"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty code string stands for a missing table: its path is passed without the file being
    // written.
    const std::string code = c.code.empty() ? Path("missing.txt") : Write("code.txt", c.code);
    const CliRun run = Run({"--report", Path("report.txt"), Write("content.txt", c.content), code});
    const std::string report = Report();
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(report, line)) << line << "\n" << report;
    // The report ends with the words that lantra-cli printed, the system's reason included.
    const std::vector<std::string> said = Lines(run.status == 0 ? run.out : run.err);
    ASSERT_FALSE(said.empty());
    const std::vector<std::string> reported = Lines(report);
    ASSERT_FALSE(reported.empty());
    const std::string lead = run.status == 0 ? "" : "lantra-cli: ";
    // rfind from position 0 tests for a prefix only.
    ASSERT_EQ(said.back().rfind(lead, 0), 0u) << said.back();
    EXPECT_EQ(reported.back(), "result: " + said.back().substr(lead.size()));
  }
}

TEST_F(CliReportTest, AFileThatCannotBeOpenedIsReportedWithTheSystemsReason) {
  const CliRun run =
      Run({"--report", Path("report.txt"), Write("content.txt", "a\t1\r\n"), Path("missing.txt")});
  EXPECT_EQ(run.status, 3);
  const std::vector<std::string> reported = Lines(Report());
  ASSERT_FALSE(reported.empty());
  // The system's own words follow; they differ from one system to another.
  const std::string cannotOpen = "result: cannot open the code table " + Path("missing.txt") + ": ";
  EXPECT_EQ(reported.back().rfind(cannotOpen, 0), 0u) << reported.back();
  // Something must follow the colon, the system's reason, whatever its words.
  EXPECT_GT(reported.back().size(), cannotOpen.size());
}

TEST_F(CliReportTest, ReportsWhyATableWasNotReadAndRecordsLeftOutForLackOfMemory) {
  // Each table's bytes and text, and an index node, differ in size: the filter picks one of
  // them. The bytes are read with two zero bytes behind them; 7-bit text takes a unit a byte
  // and a zero unit.
  Write("content.txt", "a\t1\r\nb\t2\r\n");          // bytes 12, text 22
  Write("longer-hints.txt", "a\t10\r\nb\t20\r\n");  // bytes 14, text 26
  Write("code.txt", "a\tx\n");  // bytes read into the content table's, text 10
  // One byte past kLargestTableBytes, so the code table is refused by its size before any of it is
  // read.
  std::filesystem::resize_file(Write("large.txt", ""), kLargestTableBytes + 1);
  struct Case {
    const char* name;
    std::string content;
    std::string code;
    SizedFailure failure;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"no memory for the content table's bytes",
       "content.txt",
       "code.txt",
       {12, 1},
       {"content table: does not fit in memory", "code table: not read"}},
      {"no memory for the content table's text",
       "content.txt",
       "code.txt",
       // The text of a unit a byte, then the text of its exact size: for 7-bit text the same.
       {22, 1, true},
       {"content table: 10 bytes, read as GBK, the ANSI code page (detected)",
        "content table: its text does not fit in memory", "code table: not read"}},
      {"no memory for the code table's text",
       "content.txt",
       "code.txt",
       {10, 1, true},
       {"content table: 2 records indexed",
        "code table: 4 bytes, read as GBK, the ANSI code page (detected)",
        "code table: its text does not fit in memory"}},
      {"no memory in the index for the second record",
       "longer-hints.txt",
       "code.txt",
       {sizeof(IndexNode), 2},
       {"content table: 1 record indexed", "content table: 1 record left out for lack of memory",
        "content table line 2: record left out for lack of memory", "code table: not read"}},
      {"a code table larger than the largest",
       "content.txt",
       "large.txt",
       {0, 0},
       {"content table: 2 records indexed",
        "code table: 2147483646 bytes, more than the 2147483645 that can be read"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, since the filter counts into it.
    SizedFailure failure = c.failure;
    // The filter is set only around EngineReport and cleared before the checks, so that the checks
    // and the next case allocate freely.
    SetAllocationFilter(FailSized, &failure);
    const std::string report = EngineReport(c.content, c.code);
    SetAllocationFilter(nullptr, nullptr);
    // Proves that the failure hit the allocation it was meant for. The count is failAt, or 2 when
    // later allocations of that size fail too, since the text is asked for twice; with {0, 0}
    // nothing is failed and nothing is counted.
    EXPECT_EQ(failure.seen, c.failure.andLater ? 2 : c.failure.failAt)
        << "the allocations to fail were not made";
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(report, line)) << line << "\n" << report;
  }
}

TEST_F(CliReportTest, ForcedGbkReadsGbkThatPassesAsUtf8) {
  const std::string content = Write("content.txt", kGbkContent);
  const std::string code = Write("code.txt", kUtf8Code);

  // Without forcing, the GBK bytes pass as UTF-8 and decode to other characters with no
  // replacement, so none of the 4 code words matches and the status is 3.
  CliRun run = Run({"--report", Path("report.txt"), content, code});
  EXPECT_EQ(run.status, 3);
  std::string report = Report();
  // 57 bytes = 15 + 15 + 13 + 14 for the four lines.
  EXPECT_TRUE(HasLine(report, "content table: 57 bytes, read as UTF-8 (detected)"));
  EXPECT_TRUE(HasLine(report, "content table: 0 replacement characters from decoding"));
  EXPECT_TRUE(HasLine(report, "code table: 4 lines whose word is not in the content table"));
  EXPECT_TRUE(HasLine(report, "code table line 1: word \"通知\" not in the content table"));

  // Forced to GBK, the four words come out right, and each record is written as
  // $kesucmd(word,word[hint]), then a TAB and the code, ended by CR LF.
  run = Run({"--report", Path("report.txt"), "--content-encoding", "gbk", content, code});
  EXPECT_EQ(run.status, 0);
  report = Report();
  EXPECT_TRUE(HasLine(report, "content table: 57 bytes, read as GBK (forced)"));
  EXPECT_TRUE(HasLine(report, "code table: 4 records written"));
  EXPECT_EQ(Result(), kMark + Utf16LeBytes(u"$kesucmd(通知,通知[tong zhi])\ttz\r\n"
                                           u"$kesucmd(同学,同学[tong xue])\ttx\r\n"
                                           u"$kesucmd(学习,学习[xue xi])\txx\r\n"
                                           u"$kesucmd(医院,医院[yi yuan])\tyy\r\n"));

  // Both tables in GBK, each forced on its own; the names of the encodings ignore case.
  const std::string gbkCode =
      Write("gbk-code.txt", "\xCD\xA8\xD6\xAA\ttz\n\xD2\xBD\xD4\xBA\tyy\n"s);
  run = Run({"--content-encoding", "GBK", "--code-encoding", "gbk", content, gbkCode});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Result(), kMark + Utf16LeBytes(u"$kesucmd(通知,通知[tong zhi])\ttz\r\n"
                                           u"$kesucmd(医院,医院[yi yuan])\tyy\r\n"));
  run = Run({"--content-encoding", "gbk", content, gbkCode});
  EXPECT_EQ(run.status, 3) << "the code table alone is still taken for UTF-8";
}

TEST_F(CliReportTest, AMarkThatDoesNotMatchTheForcedEncodingIsReadAsText) {
  // A UTF-8 mark before GBK text, forced to GBK: the mark's bytes join the first word.
  const std::string content = Write("content.txt", "\xEF\xBB\xBF" + kGbkContent);
  const CliRun run = Run({"--report", Path("report.txt"), "--content-encoding", "gbk", content,
                          Write("code.txt", kUtf8Code)});
  EXPECT_EQ(run.status, 0);
  const std::string report = Report();
  EXPECT_TRUE(HasLine(report,
                      "content table: 60 bytes, read as GBK (forced); its UTF-8 byte-order mark "
                      "does not match and was read as text"));
  // Only the first word carries the mark's characters, so 3 of the 4 code words still match.
  EXPECT_TRUE(HasLine(report, "code table line 1: word \"通知\" not in the content table"));
  EXPECT_TRUE(HasLine(report, "code table: 3 records written"));

  // A mark that matches the forced encoding is dropped as detection drops it.
  const std::string utf16 = Write("utf16.txt",
                                  "\xFF\xFE"
                                  "a\0\t\0001\0\r\0\n\0"s);
  // Forcing UTF-16LE on a file marked FF FE drops the mark as detection does, so the word "a"
  // matches.
  EXPECT_EQ(Run({"--report", Path("report.txt"), "--content-encoding", "utf-16le", utf16,
                 Write("code.txt", "a\tx")})
                .status,
            0);
  EXPECT_TRUE(
      HasLine(Report(), "content table: 12 bytes, read as UTF-16LE with byte-order mark (forced)"));
}

TEST_F(CliReportTest, QuietPrintsNothingOnSuccessAndKeepsTheExitStatuses) {
  const std::string content = Write("content.txt", "a\t1\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    bool silent;
  };
  // The "no record" case passes code.txt as written by the cases before it, since the whole array
  // is built before the loop runs.
  const Case kCases[] = {
      {"records written", {"--quiet", content, Write("code.txt", "a\tx")}, 0, true},
      {"short form", {"-q", content, Write("code.txt", "a\tx")}, 0, true},
      {"no record in the content table",
       {"-q", Write("empty.txt", ""), Path("code.txt")},
       2,
       false},
      {"nothing generated", {"-q", content, Write("other.txt", "b\tx")}, 3, false},
      {"usage error", {"-q", "--content-encoding", "latin-1", content, Path("code.txt")}, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CliRun run = Run(c.arguments);
    EXPECT_EQ(run.status, c.status);
    // Nothing reaches standard output in any case, not even the line telling the records written.
    EXPECT_EQ(run.out, "");
    // Standard error is empty only on success; failures are still told.
    EXPECT_EQ(run.err.empty(), c.silent) << run.err;
  }
}

TEST_F(CliReportTest, ADashSendsTheReportToStandardError) {
  const CliRun run = Run(
      {"--report", "-", "--quiet", Write("content.txt", "a\t1\r\n"), Write("code.txt", "a\tx")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // With --quiet the success line is not printed, so what stands on standard error is the report
  // itself.
  EXPECT_TRUE(HasLine(run.err, "lantra-cli join report"));
  EXPECT_TRUE(HasLine(run.err, "code table: 1 record written"));
}

TEST_F(CliReportTest, RefusesWhatCannotWorkBeforeReadingAnything) {
  const std::string content = Write("content.txt", "a\t1\r\n");
  const std::string code = Write("code.txt", "a\tx");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  // Each refusal keeps the report from landing on a table, on the result or in a missing folder,
  // or keeps one file from being read two ways or in an unknown encoding.
  const Case kCases[] = {
      {"a report over the content table", {"--report", content, content, code}},
      {"a report over the code table", {"--report", code, content, code}},
      {"a report over the hint table", {"--report", Path("result.txt"), content, code}},
      {"a report in a missing folder", {"--report", Path("no/report.txt"), content, code}},
      {"one file in two encodings",
       {"--content-encoding", "gbk", "--code-encoding", "utf-8", content, content}},
      {"an unknown encoding", {"--code-encoding", "big5", content, code}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CliRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 1);
    // The result must read as empty and both tables must keep their bytes: nothing was written
    // over them and no generation began.
    EXPECT_EQ(Result(), "") << "nothing may be generated";
    EXPECT_EQ(ReadBytes(content), "a\t1\r\n");
    EXPECT_EQ(ReadBytes(code), "a\tx");
  }
}
