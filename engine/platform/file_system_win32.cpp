#include <windows.h>

#include <atomic>
#include <memory>
#include <new>

#include "file_system.h"
#include "replacement_name.h"

const char16_t kPathSeparator = u'\\';

namespace {

const wchar_t* Wide(const char16_t* path) { return reinterpret_cast<const wchar_t*>(path); }
HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The open temporary files of the replacements under way, for RemoveUnfinishedReplacements,
// which the console's handler calls on a thread of its own.
constexpr int kUnfinishedPlaces = 8;
std::atomic<FileHandle> g_unfinished[kUnfinishedPlaces];

// Keeps the temporary file `file` for removal when the program is ended. Returns its place, or
// -1 when more are under way than are kept: that one would then stay behind.
int NoteUnfinished(FileHandle file) {
  for (int i = 0; i < kUnfinishedPlaces; ++i) {
    FileHandle expected = 0;
    if (g_unfinished[i].compare_exchange_strong(expected, file)) return i;
  }
  return -1;
}

// Called before the temporary file's handle is closed.
void ForgetUnfinished(Replacement* replacement) {
  if (replacement->unfinished >= 0) g_unfinished[replacement->unfinished].store(0);
  replacement->unfinished = -1;
}

BOOL WINAPI OnConsoleEnd(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    RemoveUnfinishedReplacements();
  }
  return FALSE;  // the handling that would have come next ends the program
}

// A failed operation, as a status: always false, for `return Fail(...)`.
bool Fail(FileStatus* status, FileProblem problem, DWORD systemError = 0) {
  if (status != nullptr) *status = {problem, static_cast<int>(systemError), 0};
  return false;
}

// True when a part of `path` before its name is a file: Windows then says only that the path
// was not found. The folders on the way are looked at from the nearest one up to the first
// that exists.
bool FileOnTheWay(const char16_t* path) {
  wchar_t prefix[kReplacementPathLength];
  std::int32_t length = 0;
  while (path[length] != 0) {
    if (++length == kReplacementPathLength) return false;
  }
  for (std::int32_t end = length - 1; end > 0; --end) {
    if (path[end] != u'\\' && path[end] != u'/') continue;
    for (std::int32_t i = 0; i < end; ++i) prefix[i] = static_cast<wchar_t>(path[i]);
    prefix[end] = 0;
    const DWORD attributes = GetFileAttributesW(prefix);
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  return false;
}

// Fail with the system's `error` about `path`, or with kNotFolderOnPath where a path not found
// has a file on its way.
bool FailOnPath(FileStatus* status, const char16_t* path, DWORD error) {
  if ((error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) && FileOnTheWay(path)) {
    return Fail(status, FileProblem::kNotFolderOnPath);
  }
  return Fail(status, FileProblem::kSystem, error);
}

// Random bits for a temporary name. Predictable bits would do no harm, since the file is created
// only if the name is free, but they would make a run wait for names that others already took.
std::uint64_t RandomBits() {
  static std::uint64_t calls = 0;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  std::uint64_t bits = static_cast<std::uint64_t>(counter.QuadPart) ^
                       static_cast<std::uint64_t>(GetCurrentProcessId()) << 32 ^ ++calls;
  // A round of a 64-bit mixer, so that close counters give unlike names.
  bits ^= bits >> 33;
  bits *= 0xFF51AFD7ED558CCDu;
  bits ^= bits >> 33;
  return bits;
}

// True when `path` is a device's reserved name (CON, PRN, "lpt1.txt"), which names the device
// in every folder: its full path then begins with "\\.\", which `path` itself did not.
bool IsDeviceName(const char16_t* path) {
  wchar_t full[kReplacementPathLength];
  const DWORD length = GetFullPathNameW(Wide(path), kReplacementPathLength, full, nullptr);
  if (length < 4 || length >= kReplacementPathLength) return false;
  auto devicePrefix = [](auto first, auto second, auto third, auto fourth) {
    return (first == '\\' || first == '/') && (second == '\\' || second == '/') && third == '.' &&
           (fourth == '\\' || fourth == '/');
  };
  return devicePrefix(full[0], full[1], full[2], full[3]) &&
         !(path[1] != 0 && path[2] != 0 && devicePrefix(path[0], path[1], path[2], path[3]));
}

}  // namespace

FileHandle OpenForReading(const char16_t* path, FileStatus* status) {
  HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder cannot be opened this way at all; the system says only that access was denied.
    const DWORD attributes = GetFileAttributesW(Wide(path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      Fail(status, FileProblem::kFolder);
    } else if (IsDeviceName(path)) {
      // A device that cannot be opened now (a printer port, the console of a program without
      // one) is no file either, whatever the system says of it.
      Fail(status, FileProblem::kNotRegularFile);
    } else {
      FailOnPath(status, path, error);
    }
    return kNoFile;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    Fail(status, FileProblem::kNotRegularFile);
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

namespace {

FileHandle StandardHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? kNoFile
                                                             : reinterpret_cast<FileHandle>(handle);
}

}  // namespace

FileHandle StandardOutputFile() { return StandardHandle(STD_OUTPUT_HANDLE); }

FileHandle StandardErrorFile() { return StandardHandle(STD_ERROR_HANDLE); }

bool IsRegularOpenFile(FileHandle file) { return GetFileType(Handle(file)) == FILE_TYPE_DISK; }

bool IdentifyOpenFile(FileHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(Handle(file), &information)) return false;
  *identity = {information.dwVolumeSerialNumber,
               static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                   information.nFileIndexLow};
  return true;
}

std::int64_t FileSize(FileHandle file, int* systemError) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(file), &size)) {
    *systemError = static_cast<int>(GetLastError());
    return -1;
  }
  return size.QuadPart;
}

std::int64_t ReadFully(FileHandle file, void* buffer, std::int64_t count, int* systemError) {
  *systemError = 0;
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t left = count - done;
    const DWORD want = left > (1 << 30) ? (1 << 30) : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(Handle(file), static_cast<char*>(buffer) + done, want, &got, nullptr)) {
      *systemError = static_cast<int>(GetLastError());
      break;
    }
    // At the end of the file a read succeeds with nothing.
    if (got == 0) break;
    done += got;
  }
  return done;
}

int WriteFully(FileHandle file, const void* bytes, std::size_t count, int* systemError) {
  const auto* from = static_cast<const char*>(bytes);
  while (count > 0) {
    const DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD put = 0;
    if (!WriteFile(Handle(file), from, want, &put, nullptr) || put == 0) {
      const DWORD error = GetLastError();
      *systemError = static_cast<int>(error != 0 ? error : ERROR_DISK_FULL);
      return 0;
    }
    from += put;
    count -= put;
  }
  return 1;
}

int CloseFile(FileHandle file) { return CloseHandle(Handle(file)) ? 1 : 0; }

// NTFS writes a replaced file out on its own time: there is nothing to begin early.
int WriteToReplacement(Replacement* replacement, const void* bytes, std::size_t count,
                       int* systemError) {
  if (WriteFully(replacement->file, bytes, count, systemError) == 0) return 0;
  replacement->written += static_cast<std::int64_t>(count);
  return 1;
}

int BeginReplacement(const char16_t* destination, ReplacementAccess, Replacement* replacement,
                     FileStatus* status) {
  *replacement = Replacement{};
  replacement->destination = destination;
  if (destination[0] == 0) return Fail(status, FileProblem::kSystem, ERROR_PATH_NOT_FOUND);
  if (IsDeviceName(destination)) return Fail(status, FileProblem::kNotRegularFile);
  const DWORD attributes = GetFileAttributesW(Wide(destination));
  // What the replaced file's attributes say of it beyond its contents stays said of the new one,
  // as its permission bits do on POSIX.
  DWORD created = FILE_ATTRIBUTE_NORMAL;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return FailOnPath(status, destination, error);
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A folder first: a linked one, or a drive's root that Wine links, is a folder all the same.
    return Fail(status, FileProblem::kFolder);
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Fail(status, FileProblem::kSymbolicLink);
  } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Windows refuses to rename over a read-only file, Wine does not: refuse it here, on both,
    // before the work.
    return Fail(status, FileProblem::kReadOnly);
  } else {
    // A file that another program holds open without letting it go cannot be replaced: say so
    // now, before the work, rather than at the rename. Devices (NUL, COM1, "nul.txt") show
    // attributes like a file's, and open: only the handle tells them apart.
    HANDLE held = CreateFileW(Wide(destination), DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return Fail(status, FileProblem::kSystem, GetLastError());
    const DWORD type = GetFileType(held);
    CloseHandle(held);
    if (type != FILE_TYPE_DISK) return Fail(status, FileProblem::kNotRegularFile);
    replacement->replacing = true;
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (kept != 0) created = kept;
  }

  // The temporary file goes into the destination's folder, so that the rename stays within one
  // volume and never copies.
  std::int32_t folder = 0;
  for (std::int32_t i = 0; destination[i] != 0; ++i) {
    if (destination[i] == u'\\' || destination[i] == u'/') folder = i + 1;
  }
  // A drive-relative name, "D:out.txt", lies in the working folder of that drive, which "D:"
  // names: not in the working folder, which may be on another drive.
  if (folder == 0 && destination[0] != 0 && destination[1] == u':') folder = 2;
  if (folder + kReplacementNameLength >= kReplacementPathLength) {
    return Fail(status, FileProblem::kSystem, ERROR_FILENAME_EXCED_RANGE);
  }
  for (std::int32_t i = 0; i < folder; ++i) replacement->temporary[i] = destination[i];
  for (int attempt = 0; attempt < 100; ++attempt) {
    PutReplacementName(replacement->temporary + folder, RandomBits());
    // No sharing: nobody else can open the file while it is being written. The right to delete
    // it lets RemoveUnfinishedReplacements mark it for deletion through the handle.
    HANDLE file = CreateFileW(Wide(replacement->temporary), GENERIC_WRITE | DELETE, 0, nullptr,
                              CREATE_NEW, created, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      replacement->temporary[0] = 0;
      return Fail(status, FileProblem::kSystem, error);
    }
    replacement->file = reinterpret_cast<FileHandle>(file);
    replacement->unfinished = NoteUnfinished(replacement->file);
    return 1;
  }
  replacement->temporary[0] = 0;
  return Fail(status, FileProblem::kSystem, ERROR_FILE_EXISTS);
}

int CommitReplacement(Replacement* replacement, FileStatus* status) {
  DWORD error = 0;
  ForgetUnfinished(replacement);
  const bool closed = CloseHandle(Handle(replacement->file)) != 0;
  if (!closed) error = GetLastError();
  replacement->file = kNoFile;
  // A program that opens the destination for a moment (a virus scanner, a search indexer, an
  // editor that looks whether it changed) makes the renaming fail for that moment: it is tried
  // again for up to a second before the failure stands.
  for (int attempt = 0; error == 0; ++attempt) {
    if (MoveFileExW(Wide(replacement->temporary), Wide(replacement->destination),
                    MOVEFILE_REPLACE_EXISTING)) {
      break;
    }
    const DWORD failure = GetLastError();
    if (attempt == 20 || (failure != ERROR_ACCESS_DENIED && failure != ERROR_SHARING_VIOLATION)) {
      error = failure;
    } else {
      Sleep(50);
    }
  }
  if (error != 0) DeleteFileW(Wide(replacement->temporary));
  replacement->temporary[0] = 0;
  if (error == 0) return 1;
  return Fail(status, closed ? FileProblem::kSystem : FileProblem::kNotKept, error);
}

void AbandonReplacement(Replacement* replacement) {
  ForgetUnfinished(replacement);
  if (replacement->file != kNoFile) CloseHandle(Handle(replacement->file));
  replacement->file = kNoFile;
  if (replacement->temporary[0] != 0) DeleteFileW(Wide(replacement->temporary));
  replacement->temporary[0] = 0;
}

void RemoveUnfinishedReplacements() {
  // Nobody else may open a file that is being written, so it cannot be deleted by its name: it
  // is marked through its handle, and goes when the handle closes, as the program ends.
  for (const std::atomic<FileHandle>& place : g_unfinished) {
    const FileHandle file = place.load();
    if (file == 0) continue;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(Handle(file), FileDispositionInfo, &disposition,
                               sizeof disposition);
  }
}

void RemoveUnfinishedReplacementsWhenEnded() { SetConsoleCtrlHandler(OnConsoleEnd, TRUE); }

bool IdentifyPath(const char16_t* path, FileIdentity* identity) {
  // No access asked: enough to read the identity of a file, or of a folder with the flag.
  HANDLE file =
      CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentifyOpenFile(reinterpret_cast<FileHandle>(file), identity);
  CloseHandle(file);
  return known;
}

namespace {

// The longest path that Windows takes, in units with the zero unit: paths are compared whole
// however long they are, since a file may be made at the end of any of them.
constexpr DWORD kLongestPath = 32768;

// The room to compare two paths in, too large for the stack.
struct ComparedPaths {
  wchar_t full[2][kLongestPath];
  wchar_t folder[2][kLongestPath];
  wchar_t spelt[kLongestPath];
};

// Splits the full path in `full` (of `length` units) at its last separator: the folder, its
// separator kept, goes into `folder` (of kLongestPath units); returns where the name begins, or
// 0 when there is none.
DWORD SplitName(const wchar_t* full, DWORD length, wchar_t* folder) {
  DWORD name = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (full[i] == L'\\' || full[i] == L'/') name = i + 1;
  }
  if (name == 0 || name == length) return 0;
  for (DWORD i = 0; i < name; ++i) folder[i] = full[i];
  folder[name] = 0;
  return name;
}

// The full path of `path` in `full` (of kLongestPath units), with its length, or 0. "\??\" is the
// system's own spelling of the "\\?\" prefix: CreateFileW takes it as such, while
// GetFullPathNameW would take it for a folder "??" at the root of the current drive. `spelt`
// (kLongestPath units) is room for that spelling.
DWORD FullPath(const char16_t* path, wchar_t* full, wchar_t* spelt) {
  if (path[0] == u'\\' && path[1] == u'?' && path[2] == u'?' && path[3] == u'\\') {
    DWORD n = 0;
    for (; path[n] != 0; ++n) {
      if (n + 1 == kLongestPath) return 0;
      spelt[n] = static_cast<wchar_t>(path[n]);
    }
    spelt[n] = 0;
    spelt[1] = L'\\';
    return GetFullPathNameW(spelt, kLongestPath, full, nullptr);
  }
  return GetFullPathNameW(Wide(path), kLongestPath, full, nullptr);
}

}  // namespace

bool IsSameAbsolutePath(const char16_t* a, const char16_t* b) {
  const std::unique_ptr<ComparedPaths> paths(new (std::nothrow) ComparedPaths);
  if (paths == nullptr) return false;
  wchar_t* const fullA = paths->full[0];
  wchar_t* const fullB = paths->full[1];
  const DWORD lengthA = FullPath(a, fullA, paths->spelt);
  const DWORD lengthB = FullPath(b, fullB, paths->spelt);
  if (lengthA == 0 || lengthA >= kLongestPath || lengthB == 0 || lengthB >= kLongestPath) {
    return false;
  }
  // Windows' names ignore letter case.
  if (CompareStringOrdinal(fullA, static_cast<int>(lengthA), fullB, static_cast<int>(lengthB),
                           TRUE) == CSTR_EQUAL) {
    return true;
  }
  // One folder may be spelt in many ways that the text does not resolve: a short (8.3) name,
  // a "\\?\" prefix, a link. When both folders exist, they are compared as folders.
  wchar_t* const folderA = paths->folder[0];
  wchar_t* const folderB = paths->folder[1];
  const DWORD nameA = SplitName(fullA, lengthA, folderA);
  const DWORD nameB = SplitName(fullB, lengthB, folderB);
  if (nameA == 0 || nameB == 0) return false;
  if (CompareStringOrdinal(fullA + nameA, static_cast<int>(lengthA - nameA), fullB + nameB,
                           static_cast<int>(lengthB - nameB), TRUE) != CSTR_EQUAL) {
    return false;
  }
  FileIdentity first;
  FileIdentity second;
  return IdentifyPath(reinterpret_cast<const char16_t*>(folderA), &first) &&
         IdentifyPath(reinterpret_cast<const char16_t*>(folderB), &second) && first == second;
}

std::int32_t GetTempFolder(char16_t* buffer, std::int32_t room) {
  const DWORD n = GetTempPathW(static_cast<DWORD>(room), reinterpret_cast<wchar_t*>(buffer));
  return static_cast<std::int32_t>(n);
}

bool PathExists(const char16_t* path) {
  return GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES;
}

// Windows leaves the access to a file to its folder's rules: there is no owner to check.
void SetReplacingUserForTests(std::int64_t) {}
