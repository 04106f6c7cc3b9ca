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
// How much of its output a block holds at most before it writes what it has, once the blocks
// before it are written: long hints joined many times would otherwise hold a block's whole
// output, many times the result's share of a block. A record larger than this is held whole.
constexpr std::size_t kHeldOutputBytes = 1 << 20;

struct Block {
  char16_t* start = nullptr;
  const char16_t* end = nullptr;   // the first unit of the next block, or the end of the text
  unsigned char* bytes = nullptr;  // the block's records, UTF-16LE
  std::size_t used = 0;
  std::size_t capacity = 0;
  CodeTableOutcome counts;  // lines, withoutTab, cut, firstCut, notFound, written
  bool done = false;
  bool noMemory = false;
};

// kRecordFormat taken apart once: the literal runs around its "%s", and which text each one
// takes (word, word, hint, prefix, code, suffix).
constexpr int kTexts = 6;

constexpr int Slots(const char16_t* format) {
  int slots = 0;
  for (const char16_t* f = format; *f != 0; ++f) {
    if (f[0] == u'%' && f[1] == u's') {
      ++slots;
      ++f;
    }
  }
  return slots;
}
static_assert(Slots(kRecordFormat) == kTexts, "a record takes six texts, each in a slot");

struct RecordLayout {
  const char16_t* runs[kTexts + 1];
  std::size_t runLengths[kTexts + 1];
  std::size_t literalUnits = 0;  // the units of all runs
};

RecordLayout LayOut() {
  RecordLayout layout;
  int text = 0;
  const char16_t* run = kRecordFormat;
  for (const char16_t* f = kRecordFormat;; ++f) {
    const bool slot = f[0] == u'%' && f[1] == u's';
    if (!slot && *f != 0) continue;
    layout.runs[text] = run;
    layout.runLengths[text] = static_cast<std::size_t>(f - run);
    layout.literalUnits += layout.runLengths[text];
    if (*f == 0) break;
    ++text;
    run = ++f + 1;
  }
  return layout;
}

struct Pipeline {
  ContentIndex index;
  const char16_t* prefix;
  const char16_t* suffix;
  OutputStream* output;
  RecordLayout layout;

  std::mutex mutex;
  std::condition_variable changed;
  const char16_t* text;  // the code table's
  char16_t* next;  // where the next block begins; at the end of the text once all are taken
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

// Copies `bytes`, from one to two Word's size, as two moves of a Word, the first and the last,
// which overlap where `bytes` is less than two.
template <typename Word>
void MoveTwice(unsigned char* to, const unsigned char* from, std::size_t bytes) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + bytes - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + bytes - sizeof(Word), &tail, sizeof(Word));
}

void PutUnits(Block* block, const char16_t* units, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    unsigned char* to = block->bytes + block->used;
    const auto* from = reinterpret_cast<const unsigned char*>(units);
    const std::size_t bytes = count * sizeof(char16_t);
    // Most pieces of a record are a few units long, where a call of the library's copy costs
    // more than the copy: up to 16 bytes go as two moves of 8 or of 4 bytes that may overlap,
    // reading and writing nothing outside the piece, and a lone unit as one of 2.
    if (bytes >= 8 && bytes <= 16) {
      MoveTwice<std::uint64_t>(to, from, bytes);
    } else if (bytes >= 4 && bytes < 8) {
      MoveTwice<std::uint32_t>(to, from, bytes);
    } else if (bytes == 2) {
      std::memcpy(to, from, 2);
    } else if (bytes > 16) {
      std::memcpy(to, from, bytes);
    }
    block->used += bytes;
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      block->bytes[block->used++] = static_cast<unsigned char>(units[i] & 0xFF);
      block->bytes[block->used++] = static_cast<unsigned char>(units[i] >> 8);
    }
  }
}

// The bytes of a record whose texts have these lengths.
std::size_t RecordBytes(const RecordLayout& layout, const std::size_t (&lengths)[kTexts]) {
  std::size_t units = layout.literalUnits;
  for (const std::size_t length : lengths)
    units += length;
  return units * sizeof(char16_t);
}

// Formats one record of `bytes` by kRecordFormat into the block, as WriteFormatted does: each
// "%s" takes the next text unchanged. False when there is no memory for it.
bool AppendRecord(Block* block, const RecordLayout& layout, const char16_t* const (&texts)[kTexts],
                  const std::size_t (&lengths)[kTexts], std::size_t bytes) {
  if (!Reserve(block, bytes)) return false;
  for (int i = 0; i < kTexts; ++i) {
    PutUnits(block, layout.runs[i], layout.runLengths[i]);
    PutUnits(block, texts[i], lengths[i]);
  }
  PutUnits(block, layout.runs[kTexts], layout.runLengths[kTexts]);
  return true;
}

// One line of a block, as CopyLine reads it.
struct Line {
  const char16_t* word;  // zero-terminated
  const char16_t* code;  // null for a line without a TAB
  std::size_t wordLength;
  std::size_t codeLength;
  std::int32_t consumed;
  bool cut;
};

// Reads the line at `position` where it stands: its first TAB becomes the zero unit that ends
// the word, and the code runs to the line break. Only a line of CopyLine's limit, rare, is
// copied into `buffer` (kLineBufferLength units) and read as the one-thread loop reads it. The
// text belongs to the generation, and each block's lines to one thread: nothing at or after
// `end`, the next block's, is read, since a line's run of line breaks ends with its block.
Line ReadLine(char16_t* position, const char16_t* end, char16_t* buffer) {
  Line line;
  char16_t* tab = nullptr;
  // The scan stops only at units below 14, where TAB, LF, CR and the zero unit lie, and at the
  // line's limit or the block's end, whichever comes first: a block ends after a line break or
  // at the zero unit that ends the text, so a line that reaches it ends there.
  const char16_t* cap = end - position < kLineBufferLength - 1 ? end
                                                               : position + kLineBufferLength - 1;
  char16_t* stop = position;
  for (;; ++stop) {
    stop = FindControlUnit(stop, cap);
    if (stop == cap || *stop == u'\r' || *stop == u'\n' || *stop == 0) break;
    if (*stop == u'\t' && tab == nullptr) tab = stop;
  }
  const auto n = static_cast<std::int32_t>(stop - position);
  if (n == kLineBufferLength - 1) {
    line.consumed = CopyLine(buffer, position);
    line.cut = line.consumed == kLineBufferLength - 1 && IsCutLine(position + line.consumed);
    char16_t* copiedTab = buffer;
    while (*copiedTab != u'\t' && *copiedTab != 0)
      ++copiedTab;
    line.word = buffer;
    line.wordLength = static_cast<std::size_t>(copiedTab - buffer);
    line.code = *copiedTab == 0 ? nullptr : copiedTab + 1;
    line.codeLength = line.code == nullptr ? 0 : TextLength(line.code);
    *copiedTab = 0;
    return line;
  }
  const char16_t* after = position + n;
  while (after != end && IsLineBreak(*after))
    ++after;
  line.consumed = static_cast<std::int32_t>(after - position);
  line.cut = false;
  if (tab == nullptr) {
    // Looked up in vain: a line without a TAB writes nothing, whatever its word finds.
    line.word = u"";
    line.wordLength = 0;
    line.code = nullptr;
    line.codeLength = 0;
  } else {
    *tab = 0;
    line.word = position;
    line.wordLength = static_cast<std::size_t>(tab - position);
    line.code = tab + 1;
    line.codeLength = static_cast<std::size_t>(position + n - (tab + 1));
  }
  return line;
}

// Writes what the block holds so far, once every block before it is written and no other
// thread writes, and empties it. Called without the lock. False when the pipeline stopped
// meanwhile: nothing more of the block is wanted.
bool WriteHeldOutput(Pipeline* pipeline, Block* block) {
  std::unique_lock<std::mutex> lock(pipeline->mutex);
  while (!pipeline->stop && (pipeline->writing ||
                             &pipeline->blocks[pipeline->written % pipeline->slots] != block)) {
    pipeline->changed.wait(lock);
  }
  if (pipeline->stop) return false;
  pipeline->writing = true;
  lock.unlock();
  WriteBlock(pipeline->output, block->bytes, block->used);
  block->used = 0;
  lock.lock();
  if (pipeline->output->failed) pipeline->stop = true;
  pipeline->writing = false;
  pipeline->changed.notify_all();
  return !pipeline->stop;
}

// Looks up and formats the lines of one block, as GenerateHintTable's loop does, and writes
// what piles up of them once the blocks before are written (WriteHeldOutput).
void JoinBlock(Pipeline* pipeline, char16_t* lineBuffers, Block* block) {
  const std::size_t prefixLength = TextLength(pipeline->prefix);
  const std::size_t suffixLength = TextLength(pipeline->suffix);
  char16_t* position = block->start;
  CodeTableOutcome& counts = block->counts;
  while (position < block->end) {
    Line lines[kBatch];
    const char16_t* words[kBatch];
    const char16_t* batchStart = position;
    int n = 0;
    for (; n < kBatch && position < block->end; ++n) {
      lines[n] = ReadLine(position, block->end,
                          lineBuffers + static_cast<std::ptrdiff_t>(n) * kLineStride);
      position += lines[n].consumed;
      words[n] = lines[n].word;
    }
    const char16_t* found[kBatch];
    IndexFindBatch(pipeline->index, words, n, found);
    for (int i = 0; i < n; ++i) {
      if (found[i] != nullptr) Prefetch(found[i] + 32);
    }
    for (int i = 0; i < n; ++i) {
      const Line& line = lines[i];
      ++counts.lines;
      counts.cut += line.cut ? 1 : 0;
      if (line.cut && counts.firstCut < 0) {
        counts.firstCut = static_cast<std::int32_t>(batchStart - pipeline->text);
      }
      batchStart += line.consumed;
      if (line.code == nullptr) {
        ++counts.withoutTab;
      } else if (found[i] == nullptr) {
        ++counts.notFound;
      } else {
        const char16_t* hint = found[i] + line.wordLength + 1;
        const char16_t* const texts[kTexts] = {line.word,       line.word, hint,
                                               pipeline->prefix, line.code, pipeline->suffix};
        const std::size_t lengths[kTexts] = {line.wordLength, line.wordLength, TextLength(hint),
                                             prefixLength,    line.codeLength, suffixLength};
        const std::size_t bytes = RecordBytes(pipeline->layout, lengths);
        if (block->used > 0 && block->used + bytes > kHeldOutputBytes &&
            !WriteHeldOutput(pipeline, block)) {
          return;
        }
        if (!AppendRecord(block, pipeline->layout, texts, lengths, bytes)) {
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
  char16_t* start = pipeline->next;
  char16_t* end = start;
  for (std::int32_t i = 0; i < kBlockUnits && *end != 0; ++i) ++end;
  while (*end != 0 && !IsLineBreak(*end)) ++end;
  while (IsLineBreak(*end)) ++end;
  block->start = start;
  block->end = end;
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
    const bool stopped = pipeline->stop;
    lock->unlock();
    if (!block.noMemory && !stopped) {
      WriteBlock(pipeline->output, block.bytes, block.used);
      CodeTableOutcome& totals = pipeline->totals;
      totals.lines += block.counts.lines;
      totals.withoutTab += block.counts.withoutTab;
      totals.cut += block.counts.cut;
      if (totals.firstCut < 0) totals.firstCut = block.counts.firstCut;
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
    JoinBlock(pipeline, lines, block);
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
  pipeline.prefix = prefix;
  pipeline.suffix = suffix;
  pipeline.output = output;
  pipeline.layout = LayOut();
  pipeline.text = code.text;
  pipeline.next = code.text;
  // The calling thread and at most 64 others, however many threads were allowed.
  const int wanted = threads - 1 < 64 ? threads - 1 : 64;
  // Two blocks for each thread: one being joined, one waiting for the blocks before it.
  pipeline.slots = 2 * (wanted + 1);
  pipeline.blocks = static_cast<Block*>(
      AllocateMemory(static_cast<std::size_t>(pipeline.slots) * sizeof(Block)));
  if (pipeline.blocks == nullptr) return false;
  for (int i = 0; i < pipeline.slots; ++i) new (&pipeline.blocks[i]) Block();
  ThreadHandle helpers[64];
  int started = 0;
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
  if (told->firstCut < 0) told->firstCut = pipeline.totals.firstCut;
  told->notFound += pipeline.totals.notFound;
  *count += pipeline.count;
  *end = static_cast<std::int32_t>(pipeline.next - code.text);
  return !pipeline.noMemory;
}
