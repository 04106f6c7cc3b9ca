/*
 * Builds one content index on two threads. SplitInsertBatch numbers each word by table order and
 * routes it by comparison with the pivot: lesser words are inserted on the calling thread, greater
 * words go through a ring queue to RunGreater, and the pivot itself goes into its own node. The
 * outcome of each word is recorded by ordinal in byte chunks. Both sides stop offering words at
 * firstNoMemory, an atomic that either thread may lower. StartIndexSplit must come first and
 * FinishIndexSplit last; it closes the queue, joins the thread, counts the outcomes and joins or
 * releases the three trees.
 */
#include "index_split.h"

#include <algorithm>
#include <cstring>

#include "memory.h"

namespace {

// Ordinal 70000 lands in chunk 1 (70000 >> 16) at byte 4464 (70000 & 65535); callers only pass
// ordinals whose chunk was allocated.
signed char& Outcome(IndexSplit* split, std::int32_t ordinal) {
  return split->chunks[ordinal >> IndexSplit::kChunkShift][ordinal & (IndexSplit::kChunkWords - 1)];
}

void NoteNoMemory(IndexSplit* split, std::int32_t ordinal) {
  std::int32_t first = split->firstNoMemory.load();
  // A failed compare_exchange_weak reloads `first`, so the loop retries only while the stored
  // value is still above `ordinal`. The atomic only ever decreases and keeps the earliest failure
  // from either thread.
  while (ordinal < first && !split->firstNoMemory.compare_exchange_weak(first, ordinal)) {
  }
}

// Inserts the words into one side, each offered only when no word before it found no memory,
// and keeps what became of each.
void InsertSide(IndexSplit* split, ContentIndex* side, IndexNodePool* nodes,
                const IndexSplit::Entry* entries, int count) {
  const char16_t* keys[kIndexBatch];
  int added[kIndexBatch];
  for (int first = 0; first < count; first += kIndexBatch) {
    // Read once per batch, so a failure noted within this batch only stops the next one.
    const std::int32_t limit = split->firstNoMemory.load();
    int n = 0;
    // Entries come in rising ordinal order, so this stops at the first entry at or past the limit.
    for (; n < kIndexBatch && first + n < count && entries[first + n].ordinal < limit; ++n) {
      keys[n] = entries[first + n].key;
    }
    if (nodes != nullptr) {
      IndexInsertBatch(side, keys, n, added, nodes);
    } else {
      IndexInsertBatch(side, keys, n, added);
    }
    for (int i = 0; i < n; ++i) {
      const std::int32_t ordinal = entries[first + i].ordinal;
      Outcome(split, ordinal) = static_cast<signed char>(added[i]);
      if (added[i] == kInsertNoMemory) NoteNoMemory(split, ordinal);
    }
    // A short batch with entries left means the limit cut it. The rest are never offered, and
    // FinishIndexSplit counts them as not indexed.
    if (n < kIndexBatch && first + n < count) return;
  }
}

// The other thread: takes the queued words in table order into the greater side.
void RunGreater(void* argument) {
  auto* split = static_cast<IndexSplit*>(argument);
  IndexSplit::Entry entries[kIndexBatch];
  for (;;) {
    int n = 0;
    {
      std::unique_lock<std::mutex> lock(split->mutex);
      // Wakes for queued entries or for closing. When both hold, entries are taken first, so the
      // queue drains before the thread ends.
      split->changed.wait(lock, [&] { return split->queued != split->taken || split->closed; });
      // Empty here only when closed.
      if (split->queued == split->taken) return;
      for (; n < kIndexBatch && split->taken != split->queued; ++n) {
        entries[n] = split->queue[split->taken++ % IndexSplit::kQueueEntries];
      }
      // Wakes Enqueue if it is waiting for room.
      split->changed.notify_all();
    }
    // Inserted outside the lock, so the calling thread can keep queuing meanwhile.
    InsertSide(split, &split->greater, &split->nodes, entries, n);
  }
}

// Puts the entries into the queue, waiting while it is full.
void Enqueue(IndexSplit* split, const IndexSplit::Entry* entries, int count) {
  std::unique_lock<std::mutex> lock(split->mutex);
  for (int i = 0; i < count;) {
    // queued - taken is the fill. The slot wraps by the modulo: with 8192 slots, queued 8200
    // writes slot 8.
    split->changed.wait(lock,
                        [&] { return split->queued - split->taken < IndexSplit::kQueueEntries; });
    for (; i < count && split->queued - split->taken < IndexSplit::kQueueEntries; ++i) {
      split->queue[split->queued++ % IndexSplit::kQueueEntries] = entries[i];
    }
    // Notified after each fill, so RunGreater can start on part of a large batch while the rest
    // waits for room.
    split->changed.notify_all();
  }
}

// The first of the words whose text is the middle one of the first kIndexBatch words.
const char16_t* MiddleWord(const char16_t* const* words, int count) {
  const char16_t* sorted[kIndexBatch];
  const int n = std::min(count, kIndexBatch);
  std::copy(words, words + n, sorted);
  // Only the copy is reordered. For b, a, c, b the copy becomes a, b, b, c and sorted[2] is b.
  std::nth_element(sorted, sorted + n / 2, sorted + n,
                   [](const char16_t* a, const char16_t* b) { return CompareText(a, b) < 0; });
  int first = 0;
  // Always ends within the first n words, since the median is one of them. The earliest word with
  // that text is chosen, index 0 in the example above.
  while (CompareText(words[first], sorted[n / 2]) != 0)
    ++first;
  return words[first];
}

}  // namespace

bool StartIndexSplit(IndexSplit* split, std::int32_t words) {
  split->words = 0;
  split->pivot = nullptr;
  split->lesser = split->middle = split->greater = nullptr;
  split->firstNoMemory = INT32_MAX;
  split->queued = split->taken = 0;
  split->closed = false;
  // Chunks start null and are allocated as ordinals arrive: 100000 promised words give 100000 /
  // 65536 + 1 = 2 chunk pointers.
  split->chunkCount = words / IndexSplit::kChunkWords + 1;
  const std::size_t chunkBytes = static_cast<std::size_t>(split->chunkCount) * sizeof(signed char*);
  split->chunks = static_cast<signed char**>(AllocateMemory(chunkBytes));
  split->queue = static_cast<IndexSplit::Entry*>(
      AllocateMemory(IndexSplit::kQueueEntries * sizeof(IndexSplit::Entry)));
  // Null chunk pointers let SplitInsertBatch see an unallocated chunk and let FinishIndexSplit
  // release every slot alike.
  if (split->chunks != nullptr) std::memset(split->chunks, 0, chunkBytes);
  if (split->chunks != nullptr && split->queue != nullptr &&
      StartThread(RunGreater, split, &split->thread)) {
    return true;
  }
  // Either allocation may have succeeded alone. Null is ignored, so both are released as they
  // stand.
  ReleaseMemory(split->chunks);
  ReleaseMemory(split->queue);
  split->chunks = nullptr;
  split->queue = nullptr;
  return false;
}

void SplitInsertBatch(IndexSplit* split, const char16_t* const* words, int count) {
  if (count == 0) return;
  // Fixed by the first non-empty call. It stays a pointer into that call's words, which later
  // comparisons read.
  if (split->pivot == nullptr) split->pivot = MiddleWord(words, count);
  IndexSplit::Entry lesser[kIndexBatch];
  IndexSplit::Entry greater[kIndexBatch];
  for (int first = 0; first < count; first += kIndexBatch) {
    const int n = std::min(count - first, kIndexBatch);
    int lesserCount = 0;
    int greaterCount = 0;
    for (int i = first; i < first + n; ++i) {
      const std::int32_t ordinal = split->words++;
      const std::int32_t chunk = ordinal >> IndexSplit::kChunkShift;
      if (chunk < split->chunkCount && (ordinal & (IndexSplit::kChunkWords - 1)) == 0) {
        // Allocated when a chunk's first ordinal arrives. If that fails, the slot stays null and
        // every later word of the chunk fails below as well.
        split->chunks[chunk] = static_cast<signed char*>(AllocateMemory(IndexSplit::kChunkWords));
      }
      if (chunk >= split->chunkCount || split->chunks[chunk] == nullptr) {
        // No room to keep what becomes of the word (or more words than were promised): the
        // index fails here, rather than leave words out unsaid.
        NoteNoMemory(split, ordinal);
        // Skipped words get no outcome. They lie at or past firstNoMemory, so FinishIndexSplit
        // never reads them.
        continue;
      }
      const int order = CompareText(words[i], split->pivot);
      if (order < 0) {
        lesser[lesserCount++] = {words[i], ordinal};
      } else if (order > 0) {
        greater[greaterCount++] = {words[i], ordinal};
      } else if (words[i] != split->pivot) {
        Outcome(split, ordinal) = static_cast<signed char>(kInsertPresent);
      } else if (IndexInsert(&split->middle, words[i]) == 1) {
        Outcome(split, ordinal) = static_cast<signed char>(kInsertAdded);
      } else {
        Outcome(split, ordinal) = static_cast<signed char>(kInsertNoMemory);
        NoteNoMemory(split, ordinal);
      }
    }
    // The other side first, so that it works while this one inserts.
    Enqueue(split, greater, greaterCount);
    InsertSide(split, &split->lesser, nullptr, lesser, lesserCount);
  }
}

void FinishIndexSplit(IndexSplit* split, ContentIndex* index, std::int32_t* indexed,
                      std::int32_t* duplicates, std::int32_t* notIndexed) {
  {
    const std::lock_guard<std::mutex> lock(split->mutex);
    split->closed = true;
    split->changed.notify_all();
  }
  // RunGreater returns only after draining the queue. After the join every queued word has its
  // outcome and the greater tree is complete.
  JoinThread(split->thread);
  IndexAdoptNodes(&split->nodes);
  // Every word before the first that found no memory was offered on its side.
  const std::int32_t end = std::min(split->firstNoMemory.load(), split->words);
  *indexed = 0;
  *duplicates = 0;
  for (std::int32_t ordinal = 0; ordinal < end; ++ordinal) {
    *indexed += Outcome(split, ordinal) == kInsertAdded ? 1 : 0;
    *duplicates += Outcome(split, ordinal) == kInsertPresent ? 1 : 0;
  }
  *notIndexed = split->words - end;
  // middle is null when no word was given, or when the pivot's insert failed, which also leaves
  // notIndexed above zero.
  if (*notIndexed > 0 || split->middle == nullptr) {
    IndexRelease(&split->lesser);
    IndexRelease(&split->middle);
    IndexRelease(&split->greater);
  } else {
    // Every lesser key is below the pivot and every greater key above it, as the routing in
    // SplitInsertBatch ensures. The joined tree is left in lesser, which is then cleared so it is
    // not released twice.
    IndexJoin(&split->lesser, &split->middle, &split->greater);
    *index = split->lesser;
    split->lesser = nullptr;
  }
  // Chunks never allocated are null from StartIndexSplit's memset.
  for (std::int32_t chunk = 0; chunk < split->chunkCount; ++chunk) {
    ReleaseMemory(split->chunks[chunk]);
  }
  ReleaseMemory(split->chunks);
  ReleaseMemory(split->queue);
  split->chunks = nullptr;
  split->queue = nullptr;
}
