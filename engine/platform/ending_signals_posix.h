#pragma once

#include <csignal>

// The signals that end a program unless it handles them, which
// RemoveUnfinishedReplacementsWhenEnded handles. The engine's own threads keep them blocked, so
// that they reach the thread that started the work, which blocks them for the moment in which a
// temporary file exists and is not yet known to the handler.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

inline void EndingSignals(sigset_t* set) {
  sigemptyset(set);
  for (const int signal : kEndingSignals) sigaddset(set, signal);
}
