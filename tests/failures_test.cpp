// What the engine does when the system fails it: every allocation refused in turn, writes that
// fail part-way, tables that change or vanish while they are read, and paths that name
// something other than a readable file. Each gives its documented result and leaves a result
// file that was there as it was, and under the asan preset LeakSanitizer checks that nothing
// leaks on any of these paths.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "generation_observer.h"
#include "hint_table.h"
#include "memory.h"
#include "platform/text_conversion.h"
#include "test_files.h"
#include "text_loading.h"
#include "utf8.h"

using namespace std::literals;

namespace {

const std::string kMark = "\xFF\xFE"s;
// What a result file held before a generation that fails: it must hold it afterwards.
const std::string kEarlierResult = "an earlier result"s;

// Counted atomically: on several threads the engine allocates from each of them.
struct Allocations {
  std::atomic<int> count = 0;
  int failAt = 0;  // 0: none fails
};

bool CountOrFail(std::size_t, void* context) {
  auto* allocations = static_cast<Allocations*>(context);
  return ++allocations->count != allocations->failAt;
}

bool CountAndRefuse(std::size_t, void* context) {
  ++static_cast<Allocations*>(context)->count;
  return false;
}

// Runs `body` in a child process and returns the number it exits with, or -1 when the child
// did not end by itself. A child keeps limits and capabilities it takes away from the tests.
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) std::_Exit(body());
  int status = 0;
  if (child == -1 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One generation as a front end runs it: the index, then the hint table when the index holds
// a word, then the release of both.
struct Generation {
  bool indexEmpty = true;
  std::int32_t count = 0;
};

// On one thread unless `threads` says otherwise: the order of the allocations of several
// threads is not fixed.
Generation Generate(const std::filesystem::path& content, const std::filesystem::path& code,
                    const std::filesystem::path& result, int threads = 1) {
  LoadedText text;
  ContentIndex index = nullptr;
  GenerationSettings settings;
  settings.threads = threads;
  GenerationOutcome outcome;
  BuildContentIndex(&text, EnginePath(content).c_str(), &index, settings, &outcome);
  Generation generation{index == nullptr, 0};
  if (index != nullptr) {
    generation.count = GenerateHintTable(index, u"", EnginePath(result).c_str(),
                                         EnginePath(code).c_str(), u"", settings, &outcome);
  }
  IndexRelease(&index);
  ReleaseLoadedText(&text);
  return generation;
}

}  // namespace

TEST(AllocationFailureTest, EveryAllocationOfAGenerationFailsInTurn) {
  TempFolder folder;
  // The second record of a shares the first one's word and costs no node while a is stored.
  const auto content = folder.Write("content.txt", "a\t1\r\nb\t2\r\na\t3\r\n");
  // Longer than the content table, so that its bytes do not fit the content table's buffer.
  const auto code = folder.Write("code.txt", "a\tx\nb\ty\nno such word\tz");
  const auto result = folder.path() / "result.txt";

  Allocations counted;
  SetAllocationFilter(CountOrFail, &counted);
  const Generation whole = Generate(content, code, result);
  SetAllocationFilter(nullptr, nullptr);
  ASSERT_EQ(whole.count, 2);

  struct Case {
    const char* name;
    bool indexEmpty;
    std::u16string records;
  };
  const Case kCases[] = {
      {"the content table's bytes: load status 2, an empty index", true, u""},
      {"the content table's text of a unit a byte: the exact size still fits", false,
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
      {"the room to gather the words: inserted one after the other", false,
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
      {"the words' first chunk: inserted one after the other", false,
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
      {"the counts of the sort: inserted one after the other", false,
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
      {"the nodes at once: inserted one after the other", false,
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
      {"where the descents may begin: all of them at the root", false,
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
      {"the code table's bytes: a count of 0", false, u""},
      {"the code table's text of a unit a byte: the exact size still fits", false,
       u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
      {"none fails", false, u"$kesucmd(a,a[1])\tx\r\n$kesucmd(b,b[2])\ty\r\n"},
  };
  ASSERT_EQ(std::size(kCases), static_cast<std::size_t>(counted.count + 1))
      << "one case for every allocation of the generation, and one beyond";
  for (int failAt = 1; failAt <= counted.count + 1; ++failAt) {
    const Case& c = kCases[failAt - 1];
    SCOPED_TRACE(c.name);
    folder.Write("result.txt", kEarlierResult);
    Allocations allocations{0, failAt};
    SetAllocationFilter(CountOrFail, &allocations);
    const Generation generation = Generate(content, code, result);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_EQ(generation.indexEmpty, c.indexEmpty);
    EXPECT_EQ(generation.count, std::count(c.records.begin(), c.records.end(), u'$'));
    // A failed generation leaves the earlier result as it was.
    EXPECT_EQ(ReadBytes(result),
              c.records.empty() ? kEarlierResult : kMark + Utf16LeBytes(c.records));
    EXPECT_EQ(FileNames(folder.path()),
              (std::vector<std::string>{"code.txt", "content.txt", "result.txt"}));
  }
}

// On several threads the allocations come in no fixed order, but each one that fails still ends
// the generation whole: the exact result, or none and the earlier one kept.
TEST(AllocationFailureTest, EveryAllocationOfAGenerationOnThreadsFailsInTurn) {
  TempFolder folder;
  std::string content;
  std::string code;
  std::u16string records;
  for (int i = 0; i < 3000; ++i) {
    const std::string word = "w" + std::to_string(i);
    content += word + "\t" + std::to_string(i) + "\r\n";
    code += word + "\tc\n";
    const std::u16string w(word.begin(), word.end());
    const std::string n = std::to_string(i);
    records +=
        u"$kesucmd(" + w + u"," + w + u"[" + std::u16string(n.begin(), n.end()) + u"])\tc\r\n";
  }
  const auto contentPath = folder.Write("content.txt", content);
  const auto codePath = folder.Write("code.txt", code);
  const auto result = folder.path() / "result.txt";
  Allocations counted;
  SetAllocationFilter(CountOrFail, &counted);
  ASSERT_EQ(Generate(contentPath, codePath, result, 3).count, 3000);
  SetAllocationFilter(nullptr, nullptr);
  for (int failAt = 1; failAt <= counted.count + 3; ++failAt) {
    SCOPED_TRACE(failAt);
    folder.Write("result.txt", kEarlierResult);
    Allocations allocations{0, failAt};
    SetAllocationFilter(CountOrFail, &allocations);
    const Generation generation = Generate(contentPath, codePath, result, 3);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_TRUE(generation.count == 0 || generation.count == 3000) << generation.count;
    EXPECT_EQ(ReadBytes(result),
              generation.count == 0 ? kEarlierResult : kMark + Utf16LeBytes(records));
    EXPECT_EQ(FileNames(folder.path()),
              (std::vector<std::string>{"code.txt", "content.txt", "result.txt"}));
  }
}

TEST(AllocationFailureTest, ACodeTableThatFitsTheContentTablesBytesAsksForNoBytesOfItsOwn) {
  TempFolder folder;
  const auto content = folder.Write("content.txt", "a\t1\r\nb\t2\r\n");
  const auto code = folder.Write("code.txt", "b\ty");
  const auto result = folder.path() / "result.txt";
  struct Case {
    const char* name;
    int failAt;
    std::int32_t count;
  };
  // The content table's bytes, its text, the room to gather its words, a chunk of them, the
  // counts of their sort, their nodes and where descents into them may begin, then the code
  // table's text. A text of a unit a byte that finds no memory is asked for again at its exact
  // size.
  const Case kCases[] = {{"none fails", 0, 1}, {"the code table's text, then at its size", 8, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Allocations allocations{0, c.failAt};
    SetAllocationFilter(CountOrFail, &allocations);
    const Generation generation = Generate(content, code, result);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_EQ(generation.count, c.count);
    EXPECT_EQ(allocations.count, c.failAt == 0 ? 8 : 9);
    // No result is written when none can be made.
    EXPECT_EQ(std::filesystem::exists(result), c.count != 0);
    if (c.count != 0) {
      EXPECT_EQ(ReadBytes(result), kMark + Utf16LeBytes(u"$kesucmd(b,b[2])\ty\r\n"));
    }
    std::filesystem::remove(result);
  }
}

TEST(AllocationFailureTest, EveryDecodingPathGivesStatus2WithoutMemoryForItsText) {
  struct Case {
    const char* name;
    std::string bytes;
    // Bytes of 0x80 or more without a mark, and UTF-8 after one, ask for a text of a unit a byte
    // first, for well-formed UTF-8; every conversion then asks for one of a unit a byte, and
    // without memory for that, for one of the exact size.
    int asked;
  };
  const Case kCases[] = {
      {"empty", ""s, 2},
      {"utf-8 after a mark", "\xEF\xBB\xBF\x61"s, 3},
      {"utf-16le", "\xFF\xFE\x61\0"s, 1},
      {"utf-16be", "\xFE\xFF\0\x61"s, 1},
      {"utf-8 without a mark", "\xE4\xB8\xAD"s, 3},
      {"malformed utf-8 that passes the test", "\xC0\x80"s, 3},
      {"ansi", "\xD6\xD0"s, 3},
      {"7-bit ansi", "\x61"s, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Allocations allocations{0, 0};
    SetAllocationFilter(CountAndRefuse, &allocations);
    LoadedText text{reinterpret_cast<char16_t*>(1), 7};  // must be overwritten
    const int status = DecodeText(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                  static_cast<std::int32_t>(c.bytes.size()), &text);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_EQ(status, kLoadNoMemory);
    EXPECT_EQ(text.text, nullptr);
    EXPECT_EQ(text.length, 0);
    EXPECT_EQ(allocations.count, c.asked);
  }
}

namespace {

// An index of one word whose record in the result file has a hint of `hintUnits` units.
struct LargeOutput {
  explicit LargeOutput(std::size_t units, int lineCount = 1)
      : hintUnits(units),
        lines(lineCount),
        content(folder.Write("content.txt", "w\t" + std::string(units, 'h') + "\r\n")),
        code(folder.Write("code.txt", CodeLines(lineCount))) {
    BuildContentIndex(&text, EnginePath(content).c_str(), &index);
  }
  ~LargeOutput() {
    IndexRelease(&index);
    ReleaseLoadedText(&text);
  }
  static std::string CodeLines(int lines) {
    std::string code;
    for (int i = 0; i < lines; ++i) code += "w\tc\n";
    return code;
  }
  // The size of the whole result file: the mark and a record for each line.
  std::size_t Bytes() const {
    return kMark.size() + 2 * lines * (u"$kesucmd(w,w[])\tc\r\n"s.size() + hintUnits);
  }
  std::int32_t GenerateInto(const std::filesystem::path& result) const {
    return GenerateHintTable(index, u"", EnginePath(result).c_str(), EnginePath(code).c_str(), u"");
  }
  std::int32_t GenerateInto(const std::filesystem::path& result, const GenerationSettings& settings,
                            GenerationOutcome* outcome) const {
    return GenerateHintTable(index, u"", EnginePath(result).c_str(), EnginePath(code).c_str(), u"",
                             settings, outcome);
  }

  std::size_t hintUnits;
  int lines;
  TempFolder folder;
  std::filesystem::path content;
  std::filesystem::path code;
  LoadedText text;
  ContentIndex index = nullptr;
};

}  // namespace

TEST(WriteFailureTest, AFileSizeLimitAnywhereInTheOutputGivesACountOf0AndKeepsTheEarlierResult) {
  struct Case {
    const char* name;
    std::size_t hintUnits;
    int lines;
    long limit;  // bytes; 0 or less: the result's size plus this
    int count;
  };
  // The output goes out through a buffer of 1 MiB: small results in the closing flush, large
  // ones in flushes on the way.
  const Case kCases[] = {
      {"not even the mark fits", 10, 1, 1, 0},
      {"the closing flush is cut", 1000, 1, 1000, 0},
      {"the closing flush misses one byte", 1000, 1, -1, 0},
      {"a flush on the way is cut", 1500000, 1, 600000, 0},
      {"the flush after a full buffer is cut", 1500000, 1, 2000000, 0},
      {"records that the threads write as they pile up are cut", 100000, 40, 3000000, 0},
      {"a result that fits the limit exactly", 1500000, 1, 0, 1},
      {"records written as they pile up fit the limit exactly", 100000, 40, 0, 40},
  };
  for (const Case& c : kCases) {
    for (const int threads : {1, 2}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(threads);
      const LargeOutput output(c.hintUnits, c.lines);
      const auto result = output.folder.Write("result.txt", kEarlierResult);
      const auto limit = static_cast<rlim_t>(c.limit > 0 ? c.limit : output.Bytes() + c.limit);
      ASSERT_TRUE(c.count > 0 || limit < output.Bytes());
      const int count = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        GenerationSettings settings;
        settings.threads = threads;
        GenerationOutcome outcome;
        const int generated = output.GenerateInto(result, settings, &outcome);
        // Wherever the limit cuts, even in the flush that comes last, a write failed: the
        // renaming never began.
        if (generated == 0 && (outcome.result.stage != ResultStage::kWrite ||
                               outcome.result.file.systemError != EFBIG ||
                               !outcome.result.replacing)) {
          return 98;
        }
        return generated;
      });
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(c.count == 0 ? ReadBytes(result).size() : std::filesystem::file_size(result),
                c.count == 0 ? kEarlierResult.size() : output.Bytes());
      if (c.count == 0) {
        EXPECT_EQ(ReadBytes(result), kEarlierResult);
      }
      EXPECT_EQ(FileNames(output.folder.path()),
                (std::vector<std::string>{"code.txt", "content.txt", "result.txt"}));
    }
  }
}

namespace {

class LineCounter : public GenerationObserver {
 public:
  void OnCodeLine(std::int32_t, const char16_t*, CodeLineOutcome, bool) override { ++lines; }
  int lines = 0;
};

}  // namespace

// A write that failed ends the generation: the records after it would go nowhere, and a long
// hint joined many times would be formatted unit by unit for nothing.
TEST(WriteFailureTest, AFailedWriteEndsTheGeneration) {
  const LargeOutput output(1500000);  // 3 MB a record: the first flush is within the first one
  std::string code;
  for (int i = 0; i < 200; ++i)
    code += "w\tc\n";
  output.folder.Write("code.txt", code);
  const auto result = output.folder.path() / "result.txt";
  const int told = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &rl);
    LineCounter counter;
    GenerationSettings settings;
    settings.observer = &counter;
    GenerationOutcome outcome;
    GenerateHintTable(output.index, u"", EnginePath(result).c_str(),
                      EnginePath(output.code).c_str(), u"", settings, &outcome);
    // No file was at the path: none is said to stay as it was.
    if (outcome.count != 0 || outcome.result.stage != ResultStage::kWrite ||
        outcome.result.file.systemError != EFBIG || outcome.result.replacing) {
      return 99;
    }
    return counter.lines;
  });
  EXPECT_EQ(told, 1) << "lines told after the write failed";
  EXPECT_FALSE(std::filesystem::exists(result));
}

TEST(WriteFailureTest, AFullFileSystemGivesACountOf0AndKeepsTheEarlierResult) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  struct Case {
    const char* name;
    std::size_t hintUnits;
    int count;
  };
  const Case kCases[] = {
      {"the closing flush meets a full disk", 100000, 0},
      {"a flush on the way meets a full disk", 1500000, 0},
      {"a result that fits", 1000, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const LargeOutput output(c.hintUnits);
    const auto disk = output.folder.path() / "disk";
    std::filesystem::create_directory(disk);
    // A file system of 64 KiB in a mount namespace of the child's own, gone with the child.
    const int count = InChild([&] {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        return 77;
      }
      const auto result = disk / "result.txt";
      if (std::FILE* earlier = std::fopen(result.c_str(), "wb")) {
        std::fputs(kEarlierResult.c_str(), earlier);
        std::fclose(earlier);
      }
      const int generated = output.GenerateInto(result);
      // The earlier result stands after a failure, and nothing else is left in the folder.
      if (generated == 0 && ReadBytes(result) != kEarlierResult) return 98;
      if (FileNames(disk) != std::vector<std::string>{"result.txt"}) return 97;
      return generated;
    });
    if (count == 77) GTEST_SKIP() << "this system does not let the test mount a tmpfs";
    EXPECT_EQ(count, c.count);
  }
}

// A network or quota-limited file system may tell a failed write only when the file is closed.
// While `g_closeError` is set, closing a file of the result's temporary name closes it and then
// fails with that error, as such a file system does.
namespace {
int g_closeError = 0;
}  // namespace

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  char name[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const bool temporary = g_closeError != 0 && readlink(link.c_str(), name, sizeof name - 1) > 0 &&
                         std::string(name).find("/.lantra-") != std::string::npos;
  const int closed = next(fd);
  if (!temporary || closed != 0) return closed;
  errno = g_closeError;
  return -1;
}

TEST(WriteFailureTest, AFileNotKeptWhenItIsClosedIsAFailedWriteAndKeepsTheEarlierResult) {
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier);
    const LargeOutput output(1000);
    const auto result = output.folder.path() / "result.txt";
    if (earlier) output.folder.Write("result.txt", kEarlierResult);
    GenerationOutcome outcome;
    g_closeError = EDQUOT;
    const std::int32_t count = output.GenerateInto(result, GenerationSettings{}, &outcome);
    g_closeError = 0;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(outcome.result.stage, ResultStage::kWrite);
    EXPECT_EQ(outcome.result.file.systemError, EDQUOT);
    EXPECT_EQ(outcome.result.replacing, earlier);
    const std::vector<std::string> tables = {"code.txt", "content.txt"};
    const std::vector<std::string> withResult = {"code.txt", "content.txt", "result.txt"};
    EXPECT_EQ(FileNames(output.folder.path()), earlier ? withResult : tables);
    if (earlier) {
      EXPECT_EQ(ReadBytes(result), kEarlierResult);
    }
  }
}

namespace {

// Changes the file at the moment LoadTextFile asks for the buffer of its bytes: after it has
// opened the file and taken its size, before it reads.
struct Change {
  std::function<void()> action;
  bool done = false;
};

bool ChangeBeforeReading(std::size_t, void* context) {
  auto* change = static_cast<Change*>(context);
  if (!change->done) change->action();
  change->done = true;
  return true;
}

// A change made once an allocation of `bytes` is asked for: a moment of the loading that this
// allocation marks.
struct ChangeAtAllocation {
  Change change;
  std::uintmax_t bytes;
};

bool ChangeAtAllocationOf(std::size_t bytes, void* context) {
  auto* at = static_cast<ChangeAtAllocation*>(context);
  return bytes != at->bytes || ChangeBeforeReading(bytes, &at->change);
}

}  // namespace

TEST(ChangingTableTest, ATableThatChangesWhileItIsLoadedGivesWhatTheReadDelivered) {
  TempFolder folder;
  const auto path = folder.path() / "table.txt";
  auto resize = [&](std::uintmax_t size) {
    return [&, size] { std::filesystem::resize_file(path, size); };
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void()> action;
    std::u16string text;
  };
  const Case kCases[] = {
      {"cut shorter", "abcdef", resize(3), u"abc"},
      {"cut to nothing", "abcdef", resize(0), u""},
      {"utf-16 cut to an odd byte",
       "\xFF\xFE"
       "a\0b\0"s,
       resize(5), u"ab"},
      {"grown: only the size taken is read", "abc", [&] { folder.Write("table.txt", "abcdef"); },
       u"abc"},
      {"removed: the open file is still read", "abc", [&] { std::filesystem::remove(path); },
       u"abc"},
      {"replaced: the open file is still read", "abc",
       [&] { std::filesystem::rename(folder.Write("other.txt", "xyz"), path); }, u"abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    folder.Write("table.txt", c.bytes);
    Change change{c.action};
    SetAllocationFilter(ChangeBeforeReading, &change);
    LoadedText text;
    const int status = LoadTextFile(EnginePath(path).c_str(), &text);
    SetAllocationFilter(nullptr, nullptr);
    ASSERT_TRUE(change.done);
    ASSERT_EQ(status, kLoadOk);
    EXPECT_EQ(std::u16string(text.text, static_cast<std::size_t>(text.length)), c.text);
    EXPECT_EQ(text.text[text.length], u'\0');
    ReleaseLoadedText(&text);
  }
}

namespace {

// Makes the reads of the open file at `path` fail, as a disk or a network share that gives up
// half way makes them: its descriptor is replaced by a folder's, whose reads fail with EISDIR.
std::function<void()> FailReadsOf(const std::filesystem::path& path) {
  return [path] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
      const int folder = open("/", O_RDONLY | O_DIRECTORY);
      dup2(folder, std::stoi(entry.path().filename()));
      close(folder);
    }
  };
}

}  // namespace

// A read that fails is no end of the table: what was read would be taken for the whole table,
// records and lines lost without a word. The load fails with the system's reason, and so does
// the generation, on one thread and on several.
TEST(ChangingTableTest, AReadThatFailsFailsTheLoadAndTheGeneration) {
  TempFolder folder;
  const auto content = folder.Write("content.txt", "a\t1\r\nb\t2\r\n");
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "a\tx\nb\ty\n";
  const auto code = folder.Write("code.txt", lines);
  {
    Change change{FailReadsOf(code)};
    SetAllocationFilter(ChangeBeforeReading, &change);
    ReadBuffer buffer;
    LoadedText text;
    TextLoad load;
    const int status = LoadTextFile(EnginePath(code).c_str(), TextEncoding::kAuto, &buffer,
                                    &text, &load);
    SetAllocationFilter(nullptr, nullptr);
    ReleaseReadBuffer(&buffer);
    ASSERT_TRUE(change.done);
    EXPECT_EQ(status, kLoadCannotOpen);
    EXPECT_EQ(load.failure, LoadFailure::kRead);
    EXPECT_EQ(load.systemError, EISDIR);
    EXPECT_EQ(text.text, nullptr);
  }
  const auto result = folder.path() / "result.txt";
  for (const bool contentFails : {true, false}) {
    for (const int threads : {1, 2}) {
      SCOPED_TRACE(contentFails ? "content table" : "code table");
      SCOPED_TRACE(threads);
      const std::u16string codePath = EnginePath(code);
      GenerationSettings settings;
      settings.threads = threads;
      settings.codeTable = codePath.c_str();
      GenerationOutcome outcome;
      LoadedText text;
      ContentIndex index = nullptr;
      // The reads fail once the buffer for the table's bytes, and the two zero bytes behind
      // them, is taken; the code table is the larger, so that its bytes need a buffer of their own.
      const auto failing = contentFails ? content : code;
      ChangeAtAllocation filter{{FailReadsOf(failing)}, std::filesystem::file_size(failing) + 2};
      SetAllocationFilter(ChangeAtAllocationOf, &filter);
      BuildContentIndex(&text, EnginePath(content).c_str(), &index, settings, &outcome);
      const std::int32_t count =
          index == nullptr ? 0
                           : GenerateHintTable(index, u"", EnginePath(result).c_str(),
                                               codePath.c_str(), u"", settings, &outcome);
      SetAllocationFilter(nullptr, nullptr);
      IndexRelease(&index);
      ReleaseLoadedText(&text);
      EXPECT_TRUE(filter.change.done);
      EXPECT_EQ(count, 0);
      const TextLoad& load = contentFails ? outcome.content.load : outcome.code.load;
      EXPECT_EQ(load.failure, LoadFailure::kRead);
      EXPECT_EQ(load.systemError, EISDIR);
      EXPECT_FALSE(std::filesystem::exists(result));
    }
  }
}

// With a second core the content table is decoded while the rest of it is read: a read that
// fails then still fails the load, with no text and no index, and a table that shrinks gives
// the records of the bytes it still had, as on one thread.
TEST(ChangingTableTest, AContentTableDecodedAsItIsReadFailsOrShrinksAsOnOneThread) {
  TempFolder folder;
  std::string bytes;
  std::size_t kept = 0;  // the bytes of the first 30,000 records
  for (int i = 0; i < 60000; ++i) {
    bytes += "词" + std::to_string(i) + "\t提示\r\n";
    if (i == 29999) kept = bytes.size();
  }
  const auto content = folder.Write("content.txt", bytes);
  struct Case {
    const char* name;
    std::function<void()> action;
    bool fails;
  };
  const Case kCases[] = {
      {"a read fails", FailReadsOf(content), true},
      {"the table shrinks", [&] { std::filesystem::resize_file(content, kept); }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    folder.Write("content.txt", bytes);
    GenerationSettings settings;
    settings.threads = 2;
    GenerationOutcome outcome;
    LoadedText text;
    ContentIndex index = nullptr;
    // The decoding's text, of a unit a byte and a zero unit, is taken once the first bytes are
    // read; the rest of the reading comes after it.
    ChangeAtAllocation filter{{c.action}, (bytes.size() + 1) * sizeof(char16_t)};
    SetAllocationFilter(ChangeAtAllocationOf, &filter);
    BuildContentIndex(&text, EnginePath(content).c_str(), &index, settings, &outcome);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_TRUE(filter.change.done);
    const TextLoad& load = outcome.content.load;
    if (c.fails) {
      EXPECT_EQ(load.failure, LoadFailure::kRead);
      EXPECT_EQ(load.systemError, EISDIR);
      EXPECT_EQ(text.text, nullptr);
      EXPECT_EQ(index, nullptr);
    } else {
      EXPECT_EQ(load.status, kLoadOk);
      EXPECT_EQ(load.delivered, static_cast<std::int64_t>(kept));
      EXPECT_EQ(load.decoding.bytes, static_cast<std::int32_t>(kept));
      EXPECT_EQ(outcome.content.records, 30000);
      EXPECT_EQ(outcome.content.indexed, 30000);
      EXPECT_NE(IndexFind(index, u"词29999"), nullptr);
    }
    IndexRelease(&index);
    ReleaseLoadedText(&text);
  }
}

TEST(ChangingTableTest, ACodeTableRemovedAfterTheIndexGivesACountOf0) {
  TempFolder folder;
  const auto content = folder.Write("content.txt", "a\t1\r\n");
  const auto code = folder.Write("code.txt", "a\tx");
  LoadedText text;
  ContentIndex index = nullptr;
  BuildContentIndex(&text, EnginePath(content).c_str(), &index);
  std::filesystem::remove(content);  // the index lives on in memory
  std::filesystem::remove(code);
  const auto result = folder.path() / "result.txt";
  EXPECT_EQ(
      GenerateHintTable(index, u"", EnginePath(result).c_str(), EnginePath(code).c_str(), u""), 0);
  EXPECT_FALSE(std::filesystem::exists(result));
  folder.Write("code.txt", "a\tx");
  EXPECT_EQ(
      GenerateHintTable(index, u"", EnginePath(result).c_str(), EnginePath(code).c_str(), u""), 1);
  IndexRelease(&index);
  ReleaseLoadedText(&text);
}

namespace {

// Root reads any file whatever its mode bits; without these two capabilities it is held to
// them like everybody else. Returns false when they cannot be dropped.
bool DropFileAccessOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned mask = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH;
  data[0].effective &= ~mask;
  data[0].permitted &= ~mask;
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

TEST(UnusablePathTest, EachTableAndResultPathGivesItsDocumentedResult) {
  TempFolder folder;
  const auto content = folder.Write("content.txt", "a\t1\r\n");
  const auto code = folder.Write("code.txt", "a\tx");
  const auto unreadable = folder.Write("unreadable.txt", "a\t1\r\n");
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto missing = folder.path() / "missing.txt";
  const auto result = folder.path() / "result.txt";
  // A failed generation writes no result at all, whatever stopped it.
  enum Outcome { kEmptyIndex, kCodeNotRead, kNoResult, kOneRecord };
  struct Case {
    const char* name;
    std::filesystem::path content, code, result;
    Outcome outcome;
  };
  const Case kCases[] = {
      {"content table missing", missing, code, result, kEmptyIndex},
      {"content table is a folder", folder.path(), code, result, kEmptyIndex},
      {"content table is unreadable", unreadable, code, result, kEmptyIndex},
      {"content table is a fifo", fifo, code, result, kEmptyIndex},
      {"content table is a device", "/dev/zero", code, result, kEmptyIndex},
      {"code table missing", content, missing, result, kCodeNotRead},
      {"code table is a folder", content, folder.path(), result, kCodeNotRead},
      {"code table is unreadable", content, unreadable, result, kCodeNotRead},
      {"code table is a fifo", content, fifo, result, kCodeNotRead},
      {"result folder missing", content, code, folder.path() / "none" / "result.txt", kNoResult},
      {"result is a folder", content, code, folder.path(), kNoResult},
      {"result is a device", content, code, "/dev/full", kNoResult},
      {"all usable", content, code, result, kOneRecord},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(result);
    // In a child without the right to override file modes, so that root too finds the
    // unreadable file unreadable.
    const int outcome = InChild([&]() -> int {
      if (!DropFileAccessOverride() || open(unreadable.c_str(), O_RDONLY) >= 0) return 77;
      LoadedText text;
      ContentIndex index = nullptr;
      GenerationOutcome told;
      BuildContentIndex(&text, EnginePath(c.content).c_str(), &index, {}, &told);
      const bool indexEmpty = index == nullptr;
      if (!indexEmpty) {
        GenerateHintTable(index, u"", EnginePath(c.result).c_str(), EnginePath(c.code).c_str(), u"",
                          {}, &told);
      }
      IndexRelease(&index);
      ReleaseLoadedText(&text);
      if (indexEmpty) return kEmptyIndex;
      if (told.count == 1) return kOneRecord;
      if (told.count != 0) return 99;
      if (c.result == result && std::filesystem::exists(result)) return 98;
      return told.code.read ? kCodeNotRead : kNoResult;
    });
    if (outcome == 77) GTEST_SKIP() << "cannot make a file unreadable to this process";
    EXPECT_EQ(outcome, c.outcome);
  }
}

namespace {

// Records every allocation asked for, and refuses it.
bool RecordAndRefuse(std::size_t bytes, void* context) {
  static_cast<std::vector<std::size_t>*>(context)->push_back(bytes);
  return false;
}

}  // namespace

// The largest table is 2^31 - 3 bytes: its count and the two zero bytes behind it fit in a
// signed 32-bit number. Sparse files hold the sizes without the disk, and a filter that refuses
// every allocation tells what the load asked for, without 2 GiB of memory.
TEST(TableSizeTest, TablesUpTo2GiBLess3BytesAreReadAndLargerOnesRefused) {
  TempFolder folder;
  const auto path = folder.path() / "large.txt";
  for (std::int64_t size = 2147483639; size <= 2147483649; ++size) {
    SCOPED_TRACE(size);
    {
      std::FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fclose(file);
    }
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    std::vector<std::size_t> asked;
    SetAllocationFilter(RecordAndRefuse, &asked);
    LoadedText text;
    ReadBuffer buffer;
    TextLoad load;
    const int status =
        LoadTextFile(EnginePath(path).c_str(), TextEncoding::kAuto, &buffer, &text, &load);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_EQ(status, kLoadNoMemory);
    EXPECT_EQ(load.size, size);
    EXPECT_EQ(text.text, nullptr);
    if (size <= 2147483645) {
      EXPECT_EQ(load.failure, LoadFailure::kNoMemory);
      EXPECT_EQ(asked, std::vector<std::size_t>{static_cast<std::size_t>(size) + 2});
    } else {
      EXPECT_EQ(load.failure, LoadFailure::kTooLarge);
      EXPECT_TRUE(asked.empty());
    }
  }
}

namespace {

// `count` bytes of zeros that end right before a page that cannot be read: a loop that reads
// past its count faults. The zeros are the system's shared zero page, so 2 GiB of them cost
// no memory.
class BytesBeforeAGuardPage {
 public:
  explicit BytesBeforeAGuardPage(std::int32_t count) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t span = (static_cast<std::size_t>(count) + page - 1) / page * page;
    m_size = span + page;
    void* base =
        mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    m_base = static_cast<unsigned char*>(base);
    mprotect(m_base + span, page, PROT_NONE);
    bytes = m_base + span - static_cast<std::size_t>(count);
  }
  ~BytesBeforeAGuardPage() {
    if (m_base != nullptr) munmap(m_base, m_size);
  }
  BytesBeforeAGuardPage(const BytesBeforeAGuardPage&) = delete;
  BytesBeforeAGuardPage& operator=(const BytesBeforeAGuardPage&) = delete;

  const unsigned char* bytes = nullptr;  // null when the mapping failed

 private:
  unsigned char* m_base = nullptr;
  std::size_t m_size = 0;
};

}  // namespace

// The fast loops take eight bytes at a time while eight remain; near the largest count a test
// written as `i + 8 <= count` overflows and reads on past the end.
TEST(TableSizeTest, TheDecodersReadNothingBeyondTheLargestCount) {
  constexpr std::int32_t kCount = 2147483645;
  const BytesBeforeAGuardPage zeros(kCount);
  if (zeros.bytes == nullptr) GTEST_SKIP() << "cannot map 2 GiB of address space";
  struct Case {
    const char* name;
    std::function<std::int64_t()> run;
    std::int64_t expected;
  };
  const Case kCases[] = {
      {"the utf-8 test", [&] { return std::int64_t{IsUtf8Text(zeros.bytes, kCount)}; }, 0},
      {"the utf-8 decoder, counting",
       [&] { return std::int64_t{DecodeUtf8(zeros.bytes, kCount, nullptr, 0).length}; }, kCount},
      {"the ansi conversion, counting",
       [&] {
         return std::int64_t{
             MultiByteToUtf16(kCodePageAnsi, zeros.bytes, kCount, nullptr, 0).length};
       },
       kCount},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // In a child: a read past the end ends it with SIGSEGV rather than the tests.
    const int ended = InChild([&] { return c.run() == c.expected ? 0 : 1; });
    EXPECT_EQ(ended, 0) << "-1: the loop read past its count";
  }
}
