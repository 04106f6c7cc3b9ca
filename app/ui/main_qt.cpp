// The entry point of the Qt build: prepares Qt, then runs the application object. Arguments are
// Qt's own (-platform, ...); Lantra takes none.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "ui.h"

namespace {

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != 0;
}

// Whether Qt has a place to show the dialog: an X or Wayland display, or a platform that the
// user chose (QT_QPA_PLATFORM, -platform), which Qt then judges itself.
bool HasDisplay(int argc, char** argv) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display (a session over SSH without X forwarding, a text console), Qt would end
  // the program with an abort and the advice to reinstall it.
  if (!HasDisplay(argc, argv)) {
    std::fputs("lantra: no display to show the dialog on (DISPLAY is not set); "
               "lantra-cli makes hint tables without one\n",
               stderr);
    return 1;
  }
  // A file-size limit makes a write fail, which the dialog reports and from which the earlier
  // result stays, instead of killing the dialog with a torso of a temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // Ended by a signal while generating (a session that closes, Ctrl+C in its terminal), it
  // leaves no temporary file of a result behind.
  RemoveUnfinishedReplacementsWhenEnded();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lantra"));
  // Ties the windows to the desktop entry lantra.desktop, and so to its name and icon.
  QApplication::setDesktopFileName(QStringLiteral("lantra"));
  // The buttons of the message box and of the file dialog speak the user's language.
  QTranslator translator;
  if (translator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&translator);
  }
  return RunApplication();
}
