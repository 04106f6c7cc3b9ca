#include "memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

bool RefuseAll(std::size_t, void*) {
  return false;
}

bool AllZero(const void* block, std::size_t bytes) {
  const auto* b = static_cast<const unsigned char*>(block);
  return std::all_of(b, b + bytes, [](unsigned char x) { return x == 0; });
}

}  // namespace

TEST(BlockPoolTest, HandsOutDistinctZeroFilledAlignedBlocksAndReusesReleasedOnes) {
  BlockPool pool{32};
  std::vector<void*> blocks;
  // Enough for several chunks.
  for (int i = 0; i < 3000; ++i) {
    void* block = AllocateBlock(&pool);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(AllZero(block, 32));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 32, 0u) << "a block crosses a cache line";
    std::memset(block, 0xAB, 32);
    blocks.push_back(block);
  }
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
  EXPECT_EQ(pool.liveBlocks, 3000u);

  // A released block comes back zero-filled, although it held other bytes.
  ReleaseBlock(&pool, blocks[10]);
  void* again = AllocateBlock(&pool);
  EXPECT_EQ(again, blocks[10]);
  EXPECT_TRUE(AllZero(again, 32));

  for (void* block : blocks)
    ReleaseBlock(&pool, block);
  EXPECT_EQ(pool.liveBlocks, 0u);
  EXPECT_EQ(pool.chunks, nullptr) << "the chunks go back with the last block";
  EXPECT_EQ(pool.freeBlocks, nullptr);
  ReleaseBlock(&pool, nullptr);  // ignored
  void* fresh = AllocateBlock(&pool);
  ASSERT_NE(fresh, nullptr);
  ReleaseBlock(&pool, fresh);
}

TEST(BlockPoolTest, EveryBlockAsksTheFilterAndARefusalChangesNothing) {
  BlockPool pool{32};
  void* first = AllocateBlock(&pool);
  ASSERT_NE(first, nullptr);
  SetAllocationFilter(RefuseAll, nullptr);
  EXPECT_EQ(AllocateBlock(&pool), nullptr) << "the chunk has room, but the filter refused";
  SetAllocationFilter(nullptr, nullptr);
  EXPECT_EQ(pool.liveBlocks, 1u);
  void* second = AllocateBlock(&pool);
  EXPECT_EQ(static_cast<unsigned char*>(second), static_cast<unsigned char*>(first) + 32)
      << "the refused block was not used up";
  ReleaseBlock(&pool, first);
  ReleaseBlock(&pool, second);
}

// A run of blocks comes in a row, on a cache line boundary, in a chunk of its own: the newest
// chunk's unused blocks are still the next that AllocateBlock hands out. Each block of the run is
// given back on its own, and the last block given back releases every chunk (LeakSanitizer, in
// the asan preset, sees any left behind).
TEST(BlockPoolTest, ARunOfBlocksComesInARowAndGoesBackBlockByBlock) {
  for (const int before : {0, 3}) {
    SCOPED_TRACE(testing::Message() << before << " blocks before the run");
    BlockPool pool{32};
    std::vector<void*> live;
    for (int i = 0; i < before; ++i) live.push_back(AllocateBlock(&pool));
    auto* run = static_cast<unsigned char*>(AllocateBlocks(&pool, 1000));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(run) % 64, 0u);
    EXPECT_EQ(pool.liveBlocks, static_cast<std::size_t>(before) + 1000);
    std::memset(run, 0xAB, 1000 * 32);  // all of it is the caller's
    void* next = AllocateBlock(&pool);
    if (before > 0) {
      EXPECT_EQ(static_cast<unsigned char*>(next), static_cast<unsigned char*>(live.back()) + 32)
          << "the run took nothing of the newest chunk";
    }
    live.push_back(next);
    for (int i = 0; i < 1000; ++i) live.push_back(run + 32 * i);
    for (void* block : live) ReleaseBlock(&pool, block);
    EXPECT_EQ(pool.chunks, nullptr) << "the last block given back releases every chunk";
  }
  BlockPool pool{32};
  SetAllocationFilter(RefuseAll, nullptr);
  EXPECT_EQ(AllocateBlocks(&pool, 10), nullptr);
  SetAllocationFilter(nullptr, nullptr);
  EXPECT_EQ(AllocateBlocks(&pool, 0), nullptr);
  EXPECT_EQ(AllocateBlocks(&pool, SIZE_MAX / 16), nullptr) << "more bytes than a size holds";
  EXPECT_EQ(pool.liveBlocks, 0u);
  EXPECT_EQ(pool.chunks, nullptr);
}
