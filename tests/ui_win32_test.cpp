// The Win32 back end of the window layer, as far as it goes without a window: the shell's
// "open" reports a file that no program took, and CWaitCursor shows the busy cursor and puts
// the cursor from before back.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_files.h"
#include "ui/ui.h"

namespace {

HCURSOR SystemCursor(LPCSTR id) {
  // The ids are resource numbers, the same in either character set.
  return LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(id));
}

// A file type of the test's own, whose "open" runs a program that ends at once; removed again
// at the end. In the classes root: Wine's shell does not look among the user's own classes.
class TestFileType {
 public:
  TestFileType() {
    Set(L".lantratest", L"Lantra.TestFile");
    Set(L"Lantra.TestFile\\shell\\open\\command", L"C:\\windows\\system32\\cmd.exe /c rem \"%1\"");
  }
  ~TestFileType() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L".lantratest");
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Lantra.TestFile");
  }
  TestFileType(const TestFileType&) = delete;
  TestFileType& operator=(const TestFileType&) = delete;

 private:
  static void Set(const wchar_t* key, const wchar_t* value) {
    const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, value, bytes),
              ERROR_SUCCESS);
  }
};

TEST(Win32ShellTest, OpenDocumentReportsAFileThatNoProgramTook) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const TestFileType type;
  const TempFolder folder;
  struct Case {
    const char* name;
    std::filesystem::path file;
    int reports;  // how often `notOpened` ran
  };
  const Case kCases[] = {
      {"a type with a program", folder.Write("result.lantratest", "x"), 0},
      {"a type with no program", folder.Write("result.lantranone", "x"), 1},
      {"no such file", folder.path() / "missing.lantratest", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int reports = 0;
    DesktopShell().OpenDocument(nullptr, EnginePath(c.file).c_str(), [&] { ++reports; });
    // ShellExecuteW answers before it returns: nothing comes later.
    EXPECT_EQ(reports, c.reports);
  }
  CoUninitialize();
}

TEST(Win32WaitCursorTest, ShowsTheBusyCursorAndPutsTheOneFromBeforeBack) {
  const HCURSOR wait = SystemCursor(IDC_WAIT);
  for (const HCURSOR before : {SystemCursor(IDC_ARROW), SystemCursor(IDC_IBEAM), HCURSOR{}}) {
    SetCursor(before);
    {
      const CWaitCursor outer;
      EXPECT_EQ(GetCursor(), wait);
      {
        const CWaitCursor inner;
        EXPECT_EQ(GetCursor(), wait);
      }
      EXPECT_EQ(GetCursor(), wait);
    }
    EXPECT_EQ(GetCursor(), before);
  }
}

}  // namespace
