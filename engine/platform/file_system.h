#pragma once

#include <cstddef>
#include <cstdint>

// The file operations of the engine, by UTF-16 path. One source file per operating system.
// An operation that fails says why in a FileStatus; nothing here prints or keeps a story.

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// The separator that joins the temporary folder and a file name.
extern const char16_t kPathSeparator;

// Why a file operation failed.
enum class FileProblem {
  kNone,
  kSystem,          // the system refused; `systemError` says why (no such file, no access, ...)
  kFolder,          // a folder where a file was expected
  kNotRegularFile,  // a device, a pipe or a socket where a file was expected
  kSymbolicLink,    // a symbolic link (a reparse point on Windows) where a file is to be replaced
  kOtherOwner,      // another user's file where a file is to be replaced; `owner` says whose
  kReadOnly,        // a file to be replaced that its owner made read-only
  kNotFolderOnPath, // a part of the path before the file's name is a file (Windows, which says
                    // only that the path was not found, where POSIX says ENOTDIR)
  kFolderNotEntered, // a folder on the path of a file to be written cannot be entered (POSIX: no
                     // search access); `systemError` says why
  kNotKept,         // the system did not keep what was written, as it said when the file was
                    // closed (a network or quota-limited file system may tell a failed write so
                    // only then); `systemError` says why
};

struct FileStatus {
  FileProblem problem = FileProblem::kNone;
  int systemError = 0;      // errno on POSIX, GetLastError() on Windows; 0 when none applies
  std::uint32_t owner = 0;  // the user id that owns the file, for kOtherOwner
};

// Which file a path names: device and inode on POSIX, volume serial number and file index on
// Windows. Two paths name one file exactly when their identities are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Opens an existing regular file for reading, shared with other programs, never waiting on a
// pipe. Returns kNoFile when it cannot be opened or is no regular file, with `*status` saying
// why (kSystem, kFolder or kNotRegularFile); `status` may be null.
FileHandle OpenForReading(const char16_t* path, FileStatus* status);

// The identity of an open file. False when the system cannot tell.
bool IdentifyOpenFile(FileHandle file, FileIdentity* identity);

// Whether an open file is a regular file on a disk, not a terminal, a pipe or a device.
bool IsRegularOpenFile(FileHandle file);

// The process's standard output and standard error, which may be files; kNoFile when it has
// none.
FileHandle StandardOutputFile();
FileHandle StandardErrorFile();

// The file's size in bytes, or -1 when it cannot be taken (`*systemError` then says why).
std::int64_t FileSize(FileHandle file, int* systemError);

// Reads up to `count` bytes into `buffer`, as many requests as it takes. Returns how many bytes
// were delivered: fewer than `count` at the end of the file, or when a read failed, which
// `*systemError` then says why; it is 0 otherwise.
std::int64_t ReadFully(FileHandle file, void* buffer, std::int64_t count, int* systemError);

// Writes all `count` bytes. Returns 1 when they were all written; 0 otherwise, with the
// system's reason in `*systemError`.
int WriteFully(FileHandle file, const void* bytes, std::size_t count, int* systemError);

// Closes a file. Returns 1 when it closed cleanly, 0 when the system reported an error.
int CloseFile(FileHandle file);

// The permission bits of a file that Replacement writes; POSIX only, Windows gives every file the
// access of its folder. A new file gets `newFileBits` less the umask; a file that replaces
// another keeps the other's bits when `keepReplacedBits`, else it too gets `newFileBits`.
struct ReplacementAccess {
  std::uint32_t newFileBits;
  bool keepReplacedBits;
};
constexpr ReplacementAccess kOwnerOnlyAccess = {0600, false};  // the default result file
constexpr ReplacementAccess kUsualAccess = {0666, true};       // a file that the user names

// The room for the temporary file's path: a name of kReplacementNameLength units beside the
// destination, the zero unit included.
constexpr int kReplacementNameLength = 18;  // ".lantra-XXXXXX.tmp"
constexpr int kReplacementPathLength = 4096 + kReplacementNameLength + 1;

// A file written under a temporary name beside its destination, ".lantra-" then six letters or
// digits then ".tmp", and renamed over the destination only once it is complete, so that a
// reader sees the old file or the whole new one, never a part. After a kill only the temporary
// file can remain.
struct Replacement {
  const char16_t* destination = nullptr;  // the caller's, kept until Commit or Abandon
  char16_t temporary[kReplacementPathLength] = {};
  FileHandle file = kNoFile;
  bool replacing = false;  // a file was at the destination when the replacement was begun
  int unfinished = -1;     // its place among the replacements under way, or -1 (see below)
  // For WriteToReplacement: the bytes written, and how many of them the disk was asked to take
  // ahead of the renaming, where the renaming would wait for them.
  std::int64_t written = 0;
  std::int64_t writtenOut = 0;
  bool writeOutEarly = false;
};

// Checks the destination and creates the temporary file beside it, new (never an existing file,
// never through a link), open for writing only; on Windows no other program may open it. An
// existing destination must be a regular file, no symbolic link, and on POSIX owned by the user
// who runs the program. Returns 1 when `*replacement` is open; 0 with `*status` saying why,
// having created nothing.
int BeginReplacement(const char16_t* destination, ReplacementAccess access,
                     Replacement* replacement, FileStatus* status);

// Writes all `count` bytes to the temporary file, as WriteFully does. Where renaming the file
// over the one it replaces makes the file system first write the whole new file out to the disk
// (on Linux ext4 and btrfs do, so that a crash leaves the old file or the new one, never an empty
// one), the writing out is begun as the file grows, beside the generation's other work, instead
// of all of it in the renaming, when nothing else is left to do.
int WriteToReplacement(Replacement* replacement, const void* bytes, std::size_t count,
                       int* systemError);

// Closes the temporary file and renames it over the destination. Returns 1 when done; 0 with
// `*status` saying why (kNotKept when the closing failed), the temporary file removed and the
// destination as it was. The destination is checked again as BeginReplacement checks it: on
// POSIX, in a folder that others may write to, what another user put there meanwhile is refused.
int CommitReplacement(Replacement* replacement, FileStatus* status);

// Closes and removes the temporary file; the destination stays as it was.
void AbandonReplacement(Replacement* replacement);

// Removes the temporary files of the replacements under way, for a program that is being ended:
// on POSIX at once, on Windows when the program's handles close. Safe in a signal handler and on
// any thread; the replacements can then no longer be committed.
void RemoveUnfinishedReplacements();

// Makes the requests to end the program that would end it at once (POSIX: SIGINT, SIGTERM,
// SIGHUP and SIGQUIT, unless they are ignored; Windows: Ctrl+C, Ctrl+Break and the closing of
// the console) first remove the temporary files of the replacements under way, then end it as
// they would have. For the front ends, as they start.
void RemoveUnfinishedReplacementsWhenEnded();

// True when `a` and `b` name the same file: by identity when both exist, by their absolute paths
// with "." and ".." resolved and their folders compared by identity where they exist (and, on
// Windows, letter case ignored) when neither does. A path that exists and one that does not
// never name the same file.
bool IsSameFile(const char16_t* a, const char16_t* b);

// True when `a` and `b`, paths to nothing yet, are one absolute path: IsSameFile's test for
// files that do not exist, which each system makes its own way.
bool IsSameAbsolutePath(const char16_t* a, const char16_t* b);

// The identity of the file at `path`, following links. False when nothing is there.
bool IdentifyPath(const char16_t* path, FileIdentity* identity);

// Stores the user's temporary folder in `buffer` of `room` units, zero-terminated and ending
// with a separator, the way GetTempPathW does. Returns its length in units, or a value of
// `room` or more when it does not fit (the buffer then holds no path), or 0 when there is none
// (on POSIX also when its name is not UTF-8).
std::int32_t GetTempFolder(char16_t* buffer, std::int32_t room);

// True when a file or a folder exists at `path`.
bool PathExists(const char16_t* path);

// A seam for tests of the owner check, POSIX only: while set, BeginReplacement takes `user` for
// the user who runs the program. Pass -1 to go back to the process's effective user.
void SetReplacingUserForTests(std::int64_t user);
