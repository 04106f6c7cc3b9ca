#include <csignal>

#include "lantra_cli.h"

int main(int argc, char** argv) {
  // A file-size limit makes a write fail, which the run reports, instead of killing it.
  std::signal(SIGXFSZ, SIG_IGN);
  return RunLantraCli(argc, argv);
}
