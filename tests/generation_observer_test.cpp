/*
 * Tests that an observer set in the generation settings hears every table loading, content record,
 * content tail and code line as they happen, in table order, and that the outcome's counts agree
 * with what it heard. Recorder turns each callback into one line of text, so a test can compare
 * the whole sequence with one vector. The fixture writes the tables into a temporary folder,
 * builds the index with BuildContentIndex and then calls GenerateHintTable; both share m_settings
 * and m_outcome. The observer must be set before Build for the content table's loading and records
 * to be heard. A node-failing allocation filter and direct DecodeText calls cover the failure and
 * decoding reports.
 */
#include "generation_observer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hint_table.h"
#include "memory.h"
#include "test_files.h"
#include "test_platform.h"
#include "utf8.h"

using namespace std::literals;

namespace {

// Counts units up to the first zero unit, so `text` must be zero-terminated. It then takes
// EncodeUtf8's result with a null buffer as the byte count and encodes into a string of exactly
// that size.
std::string Utf8(const char16_t* text) {
  std::size_t units = 0;
  while (text[units] != 0)
    ++units;
  // The string holds no trailing zero, so the second EncodeUtf8 call fills it exactly.
  std::string bytes(EncodeUtf8(text, units, nullptr, 0), '\0');
  EncodeUtf8(text, units, bytes.data(), bytes.size());
  return bytes;
}

// Gives the spelling used by Described and the expected strings. kAuto, and any value not listed,
// reads "auto".
const char* Name(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return "utf-8";
    case TextEncoding::kUtf16Le:
      return "utf-16le";
    case TextEncoding::kUtf16Be:
      return "utf-16be";
    case TextEncoding::kAnsi:
      return "ansi";
    case TextEncoding::kGbk:
      return "gbk";
    default:
      return "auto";
  }
}

// Described calls this only when a mark is present, so "no" never appears in an expected string.
const char* MarkName(ByteOrderMark mark) {
  switch (mark) {
    case ByteOrderMark::kUtf8:
      return "utf-8";
    case ByteOrderMark::kUtf16Le:
      return "utf-16le";
    case ByteOrderMark::kUtf16Be:
      return "utf-16be";
    default:
      return "no";
  }
}

// A decoding as one line: "<encoding> <bytes>[ forced][ <mark> mark[ kept]]", then
// " replacements <count> first <offset>" unless it replaced nothing.
std::string Described(const TableDecoding& decoding) {
  // For example, a forced UTF-8 decoding of the four bytes of a UTF-8 mark and "z" reads "utf-8 4
  // forced utf-8 mark".
  std::string text = Name(decoding.encoding) + " "s + std::to_string(decoding.bytes);
  if (decoding.forced) text += " forced";
  if (decoding.mark != ByteOrderMark::kNone) {
    text += " "s + MarkName(decoding.mark) + (decoding.markKept ? " mark kept" : " mark");
  }
  // Either field being set prints both, so a count without an offset, or an offset without a
  // count, still shows up in a comparison.
  if (decoding.replacements != 0 || decoding.firstReplacement != -1) {
    text += " replacements " + std::to_string(decoding.replacements) + " first " +
            std::to_string(decoding.firstReplacement);
  }
  return text;
}

// Writes down every call as one line of text, so that a test states the whole sequence.
class Recorder : public GenerationObserver {
 public:
  // "loaded <table> <status> <length>", then ": <decoding>" once the bytes were decoded.
  void OnTableLoaded(TableKind table, const TextLoad& load, const LoadedText& text) override {
    // Status and length are printed even for a failed load; a missing file gives "loaded content 1
    // 0".
    std::string event = "loaded "s + (table == TableKind::kContent ? "content " : "code ") +
                        std::to_string(load.status) + " " + std::to_string(text.length);
    // The decoding is shown only for success and for kNoMemoryForText. Any other failure leaves
    // just the status and the length.
    if (load.failure == LoadFailure::kNone || load.failure == LoadFailure::kNoMemoryForText) {
      event += ": " + Described(load.decoding);
    }
    events.push_back(event);
  }
  void OnContentRecord(std::int32_t offset, const char16_t* word, ContentRecordOutcome outcome,
                       std::int32_t winner) override {
    // Indexed by the outcome's numeric value, so this order must follow the order of
    // ContentRecordOutcome's values.
    const char* kOutcomes[] = {"indexed", "duplicate", "no-memory", "without-tab"};
    std::string event = "record " + std::to_string(offset) + " " +
                        kOutcomes[static_cast<int>(outcome)] + " " + Utf8(word);
    // A negative winner means no earlier record; a duplicate names the offset of the first record
    // with its word, as in "record 10 duplicate a of 0".
    if (winner >= 0) event += " of " + std::to_string(winner);
    events.push_back(event);
  }
  void OnContentTail(std::int32_t offset, std::int32_t units) override {
    events.push_back("tail " + std::to_string(offset) + " " + std::to_string(units));
  }
  void OnCodeLine(std::int32_t offset, const char16_t* word, CodeLineOutcome outcome,
                  bool cut) override {
    // Indexed by the outcome's value, like the content record names above, so it must follow
    // CodeLineOutcome's order.
    const char* kOutcomes[] = {"written", "not-found", "without-tab"};
    std::string shown = Utf8(word);
    if (shown.size() > 8) shown = shown.substr(0, 3) + "..." + std::to_string(shown.size());
    events.push_back("line " + std::to_string(offset) + " " + kOutcomes[static_cast<int>(outcome)] +
                     " " + shown + (cut ? " cut" : ""));
  }

  // The events from the first record or line on, without those of the loading.
  std::vector<std::string> RecordsAndLines() const {
    // `rfind(prefix, 0)` is a prefix test. Every event that does not begin with "loaded " is kept,
    // including tails, so the events of both tables run on in call order.
    std::vector<std::string> told;
    for (const std::string& event : events) {
      if (event.rfind("loaded ", 0) != 0) told.push_back(event);
    }
    return told;
  }

  // Each callback appends here in call order. Tests either compare the whole vector or clear it
  // between phases.
  std::vector<std::string> events;
};

// What became of the content table, as one line.
std::string Summary(const ContentTableOutcome& told) {
  // Puts every field in a fixed order, so one string comparison checks them all. In the result, -1
  // for firstWithoutTab or zeroUnit means none, and the tail reads offset+units.
  return "status " + std::to_string(told.load.status) + ", records " +
         std::to_string(told.records) + ", indexed " + std::to_string(told.indexed) +
         ", duplicates " + std::to_string(told.duplicates) + ", without tab " +
         std::to_string(told.withoutTab) + " first " + std::to_string(told.firstWithoutTab) +
         ", not indexed " + std::to_string(told.notIndexed) + ", tail " +
         std::to_string(told.tailOffset) + "+" + std::to_string(told.tailUnits) +
         (told.tailHasLineBreak ? " with a break" : "") + ", zero " + std::to_string(told.zeroUnit);
}

// What became of the code table, as one line.
std::string Summary(const CodeTableOutcome& told) {
  // A code table that was never read is summed up by that alone, so its counts take no part in a
  // comparison.
  if (!told.read) return "not read";
  return "status " + std::to_string(told.load.status) + ", lines " + std::to_string(told.lines) +
         ", without tab " + std::to_string(told.withoutTab) + ", cut " + std::to_string(told.cut) +
         ", not found " + std::to_string(told.notFound) + ", written " +
         std::to_string(told.written) + ", zero " + std::to_string(told.zeroUnit);
}

// A content table, a code table and a result file in a fresh folder, generated from with
// `m_settings`, which tells `m_outcome`.
class GenerationObserverTest : public ::testing::Test {
 protected:
  // Releases what the last Build left. Build does the same before each rebuild, so several Builds
  // in one test leak nothing.
  ~GenerationObserverTest() override {
    IndexRelease(&m_index);
    ReleaseLoadedText(&m_content);
  }

  // Builds the index from the content table `content` (file bytes), after releasing any earlier.
  void Build(const std::string& content) {
    IndexRelease(&m_index);
    ReleaseLoadedText(&m_content);
    // Each Build overwrites m_outcome.content. Tests that compare two runs copy the outcome first
    // or reset it per case.
    BuildContentIndex(&m_content, EnginePath(m_folder.Write("content.txt", content)).c_str(),
                      &m_index, m_settings, &m_outcome);
  }

  // Writes code.txt and generates into result.txt in the same folder. The return value is the
  // count that the tests compare with the written lines and with m_outcome.count.
  std::int32_t Generate(const std::string& code) {
    return GenerateHintTable(m_index, u"", Result().c_str(),
                             EnginePath(m_folder.Write("code.txt", code)).c_str(), u"",
                             m_settings, &m_outcome);
  }

  // The result lives in the fixture's folder, so every case writes over the same file.
  std::u16string Result() const { return EnginePath(m_folder.path() / "result.txt"); }

  TempFolder m_folder;
  LoadedText m_content;
  // Stays null when the content table yields no index, for example when it is empty or has no CR
  // LF.
  ContentIndex m_index = nullptr;
  // Shared by Build and Generate, so an observer or an encoding set here reaches both tables.
  GenerationSettings m_settings;
  GenerationOutcome m_outcome;
};

}  // namespace

TEST_F(GenerationObserverTest, TellsWhatBecameOfEveryContentRecord) {
  Recorder recorder;
  m_settings.observer = &recorder;
  // Offsets: "a\t1\r\n" 0, "x y\r\n" 5, "a\t2\r\n\r\n" 10, "b\nc\t3\r\n" 17, tail "d\t4" 24.
  Build("a\t1\r\nx y\r\na\t2\r\n\r\nb\nc\t3\r\nd\t4");
  // The bytes are all 7-bit, so they are detected as ansi, and the text length of 27 equals the
  // byte count. The empty line at offset 15 produces no event. The lone LF stays inside the word
  // "b\nc", because only CR LF ends a record.
  const std::vector<std::string> expected = {
      "loaded content 0 27: ansi 27",
      "record 0 indexed a",
      "record 5 without-tab x y",
      "record 10 duplicate a of 0",
      "record 17 indexed b\nc",
      "tail 24 3",
  };
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(GenerationObserverTest, TellsTheTailOnlyWhenTextFollowsTheLastCrLf) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> records;
  };
  const Case kCases[] = {
      {"no cr lf at all: everything is tail", "a\t1\nb\t2", {"tail 0 7"}},
      {"nothing after the last cr lf", "a\t1\r\n\n", {"record 0 indexed a"}},
      {"the first zero unit ends the tail", "a\t1\r\nbc\0de"s, {"record 0 indexed a", "tail 5 2"}},
      {"an empty table", "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    m_settings.observer = &recorder;
    Build(c.content);
    // The loading is told first even for an empty table, so front() exists. The prefix checks
    // status 0 without fixing the length.
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.front().rfind("loaded content 0 ", 0), 0u) << recorder.events.front();
    EXPECT_EQ(recorder.RecordsAndLines(), c.records);
  }
}

namespace {

// Fails the `failAt`-th node that the content index asks for (from 1), and only that one: a
// later record that were offered to the index would find its memory.
struct NodeFailure {
  // Counts only allocations of exactly sizeof(IndexNode).
  int nodes = 0;
  // Has no default, so the aggregate initializer must always give it.
  int failAt;
};

// Returning true lets an allocation through; any other size always passes. With failAt 2, the
// first node request is allowed (nodes 1), the second is refused (nodes 2), and the third is
// allowed again (nodes 3).
bool FailNode(std::size_t bytes, void* context) {
  auto* failure = static_cast<NodeFailure*>(context);
  return bytes != sizeof(IndexNode) || ++failure->nodes != failure->failAt;
}

}  // namespace

namespace {

// The word of record `i` of the tables below: "w" and the number. Appended, not prefixed: g++ 12
// for MinGW sees an overlap that is not there in "w" + std::string.
std::string Word(int i) { return std::string("w").append(std::to_string(i)); }

}  // namespace

TEST_F(GenerationObserverTest, ARecordWithoutMemoryFailsTheIndexAndNoLaterRecordIsOffered) {
  // Distinct words w0, w1, ... one a record, enough for a failure at the end of the first batch
  // of records with more to come in the next.
  std::string many;
  // Records are "w<i>\thint\r\n". Every word is distinct, so no record is a duplicate.
  for (int i = 0; i < kIndexBatch + 6; ++i) many += Word(i) + "\thint\r\n";
  // The tab makes the search exact: "w1" alone would also match the start of "w10".
  auto offsetOf = [&](int i) { return std::to_string(many.find(Word(i) + "\t")); };
  std::vector<std::string> manyTold;
  for (int i = 0; i < kIndexBatch + 6; ++i) {
    // With failAt kIndexBatch, records 0 to kIndexBatch-2 take nodes 1 to kIndexBatch-1 and are
    // indexed. The record at kIndexBatch-1 is refused, and every later record is told no-memory
    // too. The expected 70 records and 63 indexed thus hold when kIndexBatch is 64.
    manyTold.push_back("record " + offsetOf(i) + (i < kIndexBatch - 1 ? " indexed" : " no-memory") +
                       " w" + std::to_string(i));
  }
  struct Case {
    const char* name;
    std::string content;
    int failAt;
    std::vector<std::string> records;
    std::string outcome;
  };
  // Each record in the first case is 6 bytes, giving offsets 0, 6 and 12 and a tail of 18+0.
  // Record c would get its node, since only node 2 is refused, so "no-memory c" shows that it was
  // never offered. In the second case the repeated a counts as not indexed rather than as a
  // duplicate. Record x y still counts as without tab at 18.
  const Case kCases[] = {
      {"the second of three records: the third is not offered",
       "a\t10\r\nb\t20\r\nc\t30\r\n",
       2,
       {"record 0 indexed a", "record 6 no-memory b", "record 12 no-memory c"},
       "status 0, records 3, indexed 1, duplicates 0, without tab 0 first -1, not indexed 2, "
       "tail 18+0, zero -1"},
      {"after the failure a duplicate is not offered either; a record without a tab is ignored",
       "a\t10\r\nb\t20\r\na\t30\r\nx y\r\nc\t40\r\n",
       2,
       {"record 0 indexed a", "record 6 no-memory b", "record 12 no-memory a",
        "record 18 without-tab x y", "record 23 no-memory c"},
       "status 0, records 5, indexed 1, duplicates 0, without tab 1 first 18, not indexed 3, "
       "tail 29+0, zero -1"},
      {"the last record of a batch: none of the next batch is offered",
       many,
       kIndexBatch,
       manyTold,
       "status 0, records 70, indexed 63, duplicates 0, without tab 0 first -1, not indexed 7, "
       "tail " +
           std::to_string(many.size()) + "+0, zero -1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Neither the table's bytes nor its text may pass for a node.
    ASSERT_NE(c.content.size() + 2, sizeof(IndexNode));
    ASSERT_NE((c.content.size() + 1) * sizeof(char16_t), sizeof(IndexNode));
    Recorder recorder;
    m_settings.observer = &recorder;
    NodeFailure failure{0, c.failAt};
    SetAllocationFilter(FailNode, &failure);
    Build(c.content);
    // The filter is cleared at once, so no later allocation of a node's size can be refused or
    // counted.
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_EQ(recorder.RecordsAndLines(), c.records);
    EXPECT_EQ(Summary(m_outcome.content), c.outcome);
    EXPECT_EQ(m_index, nullptr) << "an index that lacks a record is released";
  }
}

TEST_F(GenerationObserverTest, TellsWhatBecameOfEveryCodeLine) {
  // The index is built before the observer is set, so only the code table's events are recorded.
  Build("a\t1\r\nb\t2\r\n");
  Recorder recorder;
  m_settings.observer = &recorder;
  // Offsets: "\n" 0 (a leading break is an empty line), "a\tx\r\n" 1, "c\ty\n\n" 6,
  // "no tab\r" 11, "b\tz" 18.
  EXPECT_EQ(Generate("\na\tx\r\nc\ty\n\nno tab\rb\tz"), 2);
  // The lone LF and the lone CR each end a code line, and a leading break makes an empty line
  // without a tab at offset 0. The return value 2 counts a and b; c is not in the index.
  const std::vector<std::string> expected = {
      "loaded code 0 21: ansi 21",
      "line 0 without-tab ",
      "line 1 written a",
      "line 6 not-found c",
      "line 11 without-tab no tab",
      "line 18 written b",
  };
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(GenerationObserverTest, TellsWhichCodeLinesWereCutAt4095Units) {
  Build("a\t1\r\n");
  struct Case {
    const char* name;
    std::string code;
    std::vector<std::string> lines;
  };
  const std::string full(4095, 'w');
  // 4095 units that are followed by the end or a break are not cut, and the break then makes an
  // empty line at 4095, with "a\tx" at 4097 after the CR LF. One unit more cuts the line at 4095,
  // and the rest starts a new line there. With "a\t" in front, the cut leaves the last two w's as
  // a line without a tab.
  const Case kCases[] = {
      {"4095 units and the end of the text", full, {"line 0 without-tab www...4095"}},
      {"4095 units and a line break, which then makes an empty line",
       full + "\r\na\tx",
       {"line 0 without-tab www...4095", "line 4095 without-tab ", "line 4097 written a"}},
      {"more than 4095 units: the rest is the next line",
       full + "a\tx",
       {"line 0 without-tab www...4095 cut", "line 4095 written a"}},
      {"a cut line whose tab came early",
       "a\t" + full,
       {"line 0 written a cut", "line 4095 without-tab ww"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    m_settings.observer = &recorder;
    // The count is ignored here; only the told lines are compared. The index built once above
    // serves every case.
    Generate(c.code);
    EXPECT_EQ(recorder.RecordsAndLines(), c.lines);
  }
}

TEST_F(GenerationObserverTest, TablesThatCannotBeReadTellOnlyTheirLoading) {
  Recorder recorder;
  m_settings.observer = &recorder;
  // A missing content table gives only its loading event, with status 1 and length 0, and no
  // index.
  BuildContentIndex(&m_content, EnginePath(m_folder.path() / "missing.txt").c_str(), &m_index,
                    m_settings, &m_outcome);
  const std::vector<std::string> missingContent = {"loaded content 1 0"};
  EXPECT_EQ(recorder.events, missingContent);
  EXPECT_EQ(m_index, nullptr);

  Build("a\t1\r\n");
  recorder.events.clear();
  // Only the code path is missing; the index and the result path are valid, yet nothing is written
  // and the count is 0.
  EXPECT_EQ(GenerateHintTable(m_index, u"", Result().c_str(),
                              EnginePath(m_folder.path() / "missing.txt").c_str(), u"",
                              m_settings, &m_outcome),
            0);
  const std::vector<std::string> missingCode = {"loaded code 1 0"};
  EXPECT_EQ(recorder.events, missingCode);
}

TEST_F(GenerationObserverTest, AResultThatCannotBeBegunTellsNothing) {
  const std::string code = "a\tx";
  const auto codePath = EnginePath(m_folder.Write("code.txt", code));
  // Not written yet: Build writes it in each case, so the third case names an existing content
  // table as the result.
  const auto contentPath = EnginePath(m_folder.path() / "content.txt");
  struct Case {
    const char* name;
    std::u16string result;
    ResultStage stage;
  };
  const Case kCases[] = {
      {"no result path", u"", ResultStage::kNoPath},
      {"a missing folder", EnginePath(m_folder.path() / "no" / "result.txt"), ResultStage::kCreate},
      {"the content table", contentPath, ResultStage::kSameAsContent},
      {"the code table", codePath, ResultStage::kSameAsCode},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built before the observer is set, so any event that appears can only come from the code
    // table.
    Build("a\t1\r\n");
    Recorder recorder;
    m_settings.observer = &recorder;
    EXPECT_EQ(GenerateHintTable(m_index, u"", c.result.c_str(), codePath.c_str(), u"", m_settings,
                                &m_outcome),
              0);
    // Cleared because `recorder` dies with this iteration and must not stay in m_settings.
    m_settings.observer = nullptr;
    EXPECT_TRUE(recorder.events.empty()) << "the code table is not read";
    EXPECT_EQ(m_outcome.result.stage, c.stage);
    EXPECT_FALSE(m_outcome.code.read);
    // Naming a table as the result leaves both tables' bytes unchanged.
    EXPECT_EQ(ReadBytes(m_folder.path() / "content.txt"), "a\t1\r\n");
    EXPECT_EQ(ReadBytes(m_folder.path() / "code.txt"), code);
  }
}

TEST_F(GenerationObserverTest, TheHintTableAndTheOutcomeAreTheSameWithAndWithoutAnObserver) {
  const std::string content = "a\t1\r\na\t2\r\nb\n\t3\r\nc\t4\r\nrest";
  // The code table has a line of 5000 'q' units with no tab, so the cut is exercised as well. Line
  // b does not match, because the content's word is "b\n".
  const std::string code = "a\tx\nb\ty\nc\tz\nd\tw\n" + std::string(5000, 'q');
  Build(content);
  const std::int32_t plainCount = Generate(code);
  const std::string plain = ReadBytes(m_folder.path() / "result.txt");
  // Copied before the second Build and Generate overwrite m_outcome.
  const GenerationOutcome plainOutcome = m_outcome;
  // Only a and c are written: the duplicate a is not indexed a second time, and "b\n" does not
  // match "b".
  ASSERT_EQ(plainCount, 2);
  Recorder recorder;
  m_settings.observer = &recorder;
  Build(content);
  EXPECT_EQ(Generate(code), plainCount);
  EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"), plain);
  EXPECT_EQ(Summary(m_outcome.content), Summary(plainOutcome.content));
  EXPECT_EQ(Summary(m_outcome.code), Summary(plainOutcome.code));
  EXPECT_EQ(m_outcome.count, plainOutcome.count);
}

TEST_F(GenerationObserverTest, TheOutcomeCountsEveryRecordAndLineByWhatBecameOfIt) {
  const std::string full(4095, 'w');
  // A code outcome equal to this text means that the index must be null and that Generate is not
  // called.
  const std::string notGenerated = "no code table: the index is empty";
  struct Case {
    const char* name;
    std::string content;
    std::string code;
    std::string contentOutcome;
    std::string codeOutcome;  // notGenerated: GenerateHintTable is not called
    std::int32_t count;
  };
  // In these cases a lone LF or CR in the tail sets "with a break". A zero unit at 7 in the
  // content, and at 4 in the code, ends each table's text, so "a\ty" is never read. In the
  // UTF-16LE case the dropped mark takes no units, so x's record starts at unit 5 and the tail at
  // 8.
  const Case kCases[] = {
      {"every kind of content record",
       "a\t1\r\nx y\r\na\t2\r\n\r\nb\nc\t3\r\nd\t4",
       "a\tx",
       "status 0, records 4, indexed 2, duplicates 1, without tab 1 first 5, not indexed 0, "
       "tail 24+3, zero -1",
       "status 0, lines 1, without tab 0, cut 0, not found 0, written 1, zero -1",
       1},
      {"lone line breaks in the tail",
       "a\t1\r\nb\t2\nc\t3\r",
       "a\tx",
       "status 0, records 1, indexed 1, duplicates 0, without tab 0 first -1, not indexed 0, "
       "tail 5+8 with a break, zero -1",
       "status 0, lines 1, without tab 0, cut 0, not found 0, written 1, zero -1",
       1},
      {"no cr lf at all",
       "a\t1\nb\t2",
       "a\tx",
       "status 0, records 0, indexed 0, duplicates 0, without tab 0 first -1, not indexed 0, "
       "tail 0+7 with a break, zero -1",
       notGenerated,
       0},
      {"an empty content table",
       "",
       "a\tx",
       "status 0, records 0, indexed 0, duplicates 0, without tab 0 first -1, not indexed 0, "
       "tail 0+0, zero -1",
       notGenerated,
       0},
      {"a zero unit ends each table",
       "a\t1\r\nbc\0de"s,
       "a\tx\n\0a\ty"s,
       "status 0, records 1, indexed 1, duplicates 0, without tab 0 first -1, not indexed 0, "
       "tail 5+2, zero 7",
       "status 0, lines 1, without tab 0, cut 0, not found 0, written 1, zero 4",
       1},
      {"offsets count units of the text, not bytes of the file",
       "\xFF\xFE"s + Utf16LeBytes(u"中\t1\r\nx\r\n尾"),
       "中\tx",
       "status 0, records 2, indexed 1, duplicates 0, without tab 1 first 5, not indexed 0, "
       "tail 8+1, zero -1",
       "status 0, lines 1, without tab 0, cut 0, not found 0, written 1, zero -1",
       1},
      {"every kind of code line",
       "a\t1\r\nb\t2\r\n",
       "\na\tx\r\nc\ty\n\nno tab\rb\tz",
       "status 0, records 2, indexed 2, duplicates 0, without tab 0 first -1, not indexed 0, "
       "tail 10+0, zero -1",
       "status 0, lines 5, without tab 2, cut 0, not found 1, written 2, zero -1",
       2},
      {"a line cut at 4095 units, its rest a line without a tab",
       "a\t1\r\n",
       "a\t" + full,
       "status 0, records 1, indexed 1, duplicates 0, without tab 0 first -1, not indexed 0, "
       "tail 5+0, zero -1",
       "status 0, lines 2, without tab 1, cut 1, not found 0, written 1, zero -1",
       1},
      {"no line matches: nothing is written",
       "a\t1\r\n",
       "z\tx\nq",
       "status 0, records 1, indexed 1, duplicates 0, without tab 0 first -1, not indexed 0, "
       "tail 5+0, zero -1",
       "status 0, lines 2, without tab 1, cut 0, not found 1, written 0, zero -1",
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Reset per case, so the counts and the result stage of the case before cannot carry over,
    // above all when Generate is skipped.
    m_outcome = GenerationOutcome{};
    Build(c.content);
    EXPECT_EQ(Summary(m_outcome.content), c.contentOutcome);
    if (c.codeOutcome == notGenerated) {
      EXPECT_EQ(m_index, nullptr);
      continue;
    }
    ASSERT_NE(m_index, nullptr);
    EXPECT_EQ(Generate(c.code), c.count);
    EXPECT_EQ(Summary(m_outcome.code), c.codeOutcome);
    EXPECT_EQ(m_outcome.count, c.count);
    // Checked in every case that generates, so a result that failed to begin would show here and
    // not only as a zero count.
    EXPECT_EQ(m_outcome.result.stage, ResultStage::kNone);
  }
}

namespace {

// Holds the decoding as Described prints it and the decoded units, so both compare as plain
// values.
struct Decoding {
  std::string described;
  std::u16string units;
};

// Uses EXPECT_EQ because gtest's ASSERT macros need a function that returns void. The units are
// copied before the text is released.
Decoding DecodeAs(const std::string& bytes, TextEncoding encoding) {
  LoadedText text;
  TableDecoding decoding;
  EXPECT_EQ(DecodeText(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<std::int32_t>(bytes.size()), encoding, &text, &decoding),
            kLoadOk);
  Decoding result{Described(decoding),
                  std::u16string(text.text, static_cast<std::size_t>(text.length))};
  ReleaseLoadedText(&text);
  return result;
}

}  // namespace

TEST(TableDecodingTest, DetectsOrForcesTheEncodingAndCountsItsReplacements) {
  // 通知 in GBK: bytes that are also well-formed UTF-8 (U+0368 U+05AA).
  const std::string tongzhi = "\xCD\xA8\xD6\xAA"s;
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::string described;
    std::u16string units;
  };
  // A U+FFFD that the input encodes itself is no replacement, so its description has no suffix.
  // The two bytes after "a" in "a\xC0\x80b" each become one U+FFFD, at 1 and 2, so first is 1. A
  // mark of another encoding is kept as data: FE FF read little-endian gives the unit FFFE, and FF
  // FE forced to UTF-8 gives two replacements at 0 and 1.
  const Case kCases[] = {
      {"utf-8 mark", "\xEF\xBB\xBFz"s, TextEncoding::kAuto, "utf-8 4 utf-8 mark", u"z"},
      {"utf-16le mark", "\xFF\xFEz\0"s, TextEncoding::kAuto, "utf-16le 4 utf-16le mark", u"z"},
      {"utf-16be mark", "\xFE\xFF\0z"s, TextEncoding::kAuto, "utf-16be 4 utf-16be mark", u"z"},
      {"gbk that passes as utf-8 is detected as utf-8",
       tongzhi,
       TextEncoding::kAuto,
       "utf-8 4",
       u"\u0368\u05AA"},
      {"the same bytes forced to gbk", tongzhi, TextEncoding::kGbk, "gbk 4 forced", u"通知"},
      {"7-bit text goes to ansi", "ab"s, TextEncoding::kAuto, "ansi 2", u"ab"},
      {"a U+FFFD that utf-8 encodes is no replacement",
       "a\xEF\xBF\xBD\xE4\xB8\xAD"s,
       TextEncoding::kAuto,
       "utf-8 7",
       u"a\uFFFD中"},
      {"utf-8 replacements are counted, with the offset of the first",
       "a\xC0\x80"
       "b"s,
       TextEncoding::kAuto,
       "utf-8 4 replacements 2 first 1",
       u"a\uFFFD\uFFFDb"},
      {"an ansi replacement",
       "ab\x81"s,
       TextEncoding::kAuto,
       "ansi 3 replacements 1 first 2",
       u"ab"s + AnsiReplacementUnit()},
      {"forced gbk replaces as the ansi code page does",
       "\x81"s,
       TextEncoding::kGbk,
       "gbk 1 forced replacements 1 first 0",
       std::u16string(1, AnsiReplacementUnit())},
      {"forced utf-8 drops its own mark",
       "\xEF\xBB\xBFz"s,
       TextEncoding::kUtf8,
       "utf-8 4 forced utf-8 mark",
       u"z"},
      {"forced utf-16le drops its own mark",
       "\xFF\xFEz\0"s,
       TextEncoding::kUtf16Le,
       "utf-16le 4 forced utf-16le mark",
       u"z"},
      {"forced utf-16be drops its own mark",
       "\xFE\xFF\0z"s,
       TextEncoding::kUtf16Be,
       "utf-16be 4 forced utf-16be mark",
       u"z"},
      {"forced utf-16le keeps a utf-16be mark as data",
       "\xFE\xFFz\0"s,
       TextEncoding::kUtf16Le,
       "utf-16le 4 forced utf-16be mark kept",
       u"\uFFFEz"},
      {"forced utf-16be keeps a utf-8 mark as data",
       "\xEF\xBB\xBF\0"s,
       TextEncoding::kUtf16Be,
       "utf-16be 4 forced utf-8 mark kept",
       u"\xEFBB\xBF00"},
      {"forced utf-8 keeps a utf-16le mark as data and replaces it",
       "\xFF\xFEz"s,
       TextEncoding::kUtf8,
       "utf-8 3 forced utf-16le mark kept replacements 2 first 0",
       u"\uFFFD\uFFFDz"},
      {"forced gbk keeps a utf-8 mark as data",
       "\xEF\xBB\xBF\x61"s,
       TextEncoding::kGbk,
       "gbk 4 forced utf-8 mark kept",
       u"锘縜"},
      {"forced gbk on 7-bit text", "ab"s, TextEncoding::kGbk, "gbk 2 forced", u"ab"},
      {"forced, empty", ""s, TextEncoding::kUtf16Be, "utf-16be 0 forced", u""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Decoding decoding = DecodeAs(c.bytes, c.encoding);
    EXPECT_EQ(decoding.described, c.described);
    EXPECT_EQ(decoding.units, c.units);
  }
}

TEST_F(GenerationObserverTest, EachTableIsDecodedAsItsSettingSays) {
  // 通知 in GBK, which detection takes for UTF-8 (U+0368 U+05AA), in both tables: the word
  // matches only when both are read the same way.
  const std::string content = "\xCD\xA8\xD6\xAA\t1\r\n"s;
  // The content table is 8 bytes and the code table 6. Both give 6 and 4 units whether they are
  // read as UTF-8 or as GBK, which is why the lengths in the events match in every case.
  const std::string code = "\xCD\xA8\xD6\xAA\tx"s;
  struct Case {
    const char* name;
    TextEncoding content;
    TextEncoding code;
    std::vector<std::string> events;
    std::u16string records;
  };
  const Case kCases[] = {
      {"both detected",
       TextEncoding::kAuto,
       TextEncoding::kAuto,
       {"loaded content 0 6: utf-8 8", "record 0 indexed \u0368\u05AA",
        "loaded code 0 4: utf-8 6", "line 0 written \u0368\u05AA"},
       u"$kesucmd(\u0368\u05AA,\u0368\u05AA[1])\tx\r\n"},
      {"the content table forced to gbk",
       TextEncoding::kGbk,
       TextEncoding::kAuto,
       {"loaded content 0 6: gbk 8 forced", "record 0 indexed 通知", "loaded code 0 4: utf-8 6",
        "line 0 not-found \u0368\u05AA"},
       u""},
      {"the code table forced to gbk",
       TextEncoding::kAuto,
       TextEncoding::kGbk,
       {"loaded content 0 6: utf-8 8", "record 0 indexed \u0368\u05AA",
        "loaded code 0 4: gbk 6 forced", "line 0 not-found 通知"},
       u""},
      {"both forced to gbk",
       TextEncoding::kGbk,
       TextEncoding::kGbk,
       {"loaded content 0 6: gbk 8 forced", "record 0 indexed 通知",
        "loaded code 0 4: gbk 6 forced", "line 0 written 通知"},
       u"$kesucmd(通知,通知[1])\tx\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removed so that a case that writes nothing cannot see the records of the case before.
    std::filesystem::remove(m_folder.path() / "result.txt");
    Recorder recorder;
    // Reset so that each case starts from the default settings before its encodings are set.
    m_settings = GenerationSettings{};
    m_settings.contentEncoding = c.content;
    m_settings.codeEncoding = c.code;
    m_settings.observer = &recorder;
    Build(content);
    Generate(code);
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"),
              c.records.empty() ? "" : "\xFF\xFE"s + Utf16LeBytes(c.records));
  }
}

TEST_F(GenerationObserverTest, TellsRecordsAndLinesInTableOrderAcrossBatches) {
  // Far more records and lines than the engine handles in one batch, with duplicates and lines
  // without a TAB among them; the expected calls and counts come from an obvious model of the
  // rules.
  std::mt19937 random(2026);
  auto word = [&] {
    std::string w;
    // Words of 1 to 3 letters from "abc" allow at most 39 distinct words, so duplicates among 500
    // records are certain.
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) w += "abc"[random() % 3];
    return w;
  };
  std::string content;
  std::vector<std::string> expected;
  std::map<std::string, std::size_t> firstOffset;
  ContentTableOutcome contentCounts;
  for (int i = 0; i < 500; ++i) {
    const std::string w = word();
    const std::size_t offset = content.size();
    ++contentCounts.records;
    // About one record in ten gets a space instead of a tab and is told without-tab.
    if (random() % 10 == 0) {
      content += w + " h\r\n";
      expected.push_back("record " + std::to_string(offset) + " without-tab " + w + " h");
      ++contentCounts.withoutTab;
      continue;
    }
    content += w + "\th\r\n";
    // emplace keeps the first offset of a word. Its second member is false for a duplicate, whose
    // winner is the stored offset.
    const auto first = firstOffset.emplace(w, offset);
    expected.push_back("record " + std::to_string(offset) +
                       (first.second ? " indexed " + w
                                     : " duplicate " + w + " of " +
                                           std::to_string(first.first->second)));
    ++(first.second ? contentCounts.indexed : contentCounts.duplicates);
  }
  std::string code;
  CodeTableOutcome codeCounts;
  for (int i = 0; i < 700; ++i) {
    // A trailing "d" makes a word that no content record has, so that line is not found.
    const std::string w = word() + (random() % 4 == 0 ? "d" : "");
    const std::size_t offset = code.size();
    ++codeCounts.lines;
    if (random() % 10 == 0) {
      code += w + "x\n";
      expected.push_back("line " + std::to_string(offset) + " without-tab " + w + "x");
      ++codeCounts.withoutTab;
    } else {
      code += w + "\tx\n";
      // Only records with a tab enter firstOffset, so a word seen only in a record without a tab
      // is not found.
      const bool found = firstOffset.count(w) != 0;
      expected.push_back("line " + std::to_string(offset) + (found ? " written " : " not-found ") +
                         w);
      ++(found ? codeCounts.written : codeCounts.notFound);
    }
  }

  Recorder recorder;
  m_settings.observer = &recorder;
  Build(content);
  // The count is the number of lines written, which the model tallies as `written`.
  EXPECT_EQ(Generate(code), codeCounts.written);
  EXPECT_EQ(recorder.RecordsAndLines(), expected);
  EXPECT_EQ(m_outcome.content.records, contentCounts.records);
  EXPECT_EQ(m_outcome.content.indexed, contentCounts.indexed);
  EXPECT_EQ(m_outcome.content.duplicates, contentCounts.duplicates);
  EXPECT_EQ(m_outcome.content.withoutTab, contentCounts.withoutTab);
  EXPECT_EQ(m_outcome.code.lines, codeCounts.lines);
  EXPECT_EQ(m_outcome.code.withoutTab, codeCounts.withoutTab);
  EXPECT_EQ(m_outcome.code.notFound, codeCounts.notFound);
  EXPECT_EQ(m_outcome.code.written, codeCounts.written);
  EXPECT_EQ(m_outcome.count, codeCounts.written);
}
