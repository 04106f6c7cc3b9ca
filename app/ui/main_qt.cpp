// The entry point of the Qt build: prepares Qt, then runs the application object. Arguments are
// Qt's own (-platform, ...); Lantra takes none.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>

#include "platform/file_system.h"
#include "ui.h"

int main(int argc, char** argv) {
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
