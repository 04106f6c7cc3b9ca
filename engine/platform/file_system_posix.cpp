#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "../utf8.h"
#include "ending_signals_posix.h"
#include "file_system.h"
#include "replacement_name.h"

const char16_t kPathSeparator = u'/';

namespace {

std::int64_t g_replacingUser = -1;

// The temporary files of the replacements under way, by their native paths, for
// RemoveUnfinishedReplacements, which a signal handler may call at any moment: a path is written
// before its place is marked ready, and the mark is taken off before the place is used again.
constexpr int kUnfinishedPlaces = 8;
enum : int { kPlaceFree, kPlaceFilling, kPlaceReady };
struct UnfinishedFile {
  std::atomic<int> state{kPlaceFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
UnfinishedFile g_unfinished[kUnfinishedPlaces];

// Keeps the temporary file `native` for removal when the program is ended. Returns its place, or
// -1 when more are under way than are kept: that one would then stay behind.
int NoteUnfinished(const char* native) {
  for (int i = 0; i < kUnfinishedPlaces; ++i) {
    int expected = kPlaceFree;
    if (!g_unfinished[i].state.compare_exchange_strong(expected, kPlaceFilling)) continue;
    std::memcpy(g_unfinished[i].path, native, std::strlen(native) + 1);
    g_unfinished[i].state.store(kPlaceReady);
    return i;
  }
  return -1;
}

// Called once the temporary file is renamed or removed.
void ForgetUnfinished(Replacement* replacement) {
  if (replacement->unfinished >= 0) {
    g_unfinished[replacement->unfinished].state.store(kPlaceFree);
  }
  replacement->unfinished = -1;
}

void EndAfterRemovingUnfinished(int signal) {
  const int error = errno;
  RemoveUnfinishedReplacements();
  // The handler was reset to the default one: raised again, the signal ends the program as it
  // would have, once this handler returns.
  raise(signal);
  errno = error;
}

// WriteToReplacement begins the writing out in steps of this many bytes, in whole units.
constexpr std::int64_t kWriteOutUnit = std::int64_t{1} << 20;
constexpr std::int64_t kWriteOutStep = 8 * kWriteOutUnit;

// True when the file system of the open file `fd` writes a file out to the disk, all of it,
// when it is renamed over another: ext4 and btrfs do, in the renaming itself, which takes a
// quarter of a second for 400 MiB. (An ext4 mounted with noauto_da_alloc does not, which its
// type does not tell: there the writing out is only begun sooner than the system would.)
bool WritesOutWhenRenamedOver(int fd) {
  constexpr decltype(statfs::f_type) kExt4 = 0xEF53;
  constexpr decltype(statfs::f_type) kBtrfs = 0x9123683E;
  struct statfs info;
  return fstatfs(fd, &info) == 0 && (info.f_type == kExt4 || info.f_type == kBtrfs);
}

// A UTF-16 path as the UTF-8 name that the file system takes; false when it does not fit.
bool ToNativePath(const char16_t* path, char (&native)[PATH_MAX]) {
  std::size_t units = 0;
  while (path[units] != 0) ++units;
  const std::size_t bytes = EncodeUtf8(path, units, native, sizeof native);
  if (bytes >= sizeof native) return false;
  native[bytes] = '\0';
  return true;
}

// A failed operation, as a status: always false, for `return Fail(...)`.
bool Fail(FileStatus* status, FileProblem problem, int systemError = 0, std::uint32_t owner = 0) {
  if (status != nullptr) *status = {problem, systemError, owner};
  return false;
}

// The problem of a file found where a regular file was expected.
FileProblem ProblemOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return FileProblem::kSymbolicLink;
  if (S_ISDIR(info.st_mode)) return FileProblem::kFolder;
  return S_ISREG(info.st_mode) ? FileProblem::kNone : FileProblem::kNotRegularFile;
}

uid_t ReplacingUser() {
  return g_replacingUser >= 0 ? static_cast<uid_t>(g_replacingUser) : geteuid();
}

// Random bits for a temporary name. Predictable bits would do no harm, since the file is created
// only if the name is free, but they would make a run wait for names that others already took.
std::uint64_t RandomBits() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::time(nullptr)) * 6364136223846793005u +
           static_cast<std::uint64_t>(getpid()) * 1442695040888963407u + std::clock();
  }
  return bits;
}

// True when the file at `native` may be replaced or made; false with `*status` saying why.
// `*info` takes what is there, when something is.
bool CheckDestination(const char* native, bool* exists, struct stat* info, FileStatus* status) {
  *exists = lstat(native, info) == 0;
  if (!*exists) {
    // Nothing there is fine; anything else (a missing folder, one that cannot be entered) says
    // why the file cannot be made. Looking up a name is refused only for want of the right to
    // search a folder on its path, never for the folder's own right to take a new file.
    if (errno == ENOENT) return true;
    return Fail(status, errno == EACCES ? FileProblem::kFolderNotEntered : FileProblem::kSystem,
                errno);
  }
  // The default result file lives in a folder that every user shares: another user's file there
  // is never replaced, and whatever it is (a folder, a link), its owner is the one to ask.
  if (info->st_uid != ReplacingUser()) {
    return Fail(status, FileProblem::kOtherOwner, 0, static_cast<std::uint32_t>(info->st_uid));
  }
  const FileProblem problem = ProblemOf(*info);
  if (problem != FileProblem::kNone) return Fail(status, problem);
  // Renaming over a file needs no right to write it: a file that its owner made read-only is
  // refused here, as Windows refuses one with the read-only attribute, for root too.
  if ((info->st_mode & S_IWUSR) == 0) return Fail(status, FileProblem::kReadOnly);
  return true;
}

// Gives the new file the access asked for: the replaced file's bits and group, or exactly the
// new file's bits when they are the owner's alone. Bits for a group that the file cannot keep
// are dropped rather than granted to another group.
void SetAccess(int fd, ReplacementAccess access, bool exists, const struct stat& replaced) {
  if (exists && access.keepReplacedBits) {
    mode_t bits = replaced.st_mode & 0777;
    if (fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) bits &= ~mode_t{070};
    fchmod(fd, bits);
  } else if ((access.newFileBits & 077) == 0) {
    fchmod(fd, static_cast<mode_t>(access.newFileBits));
  }
}

}  // namespace

FileHandle OpenForReading(const char16_t* path, FileStatus* status) {
  char native[PATH_MAX];
  if (!ToNativePath(path, native)) {
    Fail(status, FileProblem::kSystem, ENAMETOOLONG);
    return kNoFile;
  }
  // Non-blocking, so that naming a FIFO cannot hang the open; regular files ignore the flag.
  const int fd = open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    Fail(status, FileProblem::kSystem, errno);
    return kNoFile;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    Fail(status, FileProblem::kSystem, errno);
    close(fd);
    return kNoFile;
  }
  const FileProblem problem = ProblemOf(info);
  if (problem != FileProblem::kNone) {
    Fail(status, problem);
    close(fd);
    return kNoFile;
  }
  return fd;
}

bool IdentifyOpenFile(FileHandle file, FileIdentity* identity) {
  struct stat info;
  if (fstat(static_cast<int>(file), &info) != 0) return false;
  *identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

bool IsRegularOpenFile(FileHandle file) {
  struct stat info;
  return fstat(static_cast<int>(file), &info) == 0 && S_ISREG(info.st_mode);
}

FileHandle StandardOutputFile() { return STDOUT_FILENO; }

FileHandle StandardErrorFile() { return STDERR_FILENO; }

std::int64_t FileSize(FileHandle file, int* systemError) {
  struct stat info;
  if (fstat(static_cast<int>(file), &info) != 0) {
    *systemError = errno;
    return -1;
  }
  return info.st_size;
}

std::int64_t ReadFully(FileHandle file, void* buffer, std::int64_t count, int* systemError) {
  *systemError = 0;
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t got = read(static_cast<int>(file), static_cast<char*>(buffer) + done,
                             static_cast<std::size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *systemError = errno;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int WriteFully(FileHandle file, const void* bytes, std::size_t count, int* systemError) {
  const auto* from = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t put = write(static_cast<int>(file), from, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing without an error has met the end of the device.
      *systemError = put < 0 ? errno : ENOSPC;
      return 0;
    }
    from += put;
    count -= static_cast<std::size_t>(put);
  }
  return 1;
}

int CloseFile(FileHandle file) { return close(static_cast<int>(file)) == 0 ? 1 : 0; }

int WriteToReplacement(Replacement* replacement, const void* bytes, std::size_t count,
                       int* systemError) {
  if (WriteFully(replacement->file, bytes, count, systemError) == 0) return 0;
  replacement->written += static_cast<std::int64_t>(count);
  // Whole mebibytes, once enough of them piled up: the disk is asked to take them and the call
  // returns, the writing going on meanwhile. Only a hint, which may fail without harm: what it
  // did not begin, the renaming does.
  const std::int64_t ready = replacement->written & ~(kWriteOutUnit - 1);
  if (replacement->writeOutEarly && ready - replacement->writtenOut >= kWriteOutStep) {
    sync_file_range(static_cast<int>(replacement->file), replacement->writtenOut,
                    ready - replacement->writtenOut, SYNC_FILE_RANGE_WRITE);
    replacement->writtenOut = ready;
  }
  return 1;
}

int BeginReplacement(const char16_t* destination, ReplacementAccess access,
                     Replacement* replacement, FileStatus* status) {
  *replacement = Replacement{};
  replacement->destination = destination;
  char native[PATH_MAX];
  if (destination[0] == 0) return Fail(status, FileProblem::kSystem, ENOENT);
  if (!ToNativePath(destination, native)) return Fail(status, FileProblem::kSystem, ENAMETOOLONG);
  bool exists = false;
  struct stat replaced;
  if (!CheckDestination(native, &exists, &replaced, status)) return 0;
  replacement->replacing = exists;

  // The temporary file goes into the destination's folder, so that the rename stays within one
  // file system and never copies.
  std::int32_t folder = 0;
  for (std::int32_t i = 0; destination[i] != 0; ++i) {
    if (destination[i] == u'/') folder = i + 1;
  }
  if (folder + kReplacementNameLength >= kReplacementPathLength) {
    return Fail(status, FileProblem::kSystem, ENAMETOOLONG);
  }
  for (std::int32_t i = 0; i < folder; ++i) replacement->temporary[i] = destination[i];
  // The bits are the owner's alone until the file is complete and its access set.
  const mode_t createBits =
      exists && access.keepReplacedBits ? 0600 : static_cast<mode_t>(access.newFileBits);
  for (int attempt = 0; attempt < 100; ++attempt) {
    PutReplacementName(replacement->temporary + folder, RandomBits());
    char temporary[PATH_MAX];
    if (!ToNativePath(replacement->temporary, temporary)) {
      return Fail(status, FileProblem::kSystem, ENAMETOOLONG);
    }
    int fd;
    {
      // A signal that ends the program waits until the file is made and known to its handler.
      const EndingSignalsHeld held;
      fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createBits);
      if (fd >= 0) replacement->unfinished = NoteUnfinished(temporary);
    }
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      replacement->temporary[0] = 0;
      return Fail(status, FileProblem::kSystem, errno);
    }
    SetAccess(fd, access, exists, replaced);
    replacement->file = fd;
    replacement->writeOutEarly = exists && WritesOutWhenRenamedOver(fd);
    return 1;
  }
  replacement->temporary[0] = 0;
  return Fail(status, FileProblem::kSystem, EEXIST);
}

namespace {

// Renames the finished file over the destination, which is checked again first: in a folder that
// every user may write to without the sticky bit, another user's file or a link may have taken
// the name since BeginReplacement. Where the name is free, the renaming takes it only while it
// stays free. Returns 0 when done, -1 when the destination is refused (`*status` says why), or
// the system's error.
int RenameOverChecked(const char* temporary, const char* destination, FileStatus* status) {
  bool exists = false;
  struct stat info;
  if (!CheckDestination(destination, &exists, &info, status)) return -1;
  if (!exists) {
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, destination, RENAME_NOREPLACE) == 0) return 0;
    // A file system that cannot keep the name free renames as any other does.
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return errno;
    if (errno == EEXIST && !CheckDestination(destination, &exists, &info, status)) return -1;
  }
  // rename replaces a link planted meanwhile, never what it points to.
  return rename(temporary, destination) == 0 ? 0 : errno;
}

}  // namespace

int CommitReplacement(Replacement* replacement, FileStatus* status) {
  char temporary[PATH_MAX];
  char destination[PATH_MAX];
  ToNativePath(replacement->temporary, temporary);
  ToNativePath(replacement->destination, destination);
  const int closed = close(static_cast<int>(replacement->file));
  replacement->file = kNoFile;
  int error = closed == 0 ? 0 : errno;
  bool refused = false;
  if (error == 0) {
    const int renamed = RenameOverChecked(temporary, destination, status);
    refused = renamed < 0;
    error = renamed > 0 ? renamed : 0;
  }
  if (error == 0 && !refused) {
    ForgetUnfinished(replacement);
    replacement->temporary[0] = 0;
    return 1;
  }
  unlink(temporary);
  ForgetUnfinished(replacement);
  replacement->temporary[0] = 0;
  if (refused) return 0;
  // In a shared folder with the sticky bit, a file that another user put there since the check
  // cannot be replaced: say whose it is.
  struct stat info;
  if ((error == EPERM || error == EACCES) && lstat(destination, &info) == 0 &&
      info.st_uid != ReplacingUser()) {
    return Fail(status, FileProblem::kOtherOwner, 0, static_cast<std::uint32_t>(info.st_uid));
  }
  if (closed != 0) return Fail(status, FileProblem::kNotKept, error);
  return Fail(status, error == EISDIR ? FileProblem::kFolder : FileProblem::kSystem, error);
}

void AbandonReplacement(Replacement* replacement) {
  if (replacement->file != kNoFile) close(static_cast<int>(replacement->file));
  replacement->file = kNoFile;
  char temporary[PATH_MAX];
  if (replacement->temporary[0] != 0 && ToNativePath(replacement->temporary, temporary)) {
    unlink(temporary);
  }
  ForgetUnfinished(replacement);
  replacement->temporary[0] = 0;
}

void RemoveUnfinishedReplacements() {
  for (const UnfinishedFile& file : g_unfinished) {
    if (file.state.load() == kPlaceReady) unlink(file.path);
  }
}

void RemoveUnfinishedReplacementsWhenEnded() {
  for (const int signal : kEndingSignals) {
    struct sigaction current;
    // An ignored signal stays ignored: a run under nohup, or started in the background.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action = {};
    action.sa_handler = EndAfterRemovingUnfinished;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

bool IdentifyPath(const char16_t* path, FileIdentity* identity) {
  char native[PATH_MAX];
  struct stat info;
  if (!ToNativePath(path, native) || stat(native, &info) != 0) return false;
  *identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

namespace {

// `native` as it stands when it begins with "/", else after the working folder. False when the
// working folder cannot be told or the two do not fit.
bool FromWorkingFolder(const char* native, char (&joined)[PATH_MAX]) {
  const std::size_t more = std::strlen(native);
  std::size_t used = 0;
  if (native[0] != '/') {
    if (getcwd(joined, sizeof joined) == nullptr) return false;
    used = std::strlen(joined);
    if (joined[used - 1] != '/') joined[used++] = '/';
  }
  if (used + more >= sizeof joined) return false;
  std::memcpy(joined + used, native, more + 1);
  return true;
}

// The absolute form of `native`, a path to nothing yet: the whole path with "." and ".." and
// repeated separators resolved, then its folder as the system resolves it when that exists.
// False when it does not fit.
bool AbsolutePath(const char* native, char (&absolute)[PATH_MAX]) {
  char joined[PATH_MAX];
  if (!FromWorkingFolder(native, joined)) return false;
  // Lexical resolution, component by component. (A folder that exists is compared by its
  // identity before this: see IsSameAbsolutePath.)
  std::size_t out = 0;
  absolute[0] = '\0';
  for (const char* part = joined; *part != '\0';) {
    while (*part == '/') ++part;
    const char* end = part;
    while (*end != '\0' && *end != '/') ++end;
    const auto length = static_cast<std::size_t>(end - part);
    if (length == 0 || (length == 1 && part[0] == '.')) {
      // nothing
    } else if (length == 2 && part[0] == '.' && part[1] == '.') {
      while (out > 0 && absolute[out - 1] != '/') --out;
      if (out > 0) --out;
    } else {
      absolute[out++] = '/';
      std::memcpy(absolute + out, part, length);
      out += length;
    }
    absolute[out] = '\0';
    part = end;
  }
  if (out == 0) std::strcpy(absolute, "/");
  // The folder as the system resolves it (links included), when it exists.
  char* slash = std::strrchr(absolute, '/');
  char folder[PATH_MAX];
  const std::string_view name(slash + 1);
  *slash = '\0';
  if (realpath(absolute[0] == '\0' ? "/" : absolute, folder) != nullptr &&
      std::strlen(folder) + 1 + name.size() < sizeof folder) {
    std::size_t used = std::strlen(folder);
    if (used > 0 && folder[used - 1] == '/') --used;
    folder[used] = '/';
    std::memcpy(folder + used + 1, name.data(), name.size());
    folder[used + 1 + name.size()] = '\0';
    std::strcpy(absolute, folder);
  } else {
    *slash = '/';
  }
  return true;
}

// The folder that `native` names its file in, and the file's name: false when the path ends in
// no name ("", "." or "..").
bool SplitName(const char* native, char (&folder)[PATH_MAX], const char** name) {
  const char* slash = std::strrchr(native, '/');
  *name = slash == nullptr ? native : slash + 1;
  const std::string_view last(*name);
  if (last.empty() || last == "." || last == "..") return false;
  if (slash == nullptr) {
    std::strcpy(folder, ".");
    return true;
  }
  // "/name" lies in the root.
  const auto length = slash == native ? std::size_t{1} : static_cast<std::size_t>(slash - native);
  std::memcpy(folder, native, length);
  folder[length] = '\0';
  return true;
}

}  // namespace

bool IsSameAbsolutePath(const char16_t* a, const char16_t* b) {
  char nativeA[PATH_MAX];
  char nativeB[PATH_MAX];
  if (!ToNativePath(a, nativeA) || !ToNativePath(b, nativeB)) return false;
  // Where both folders exist, their identity and the names decide, the folders resolved as the
  // system resolves them when it makes the file, however they are spelt and however deep the
  // working folder lies.
  char folderA[PATH_MAX];
  char folderB[PATH_MAX];
  const char* nameA;
  const char* nameB;
  struct stat infoA;
  struct stat infoB;
  if (SplitName(nativeA, folderA, &nameA) && SplitName(nativeB, folderB, &nameB)) {
    const bool foundA = stat(folderA, &infoA) == 0;
    const int errorA = foundA ? 0 : errno;
    const bool foundB = stat(folderB, &infoB) == 0;
    if (foundA && foundB) {
      return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino &&
             std::strcmp(nameA, nameB) == 0;
    }
    // No file can be made in a folder that is not there ("missing/../new.txt" included, which
    // the system does not shorten as a text): its making fails, for that reason.
    const auto absent = [](int error) { return error == ENOENT || error == ENOTDIR; };
    if (absent(errorA) || (!foundB && absent(errno))) return false;
  }
  char absoluteA[PATH_MAX];
  char absoluteB[PATH_MAX];
  if (!AbsolutePath(nativeA, absoluteA) || !AbsolutePath(nativeB, absoluteB)) {
    return std::strcmp(nativeA, nativeB) == 0;
  }
  return std::strcmp(absoluteA, absoluteB) == 0;
}

std::int32_t GetTempFolder(char16_t* buffer, std::int32_t room) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  // A relative folder is taken from the working folder, as Windows makes the temporary folder
  // a full path: the result's path, shown to the user, then names the file wherever it is read,
  // and its length counts whole, as there. When the working folder cannot be told, the
  // relative name still serves.
  char absolute[PATH_MAX];
  if (folder[0] != '/' && FromWorkingFolder(folder, absolute)) folder = absolute;
  const auto bytes = static_cast<std::int32_t>(std::strlen(folder));
  const auto* data = reinterpret_cast<const unsigned char*>(folder);
  const TextDecoding decoding = DecodeUtf8(data, bytes, nullptr, 0);
  // A name that is not UTF-8 would come back with U+FFFD in it, naming another folder.
  if (decoding.replacements > 0) {
    if (room > 0) buffer[0] = 0;
    return 0;
  }
  // The folder ends with its separator, as GetTempPathW ends it with a backslash: one folder
  // then leaves the same room for the result's name however TMPDIR spells it, and as much as a
  // folder of that length on Windows.
  const bool separated = folder[bytes - 1] == '/';
  const std::int32_t units = decoding.length + (separated ? 0 : 1);
  if (units >= room) {
    if (room > 0) buffer[0] = 0;
    return units + 1;
  }
  DecodeUtf8(data, bytes, buffer, room);
  buffer[units - 1] = u'/';
  buffer[units] = 0;
  return units;
}

bool PathExists(const char16_t* path) {
  char native[PATH_MAX];
  struct stat info;
  return ToNativePath(path, native) && stat(native, &info) == 0;
}

void SetReplacingUserForTests(std::int64_t user) { g_replacingUser = user; }
