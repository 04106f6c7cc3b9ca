#include <pthread.h>
#include <unistd.h>

#include <new>

#include "ending_signals_posix.h"
#include "threads.h"

namespace {

struct Start {
  void (*run)(void*);
  void* argument;
};

}  // namespace

int CoreCount() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<int>(cores) : 1;
}

bool StartThread(void (*run)(void*), void* argument, ThreadHandle* thread) {
  static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle));
  pthread_t id;
  // pthread_create takes a function of another type: the call goes through a trampoline whose
  // argument carries both.
  static_assert(sizeof(Start) <= 2 * sizeof(void*));
  auto trampoline = [](void* start) -> void* {
    const Start* s = static_cast<const Start*>(start);
    s->run(s->argument);
    delete s;
    return nullptr;
  };
  Start* start = new (std::nothrow) Start{run, argument};
  if (start == nullptr) return false;
  int failed;
  {
    // The thread starts with the signals that end the program blocked.
    const EndingSignalsHeld held;
    failed = pthread_create(&id, nullptr, trampoline, start);
  }
  if (failed != 0) {
    delete start;
    return false;
  }
  *thread = static_cast<ThreadHandle>(id);
  return true;
}

void JoinThread(ThreadHandle thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }
