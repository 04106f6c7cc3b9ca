#pragma once

#include <cstdint>

#include "memory.h"

// One word of the content index. Keys refer into the content table's text, which must stay
// allocated and unchanged while the index is used; the index never copies nor frees them.
// A node takes 32 bytes and never crosses a cache line.
struct IndexNode {
  const char16_t* key;
  IndexNode* greater;   // keys that compare greater than `key`
  IndexNode* lesser;    // keys that compare less than `key`
  std::int32_t balance; // height of `greater` minus height of `lesser`: -1, 0 or +1 at rest
  // The first two units of `key` (see KeyHead), kept in what would be padding, so that most
  // comparisons on the way down never read the key text.
  std::uint32_t keyHead;
};

// The root link of an AVL tree of IndexNode; null is the empty index.
using ContentIndex = IndexNode*;

// Room for the nodes on one insertion's path, the new node included: enough for a tree of 49
// levels, which needs more than 32 billion nodes.
constexpr int kIndexPathDepth = 50;

// Compares unsigned 16-bit units up to the zero unit: -1, 0 or +1. A proper prefix sorts first.
int CompareText(const char16_t* a, const char16_t* b);

// The first two units of `text` as one number, the second taken as 0 when the text ends at the
// first. Heads order as CompareText orders their texts: unequal heads decide the comparison, and
// equal heads whose second unit is 0 mean equal texts.
inline std::uint32_t KeyHead(const char16_t* text) {
  return static_cast<std::uint32_t>(text[0]) << 16 | (text[0] == 0 ? 0u : text[1]);
}

// Spreads a head (KeyHead) over 64 bits, each of which depends on every bit of the head (the
// mixing of splitmix64). The index places a head's note of where descents begin (see
// IndexBuild) by the highest bits and tags it with the lowest 32, the two unrelated, so that
// heads that meet in its table share a tag only by chance.
inline std::uint64_t HeadHash(std::uint32_t head) {
  std::uint64_t x = head + std::uint64_t{0x9E3779B97F4A7C15};
  x = (x ^ (x >> 30)) * std::uint64_t{0xBF58476D1CE4E5B9};
  x = (x ^ (x >> 27)) * std::uint64_t{0x94D049BB133111EB};
  return x ^ (x >> 31);
}

// Adds `key` to the index whose root link is `*root`, rewriting the link when the root changes.
// Returns 1 when a node was added; 0 when an equal key is present (the first one stays) or no
// node could be allocated. On 0 the tree, balances included, is exactly as it was.
int IndexInsert(ContentIndex* root, const char16_t* key);

// What IndexInsertBatch tells of each key.
constexpr int kInsertAdded = 1;      // a node was added
constexpr int kInsertPresent = 0;    // an equal key is present; the first one stays
constexpr int kInsertNoMemory = -1;  // no node could be allocated

// Inserts `count` keys one after the other, exactly as as many IndexInsert calls in the same
// order would, and stores in `added[i]`, when `added` is not null, kInsertAdded where such a
// call returns 1 and kInsertPresent or kInsertNoMemory where it returns 0. The keys
// are first looked up side by side (IndexFindBatch), which brings the nodes on their paths into
// the cache together instead of one miss after the other during the insertions.
void IndexInsertBatch(ContentIndex* root, const char16_t* const* keys, int count, int* added);

// The words of a table gathered in table order, for an index made at once from their sorted
// order (IndexBuild): 500,000 words took 15 ms so, against 90 ms inserted batch by batch, and
// the tree is then as low as a tree of its size can be. Each word is kept with its first four
// units as one number, taken while its text is in the cache.
struct IndexWords {
  struct Entry {
    std::uint64_t head;  // the first four units, 0 for those after the end; then a node
    const char16_t* word;
  };
  struct Chunk {
    Entry* entries;
    std::int32_t used;
  };
  Chunk* chunks = nullptr;
  std::int32_t chunkRoom = 0;   // chunks that fit in `chunks`
  std::int32_t chunkCount = 0;  // chunks allocated
  std::int32_t count = 0;       // words gathered
};

// Makes room to gather `most` words; words beyond them may be refused. False when there is no
// memory for it.
bool StartIndexWords(IndexWords* words, std::int32_t most);

// Gathers the next `count` words, in table order; their texts must stay as they are until the
// index is built. False, with none of them gathered, when there is no memory or room for them.
bool AddIndexWords(IndexWords* words, const char16_t* const* keys, int count);

// Builds the index of the gathered words into the empty `*root` and releases them: the index
// that inserting them one after the other in table order with IndexInsert makes, in the first
// word of each text and the AVL rules, though not in shape. Counts as such insertions would: the
// words `*indexed`, the `*duplicates` of an earlier one, and `*notIndexed` those from the first
// that found no memory on, in which case `*root` is left empty. Without memory for the sorting,
// the words are inserted one after the other. The index built last also notes, for the first two
// units of each word, the node where every descent of a probe beginning with them passes (see
// IndexFindBatch), in a table of 6 to 12 bytes for each such pair where there is memory for it;
// the notes go as soon as any index changes.
void IndexBuild(IndexWords* words, ContentIndex* root, std::int32_t* indexed,
                std::int32_t* duplicates, std::int32_t* notIndexed);

// Releases gathered words that no index is built from.
void ReleaseIndexWords(IndexWords* words);

// Returns the key stored for the word equal to `probe`, never `probe` itself, or null.
const char16_t* IndexFind(ContentIndex root, const char16_t* probe);

// How many descents IndexFindBatch keeps under way at a time: enough to hide the memory latency
// behind the work of the others, few enough for the processor's outstanding misses. Batches of
// this many probes use it fully.
constexpr int kIndexBatch = 64;

// Looks up `count` probes as IndexFind does and stores the result for `probes[i]` in `found[i]`.
// The descents run side by side, one level at a time, each prefetching its next node, so that
// the memory latency of one is spent on the others' work: several times faster than as many
// IndexFind calls on a tree that does not fit in the cache. In the index that IndexBuild built
// last, a descent begins below the levels that all descents of its first two units share, and a
// probe whose first two units no word begins with is found absent without a node read.
void IndexFindBatch(ContentIndex root, const char16_t* const* probes, int count,
                    const char16_t** found);

// Frees every node; reads and frees no key. Leaves `*root` null.
void IndexRelease(ContentIndex* root);

// Restore the balance of the node in `*link`, whose balance is +2 (RebalanceGreater) or -2
// (RebalanceLesser), by a single or double rotation. Used by IndexInsert only.
void RebalanceGreater(IndexNode** link);
void RebalanceLesser(IndexNode** link);
