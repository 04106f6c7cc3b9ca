#include "code_pipeline.h"

#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "hint_format.h"
#include "line_reading.h"
#include "memory.h"
#include "platform/threads.h"

namespace {

// How much code table text a block holds at least, before it is extended to the next line: many
// batches of lines, few enough units for the blocks in flight to stay small.
constexpr std::int32_t kBlockUnits = 1 << 14;
constexpr int kBatch = kIndexBatch;
// As in GenerateHintTable: each line buffer is followed by an unused cache line.
constexpr int kLineStride = kLineBufferLength + 64 / static_cast<int>(sizeof(char16_t));
// The first size of a block's output buffer, which then grows by doubling.
constexpr std::size_t kFirstOutputBytes = 128 * 1024;

struct Block {
  const char16_t* start = nullptr;
  const char16_t* end = nullptr;  // the first unit of the next block, or the end of the text
  std::int32_t offset = 0;        // of `start` in the code table's text
  unsigned char* bytes = nullptr;  // the block's records, UTF-16LE
  std::size_t used = 0;
  std::size_t capacity = 0;
  CodeTableOutcome counts;  // lines, withoutTab, cut, notFound, written
  bool done = false;
  bool noMemory = false;
};

struct Pipeline {
  ContentIndex index;
  const LoadedText* code;
  const char16_t* prefix;
  const char16_t* suffix;
  OutputStream* output;

  std::mutex mutex;
  std::condition_variable changed;
  const char16_t* next;  // where the next block begins; at the end of the text once all are taken
  std::int64_t taken = 0;
  std::int64_t written = 0;
  bool writing = false;  // a thread is writing a block
  bool stop = false;     // a write failed or memory ran out: no block is taken or written
  bool noMemory = false;
  Block* blocks = nullptr;
  int slots = 0;

  CodeTableOutcome totals;
  std::int32_t count = 0;
};

std::size_t Length(const char16_t* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Makes room for `bytes` more in the block's buffer. False when there is no memory for it.
bool Reserve(Block* block, std::size_t bytes) {
  if (block->capacity - block->used >= bytes) return true;
  std::size_t capacity = block->capacity == 0 ? kFirstOutputBytes : block->capacity * 2;
  while (capacity - block->used < bytes) capacity *= 2;
  auto* grown = static_cast<unsigned char*>(AllocateMemory(capacity));
  if (grown == nullptr) return false;
  if (block->used > 0) std::memcpy(grown, block->bytes, block->used);
  ReleaseMemory(block->bytes);
  block->bytes = grown;
  block->capacity = capacity;
  return true;
}

void PutUnits(Block* block, const char16_t* units, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(block->bytes + block->used, units, count * sizeof(char16_t));
    block->used += count * sizeof(char16_t);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      block->bytes[block->used++] = static_cast<unsigned char>(units[i] & 0xFF);
      block->bytes[block->used++] = static_cast<unsigned char>(units[i] >> 8);
    }
  }
}

// Formats one record by kRecordFormat into the block, as WriteFormatted does: each "%s" takes
// the next text unchanged. False when there is no memory for it.
bool AppendRecord(Block* block, const char16_t* const (&texts)[6], const std::size_t (&lengths)[6]) {
  std::size_t units = 0;
  int arg = 0;
  for (const char16_t* f = kRecordFormat; *f != 0; ++f) {
    if (f[0] == u'%' && f[1] == u's' && arg < 6) {
      units += lengths[arg++];
      ++f;
    } else {
      ++units;
    }
  }
  if (!Reserve(block, units * sizeof(char16_t))) return false;
  arg = 0;
  const char16_t* run = kRecordFormat;
  for (const char16_t* f = kRecordFormat; *f != 0; ++f) {
    if (f[0] == u'%' && f[1] == u's' && arg < 6) {
      PutUnits(block, run, static_cast<std::size_t>(f - run));
      PutUnits(block, texts[arg], lengths[arg]);
      ++arg;
      run = ++f + 1;
    }
  }
  PutUnits(block, run, Length(run));
  return true;
}

// Looks up and formats the lines of one block, as GenerateHintTable's loop does.
void JoinBlock(const Pipeline& pipeline, char16_t* lineBuffers, Block* block) {
  const std::size_t prefixLength = Length(pipeline.prefix);
  const std::size_t suffixLength = Length(pipeline.suffix);
  const char16_t* position = block->start;
  std::int32_t offset = block->offset;
  CodeTableOutcome& counts = block->counts;
  while (position < block->end) {
    const char16_t* words[kBatch];
    const char16_t* codes[kBatch];
    std::size_t wordLengths[kBatch];
    std::int32_t ends[kBatch];
    int lines = 0;
    for (; lines < kBatch && position < block->end; ++lines) {
      char16_t* line = lineBuffers + static_cast<std::ptrdiff_t>(lines) * kLineStride;
      const std::int32_t consumed = CopyLine(line, position);
      position += consumed;
      offset += consumed;
      ends[lines] = consumed == kLineBufferLength - 1 && IsCutLine(position) ? -1 : offset;
      char16_t* tab = line;
      while (*tab != u'\t' && *tab != 0) ++tab;
      codes[lines] = *tab == 0 ? nullptr : tab + 1;
      wordLengths[lines] = static_cast<std::size_t>(tab - line);
      *tab = 0;
      words[lines] = line;
    }
    const char16_t* found[kBatch];
    IndexFindBatch(pipeline.index, words, lines, found);
    for (int i = 0; i < lines; ++i) {
      if (found[i] != nullptr) Prefetch(found[i] + 32);
    }
    for (int i = 0; i < lines; ++i) {
      ++counts.lines;
      counts.cut += ends[i] < 0 ? 1 : 0;
      if (codes[i] == nullptr) {
        ++counts.withoutTab;
      } else if (found[i] == nullptr) {
        ++counts.notFound;
      } else {
        const std::size_t wordLength = wordLengths[i];
        const char16_t* hint = found[i] + wordLength + 1;
        const char16_t* const texts[6] = {words[i], words[i], hint, pipeline.prefix, codes[i],
                                          pipeline.suffix};
        const std::size_t lengths[6] = {wordLength,   wordLength,      Length(hint),
                                        prefixLength, Length(codes[i]), suffixLength};
        if (!AppendRecord(block, texts, lengths)) {
          block->noMemory = true;
          return;
        }
        ++counts.written;
      }
    }
  }
}

// Marks out the next block under the lock: kBlockUnits on from `next`, or to the end of the
// text, then on to the start of the next line. A position right after a run of CR and LF units
// is where the one-thread loop starts a line too, whatever the lines before it.
void TakeBlock(Pipeline* pipeline, Block* block) {
  const char16_t* start = pipeline->next;
  const char16_t* end = start;
  for (std::int32_t i = 0; i < kBlockUnits && *end != 0; ++i) ++end;
  while (*end != 0 && !IsLineBreak(*end)) ++end;
  while (IsLineBreak(*end)) ++end;
  block->start = start;
  block->end = end;
  block->offset = static_cast<std::int32_t>(start - pipeline->code->text);
  block->used = 0;
  block->counts = CodeTableOutcome{};
  block->done = false;
  block->noMemory = false;
  pipeline->next = end;
}

// Writes the blocks that are done, in order, while this thread is the only one writing. Called
// and left with the lock held.
void WriteDoneBlocks(Pipeline* pipeline, std::unique_lock<std::mutex>* lock) {
  while (!pipeline->writing && pipeline->written < pipeline->taken) {
    Block& block = pipeline->blocks[pipeline->written % pipeline->slots];
    if (!block.done) break;
    pipeline->writing = true;
    lock->unlock();
    if (!block.noMemory && !pipeline->stop) {
      WriteBlock(pipeline->output, block.bytes, block.used);
      CodeTableOutcome& totals = pipeline->totals;
      totals.lines += block.counts.lines;
      totals.withoutTab += block.counts.withoutTab;
      totals.cut += block.counts.cut;
      totals.notFound += block.counts.notFound;
      pipeline->count += block.counts.written;
    }
    lock->lock();
    if (block.noMemory) pipeline->noMemory = true;
    if (block.noMemory || pipeline->output->failed) pipeline->stop = true;
    block.done = false;
    ++pipeline->written;
    pipeline->writing = false;
    pipeline->changed.notify_all();
  }
}

void Work(Pipeline* pipeline) {
  auto* lines = static_cast<char16_t*>(
      AllocateMemory(static_cast<std::size_t>(kBatch) * kLineStride * sizeof(char16_t)));
  std::unique_lock<std::mutex> lock(pipeline->mutex);
  if (lines == nullptr) {
    pipeline->noMemory = pipeline->stop = true;
    pipeline->changed.notify_all();
    return;
  }
  while (!pipeline->stop && *pipeline->next != 0) {
    if (pipeline->taken - pipeline->written >= pipeline->slots) {
      pipeline->changed.wait(lock);
      continue;
    }
    Block* block = &pipeline->blocks[pipeline->taken % pipeline->slots];
    TakeBlock(pipeline, block);
    ++pipeline->taken;
    lock.unlock();
    JoinBlock(*pipeline, lines, block);
    lock.lock();
    block->done = true;
    WriteDoneBlocks(pipeline, &lock);
  }
  lock.unlock();
  ReleaseMemory(lines);
}

}  // namespace

bool JoinCodeTable(ContentIndex index, const LoadedText& code, const char16_t* prefix,
                   const char16_t* suffix, int threads, OutputStream* output,
                   CodeTableOutcome* told, std::int32_t* count, std::int32_t* end) {
  Pipeline pipeline;
  pipeline.index = index;
  pipeline.code = &code;
  pipeline.prefix = prefix;
  pipeline.suffix = suffix;
  pipeline.output = output;
  pipeline.next = code.text;
  // Two blocks for each thread: one being joined, one waiting for the blocks before it.
  pipeline.slots = 2 * threads;
  pipeline.blocks = static_cast<Block*>(
      AllocateMemory(static_cast<std::size_t>(pipeline.slots) * sizeof(Block)));
  if (pipeline.blocks == nullptr) return false;
  for (int i = 0; i < pipeline.slots; ++i) new (&pipeline.blocks[i]) Block();
  ThreadHandle helpers[64];
  int started = 0;
  const int wanted = threads - 1 < 64 ? threads - 1 : 64;
  auto run = [](void* argument) { Work(static_cast<Pipeline*>(argument)); };
  // A thread that cannot be started leaves its share to the others.
  while (started < wanted && StartThread(run, &pipeline, &helpers[started])) ++started;
  Work(&pipeline);
  for (int i = 0; i < started; ++i) JoinThread(helpers[i]);
  for (int i = 0; i < pipeline.slots; ++i) ReleaseMemory(pipeline.blocks[i].bytes);
  ReleaseMemory(pipeline.blocks);
  told->lines += pipeline.totals.lines;
  told->withoutTab += pipeline.totals.withoutTab;
  told->cut += pipeline.totals.cut;
  told->notFound += pipeline.totals.notFound;
  *count += pipeline.count;
  *end = static_cast<std::int32_t>(pipeline.next - code.text);
  return !pipeline.noMemory;
}
