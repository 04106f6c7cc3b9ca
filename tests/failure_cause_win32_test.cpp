// Causes as only Windows gives them: a file that another program has open and does not share.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "failure_cause.h"
#include "generated_cause.h"
#include "system_error.h"
#include "test_files.h"

// A table or a result that another program holds open without sharing it is in use, not
// refused: closing the other program helps, permissions do not.
TEST(Win32CauseTest, AFileThatAnotherProgramHoldsIsInUse) {
  TempFolder folder;
  const auto content = folder.Write("content.txt", "a\tx\r\n");
  const auto code = folder.Write("code.txt", "a\ty");
  const auto result = folder.Write("result.txt", "an earlier result");
  const std::u16string systemText = SystemErrorText(ERROR_SHARING_VIOLATION);
  const std::string reason = ": another program is using it: " + ToUtf8(systemText);
  const std::u16string inUse = u"“P”正被另一个程序使用：" + systemText + u"。";
  struct Case {
    const char* name;
    std::filesystem::path held;
    Message message;
    CauseFile file;
    std::string line;
    std::u16string sentence;
  };
  const Case kCases[] = {
      {"the content table", content, Message::kNoContent, CauseFile::kContentTable,
       "cannot open the content table P" + reason, u"提示内容表" + inUse},
      {"the code table", code, Message::kNothingGenerated, CauseFile::kCodeTable,
       "cannot open the code table P" + reason, u"提示编码表" + inUse},
      {"the result", result, Message::kNothingGenerated, CauseFile::kResult,
       "cannot create the result file P" + reason, u"结果文件" + inUse},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HANDLE holder = CreateFileW(c.held.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const Generated run = Generate(content, code, result);
    CloseHandle(holder);
    EXPECT_EQ(run.message, c.message);
    EXPECT_EQ(run.cause.kind, CauseKind::kInUse);
    EXPECT_EQ(run.cause.file, c.file);
    EXPECT_EQ(CauseLine(run.cause, "P"), c.line);
    EXPECT_EQ(CauseSentence(run.cause, u"P"), c.sentence);
  }
  EXPECT_EQ(ReadBytes(result), "an earlier result");
}

// A device's reserved name is no table, whether the device can be opened (NUL) or not (a
// printer port without a printer, the console of a program without one).
TEST(Win32CauseTest, ADeviceNameIsNoTable) {
  TempFolder folder;
  const auto content = folder.Write("content.txt", "a\tx\r\n");
  const auto code = folder.Write("code.txt", "a\ty");
  for (const char* device : {"NUL", "PRN", "LPT1", "CON"}) {
    SCOPED_TRACE(device);
    const Generated asContent = Generate(device, code, folder.path() / "r.txt");
    EXPECT_EQ(asContent.message, Message::kNoContent);
    EXPECT_EQ(asContent.cause.kind, CauseKind::kNotRegularFile);
    const Generated asCode = Generate(content, device, folder.path() / "r.txt");
    EXPECT_EQ(asCode.message, Message::kNothingGenerated);
    EXPECT_EQ(asCode.cause.kind, CauseKind::kNotRegularFile);
    EXPECT_EQ(CauseSentence(asCode.cause, u"P"), u"“P”不是普通文件，不能用作提示编码表。");
  }
}

// A path that goes through a file where a folder should be: Windows says only that the path
// was not found, and the cause says what is on the way.
TEST(Win32CauseTest, APathThroughAFileSaysThatAPartOfItIsNoFolder) {
  TempFolder folder;
  const auto content = folder.Write("content.txt", "a\tx\r\n");
  const auto code = folder.Write("code.txt", "a\ty");
  const auto file = folder.Write("c1", "");
  struct Case {
    const char* name;
    std::filesystem::path content, code, result;
    Message message;
    CauseFile file;
    const char16_t* sentence;
  };
  const Case kCases[] = {
      {"the content table", file / "x.txt", code, folder.path() / "r.txt", Message::kNoContent,
       CauseFile::kContentTable, u"提示内容表“P”所在文件夹的路径中有一部分不是文件夹。"},
      {"the code table", content, file / "x.txt", folder.path() / "r.txt",
       Message::kNothingGenerated, CauseFile::kCodeTable,
       u"提示编码表“P”所在文件夹的路径中有一部分不是文件夹。"},
      {"the result", content, code, file / "r.txt", Message::kNothingGenerated, CauseFile::kResult,
       u"结果文件“P”所在文件夹的路径中有一部分不是文件夹。"},
      {"the content table two folders below the file", file / "sub" / "x.txt", code,
       folder.path() / "r.txt", Message::kNoContent, CauseFile::kContentTable,
       u"提示内容表“P”所在文件夹的路径中有一部分不是文件夹。"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Generated run = Generate(c.content, c.code, c.result);
    EXPECT_EQ(run.message, c.message);
    EXPECT_EQ(run.cause.kind, CauseKind::kNotFolderOnPath);
    EXPECT_EQ(run.cause.file, c.file);
    EXPECT_EQ(CauseSentence(run.cause, u"P"), c.sentence);
  }
  // A folder that does not exist is still missing, not a file on the way.
  EXPECT_EQ(Generate(folder.path() / "none" / "x.txt", code, folder.path() / "r.txt").cause.kind,
            CauseKind::kMissing);
}
