#pragma once

#include <cstddef>

#include "platform/file_system.h"

// The buffered byte stream that one generation writes its result file through, into a
// Replacement: the file takes its name only when the stream is closed after every write
// succeeded. There is one buffer for the whole process, so only one stream is open at a time.
struct OutputStream {
  Replacement file;
  std::size_t used = 0;  // bytes waiting in the buffer
  bool failed = false;   // a write has failed; everything after it is dropped
  FileStatus status;     // why the last write or the renaming failed
};

// Begins the replacement of the file at `path` (see BeginReplacement) and opens `output` on it.
// Returns 1 when it is open; 0 with `*status` saying why.
int OpenOutputStream(OutputStream* output, const char16_t* path, ReplacementAccess access,
                     FileStatus* status);

// Appends `count` bytes; nothing once a write has failed.
void WriteBytes(OutputStream* output, const void* bytes, std::size_t count);

// Appends `count` bytes without copying them into the buffer: what is buffered goes first,
// then the bytes straight to the file. For blocks of a size worth a write of their own.
void WriteBlock(OutputStream* output, const void* bytes, std::size_t count);

// Appends `count` code units as UTF-16LE.
void WriteUnits(OutputStream* output, const char16_t* units, std::size_t count);

// Writes what is buffered, so that a failure of the last bytes is told as a write's, before the
// file is given its name.
void FlushOutputStream(OutputStream* output);

// Writes what is buffered and, when `keep` and every byte reached the file, gives the file its
// name. Returns 1 when it did; 0 otherwise, the file at the path as it was. Without `keep` the
// new file is thrown away and 0 is returned.
int CloseOutputStream(OutputStream* output, bool keep);
