// The result file on Windows: it is written under a temporary name that no other program can
// open meanwhile, a failed run and a result that another program holds open leave the earlier
// result alone, a table is never replaced, and the temporary folder comes from GetTempPathW.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "hint_table.h"
#include "hint_table_fixture.h"
#include "memory.h"
#include "platform/file_system.h"
#include "test_files.h"

namespace {

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The temporary file of a generation under way in `folder`, or an empty path.
std::filesystem::path TemporaryFile(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".lantra-") && name.ends_with(".tmp")) return entry.path();
  }
  return {};
}

// What another program gets when it opens the file being written, sharing everything it can.
struct OpenAttempt {
  std::filesystem::path folder;
  std::string name;
  bool tried = false;
  DWORD readError = 0;
  DWORD writeError = 0;
};

DWORD OpenError(const std::u16string& path, DWORD access) {
  HANDLE file =
      CreateFileW(Wide(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return ERROR_SUCCESS;
}

// Runs as the generation loads the code table, after it has created the result file.
bool TryOpeningTheResult(std::size_t, void* context) {
  auto* attempt = static_cast<OpenAttempt*>(context);
  if (!attempt->tried) {
    attempt->tried = true;
    const std::filesystem::path temporary = TemporaryFile(attempt->folder);
    attempt->name = temporary.filename().string();
    attempt->readError = OpenError(temporary.u16string(), GENERIC_READ);
    attempt->writeError = OpenError(temporary.u16string(), GENERIC_WRITE);
  }
  return true;
}

}  // namespace

TEST_F(HintTableTest, NoOtherProgramCanOpenTheResultWhileItIsWritten) {
  const Outcome earlier = Run("a\t1\r\n", "a\tx", u"", u"");
  const std::u16string result = Result();
  const auto code = EnginePath(m_folder.Write("code.txt", "a\ty"));
  OpenAttempt attempt{m_folder.path(), {}};
  SetAllocationFilter(TryOpeningTheResult, &attempt);
  const std::int32_t count = GenerateHintTable(m_index, u"", result.c_str(), code.c_str(), u"");
  SetAllocationFilter(nullptr, nullptr);
  EXPECT_EQ(count, 1);
  ASSERT_TRUE(attempt.tried);
  EXPECT_EQ(attempt.name.size(), 18u) << attempt.name;
  EXPECT_EQ(attempt.readError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(attempt.writeError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(OpenError(result, GENERIC_READ), static_cast<DWORD>(ERROR_SUCCESS)) << "still locked";
  EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"),
            kMark + Utf16LeBytes(u"$kesucmd(a,a[1])\ty\r\n"));
  EXPECT_TRUE(TemporaryFile(m_folder.path()).empty());
  EXPECT_NE(earlier.bytes, ReadBytes(m_folder.path() / "result.txt"));
}

// A hidden result stays hidden once replaced, as the bits of a replaced file stay on POSIX; a
// plain one stays plain. (Wine keeps the hidden attribute where the file system has extended
// attributes, and not the others that are carried over.)
TEST_F(HintTableTest, AReplacedResultKeepsItsAttributes) {
  Run("a\t1\r\n", "a\tx", u"", u"");
  const std::u16string result = Result();
  const auto code = EnginePath(m_folder.Write("code.txt", "a\ty"));
  for (const DWORD attributes : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_NORMAL}) {
    SCOPED_TRACE(attributes);
    ASSERT_TRUE(SetFileAttributesW(Wide(result), attributes));
    if ((GetFileAttributesW(Wide(result)) & FILE_ATTRIBUTE_HIDDEN) !=
        (attributes & FILE_ATTRIBUTE_HIDDEN)) {
      GTEST_SKIP() << "this file system keeps no hidden attribute";
    }
    EXPECT_EQ(GenerateHintTable(m_index, u"", result.c_str(), code.c_str(), u""), 1);
    EXPECT_EQ(GetFileAttributesW(Wide(result)) & FILE_ATTRIBUTE_HIDDEN,
              attributes & FILE_ATTRIBUTE_HIDDEN);
  }
  SetFileAttributesW(Wide(result), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(HintTableTest, AFailedRunLeavesTheEarlierResultAndNoOtherFile) {
  const Outcome earlier = Run("a\t1\r\n", "a\tx", u"", u"");
  ASSERT_EQ(earlier.count, 1);
  const std::u16string result = Result();
  const auto missing = EnginePath(m_folder.path() / "missing.txt");
  for (const char* code : {"", "b\tx"}) {
    SCOPED_TRACE(code);
    const auto table = EnginePath(m_folder.Write("code.txt", code));
    EXPECT_EQ(GenerateHintTable(m_index, u"", result.c_str(), table.c_str(), u""), 0);
    EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"), earlier.bytes);
  }
  EXPECT_EQ(GenerateHintTable(m_index, u"", result.c_str(), missing.c_str(), u""), 0);
  EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"), earlier.bytes);
  EXPECT_TRUE(TemporaryFile(m_folder.path()).empty());
}

TEST_F(HintTableTest, NeverReplacesATableHoweverItsPathIsSpelt) {
  Run("a\t1\r\n", "a\tx", u"", u"");
  const auto code = m_folder.Write("code.txt", "a\tx");
  const std::u16string spellings[] = {
      EnginePath(code),
      EnginePath(m_folder.path() / "." / "CODE.TXT"),
      EnginePath(m_folder.path() / "content.txt"),
  };
  for (const std::u16string& result : spellings) {
    SCOPED_TRACE(std::string(result.begin(), result.end()));
    GenerationOutcome outcome;
    EXPECT_EQ(GenerateHintTable(m_index, u"", result.c_str(), EnginePath(code).c_str(), u"", {},
                                &outcome),
              0);
    EXPECT_TRUE(outcome.result.stage == ResultStage::kSameAsCode ||
                outcome.result.stage == ResultStage::kSameAsContent);
    EXPECT_EQ(ReadBytes(code), "a\tx");
    EXPECT_EQ(ReadBytes(m_folder.path() / "content.txt"), "a\t1\r\n");
  }
}

TEST_F(HintTableTest, AResultHeldOpenByAnotherProgramIsLeftAlone) {
  const Outcome earlier = Run("a\t1\r\n", "a\tx", u"", u"");
  const std::u16string result = Result();
  const auto code = EnginePath(m_folder.Write("code.txt", "a\ty"));
  // A viewer that lets others read and write while it has the file open.
  HANDLE viewer = CreateFileW(Wide(result), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  int allocations = 0;
  SetAllocationFilter(CountAllocation, &allocations);
  const std::int32_t count = GenerateHintTable(m_index, u"", result.c_str(), code.c_str(), u"");
  SetAllocationFilter(nullptr, nullptr);
  CloseHandle(viewer);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(allocations, 0) << "the code table was loaded";
  EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"), earlier.bytes);
}

// A program that holds the result for a moment when it is to take its name (a virus scanner, an
// indexer) delays the renaming, and does not fail it.
TEST(ResultReplacementTest, AResultHeldForAMomentAtTheRenamingIsReplacedAllTheSame) {
  TempFolder folder;
  const std::u16string result = EnginePath(folder.Write("result.txt", "earlier"));
  Replacement replacement;
  FileStatus status;
  ASSERT_EQ(BeginReplacement(result.c_str(), kUsualAccess, &replacement, &status), 1);
  int error = 0;
  ASSERT_EQ(WriteFully(replacement.file, "later", 5, &error), 1);
  HANDLE holder = CreateFileW(Wide(result), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseHandle(holder);
  });
  EXPECT_EQ(CommitReplacement(&replacement, &status), 1) << status.systemError;
  release.join();
  EXPECT_EQ(ReadBytes(folder.path() / "result.txt"), "later");
}

// A drive-relative result, "D:out.txt", is written beside itself, in the working folder of its
// drive, and takes its name there.
TEST(ResultReplacementTest, ADriveRelativeResultIsWrittenInItsDrivesWorkingFolder) {
  TempFolder folder;
  wchar_t before[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
  const std::u16string absolute = EnginePath(folder.path());
  ASSERT_EQ(absolute[1], u':');
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(absolute)));
  const std::u16string result = absolute.substr(0, 2) + u"drel.txt";
  Replacement replacement;
  FileStatus status;
  const int begun = BeginReplacement(result.c_str(), kUsualAccess, &replacement, &status);
  const std::u16string temporary = replacement.temporary;
  const int committed = begun == 1 ? CommitReplacement(&replacement, &status) : 0;
  SetCurrentDirectoryW(before);
  ASSERT_EQ(begun, 1);
  EXPECT_EQ(temporary.substr(0, 10), absolute.substr(0, 2) + u".lantra-");
  EXPECT_EQ(committed, 1);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "drel.txt"));
}

// A read-only result, a device and a folder are refused before the work, not at the rename:
// Wine renames over a read-only file, which Windows refuses, and a device takes the rename only
// to fail it.
TEST_F(HintTableTest, AReadOnlyResultADeviceOrAFolderIsRefusedBeforeTheWork) {
  const Outcome earlier = Run("a\t1\r\n", "a\tx", u"", u"");
  const std::u16string result = Result();
  const auto code = EnginePath(m_folder.Write("code.txt", "a\ty"));
  ASSERT_TRUE(SetFileAttributesW(Wide(result), FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char* name;
    std::u16string path;
    FileProblem problem;
  };
  const Case kCases[] = {
      {"read-only result", result, FileProblem::kReadOnly},
      {"NUL", u"NUL", FileProblem::kNotRegularFile},
      {"a device name with an extension", EnginePath(m_folder.path() / "nul.txt"),
       FileProblem::kNotRegularFile},
      {"the console", u"CON", FileProblem::kNotRegularFile},
      {"a printer port", EnginePath(m_folder.path() / "lpt1.txt"), FileProblem::kNotRegularFile},
      {"a drive's root", u"C:\\", FileProblem::kFolder},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int allocations = 0;
    GenerationOutcome outcome;
    SetAllocationFilter(CountAllocation, &allocations);
    const std::int32_t count =
        GenerateHintTable(m_index, u"", c.path.c_str(), code.c_str(), u"", {}, &outcome);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(allocations, 0) << "the code table was loaded";
    EXPECT_EQ(outcome.result.file.problem, c.problem);
    EXPECT_TRUE(TemporaryFile(m_folder.path()).empty());
  }
  SetFileAttributesW(Wide(result), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadBytes(m_folder.path() / "result.txt"), earlier.bytes);
}

// Two files that do not exist yet are one when their folders are one, however the folder is
// spelt: a result and a report at one path would leave only one of them.
TEST(IsSameFileTest, NewFilesInOneFolderSpeltInOtherWays) {
  TempFolder folder;
  const std::filesystem::path inside = folder.path() / "a folder with a long name";
  std::filesystem::create_directory(inside);
  wchar_t shortFolder[MAX_PATH];
  const DWORD shortLength =
      GetShortPathNameW(inside.wstring().c_str(), shortFolder, MAX_PATH);
  ASSERT_GT(shortLength, 0u);
  ASSERT_LT(shortLength, static_cast<DWORD>(MAX_PATH));
  const std::u16string longForm = EnginePath(inside / "new.txt");
  const std::u16string shortForm =
      reinterpret_cast<const char16_t*>(shortFolder) + std::u16string(u"\\new.txt");
  ASSERT_NE(shortForm, longForm) << "the folder has no short name";
  struct Case {
    const char* name;
    std::u16string other;
    bool same;
  };
  const Case kCases[] = {
      {"itself", longForm, true},
      {"in capitals", EnginePath(inside / "NEW.TXT"), true},
      {"through ..", EnginePath(inside / ".." / "a folder with a long name" / "new.txt"), true},
      {"with a trailing dot", longForm + u".", true},
      {"the folder's short name", shortForm, true},
      {"with the \\\\?\\ prefix", u"\\\\?\\" + longForm, true},
      {"with the \\??\\ prefix", u"\\??\\" + longForm, true},
      {"another name in the short-named folder",
       reinterpret_cast<const char16_t*>(shortFolder) + std::u16string(u"\\other.txt"), false},
      {"the same name in the folder above", EnginePath(folder.path() / "new.txt"), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSameFile(longForm.c_str(), c.other.c_str()), c.same);
    EXPECT_EQ(IsSameFile(c.other.c_str(), longForm.c_str()), c.same);
  }
}

// A path longer than any folder that a temporary file can be made in still names one file: a
// result and a report there would leave only one of them. Windows takes paths of up to 32,767
// units with the \\?\ prefix.
TEST(IsSameFileTest, LongPathsAreComparedWhole) {
  std::u16string folder = u"\\\\?\\C:";
  while (folder.size() < 5000) folder += u"\\" + std::u16string(200, u'd');
  const std::u16string path = folder + u"\\new.txt";
  struct Case {
    const char* name;
    std::u16string other;
    bool same;
  };
  const Case kCases[] = {
      {"itself", path, true},
      {"in capitals", folder + u"\\NEW.TXT", true},
      {"another name", folder + u"\\new.txu", false},
      {"one folder less", folder.substr(0, folder.size() - 201) + u"\\new.txt", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSameFile(path.c_str(), c.other.c_str()), c.same);
  }
}

class ResultPathTest : public ::testing::Test {
 protected:
  // GetTempPathW takes the folder from TMP first.
  void SetUp() override {
    wchar_t old[32767];
    const DWORD n = GetEnvironmentVariableW(L"TMP", old, 32767);
    m_hadTmp = n > 0 && n < 32767;
    if (m_hadTmp) m_oldTmp = old;
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", m_hadTmp ? m_oldTmp.c_str() : nullptr);
  }

  bool m_hadTmp = false;
  std::wstring m_oldTmp;
};

TEST_F(ResultPathTest, PutsTheNameIntoTheTemporaryFolder) {
  struct Case {
    const char* name;
    std::u16string tmp;
    std::u16string path;
  };
  // GetTempPathW ends the folder with a backslash: 239 units and it leave room for the name.
  const std::u16string folder239 = u"C:\\" + std::u16string(236, u'd');
  const std::u16string folder240 = folder239 + u"d";
  const Case kCases[] = {
      {"without final backslash", u"C:\\lantra", u"C:\\lantra\\Lantra_result.txt"},
      {"with final backslash", u"C:\\lantra\\", u"C:\\lantra\\Lantra_result.txt"},
      {"239 units fit", folder239, folder239 + u"\\Lantra_result.txt"},
      {"239 units and a backslash fit", folder239 + u"\\", folder239 + u"\\Lantra_result.txt"},
      {"240 units do not", folder240, u""},
      {"longer than a path", u"C:\\" + std::u16string(300, u'd'), u""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", Wide(c.tmp)));
    char16_t path[kPathLength];
    const std::int32_t length = GetResultPath(path);
    EXPECT_EQ(std::u16string(path), c.path);
    EXPECT_EQ(length, static_cast<std::int32_t>(c.path.size()));
  }
}
