/*
 * Threads on Windows: StartThread passes the function and its argument in a heap Start that
 * Trampoline runs and then deletes on the new thread; JoinThread waits and closes the handle, so
 * each thread is joined only once.
 */
#include <windows.h>

#include <new>

#include "threads.h"

namespace {

struct Start {
  void (*run)(void*);
  void* argument;
};

DWORD WINAPI Trampoline(void* start) {
  const Start* s = static_cast<const Start*>(start);
  s->run(s->argument);
  delete s;
  return 0;
}

}  // namespace

int CoreCount() {
  // ALL_PROCESSOR_GROUPS counts the cores of every processor group, not just the caller's.
  const DWORD cores = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return cores > 0 ? static_cast<int>(cores) : 1;
}

bool StartThread(void (*run)(void*), void* argument, ThreadHandle* thread) {
  Start* start = new (std::nothrow) Start{run, argument};
  if (start == nullptr) return false;
  HANDLE handle = CreateThread(nullptr, 0, Trampoline, start, 0, nullptr);
  // No thread will run, so the Start is freed here instead of by Trampoline.
  if (handle == nullptr) {
    delete start;
    return false;
  }
  *thread = reinterpret_cast<ThreadHandle>(handle);
  return true;
}

void JoinThread(ThreadHandle thread) {
  HANDLE handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}
