#include <windows.h>

#include <string>

#include "failure_cause.h"
#include "system_error.h"

const char kTemporaryFolderVariable[] = "TMP";

SystemReason ClassifySystemError(int systemError, bool) {
  switch (static_cast<DWORD>(systemError)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return SystemReason::kMissing;
    // The destination of a file that is written is opened to be checked, and a read-only one
    // refused: a refusal can be the file's as well as its folder's.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return SystemReason::kNoAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return SystemReason::kInUse;
    case ERROR_DIRECTORY:
      return SystemReason::kFolder;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_CANT_RESOLVE_FILENAME:
      return SystemReason::kBadName;
    default:
      return SystemReason::kOther;
  }
}

std::u16string SystemErrorText(int systemError) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(systemError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string result;
  if (length > 0 && text != nullptr) {
    result.assign(reinterpret_cast<const char16_t*>(text), length);
    // The system's text ends in a full stop and a line break; the cause puts its own.
    while (!result.empty() && (result.back() == u'\r' || result.back() == u'\n' ||
                               result.back() == u' ' || result.back() == u'.' ||
                               result.back() == u'。')) {
      result.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) {
    std::string number = "error ";
    number += std::to_string(systemError);
    result = ToUtf16(number);
  }
  return result;
}

std::u16string UserName(std::uint32_t user) {
  // Windows gives every file the access of its folder; no file is refused for its owner.
  return ToUtf16(std::to_string(user));
}
