// Runs the whole generation on arbitrary content and code tables, prefix and suffix, detected or
// forced encodings, with one allocation of the engine failing when the input asks for it, and
// compares the result file byte for byte and the count with a slow reference that applies the
// table rules to std::u16string; a generation that writes nothing leaves the earlier result as
// it was, and no file of its own. An observer checks what the engine tells it, which must agree
// with the generation's outcome, and hands it on to lantra-cli's join report, whose text must
// be UTF-8. The generation then runs again on several threads, which must give the same result
// and outcome, or a failure that leaves the earlier result. Input layout:
//   byte 0: prefix length (mod 8) and, over 8, the threads (2 to 4) of the second run;
//   byte 1: suffix length (mod 8),
//   bytes 2-3: content table length (little-endian), byte 4: the allocation to fail (0: none),
//   byte 5: the content table's encoding (mod 6, 0: detected) and, times 6, the code table's,
//   then the prefix and suffix (one unit per byte), the content table, and the code table.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "fuzz_checks.h"
#include "generation_observer.h"
#include "hint_table.h"
#include "join_report.h"
#include "memory.h"

namespace {

constexpr char16_t kTab = u'\t';
constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

// The files live in a folder in memory where there is one, made once for the process and
// removed when it exits. A plain array outlives every exit handler.
char g_folder[64];

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

std::string Folder() {
  if (g_folder[0] == 0) {
    std::snprintf(g_folder, sizeof g_folder, "%s/lantra-fuzz-XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    Require(mkdtemp(g_folder) != nullptr);
    std::atexit(RemoveFolder);
  }
  return g_folder;
}

std::string WriteFile(const char* name, const std::uint8_t* bytes, std::size_t count) {
  const std::string path = Folder() + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Require(fd >= 0 && write(fd, bytes, count) == static_cast<ssize_t>(count) && close(fd) == 0);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  Require(fd >= 0);
  char chunk[65536];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, got);
  close(fd);
  return bytes;
}

std::u16string Utf16(const std::string& path) {
  return std::u16string(path.begin(), path.end());
}

// The names of the files in the folder.
std::set<std::string> FileNames() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The decoded table up to its first zero unit, or nothing when it does not load.
std::u16string Decoded(const std::uint8_t* bytes, std::size_t count, TextEncoding encoding) {
  LoadedText text;
  TableDecoding decoding;
  if (DecodeText(bytes, static_cast<std::int32_t>(count), encoding, &text, &decoding) != kLoadOk) {
    return u"";
  }
  std::u16string units(text.text);
  ReleaseLoadedText(&text);
  return units;
}

struct Allocations {
  int count = 0;
  int failAt = 0;
  bool Next() { return ++count != failAt; }  // false for the allocation that fails
};

bool FailOne(std::size_t, void* context) {
  return static_cast<Allocations*>(context)->Next();
}

struct Encodings {
  TextEncoding content;
  TextEncoding code;
};

// Whether UTF-16LE bytes become the text in the buffer they were read into, which asks for no
// memory: on a little-endian machine, when the units after the mark (FF FE, if any), with a
// final odd byte's, leave room in the `count` bytes for the zero unit behind them.
bool TakesBuffer(const std::uint8_t* bytes, std::size_t count, TextEncoding encoding) {
  const bool leMark = count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
  const bool le = encoding == TextEncoding::kUtf16Le || (encoding == TextEncoding::kAuto && leMark);
  if (!le || std::endian::native != std::endian::little) return false;
  const std::size_t units = (count - (leMark ? 2 : 0) + 1) / 2;
  return 2 * units <= count;
}

// Whether the engine has a text for a table of `count` bytes, allocation by allocation as it
// asks for them. UTF-16LE may take the buffer (TakesBuffer). Data that can be UTF-8 (by its
// mark, by force, or without a mark and with a byte of 0x80 or more) asks for a text of a unit
// a byte first, and keeps it when the data is well-formed. UTF-16 then takes one text of its
// exact size; every other conversion asks for a text of a unit a byte, and when that is
// refused, for one of the exact size.
bool HasText(const std::uint8_t* bytes, std::size_t count, TextEncoding encoding,
             Allocations* allocations) {
  if (TakesBuffer(bytes, count, encoding)) return true;
  const bool utf8Mark = count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
  const bool utf16Mark = count >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                        (bytes[0] == 0xFE && bytes[1] == 0xFF));
  bool tryUtf8 = encoding == TextEncoding::kUtf8 || (encoding == TextEncoding::kAuto && utf8Mark);
  if (encoding == TextEncoding::kAuto && !utf8Mark && !utf16Mark) {
    tryUtf8 = std::any_of(bytes, bytes + count, [](std::uint8_t b) { return b >= 0x80; });
  }
  if (tryUtf8) {
    const std::size_t skipped = utf8Mark ? 3 : 0;
    if (allocations->Next() && IsWellFormedUtf8(bytes + skipped, count - skipped)) return true;
  }
  const bool utf16 = encoding == TextEncoding::kUtf16Le || encoding == TextEncoding::kUtf16Be ||
                     (encoding == TextEncoding::kAuto && utf16Mark);
  if (utf16) return allocations->Next();
  return allocations->Next() || allocations->Next();
}

// What the engine must write, allocation by allocation as it makes them: each table costs its
// bytes and its text (see HasText), except that the code table's bytes go into the content
// table's buffer when that is kept (the index holds a word, and the buffer did not become the
// text) and large enough; each new word costs one node. A word that gets no node fails the index: no later word is offered, and the
// index is released.
struct Reference {
  std::int32_t count = 0;
  std::u16string records;
  bool indexEmpty = true;
  int indexed = 0;   // words that went into the index
  int noMemory = 0;  // records with a TAB from the one that got no node on

  Reference(const std::uint8_t* contentBytes, std::size_t contentCount,
            const std::uint8_t* codeBytes, std::size_t codeCount, const Encodings& encodings,
            const std::u16string& prefix, const std::u16string& suffix, Allocations allocations) {
    const std::u16string content = Decoded(contentBytes, contentCount, encodings.content);
    const std::u16string code = Decoded(codeBytes, codeCount, encodings.code);
    if (!allocations.Next() ||
        !HasText(contentBytes, contentCount, encodings.content, &allocations)) {
      return;
    }
    std::map<std::u16string, std::u16string> hints;
    std::size_t record = 0;
    for (std::size_t i = 0; i + 1 < content.size();) {
      if (content[i] != kCr || content[i + 1] != kLf) {
        ++i;
        continue;
      }
      const std::u16string text = content.substr(record, i - record);
      const std::size_t tab = text.find(kTab);
      if (tab != std::u16string::npos) {
        if (noMemory > 0) {
          ++noMemory;
        } else if (hints.count(text.substr(0, tab)) == 0) {
          if (allocations.Next()) {
            hints.emplace(text.substr(0, tab), text.substr(tab + 1));
          } else {
            ++noMemory;
          }
        }
      }
      for (i += 2; i < content.size() && (content[i] == kCr || content[i] == kLf);)
        ++i;
      record = i;
    }
    indexed = static_cast<int>(hints.size());
    indexEmpty = hints.empty() || noMemory > 0;
    if (indexEmpty) return;
    const bool bufferKept = !TakesBuffer(contentBytes, contentCount, encodings.content);
    if (((codeCount > contentCount || !bufferKept) && !allocations.Next()) ||
        !HasText(codeBytes, codeCount, encodings.code, &allocations)) {
      return;
    }
    std::size_t at = 0;
    while (at < code.size()) {
      std::u16string line;
      while (at < code.size() && line.size() < kLineBufferLength - 1) {
        if (code[at] == kCr || code[at] == kLf) {
          while (at < code.size() && (code[at] == kCr || code[at] == kLf))
            ++at;
          break;
        }
        line += code[at++];
      }
      const std::size_t tab = line.find(kTab);
      if (tab == std::u16string::npos) continue;
      const auto hint = hints.find(line.substr(0, tab));
      if (hint == hints.end()) continue;
      const std::u16string& word = hint->first;
      records += u"$kesucmd(" + word + u"," + word + u"[" + hint->second + u"])\t" + prefix +
                 line.substr(tab + 1) + suffix + u"\r\n";
      ++count;
    }
  }
};

// Checks the order and the ranges of what the engine tells, counts the outcomes, and hands
// every call on to the join report.
class CheckingObserver : public GenerationObserver {
 public:
  void OnTableLoaded(TableKind table, const TextLoad& load, const LoadedText& text) override {
    m_table = table;
    m_length = load.status == kLoadOk ? text.length : -1;
    m_lastOffset = -1;
    Require((load.status == kLoadOk) == (text.text != nullptr));
    Require((load.status == kLoadOk) == (load.failure == LoadFailure::kNone));
    const TableDecoding& decoding = load.decoding;
    if (text.text != nullptr) {
      // Every replacement is a U+FFFD of the text, the first among them.
      std::int32_t units = 0;
      for (std::int32_t i = 0; i < text.length; ++i)
        units += text.text[i] == 0xFFFD ? 1 : 0;
      Require(decoding.replacements >= 0 && decoding.replacements <= units);
      Require((decoding.replacements == 0) == (decoding.firstReplacement == -1));
      Require(decoding.firstReplacement < text.length &&
              (decoding.firstReplacement < 0 || text.text[decoding.firstReplacement] == 0xFFFD));
    }
    m_report.OnTableLoaded(table, load, text);
  }
  void OnContentRecord(std::int32_t offset, const char16_t* word, ContentRecordOutcome outcome,
                       std::int32_t winner) override {
    Require(m_table == TableKind::kContent && InText(offset) && word != nullptr);
    Require(outcome == ContentRecordOutcome::kDuplicate ? winner >= 0 && winner < offset
                                                        : winner == -1);
    // Once a record got no memory, no later record with a TAB is offered to the index.
    Require(noMemory == 0 || outcome == ContentRecordOutcome::kNoMemory ||
            outcome == ContentRecordOutcome::kWithoutTab);
    ++records;
    if (outcome == ContentRecordOutcome::kIndexed) ++indexed;
    if (outcome == ContentRecordOutcome::kDuplicate) ++duplicates;
    if (outcome == ContentRecordOutcome::kNoMemory) ++noMemory;
    if (outcome == ContentRecordOutcome::kWithoutTab) ++recordsWithoutTab;
    m_report.OnContentRecord(offset, word, outcome, winner);
  }
  void OnContentTail(std::int32_t offset, std::int32_t units) override {
    Require(m_table == TableKind::kContent && tailUnits == 0);
    Require(offset > m_lastOffset && units > 0 && offset + units <= m_length);
    tailOffset = offset;
    tailUnits = units;
    m_report.OnContentTail(offset, units);
  }
  void OnCodeLine(std::int32_t offset, const char16_t* word, CodeLineOutcome outcome,
                  bool cut) override {
    Require(m_table == TableKind::kCode && InText(offset) && word != nullptr);
    ++lines;
    if (outcome == CodeLineOutcome::kWritten) ++written;
    if (outcome == CodeLineOutcome::kWordNotFound) ++notFound;
    if (outcome == CodeLineOutcome::kWithoutTab) ++linesWithoutTab;
    if (cut) ++cutLines;
    m_report.OnCodeLine(offset, word, outcome, cut);
  }

  std::string ReportText() const { return m_report.Text("done", written); }

  // What the outcome of the generation must say: what the observer was told.
  void CheckAgrees(const GenerationOutcome& outcome) const {
    const ContentTableOutcome& content = outcome.content;
    Require(content.records == records && content.indexed == indexed &&
            content.duplicates == duplicates && content.notIndexed == noMemory &&
            content.withoutTab == recordsWithoutTab && content.tailUnits == tailUnits &&
            (tailUnits == 0 || content.tailOffset == tailOffset));
    const CodeTableOutcome& code = outcome.code;
    Require(code.lines == lines && code.written == written && code.notFound == notFound &&
            code.withoutTab == linesWithoutTab && code.cut == cutLines);
  }

  std::int32_t records = 0;
  std::int32_t indexed = 0;
  std::int32_t duplicates = 0;
  std::int32_t noMemory = 0;
  std::int32_t recordsWithoutTab = 0;
  std::int32_t tailOffset = 0;
  std::int32_t tailUnits = 0;
  std::int32_t lines = 0;
  std::int32_t written = 0;
  std::int32_t notFound = 0;
  std::int32_t linesWithoutTab = 0;
  std::int32_t cutLines = 0;

 private:
  // Within the table's text, and after the previous record or line.
  bool InText(std::int32_t offset) {
    const bool inside = offset > m_lastOffset && offset < m_length;
    m_lastOffset = offset;
    return inside;
  }

  JoinReport m_report{"content.txt", "code.txt"};
  TableKind m_table = TableKind::kContent;
  std::int32_t m_length = -1;
  std::int32_t m_lastOffset = -1;
};

// Whether the bytes of a result file are the mark and `records` in UTF-16LE.
bool HoldsRecords(const std::string& file, const std::u16string& records) {
  if (file.size() != 2 + 2 * records.size() || file.compare(0, 2, "\xFF\xFE") != 0) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const char16_t unit = records[i];
    if (static_cast<unsigned char>(file[2 + 2 * i]) != (unit & 0xFF) ||
        static_cast<unsigned char>(file[3 + 2 * i]) != unit >> 8) {
      return false;
    }
  }
  return true;
}

// The parts of two outcomes that the number of threads must not change.
bool SameLoad(const TextLoad& a, const TextLoad& b) {
  const TableDecoding& x = a.decoding;
  const TableDecoding& y = b.decoding;
  return a.status == b.status && a.failure == b.failure && a.size == b.size &&
         a.delivered == b.delivered && x.encoding == y.encoding && x.forced == y.forced &&
         x.bytes == y.bytes && x.mark == y.mark && x.markKept == y.markKept &&
         x.replacements == y.replacements && x.firstReplacement == y.firstReplacement;
}

bool SameOutcome(const GenerationOutcome& a, const GenerationOutcome& b) {
  const ContentTableOutcome& c = a.content;
  const ContentTableOutcome& d = b.content;
  const CodeTableOutcome& e = a.code;
  const CodeTableOutcome& f = b.code;
  return SameLoad(c.load, d.load) && c.records == d.records && c.indexed == d.indexed &&
         c.duplicates == d.duplicates && c.withoutTab == d.withoutTab &&
         c.notIndexed == d.notIndexed && c.firstWithoutTab == d.firstWithoutTab &&
         c.tailOffset == d.tailOffset && c.tailUnits == d.tailUnits &&
         c.tailHasLineBreak == d.tailHasLineBreak && c.tailHasLf == d.tailHasLf &&
         c.zeroUnit == d.zeroUnit &&
         e.read == f.read && (!e.read || SameLoad(e.load, f.load)) && e.lines == f.lines &&
         e.withoutTab == f.withoutTab && e.cut == f.cut && e.notFound == f.notFound &&
         e.written == f.written && e.zeroUnit == f.zeroUnit && a.result.stage == b.result.stage &&
         a.count == b.count;
}

// Allocations counted from several threads.
struct SharedAllocations {
  std::atomic<int> count{0};
  int failAt = 0;
};

bool FailOneShared(std::size_t, void* context) {
  auto* allocations = static_cast<SharedAllocations*>(context);
  return ++allocations->count != allocations->failAt;
}

// One generation as the front ends run it, each allocation of the engine put to `filter`: the
// index built, the table generated (also from an empty index, which the front ends stop at but
// the engine must take all the same), and everything released. Tells whether the index was empty.
struct Generation {
  std::u16string contentPath, codePath, resultPath, prefix, suffix;

  std::int32_t operator()(const GenerationSettings& settings, AllocationFilter filter,
                          void* context, GenerationOutcome* outcome, bool* indexEmpty) const {
    SetAllocationFilter(filter, context);
    LoadedText content;
    ContentIndex index = nullptr;
    BuildContentIndex(&content, contentPath.c_str(), &index, settings, outcome);
    *indexEmpty = index == nullptr;
    const std::int32_t count = GenerateHintTable(index, prefix.c_str(), resultPath.c_str(),
                                                 codePath.c_str(), suffix.c_str(), settings,
                                                 outcome);
    SetAllocationFilter(nullptr, nullptr);
    IndexRelease(&index);
    ReleaseLoadedText(&content);
    return count;
  }
};

std::u16string Affix(const std::uint8_t* bytes, std::size_t count) {
  std::u16string units(bytes, bytes + count);
  return units.substr(0, units.find(u'\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  std::size_t at = 6;
  auto take = [&](std::size_t wanted) {
    const std::size_t n = std::min(wanted, size - at);
    at += n;
    return n;
  };
  const std::size_t prefixCount = take(data[0] % 8);
  const std::size_t suffixCount = take(data[1] % 8);
  const std::size_t contentCount = take(data[2] | data[3] << 8);
  const std::uint8_t* prefixBytes = data + 6;
  const std::uint8_t* suffixBytes = prefixBytes + prefixCount;
  const std::uint8_t* contentBytes = suffixBytes + suffixCount;
  const std::uint8_t* codeBytes = contentBytes + contentCount;
  const std::size_t codeCount = size - at;

  const std::u16string prefix = Affix(prefixBytes, prefixCount);
  const std::u16string suffix = Affix(suffixBytes, suffixCount);
  const std::u16string contentPath = Utf16(WriteFile("content.txt", contentBytes, contentCount));
  const std::u16string codePath = Utf16(WriteFile("code.txt", codeBytes, codeCount));
  const std::string resultPath = Folder() + "/result.txt";

  const Encodings encodings{static_cast<TextEncoding>(data[5] % 6),
                            static_cast<TextEncoding>(data[5] / 6 % 6)};
  Allocations allocations;
  allocations.failAt = data[4];
  const Reference expected(contentBytes, contentCount, codeBytes, codeCount, encodings, prefix,
                           suffix, allocations);

  // A result from before, which a generation that writes nothing leaves as it was.
  static const std::uint8_t kEarlier[] = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const std::string earlier = ReadFile(WriteFile("result.txt", kEarlier, sizeof kEarlier));
  const std::set<std::string> names = FileNames();

  CheckingObserver observer;
  GenerationSettings settings;
  settings.contentEncoding = encodings.content;
  settings.codeEncoding = encodings.code;
  settings.observer = &observer;
  GenerationOutcome outcome;
  const Generation run{contentPath, codePath, Utf16(resultPath), prefix, suffix};
  bool indexEmpty = false;
  const std::int32_t count = run(settings, FailOne, &allocations, &outcome, &indexEmpty);
  Require(indexEmpty == expected.indexEmpty);

  Require(observer.indexed == expected.indexed && observer.noMemory == expected.noMemory &&
          observer.written == count);
  observer.CheckAgrees(outcome);
  Require(outcome.count == count && outcome.result.stage == ResultStage::kNone);
  const std::string report = observer.ReportText();
  Require(IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(report.data()), report.size()));

  Require(count == expected.count);
  Require(FileNames() == names);
  const std::string result = ReadFile(resultPath);
  if (expected.count == 0) {
    Require(result == earlier);
  } else {
    Require(HoldsRecords(result, expected.records));
  }

  // The same generation on two to four threads, the code table read beside the index, as
  // lantra-cli runs it: without an allocation that fails, the same file and the same outcome as
  // on one; with one, either that file or the earlier result left as it was, and never a result
  // after a record that found no memory.
  WriteFile("result.txt", kEarlier, sizeof kEarlier);
  settings.observer = nullptr;
  settings.threads = 2 + data[0] / 8 % 3;
  settings.codeTable = codePath.c_str();
  SharedAllocations shared;
  shared.failAt = data[4];
  GenerationOutcome threaded;
  const std::int32_t threadedCount =
      run(settings, FailOneShared, &shared, &threaded, &indexEmpty);
  Require(FileNames() == names && threaded.count == threadedCount);
  const std::string threadedResult = ReadFile(resultPath);
  if (allocations.failAt == 0) {
    Require(SameOutcome(outcome, threaded) && threadedResult == result);
    return 0;
  }
  Require(threaded.content.notIndexed == 0 || threadedCount == 0);
  if (threadedCount == 0) {
    Require(threadedResult == earlier);
    return 0;
  }
  const Reference whole(contentBytes, contentCount, codeBytes, codeCount, encodings, prefix,
                        suffix, Allocations{});
  Require(threadedCount == whole.count && HoldsRecords(threadedResult, whole.records));
  return 0;
}
