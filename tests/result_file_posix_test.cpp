// The result file on POSIX systems: a write that fails part-way, the shared temporary folder's
// dangers (links, other users' files), the file's permissions, and TMPDIR as the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "generation.h"
#include "hint_table.h"
#include "hint_table_fixture.h"
#include "test_files.h"

namespace {

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out += static_cast<char>(unit);  // for 7-bit texts only
  return out;
}

}  // namespace

TEST_F(HintTableTest, AFailedWriteIsNotASuccess) {
  Run("a\t1\r\n", "a\tx", u"", u"");
  const std::string hint(300000, 'h');  // about 600 KB of output per record
  m_folder.Write("big.txt", "a\t" + hint + "\r\n");
  IndexRelease(&m_index);
  ReleaseLoadedText(&m_content);
  BuildContentIndex(&m_content, EnginePath(m_folder.path() / "big.txt").c_str(), &m_index);
  const auto code = EnginePath(m_folder.Write("code.txt", "a\tx\na\ty\na\tz\n"));
  const auto result = Result();
  // A child process with a file size limit: the writes fail part-way as on a full disk.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::int32_t count =
        GenerateHintTable(m_index, u"", result.c_str(), code.c_str(), u"");
    std::_Exit(count == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a partly written result was counted";
  EXPECT_EQ(Generate("a\tx").count, 1) << "without the limit the same index generates";
}

namespace {

// Runs one generation into `result` with `access`, the index built from `content`.
GenerationOutcome GenerateInto(const std::filesystem::path& content,
                               const std::filesystem::path& code,
                               const std::filesystem::path& result,
                               ReplacementAccess access = kOwnerOnlyAccess) {
  LoadedText text;
  ContentIndex index = nullptr;
  GenerationOutcome outcome;
  GenerationSettings settings;
  settings.result = access;
  BuildContentIndex(&text, EnginePath(content).c_str(), &index, settings, &outcome);
  if (index != nullptr) {
    GenerateHintTable(index, u"", EnginePath(result).c_str(), EnginePath(code).c_str(), u"",
                      settings, &outcome);
  }
  IndexRelease(&index);
  ReleaseLoadedText(&text);
  return outcome;
}

const std::string kRecord = Utf16LeBytes(u"$kesucmd(a,a[1])\tx\r\n");

}  // namespace

// What may stand at the result's path in a folder that every user shares, and what becomes of
// it: the result replaces the user's own regular file, and nothing else.
TEST(ResultReplacementTest, ReplacesOnlyTheUsersOwnRegularFile) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> plant;  // what stands at result.txt beforehand
    ResultStage stage;
    FileProblem problem;
    std::vector<std::string> names;  // the folder afterwards
  };
  const std::vector<std::string> kUsual = {"code.txt", "content.txt", "result.txt"};
  const std::vector<std::string> kWithTarget = {"code.txt", "content.txt", "result.txt",
                                                "target.txt"};
  const Case kCases[] = {
      {"nothing", [](const TempFolder&) {}, ResultStage::kNone, FileProblem::kNone, kUsual},
      {"an earlier result", [](const TempFolder& f) { f.Write("result.txt", "old"); },
       ResultStage::kNone, FileProblem::kNone, kUsual},
      {"a symbolic link to the user's file",
       [](const TempFolder& f) {
         std::filesystem::create_symlink(f.Write("target.txt", "keep"), f.path() / "result.txt");
       },
       ResultStage::kCreate, FileProblem::kSymbolicLink, kWithTarget},
      {"a dangling symbolic link",
       [](const TempFolder& f) {
         std::filesystem::create_symlink(f.path() / "target.txt", f.path() / "result.txt");
       },
       ResultStage::kCreate, FileProblem::kSymbolicLink, kUsual},
      {"a hard link to another file: the link is replaced, the file stays",
       [](const TempFolder& f) {
         std::filesystem::create_hard_link(f.Write("target.txt", "keep"), f.path() / "result.txt");
       },
       ResultStage::kNone, FileProblem::kNone, kWithTarget},
      {"the user's own file, made read-only",
       [](const TempFolder& f) { chmod(f.Write("result.txt", "keep").c_str(), 0444); },
       ResultStage::kCreate, FileProblem::kReadOnly, kUsual},
      {"a folder", [](const TempFolder& f) { std::filesystem::create_directory(f.path() / "result.txt"); },
       ResultStage::kCreate, FileProblem::kFolder, kUsual},
      {"a fifo", [](const TempFolder& f) { mkfifo((f.path() / "result.txt").c_str(), 0600); },
       ResultStage::kCreate, FileProblem::kNotRegularFile, kUsual},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto content = folder.Write("content.txt", "a\t1\r\n");
    const auto code = folder.Write("code.txt", "a\tx");
    c.plant(folder);
    const GenerationOutcome outcome = GenerateInto(content, code, folder.path() / "result.txt");
    EXPECT_EQ(outcome.result.stage, c.stage);
    EXPECT_EQ(outcome.result.file.problem, c.problem);
    EXPECT_EQ(outcome.count, c.stage == ResultStage::kNone ? 1 : 0);
    EXPECT_EQ(FileNames(folder.path()), c.names) << "no temporary file is left behind";
    if (c.stage == ResultStage::kNone) {
      EXPECT_EQ(ReadBytes(folder.path() / "result.txt"), kMark + kRecord);
    }
    if (std::filesystem::exists(folder.path() / "target.txt")) {
      EXPECT_EQ(ReadBytes(folder.path() / "target.txt"), "keep");
    }
  }
}

// Tested for every user through the seam: the run takes itself for another user than the
// file's owner. Whatever another user put at the path, a folder or a link too, its owner is the
// one to ask, and the cause says who.
TEST(ResultReplacementTest, NeverReplacesAnotherUsersFileAndSaysWhose) {
  const std::pair<const char*, std::function<void(const std::filesystem::path&)>> kTheirs[] = {
      {"a file", [](const std::filesystem::path& at) { std::ofstream(at) << "theirs"; }},
      {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
      {"a symbolic link",
       [](const std::filesystem::path& at) { std::filesystem::create_symlink("theirs.txt", at); }},
  };
  for (const auto& [name, plant] : kTheirs) {
    SCOPED_TRACE(name);
    TempFolder folder;
    const auto content = folder.Write("content.txt", "a\t1\r\n");
    const auto code = folder.Write("code.txt", "a\tx");
    const auto result = folder.path() / "result.txt";
    plant(result);
    SetReplacingUserForTests(static_cast<std::int64_t>(geteuid()) + 1);
    const GenerationOutcome outcome = GenerateInto(content, code, result);
    SetReplacingUserForTests(-1);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_EQ(outcome.result.stage, ResultStage::kCreate);
    EXPECT_EQ(outcome.result.file.problem, FileProblem::kOtherOwner);
    EXPECT_EQ(outcome.result.file.owner, geteuid());
    EXPECT_EQ(FileNames(folder.path()),
              (std::vector<std::string>{"code.txt", "content.txt", "result.txt"}));
  }
  // As the file's owner the same run replaces it.
  TempFolder folder;
  const auto result = folder.Write("result.txt", "theirs");
  EXPECT_EQ(GenerateInto(folder.Write("content.txt", "a\t1\r\n"), folder.Write("code.txt", "a\tx"),
                         result)
                .count,
            1);
}

// In a folder that every user may write to without the sticky bit, another user may put a file
// or a link at the destination while the replacement is written: it is checked again before the
// renaming. The run takes itself for another user through the seam.
TEST(ResultReplacementTest, WhatTookTheNameMeanwhileIsCheckedAgain) {
  struct Case {
    const char* name;
    bool earlier;  // the user's file is at the destination when the replacement is begun
    std::function<void(const std::filesystem::path&)> plant;
    bool otherUser;
    FileProblem problem;  // kNone: the replacement takes the name
  };
  const auto file = [](const std::filesystem::path& at) {
    std::filesystem::remove(at);
    std::ofstream(at, std::ios::binary) << "planted";
  };
  const auto link = [](const std::filesystem::path& at) {
    std::filesystem::remove(at);
    std::filesystem::create_symlink(at.parent_path() / "target.txt", at);
  };
  const Case kCases[] = {
      {"another user's file where there was none", false, file, true, FileProblem::kOtherOwner},
      {"another user's file in place of the user's", true, file, true, FileProblem::kOtherOwner},
      {"a symbolic link where there was none", false, link, false, FileProblem::kSymbolicLink},
      {"the user's own file, made by another run", false, file, false, FileProblem::kNone},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::filesystem::path destination = folder.path() / "result.txt";
    if (c.earlier) folder.Write("result.txt", "earlier");
    const std::u16string path = EnginePath(destination);
    Replacement replacement;
    FileStatus status;
    ASSERT_EQ(BeginReplacement(path.c_str(), kUsualAccess, &replacement, &status), 1);
    int error = 0;
    ASSERT_EQ(WriteToReplacement(&replacement, "new", 3, &error), 1);
    c.plant(destination);
    if (c.otherUser) SetReplacingUserForTests(static_cast<std::int64_t>(geteuid()) + 1);
    const int committed = CommitReplacement(&replacement, &status);
    SetReplacingUserForTests(-1);
    EXPECT_EQ(committed, c.problem == FileProblem::kNone ? 1 : 0);
    EXPECT_EQ(status.problem, c.problem);
    if (c.problem == FileProblem::kSymbolicLink) {
      EXPECT_TRUE(std::filesystem::is_symlink(destination));
      EXPECT_FALSE(std::filesystem::exists(folder.path() / "target.txt"));
    } else {
      EXPECT_EQ(ReadBytes(destination), c.problem == FileProblem::kNone ? "new" : "planted");
    }
    EXPECT_EQ(FileNames(folder.path()), std::vector<std::string>{"result.txt"})
        << "no temporary file is left behind";
  }
}

TEST(ResultReplacementTest, NeverReplacesATable) {
  TempFolder folder;
  const std::string contentBytes = "a\t1\r\n";
  const std::string codeBytes = "a\tx";
  const auto content = folder.Write("content.txt", contentBytes);
  const auto code = folder.Write("code.txt", codeBytes);
  std::filesystem::create_hard_link(code, folder.path() / "code link.txt");
  struct Case {
    const char* name;
    std::filesystem::path result;
    ResultStage stage;
  };
  const Case kCases[] = {
      {"the content table", content, ResultStage::kSameAsContent},
      {"the content table, spelt otherwise", folder.path() / "." / "content.txt",
       ResultStage::kSameAsContent},
      {"the code table", code, ResultStage::kSameAsCode},
      {"a hard link to the code table", folder.path() / "code link.txt", ResultStage::kSameAsCode},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const GenerationOutcome outcome = GenerateInto(content, code, c.result);
    EXPECT_EQ(outcome.result.stage, c.stage);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_EQ(ReadBytes(content), contentBytes);
    EXPECT_EQ(ReadBytes(code), codeBytes);
  }
}

// Two names of files not made yet name one file when their folders are one: so the result and
// the report never overwrite each other, even where the working folder lies deeper than a path
// can spell (where it can no longer be told), and a ".." after a linked folder leads where the
// system leads it. A ".." after a folder that is not there leads nowhere: no file can be made
// there.
TEST(ResultReplacementTest, NewFilesAreOneWhenTheirFoldersAreOne) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "far" / "deep");
  std::filesystem::create_directory(folder.path() / "near");
  std::filesystem::create_directory_symlink("../far/deep", folder.path() / "near" / "linked");
  const int back = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(back, 0);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  };
  const Case kCases[] = {
      {u"new.txt", u"./new.txt", true},
      {u"new.txt", u"far/../new.txt", true},
      {u"near/linked/../new.txt", u"far/new.txt", true},
      {u"near/linked/../new.txt", u"near/new.txt", false},
      {u"new.txt", u"other.txt", false},
      {u"missing/../new.txt", u"new.txt", false},
      {u"new.txt/../new.txt", u"new.txt", false},
  };
  // Each case here, then again from a working folder deeper than PATH_MAX.
  const std::string step(200, 'd');
  for (int depth = 0; depth < 2; ++depth) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << Utf8(c.a) << " and " << Utf8(c.b) << ", depth " << depth);
      EXPECT_EQ(IsSameFile(c.a, c.b), c.same);
    }
    for (int i = 0; i < 25 && depth == 0; ++i) {
      ASSERT_EQ(mkdir(step.c_str(), 0700), 0);
      ASSERT_EQ(chdir(step.c_str()), 0);
    }
    if (depth == 0) {
      std::filesystem::create_directories("far/deep");
      std::filesystem::create_directory("near");
      std::filesystem::create_directory_symlink("../far/deep", "near/linked");
      char working[PATH_MAX];
      ASSERT_EQ(getcwd(working, sizeof working), nullptr) << "the working folder is too shallow";
    }
  }
  // Out of the deep folders again, removing them on the way: no path names them.
  std::filesystem::remove_all("far");
  std::filesystem::remove_all("near");
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(step.c_str()), 0);
  }
  ASSERT_EQ(fchdir(back), 0);
  close(back);
}

TEST(ResultReplacementTest, TheDefaultResultIsTheOwnersAloneAndANamedFileKeepsItsAccess) {
  const mode_t umask = ::umask(022);
  struct Case {
    const char* name;
    int earlierBits;  // -1: no earlier file
    ReplacementAccess access;
    unsigned bits;
  };
  const Case kCases[] = {
      {"default result, new", -1, kOwnerOnlyAccess, 0600},
      {"default result over an open one", 0666, kOwnerOnlyAccess, 0600},
      {"named result, new: 0666 less the umask", -1, kUsualAccess, 0644},
      {"named result keeps its bits", 0640, kUsualAccess, 0640},
      {"named result keeps even open bits", 0666, kUsualAccess, 0666},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto content = folder.Write("content.txt", "a\t1\r\n");
    const auto code = folder.Write("code.txt", "a\tx");
    const auto result = folder.path() / "result.txt";
    if (c.earlierBits >= 0) {
      folder.Write("result.txt", "old");
      chmod(result.c_str(), static_cast<mode_t>(c.earlierBits));
    }
    EXPECT_EQ(GenerateInto(content, code, result, c.access).count, 1);
    struct stat info;
    ASSERT_EQ(stat(result.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.bits);
  }
  ::umask(umask);
}

// A result of many mebibytes, written in uneven pieces. Over an earlier file on a file system
// that writes the new one out when renaming it (ext4, btrfs), the writing out is begun as the
// file grows, over whole mebibytes already written; a new file never needs it. The file holds
// the same bytes either way.
TEST(ResultReplacementTest, ALargeFileIsTheSameWhetherWrittenOutAsItGrowsOrNot) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "a new file");
    TempFolder folder;
    if (earlier) folder.Write("result.txt", "old");
    const auto path = EnginePath(folder.path() / "result.txt");
    Replacement replacement;
    FileStatus status;
    ASSERT_EQ(BeginReplacement(path.c_str(), kUsualAccess, &replacement, &status), 1);
    std::string expected;
    for (int piece = 0; expected.size() < (std::size_t{20} << 20); ++piece) {
      const std::string bytes(100000 + piece * 777, static_cast<char>('a' + piece % 26));
      int error = 0;
      ASSERT_EQ(WriteToReplacement(&replacement, bytes.data(), bytes.size(), &error), 1);
      expected += bytes;
      ASSERT_LE(replacement.writtenOut, replacement.written) << "past what was written";
      ASSERT_EQ(replacement.writtenOut % (1 << 20), 0) << "a page still being filled";
    }
    EXPECT_EQ(replacement.written, static_cast<std::int64_t>(expected.size()));
    if (!earlier) {
      EXPECT_FALSE(replacement.writeOutEarly);
    }
    if (replacement.writeOutEarly) {
      EXPECT_GT(replacement.writtenOut, replacement.written - (9 << 20)) << "left for the end";
    } else {
      EXPECT_EQ(replacement.writtenOut, 0);
    }
    ASSERT_EQ(CommitReplacement(&replacement, &status), 1);
    EXPECT_EQ(ReadBytes(folder.path() / "result.txt"), expected);
    EXPECT_EQ(FileNames(folder.path()), std::vector<std::string>{"result.txt"});
  }
}

class ResultPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    m_hadTmpdir = old != nullptr;
    if (m_hadTmpdir) m_oldTmpdir = old;
  }
  void TearDown() override {
    if (m_hadTmpdir) {
      setenv("TMPDIR", m_oldTmpdir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  bool m_hadTmpdir = false;
  std::string m_oldTmpdir;
};

TEST_F(ResultPathTest, PutsTheNameIntoTheTemporaryFolder) {
  struct Case {
    const char* name;
    const char* tmpdir;  // null: unset
    std::string path;
  };
  // The folder ends with a separator whether TMPDIR gives one or not, as on Windows: 239 units
  // and the separator leave room for the name, 240 do not.
  const std::string folder239 = "/" + std::string(238, 'd');
  const std::string folder240 = "/" + std::string(239, 'd');
  const std::string folder239Slash = folder239 + "/";
  const std::string folder240Slash = folder240 + "/";
  char working[PATH_MAX];
  ASSERT_NE(getcwd(working, sizeof working), nullptr);
  const std::string relative = std::string(working) + "/tmpd/Lantra_result.txt";
  const Case kCases[] = {
      {"unset", nullptr, "/tmp/Lantra_result.txt"},
      {"empty", "", "/tmp/Lantra_result.txt"},
      {"without final separator", "/var/tmp", "/var/tmp/Lantra_result.txt"},
      {"with final separator", "/var/tmp/", "/var/tmp/Lantra_result.txt"},
      {"239 units fit", folder239.c_str(), folder239 + "/Lantra_result.txt"},
      {"239 units and a separator fit", folder239Slash.c_str(), folder239 + "/Lantra_result.txt"},
      {"240 units do not", folder240.c_str(), ""},
      {"240 units and a separator do not", folder240Slash.c_str(), ""},
      {"the root", "/", "/Lantra_result.txt"},
      // As Windows makes the temporary folder a full path: the result's path shown to the user
      // names the file wherever it is read.
      {"relative: taken from the working folder", "tmpd", relative},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.tmpdir == nullptr) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", c.tmpdir, 1);
    }
    char16_t path[kPathLength];
    const std::int32_t length = GetResultPath(path);
    EXPECT_EQ(Utf8(path), c.path);
    EXPECT_EQ(length, static_cast<std::int32_t>(c.path.size()));
  }
}

// On two cores the code table is read while the content index is built, but only once a word
// has gone into the index: a content table that indexes nothing fails the run without the code
// table ever being opened, as on one core. The system tells of every opening.
TEST(CodeTableReadAheadTest, NoCodeTableIsOpenedForAContentTableThatIndexesNothing) {
  TempFolder folder;
  const auto code = folder.Write("code.txt", "ab\tc\r\n");
  std::string records;
  for (int i = 0; i < 20000; ++i) records += "w" + std::to_string(i) + "\th\r\n";
  std::string lfOnly = records;
  lfOnly.erase(std::remove(lfOnly.begin(), lfOnly.end(), '\r'), lfOnly.end());
  std::string utf16LfOnly = "\xFF\xFE";
  for (char byte : lfOnly) utf16LfOnly += std::string{byte, '\0'};
  std::string noTab = records;
  std::replace(noTab.begin(), noTab.end(), '\t', ' ');
  struct Case {
    const char* name;
    std::string content;
    bool indexed;
  };
  const Case kCases[] = {
      {"records: the code table is read", records, true},
      {"UTF-8 with LF line breaks", lfOnly, false},
      {"UTF-16LE with LF line breaks", utf16LfOnly, false},
      {"no TAB", noTab, false},
      {"malformed UTF-8 with LF line breaks", lfOnly + "\xFF\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto content = folder.Write("content.txt", c.content);
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(inotify_add_watch(watcher, code.c_str(), IN_OPEN), 0);
    const std::u16string codePath = EnginePath(code);
    GenerationSettings settings;
    settings.threads = 2;
    settings.codeTable = codePath.c_str();
    GenerationOutcome outcome;
    LoadedText text;
    ContentIndex index = nullptr;
    BuildContentIndex(&text, EnginePath(content).c_str(), &index, settings, &outcome);
    EXPECT_EQ(index != nullptr, c.indexed);
    // The read ahead is done, or dropped, by the time the generation ends.
    if (index != nullptr) {
      EXPECT_EQ(GenerateHintTable(index, u"", EnginePath(folder.path() / "result.txt").c_str(),
                                  codePath.c_str(), u"", settings, &outcome),
                0);
    }
    IndexRelease(&index);
    ReleaseLoadedText(&text);
    char events[4096];
    const ssize_t told = read(watcher, events, sizeof events);
    EXPECT_EQ(told > 0, c.indexed) << "whether the code table was opened";
    close(watcher);
  }
}
