#include "content_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "memory.h"
#include "platform/page_advice.h"

namespace {

// Every node of every index comes from this pool: 32-byte blocks, contiguous in insertion order.
BlockPool g_nodes{sizeof(IndexNode)};
// How many trees hold nodes of the pool: when the one released is the only one, its nodes are
// all the pool's, which then goes back whole instead of node by node.
// Counted on whichever thread builds a tree.
std::atomic<int> g_trees{0};

// Where the descents into the tree that IndexBuild made last begin, by the head of the probe
// (KeyHead, its first two units): the shallowest node whose key has that head. Every descent for
// such a probe passes through it, since each node above it holds a key with another head and so
// sends all of them the same way; where no key has the head, no such probe is in the index. The
// levels above, which all descents of the head share, are skipped: among 3,000,000 Chinese words,
// nearly one to a head, a descent begins at its word's node or a step or two above it, where by
// its first unit alone it began up to 14 levels above, most of them misses of the cache.
// The nodes are kept in a table of open addressing, a slot of 32 bits each: the node's number
// among the built ones, from 1, in its low bits, and in the others a tag, bits of its head's hash
// that the slot's position does not use, so that a probe passes most slots of other heads without
// reading their nodes. Dropped as soon as a tree changes.
struct EntryNodes {
  ContentIndex root = nullptr;  // the tree they lead into; null when there are none
  const IndexNode* nodes = nullptr;  // the built nodes, in the order of their numbers
  std::uint32_t* slots = nullptr;    // 0 where there is none
  std::uint32_t mask = 0;            // the slots, less one: a power of two
  int positionShift = 0;             // 64 less the bits of a position
  std::uint32_t numberMask = 0;
};
EntryNodes g_entries;

void DropEntryNodes() {
  ReleaseMemory(g_entries.slots);
  g_entries = EntryNodes{};
}

// How many slots from its head's position on hold a head's note at the most. Heads that the hash
// spreads need a few dozen at the most in a table at most two thirds full; heads made to meet in
// one place would make each note and each lookup read all the slots before it. A tree whose
// notes need more goes without them, and a lookup that read as many slots without finding its
// head knows that no word has it.
constexpr std::uint32_t kFarthestSlot = 1024;

// CompareText(probe, node->key), reading the key text only when the heads are equal.
inline int CompareWithNode(const char16_t* probe, std::uint32_t probeHead, const IndexNode* node) {
  if (probeHead != node->keyHead) return probeHead < node->keyHead ? -1 : +1;
  if ((probeHead & 0xFFFF) == 0) return 0;
  return CompareText(probe + 2, node->key + 2);
}

// The link `&node->greater` when `greater` holds, else `&node->lesser`, chosen without a branch:
// which way a descent goes is a coin toss that the branch predictor cannot learn, and a wrong
// guess costs more than the step itself. The two links are neighbours, so the choice is one
// subtraction.
template <typename Node>
inline auto ChildLink(Node* node, bool greater) {
  static_assert(offsetof(IndexNode, lesser) == offsetof(IndexNode, greater) + sizeof(IndexNode*));
  const std::uintptr_t lesser = reinterpret_cast<std::uintptr_t>(&node->lesser);
  return reinterpret_cast<decltype(&node->lesser)>(lesser - static_cast<std::uintptr_t>(greater) *
                                                                sizeof(IndexNode*));
}

}  // namespace

static_assert(sizeof(IndexNode) == 32, "two nodes to a cache line");

int CompareText(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : +1;
    if (*a == 0) return 0;
  }
}

void RebalanceGreater(IndexNode** link) {
  IndexNode* n = *link;
  IndexNode* c = n->greater;
  if (c->balance == +1) {
    n->greater = c->lesser;
    c->lesser = n;
    n->balance = 0;
    c->balance = 0;
    *link = c;
    return;
  }
  IndexNode* g = c->lesser;
  n->greater = g->lesser;
  c->lesser = g->greater;
  g->lesser = n;
  g->greater = c;
  n->balance = g->balance == +1 ? -1 : 0;
  c->balance = g->balance == -1 ? +1 : 0;
  g->balance = 0;
  *link = g;
}

void RebalanceLesser(IndexNode** link) {
  IndexNode* n = *link;
  IndexNode* c = n->lesser;
  if (c->balance == -1) {
    n->lesser = c->greater;
    c->greater = n;
    n->balance = 0;
    c->balance = 0;
    *link = c;
    return;
  }
  IndexNode* g = c->greater;
  n->lesser = g->greater;
  c->greater = g->lesser;
  g->greater = n;
  g->lesser = c;
  n->balance = g->balance == -1 ? +1 : 0;
  c->balance = g->balance == +1 ? -1 : 0;
  g->balance = 0;
  *link = g;
}

namespace {

// IndexInsert, telling an equal key (kInsertPresent) from a node that could not be had
// (kInsertNoMemory).
int InsertKey(ContentIndex* root, const char16_t* key) {
  // The only way into a tree's shape, its rotations included: the entry nodes go here.
  if (g_entries.root != nullptr) DropEntryNodes();
  IndexNode* path[kIndexPathDepth];
  int depth = 0;
  int critical = -1;  // position on the path of the deepest node whose balance was not 0
  const std::uint32_t head = KeyHead(key);
  IndexNode** link = root;
  while (*link != nullptr) {
    IndexNode* node = *link;
    // No tree that fits in memory has 49 levels; the bound only keeps the path in its array.
    if (depth == kIndexPathDepth - 1) return kInsertNoMemory;
    path[depth] = node;
    critical = node->balance != 0 ? depth : critical;
    ++depth;
    // CompareWithNode, spelt out: the direction then comes without a branch on the common step,
    // which takes 10% fewer instructions than the three-way result.
    bool greater = head > node->keyHead;
    if (head == node->keyHead) {
      const int order = (head & 0xFFFF) == 0 ? 0 : CompareText(key + 2, node->key + 2);
      if (order == 0) return kInsertPresent;
      greater = order > 0;
    }
    link = ChildLink(node, greater);
  }
  auto* added = static_cast<IndexNode*>(AllocateBlock(&g_nodes));
  if (added == nullptr) return kInsertNoMemory;
  added->key = key;
  added->keyHead = head;
  if (*root == nullptr) ++g_trees;
  *link = added;
  path[depth++] = added;

  const int top = critical < 0 ? 0 : critical;
  for (int i = depth - 1; i > top; --i) {
    IndexNode* parent = path[i - 1];
    parent->balance += parent->greater == path[i] ? +1 : -1;
  }
  if (critical < 0) return kInsertAdded;

  IndexNode* node = path[critical];
  IndexNode** holder = root;
  if (critical > 0) holder = ChildLink(path[critical - 1], path[critical - 1]->greater == node);
  if (node->balance == +2) RebalanceGreater(holder);
  if (node->balance == -2) RebalanceLesser(holder);
  return kInsertAdded;
}

// How many keys are looked up side by side before they are inserted one after the other. The
// insertions then walk paths that the lookups left in the first level of the cache: 16 paths of
// some 20 nodes, each on a line of its own, take 20 KiB of it, where 64 spill to the second
// level. 16 inserted 500,000 words 8% faster than 64, and than 8, 12, 24 or 32.
constexpr int kInsertLookahead = 16;

}  // namespace

int IndexInsert(ContentIndex* root, const char16_t* key) {
  return InsertKey(root, key) == kInsertAdded ? 1 : 0;
}

void IndexInsertBatch(ContentIndex* root, const char16_t* const* keys, int count, int* added) {
  const char16_t* ignored[kInsertLookahead];
  for (int first = 0; first < count; first += kInsertLookahead) {
    const int n = count - first < kInsertLookahead ? count - first : kInsertLookahead;
    IndexFindBatch(*root, keys + first, n, ignored);
    for (int i = first; i < first + n; ++i) {
      const int result = InsertKey(root, keys[i]);
      if (added != nullptr) added[i] = result;
    }
  }
}

namespace {

using Entry = IndexWords::Entry;

// Words gathered in chunks of 16 KiB, each twice as large as the one before up to 1 MiB: no
// gathered word moves, none costs a copy, and a small table asks for little.
constexpr std::int32_t kFirstChunkEntries = 1 << 10;
constexpr std::int32_t kChunkEntries = 1 << 16;
constexpr std::int32_t kGrowingChunks = 6;  // until a chunk holds kChunkEntries

std::int32_t ChunkEntries(std::int32_t chunk) {
  return chunk < kGrowingChunks ? kFirstChunkEntries << chunk : kChunkEntries;
}

// How the sort takes apart the first two units of the heads, least significant bits first: 16
// bits at a time for many words, in two passes at most; 8 bits at a time for fewer, whose counts
// would cost more to clear and add up than the words to sort. The next two units rarely tell
// more than a few words apart (see SortRunByHead): a pass of their own, which sends each word to
// one of 65,536 places, would cost as much as one of the first two.
template <int kBits>
struct Digits {
  static constexpr int kCount = 32 / kBits;
  static constexpr std::uint32_t kValues = std::uint32_t{1} << kBits;
  static constexpr std::size_t kCountsBytes = sizeof(std::uint32_t) * kCount * kValues;

  static unsigned Of(std::uint64_t head, int digit) {
    return static_cast<unsigned>(head >> (32 + kBits * digit)) & (kValues - 1);
  }
};

std::uint64_t HeadOf(const char16_t* word) {
  std::uint64_t head = 0;
  for (int i = 0; i < 4 && word[i] != 0; ++i) head |= std::uint64_t{word[i]} << (48 - 16 * i);
  return head;
}

void ReleaseChunks(IndexWords* words) {
  for (std::int32_t i = 0; i < words->chunkCount; ++i) ReleaseMemory(words->chunks[i].entries);
  ReleaseMemory(words->chunks);
  *words = IndexWords{};
}

// What inserting words one after the other tells, summed up as BuildContentIndex counts them:
// from the first word that found no memory on, no word is offered, and each counts as not
// indexed.
struct Counts {
  std::int32_t indexed = 0;
  std::int32_t duplicates = 0;
  std::int32_t notIndexed = 0;
};

void InsertEntries(ContentIndex* root, const Entry* entries, std::int32_t count, Counts* counts) {
  for (std::int32_t first = 0; first < count; first += kIndexBatch) {
    const int n = count - first < kIndexBatch ? static_cast<int>(count - first) : kIndexBatch;
    if (counts->notIndexed > 0) {
      counts->notIndexed += n;
      continue;
    }
    const char16_t* keys[kIndexBatch];
    int added[kIndexBatch];
    for (int i = 0; i < n; ++i) keys[i] = entries[first + i].word;
    IndexInsertBatch(root, keys, n, added);
    for (int i = 0; i < n; ++i) {
      if (counts->notIndexed > 0 || added[i] == kInsertNoMemory) {
        ++counts->notIndexed;
      } else {
        counts->indexed += added[i] == kInsertAdded ? 1 : 0;
        counts->duplicates += added[i] == kInsertPresent ? 1 : 0;
      }
    }
  }
}

// Sorts `count` entries whose texts agree in their first `depth` units by the rest of their texts,
// and those of one text by their heads, which hold their places: a three-way radix quicksort on
// one unit at a time, which reads each unit that two texts share once for the part that holds
// both, where a sort by comparison reads a long shared beginning again for each pair. A flood of
// one long word costs as much as reading it once per record. The part of the pivot's unit is
// sorted on the spot, the largest of the three parts, and the two others, at most half as many
// entries each, by a call of their own: the calls nest at most 31 deep.
void SortByText(Entry* entries, std::int32_t count, std::int32_t depth) {
  auto placeOrder = [](const Entry& a, const Entry& b) { return a.head < b.head; };
  while (count > 1) {
    if (count <= 8) {
      std::sort(entries, entries + count, [depth](const Entry& a, const Entry& b) {
        const int order = CompareText(a.word + depth, b.word + depth);
        return order != 0 ? order < 0 : a.head < b.head;
      });
      return;
    }
    auto unit = [depth](const Entry& entry) { return entry.word[depth]; };
    // The middle of three units as the pivot.
    char16_t a = unit(entries[0]);
    char16_t b = unit(entries[count / 2]);
    char16_t c = unit(entries[count - 1]);
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    const char16_t pivot = b;
    // [0, less) below the pivot, [less, i) equal, [greater, count) above.
    std::int32_t less = 0;
    std::int32_t i = 0;
    std::int32_t greater = count;
    while (i < greater) {
      const char16_t u = unit(entries[i]);
      if (u < pivot) {
        std::swap(entries[less++], entries[i++]);
      } else if (u > pivot) {
        std::swap(entries[i], entries[--greater]);
      } else {
        ++i;
      }
    }
    struct Part {
      Entry* entries;
      std::int32_t count;
      std::int32_t depth;
    };
    // Texts that end at `depth` are equal: their part is in order once in the order of places.
    Part parts[3] = {{entries, less, depth},
                     {entries + less, greater - less, pivot == 0 ? -1 : depth + 1},
                     {entries + greater, count - greater, depth}};
    int largest = 0;
    for (int k = 1; k < 3; ++k) {
      if (parts[k].count > parts[largest].count) largest = k;
    }
    for (int k = 0; k < 3; ++k) {
      if (k == largest) continue;
      if (parts[k].depth < 0) {
        std::sort(parts[k].entries, parts[k].entries + parts[k].count, placeOrder);
      } else {
        SortByText(parts[k].entries, parts[k].count, parts[k].depth);
      }
    }
    if (parts[largest].depth < 0) {
      std::sort(parts[largest].entries, parts[largest].entries + parts[largest].count, placeOrder);
      return;
    }
    entries = parts[largest].entries;
    count = parts[largest].count;
    depth = parts[largest].depth;
  }
}

// Sorts the `count` entries of a run, which share the first two units of their heads, by the
// rest of their heads, stably: by insertion for a few, as nearly every run is; by a counting sort
// of a byte at a time through `scratch`, room for `count` entries, for more.
void SortRunByHead(Entry* run, Entry* scratch, std::int32_t count) {
  if (count <= 16) {
    for (std::int32_t i = 1; i < count; ++i) {
      const Entry entry = run[i];
      std::int32_t j = i;
      for (; j > 0 && run[j - 1].head > entry.head; --j) run[j] = run[j - 1];
      run[j] = entry;
    }
    return;
  }
  constexpr int kBytes = 4;
  std::uint32_t places[kBytes][256] = {};
  for (std::int32_t i = 0; i < count; ++i) {
    for (int b = 0; b < kBytes; ++b) ++places[b][(run[i].head >> (8 * b)) & 0xFF];
  }
  for (auto& byte : places) {
    std::uint32_t place = 0;
    for (std::uint32_t& value : byte) {
      const std::uint32_t n = value;
      value = place;
      place += n;
    }
  }
  // An even number of passes: the entries end where they began.
  Entry* from = run;
  Entry* to = scratch;
  for (int b = 0; b < kBytes; ++b) {
    for (std::int32_t i = 0; i < count; ++i) {
      to[places[b][(from[i].head >> (8 * b)) & 0xFF]++] = from[i];
    }
    std::swap(from, to);
  }
}

// Sorts the gathered words by head, stably, so that the words of one head stay in table order:
// one pass of a counting sort for each digit of the first two units in which they differ, back
// and forth between the two halves of `region`, 2 * words->count entries, then the runs that
// share them by the rest of their heads (SortRunByHead). The words end in the upper half, and the
// chunks are released. `counts` has room for Digits::kCountsBytes.
template <typename Digits>
Entry* SortByHead(IndexWords* words, Entry* region, std::uint32_t* counts) {
  const std::int32_t n = words->count;
  std::memset(counts, 0, Digits::kCountsBytes);
  for (std::int32_t c = 0; c < words->chunkCount; ++c) {
    for (std::int32_t i = 0; i < words->chunks[c].used; ++i) {
      const std::uint64_t head = words->chunks[c].entries[i].head;
      for (int digit = 0; digit < Digits::kCount; ++digit) {
        ++counts[digit * Digits::kValues + Digits::Of(head, digit)];
      }
    }
  }
  // A digit that every word shares leaves the order as it is; the others need a pass, which
  // turns its counts into the first place of each value.
  int passes[Digits::kCount];
  int passCount = 0;
  for (int digit = 0; digit < Digits::kCount; ++digit) {
    std::uint32_t* places = counts + digit * Digits::kValues;
    std::uint32_t place = 0;
    bool shared = false;
    for (std::uint32_t value = 0; value < Digits::kValues; ++value) {
      const std::uint32_t count = places[value];
      shared = shared || count == static_cast<std::uint32_t>(n);
      places[value] = place;
      place += count;
    }
    if (!shared) passes[passCount++] = digit;
  }
  Entry* const upper = region + n;
  // The first pass, or a plain copy, takes the words out of the chunks, into the half where an
  // odd number of passes leaves them in the upper one.
  Entry* to = passCount % 2 == 0 ? region : upper;
  Entry* copied = upper;
  for (std::int32_t c = 0; c < words->chunkCount; ++c) {
    const IndexWords::Chunk& chunk = words->chunks[c];
    if (passCount == 0) {
      std::memcpy(copied, chunk.entries, sizeof(Entry) * static_cast<std::size_t>(chunk.used));
      copied += chunk.used;
      continue;
    }
    std::uint32_t* places = counts + passes[0] * Digits::kValues;
    for (std::int32_t i = 0; i < chunk.used; ++i) {
      const Entry& entry = chunk.entries[i];
      to[places[Digits::Of(entry.head, passes[0])]++] = entry;
    }
  }
  ReleaseChunks(words);
  ReturnReleasedPages();
  for (int pass = 1; pass < passCount; ++pass) {
    Entry* from = to;
    to = from == region ? upper : region;
    std::uint32_t* places = counts + passes[pass] * Digits::kValues;
    for (std::int32_t i = 0; i < n; ++i) {
      to[places[Digits::Of(from[i].head, passes[pass])]++] = from[i];
    }
  }
  // Words that share the first two units, then those that share all four units of their heads,
  // still in the order they came in: ordered by the rest of their texts, and those of one text as
  // they came, for which their heads, all equal, hold their places in the meantime.
  for (std::int32_t first = 0; first < n;) {
    const std::uint64_t two = upper[first].head >> 32;
    std::int32_t end = first + 1;
    while (end < n && upper[end].head >> 32 == two) ++end;
    if (end - first > 1) SortRunByHead(upper + first, region + first, end - first);
    for (std::int32_t same = first; same < end;) {
      const std::uint64_t head = upper[same].head;
      std::int32_t last = same + 1;
      while (last < end && upper[last].head == head) ++last;
      if (last - same > 1 && (head & 0xFFFF) != 0) {
        for (std::int32_t i = same; i < last; ++i) upper[i].head = static_cast<std::uint64_t>(i);
        SortByText(upper + same, last - same, 4);
        for (std::int32_t i = same; i < last; ++i) upper[i].head = head;
      }
      same = last;
    }
    first = end;
  }
  return upper;
}

// Keeps the first word of each text of the sorted entries, moved to the front in order, and
// returns how many there are; counts the heads among them (KeyHead's, their first two units).
std::int32_t KeepFirstOfEach(Entry* sorted, std::int32_t n, std::int32_t* heads) {
  std::int32_t kept = 0;
  *heads = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const Entry& entry = sorted[i];
    const Entry* last = kept > 0 ? &sorted[kept - 1] : nullptr;
    const bool again =
        last != nullptr && entry.head == last->head &&
        ((entry.head & 0xFFFF) == 0 || CompareText(entry.word + 4, last->word + 4) == 0);
    if (again) continue;
    *heads += last == nullptr || entry.head >> 32 != last->head >> 32 ? 1 : 0;
    sorted[kept++] = entry;
  }
  return kept;
}

// An empty table of entry nodes for `heads` heads among `count` built nodes, at most two thirds
// full, or one without slots when there is no memory for it.
EntryNodes NewEntryNodes(const IndexNode* nodes, std::int32_t count, std::int32_t heads) {
  EntryNodes entries;
  const auto wanted = std::bit_ceil(static_cast<std::uint64_t>(heads) * 3 / 2 + 1);
  if (wanted > (std::uint64_t{1} << 31)) return entries;
  entries.slots = static_cast<std::uint32_t*>(
      AllocateZeroedMemory(static_cast<std::size_t>(wanted) * sizeof(std::uint32_t)));
  if (entries.slots == nullptr) return entries;
  AdviseLargeBlock(entries.slots, static_cast<std::size_t>(wanted) * sizeof(std::uint32_t));
  entries.nodes = nodes;
  entries.mask = static_cast<std::uint32_t>(wanted - 1);
  entries.positionShift = 64 - std::countr_zero(wanted);
  entries.numberMask = (std::uint32_t{1} << std::bit_width(static_cast<std::uint32_t>(count))) - 1;
  return entries;
}

// Notes `node`, whose head has `hash` (HeadHash), as the entry node of its head, in the first
// free slot from its head's position on. False when none is free within kFarthestSlot slots.
bool NoteEntryNode(EntryNodes* entries, const IndexNode* node, std::uint64_t hash) {
  const auto number = static_cast<std::uint32_t>(node - entries->nodes + 1);
  std::uint32_t position = static_cast<std::uint32_t>(hash >> entries->positionShift);
  for (std::uint32_t read = 0; entries->slots[position] != 0; ++read) {
    if (read == kFarthestSlot - 1) return false;
    position = (position + 1) & entries->mask;
  }
  entries->slots[position] = (static_cast<std::uint32_t>(hash) & ~entries->numberMask) | number;
  return true;
}

// The nodes of a tree being made, and the entry nodes of its heads, which are noted kNotesAhead
// nodes after their slots were prefetched: one after the other, each note would wait for a miss
// of the cache.
constexpr int kNotesAhead = 16;
struct NodeMaking {
  IndexNode* node = nullptr;  // the next one
  EntryNodes* entries = nullptr;  // or null
  struct Note {
    const IndexNode* node;
    std::uint64_t hash;  // of its head
  };
  Note notes[kNotesAhead] = {};  // the nodes to note, a ring
  std::uint32_t noted = 0;  // how many went into the ring
  bool failed = false;      // a note found no slot: the tree goes without them
};

void NoteLater(NodeMaking* next, const IndexNode* node) {
  if (next->failed) return;
  const std::uint64_t hash = HeadHash(node->keyHead);
  Prefetch(next->entries->slots + (hash >> next->entries->positionShift));
  NodeMaking::Note& held = next->notes[next->noted++ % kNotesAhead];
  if (next->noted > kNotesAhead) next->failed = !NoteEntryNode(next->entries, held.node, held.hash);
  held = {node, hash};
}

// Notes what the ring holds. False when a note found no slot, now or before.
bool NoteTheRest(NodeMaking* next) {
  const std::uint32_t held = next->noted < kNotesAhead ? next->noted : kNotesAhead;
  for (std::uint32_t i = next->noted - held; i < next->noted && !next->failed; ++i) {
    const NodeMaking::Note& note = next->notes[i % kNotesAhead];
    next->failed = !NoteEntryNode(next->entries, note.node, note.hash);
  }
  return !next->failed;
}

// No head: a bound of the whole tree.
constexpr std::uint64_t kNoHead = std::uint64_t{1} << 32;

// Makes the nodes of the `count` sorted words at `sorted` into a tree whose every subtree has
// its middle word at the top: the heights of its two sides differ by at most one, and a side of k
// nodes is std::bit_width(k) high. The nodes are laid out in preorder, one after the other from
// `next->node` on: each node, then its lesser side, then its greater side. A node's lesser child
// is then its neighbour, on the same cache line when the node begins one, where in key order
// only the lowest levels shared lines: a descent reads fewer of them. The words lie in the upper
// half of the nodes' region, which the nodes fill from its start; a node in preorder only ever
// covers words whose nodes are made already, or its own, read before it is written.
// The words of one head lie side by side, and the subtree's bounds, the nearest nodes above it
// on either side (`below` and `above`, their heads, or kNoHead), hold the words right next to its
// words: its top node is the shallowest of its head, its entry node (see EntryNodes), unless a
// bound shares its head. Noted when there is a table to note them in.
IndexNode* MakeTree(NodeMaking* next, const Entry* sorted, std::int32_t count,
                    std::uint64_t below, std::uint64_t above) {
  if (count == 0) return nullptr;
  const std::int32_t middle = count / 2;
  const Entry entry = sorted[middle];
  IndexNode* node = next->node++;
  node->key = entry.word;
  node->keyHead = static_cast<std::uint32_t>(entry.head >> 32);
  if (next->entries != nullptr && node->keyHead != below && node->keyHead != above) {
    NoteLater(next, node);
  }
  node->lesser = MakeTree(next, sorted, middle, below, node->keyHead);
  node->greater = MakeTree(next, sorted + middle + 1, count - middle - 1, node->keyHead, above);
  node->balance = std::bit_width(static_cast<std::uint32_t>(count - middle - 1)) -
                  std::bit_width(static_cast<std::uint32_t>(middle));
  return node;
}

}  // namespace

bool StartIndexWords(IndexWords* words, std::int32_t most) {
  *words = IndexWords{};
  const std::int32_t room = kGrowingChunks + most / kChunkEntries + 1;
  words->chunks = static_cast<IndexWords::Chunk*>(
      AllocateMemory(sizeof(IndexWords::Chunk) * static_cast<std::size_t>(room)));
  if (words->chunks == nullptr) return false;
  words->chunkRoom = room;
  return true;
}

bool AddIndexWords(IndexWords* words, const char16_t* const* keys, int count) {
  int added = 0;
  while (added < count) {
    const std::int32_t last = words->chunkCount - 1;
    if (last < 0 || words->chunks[last].used == ChunkEntries(last)) {
      const std::int32_t room = ChunkEntries(words->chunkCount);
      auto* entries =
          words->chunkCount < words->chunkRoom
              ? static_cast<Entry*>(AllocateMemory(sizeof(Entry) * static_cast<std::size_t>(room)))
              : nullptr;
      if (entries == nullptr) {
        // None of the batch stays: its words are the last ones of the chunks.
        for (std::int32_t c = words->chunkCount - 1; added > 0; --c) {
          const std::int32_t back = words->chunks[c].used < added ? words->chunks[c].used : added;
          words->chunks[c].used -= back;
          added -= back;
        }
        return false;
      }
      words->chunks[words->chunkCount++] = IndexWords::Chunk{entries, 0};
    }
    IndexWords::Chunk& chunk = words->chunks[words->chunkCount - 1];
    const std::int32_t free = ChunkEntries(words->chunkCount - 1) - chunk.used;
    const int n = free < count - added ? static_cast<int>(free) : count - added;
    for (int i = 0; i < n; ++i) {
      chunk.entries[chunk.used + i] = Entry{HeadOf(keys[added + i]), keys[added + i]};
    }
    chunk.used += n;
    added += n;
  }
  words->count += count;
  return true;
}

void IndexBuild(IndexWords* words, ContentIndex* root, std::int32_t* indexed,
                std::int32_t* duplicates, std::int32_t* notIndexed) {
  Counts counts;
  const std::int32_t n = words->count;
  // The nodes take the room of two entries each: their blocks, all had at once, are where the
  // words are sorted, and the nodes are then made in place of the sorted words.
  static_assert(sizeof(IndexNode) == 2 * sizeof(Entry));
  using Wide = Digits<16>;
  using Narrow = Digits<8>;
  const bool wide = n > kChunkEntries;
  auto* digitCounts = n > 0 ? static_cast<std::uint32_t*>(AllocateMemory(
                                  wide ? Wide::kCountsBytes : Narrow::kCountsBytes))
                            : nullptr;
  auto* region = digitCounts != nullptr
                     ? static_cast<Entry*>(AllocateBlocks(&g_nodes, static_cast<std::size_t>(n)))
                     : nullptr;
  if (region != nullptr) {
    Entry* sorted = wide ? SortByHead<Wide>(words, region, digitCounts)
                         : SortByHead<Narrow>(words, region, digitCounts);
    std::int32_t heads = 0;
    const std::int32_t kept = KeepFirstOfEach(sorted, n, &heads);
    auto* const nodes = reinterpret_cast<IndexNode*>(region);
    // Without memory for the entry nodes, the descents all begin at the root.
    DropEntryNodes();
    EntryNodes entries = kept > 0 ? NewEntryNodes(nodes, kept, heads) : EntryNodes{};
    NodeMaking next;
    next.node = nodes;
    next.entries = entries.slots != nullptr ? &entries : nullptr;
    *root = MakeTree(&next, sorted, kept, kNoHead, kNoHead);
    if (entries.slots != nullptr && NoteTheRest(&next)) {
      entries.root = *root;
      g_entries = entries;
    } else {
      ReleaseMemory(entries.slots);
    }
    ++g_trees;
    // The blocks of the words that were not kept go back to the pool.
    for (std::int32_t i = kept; i < n; ++i) ReleaseBlock(&g_nodes, nodes + i);
    counts.indexed = kept;
    counts.duplicates = n - kept;
  } else {
    // Without memory to sort them, the words go in one after the other.
    for (std::int32_t c = 0; c < words->chunkCount; ++c) {
      InsertEntries(root, words->chunks[c].entries, words->chunks[c].used, &counts);
    }
    // An index that lacks a word is none: its nodes go.
    if (counts.notIndexed > 0) IndexRelease(root);
    ReleaseChunks(words);
  }
  ReleaseMemory(digitCounts);
  *indexed = counts.indexed;
  *duplicates = counts.duplicates;
  *notIndexed = counts.notIndexed;
}

void ReleaseIndexWords(IndexWords* words) { ReleaseChunks(words); }

const char16_t* IndexFind(ContentIndex root, const char16_t* probe) {
  const std::uint32_t head = KeyHead(probe);
  const IndexNode* node = root;
  while (node != nullptr) {
    const int order = CompareWithNode(probe, head, node);
    if (order == 0) return node->key;
    node = *ChildLink(node, order > 0);
  }
  return nullptr;
}

void IndexFindBatch(ContentIndex root, const char16_t* const* probes, int count,
                    const char16_t** found) {
  for (int i = 0; i < count; ++i)
    found[i] = nullptr;
  if (root == nullptr) return;
  const EntryNodes* entries = g_entries.root == root ? &g_entries : nullptr;
  // The descents under way, a field to an array, so that the common step, decided by the heads
  // alone, touches small arrays. Each step waits for a line that the step before prefetched: a
  // descent with entry nodes first reads slots from its head's position on, up to one with its
  // head's tag (kSlot), then checks that node's head (kEntry), and a slot of another head sends
  // it on to the next slot. A node whose head equals the probe's takes two steps: the first
  // prefetches its key text (kDescend), the second compares it (kKey).
  enum Step : std::uint8_t { kSlot, kEntry, kDescend, kKey };
  const IndexNode* nodes[kIndexBatch];
  std::uint32_t heads[kIndexBatch];
  std::uint32_t positions[kIndexBatch];
  std::uint32_t passed[kIndexBatch];  // the slots of other heads passed so far
  std::uint32_t tags[kIndexBatch];
  int probeOf[kIndexBatch];
  Step steps[kIndexBatch];
  int next = 0;
  // Begins the descent of the next probe in `slot`; false when none is left.
  auto start = [&](int slot) {
    if (next == count) return false;
    heads[slot] = KeyHead(probes[next]);
    probeOf[slot] = next++;
    if (entries == nullptr) {
      nodes[slot] = root;
      steps[slot] = kDescend;
      return true;
    }
    const std::uint64_t hash = HeadHash(heads[slot]);
    positions[slot] = static_cast<std::uint32_t>(hash >> entries->positionShift);
    passed[slot] = 0;
    tags[slot] = static_cast<std::uint32_t>(hash) & ~entries->numberMask;
    Prefetch(entries->slots + positions[slot]);
    steps[slot] = kSlot;
    return true;
  };
  int live = 0;
  while (live < kIndexBatch && start(live))
    ++live;
  while (live > 0) {
    for (int i = 0; i < live;) {
      const IndexNode* node = nodes[i];
      const std::uint32_t head = heads[i];
      const IndexNode* child;
      if (steps[i] == kSlot) {
        std::uint32_t position = positions[i];
        std::uint32_t slot = 0;
        for (; passed[i] < kFarthestSlot; ++passed[i]) {
          slot = entries->slots[position];
          if (slot == 0 || (slot & ~entries->numberMask) == tags[i]) break;
          position = (position + 1) & entries->mask;
        }
        // An empty slot, or none within reach: no key has the probe's head.
        if (passed[i] == kFarthestSlot) slot = 0;
        child = slot == 0 ? nullptr : entries->nodes + (slot & entries->numberMask) - 1;
        positions[i] = position;
        steps[i] = kEntry;
      } else if (steps[i] == kEntry) {
        if (head == node->keyHead) {
          steps[i] = kDescend;
          continue;
        }
        positions[i] = (positions[i] + 1) & entries->mask;
        ++passed[i];
        steps[i] = kSlot;
        continue;
      } else if (head != node->keyHead) {
        child = *ChildLink(node, head > node->keyHead);
      } else if (steps[i] == kDescend && (head & 0xFFFF) != 0) {
        Prefetch(node->key + 2);
        steps[i] = kKey;
        ++i;
        continue;
      } else {
        const int order =
            steps[i] == kKey ? CompareText(probes[probeOf[i]] + 2, node->key + 2) : 0;
        steps[i] = kDescend;
        if (order == 0) found[probeOf[i]] = node->key;
        child = order == 0 ? nullptr : order > 0 ? node->greater : node->lesser;
      }
      if (child != nullptr) {
        Prefetch(child);
        nodes[i] = child;
        ++i;
      } else if (start(i)) {
        ++i;
      } else {
        // The last descent under way takes this one's place.
        --live;
        nodes[i] = nodes[live];
        heads[i] = heads[live];
        positions[i] = positions[live];
        passed[i] = passed[live];
        tags[i] = tags[live];
        probeOf[i] = probeOf[live];
        steps[i] = steps[live];
      }
    }
  }
}

void IndexRelease(ContentIndex* root) {
  if (*root == nullptr) return;
  if (g_entries.root == *root) DropEntryNodes();
  if (--g_trees == 0) {
    ReleasePool(&g_nodes);
    *root = nullptr;
    return;
  }
  // Depth first, the lesser child next: the stack then holds at most one greater child for each
  // node on the current path, and a tree has fewer than kIndexPathDepth levels. Each child is
  // prefetched as it is stacked, so a greater child is in the cache by the time its turn comes.
  IndexNode* stack[kIndexPathDepth];
  int size = 0;
  stack[size++] = *root;
  while (size > 0) {
    IndexNode* node = stack[--size];
    if (node->greater != nullptr) {
      Prefetch(node->greater);
      stack[size++] = node->greater;
    }
    if (node->lesser != nullptr) {
      Prefetch(node->lesser);
      stack[size++] = node->lesser;
    }
    ReleaseBlock(&g_nodes, node);
  }
  *root = nullptr;
}
