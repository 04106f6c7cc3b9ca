#include "content_index.h"

#include <atomic>
#include <cstddef>

#include "memory.h"

namespace {

// Every node of every index comes from this pool: 32-byte blocks, contiguous in insertion order.
BlockPool g_nodes{sizeof(IndexNode)};
// How many trees hold nodes of the pool: when the one released is the only one, its nodes are
// all the pool's, which then goes back whole instead of node by node.
// Counted on whichever thread builds a tree.
std::atomic<int> g_trees{0};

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
int InsertKey(ContentIndex* root, const char16_t* key, BlockPool* pool) {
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
  auto* added = static_cast<IndexNode*>(AllocateBlock(pool));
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

}  // namespace

namespace {

// How many keys are looked up side by side before they are inserted one after the other. The
// insertions then walk paths that the lookups left in the first level of the cache: 16 paths of
// some 20 nodes, each on a line of its own, take 20 KiB of it, where 64 spill to the second
// level. 16 inserted 500,000 words 8% faster than 64, and than 8, 12, 24 or 32.
constexpr int kInsertLookahead = 16;

void InsertBatch(ContentIndex* root, const char16_t* const* keys, int count, int* added,
                 BlockPool* pool) {
  const char16_t* ignored[kInsertLookahead];
  for (int first = 0; first < count; first += kInsertLookahead) {
    const int n = count - first < kInsertLookahead ? count - first : kInsertLookahead;
    IndexFindBatch(*root, keys + first, n, ignored);
    for (int i = first; i < first + n; ++i) {
      const int result = InsertKey(root, keys[i], pool);
      if (added != nullptr) added[i] = result;
    }
  }
}

// A subtree with its height, which the balances alone give only by a walk down.
struct Subtree {
  IndexNode* root;
  int height;
};

int Height(const IndexNode* node) {
  int height = 0;
  for (; node != nullptr; ++height)
    node = node->balance < 0 ? node->lesser : node->greater;
  return height;
}

// The heights of a node's two subtrees, from its own height and balance.
int LesserHeight(const IndexNode* node, int height) {
  return height - (node->balance > 0 ? 2 : 1);
}
int GreaterHeight(const IndexNode* node, int height) {
  return height - (node->balance < 0 ? 2 : 1);
}

// `top` over the two subtrees, whose heights differ by at most 2: rotated once or twice where
// they differ by 2, as a deletion rebalances, the taller side's child of balance 0 included.
Subtree Attach(IndexNode* top, Subtree lesser, Subtree greater) {
  if (greater.height - lesser.height == 2) {
    IndexNode* c = greater.root;
    const Subtree cLesser{c->lesser, LesserHeight(c, greater.height)};
    const Subtree cGreater{c->greater, GreaterHeight(c, greater.height)};
    if (c->balance >= 0) return Attach(c, Attach(top, lesser, cLesser), cGreater);
    IndexNode* g = cLesser.root;
    const Subtree gLesser{g->lesser, LesserHeight(g, cLesser.height)};
    const Subtree gGreater{g->greater, GreaterHeight(g, cLesser.height)};
    return Attach(g, Attach(top, lesser, gLesser), Attach(c, gGreater, cGreater));
  }
  if (lesser.height - greater.height == 2) {
    IndexNode* c = lesser.root;
    const Subtree cLesser{c->lesser, LesserHeight(c, lesser.height)};
    const Subtree cGreater{c->greater, GreaterHeight(c, lesser.height)};
    if (c->balance <= 0) return Attach(c, cLesser, Attach(top, cGreater, greater));
    IndexNode* g = cGreater.root;
    const Subtree gLesser{g->lesser, LesserHeight(g, cGreater.height)};
    const Subtree gGreater{g->greater, GreaterHeight(g, cGreater.height)};
    return Attach(g, Attach(c, cLesser, gLesser), Attach(top, gGreater, greater));
  }
  top->lesser = lesser.root;
  top->greater = greater.root;
  top->balance = greater.height - lesser.height;
  return {top, (lesser.height > greater.height ? lesser.height : greater.height) + 1};
}

// Joins `lesser`, `middle` and `greater` in key order: down the side of the taller tree that
// faces the other to a subtree no more than one level taller than the other tree, where the
// middle node goes over the two; on the way back up each node is attached anew. Joining makes a
// tree at most one level taller, so no node on the way meets a difference of more than 2.
Subtree Join(Subtree lesser, IndexNode* middle, Subtree greater) {
  if (lesser.height > greater.height + 1) {
    IndexNode* t = lesser.root;
    const Subtree tGreater{t->greater, GreaterHeight(t, lesser.height)};
    return Attach(t, {t->lesser, LesserHeight(t, lesser.height)}, Join(tGreater, middle, greater));
  }
  if (greater.height > lesser.height + 1) {
    IndexNode* t = greater.root;
    const Subtree tLesser{t->lesser, LesserHeight(t, greater.height)};
    return Attach(t, Join(lesser, middle, tLesser), {t->greater, GreaterHeight(t, greater.height)});
  }
  return Attach(middle, lesser, greater);
}

}  // namespace

int IndexInsert(ContentIndex* root, const char16_t* key) {
  return InsertKey(root, key, &g_nodes) == kInsertAdded ? 1 : 0;
}

void IndexInsertBatch(ContentIndex* root, const char16_t* const* keys, int count, int* added) {
  InsertBatch(root, keys, count, added, &g_nodes);
}

void IndexInsertBatch(ContentIndex* root, const char16_t* const* keys, int count, int* added,
                      IndexNodePool* nodes) {
  InsertBatch(root, keys, count, added, &nodes->blocks);
}

void IndexAdoptNodes(IndexNodePool* nodes) {
  MergePool(&g_nodes, &nodes->blocks);
}

void IndexJoin(ContentIndex* lesser, ContentIndex* middle, ContentIndex* greater) {
  // The middle tree goes on as the joined one; the other two, where they held nodes, end.
  g_trees -= (*lesser != nullptr ? 1 : 0) + (*greater != nullptr ? 1 : 0);
  *lesser = Join({*lesser, Height(*lesser)}, *middle, {*greater, Height(*greater)}).root;
  *middle = nullptr;
  *greater = nullptr;
}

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
  // The descents under way, a field to an array, so that the common step, decided by the heads
  // alone, touches two small arrays. A node whose head equals the probe's takes two steps: the
  // first prefetches its key text, the second compares it.
  const IndexNode* nodes[kIndexBatch];
  std::uint32_t heads[kIndexBatch];
  int probeOf[kIndexBatch];
  bool keyFetched[kIndexBatch];
  int next = 0;
  auto start = [&](int slot) {
    nodes[slot] = root;
    heads[slot] = KeyHead(probes[next]);
    probeOf[slot] = next;
    keyFetched[slot] = false;
    ++next;
  };
  int live = 0;
  while (live < kIndexBatch && next < count)
    start(live++);
  while (live > 0) {
    for (int i = 0; i < live;) {
      const IndexNode* node = nodes[i];
      const std::uint32_t head = heads[i];
      const IndexNode* child;
      if (head != node->keyHead) {
        child = *ChildLink(node, head > node->keyHead);
      } else if (!keyFetched[i] && (head & 0xFFFF) != 0) {
        Prefetch(node->key + 2);
        keyFetched[i] = true;
        ++i;
        continue;
      } else {
        const int order = keyFetched[i] ? CompareText(probes[probeOf[i]] + 2, node->key + 2) : 0;
        keyFetched[i] = false;
        if (order == 0) found[probeOf[i]] = node->key;
        child = order == 0 ? nullptr : order > 0 ? node->greater : node->lesser;
      }
      if (child != nullptr) {
        Prefetch(child);
        nodes[i] = child;
        ++i;
      } else if (next < count) {
        start(i++);
      } else {
        // The last descent under way takes this one's place.
        --live;
        nodes[i] = nodes[live];
        heads[i] = heads[live];
        probeOf[i] = probeOf[live];
        keyFetched[i] = keyFetched[live];
      }
    }
  }
}

void IndexRelease(ContentIndex* root) {
  if (*root == nullptr) return;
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
