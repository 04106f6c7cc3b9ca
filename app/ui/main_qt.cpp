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
#include <string>

#include "failure_cause.h"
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

QtMessageHandler g_qtMessages = nullptr;  // Qt's own, for every other message

// Qt ends the program with an abort, and the advice to reinstall it, when its platform plugin
// cannot start: a display named that cannot be reached (DISPLAY=:7 with no server, an SSH
// session whose forwarding has gone). Until the application is made, such an ending is told as
// the lack of a display that it is, with status 1.
void OnStartingMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    g_qtMessages(type, context, text);
    return;
  }
  // The variables' values as messages show names, their control characters named.
  std::string named;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (!IsSet(variable)) continue;
    named += std::string(named.empty() ? "" : ", ") + variable + "=" +
             ShownText(ToUtf16(std::getenv(variable)));
  }
  std::fprintf(stderr,
               "lantra: the display to show the dialog on cannot be reached (%s); lantra-cli "
               "makes hint tables without one\n",
               named.empty() ? "-platform" : named.c_str());
  std::_Exit(1);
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
  g_qtMessages = qInstallMessageHandler(OnStartingMessage);
  QApplication application(argc, argv);
  qInstallMessageHandler(g_qtMessages);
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
