#pragma once

#include <cstddef>

// Tells the system that the `bytes` from `block` on are large and used all over, so that it may
// map them with large pages: fewer translation misses when an index is searched at random, and
// fewer faults when a text is written into new memory. Only a hint; nothing changes for the
// caller.
// One source file per operating system.
void AdviseLargePages(void* block, std::size_t bytes);

// Gives the system back the pages of memory that was released but that the C library keeps for
// later allocations, as it keeps blocks of a megabyte released among others. Only a hint.
void ReturnReleasedPages();
