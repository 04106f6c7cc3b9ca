#include "memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/page_advice.h"

namespace {

AllocationFilter g_filter = nullptr;
void* g_filterContext = nullptr;

bool Allowed(std::size_t bytes) { return g_filter == nullptr || g_filter(bytes, g_filterContext); }

// A chunk starts with the link to the chunk made before it; its blocks follow from the first
// cache line boundary on.
struct ChunkHeader {
  void* previous;
};

constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kFirstChunkBlocks = 256;
constexpr std::size_t kLargestChunkBlocks = std::size_t{1} << 18;

// Blocks from this size on are advised to take large pages (AdviseLargeBlock): the largest
// chunks of a pool, a few of them in a generation, whose blocks a search visits at random, and
// the parts of the texts that they are sure to fill (see text_loading.cpp).
constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;

// A new chunk for `blocks` blocks of the pool, not yet listed: its header, or null when none can
// be had. Its first block is FirstBlock's.
ChunkHeader* NewChunk(const BlockPool* pool, std::size_t blocks) {
  const std::size_t bytes = sizeof(ChunkHeader) + kCacheLine + blocks * pool->blockBytes;
  void* allocation = std::malloc(bytes);
  if (allocation == nullptr) return nullptr;
  AdviseLargeBlock(allocation, bytes);
  return static_cast<ChunkHeader*>(allocation);
}

unsigned char* FirstBlock(ChunkHeader* header) {
  const auto first = reinterpret_cast<std::uintptr_t>(header + 1);
  return reinterpret_cast<unsigned char*>((first + kCacheLine - 1) & ~(kCacheLine - 1));
}

// Adds a chunk twice as large as the last, up to kLargestChunkBlocks. False when none can be had.
bool AddChunk(BlockPool* pool) {
  std::size_t blocks = pool->chunkBlocks == 0 ? kFirstChunkBlocks : pool->chunkBlocks * 2;
  if (blocks > kLargestChunkBlocks) blocks = kLargestChunkBlocks;
  ChunkHeader* header = NewChunk(pool, blocks);
  if (header == nullptr) return false;
  header->previous = pool->chunks;
  pool->unused = FirstBlock(header);
  pool->unusedEnd = pool->unused + blocks * pool->blockBytes;
  pool->chunks = header;
  pool->chunkBlocks = blocks;
  return true;
}

}  // namespace

void* AllocateMemory(std::size_t bytes) {
  return Allowed(bytes) ? std::malloc(bytes == 0 ? 1 : bytes) : nullptr;
}

void* AllocateZeroedMemory(std::size_t bytes) {
  return Allowed(bytes) ? std::calloc(bytes == 0 ? 1 : bytes, 1) : nullptr;
}

void* ShrinkMemory(void* block, std::size_t bytes) {
  // Shrinking moves nothing: the C library splits the block, or unmaps the end of a large one.
  void* smaller = std::realloc(block, bytes == 0 ? 1 : bytes);
  return smaller != nullptr ? smaller : block;
}

void ReleaseMemory(void* block) { std::free(block); }

void* AllocateBlock(BlockPool* pool) {
  if (!Allowed(pool->blockBytes)) return nullptr;
  void* block = pool->freeBlocks;
  if (block != nullptr) {
    std::memcpy(&pool->freeBlocks, block, sizeof(void*));
  } else {
    if (pool->unused == pool->unusedEnd && !AddChunk(pool)) return nullptr;
    block = pool->unused;
    pool->unused += pool->blockBytes;
  }
  ++pool->liveBlocks;
  return std::memset(block, 0, pool->blockBytes);
}

void* AllocateBlocks(BlockPool* pool, std::size_t count) {
  if (count == 0 || count > (SIZE_MAX - sizeof(ChunkHeader) - kCacheLine) / pool->blockBytes) {
    return nullptr;
  }
  if (!Allowed(count * pool->blockBytes)) return nullptr;
  ChunkHeader* header = NewChunk(pool, count);
  if (header == nullptr) return nullptr;
  // Listed behind the newest chunk, whose unused part stays the next to hand out.
  if (pool->chunks == nullptr) {
    header->previous = nullptr;
    pool->chunks = header;
  } else {
    auto* newest = static_cast<ChunkHeader*>(pool->chunks);
    header->previous = newest->previous;
    newest->previous = header;
  }
  pool->liveBlocks += count;
  return FirstBlock(header);
}

void ReleaseBlock(BlockPool* pool, void* block) {
  if (block == nullptr) return;
  std::memcpy(block, &pool->freeBlocks, sizeof(void*));
  pool->freeBlocks = block;
  // Nothing is in use: the whole pool goes back, and the next block starts a small chunk again.
  if (--pool->liveBlocks == 0) ReleasePool(pool);
}

void ReleasePool(BlockPool* pool) {
  for (void* chunk = pool->chunks; chunk != nullptr;) {
    void* previous = static_cast<ChunkHeader*>(chunk)->previous;
    std::free(chunk);
    chunk = previous;
  }
  *pool = BlockPool{pool->blockBytes};
}

void SetAllocationFilter(AllocationFilter filter, void* context) {
  g_filter = filter;
  g_filterContext = context;
}

void AdviseLargeBlock(void* block, std::size_t bytes) {
  if (bytes >= kLargeBlockBytes) AdviseLargePages(block, bytes);
}
