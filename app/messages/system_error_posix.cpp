#include <langinfo.h>
#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

#include "failure_cause.h"
#include "system_error.h"
#include "utf8.h"

namespace {

// Text in the multibyte encoding of the locale (LC_CTYPE), as the C library gives its error
// texts and the user database its names: UTF-8 in a UTF-8 locale, GBK in zh_CN.GBK. The dialog
// runs in the user's locale, so a text is decoded as that locale encodes it; a byte that starts
// no character becomes U+FFFD.
std::u16string FromLocaleText(const char* text) {
  // In the C locale, where lantra-cli runs, the C library takes no byte above 0x7F for a
  // character: its own texts are ASCII there, and a user's name is most likely UTF-8.
  if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) return ToUtf16(text);
  std::u16string result;
  std::mbstate_t state{};
  std::size_t left = std::strlen(text);
  while (left > 0) {
    wchar_t character = 0;
    const std::size_t used = std::mbrtowc(&character, text, left, &state);
    if (used == static_cast<std::size_t>(-2)) {
      result += u'\uFFFD';  // a character cut off at the end
      break;
    }
    if (used == static_cast<std::size_t>(-1)) {
      result += u'\uFFFD';
      state = {};
      ++text;
      --left;
      continue;
    }
    text += used;
    left -= used;
    // wchar_t holds a code point (UTF-32) wherever glibc runs.
    auto code = static_cast<char32_t>(character);
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    char16_t units[2];
    std::int32_t n = 0;
    PutCodePoint(code, units, 2, &n);
    result.append(units, static_cast<std::size_t>(n));
  }
  return result;
}

}  // namespace

const char kTemporaryFolderVariable[] = "TMPDIR";

SystemReason ClassifySystemError(int systemError, bool written) {
  switch (systemError) {
    case ENOENT:
      return SystemReason::kMissing;
    case ENOTDIR:
      return SystemReason::kNotFolder;
    case EACCES:
    case EPERM:
    case EROFS:
      // A file that is written is made new beside its destination and renamed over it, which is
      // never opened: what refuses access then is the folder.
      return written ? SystemReason::kUnwritableFolder : SystemReason::kNoAccess;
    case EISDIR:
      return SystemReason::kFolder;
    case ENAMETOOLONG:
    case ELOOP:
      return SystemReason::kBadName;
    default:
      return SystemReason::kOther;
  }
}

std::u16string SystemErrorText(int systemError) {
  return FromLocaleText(std::strerror(systemError));
}

std::u16string UserName(std::uint32_t user) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(static_cast<uid_t>(user), &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    return FromLocaleText(found->pw_name);
  }
  return ToUtf16(std::to_string(user));
}
