#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "lantra_cli.h"
#include "platform/file_system.h"

int main(int argc, char** argv) {
  // A file-size limit makes a write fail, which the run reports, instead of killing it.
  std::signal(SIGXFSZ, SIG_IGN);
  // So does a closed pipe on standard output or standard error (`lantra-cli ... | head -0`): the
  // write fails with EPIPE and the run ends with its status, its temporary files removed.
  std::signal(SIGPIPE, SIG_IGN);
  // Ctrl+C or a kill that may be handled leaves no temporary file of a result or a report.
  RemoveUnfinishedReplacementsWhenEnded();
  // A standard stream that was closed gets a stand-in before anything is opened: a report or a
  // result would take its number otherwise, and messages would land in it. The stand-in is open
  // for reading only, so that writes to it fail as they did to the closed stream, with "Bad file
  // descriptor": a report sent there still fails the run, and says why.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDONLY);
  }
  return RunLantraCli(argc, argv);
}
