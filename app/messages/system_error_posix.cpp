#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "failure_cause.h"
#include "system_error.h"

SystemReason ClassifySystemError(int systemError) {
  switch (systemError) {
    case ENOENT:
    case ENOTDIR:
      return SystemReason::kMissing;
    case EACCES:
    case EPERM:
    case EROFS:
      return SystemReason::kNoAccess;
    case EISDIR:
      return SystemReason::kFolder;
    default:
      return SystemReason::kOther;
  }
}

std::u16string SystemErrorText(int systemError) {
  return ToUtf16(std::strerror(systemError));
}

std::u16string UserName(std::uint32_t user) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(static_cast<uid_t>(user), &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    return ToUtf16(found->pw_name);
  }
  return ToUtf16(std::to_string(user));
}
