// Causes as only POSIX systems give them: the system's reason in the user's locale.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "failure_cause.h"
#include "system_error.h"
#include "test_files.h"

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
