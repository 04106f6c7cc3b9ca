#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "content_index.h"
#include "platform/threads.h"

// The content index built on two threads. The words are split at a pivot, the middle word of
// the first batch: those that compare less go into the index on the calling thread, those that
// compare greater into an index of their own on another thread, and in the end the two are
// joined at the pivot into one sound AVL tree. Every record of a word goes to one side, in
// table order, so the first record of each word wins as on one thread.
//
// Each word has its place in table order, its ordinal; the outcome of each is kept by ordinal,
// so that the counts come out as one thread counts them, also when memory runs out on a side.
struct IndexSplit {
  struct Entry {
    const char16_t* key;
    std::int32_t ordinal;
  };
  static constexpr int kQueueEntries = 1 << 13;

  // What became of each word, by ordinal (kInsertAdded, kInsertPresent, kInsertNoMemory), in
  // chunks taken as the words come, so that the memory grows with the table's records.
  static constexpr int kChunkShift = 16;
  static constexpr std::int32_t kChunkWords = std::int32_t{1} << kChunkShift;
  signed char** chunks = nullptr;
  std::int32_t chunkCount = 0;      // room for the chunks of the most words promised
  std::int32_t words = 0;           // ordinals given so far
  const char16_t* pivot = nullptr;  // null until the first word is given
  ContentIndex lesser = nullptr;
  ContentIndex middle = nullptr;   // the pivot's node
  ContentIndex greater = nullptr;  // built on the other thread, from `nodes`
  IndexNodePool nodes;
  // The first ordinal that found no memory, on either side, or INT32_MAX: no word after it is
  // offered, on either side.
  std::atomic<std::int32_t> firstNoMemory{INT32_MAX};

  // The words for the other thread, in table order.
  std::mutex mutex;
  std::condition_variable changed;
  Entry* queue = nullptr;
  std::int32_t queued = 0;  // entries ever put in
  std::int32_t taken = 0;   // entries ever taken out
  bool closed = false;      // no more entries come
  ThreadHandle thread = 0;
};

// Starts the other thread, for at most `words` words; a word beyond them fails as one without
// memory. False when no thread or memory for the queue can be had: the caller then inserts on its
// own.
bool StartIndexSplit(IndexSplit* split, std::int32_t words);

// Inserts the next `count` words, in table order.
void SplitInsertBatch(IndexSplit* split, const char16_t* const* words, int count);

// Waits for the other thread and joins the two sides into `*index`, which must be empty. Counts
// as one thread counts: the words indexed and the duplicates before the first word that found no
// memory, and from that word on, the words not indexed; when there are any, `*index` is left
// empty. Releases what the split held.
void FinishIndexSplit(IndexSplit* split, ContentIndex* index, std::int32_t* indexed,
                      std::int32_t* duplicates, std::int32_t* notIndexed);
