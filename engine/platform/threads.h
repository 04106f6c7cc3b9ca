#pragma once

#include <cstdint>

// The threads of a generation. One source file per operating system. Starting a thread can fail;
// nothing here throws.

using ThreadHandle = std::uintptr_t;

// How many threads the machine runs at once: its cores (1 when it cannot tell).
int CoreCount();

// Starts `run(argument)` on a new thread. False when the system cannot start one.
bool StartThread(void (*run)(void*), void* argument, ThreadHandle* thread);

// Waits until the thread has ended.
void JoinThread(ThreadHandle thread);
