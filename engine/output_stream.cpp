/*
 * Buffers bytes for one result file in a single process-wide 1 MiB array and writes them through
 * WriteToReplacement. The first failure is latched in `failed` and `status`, and every later write
 * is dropped. OpenOutputStream resets the stream and begins the replacement. WriteBytes,
 * WriteBlock and WriteUnits append. CloseOutputStream either flushes and commits, or abandons the
 * temporary file.
 */
#include "output_stream.h"

#include <bit>
#include <cstring>

namespace {

// One buffer for the process: the result file is written in blocks of this size.
constexpr std::size_t kOutputBufferBytes = 1 << 20;
unsigned char g_buffer[kOutputBufferBytes];

// Writes `count` bytes to the file, unless a write has failed already; a failure is kept.
void Put(OutputStream* output, const void* bytes, std::size_t count) {
  if (output->failed || count == 0) return;
  // A zero return marks the stream failed with the system's error kept; nothing is retried.
  if (WriteToReplacement(&output->file, bytes, count, &output->status.systemError) == 0) {
    output->failed = true;
    output->status.problem = FileProblem::kSystem;
  }
}

void Flush(OutputStream* output) {
  Put(output, g_buffer, output->used);
  output->used = 0;
}

}  // namespace

int OpenOutputStream(OutputStream* output, const char16_t* path, ReplacementAccess access,
                     FileStatus* status) {
  output->used = 0;
  output->failed = false;
  output->status = FileStatus{};
  return BeginReplacement(path, access, &output->file, status);
}

void WriteBytes(OutputStream* output, const void* bytes, std::size_t count) {
  const auto* from = static_cast<const unsigned char*>(bytes);
  while (count > 0 && !output->failed) {
    // Flushing waits until the buffer is full and more bytes come. With 1048000 used and 1000 to
    // write, 576 bytes fill it, then the next pass flushes and copies the other 424.
    if (output->used == kOutputBufferBytes) Flush(output);
    std::size_t piece = kOutputBufferBytes - output->used;
    if (piece > count) piece = count;
    std::memcpy(g_buffer + output->used, from, piece);
    output->used += piece;
    from += piece;
    count -= piece;
  }
}

void WriteBlock(OutputStream* output, const void* bytes, std::size_t count) {
  Flush(output);
  Put(output, bytes, count);
}

void WriteUnits(OutputStream* output, const char16_t* units, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    WriteBytes(output, units, count * sizeof(char16_t));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      // Low byte first, so the file is UTF-16LE on a big-endian host too.
      const unsigned char pair[2] = {static_cast<unsigned char>(units[i] & 0xFF),
                                     static_cast<unsigned char>(units[i] >> 8)};
      WriteBytes(output, pair, 2);
    }
  }
}

void FlushOutputStream(OutputStream* output) {
  Flush(output);
}

int CloseOutputStream(OutputStream* output, bool keep) {
  // Without keep, the buffered bytes are discarded rather than written.
  if (keep) Flush(output);
  output->used = 0;
  if (!keep || output->failed) {
    AbandonReplacement(&output->file);
    return 0;
  }
  // CommitReplacement fills output->status with the reason for a failure.
  if (CommitReplacement(&output->file, &output->status) == 0) {
    output->failed = true;
    return 0;
  }
  return 1;
}
