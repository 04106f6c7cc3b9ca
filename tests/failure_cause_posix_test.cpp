// Causes as only POSIX systems give them: paths through a file, folders that refuse a new file,
// other users' files, and the system's reason in the user's locale.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "failure_cause.h"
#include "generated_cause.h"
#include "system_error.h"
#include "test_files.h"

// A path at fault, which no file can be opened or made at: one that goes through a file where a
// folder should be (no missing folder, a file on the way), one through a loop of symbolic links,
// a name longer than the file system takes.
TEST(PosixCauseTest, APathAtFaultIsToldWhy) {
  TempFolder folder;
  const std::string content = folder.Write("content.txt", "a\tx\r\n").string();
  const std::string code = folder.Write("code.txt", "a\ty").string();
  const std::string file = folder.Write("c1", "").string();
  const std::string loop = (folder.path() / "loop1").string();
  ASSERT_EQ(symlink("loop2", loop.c_str()), 0);
  ASSERT_EQ(symlink("loop1", (folder.path() / "loop2").c_str()), 0);
  const std::string longName = (folder.path() / std::string(300, 'n')).string();
  struct Case {
    const char* name;
    std::string content, code, result;
    CauseKind kind;
    CauseFile file;
    const char* line;
    const char16_t* sentence;
  };
  const Case kCases[] = {
      {"the result through a file", content, code, file + "/x", CauseKind::kNotFolderOnPath,
       CauseFile::kResult,
       "cannot create the result file P: a part of its folder's path is not a folder: Not a "
       "directory",
       u"结果文件“P”所在文件夹的路径中有一部分不是文件夹：Not a directory。"},
      {"the content table through a file", file + "/x", code, file + "/r",
       CauseKind::kNotFolderOnPath, CauseFile::kContentTable,
       "cannot open the content table P: a part of its folder's path is not a folder: Not a "
       "directory",
       u"提示内容表“P”所在文件夹的路径中有一部分不是文件夹：Not a directory。"},
      {"the code table through a file", content, file + "/x", folder.path().string() + "/r",
       CauseKind::kNotFolderOnPath, CauseFile::kCodeTable,
       "cannot open the code table P: a part of its folder's path is not a folder: Not a "
       "directory",
       u"提示编码表“P”所在文件夹的路径中有一部分不是文件夹：Not a directory。"},
      {"the content table through a loop", loop + "/c.txt", code, (folder.path() / "r").string(),
       CauseKind::kBadName, CauseFile::kContentTable,
       "cannot open the content table P: Too many levels of symbolic links",
       u"提示内容表“P”的路径无法使用：Too many levels of symbolic links。"},
      {"the result with too long a name", content, code, longName, CauseKind::kBadName,
       CauseFile::kResult, "cannot create the result file P: File name too long",
       u"结果文件“P”的路径无法使用：File name too long。"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const FailureCause cause = Generate(c.content, c.code, c.result).cause;
    EXPECT_EQ(cause.kind, c.kind);
    EXPECT_EQ(cause.file, c.file);
    EXPECT_EQ(CauseLine(cause, "P"), c.line);
    EXPECT_EQ(CauseSentence(cause, u"P"), c.sentence);
  }
}

// The result and the report are written into a new file beside them: a refusal when it is made
// is the folder's, whether or not the file at the path may be written. Another user's file gets
// advice that fits it: TMPDIR moves only the default result.
TEST(PosixCauseTest, AWrittenFileThatCannotBeBegunIsToldWhatToDo) {
  struct Case {
    const char* name;
    CauseFile file;
    FileStatus status;
    bool named;
    std::string line;
    const char16_t* sentence;  // null: the dialog writes no such file
  };
  const std::uint32_t other = 1;  // a user that exists on every system
  const std::string otherName = ToUtf8(UserName(other));
  const std::u16string otherSentence =
      u"结果文件“P”属于另一个用户（" + UserName(other) +
      u"），请让该用户或管理员删除它，或用 TMPDIR 换一个临时文件夹。";
  const std::string otherLine =
      "cannot create the result file P: it belongs to the user " + otherName;
  const Case kCases[] = {
      {"result, no access",
       CauseFile::kResult,
       {FileProblem::kSystem, EACCES},
       false,
       "cannot create the result file P: its folder is not writable: Permission denied",
       u"结果文件“P”所在的文件夹不可写：Permission denied。"},
      {"result, read-only file system",
       CauseFile::kResult,
       {FileProblem::kSystem, EROFS},
       true,
       "cannot create the result file P: its folder is not writable: Read-only file system",
       u"结果文件“P”所在的文件夹不可写：Read-only file system。"},
      {"result, a folder on its path that cannot be entered",
       CauseFile::kResult,
       {FileProblem::kFolderNotEntered, EACCES},
       true,
       "cannot create the result file P: a folder on its path cannot be entered: Permission "
       "denied",
       u"无法进入结果文件“P”路径上的文件夹：Permission denied。"},
      {"report, no access",
       CauseFile::kReport,
       {FileProblem::kSystem, EACCES},
       true,
       "cannot create the report P: its folder is not writable: Permission denied",
       nullptr},
      {"the default result of another user",
       CauseFile::kResult,
       {FileProblem::kOtherOwner, 0, other},
       false,
       otherLine + "; choose another file with --output, or another temporary folder with TMPDIR",
       otherSentence.c_str()},
      {"a named result of another user",
       CauseFile::kResult,
       {FileProblem::kOtherOwner, 0, other},
       true,
       otherLine + "; choose another file with --output",
       otherSentence.c_str()},
      {"a report of another user",
       CauseFile::kReport,
       {FileProblem::kOtherOwner, 0, other},
       true,
       "cannot create the report P: it belongs to the user " + otherName +
           "; choose another report file",
       nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FailureCause cause = WrittenFileFailure(c.file, c.status);
    cause.named = c.named;
    EXPECT_EQ(CauseLine(cause, "P"), c.line);
    if (c.sentence != nullptr) {
      EXPECT_EQ(CauseSentence(cause, u"P"), c.sentence);
    }
  }
}

namespace {

// The system's error texts in a locale of the encoding `charset`, made by localedef into a
// folder of the test's own: the locales of the machine may lack it. Back to the C locale at
// the end.
class LocaleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
  // True when the locale zh_CN of `charset` is in force, named `name`.
  bool UseChineseLocale(const std::string& charset, const std::string& name) {
    const std::string made = (m_folder.path() / name).string();
    const std::string command =
        "localedef -i zh_CN -f " + charset + " '" + made + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    setenv("LOCPATH", m_folder.path().c_str(), 1);
    // LANGUAGE would choose the messages' language before the locale does.
    unsetenv("LANGUAGE");
    return std::setlocale(LC_ALL, name.c_str()) != nullptr;
  }
  TempFolder m_folder;
};

}  // namespace

// The dialog runs in the user's locale, where the C library gives its texts in the locale's
// encoding: GBK in zh_CN.GBK, never read as UTF-8.
TEST_F(LocaleTest, TheSystemsReasonIsReadInTheLocalesEncoding) {
  struct Case {
    const char* charset;
    const char* name;
  };
  const Case kCases[] = {{"GBK", "zh_CN.GBK"}, {"UTF-8", "zh_CN.UTF-8"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!UseChineseLocale(c.charset, c.name)) GTEST_SKIP() << "localedef cannot make " << c.name;
    const std::string raw = std::strerror(ENOENT);
    if (raw == "No such file or directory") {
      GTEST_SKIP() << "the C library has no Chinese texts on this machine";
    }
    EXPECT_EQ(SystemErrorText(ENOENT), u"没有那个文件或目录");
    FailureCause cause;
    cause.kind = CauseKind::kCannotOpen;
    cause.systemError = ENOENT;
    EXPECT_EQ(CauseSentence(cause, u"t.txt"), u"无法打开提示内容表“t.txt”：没有那个文件或目录。");
    std::setlocale(LC_ALL, "C");
  }
}
