// The system's error codes as the causes need them. One source file per operating system.
#pragma once

#include <cstdint>
#include <string>

enum class SystemReason {
  kOther,
  kMissing,           // no such file, or no such folder on its path
  kNotFolder,         // a part of the path before the file's name is no folder
  kNoAccess,          // the system refuses access
  kUnwritableFolder,  // the folder refuses a new file, or the renaming of one
  kFolder,            // a folder where a file was expected
  kInUse,             // another program has the file open and does not share it
  kBadName,           // the path names no file that can be: too long, a loop of links, ...
};

// What an error code of the file operations (errno, GetLastError()) means for a cause.
// `written`: the code comes from beginning a file that is written beside its destination, or
// from renaming it over the destination (BeginReplacement, CommitReplacement).
SystemReason ClassifySystemError(int systemError, bool written);

// The system's text for an error code, in the language of the user's locale where the system
// has one, without a final full stop or line break.
std::u16string SystemErrorText(int systemError);

// The environment variable that names the user's temporary folder: TMPDIR on POSIX, TMP on
// Windows (GetTempPathW reads TMP first).
extern const char kTemporaryFolderVariable[];

// The name of the user with id `user`, or the id in digits when it has no name.
std::u16string UserName(std::uint32_t user);
