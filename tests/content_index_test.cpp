#include "content_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memory.h"
#include "test_files.h"

namespace {

// Checks every AVL invariant below `node` and returns its height.
int CheckedHeight(const IndexNode* node) {
  if (node == nullptr) return 0;
  const int lesser = CheckedHeight(node->lesser);
  const int greater = CheckedHeight(node->greater);
  EXPECT_EQ(node->balance, greater - lesser);
  EXPECT_GE(node->balance, -1);
  EXPECT_LE(node->balance, +1);
  return 1 + std::max(lesser, greater);
}

void InOrder(const IndexNode* node, std::vector<const char16_t*>* keys) {
  if (node == nullptr) return;
  InOrder(node->lesser, keys);
  keys->push_back(node->key);
  InOrder(node->greater, keys);
}

// Owns the key texts, which the index only refers to, and the index itself.
class IndexTest : public ::testing::Test {
 protected:
  ~IndexTest() override { IndexRelease(&m_index); }

  const char16_t* Key(std::u16string text) {
    m_keys.push_back(std::make_unique<std::u16string>(std::move(text)));
    return m_keys.back()->c_str();
  }
  int Insert(std::u16string text) { return IndexInsert(&m_index, Key(std::move(text))); }

  void ExpectSound() {
    CheckedHeight(m_index);
    std::vector<const char16_t*> keys;
    InOrder(m_index, &keys);
    for (std::size_t i = 1; i < keys.size(); ++i) {
      ASSERT_EQ(CompareText(keys[i - 1], keys[i]), -1) << "in-order walk not increasing at " << i;
    }
  }

  ContentIndex m_index = nullptr;
  std::vector<std::unique_ptr<std::u16string>> m_keys;
};

std::u16string NumberKey(int n) {
  std::u16string key = u"k";
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08d", n);
  for (const char* d = digits; *d != 0; ++d) key += static_cast<char16_t>(*d);
  return key;
}

}  // namespace

TEST(CompareTextTest, OrdersByUnsignedUnitsWithPrefixFirst) {
  struct Case {
    const char* name;
    std::u16string a, b;
    int order;
  };
  const Case kCases[] = {
      {"equal", u"词语", u"词语", 0},
      {"both empty", u"", u"", 0},
      {"empty sorts first", u"", u"a", -1},
      {"proper prefix sorts first", u"ab", u"abc", -1},
      {"longer after prefix", u"abc", u"ab", +1},
      {"letter case differs", u"A", u"a", -1},
      {"full-width differs from half-width", u"Ａ", u"A", +1},
      {"trailing blank differs", u"a ", u"a", +1},
      {"units are unsigned", u"\uFFFF", u"a", +1},
      {"a surrogate sorts below U+E000", u"\U00020000", u"\uE000", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareText(c.a.c_str(), c.b.c_str()), c.order);
    EXPECT_EQ(CompareText(c.b.c_str(), c.a.c_str()), -c.order);
  }
}

TEST_F(IndexTest, EmptyIndexFindsNothingAndFirstKeyBecomesRoot) {
  EXPECT_EQ(IndexFind(m_index, u"a"), nullptr);
  const char16_t* key = Key(u"a");
  EXPECT_EQ(IndexInsert(&m_index, key), 1);
  ASSERT_NE(m_index, nullptr);
  EXPECT_EQ(m_index->key, key);
  EXPECT_EQ(m_index->balance, 0);
}

TEST_F(IndexTest, FindReturnsTheStoredReferenceOfTheFirstEqualKey) {
  const char16_t* first = Key(u"词");
  const char16_t* second = Key(u"词");
  EXPECT_EQ(IndexInsert(&m_index, first), 1);
  EXPECT_EQ(IndexInsert(&m_index, second), 0);
  const std::u16string probe = u"词";
  EXPECT_EQ(IndexFind(m_index, probe.c_str()), first);
  EXPECT_EQ(IndexFind(m_index, u"词语"), nullptr);
}

TEST_F(IndexTest, ThreeKeysInEveryOrderGiveTheSameBalancedTree) {
  const char* kOrders[] = {"abc", "acb", "cba", "cab"};
  for (const char* order : kOrders) {
    SCOPED_TRACE(order);
    IndexRelease(&m_index);
    for (const char* c = order; *c != 0; ++c) ASSERT_EQ(Insert(std::u16string(1, *c)), 1);
    ASSERT_NE(m_index, nullptr);
    EXPECT_EQ(m_index->key[0], u'b');
    ASSERT_NE(m_index->lesser, nullptr);
    ASSERT_NE(m_index->greater, nullptr);
    EXPECT_EQ(m_index->lesser->key[0], u'a');
    EXPECT_EQ(m_index->greater->key[0], u'c');
    EXPECT_EQ(m_index->balance, 0);
    EXPECT_EQ(m_index->lesser->balance, 0);
    EXPECT_EQ(m_index->greater->balance, 0);
  }
}

TEST_F(IndexTest, SortedKeysGiveTheLeastPossibleHeight) {
  struct Case {
    int count;
    bool ascending;
    int height;
  };
  const Case kCases[] = {{1000, true, 10}, {1000, false, 10}, {100000, true, 17},
                         {100000, false, 17}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.count << (c.ascending ? " ascending" : " descending"));
    IndexRelease(&m_index);
    for (int i = 0; i < c.count; ++i) Insert(NumberKey(c.ascending ? i : c.count - i));
    EXPECT_EQ(CheckedHeight(m_index), c.height);
  }
}

TEST_F(IndexTest, RandomInsertionsWithDuplicatesKeepEveryInvariant) {
  std::mt19937 random(20261211);
  std::vector<std::u16string> inserted;
  for (int step = 0; step < 3000; ++step) {
    // Short keys over a small alphabet, so that duplicates and shared prefixes are common.
    std::u16string key;
    const int length = static_cast<int>(random() % 4);
    for (int i = 0; i < length; ++i) key += static_cast<char16_t>(u'a' + random() % 3);
    if (random() % 5 == 0) key = std::u16string{0xD840, 0xDC00} + key;
    const bool known = std::find(inserted.begin(), inserted.end(), key) != inserted.end();
    EXPECT_EQ(Insert(key), known ? 0 : 1);
    if (!known) inserted.push_back(key);
    if (step % 100 == 0) ExpectSound();
  }
  ExpectSound();
  for (const std::u16string& key : inserted) {
    const char16_t* found = IndexFind(m_index, key.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::u16string(found), key);
  }
}

namespace {

bool RefuseAll(std::size_t, void*) { return false; }

// A picture of the tree: keys and balances in pre-order.
std::string Shape(const IndexNode* node) {
  if (node == nullptr) return ".";
  std::string out = "(";
  for (const char16_t* c = node->key; *c != 0; ++c) out += static_cast<char>(*c);
  return out + ":" + std::to_string(node->balance) + " " + Shape(node->lesser) + " " +
         Shape(node->greater) + ")";
}

}  // namespace

TEST_F(IndexTest, FailedAllocationLeavesTheTreeUnchanged) {
  SetAllocationFilter(RefuseAll, nullptr);
  EXPECT_EQ(Insert(u"m"), 0);
  EXPECT_EQ(m_index, nullptr);
  SetAllocationFilter(nullptr, nullptr);

  for (const char* key : {"m", "f", "t", "c"}) Insert(std::u16string(key, key + 1));
  const std::string before = Shape(m_index);
  SetAllocationFilter(RefuseAll, nullptr);
  // "a" would rotate the tree at "f"; "z" would change balances up to the root.
  EXPECT_EQ(Insert(u"a"), 0);
  EXPECT_EQ(Insert(u"z"), 0);
  SetAllocationFilter(nullptr, nullptr);
  EXPECT_EQ(Shape(m_index), before);
  EXPECT_EQ(IndexFind(m_index, u"a"), nullptr);
}

TEST_F(IndexTest, ReleaseFreesEveryNodeAndEmptiesTheLink) {
  for (int i = 0; i < 500; ++i) Insert(NumberKey((i * 7919) % 1000));
  IndexRelease(&m_index);
  EXPECT_EQ(m_index, nullptr);
  IndexRelease(&m_index);  // an empty index releases to nothing
  EXPECT_EQ(m_index, nullptr);
}

// The last index released gives its nodes back at once; one released before it node by node,
// and the others stay whole, in whatever order they go.
TEST_F(IndexTest, ReleasingOneIndexLeavesTheOthersWhole) {
  std::vector<const char16_t*> keys;
  for (int i = 0; i < 3000; ++i)
    keys.push_back(Key(NumberKey((i * 7919) % 3000)));
  for (const int released : {0, 1, 2}) {
    SCOPED_TRACE(released);
    ContentIndex indexes[3] = {nullptr, nullptr, nullptr};
    // Interleaved, so that the nodes of the three share the pool's chunks.
    for (std::size_t i = 0; i < keys.size(); ++i)
      IndexInsert(&indexes[i % 3], keys[i]);
    IndexRelease(&indexes[released]);
    EXPECT_EQ(indexes[released], nullptr);
    // A new index takes the blocks given back, and more: none of the others' may be among them.
    ContentIndex fresh = nullptr;
    for (const char16_t* key : keys)
      IndexInsert(&fresh, key);
    for (int other = 0; other < 3; ++other) {
      if (other == released) continue;
      for (std::size_t i = static_cast<std::size_t>(other); i < keys.size(); i += 3) {
        ASSERT_EQ(IndexFind(indexes[other], keys[i]), keys[i]);
      }
      IndexRelease(&indexes[other]);
    }
    EXPECT_EQ(IndexFind(fresh, keys.back()), keys.back());
    IndexRelease(&fresh);
  }
}

namespace {

// Keys of 0 to 5 units over a few units that stress the comparison of the first two units: the
// smallest and the largest unit, a surrogate, and letters that make shared prefixes common.
std::u16string RandomKey(std::mt19937* random) {
  static const char16_t kUnits[] = {u'a', u'b', u'c', 0x0001, 0xD840, 0xDC00, 0xFFFF, u'词'};
  std::u16string key;
  for (int n = static_cast<int>((*random)() % 6); n > 0; --n) {
    key += kUnits[(*random)() % std::size(kUnits)];
  }
  return key;
}

// True when both trees hold the same key references in the same places with the same balances.
bool SameTree(const IndexNode* a, const IndexNode* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->key == b->key && a->balance == b->balance && SameTree(a->lesser, b->lesser) &&
         SameTree(a->greater, b->greater);
}

// The obvious lookup: a descent by CompareText alone.
const char16_t* SlowFind(const IndexNode* node, const char16_t* probe) {
  while (node != nullptr) {
    const int order = CompareText(probe, node->key);
    if (order == 0) return node->key;
    node = order > 0 ? node->greater : node->lesser;
  }
  return nullptr;
}

// What IndexFindBatch finds for each probe, looked up `batch` at a time.
std::vector<const char16_t*> FindInBatches(ContentIndex index,
                                           const std::vector<const char16_t*>& probes, int batch) {
  std::vector<const char16_t*> found(probes.size(), u"stale");
  for (std::size_t first = 0; first < probes.size(); first += static_cast<std::size_t>(batch)) {
    const int n = static_cast<int>(std::min<std::size_t>(batch, probes.size() - first));
    IndexFindBatch(index, probes.data() + first, n, found.data() + first);
  }
  return found;
}

// Looks the probes up `batch` at a time and checks each result against the obvious lookup's;
// `*hits` counts the probes found.
void ExpectBatchesFindAsSlowFind(ContentIndex index, const std::vector<const char16_t*>& probes,
                                 int batch, std::size_t* hits) {
  *hits = 0;
  const std::vector<const char16_t*> found = FindInBatches(index, probes, batch);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    ASSERT_EQ(found[i], SlowFind(index, probes[i])) << "probe " << i;
    *hits += found[i] != nullptr ? 1 : 0;
  }
}

}  // namespace

TEST(KeyHeadTest, UnequalHeadsOrderAsTheTextsAndEqualShortHeadsMeanEqualTexts) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    const std::u16string a = RandomKey(&random);
    const std::u16string b = RandomKey(&random);
    SCOPED_TRACE(testing::Message() << "keys of " << a.size() << " and " << b.size() << " units");
    const int order = CompareText(a.c_str(), b.c_str());
    const std::uint32_t headA = KeyHead(a.c_str());
    const std::uint32_t headB = KeyHead(b.c_str());
    if (headA != headB) {
      EXPECT_EQ(headA < headB ? -1 : +1, order);
    } else if ((headA & 0xFFFF) == 0) {
      EXPECT_EQ(order, 0);
    }
  }
}

TEST_F(IndexTest, BatchLookupsFindWhatTheObviousLookupFinds) {
  std::mt19937 random(20261212);
  for (int i = 0; i < 3000; ++i)
    Insert(RandomKey(&random));
  ExpectSound();
  std::vector<std::u16string> probes;
  for (int i = 0; i < 3000; ++i)
    probes.push_back(RandomKey(&random));
  std::vector<const char16_t*> texts;
  for (const std::u16string& probe : probes)
    texts.push_back(probe.c_str());

  // Batches smaller, equal to and larger than the descents kept in flight.
  for (const int batch : {1, 5, kIndexBatch - 1, kIndexBatch, kIndexBatch + 1, 1000}) {
    SCOPED_TRACE(testing::Message() << "batches of " << batch);
    const std::vector<const char16_t*> found = FindInBatches(m_index, texts, batch);
    int hits = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(found[i], SlowFind(m_index, texts[i])) << "probe " << i;
      ASSERT_EQ(found[i], IndexFind(m_index, texts[i])) << "probe " << i;
      hits += found[i] != nullptr ? 1 : 0;
    }
    EXPECT_GT(hits, 100);
    EXPECT_LT(hits, 2900);
  }
}

TEST_F(IndexTest, BatchLookupsInAnEmptyIndexFindNothing) {
  const char16_t* probes[] = {u"", u"a"};
  const char16_t* found[] = {u"stale", u"stale"};
  IndexFindBatch(nullptr, probes, 2, found);
  EXPECT_EQ(found[0], nullptr);
  EXPECT_EQ(found[1], nullptr);
  IndexFindBatch(nullptr, probes, 0, found);  // nothing to look up: nothing happens
}

TEST_F(IndexTest, BatchInsertionBuildsTheTreeOfSingleInsertions) {
  std::mt19937 random(99);
  std::vector<const char16_t*> keys;
  for (int i = 0; i < 4000; ++i)
    keys.push_back(Key(RandomKey(&random)));

  ContentIndex single = nullptr;
  std::vector<int> expected;
  for (const char16_t* key : keys)
    expected.push_back(IndexInsert(&single, key));

  std::vector<int> added(keys.size(), -1);
  for (std::size_t first = 0; first < keys.size();) {
    const int n = static_cast<int>(std::min<std::size_t>(1 + random() % (2 * kIndexBatch + 10), keys.size() - first));
    IndexInsertBatch(&m_index, keys.data() + first, n, added.data() + first);
    first += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(added, expected);
  EXPECT_TRUE(SameTree(m_index, single));
  ExpectSound();
  IndexRelease(&single);

  // Without room for the results it inserts all the same.
  IndexRelease(&m_index);
  IndexInsertBatch(&m_index, keys.data(), static_cast<int>(keys.size()), nullptr);
  EXPECT_EQ(IndexFind(m_index, keys.back()), SlowFind(m_index, keys.back()));
  ExpectSound();
}

namespace {

// What IndexBuild made of some words, and what inserting them one after the other made.
struct Built {
  ContentIndex index = nullptr;
  std::int32_t indexed = -1;
  std::int32_t duplicates = -1;
  std::int32_t notIndexed = -1;
};

// Gathers the words in batches of 1 to 64 and builds the index of them.
Built BuildFromWords(const std::vector<const char16_t*>& words, std::mt19937* random) {
  IndexWords gathered;
  EXPECT_TRUE(StartIndexWords(&gathered, static_cast<std::int32_t>(words.size())));
  for (std::size_t first = 0; first < words.size();) {
    const int n = static_cast<int>(
        std::min<std::size_t>(1 + (*random)() % kIndexBatch, words.size() - first));
    EXPECT_TRUE(AddIndexWords(&gathered, words.data() + first, n));
    first += static_cast<std::size_t>(n);
  }
  Built built;
  IndexBuild(&gathered, &built.index, &built.indexed, &built.duplicates, &built.notIndexed);
  return built;
}

Built InsertOneByOne(const std::vector<const char16_t*>& words) {
  Built built;
  built.indexed = built.duplicates = built.notIndexed = 0;
  for (const char16_t* word : words) {
    const int added = IndexInsert(&built.index, word);
    built.indexed += added;
    built.duplicates += 1 - added;
  }
  return built;
}

}  // namespace

// An index built at once from the words holds what inserting them one after the other in the
// same order holds: the first reference of each text, every other one counted as a duplicate,
// and a sound AVL tree; whatever the words share of their first four units, which the sort
// takes from one number, and of the rest, which only a comparison of the texts orders.
TEST_F(IndexTest, ABuiltIndexHoldsWhatInsertionsInTheSameOrderHold) {
  std::mt19937 random(20261213);
  auto texts = [&](int count, auto make) {
    std::vector<const char16_t*> words;
    for (int i = 0; i < count; ++i) words.push_back(Key(make(i)));
    return words;
  };
  struct Case {
    const char* name;
    std::vector<const char16_t*> words;
  };
  const Case kCases[] = {
      {"no word", {}},
      {"one word", texts(1, [](int) { return u"词"; })},
      {"the empty word, twice, among others",
       texts(5, [](int i) { return i % 2 == 0 ? std::u16string() : NumberKey(i); })},
      {"one text many times", texts(200, [](int) { return u"同一"; })},
      {"one text of more than four units many times, among others of its first four",
       texts(300,
             [](int i) { return u"一个长长" + (i % 3 == 0 ? NumberKey(i) : u"的词语"); })},
      {"random keys of 0 to 5 units, many repeated",
       texts(5000, [&](int) { return RandomKey(&random); })},
      {"rising", texts(3000, [](int i) { return NumberKey(i); })},
      {"falling", texts(3000, [](int i) { return NumberKey(3000 - i); })},
      {"one unit each, the other digits all zero",
       texts(3000,
             [](int i) { return std::u16string(1, static_cast<char16_t>(0x4E00 + i % 700)); })},
      {"the same four units, then apart, in reverse and repeated",
       texts(3000, [](int i) { return u"abcd" + NumberKey((3000 - i) % 1000); })},
      {"the same four units, one of them also alone",
       texts(4, [](int i) { return std::u16string(u"词语词语") + (i % 2 == 0 ? u"" : u"x"); })},
      {"units from 0x8000 on, which sort after all others",
       texts(2000, [](int i) {
         return std::u16string{static_cast<char16_t>(0xFFFF - i % 3), static_cast<char16_t>(i)};
       })},
  };
  ContentIndex bystander = nullptr;
  const std::vector<const char16_t*> bystanderKeys = texts(500, [](int i) { return NumberKey(i); });
  for (const char16_t* key : bystanderKeys) IndexInsert(&bystander, key);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Built built = BuildFromWords(c.words, &random);
    Built inserted = InsertOneByOne(c.words);
    EXPECT_EQ(built.indexed, inserted.indexed);
    EXPECT_EQ(built.duplicates, inserted.duplicates);
    EXPECT_EQ(built.notIndexed, 0);
    m_index = built.index;
    ExpectSound();
    std::vector<const char16_t*> builtKeys;
    std::vector<const char16_t*> insertedKeys;
    InOrder(built.index, &builtKeys);
    InOrder(inserted.index, &insertedKeys);
    EXPECT_EQ(builtKeys, insertedKeys) << "the same references, the first of each text";
    for (const char16_t* word : c.words) {
      ASSERT_EQ(IndexFind(built.index, word), SlowFind(inserted.index, word));
    }
    IndexRelease(&inserted.index);
    IndexRelease(&m_index);
  }
  for (const char16_t* key : bystanderKeys) ASSERT_EQ(IndexFind(bystander, key), key);
  IndexRelease(&bystander);
}

// The nodes are made in place of the sorted words, which they overwrite as they go: for every
// count of words, with and without duplicates among them, each word is still found.
TEST_F(IndexTest, IndexesBuiltOfEveryCountOfWordsUpTo400HoldTheirWords) {
  std::mt19937 random(400);
  for (int count = 1; count <= 400; ++count) {
    for (const int distinct : {count, count / 3 + 1}) {
      SCOPED_TRACE(testing::Message() << count << " words, " << distinct << " texts");
      std::vector<const char16_t*> words;
      for (int i = 0; i < count; ++i) words.push_back(Key(NumberKey((i * 7919) % distinct)));
      Built built = BuildFromWords(words, &random);
      m_index = built.index;
      EXPECT_EQ(built.indexed, distinct);
      ExpectSound();
      for (const char16_t* word : words) {
        const char16_t* found = IndexFind(m_index, word);
        ASSERT_NE(found, nullptr);
        ASSERT_EQ(CompareText(found, word), 0);
      }
      IndexRelease(&m_index);
    }
  }
}

// Batch lookups in a built index find what the obvious lookup finds: for probes whose first two
// units no word has, for ones that share them with several words, and the empty probe; then again
// after words were inserted into it, some with first units it did not have, some making it rotate
// at its root; and in a built index after another one was built.
TEST_F(IndexTest, BatchLookupsInABuiltIndexFindWhatTheObviousLookupFinds) {
  std::mt19937 random(20261214);
  // Words of 0 to 3 units whose first unit is one of a few in a range that the probes' exceed.
  auto word = [&](char16_t firstUnits) {
    std::u16string text;
    const int length = static_cast<int>(random() % 4);
    for (int i = 0; i < length; ++i) {
      text += static_cast<char16_t>(i == 0 ? 0x4E00 + random() % firstUnits : u'a' + random() % 3);
    }
    return text;
  };
  std::vector<const char16_t*> words;
  for (int i = 0; i < 4000; ++i) words.push_back(Key(word(40)));
  std::vector<const char16_t*> probes;
  for (int i = 0; i < 3000; ++i) probes.push_back(Key(word(60)));
  probes.push_back(Key(u""));
  auto expectFound = [&](ContentIndex index) {
    std::size_t hits = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectBatchesFindAsSlowFind(index, probes, kIndexBatch, &hits));
    EXPECT_GT(hits, 500);
    EXPECT_LT(hits, 2800);
  };
  {
    // The descents begin at the root when there is no memory to note where else they may begin:
    // a table of 4-byte slots, half as many again as the words have first two units, rounded up
    // to a power of two.
    std::set<std::u16string> heads;
    for (const char16_t* w : words) heads.insert(std::u16string(w).substr(0, 2));
    SizedFailure refusal{std::bit_ceil(heads.size() * 3 / 2 + 1) * 4, 1, true};
    SetAllocationFilter(FailSized, &refusal);
    Built rooted = BuildFromWords(words, &random);
    SetAllocationFilter(nullptr, nullptr);
    EXPECT_EQ(refusal.seen, 1);
    SCOPED_TRACE("built without memory for where descents begin");
    expectFound(rooted.index);
    IndexRelease(&rooted.index);
  }
  Built built = BuildFromWords(words, &random);
  m_index = built.index;
  {
    SCOPED_TRACE("built");
    expectFound(m_index);
  }
  // New first units, and rising words that end up at the top of the tree.
  for (int i = 0; i < 500; ++i) {
    const char16_t* key = probes[static_cast<std::size_t>(i) * 5];
    IndexInsert(&m_index, key);
    std::u16string rising(1, u'\xFFFF');
    IndexInsert(&m_index, Key(rising.append(NumberKey(i))));
  }
  ExpectSound();
  {
    SCOPED_TRACE("words inserted after the building");
    expectFound(m_index);
  }
  std::vector<const char16_t*> others;
  for (int i = 0; i < 1000; ++i) others.push_back(Key(word(20)));
  Built other = BuildFromWords(others, &random);
  {
    SCOPED_TRACE("another index built after it");
    expectFound(m_index);
    expectFound(other.index);
  }
  IndexRelease(&other.index);

  // A word with a new first unit into a built tree of three, which takes it without a rotation.
  IndexRelease(&m_index);
  Built three = BuildFromWords({Key(u"b"), Key(u"d"), Key(u"f")}, &random);
  m_index = three.index;
  const char16_t* added = Key(u"a");
  ASSERT_EQ(IndexInsert(&m_index, added), 1);
  ASSERT_EQ(m_index, three.index) << "no rotation";
  const char16_t* probe[] = {u"a"};
  const char16_t* found[] = {u"stale"};
  IndexFindBatch(m_index, probe, 1, found);
  EXPECT_EQ(found[0], added);
}

// Where descents begin is noted in slots that heads share by their hashes, told apart by tags of
// a few bits: among some 400,000 heads a probe meets, now and then, a slot of another head that
// bears the probe's own tag, whose node it must not descend from.
TEST_F(IndexTest, BatchLookupsAmongManyHeadsPassSlotsOfOtherHeadsWithTheirTags) {
  std::mt19937 random(20261215);
  constexpr std::size_t kWords = 1 << 19;
  constexpr std::size_t kProbes = 1 << 20;
  // Words and probes of two units out of 1,024 each, side by side in one text.
  std::u16string text;
  text.reserve(3 * (kWords + kProbes));
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < kWords + kProbes; ++i) {
    starts.push_back(text.size());
    text += static_cast<char16_t>(0x4E00 + random() % 1024);
    text += static_cast<char16_t>(0x4E00 + random() % 1024);
    text += u'\0';
  }
  std::vector<const char16_t*> words;
  std::vector<const char16_t*> probes;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    (i < kWords ? words : probes).push_back(text.data() + starts[i]);
  }
  Built built = BuildFromWords(words, &random);
  m_index = built.index;
  std::size_t hits = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectBatchesFindAsSlowFind(m_index, probes, kIndexBatch, &hits));
  // Some 39% of the pairs are words.
  EXPECT_GT(hits, 350000);
  EXPECT_LT(hits, 470000);
}

// Heads made to meet in one place of the table that notes where descents begin: more of them
// than the 1,024 slots from their place on that a note may take, and the tree goes without the
// table; as many or fewer, and lookups read past them up to that reach. Either way the lookups
// find what the obvious lookup finds.
TEST_F(IndexTest, BatchLookupsFindWhatTheObviousLookupFindsWhereHeadsAreMadeToMeet) {
  // Pairs of ideographs placed at the first slot of a table of 2,048 slots, made for 1,024 to
  // 1,364 pairs; and at the first and the 1,000th slot of one of 4,096, for 1,365 to 2,730.
  std::vector<std::u16string> first2048;
  std::vector<std::u16string> first4096;
  std::vector<std::u16string> at1000Of4096;
  for (std::uint32_t head = 0x4E004E01;
       first2048.size() < 1400 || first4096.size() < 1300 || at1000Of4096.size() < 1300; ++head) {
    if ((head & 0xFFFF) == 0) continue;
    const std::u16string pair{static_cast<char16_t>(head >> 16), static_cast<char16_t>(head)};
    const std::uint64_t h = HeadHash(head);  // its highest bits place it
    if (h >> 53 == 0 && first2048.size() < 1400) first2048.push_back(pair);
    if (h >> 52 == 0 && first4096.size() < 1300) first4096.push_back(pair);
    if (h >> 52 == 1000 && at1000Of4096.size() < 1300) at1000Of4096.push_back(pair);
  }
  struct Case {
    const char* name;
    std::vector<std::vector<std::u16string>*> groups;  // each group's first `words` pairs are words
    std::size_t words;
  };
  const Case kCases[] = {
      {"1,100 pairs in one place, farther than notes may lie", {&first2048}, 1100},
      {"1,024 pairs in one place, the last as far as notes may lie", {&first2048}, 1024},
      {"1,000 pairs in one place and 1,000 in the next 1,000 slots", {&first4096, &at1000Of4096},
       1000},
  };
  std::mt19937 random(20261214);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<const char16_t*> words;
    std::vector<const char16_t*> probes;
    for (std::vector<std::u16string>* group : c.groups) {
      for (std::size_t i = 0; i < group->size(); ++i) {
        const char16_t* pair = Key((*group)[i]);
        probes.push_back(pair);
        if (i < c.words) words.push_back(pair);
        // Words that share a pair, below its node, and a probe beside them.
        if (i < c.words && i % 20 == 0) words.push_back(Key((*group)[i] + u"a"));
        probes.push_back(Key((*group)[i] + u"b"));
      }
    }
    Built built = BuildFromWords(words, &random);
    m_index = built.index;
    std::size_t hits = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectBatchesFindAsSlowFind(m_index, probes, kIndexBatch, &hits));
    EXPECT_EQ(hits, c.words * c.groups.size());
    IndexRelease(&m_index);
  }
}

// Without memory to sort the words, they are inserted one after the other: the same index, or,
// when a node cannot be had either, none, with the words from that one on not indexed.
TEST_F(IndexTest, WithoutMemoryToSortTheWordsAreInsertedOneAfterTheOther) {
  // 1000 words, then each of them twice more.
  std::vector<const char16_t*> words;
  for (int i = 0; i < 3000; ++i) words.push_back(Key(NumberKey(i * 7919 % 1000)));
  // So few words are sorted a byte at a time: four digits of 256 values, for their first two units.
  const std::size_t kDigitCounts = 4 * 256 * sizeof(std::uint32_t);
  const std::size_t kNodes = words.size() * sizeof(IndexNode);
  // Failures of every allocation of a size from the first on, and of one that is never asked for.
  const SizedFailure kNone{1, 0};
  auto all = [](std::size_t bytes, int from) { return SizedFailure{bytes, from, true}; };
  struct Case {
    const char* name;
    SizedFailures refusals;
    std::int32_t indexed;
    std::int32_t duplicates;
  };
  const Case kCases[] = {
      {"no memory for the counts of the sort", {all(kDigitCounts, 1), kNone}, 1000, 2000},
      {"no memory for the nodes at once", {all(kNodes, 1), kNone}, 1000, 2000},
      {"nor for the 101st node alone", {all(kNodes, 1), all(sizeof(IndexNode), 101)}, 100, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IndexWords gathered;
    ASSERT_TRUE(StartIndexWords(&gathered, 3000));
    ASSERT_TRUE(AddIndexWords(&gathered, words.data(), 3000));
    SizedFailures refusals = c.refusals;
    SetAllocationFilter(FailEitherSized, &refusals);
    Built built;
    IndexBuild(&gathered, &built.index, &built.indexed, &built.duplicates, &built.notIndexed);
    SetAllocationFilter(nullptr, nullptr);
    m_index = built.index;
    EXPECT_EQ(built.indexed, c.indexed);
    EXPECT_EQ(built.duplicates, c.duplicates);
    EXPECT_EQ(built.notIndexed, 3000 - c.indexed - c.duplicates);
    ExpectSound();
    if (built.notIndexed > 0) {
      EXPECT_EQ(m_index, nullptr) << "an index that lacks a word is none";
    } else {
      for (int i = 0; i < 1000; ++i) ASSERT_EQ(IndexFind(m_index, words[i]), words[i]);
    }
    IndexRelease(&m_index);
  }
}

// The room to gather words is set when gathering starts: a batch beyond it, or without memory for
// the next chunk, is refused whole, and the words gathered before it still build their index. A
// batch larger than a chunk goes into as many as it needs.
TEST_F(IndexTest, ABatchBeyondTheRoomToGatherIsRefusedWhole) {
  std::vector<const char16_t*> words;
  for (int i = 0; i < 200000; ++i) words.push_back(Key(NumberKey(i)));
  IndexWords gathered;
  ASSERT_TRUE(StartIndexWords(&gathered, 5000));
  ASSERT_TRUE(AddIndexWords(&gathered, words.data(), 5000)) << "one batch, many chunks";
  int added = 5000;
  while (added + kIndexBatch <= 200000 &&
         AddIndexWords(&gathered, words.data() + added, kIndexBatch)) {
    added += kIndexBatch;
  }
  EXPECT_LT(added + kIndexBatch, 200000) << "the room has an end";
  EXPECT_EQ(gathered.count, added) << "the refused batch left nothing behind";
  Built built;
  IndexBuild(&gathered, &built.index, &built.indexed, &built.duplicates, &built.notIndexed);
  m_index = built.index;
  EXPECT_EQ(built.indexed, added);
  ExpectSound();
  EXPECT_EQ(IndexFind(m_index, words[static_cast<std::size_t>(added) - 1]),
            words[static_cast<std::size_t>(added) - 1]);
  EXPECT_EQ(IndexFind(m_index, words[static_cast<std::size_t>(added)]), nullptr);

  SetAllocationFilter(RefuseAll, nullptr);
  EXPECT_FALSE(StartIndexWords(&gathered, 10));
  SetAllocationFilter(nullptr, nullptr);
  ASSERT_TRUE(StartIndexWords(&gathered, 5000));
  ASSERT_TRUE(AddIndexWords(&gathered, words.data(), 1000));
  // 100 more fit the first chunk, of 1,024 words; the rest of the batch needs a second.
  SetAllocationFilter(RefuseAll, nullptr);
  EXPECT_FALSE(AddIndexWords(&gathered, words.data() + 1000, 100)) << "no memory for a chunk";
  SetAllocationFilter(nullptr, nullptr);
  EXPECT_EQ(gathered.count, 1000);
  ASSERT_TRUE(AddIndexWords(&gathered, words.data() + 1000, 100));
  IndexRelease(&m_index);
  IndexBuild(&gathered, &built.index, &built.indexed, &built.duplicates, &built.notIndexed);
  m_index = built.index;
  EXPECT_EQ(built.indexed, 1100);
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(IndexFind(m_index, words[i]), words[i]);
}
