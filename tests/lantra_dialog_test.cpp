// The dialog on real Qt widgets (offscreen platform): layout, tab order, Generate with its
// messages and marked fields, the busy cursor, Browse. The associated-program opener and the
// open-file dialog are recording stand-ins installed with SetShell, except in the tests of the
// desktop's own: xdg-open (a script of the test's, found through PATH) and the file dialog.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

#include "memory.h"
#include "lantra_app.h"
#include "hint_format.h"
#include "lantra_dlg.h"
#include "platform/file_system.h"
#include "system_error.h"
#include "res/resource.h"

namespace {

// Converts zero-terminated UTF-16 text, such as the message constants and the paths and filter
// strings the dialog hands to the shell, into a QString; given no length, QString::fromUtf16 reads
// up to the terminating zero.
QString FromUtf16(const char16_t* text) {
  return QString::fromUtf16(text);
}

// The shape of the application's override cursor, -1 when there is none.
int OverrideCursorShape() {
  // Qt's cursor shapes start at 0 with the arrow, so -1 never matches a real shape;
  // busyCursorWhileGenerating expects -1 before and after a generation, and -1 or the arrow while
  // a box shows.
  const QCursor* cursor = QApplication::overrideCursor();
  return cursor != nullptr ? cursor->shape() : -1;
}

// The text of the box that tells where a result is that no program took.
QString NotOpenedText(int count, const QString& path) {
  // The count fills %1 before the path fills %2, so the path goes in last and nothing in it is
  // substituted again; NotOpenedText(3, path) is the text expected after a generation of three
  // records that no program took.
  return QStringLiteral("已生成 %1 条提示码。\n\n没有程序可以打开结果文件，它保存在：\n%2")
      .arg(count)
      .arg(path);
}

// UTF-16 units as the UTF-16LE bytes of a hint table.
QByteArray Utf16Le(const QString& text) {
  QByteArray bytes;
  // Each 16-bit unit goes out low byte first: 'a' (0x0061) gives 61 00 and a unit 0x1234 gives 34
  // 12; a character outside the Basic Multilingual Plane arrives as its two surrogate units, each
  // written this way.
  for (const QChar unit : text) {
    bytes += static_cast<char>(unit.unicode() & 0xFF);
    bytes += static_cast<char>(unit.unicode() >> 8);
  }
  return bytes;
}

QByteArray HintTable(const QString& records) {
  // FF FE is the UTF-16LE byte order mark, so HintTable(records) is byte for byte the file a
  // successful Generate writes; a record of 24 units becomes 2 + 48 = 50 bytes, the size checked
  // in successfulGenerateOpensTheResult.
  return QByteArray("\xFF\xFE", 2) + Utf16Le(records);
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // Truncate makes a rewritten file hold only the new bytes. On failure QVERIFY and QCOMPARE
  // return from this helper, not from the calling test, which has its failure recorded and runs
  // on.
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // A file that cannot be opened, a missing one included, reads as an empty array, so a comparison
  // with expected contents fails instead of aborting.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records what the dialog hands to the desktop, and answers the open-file dialog with `choice`.
// With `refuse` set, no program takes a document, and it says so at once, as ShellExecuteW does.
class RecordingShell final : public CShell {
 public:
  // One entry per OpenDocument call, in call order; tests compare the count, the path against
  // m_resultPath and the owner against the dialog's handle.
  struct Opened {
    WindowHandle owner;
    QString path;
  };
  // The OpenFileRequest of one Browse, its strings copied into QStrings so they outlive the
  // request.
  struct Asked {
    WindowHandle owner;
    QString filterName, filterPattern, defaultExtension, initialName;
  };

  // Every call is recorded first. answerLater wins over refuse: the not-opened callback is queued
  // and runs only when a test calls it. With refuse alone it runs before OpenDocument returns, so
  // the dialog's box comes while Generate is still under way; with neither flag it is dropped,
  // which reads as a program having taken the file.
  void OpenDocument(WindowHandle owner, const char16_t* path,
                    std::function<void()> notOpened) override {
    opened.push_back({owner, FromUtf16(path)});
    if (answerLater) {
      unanswered.push_back(std::move(notOpened));
    } else if (refuse) {
      notOpened();
    }
  }
  // Returns the same choice for every request; an empty choice is how the tests answer as a user
  // who cancelled. init does not reset choice, so each test that clicks Browse sets it first.
  std::u16string ChooseFileToOpen(WindowHandle owner, const OpenFileRequest& request) override {
    asked.push_back({owner, FromUtf16(request.filterName), FromUtf16(request.filterPattern),
                     FromUtf16(request.defaultExtension), FromUtf16(request.initialName)});
    return choice.toStdU16String();
  }

  std::vector<Opened> opened;
  std::vector<Asked> asked;
  QString choice;
  bool refuse = false;
  // With `answerLater` set, the desktop answers only when the test says so, as xdg-open's exit
  // status comes: the answers wait in `unanswered`.
  bool answerLater = false;
  // Callbacks in call order; onlyTheLatestResultThatNoProgramTakesIsShown runs them after later
  // Generates.
  std::vector<std::function<void()>> unanswered;
};

// Watches for message boxes while it lives; records each and closes it with its OK button.
class MessageBoxCloser {
 public:
  // How one box looked when it was found; owner is its parent widget, compared with the dialog's
  // window.
  struct Seen {
    QString text, caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QWidget* owner;
    bool modal;
    int cursor;  // the shape of the override cursor while the box shows, -1 for none
  };

  // The timer fires every 10 ms in whatever event loop runs, the nested loop of a modal box shown
  // from within a key or mouse event included, so a box shown during QTest::keyClick is recorded
  // and closed before keyClick returns, and the test can check seen right after it. Polling stops
  // when the closer, and with it m_timer, is destroyed.
  MessageBoxCloser() {
    m_timer.callOnTimeout([this] { Poll(); });
    m_timer.start(10);
  }

  std::vector<Seen> seen;

 private:
  // Only visible boxes count, so one that is hidden but not yet deleted is not recorded again. The
  // cursor is read while the box is up; clicking OK ends the box's loop, and the dialog's code
  // after the box resumes once this tick returns.
  void Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      seen.push_back({box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
                      box->parentWidget(), box->isModal(), OverrideCursorShape()});
      box->button(QMessageBox::Ok)->click();
    }
  }

  QTimer m_timer;
};

// Notes the override cursor at every allocation of the engine on the dialog's thread: from
// inside the generation, as it loads the tables and builds the index.
class CursorWatch final {
 public:
  // Installs Note with this object's address as its context, and the destructor removes it;
  // copying is deleted because the filter would keep pointing at the original.
  // busyCursorWhileGenerating keeps one on the stack for the span of one Generate.
  CursorWatch() { SetAllocationFilter(Note, this); }
  ~CursorWatch() { SetAllocationFilter(nullptr, nullptr); }
  CursorWatch(const CursorWatch&) = delete;
  CursorWatch& operator=(const CursorWatch&) = delete;

  QList<int> seen;

 private:
  // Only allocations on the application's thread are noted, so an empty seen list means the engine
  // allocated nothing on that thread during the watch, which busyCursorWhileGenerating reads as no
  // table loaded.
  static bool Note(std::size_t, void* context) {
    if (QThread::currentThread() == qApp->thread()) {
      static_cast<CursorWatch*>(context)->seen.push_back(OverrideCursorShape());
    }
    return true;
  }
};

// The dialog names each control "control-" followed by its resource id; findChild returns null for
// an id with no control or for a control that is not a QLineEdit.
QLineEdit* Field(QWidget* dialog, int id) {
  return dialog->findChild<QLineEdit*>(QStringLiteral("control-%1").arg(id));
}

// The same lookup with no type, for buttons and for comparing with the focus widget.
QWidget* Control(QWidget* dialog, int id) {
  return dialog->findChild<QWidget*>(QStringLiteral("control-%1").arg(id));
}

// The four text fields in the order code table, content table, prefix, suffix;
// successfulGenerateOpensTheResult pairs them with its texts by index and
// pastedLineBreakEndsThePastedText runs each row in all four.
const int kFieldIds[] = {IDC_CODE_TABLE_PATH, IDC_CONTENT_TABLE_PATH, IDC_FINAL_PREFIX,
                         IDC_FINAL_SUFFIX};

}  // namespace

class LantraDialogTest : public QObject {
  Q_OBJECT

 private:
  // Runs `body` with the dialog's window inside DoModal, then presses Escape in the focused
  // control, which must end the dialog with IDCANCEL.
  void RunDialog(CLantraDlg& dialog, const std::function<void(QDialog*)>& body) {
    // ran is written by the queued call, which runs inside DoModal's event loop, so the references
    // it captures stay valid until DoModal returns.
    bool ran = false;
    // A zero-time single shot runs only once an event loop runs, here the one DoModal enters, so
    // body sees the shown dialog; it runs only if the active modal widget is a QDialog that became
    // active, and Escape is sent whether or not it ran.
    QTimer::singleShot(0, [&] {
      auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (window != nullptr && QTest::qWaitForWindowActive(window)) {
        ran = true;
        body(window);
      }
      // Escape goes to the focused control when there is one, since Escape from a field or button
      // must cancel the whole dialog; a check that fails inside body returns from the lambda
      // early, and this still runs.
      QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                               : QApplication::activeModalWidget();
      QTest::keyClick(target, Qt::Key_Escape);
    });
    // DoModal blocks until the queued Escape ends it; any result but IDCANCEL fails the test.
    QCOMPARE(dialog.DoModal(), IDCANCEL);
    QVERIFY2(ran, "the dialog did not become the active modal window");
  }

  // Presses Enter in the field `id`, as a user who typed there.
  static void PressEnterIn(QDialog* window, int id) {
    // MouseFocusReason gives focus as a click would; Return then reaches the dialog's handling of
    // Enter, which the Generate button answers, being the default button.
    QLineEdit* field = Field(window, id);
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_Return);
  }

  // Puts an xdg-open in the test's folder first on PATH: it appends its arguments to the file
  // "opened" there, then runs `body`. An empty body leaves xdg-open out of PATH altogether.
  void InstallOpener(const QString& body) {
    // The script lives in "bin" under the test's folder, removed with it in cleanup, which also
    // restores the PATH saved in init.
    const QString bin = m_folder->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    // With PATH holding only the empty bin folder, no xdg-open can be found at all, the "no
    // xdg-open" row.
    if (body.isEmpty()) {
      qputenv("PATH", QFile::encodeName(bin));
      return;
    }
    const QString script = bin + QStringLiteral("/xdg-open");
    // printf '%s\n' writes each argument on its own line, so a call with one path leaves exactly
    // that path and a line break in "opened", which the desktop tests wait for; body runs after
    // it, so its exit status or its kill is what the dialog sees.
    WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                          QFile::encodeName(m_folder->filePath(QStringLiteral("opened"))) + "'\n" +
                          body.toUtf8() + "\n");
    // Read, write and execute for the owner, so the shell can run it as the test's user.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // bin comes before the saved PATH, so this script is found ahead of any system xdg-open while
    // sh and the commands in body are still found.
    qputenv("PATH", QFile::encodeName(bin) + ':' + m_path);
  }

  // Fills the fields for a generation of one record from the tables in the test's folder.
  void FillForOneRecord(QDialog* window) {
    // Only content.txt and code.txt go into the fields: ab is a word in both, so Generate writes
    // the one record "$kesucmd(ab,ab[x])\tc\r\n", prefix and suffix being empty.
    WriteFile(m_folder->filePath("content.txt"), "ab\tx\r\n");
    WriteFile(m_folder->filePath("content-mixed.txt"), "zz y\r\nab\tx\ncd\ty\n");
    WriteFile(m_folder->filePath("content-mixed-tab.txt"), "zz\ty\r\nab\tx\n");
    WriteFile(m_folder->filePath("code.txt"), "ab\tc\r\n");
    Field(window, IDC_CODE_TABLE_PATH)->setText(m_folder->filePath("code.txt"));
    Field(window, IDC_CONTENT_TABLE_PATH)->setText(m_folder->filePath("content.txt"));
  }

  // A fresh folder per test: init makes it and cleanup destroys it, with every table, result and
  // script a test wrote.
  std::unique_ptr<QTemporaryDir> m_folder;
  // The user's settings folder for the whole run, where Lantra must leave nothing.
  QTemporaryDir m_settings;
  // Built in init from the folder TMPDIR names; tests expect Generate to write its result there.
  QString m_resultPath;
  // Lives for the whole run; init clears what it recorded and its flags and installs it with
  // SetShell before each test, and cleanup uninstalls it.
  RecordingShell m_shell;
  // PATH as it was before the test, for InstallOpener to extend and cleanup to restore.
  QByteArray m_path;

 private slots:
  // Set once before any test, so settings stored by the file dialog or anything else would land
  // under m_settings, which browseWithTheSystemFileDialog then expects to find empty.
  void initTestCase() {
    QVERIFY(m_settings.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_settings.path()));
  }

  // Runs before each test function and before each of its data rows.
  void init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // The result file goes to the temporary folder, which is this test's own.
    qputenv("TMPDIR", QFile::encodeName(m_folder->path()));
    m_resultPath = m_folder->filePath(QStringLiteral("Lantra_result.txt"));
    m_shell.opened.clear();
    m_shell.asked.clear();
    // Flags reset so a refusing or delaying shell from one test does not carry into the next.
    m_shell.refuse = false;
    m_shell.answerLater = false;
    m_shell.unanswered.clear();
    SetShell(&m_shell);
    // Saved after TMPDIR is set and before any InstallOpener changes PATH.
    m_path = qgetenv("PATH");
  }

  void cleanup() {
    // Tests that want the desktop's own opener and file dialog call SetShell(nullptr) themselves;
    // here it is done for every test so the next init starts from the same state.
    SetShell(nullptr);
    qputenv("PATH", m_path);
    QDir::setCurrent(QDir::tempPath());
    // Destroying the QTemporaryDir removes the folder and everything in it.
    m_folder.reset();
  }

  // The rows agree with (client − icon + 1) / 2 in C++ integer division, which truncates toward
  // zero: 37 wide gives (5 + 1) / 2 = 3, 30 wide gives (−2 + 1) / 2 = 0 where rounding down would
  // give −1, and 28 wide gives (−4 + 1) / 2 = −1.
  void iconPositionCentresWithTruncation_data() {
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<int>("clientHeight");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::newRow("client 2 smaller than the icon: 0, not -1") << 30 << 30 << 0 << 0;
    QTest::newRow("client 4 smaller than the icon") << 28 << 29 << -1 << -1;
    QTest::newRow("as large as the icon") << 32 << 32 << 0 << 0;
    QTest::newRow("odd excess rounds up") << 37 << 35 << 3 << 2;
    QTest::newRow("even excess") << 36 << 40 << 2 << 4;
    QTest::newRow("the dialog's size") << 404 << 184 << 186 << 76;
  }
  void iconPositionCentresWithTruncation() {
    QFETCH(int, clientWidth);
    QFETCH(int, clientHeight);
    QFETCH(int, x);
    QFETCH(int, y);
    // The icon is 32 by 32 in every row; the last row, 404 by 184, gives (373 / 2, 153 / 2) =
    // (186, 76).
    const UiPoint at = MinimizedIconPosition({clientWidth, clientHeight}, {32, 32});
    QCOMPARE(at.x, x);
    QCOMPARE(at.y, y);
  }

  void windowFollowsTheTemplate() {
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      QCOMPARE(window->windowTitle(), QStringLiteral("kesu编码提示码表生成工具"));
      QVERIFY(!window->windowIcon().isNull());
      // Fixed size, a close box, no minimise or maximise box, a taskbar entry of its own.
      QCOMPARE(window->minimumSize(), window->maximumSize());
      // The window's centre is checked against the centre of its screen's available area, within
      // one pixel for odd sizes.
      const QPoint screenCentre = window->screen()->availableGeometry().center();
      QVERIFY(qAbs(window->geometry().center().x() - screenCentre.x()) <= 1);
      QVERIFY(qAbs(window->geometry().center().y() - screenCentre.y()) <= 1);
      const Qt::WindowFlags flags = window->windowFlags();
      // Masking the type bits must leave a plain window rather than a dialog type, alongside its
      // own close box.
      QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
      QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
      QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
      QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

      struct Expected {
        const char* name;
        const char16_t* text;
        int x, y, width, height;
      };
      // Every control in the template's dialog units, the whole dialog being 231 x 105.
      const Expected expected[] = {
          {"生成", u"生成", 174, 81, 50, 14},
          {"code table label", u"提示编码表：", 16, 26, 42, 8},
          {"code table", u"", 69, 26, 96, 14},
          {"code table browse", u"浏览(&B)", 171, 26, 50, 14},
          {"content table label", u"提示内容表：", 16, 7, 42, 8},
          {"content table", u"", 69, 7, 96, 14},
          {"content table browse", u"浏览(&B)", 171, 7, 50, 14},
          {"formula", u"最终编码 = 前缀     +     提示编码     +     后缀", 9, 84, 148, 8},
          {"prefix", u"", 69, 47, 51, 14},
          {"prefix label", u"最终编码前缀：", 9, 47, 49, 8},
          {"suffix label", u"最终编码后缀：", 9, 65, 49, 8},
          {"suffix", u"", 69, 65, 51, 14},
      };
      // Direct children come in creation order, so the expected list follows the order in which
      // the dialog creates its controls, not screen order; the count check catches any extra or
      // missing control.
      const QList<QWidget*> controls =
          window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
      QCOMPARE(static_cast<std::size_t>(controls.size()), std::size(expected));
      // A dialog unit's pixel size is derived from the window itself: a window 462 pixels wide
      // gives 2.0 per unit, and Generate's x of 174 units must then be within 1.5 pixels of 348.
      const double unitX = window->width() / 231.0;
      const double unitY = window->height() / 105.0;
      for (qsizetype i = 0; i < controls.size(); ++i) {
        const Expected& e = expected[i];
        const QWidget* control = controls[i];
        const QString text = FromUtf16(e.text);
        // Each control is checked by kind: a label's text and that it fits, a button's text, and
        // anything else must be a line edit, empty at the start.
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
          QCOMPARE(label->text(), text);
          // A label shows its whole text.
          QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->width(), e.name);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
          QCOMPARE(button->text(), text);
        } else {
          QCOMPARE(qobject_cast<const QLineEdit*>(control)->text(), text);
        }
        // 1.5 pixels allows for rounding each edge to whole pixels.
        const QRect r = control->geometry();
        QVERIFY2(qAbs(r.x() - e.x * unitX) <= 1.5, e.name);
        QVERIFY2(qAbs(r.y() - e.y * unitY) <= 1.5, e.name);
        QVERIFY2(qAbs(r.width() - e.width * unitX) <= 1.5, e.name);
        QVERIFY2(qAbs(r.height() - e.height * unitY) <= 1.5, e.name);
      }
      // Dialog units follow the font: a unit is a quarter of an average character and an
      // eighth of a line.
      const QFontMetrics metrics(window->font());
      QVERIFY(qAbs(window->height() - 105 * metrics.height() / 8.0) <= 1);
      // The default button is what Enter in a field presses, which enterInAnyFieldRunsGenerate
      // relies on.
      QVERIFY(qobject_cast<QPushButton*>(Control(window, IDOK))->isDefault());
    });
  }

  void tabOrderStartsAtGenerate() {
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      // Generate opens and closes the list, so the last Tab checks that focus wraps from the
      // suffix back to Generate.
      const int order[] = {IDOK,
                           IDC_CODE_TABLE_PATH,
                           IDC_BROWSE_CODE_TABLE,
                           IDC_CONTENT_TABLE_PATH,
                           IDC_BROWSE_CONTENT_TABLE,
                           IDC_FINAL_PREFIX,
                           IDC_FINAL_SUFFIX,
                           IDOK};
      // Focus starts on Generate, not on the first field.
      QCOMPARE(QApplication::focusWidget(), Control(window, IDOK));
      for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(),
                 QStringLiteral("control-%1").arg(order[i]));
      }
      // Backtab from Generate goes back to the suffix, the reverse of the wrap.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      QCOMPARE(QApplication::focusWidget(), Control(window, IDC_FINAL_SUFFIX));
    });
  }

  void enterInAnyFieldRunsGenerate_data() {
    QTest::addColumn<int>("fieldId");
    QTest::newRow("code table") << IDC_CODE_TABLE_PATH;
    QTest::newRow("content table") << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("prefix") << IDC_FINAL_PREFIX;
    QTest::newRow("suffix") << IDC_FINAL_SUFFIX;
  }
  void enterInAnyFieldRunsGenerate() {
    QFETCH(int, fieldId);
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      // Made inside the running dialog, so its timer fires in the nested loop of each box the
      // dialog shows.
      MessageBoxCloser boxes;
      PressEnterIn(window, fieldId);
      // With every field empty, Generate asks for the code table.
      QCOMPARE(boxes.seen.size(), std::size_t{1});
      QCOMPARE(boxes.seen[0].text, FromUtf16(kNoCodeTableMessage));
      // Focus goes to the code table field, the one the message is about; the window staying
      // visible shows Enter did not end the dialog.
      QCOMPARE(window->focusWidget(), Field(window, IDC_CODE_TABLE_PATH));
      QVERIFY(window->isVisible());
    });
  }

  // A text pasted into a field is cut at its first line break, as a Windows edit field cuts it:
  // a path copied with the line break after it still names the file. A cursor of -1 pastes over
  // the whole text, selected.
  void pastedLineBreakEndsThePastedText_data() {
    // A cursor counts units from the start of before. The last three rows make sure the cut looks
    // at the pasted text alone: "/tmp/a.txt" with the cursor after "/tmp/" takes "a" from "a\nzzz"
    // and gives "/tmp/aa.txt", though the text after the cursor also begins with "a".
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    QTest::newRow("LF at the end") << "" << 0 << "/a/b.txt\n" << "/a/b.txt";
    QTest::newRow("CR LF and a second line") << "" << 0 << "/a/b.txt\r\nsecond" << "/a/b.txt";
    QTest::newRow("lone CR") << "" << 0 << "a\rb" << "a";
    QTest::newRow("line break first") << "xy" << 2 << "\nsecond" << "xy";
    QTest::newRow("the text after the cursor stays") << "ab" << 1 << "X\nY" << "aXb";
    QTest::newRow("no line break: taken whole, TAB and all") << "ab" << 1 << "X\tY" << "aX\tYb";
    QTest::newRow("over a selected path, lines that begin and end as it does")
        << "/data/content.txt" << -1 << "/data/code.txt\n/data/other.txt" << "/data/code.txt";
    QTest::newRow("a pasted line that begins as the text after the cursor")
        << "/tmp/a.txt" << 5 << "a\nzzz" << "/tmp/aa.txt";
    QTest::newRow("a second line that ends as the text after the cursor")
        << "ab.txt" << 2 << "c\nd.txt" << "abc.txt";
  }
  void pastedLineBreakEndsThePastedText() {
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      // One clipboard text is pasted into each of the four fields in turn; each is reset to before
      // first, so the fields do not affect one another.
      QApplication::clipboard()->setText(pasted);
      for (const int id : kFieldIds) {
        QLineEdit* field = Field(window, id);
        field->setText(before);
        field->setFocus(Qt::MouseFocusReason);
        if (cursor < 0) {
          field->selectAll();
        } else {
          field->setCursorPosition(cursor);
        }
        // Ctrl+V goes through the field's own key handling, as a user's paste does.
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field->text(), after);
      }
    });
  }

  // A name with a line break that Browse put into the field stays whole under the user's edits;
  // what the user pastes there is still cut at its first break.
  void aChosenLineBreakOutlastsEditsAndPastes() {
    // The file exists and holds a valid table, so the name Browse returns is a real path with a
    // line break in it.
    const QString chosen = m_folder->filePath("table\n.txt");
    WriteFile(chosen, "ab\tx\r\n");
    m_shell.choice = chosen;
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      // With choice set, the recording shell answers Browse, and the field takes the name whole.
      QTest::mouseClick(Control(window, IDC_BROWSE_CODE_TABLE), Qt::LeftButton);
      QLineEdit* field = Field(window, IDC_CODE_TABLE_PATH);
      QCOMPARE(field->text(), chosen);
      field->setFocus(Qt::MouseFocusReason);
      // Typing x at the end and erasing it, then deleting the first unit, "/", show that ordinary
      // edits keep the break: the field holds chosen minus its first unit.
      field->setCursorPosition(static_cast<int>(chosen.size()));
      QTest::keyClicks(field, QStringLiteral("x"));
      QCOMPARE(field->text(), chosen + 'x');
      QTest::keyClick(field, Qt::Key_Backspace);
      field->setCursorPosition(0);
      QTest::keyClick(field, Qt::Key_Delete);
      QCOMPARE(field->text(), chosen.mid(1));
      // A paste at position 0 of "/y\nz" still inserts only "/y", giving "/y" followed by the rest
      // of the chosen name.
      QApplication::clipboard()->setText(QStringLiteral("/y\nz"));
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
      QCOMPARE(field->text(), "/y" + chosen.mid(1));
    });
  }

  void pastedPathWithItsLineBreakGenerates() {
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      FillForOneRecord(window);
      QLineEdit* field = Field(window, IDC_CONTENT_TABLE_PATH);
      field->clear();
      field->setFocus(Qt::MouseFocusReason);
      // The content field gets its path with a line break after it, which the paste cuts off.
      QApplication::clipboard()->setText(m_folder->filePath("content.txt") + '\n');
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
      MessageBoxCloser boxes;
      // Return in the focused field runs Generate; no box and one opened result show that the cut
      // text named content.txt.
      QTest::keyClick(field, Qt::Key_Return);
      QVERIFY(boxes.seen.empty());
      QCOMPARE(m_shell.opened.size(), std::size_t{1});
    });
  }

  // A field holds 259 units, and a longer path's first 259 may name another file: the dialog
  // reads neither, and says why, where it would once have read that file.
  void aPathLongerThanAFieldHoldsIsRefusedWhateverItsStartNames_data() {
    QTest::addColumn<bool>("content");  // which table's path is too long
    QTest::addColumn<bool>("quoted");   // pasted with quotes, without which it would fit
    QTest::newRow("the content table") << true << false;
    QTest::newRow("the code table") << false << false;
    QTest::newRow("the content table, in quotes") << true << true;
  }

  void aPathLongerThanAFieldHoldsIsRefusedWhateverItsStartNames() {
    QFETCH(bool, content);
    QFETCH(bool, quoted);
    const QString folder = m_folder->path() + "/";
    // cut has exactly kPathLength − 1 units: the folder and its slash, padding of 'n', and the
    // four units of ".txt".
    const QString cut = folder + QString(kPathLength - 1 - folder.size() - 4, 'n') + ".txt";
    QCOMPARE(cut.size(), kPathLength - 1);
    // A valid table is written under the cut name, so a dialog that read the first kPathLength − 1
    // units of the field would find a table and succeed; the single box expected shows it reads
    // neither.
    WriteFile(cut, content ? "ab\tx\r\n" : "ab\tc\r\n");
    WriteFile(m_folder->filePath("content.txt"), "ab\tx\r\n");
    WriteFile(m_folder->filePath("code.txt"), "ab\tc\r\n");
    // Unquoted, the four units of ".bak" take the path past the limit; quoted, the two quotes do,
    // and without them the path would fit exactly.
    const QString typed = quoted ? '"' + cut + '"' : cut + ".bak";
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      // Only one table gets the long text; the other names a valid file.
      Field(window, IDC_CODE_TABLE_PATH)->setText(content ? m_folder->filePath("code.txt") : typed);
      Field(window, IDC_CONTENT_TABLE_PATH)
          ->setText(content ? typed : m_folder->filePath("content.txt"));
      MessageBoxCloser boxes;
      PressEnterIn(window, IDC_FINAL_PREFIX);
      QCOMPARE(boxes.seen.size(), std::size_t{1});
      const QString table = content ? "提示内容表" : "提示编码表";
      const QString cause = quoted ? table + "的路径带有引号，请去掉路径两端的引号。"
                                   : table + "的路径超过 259 个字符，请把文件移到路径较短的文件夹。";
      // A content table failure shows kNoContentMessage and a code table failure
      // kNothingGeneratedMessage, each followed by a blank line and the cause.
      const QString expected =
          FromUtf16(content ? kNoContentMessage : kNothingGeneratedMessage) + "\n\n" + cause;
      QCOMPARE(boxes.seen[0].text, expected);
      QVERIFY(m_shell.opened.empty());
    });
    QVERIFY(!QFile::exists(m_resultPath));
  }

  void failedGenerateShowsItsMessageAndMarksTheField_data() {
    // A table is a file name in the test's folder, "" for none, or a text in which "@" stands
    // for the folder. The message is the first paragraph; the cause, "@" the folder again,
    // follows after a blank line.
    QTest::addColumn<QString>("codeTable");
    QTest::addColumn<QString>("contentTable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("markedField");  // 0: the focus stays in the prefix field
    const QString noCode = FromUtf16(kNoCodeTableMessage);
    const QString noContent = FromUtf16(kNoContentMessage);
    const QString nothing = FromUtf16(kNothingGeneratedMessage);
    // Once "@" is replaced, this path holds the folder, a slash, 300 units of x and ".txt", well
    // past the limit.
    const QString longPath = "@/" + QString(300, 'x') + ".txt";
    // An empty code table field and every content table failure mark the field concerned; the
    // other code table failures and the rows where no record results mark nothing and leave focus
    // in the prefix field.
    QTest::newRow("every field empty") << "" << "" << noCode << "" << IDC_CODE_TABLE_PATH;
    QTest::newRow("no code table, content table given")
        << "" << "content.txt" << noCode << "" << IDC_CODE_TABLE_PATH;
    QTest::newRow("no content table") << "code.txt" << "" << noContent
                                      << "没有填写提示内容表的路径。" << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table missing")
        << "code.txt" << "missing.txt" << noContent << "提示内容表“@/missing.txt”不存在。"
        << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table is a folder")
        << "code.txt" << "folder" << noContent << "“@/folder”是文件夹，不是提示内容表文件。"
        << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table path in quotes")
        << "code.txt" << "\"@/content.txt\"" << noContent
        << "提示内容表的路径带有引号，请去掉路径两端的引号。" << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table path with a space after it")
        << "code.txt" << "@/content.txt " << noContent
        << "提示内容表的路径两端有空格，请去掉路径两端的空格。" << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table path as a file: URL")
        << "code.txt" << "file://@/content.txt" << noContent
        << "提示内容表的路径是以 file: 开头的网址，请填写文件本身的路径。" << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table path of 300 characters")
        << "code.txt" << longPath << noContent
        << "提示内容表的路径超过 259 个字符，请把文件移到路径较短的文件夹。"
        << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table with LF line ends")
        << "code.txt" << "content-lf.txt" << noContent
        << "提示内容表“@/content-lf.txt”使用 LF 换行，没有一行以 CR LF 结尾，而每条记录须以 CR LF "
           "结尾。"
        << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table in UTF-16 without a mark")
        << "code.txt" << "content-utf16.txt" << noContent
        << "提示内容表“@/content-utf16.txt”第 1 行含有空字符（NUL），读到这里就结束了；不带 BOM 的 "
           "UTF-16 文件就会这样，请把它另存为带 BOM 的 UTF-16 或 UTF-8。"
        << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table with a UTF-16 mark, then a NUL")
        << "code.txt" << "content-marked-nul.txt" << noContent
        << "提示内容表“@/content-marked-nul.txt”第 1 行含有空字符（NUL），读到这里就结束了。"
        << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table without line break")
        << "code.txt" << "content-no-break.txt" << noContent
        << "提示内容表“@/content-no-break.txt”没有一行以 CR LF 结尾，而每条记录须以 CR LF 结尾。"
        << IDC_CONTENT_TABLE_PATH;
    QTest::newRow("content table without TAB")
        << "code.txt" << "content-no-tab.txt" << noContent
        << "提示内容表“@/content-no-tab.txt”中没有一行用 TAB 分隔词和提示。"
        << IDC_CONTENT_TABLE_PATH;
    // content-mixed's first record, "zz y" ending in CR LF, has no TAB, and "ab\tx" and "cd\ty"
    // follow with LF alone, so they never become records.
    QTest::newRow("content table begun with CR LF, added to with LF")
        << "code.txt" << "content-mixed.txt" << noContent
        << "提示内容表“@/content-mixed.txt”从第 2 行起使用 LF 换行，而 LF 不结束记录；"
           "在此之前以 CR LF 结尾的记录中没有一条用 TAB 分隔词和提示。"
        << IDC_CONTENT_TABLE_PATH;
    // content-mixed-tab's only record is "zz\ty"; "ab\tx" follows with LF alone and is no record,
    // so the code table's ab matches nothing.
    QTest::newRow("no word in the records before LF line breaks")
        << "code.txt" << "content-mixed-tab.txt" << nothing
        << "提示内容表“@/content-mixed-tab.txt”从第 2 行起使用 LF 换行，而 LF 不结束记录；"
           "提示编码表中没有一个词出现在此之前的记录中。"
        << 0;
    // In content-lf-ended-crlf, "zz\ty", LF, "ab\tx" up to the CR LF form one record, so ab never
    // starts a record.
    QTest::newRow("no word, the lines run into a record by LF line breaks")
        << "code.txt" << "content-lf-ended-crlf.txt" << nothing
        << "提示内容表“@/content-lf-ended-crlf.txt”从第 1 行起使用 LF 换行，而 LF 不结束记录；"
           "直到下一个 CR LF 的各行连成了一条记录；提示编码表中没有一个词出现在提示内容表中。"
        << 0;
    QTest::newRow("code table missing") << "missing.txt" << "content.txt" << nothing
                                        << "提示编码表“@/missing.txt”不存在。" << 0;
    QTest::newRow("code table path in quotes")
        << "\"@/code.txt\"" << "content.txt" << nothing
        << "提示编码表的路径带有引号，请去掉路径两端的引号。" << 0;
    QTest::newRow("no word in common")
        << "code-other.txt" << "content.txt" << nothing
        << "提示编码表“@/code-other.txt”中没有一个词出现在提示内容表中。" << 0;
    // The fourth line of content-stray-byte holds a byte that is not valid UTF-8, so the whole
    // table is read as GBK and its words no longer match the code table's UTF-8 ones.
    QTest::newRow("no word in common, a stray byte making a UTF-8 table GBK")
        << "code-utf8.txt" << "content-stray-byte.txt" << nothing
        << "提示编码表中没有一个词出现在提示内容表中：提示内容表“@/content-stray-byte.txt”第 4 "
           "行不是有效的 UTF-8 编码，因此整个表按 GBK 编码读取。"
        << 0;
  }
  void failedGenerateShowsItsMessageAndMarksTheField() {
    QFETCH(QString, codeTable);
    QFETCH(QString, contentTable);
    QFETCH(QString, message);
    QFETCH(QString, cause);
    QFETCH(int, markedField);
    // Every table any row can name is written before the dialog opens, so rows differ only in what
    // they put into the fields.
    WriteFile(m_folder->filePath("content.txt"), "ab\tx\r\n");
    WriteFile(m_folder->filePath("content-lf.txt"), "ab\tx\n");
    WriteFile(m_folder->filePath("content-no-break.txt"), "ab\tx");
    WriteFile(m_folder->filePath("content-marked-nul.txt"), QByteArray("\xFF\xFE\0", 3));
    // "ab\tx\r\n" as UTF-16LE without a mark: the second byte is already zero.
    WriteFile(m_folder->filePath("content-utf16.txt"), QByteArray("a\0b\0\t\0x\0\r\0\n\0", 12));
    WriteFile(m_folder->filePath("content-no-tab.txt"), "ab x\r\n");
    WriteFile(m_folder->filePath("content-mixed.txt"), "zz y\r\nab\tx\ncd\ty\n");
    WriteFile(m_folder->filePath("content-mixed-tab.txt"), "zz\ty\r\nab\tx\n");
    WriteFile(m_folder->filePath("content-lf-ended-crlf.txt"), "zz\ty\nab\tx\r\n");
    WriteFile(m_folder->filePath("code.txt"), "ab\tc\r\n");
    WriteFile(m_folder->filePath("code-other.txt"), "cd\te\r\n");
    WriteFile(m_folder->filePath("content-stray-byte.txt"),
              "你好\tnihao\r\n学习\txuexi\r\n电脑\tdiannao\r\n键盘 \xA0\tjianpan\r\n");
    // A code table with LF line ends, its words also found in content-stray-byte.
    WriteFile(m_folder->filePath("code-utf8.txt"), "你好\tnh\n学习\txx\n");
    QDir(m_folder->path()).mkdir(QStringLiteral("folder"));
    // Turns a row's table into the field's text: empty stays empty, "@" becomes the folder, and
    // anything else is a file name in the folder.
    const auto pathOf = [&](const QString& name) {
      if (name.isEmpty()) return QString();
      if (name.contains('@')) return QString(name).replace('@', m_folder->path());
      return m_folder->filePath(name);
    };
    const QString expected =
        cause.isEmpty() ? message : message + "\n\n" + QString(cause).replace('@', m_folder->path());

    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      Field(window, IDC_CODE_TABLE_PATH)->setText(pathOf(codeTable));
      Field(window, IDC_CONTENT_TABLE_PATH)->setText(pathOf(contentTable));
      Field(window, IDC_FINAL_PREFIX)->setText(QStringLiteral("p"));
      MessageBoxCloser boxes;
      // Enter is pressed in the prefix field, so focus staying there is what a markedField of 0
      // expects.
      PressEnterIn(window, IDC_FINAL_PREFIX);

      // Exactly one box, critical, modal, with OK alone, owned by the dialog and under the error
      // caption, and no result handed to the shell.
      QCOMPARE(boxes.seen.size(), std::size_t{1});
      const MessageBoxCloser::Seen& box = boxes.seen[0];
      QCOMPARE(box.text, expected);
      QCOMPARE(box.caption, QStringLiteral("生成错误"));
      QCOMPARE(box.icon, QMessageBox::Critical);
      QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
      QCOMPARE(box.owner, static_cast<QWidget*>(window));
      QVERIFY(box.modal);
      QVERIFY(m_shell.opened.empty());

      // A marked field has focus, its whole text selected and the cursor at its end; an empty
      // field has no selection, so selectionStart is −1.
      const int focused = markedField != 0 ? markedField : IDC_FINAL_PREFIX;
      QLineEdit* field = Field(window, focused);
      QCOMPARE(window->focusWidget(), field);
      if (markedField != 0) {
        QCOMPARE(field->selectedText(), field->text());
        QCOMPARE(field->selectionStart(), field->text().isEmpty() ? -1 : 0);
        QCOMPARE(field->cursorPosition(), field->text().size());
      }
      // The fields keep what was put in them, quotes, trailing space and file: prefix included.
      QCOMPARE(Field(window, IDC_CODE_TABLE_PATH)->text(), pathOf(codeTable));
      QCOMPARE(Field(window, IDC_CONTENT_TABLE_PATH)->text(), pathOf(contentTable));
    });
    // A generation that writes no record writes no result.
    QVERIFY(!QFile::exists(m_resultPath));
  }

  // The shared temporary folder may hold another user's file of the result's name: the dialog
  // leaves it alone and says whose it is.
  void aResultFileOfAnotherUserIsLeftAloneAndNamed() {
    WriteFile(m_folder->filePath("content.txt"), "ab\tx\r\n");
    // The code table's only line has no CR LF after it and is still read as a record, as
    // successfulGenerateOpensTheResult also shows.
    WriteFile(m_folder->filePath("code.txt"), "ab\tc");
    // The result exists before Generate, written by this process and so owned by geteuid().
    WriteFile(m_resultPath, "theirs");
    // Sets the user that the result's owner is compared with to geteuid() + 1, so the file counts
    // as another user's and the box names geteuid()'s user as its owner; -1 after the dialog
    // resets it.
    SetReplacingUserForTests(static_cast<std::int64_t>(geteuid()) + 1);
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      Field(window, IDC_CODE_TABLE_PATH)->setText(m_folder->filePath("code.txt"));
      Field(window, IDC_CONTENT_TABLE_PATH)->setText(m_folder->filePath("content.txt"));
      MessageBoxCloser boxes;
      PressEnterIn(window, IDC_CODE_TABLE_PATH);
      QCOMPARE(boxes.seen.size(), std::size_t{1});
      QCOMPARE(boxes.seen[0].text,
               FromUtf16(kNothingGeneratedMessage) + "\n\n结果文件“" + m_resultPath +
                   "”属于另一个用户（" + QString::fromUtf16(UserName(geteuid()).c_str()) +
                   "），请让该用户或管理员删除它，或用 TMPDIR 换一个临时文件夹。");
    });
    SetReplacingUserForTests(-1);
    // The file still holds "theirs": nothing was written over it.
    QCOMPARE(ReadFile(m_resultPath), QByteArray("theirs"));
    QFile::remove(m_resultPath);
  }

  void successfulGenerateOpensTheResult() {
    WriteFile(m_folder->filePath("content.txt"), "ab\tx\r\n");
    WriteFile(m_folder->filePath("code.txt"), "ab\tc");
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      const QString texts[] = {m_folder->filePath("code.txt"), m_folder->filePath("content.txt"),
                               QStringLiteral("p"), QStringLiteral("s")};
      // One text per field, in kFieldIds order: code table, content table, prefix "p", suffix "s".
      for (int i = 0; i < 4; ++i)
        Field(window, kFieldIds[i])->setText(texts[i]);
      MessageBoxCloser boxes;
      // A click on Generate rather than Enter.
      QTest::mouseClick(Control(window, IDOK), Qt::LeftButton);

      QVERIFY(boxes.seen.empty());
      QCOMPARE(m_shell.opened.size(), std::size_t{1});
      QCOMPARE(m_shell.opened[0].path, m_resultPath);
      QCOMPARE(m_shell.opened[0].owner, dialog.Handle());
      // The code goes between prefix and suffix: "p" + "c" + "s" gives "pcs" after the TAB.
      QCOMPARE(ReadFile(m_resultPath), HintTable(QStringLiteral("$kesucmd(ab,ab[x])\tpcs\r\n")));
      // Generate leaves the dialog open and its fields as they were.
      QVERIFY(window->isVisible());
      for (int i = 0; i < 4; ++i)
        QCOMPARE(Field(window, kFieldIds[i])->text(), texts[i]);

      // The same again writes and opens the same file again.
      QFile::remove(m_resultPath);
      // Removing the file first shows the second Generate writes it anew;
      // "$kesucmd(ab,ab[x])\tpcs\r\n" is 24 units, 48 bytes, plus the two-byte mark makes 50.
      PressEnterIn(window, IDC_FINAL_SUFFIX);
      QCOMPARE(m_shell.opened.size(), std::size_t{2});
      QCOMPARE(ReadFile(m_resultPath).size(), 50);
      QVERIFY(boxes.seen.empty());
    });
  }

  void resultThatNoProgramTakesIsShownWithItsPath() {
    // Two content words and four code records: zz is in no content record, so 3 records result in
    // the code table's order, the two ab records keeping their own codes c and f.
    WriteFile(m_folder->filePath("content.txt"), "ab\tx\r\ncd\ty\r\n");
    WriteFile(m_folder->filePath("code.txt"), "ab\tc\r\ncd\te\r\nzz\tq\r\nab\tf\r\n");
    // refuse makes the shell answer at once that no program took the file, so the box shows within
    // this Generate.
    m_shell.refuse = true;
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      Field(window, IDC_CODE_TABLE_PATH)->setText(m_folder->filePath("code.txt"));
      Field(window, IDC_CONTENT_TABLE_PATH)->setText(m_folder->filePath("content.txt"));
      MessageBoxCloser boxes;
      PressEnterIn(window, IDC_FINAL_PREFIX);

      QCOMPARE(m_shell.opened.size(), std::size_t{1});
      QCOMPARE(boxes.seen.size(), std::size_t{1});
      const MessageBoxCloser::Seen& box = boxes.seen[0];
      // The box gives the count of records written, 3, and the result's path.
      QCOMPARE(box.text, NotOpenedText(3, m_resultPath));
      QCOMPARE(box.caption, QStringLiteral("kesu编码提示码表生成工具"));
      QCOMPARE(box.icon, QMessageBox::Information);
      QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
      QCOMPARE(box.owner, static_cast<QWidget*>(window));
      QVERIFY(box.modal);
      QVERIFY(window->isVisible());
      // Focus returns to the field where Enter was pressed.
      QCOMPARE(window->focusWidget(), Field(window, IDC_FINAL_PREFIX));
    });
    QCOMPARE(ReadFile(m_resultPath), HintTable(QStringLiteral("$kesucmd(ab,ab[x])\tc\r\n"
                                                              "$kesucmd(cd,cd[y])\te\r\n"
                                                              "$kesucmd(ab,ab[x])\tf\r\n")));
  }

  // The desktop may answer that it took no program for a result after a later Generate has
  // replaced it: only the latest result's box is shown, with its own count. A Generate that
  // fails replaces nothing, and the box of the result that stays is still shown.
  void onlyTheLatestResultThatNoProgramTakesIsShown() {
    WriteFile(m_folder->filePath("content.txt"), "ab\tx\r\ncd\ty\r\n");
    WriteFile(m_folder->filePath("one.txt"), "ab\tc\r\n");
    WriteFile(m_folder->filePath("two.txt"), "ab\tc\r\ncd\te\r\n");
    // Answers wait until the test gives them, as a slow opener's would.
    m_shell.answerLater = true;
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      Field(window, IDC_CONTENT_TABLE_PATH)->setText(m_folder->filePath("content.txt"));
      MessageBoxCloser boxes;
      // one.txt gives 1 record and two.txt gives 2, each written to the same result path and
      // handed to the shell unanswered.
      for (const char* code : {"one.txt", "two.txt"}) {
        Field(window, IDC_CODE_TABLE_PATH)->setText(m_folder->filePath(code));
        PressEnterIn(window, IDC_FINAL_PREFIX);
      }
      // A missing code table fails with the only box so far and leaves the second result in place.
      Field(window, IDC_CODE_TABLE_PATH)->setText(m_folder->filePath("missing.txt"));
      PressEnterIn(window, IDC_FINAL_PREFIX);
      QCOMPARE(boxes.seen.size(), std::size_t{1});
      QVERIFY(boxes.seen[0].text.startsWith(FromUtf16(kNothingGeneratedMessage)));
      QCOMPARE(m_shell.unanswered.size(), std::size_t{2});
      // Both answers now arrive; the first belongs to a replaced result and shows nothing, the
      // second shows its own count of 2.
      for (const auto& answer : m_shell.unanswered) answer();
      QCOMPARE(boxes.seen.size(), std::size_t{2});
      QCOMPARE(boxes.seen[1].text, NotOpenedText(2, m_resultPath));
    });
  }

  // The desktop's own opener: xdg-open's exit status, which comes while the dialog goes on
  // handling events, tells whether a program took the result.
  void desktopOpenerDecidesWhetherTheResultIsShown_data() {
    QTest::addColumn<QString>("opener");  // what xdg-open does; "" for no xdg-open at all
    QTest::addColumn<bool>("shown");
    QTest::newRow("a program took it") << "exit 0" << false;
    QTest::newRow("a program took it, slowly") << "sleep 0.3; exit 0" << false;
    QTest::newRow("no program for the file type") << "exit 3" << true;
    QTest::newRow("the program failed") << "sleep 0.3; exit 4" << true;
    // The shell kills itself, so xdg-open ends by a signal, with no exit status.
    QTest::newRow("xdg-open killed") << "kill -9 $$" << true;
    QTest::newRow("no xdg-open") << "" << true;
  }
  void desktopOpenerDecidesWhetherTheResultIsShown() {
    QFETCH(QString, opener);
    QFETCH(bool, shown);
    // With no shell installed, the dialog uses the desktop's own opener, which runs the xdg-open
    // that InstallOpener puts first on PATH.
    SetShell(nullptr);
    InstallOpener(opener);
    const QString opened = m_folder->filePath(QStringLiteral("opened"));
    // Made before the dialog, so it also runs while the opener's answer is still pending.
    MessageBoxCloser boxes;
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      FillForOneRecord(window);
      QTest::mouseClick(Control(window, IDOK), Qt::LeftButton);
      // The result is written whatever the opener goes on to do.
      QCOMPARE(ReadFile(m_resultPath), HintTable(QStringLiteral("$kesucmd(ab,ab[x])\tc\r\n")));
      if (!opener.isEmpty()) {
        // Waiting up to 10 seconds for the script's line in "opened" makes sure it ran with the
        // result's path as its one argument.
        QTRY_COMPARE_WITH_TIMEOUT(ReadFile(opened), QFile::encodeName(m_resultPath) + '\n', 10000);
      }
      if (shown) {
        // The box comes only once the exit status has reached the event loop, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), std::size_t{1}, 10000);
        const MessageBoxCloser::Seen& box = boxes.seen[0];
        QCOMPARE(box.text, NotOpenedText(1, m_resultPath));
        QCOMPARE(box.caption, window->windowTitle());
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.owner, static_cast<QWidget*>(window));
      }
      // Long enough for a slow xdg-open to have ended and been seen.
      QTest::qWait(1000);
      // After the wait, exactly one box for a refusal and none for a program that took the file,
      // even one that took 0.3 seconds.
      QCOMPARE(boxes.seen.size(), std::size_t{shown ? 1u : 0u});
      QVERIFY(window->isVisible());
    });
  }

  // A late answer of the opener finds the dialog closed: nothing shows, nothing breaks.
  void desktopOpenerAnsweringAfterTheDialogShowsNothing() {
    SetShell(nullptr);
    const QString go = m_folder->filePath(QStringLiteral("go"));
    const QString done = m_folder->filePath(QStringLiteral("done"));
    // The script records its call, waits for the file "go", creates "done" and exits 3, a status
    // that means no program, so it answers only when the test allows.
    InstallOpener(
        QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done; : > '%2'; exit 3").arg(go, done));
    MessageBoxCloser boxes;
    {
      CLantraDlg dialog;
      RunDialog(dialog, [&](QDialog* window) {
        FillForOneRecord(window);
        QTest::mouseClick(Control(window, IDOK), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_folder->filePath("opened")), 10000);
      });
    }
    // Releases the opener only once the dialog is gone.
    WriteFile(go, "");
    // done appears just before the exit, and the one-second wait gives the exit status time to
    // reach the event loop; no box may appear then.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 10000);
    QTest::qWait(1000);
    QVERIFY(boxes.seen.empty());
  }

  void busyCursorWhileGenerating_data() {
    QTest::addColumn<QString>("codeTable");
    QTest::addColumn<QString>("contentTable");
    QTest::addColumn<bool>("refuse");         // no program takes the result
    QTest::addColumn<bool>("loads");  // a table is loaded: the engine allocates
    QTest::addColumn<int>("boxes");
    QTest::newRow("result opened") << "code.txt" << "content.txt" << false << true << 0;
    QTest::newRow("result taken by no program") << "code.txt" << "content.txt" << true << true
                                                << 1;
    // The rows show that a missing content table is found before the engine allocates anything,
    // and a missing code table only after the content table has loaded.
    QTest::newRow("content table missing") << "code.txt" << "missing.txt" << false << false << 1;
    QTest::newRow("code table missing") << "missing.txt" << "content.txt" << false << true << 1;
    // An empty code table field ends Generate before any table is read.
    QTest::newRow("no code table: nothing loads") << "" << "content.txt" << false << false << 1;
  }
  void busyCursorWhileGenerating() {
    QFETCH(QString, codeTable);
    QFETCH(QString, contentTable);
    QFETCH(bool, refuse);
    QFETCH(bool, loads);
    QFETCH(int, boxes);
    WriteFile(m_folder->filePath("content.txt"), "ab\tx\r\n");
    WriteFile(m_folder->filePath("content-mixed.txt"), "zz y\r\nab\tx\ncd\ty\n");
    WriteFile(m_folder->filePath("content-mixed-tab.txt"), "zz\ty\r\nab\tx\n");
    WriteFile(m_folder->filePath("code.txt"), "ab\tc\r\n");
    // With refuse, the shell's answer comes inside the generation, so its box shows while the
    // dialog is still busy.
    m_shell.refuse = refuse;
    const auto pathOf = [&](const QString& name) {
      return name.isEmpty() ? QString() : m_folder->filePath(name);
    };
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      Field(window, IDC_CODE_TABLE_PATH)->setText(pathOf(codeTable));
      Field(window, IDC_CONTENT_TABLE_PATH)->setText(pathOf(contentTable));
      // Declared in this order so the watch is destroyed first, at the end of the lambda.
      MessageBoxCloser closer;
      CursorWatch watch;
      // No override cursor before Generate.
      QCOMPARE(OverrideCursorShape(), -1);
      PressEnterIn(window, IDC_FINAL_PREFIX);
      // Noted allocations show the engine ran, and each one saw the wait cursor, so the cursor was
      // set before the first table loaded.
      QCOMPARE(!watch.seen.isEmpty(), loads);
      for (int shape : watch.seen) QCOMPARE(shape, static_cast<int>(Qt::WaitCursor));
      QCOMPARE(closer.seen.size(), static_cast<std::size_t>(boxes));
      // A box shows the arrow, whatever the dialog was doing.
      for (const MessageBoxCloser::Seen& box : closer.seen) {
        // Every box shows under the arrow or with no override at all.
        QVERIFY(box.cursor == -1 || box.cursor == Qt::ArrowCursor);
      }
      // No override cursor remains afterwards, whether Generate succeeded or failed.
      QCOMPARE(OverrideCursorShape(), -1);
    });
  }

  void longAffixesAreCutTo31Units_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("prefixTaken");
    QTest::addColumn<QString>("suffixTaken");
    // "前缀" and 38 digits make 40 units, and so do the suffix's 26 letters, "后缀" and 12 letters;
    // each is cut to its first 31.
    const QString prefix = QStringLiteral("前缀01234567890123456789012345678901234567");
    const QString suffix = QStringLiteral("abcdefghijklmnopqrstuvwxyz后缀ABCDEFGHIJKL");
    QTest::newRow("40 units each") << prefix << suffix << prefix.left(31) << suffix.left(31);
    // A character outside the Basic Multilingual Plane takes two units: one that the 31st unit
    // would cut in half goes whole, and one that fits stays whole.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    // 30 units and a pair make 32: the 31st unit is the pair's first half, so the whole pair goes
    // and 30 units stay; 29 units, a pair and "x" keep 29 units and the pair, 31 in all.
    QTest::newRow("a pair cut by the 31st unit")
        << QString(30, 'p') + face << QString(29, 's') + face + "x" << QString(30, 'p')
        << QString(29, 's') + face;
  }

  void longAffixesAreCutTo31Units() {
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    QFETCH(QString, prefixTaken);
    QFETCH(QString, suffixTaken);
    WriteFile(m_folder->filePath("content.txt"), "ab\tx\r\n");
    // One word with two code records gives two result lines, so the cut is checked on each.
    WriteFile(m_folder->filePath("code.txt"), "ab\tc\r\nab\td\r\n");
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      Field(window, IDC_CODE_TABLE_PATH)->setText(m_folder->filePath("code.txt"));
      Field(window, IDC_CONTENT_TABLE_PATH)->setText(m_folder->filePath("content.txt"));
      Field(window, IDC_FINAL_PREFIX)->setText(prefix);
      Field(window, IDC_FINAL_SUFFIX)->setText(suffix);
      PressEnterIn(window, IDC_CODE_TABLE_PATH);
      QCOMPARE(m_shell.opened.size(), std::size_t{1});
      // The cut applies only to the result; the field still shows the whole prefix.
      QCOMPARE(Field(window, IDC_FINAL_PREFIX)->text(), prefix);
    });
    const QString& p = prefixTaken;
    const QString& s = suffixTaken;
    // Every line carries prefix, code and suffix after the TAB.
    QCOMPARE(ReadFile(m_resultPath),
             HintTable("$kesucmd(ab,ab[x])\t" + p + "c" + s + "\r\n" +  //
                       "$kesucmd(ab,ab[x])\t" + p + "d" + s + "\r\n"));
  }

  void everyGenerateStartsWithAnEmptyIndex() {
    WriteFile(m_folder->filePath("first.txt"), "ab\tx\r\n");
    WriteFile(m_folder->filePath("second.txt"), "cd\ty\r\n");
    WriteFile(m_folder->filePath("code.txt"), "ab\tc\r\ncd\te\r\n");
    WriteFile(m_folder->filePath("code-cd.txt"), "zz\tq\r\n");
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      MessageBoxCloser boxes;
      Field(window, IDC_CONTENT_TABLE_PATH)->setText(m_folder->filePath("first.txt"));
      // First run: first.txt has ab and code-cd.txt only zz, so nothing matches and one box shows.
      Field(window, IDC_CODE_TABLE_PATH)->setText(m_folder->filePath("code-cd.txt"));
      PressEnterIn(window, IDC_CODE_TABLE_PATH);
      QCOMPARE(boxes.seen.size(), std::size_t{1});
      QVERIFY(boxes.seen[0].text.startsWith(FromUtf16(kNothingGeneratedMessage) + "\n\n"));

      // Second run: second.txt has only cd while code.txt has ab and cd; ab from the first run's
      // content table must be gone from the index, so the single line is "$kesucmd(cd,cd[y])\te".
      Field(window, IDC_CONTENT_TABLE_PATH)->setText(m_folder->filePath("second.txt"));
      Field(window, IDC_CODE_TABLE_PATH)->setText(m_folder->filePath("code.txt"));
      PressEnterIn(window, IDC_CODE_TABLE_PATH);
      // No new box after the second run.
      QCOMPARE(boxes.seen.size(), std::size_t{1});
      QCOMPARE(m_shell.opened.size(), std::size_t{1});
    });
    QCOMPARE(ReadFile(m_resultPath), HintTable(QStringLiteral("$kesucmd(cd,cd[y])\te\r\n")));
  }

  void browseFillsOnlyWithAnExistingPath_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("choice");  // "@" stands for the test's folder
    QTest::addColumn<QString>("after");
    struct Row {
      const char* name;
      const char* before;
      const char* choice;
      const char* after;
    };
    // Seven rows for each of the two tables, fourteen in all.
    const Row rows[] = {
        {"chosen file replaces the text", "old.txt", "@/table.txt", "@/table.txt"},
        {"chosen file fills an empty field", "", "@/table.txt", "@/table.txt"},
        {"a folder exists too", "old.txt", "@", "@"},
        {"typed name of no file", "old.txt", "@/none.txt", "old.txt"},
        // Cut only where the user pastes one: a POSIX name may hold a line break.
        {"a chosen name with a line break is taken whole", "", "@/table\n.txt", "@/table\n.txt"},
        {"cancel", "old.txt", "", "old.txt"},
        {"cancel, empty field", "", "", ""},
    };
    // Each pair is a Browse button and the field it fills.
    const int content[] = {IDC_BROWSE_CONTENT_TABLE, IDC_CONTENT_TABLE_PATH};
    const int code[] = {IDC_BROWSE_CODE_TABLE, IDC_CODE_TABLE_PATH};
    for (const int* ids : {content, code}) {
      for (const Row& row : rows) {
        const char* table = ids == content ? "content" : "code";
        QTest::addRow("%s: %s", table, row.name)
            << ids[0] << ids[1] << QString(row.before) << QString(row.choice) << QString(row.after);
      }
    }
  }
  void browseFillsOnlyWithAnExistingPath() {
    QFETCH(int, button);
    QFETCH(int, field);
    QFETCH(QString, before);
    QFETCH(QString, choice);
    QFETCH(QString, after);
    WriteFile(m_folder->filePath("table.txt"), "ab\tx\r\n");
    // The name with a line break is a real file, so Browse can accept it.
    WriteFile(m_folder->filePath("table\n.txt"), "ab\tx\r\n");
    // choice is changed in place, and the "@" in after is replaced the same way.
    m_shell.choice = choice.replace('@', m_folder->path());
    after.replace('@', m_folder->path());
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      Field(window, field)->setText(before);
      const int other = field == IDC_CODE_TABLE_PATH ? IDC_CONTENT_TABLE_PATH : IDC_CODE_TABLE_PATH;
      // The other table's field holds text that Browse must leave alone.
      Field(window, other)->setText(QStringLiteral("other"));
      QTest::mouseClick(Control(window, button), Qt::LeftButton);
      QCOMPARE(Field(window, field)->text(), after);
      QCOMPARE(Field(window, other)->text(), QStringLiteral("other"));
    });
    QCOMPARE(m_shell.asked.size(), std::size_t{1});
    const RecordingShell::Asked& asked = m_shell.asked[0];
    // The shell is asked once, with an owner window, a .txt filter's name and pattern, the default
    // extension "txt" and the initial name "*.txt".
    QVERIFY(asked.owner != nullptr);
    QCOMPARE(asked.filterName, QStringLiteral("文本文件(*.txt)"));
    QCOMPARE(asked.filterPattern, QStringLiteral("*.txt"));
    QCOMPARE(asked.defaultExtension, QStringLiteral("txt"));
    QCOMPARE(asked.initialName, QStringLiteral("*.txt"));
  }

  // The system's own file dialog, answered as a user would: a name typed without extension,
  // which gets ".txt" unless a file has that very name, then Cancel, even with a file named like
  // the initial name around.
  void browseWithTheSystemFileDialog() {
    // Without a shell the dialog opens Qt's QFileDialog.
    SetShell(nullptr);
    WriteFile(m_folder->filePath("table.txt"), "ab\tx\r\n");
    // The working directory is the folder; the answer still sets the file dialog's folder before
    // typing.
    QVERIFY(QDir::setCurrent(m_folder->path()));
    CLantraDlg dialog;
    RunDialog(dialog, [&](QDialog* window) {
      QFileDialog* seen = nullptr;
      QStringList filters;
      QString initialName;
      // Types `typed` and opens it, or cancels when it is empty.
      const auto answer = [&](const QString& typed) {
        // Queued before the click, so it runs inside the file dialog's own modal loop; typed is
        // captured by value because answer's argument is gone by then, the rest by reference to
        // this lambda's locals.
        QTimer::singleShot(0, [&, typed] {
          seen = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
          if (seen == nullptr) return;
          filters = seen->nameFilters();
          // The name field's text before any typing is the initial name.
          initialName = seen->findChild<QLineEdit*>("fileNameEdit")->text();
          if (!typed.isEmpty()) {
            seen->setDirectory(m_folder->path());
            QLineEdit* name = seen->findChild<QLineEdit*>("fileNameEdit");
            // The typed name replaces whatever the name field held.
            name->selectAll();
            QTest::keyClicks(name, typed);
            QTest::keyClick(name, Qt::Key_Return);
          } else {
            QTest::keyClick(seen, Qt::Key_Escape);
          }
        });
      };
      // No file "table" exists yet, so the dialog adds ".txt" and the field gets table.txt.
      answer(QStringLiteral("table"));
      QTest::mouseClick(Control(window, IDC_BROWSE_CODE_TABLE), Qt::LeftButton);
      QVERIFY(seen != nullptr);
      QCOMPARE(filters, QStringList{QStringLiteral("文本文件(*.txt)")});
      QCOMPARE(initialName, QStringLiteral("*.txt"));
      QCOMPARE(Field(window, IDC_CODE_TABLE_PATH)->text(), m_folder->filePath("table.txt"));

      // With a file named exactly "table" present, the same typing picks it as named.
      WriteFile(m_folder->filePath("table"), "ab\tx\r\n");
      answer(QStringLiteral("table"));
      QTest::mouseClick(Control(window, IDC_BROWSE_CODE_TABLE), Qt::LeftButton);
      QCOMPARE(Field(window, IDC_CODE_TABLE_PATH)->text(), m_folder->filePath("table"));

      // Cleared so the next check proves a third file dialog appeared.
      seen = nullptr;
      // A file named "*.txt", like the initial name, exists, yet cancelling leaves the field
      // empty.
      WriteFile(m_folder->filePath("*.txt"), "");
      answer(QString());
      QTest::mouseClick(Control(window, IDC_BROWSE_CONTENT_TABLE), Qt::LeftButton);
      QVERIFY(seen != nullptr);
      QCOMPARE(Field(window, IDC_CONTENT_TABLE_PATH)->text(), QString());
    });
    // The file dialog keeps no folder or history for the next run: Lantra stores nothing.
    const QDir settings(m_settings.path());
    QCOMPARE(settings.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
  }

  // Closing the window with its close box ends DoModal with IDCANCEL, and the dialog has no window
  // handle afterwards.
  void closeBoxEndsTheDialog() {
    CLantraDlg dialog;
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    QCOMPARE(dialog.DoModal(), IDCANCEL);
    QVERIFY(dialog.Handle() == nullptr);
  }

  // The application's start runs the dialog as its whole run: the queued call reads its title and
  // focus, Escape ends it, and InitInstance then returns false.
  void startUpShowsTheDialogAndEndsWithIt() {
    QString title;
    QString focused;
    QTimer::singleShot(0, [&] {
      QWidget* window = QApplication::activeModalWidget();
      if (window == nullptr) return;
      if (QTest::qWaitForWindowActive(window)) {
        title = window->windowTitle();
        // Focus is read only once the window is active.
        focused = QApplication::focusWidget()->objectName();
      }
      QTest::keyClick(window, Qt::Key_Escape);
    });
    QCOMPARE(theApp.InitInstance(), false);
    QCOMPARE(title, QStringLiteral("kesu编码提示码表生成工具"));
    QCOMPARE(focused, QStringLiteral("control-%1").arg(IDOK));
    // No top-level widget stays visible once InitInstance has returned.
    for (const QWidget* widget : QApplication::topLevelWidgets())
      QVERIFY(!widget->isVisible());
  }
};

// QTEST_MAIN creates the QApplication and runs each private slot, with init and cleanup around
// every test; the .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(LantraDialogTest)
#include "lantra_dialog_test.moc"
