#pragma once

#include <csignal>

// The signals that end a program unless it handles them, which
// RemoveUnfinishedReplacementsWhenEnded handles. The engine's own threads keep them blocked, so
// that they reach the thread that started the work, which blocks them for the moment in which a
// temporary file exists and is not yet known to the handler.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Blocks the ending signals on the calling thread while it lives, and a thread started meanwhile
// inherits them blocked; those that come meanwhile wait.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : kEndingSignals) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &m_before);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t m_before;
};
