// SPDX-License-Identifier: Apache-2.0
// The main window: its start, files dropped on it as a desktop drops them, files named on the
// command line or chosen with Ctrl+O, the boxes it shows, and the search with the find dialog,
// F3 and clicks.

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "box_catcher.h"
#include "command_line.h"
#include "find_dialog.h"
#include "main.h"
#include "pe_builder.h"
#include "recording_sink.h"
#include "report/analyze_file.h"
#include "report/core/text_encoding.h"
#include "report_view.h"
#include "rich_fixture.h"
#include "view_report_sink.h"
#include "window_test_files.h"
#include "window_tests.h"
#include "window_title.h"

using namespace vantrel;
using vantrel::testing::BoxCatcher;
using vantrel::testing::Drop;
using vantrel::testing::SeenBox;
using vantrel::testing::TextsOf;
using vantrel::testing::WriteFile;

namespace {

// The window title is this text alone until a report is shown, then this text, " : " and the path
// of the file.
const QString kCaption = QStringLiteral("Vantrel+ 1.05");

// The colour is kept as a plain QRgb, so lines from the analysis and lines read back from the view
// can be compared directly.
struct RecordedLine {
  std::string text;
  QRgb color;
};

// The report as the analysis writes it, with colours resolved as the window resolves them.
std::vector<RecordedLine> ReportOf(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  // The same analysis runs here into a recorder instead of a window, which gives a reference that
  // does not depend on how the view stores its lines.
  vantrel::testing::RecordingSink sink;
  vantrel::testing::RecordingHost host;
  AnalyzeBytes(bytes, path, LastPathComponent(path), kCaption.toStdString(), sink, host);
  std::vector<RecordedLine> lines;
  // The recorder holds colours as the analysis named them. They have to be resolved before a
  // comparison, because the view returns colours that are already resolved.
  for (const auto& line : sink.lines) lines.push_back({line.text, ResolveReportColor(line.color).rgb()});
  return lines;
}

// Reads back what the view holds, line by line, in the same form as ReportOf gives, so a test can
// compare the two vectors with ==.
std::vector<RecordedLine> LinesOf(const ReportView& view) {
  std::vector<RecordedLine> lines;
  for (int line = 0; line < view.lines().lineCount(); ++line)
    lines.push_back({std::string(view.lines().bytes(line)), view.lines().color(line)});
  return lines;
}

// The == of std::vector finds this operator through the namespace of RecordedLine, so both have to
// stay in the same namespace.
bool operator==(const RecordedLine& a, const RecordedLine& b) {
  return a.text == b.text && a.color == b.color;
}

// Runs a test in another working folder and goes back to the first one after it.
class WorkingFolder {
 public:
  // The initialiser list runs before the body, so previous_ holds the old folder by the time
  // setCurrent changes it. Copying is deleted because a copy would switch the folder back a second
  // time.
  explicit WorkingFolder(const QString& path) : previous_(QDir::currentPath()) { QDir::setCurrent(path); }
  ~WorkingFolder() { QDir::setCurrent(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  QString previous_;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  // The counter has to be made before the widget is shown if its first paint is to count.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  // Returning false lets the event go on to the widget, so counting does not stop it from drawing.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

}  // namespace

// Qt Test calls init before and cleanup after each test function and each data row, so every row
// starts with a new window, a new box catcher and freshly written files. The temporary folder is
// shared by the whole run, and what a test creates in it stays there for the later ones unless the
// test removes it.
class FormTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { vantrel::testing::QuietPlatformChatter(); }
  void cleanupTestCase() { vantrel::testing::RestoreMessageHandler(); }
  void init() {
    // The application title belongs to the process and a finished report changes it. Without this
    // reset, a test that expects a box captioned "Vantrel" would depend on which test ran before
    // it.
    SetApplicationTitle(QStringLiteral("Vantrel"));
    form_ = std::make_unique<TForm2>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    boxes_ = std::make_unique<BoxCatcher>();
    QVERIFY(dir_.isValid());
    pePath_ = dir_.filePath("app.exe");
    // The bytes are kept in memory as well as written to disk, so ReportOf can build the expected
    // report from exactly what the window reads.
    peImage_ = vantrel::testing::RichFixture(vantrel::testing::Layout::Pe32).build().bytes;
    WriteFile(pePath_,
              QByteArray(reinterpret_cast<const char*>(peImage_.data()), qsizetype(peImage_.size())));
    // An empty file can be read but is not a PE file, so it gives the short "NO PE File" report
    // and no error box.
    emptyPath_ = dir_.filePath("empty.bin");
    WriteFile(emptyPath_, QByteArray());
  }
  // The catcher goes first, and with it an onBox callback that a test may have set. Such callbacks
  // refer to locals of the test function, which are gone by now.
  void cleanup() {
    boxes_.reset();
    form_.reset();
  }

  void startState() {
    QCOMPARE(TextsOf(*form_->RichEdit1), QStringList({"Drag & Drop The PE File", ""}));
    // The welcome line takes its colour from the palette, so the expected value is read from the
    // palette too and holds under any desktop theme.
    QCOMPARE(form_->RichEdit1->lines().color(0), QGuiApplication::palette().color(QPalette::Highlight).rgb());
    QCOMPARE(form_->windowTitle(), kCaption);
    // The widget's title and that of its native window are checked separately, since the second is
    // what the desktop gets to show.
    QCOMPARE(form_->windowHandle()->title(), kCaption);
    QCOMPARE(ApplicationTitle(), QString("Vantrel"));
    QCOMPARE(form_->captionText, kCaption.toStdString());
    QCOMPARE(form_->size(), QSize(662, 525));
    QCOMPARE(form_->frameGeometry().topLeft(), QGuiApplication::primaryScreen()->geometry().topLeft());
    QCOMPARE(form_->RichEdit1->geometry(), form_->centralWidget()->rect());
    QCOMPARE(form_->searchStart, 0);
    QVERIFY(boxes_->boxes.isEmpty());
  }

  // A drop goes to the widget under the pointer, so the window and the viewport of the view inside
  // it both have to lead to the same result.
  void dropOfOnePeFile_data() {
    QTest::addColumn<bool>("onTheView");
    QTest::newRow("on the window") << false;
    QTest::newRow("on the view") << true;
  }
  void dropOfOnePeFile() {
    QFETCH(bool, onTheView);
    QWidget* target = onTheView ? form_->RichEdit1->viewport() : static_cast<QWidget*>(form_.get());
    QVERIFY(Drop(target, {QUrl::fromLocalFile(pePath_)}));
    // Nothing is analysed inside the drop event: the dragging program is waiting for it.
    QCOMPARE(form_->droppedPath, std::string());
    QCOMPARE(form_->windowTitle(), kCaption);

    // Delivers what the drop has posted. The analysis runs inside this call, so the checks can
    // follow at once without waiting in an event loop.
    QCoreApplication::sendPostedEvents();
    const QString title = kCaption + " : " + pePath_;
    QCOMPARE(form_->droppedPath, pePath_.toStdString());
    QCOMPARE(form_->fileTitle, std::string("app.exe"));
    QCOMPARE(form_->windowTitle(), title);
    QCOMPARE(form_->windowHandle()->title(), title);
    QCOMPARE(ApplicationTitle(), title);
    const std::vector<RecordedLine> expected = ReportOf(peImage_, pePath_.toStdString());
    // Guards the comparison below: two reports that both broke off after a few lines would be
    // equal and prove nothing.
    QVERIFY(expected.size() > 20);
    QCOMPARE(expected[0].text, "Full Path : " + pePath_.toStdString());
    QVERIFY(LinesOf(*form_->RichEdit1) == expected);
    QCOMPARE(form_->RichEdit1->firstVisibleLine(), 0);
    // The caret stands behind the last character although the view shows the top, so the position
    // of the caret and the scroll position have to be set separately.
    QCOMPARE(form_->RichEdit1->caretPosition(), form_->RichEdit1->lines().length());
    QVERIFY(!form_->RichEdit1->updating());
    QVERIFY(boxes_->boxes.isEmpty());
  }

  void onlyTheFirstOfThreeFilesIsOpened() {
    // The order matters: the empty file comes first, so opening the PE file instead would change
    // both title and text, and trying the folder as well would bring up a box.
    Drop(form_.get(),
         {QUrl::fromLocalFile(emptyPath_), QUrl::fromLocalFile(pePath_), QUrl::fromLocalFile(dir_.path())});
    QCoreApplication::sendPostedEvents();
    QCOMPARE(form_->windowTitle(), kCaption + " : " + emptyPath_);
    QCOMPARE(TextsOf(*form_->RichEdit1), QStringList({"NO PE File", ""}));
    QVERIFY(boxes_->boxes.isEmpty());
  }

  void secondDropReplacesTheReport() {
    Drop(form_.get(), {QUrl::fromLocalFile(pePath_)});
    QCoreApplication::sendPostedEvents();
    // Selecting nothing at the very end scrolls the view down. Otherwise the last check, that the
    // first line is visible, would hold even if a new report left the scroll position alone.
    form_->RichEdit1->select(form_->RichEdit1->lines().length(), 0);  // scrolled down
    Drop(form_.get(), {QUrl::fromLocalFile(emptyPath_)});
    QCoreApplication::sendPostedEvents();
    QCOMPARE(TextsOf(*form_->RichEdit1), QStringList({"NO PE File", ""}));
    QCOMPARE(form_->windowTitle(), kCaption + " : " + emptyPath_);
    QCOMPARE(form_->RichEdit1->firstVisibleLine(), 0);
  }

  void folderGivesReadFileError() {
    // A folder is a local path that exists but cannot be read as a file, so it takes the failure
    // path after the path itself was accepted.
    Drop(form_.get(), {QUrl::fromLocalFile(dir_.path())});
    QCoreApplication::sendPostedEvents();
    QCOMPARE(boxes_->boxes.size(), 1);
    const SeenBox box = boxes_->boxes[0];
    QCOMPARE(box.text, QString("Read File Error"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.caption, QString("Vantrel"));
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    QVERIFY(!box.hasParent);
    // The box has no parent, so its place is measured against the usable area of the screen.
    // Halving odd sizes rounds, hence the tolerance of 2 pixels, counted across both axes
    // together.
    const QPoint offCentre =
        box.frame.center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 2,
             qPrintable(QString("box centre is off by %1,%2").arg(offCentre.x()).arg(offCentre.y())));
    // A failed read leaves the text and the title as they were; here that is still the welcome
    // line.
    QCOMPARE(TextsOf(*form_->RichEdit1), QStringList({"Drag & Drop The PE File", ""}));
    QCOMPARE(form_->windowTitle(), kCaption);
    QVERIFY(!form_->RichEdit1->updating());
  }

  void webUrlGivesReadFileError() {
    // Such a URL names no local file, so the path stays empty and the attempt ends in the same box
    // as an unreadable file. Nothing is fetched.
    Drop(form_.get(), {QUrl("https://example.org/setup.exe")});
    QCoreApplication::sendPostedEvents();
    QCOMPARE(form_->droppedPath, std::string());
    QCOMPARE(boxes_->boxes.size(), 1);
    QCOMPARE(boxes_->boxes[0].text, QString("Read File Error"));
  }

  void missingFileAfterAReport_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("short path") << QString();
    // The two folder names and the slash between them make 241 characters, and "/earlier.bin" adds
    // 12. With the 16 characters of caption and separator that is 269 even before the temporary
    // folder is counted, so the title is certain to pass 255.
    QTest::newRow("path past 255 characters") << QString(120, 'd') + "/" + QString(120, 'e');
  }
  void missingFileAfterAReport() {
    QFETCH(QString, folder);
    // mkpath refuses an empty name and returns false, so the row without a folder passes "."
    // instead.
    QVERIFY(QDir(dir_.path()).mkpath(folder.isEmpty() ? "." : folder));
    const QString path = QDir(dir_.filePath(folder)).filePath("earlier.bin");
    WriteFile(path, "plain text");
    Drop(form_.get(), {QUrl::fromLocalFile(path)});
    QCoreApplication::sendPostedEvents();
    const QString title = kCaption + " : " + path;
    QCOMPARE(form_->windowTitle(), title);

    Drop(form_.get(), {QUrl::fromLocalFile(dir_.filePath("missing.exe"))});
    QCoreApplication::sendPostedEvents();
    QCOMPARE(boxes_->boxes.size(), 1);
    // The box takes its caption from the title of the earlier report, cut to 255 characters. For
    // the short path, left(255) returns the title whole.
    QCOMPARE(boxes_->boxes[0].caption, title.left(255));
    QCOMPARE(form_->windowTitle(), title);
    QCOMPARE(TextsOf(*form_->RichEdit1), QStringList({"NO PE File", ""}));
    // The path is already that of the missing file, while title and text still belong to the
    // earlier one. After a failed read, droppedPath therefore does not tell which report is on
    // screen.
    QCOMPARE(form_->droppedPath, dir_.filePath("missing.exe").toStdString());
  }

  void pathBytesThatAreNotUtf8() {
    // A name in an 8-bit encoding reaches the window as percent-encoded bytes in text/uri-list.
    const QByteArray folder = QFile::encodeName(dir_.path()) + "/zo\xC3\xAB";
    QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
    // This name is not valid UTF-8: 0xE9 announces a sequence of three bytes, but the letter t
    // that follows cannot continue one. The folder above it is valid UTF-8, so one path mixes both
    // encodings.
    const QByteArray path = folder + "/\xE9t\xE9.bin";
    // The file is made with the system call because QFile takes its name as a QString, which
    // cannot carry these bytes unchanged.
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    QMimeData mime;
    // The slashes are left unencoded so that the URL keeps its path structure, and each entry of a
    // text/uri-list ends with CR LF.
    mime.setData("text/uri-list", "file://" + path.toPercentEncoding("/") + "\r\n");
    Drop(form_.get(), mime);
    QCoreApplication::sendPostedEvents();
    // The stored path and file title keep the original bytes, which are needed to open the file.
    // The window title shows the same name decoded to readable text, with each part of the path in
    // its own encoding.
    QCOMPARE(QByteArray::fromStdString(form_->droppedPath), path);
    QCOMPARE(QByteArray::fromStdString(form_->fileTitle), QByteArray("\xE9t\xE9.bin"));
    QCOMPARE(form_->windowTitle(), kCaption + " : " + dir_.path() + QString::fromUtf8("/zoë/été.bin"));
    QCOMPARE(TextsOf(*form_->RichEdit1), QStringList({"NO PE File", ""}));
    ::unlink(path.constData());  // a name QTemporaryDir could not remove
  }

  void fullViewEndsInAnalysisError() {
    // 400 is far less than the report of the fixture needs, so the view fills up in the middle of
    // the analysis.
    form_->RichEdit1->setCapacity(400);
    // Starts as true so that the check further down fails if no box appears and the callback never
    // runs.
    bool drawnBeforeTheBox = true;
    // Runs while the box is up. The view is still in its update at that moment, so the partial
    // report is not drawn until the box has gone.
    boxes_->onBox = [&] { drawnBeforeTheBox = !form_->RichEdit1->updating(); };
    Drop(form_.get(), {QUrl::fromLocalFile(pePath_)});
    QCoreApplication::sendPostedEvents();
    QCOMPARE(boxes_->boxes.size(), 1);
    const SeenBox box = boxes_->boxes[0];
    QCOMPARE(box.text, QString("Analysis Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.caption, QString("Vantrel"));
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    QVERIFY(!drawnBeforeTheBox);

    // The lines that fitted stay, then the failure path's blank line.
    std::vector<RecordedLine> shown = LinesOf(*form_->RichEdit1);
    QCOMPARE(shown.back().text, std::string());
    shown.pop_back();
    std::vector<RecordedLine> expected = ReportOf(peImage_, pePath_.toStdString());
    QVERIFY(shown.size() < expected.size());
    // Cut to the number of lines that fitted, the expected report has to match them exactly: the
    // view may drop the tail but not alter or skip a line before it.
    expected.resize(shown.size());
    QVERIFY(shown == expected);
    // The 2 leaves room for one line break beyond the capacity, as a line break counts as two
    // positions in the view.
    QVERIFY(form_->RichEdit1->lines().length() <= 400 + 2);
    QCOMPARE(form_->RichEdit1->firstVisibleLine(), 0);

    // With the normal capacity back, the same window shows the whole report, so a failed analysis
    // leaves nothing behind that hinders the next. The count of boxes staying at 1 shows that no
    // second error came.
    form_->RichEdit1->setCapacity(ReportLines::kDefaultCapacity);
    Drop(form_.get(), {QUrl::fromLocalFile(pePath_)});
    QCoreApplication::sendPostedEvents();
    QCOMPARE(boxes_->boxes.size(), 1);
    QVERIFY(LinesOf(*form_->RichEdit1) == ReportOf(peImage_, pePath_.toStdString()));
  }

  // `vantrel FILE...` as the program entry hands it over: the first file, relative to the
  // working folder, analysed as if it had been dropped.
  void commandLineFileIsAnalysedAsDropped_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("opened");  // relative to the working folder; empty: nothing
    // An empty list stands for the full report of the PE file, which the test computes itself.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("box");
    const QStringList welcome{"Drag & Drop The PE File", ""};
    QTest::newRow("PE file") << QStringList{"app.exe"} << "app.exe" << QStringList() << QString();
    // The leading "./" is dropped but "sub/.." stays, so the path is made absolute without being
    // fully simplified.
    QTest::newRow("dot components") << QStringList{"./sub/../app.exe"} << "sub/../app.exe" << QStringList()
                                    << QString();
    QTest::newRow("first of three") << QStringList{"empty.bin", "app.exe", "missing.exe"} << "empty.bin"
                                    << QStringList{"NO PE File", ""} << QString();
    QTest::newRow("missing file") << QStringList{"missing.exe"} << "missing.exe" << welcome
                                  << "Read File Error";
    QTest::newRow("no file") << QStringList() << QString() << welcome << QString();
  }
  void commandLineFileIsAnalysedAsDropped() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, opened);
    QFETCH(QStringList, lines);
    QFETCH(QString, box);
    // The system resolves "sub/../app.exe" only if sub exists, although the path leaves it again
    // at once.
    QVERIFY(QDir(dir_.path()).mkpath("sub"));
    const WorkingFolder folder(dir_.path());
    // Entry 0 is the program name, as in a real argument list. This vector owns the text and argv
    // only points into it, so it has to be filled first and outlive the call.
    std::vector<QByteArray> bytes{"vantrel"};
    for (const QString& argument : arguments) bytes.push_back(QFile::encodeName(argument));
    std::vector<const char*> argv;
    for (const QByteArray& argument : bytes) argv.push_back(argument.constData());
    OpenCommandLineFile(*form_, int(argv.size()), argv.data());
    QCOMPARE(form_->droppedPath, std::string());  // after the window is shown, as a drop comes

    QCoreApplication::sendPostedEvents();
    if (opened.isEmpty()) {
      QCOMPARE(form_->droppedPath, std::string());
    } else {
      // Built from the current folder as the system reports it, which can differ in spelling from
      // dir_.path() when the temporary folder is reached through a symbolic link.
      const QString path = QDir::currentPath() + "/" + opened;
      QCOMPARE(form_->droppedPath, path.toStdString());
      QCOMPARE(form_->fileTitle, QFileInfo(path).fileName().toStdString());
      // When the file cannot be read, the title keeps the bare caption; that case is checked with
      // the box at the end.
      if (box.isEmpty()) QCOMPARE(form_->windowTitle(), kCaption + " : " + path);
    }
    if (lines.isEmpty())
      QVERIFY(LinesOf(*form_->RichEdit1) == ReportOf(peImage_, form_->droppedPath));
    else
      QCOMPARE(TextsOf(*form_->RichEdit1), lines);
    QCOMPARE(boxes_->boxes.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty()) {
      QCOMPARE(boxes_->boxes[0].text, box);
      QCOMPARE(boxes_->boxes[0].caption, QString("Vantrel"));
      QCOMPARE(form_->windowTitle(), kCaption);
    }
  }

  // At start the file waits until the window is on screen, as a dropped file would: a box
  // comes over the drawn welcome line, never over a window that was not drawn yet.
  void commandLineFileWaitsForTheWindowOnScreen() {
    // The window from init has been painted already, so a new one is needed to observe the first
    // paint.
    form_ = std::make_unique<TForm2>();  // shown and handed its file as the program entry does
    const PaintCounter painted(form_->RichEdit1->viewport());
    form_->show();
    const WorkingFolder folder(dir_.path());
    const char* argv[] = {"vantrel", "missing.exe"};
    OpenCommandLineFile(*form_, 2, argv);
    // Stays at -1 if no box is seen, so "never asked" can be told from "asked before any paint",
    // which would give 0.
    int paintsBeforeTheBox = -1;
    boxes_->onBox = [&] { paintsBeforeTheBox = painted.count; };
    // This waits in a running event loop instead of calling sendPostedEvents, because the window
    // has to be exposed and painted on the way to the box.
    QTRY_COMPARE(boxes_->boxes.size(), 1);
    QCOMPARE(boxes_->boxes[0].text, QString("Read File Error"));
    QVERIFY(paintsBeforeTheBox > 0);
    QCOMPARE(TextsOf(*form_->RichEdit1), QStringList({"Drag & Drop The PE File", ""}));
  }

  // Ctrl+O opens Qt's own file dialog; the chosen file is analysed as a dropped one, and
  // cancelling changes nothing.
  void ctrlOChoosesAFile_data() {
    QTest::addColumn<bool>("chosen");
    QTest::newRow("file chosen") << true;
    QTest::newRow("cancelled") << false;
  }
  void ctrlOChoosesAFile() {
    QFETCH(bool, chosen);
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_->RichEdit1, Qt::Key_O, Qt::ControlModifier);
    auto* dialog = form_->findChild<QFileDialog*>("openDialog");
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    // A dialog drawn by Qt consists of ordinary widgets, so the test can find its button box and
    // click in it. A native dialog would offer no such children.
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    QVERIFY(buttons);
    if (chosen) dialog->selectFile(pePath_);
    QPushButton* button = buttons->button(chosen ? QDialogButtonBox::Open : QDialogButtonBox::Cancel);
    QVERIFY(button && button->isEnabled());
    button->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(form_->droppedPath, std::string());  // the dialog is gone before the analysis

    // The choice is handled like a drop: accepting the dialog only posts the work, and the file is
    // read here. For a cancelled dialog this shows that nothing was posted either.
    QCoreApplication::sendPostedEvents();
    QVERIFY(boxes_->boxes.isEmpty());
    if (chosen) {
      QCOMPARE(form_->droppedPath, pePath_.toStdString());
      QCOMPARE(form_->windowTitle(), kCaption + " : " + pePath_);
      QVERIFY(LinesOf(*form_->RichEdit1) == ReportOf(peImage_, pePath_.toStdString()));
    } else {
      QCOMPARE(form_->droppedPath, std::string());
      QCOMPARE(form_->windowTitle(), kCaption);
      QCOMPARE(TextsOf(*form_->RichEdit1), QStringList({"Drag & Drop The PE File", ""}));
    }
  }

  void ctrlFOpensTheFindDialog_data() {
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // A single enumerator has to be wrapped to match the type of the column, while combining two
    // with | gives that type already.
    QTest::newRow("ctrl+f") << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("ctrl+shift+f") << (Qt::ControlModifier | Qt::ShiftModifier);
  }
  void ctrlFOpensTheFindDialog() {
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QVERIFY(!form_->FindDialog1->isVisible());
    QTest::keyClick(form_->RichEdit1, Qt::Key_F, modifiers);
    QVERIFY(form_->FindDialog1->isVisible());
    // The dialog must not block the window, since the user goes on clicking and pressing keys in
    // the report while it is open.
    QVERIFY(!form_->FindDialog1->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    auto* down = form_->FindDialog1->findChild<QRadioButton*>("directionDown");
    auto* up = form_->FindDialog1->findChild<QRadioButton*>("directionUp");
    QVERIFY(down && up);
    // Down is checked but neither direction can be chosen, just as the two boxes below are off and
    // disabled: the search runs downwards, ignores case and matches inside words.
    QVERIFY(down->isChecked() && !down->isEnabled() && !up->isEnabled());
    for (const char* name : {"matchCase", "wholeWord"}) {
      auto* box = form_->FindDialog1->findChild<QCheckBox*>(name);
      QVERIFY(box);
      QVERIFY(!box->isChecked() && !box->isEnabled());
    }
    QTest::keyClick(form_->RichEdit1, Qt::Key_F, modifiers);  // open already: stays open
    QVERIFY(form_->FindDialog1->isVisible());
  }

  // Successive Find Next clicks: selection start, length and searchStart after each; a
  // selection start of -1 stands for "Find End".
  void findNextSequences_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("findText");
    QTest::addColumn<QList<int>>("steps");
    // Steps come in threes. A line break takes two positions, so the second "ab" starts at 4.
    // After a match searchStart is start + length + 1: 0 + 2 + 1 = 3, then 4 + 2 + 1 = 7, and from
    // 7 nothing is left.
    QTest::newRow("ab ab") << QStringList{"ab", "ab"} << "ab" << QList<int>{0, 2, 3, 4, 2, 7, -1, 0, 0};
    // The extra 1 skips a match that follows directly. The first search leaves searchStart at 3,
    // past the "ab" at 2, so the next hit is the one at 7 in the second line, and 7 + 2 + 1 = 10.
    QTest::newRow("abab") << QStringList{"abab", "xab"} << "ab" << QList<int>{0, 2, 3, 7, 2, 10, -1, 0, 0};
    QTest::newRow("no case") << QStringList{"[ IMPORT ]", "Import"} << "import"
                             << QList<int>{2, 6, 9, 12, 6, 19, -1, 0, 0};
  }
  void findNextSequences() {
    QFETCH(QStringList, lines);
    QFETCH(QString, findText);
    QFETCH(QList<int>, steps);
    showReport(lines);
    form_->FindDialog1->Execute();
    form_->FindDialog1->findChild<QLineEdit*>("findText")->setText(findText);
    auto* findNext = form_->FindDialog1->findChild<QPushButton*>("findNext");
    for (qsizetype i = 0; i < steps.size(); i += 3) {
      // Remembered because a search without a hit must change neither searchStart nor the
      // selection; the user can then click elsewhere and go on.
      const int before = form_->searchStart;
      const int selectedBefore = form_->RichEdit1->selectionStart();
      QTest::mouseClick(findNext, Qt::LeftButton);
      if (steps[i] < 0) {
        checkFindEnd(1);
        QCOMPARE(form_->searchStart, before);
        QCOMPARE(form_->RichEdit1->selectionStart(), selectedBefore);
      } else {
        QCOMPARE(form_->RichEdit1->selectionStart(), steps[i]);
        QCOMPARE(form_->RichEdit1->selectionLength(), steps[i + 1]);
        QCOMPARE(form_->searchStart, steps[i + 2]);
      }
    }
  }

  void f3SearchesFromTheCaret() {
    // F3 searches on the press; its release then moves searchStart to the caret, the end of
    // the match.
    showReport({"ab", "ab"});
    // The text is set without opening the dialog: F3 reads the field whether or not the dialog is
    // visible.
    form_->FindDialog1->findChild<QLineEdit*>("findText")->setText("ab");
    QTest::keyClick(form_->RichEdit1, Qt::Key_F3);
    QCOMPARE(form_->RichEdit1->selectionStart(), 0);
    // The press finds 0 and sets searchStart to 3; the release brings it back to the caret at 2.
    // F3 therefore starts right behind the match, without the gap of one that Find Next leaves.
    QCOMPARE(form_->searchStart, 2);
    QTest::keyClick(form_->RichEdit1, Qt::Key_F3);
    QCOMPARE(form_->RichEdit1->selectionStart(), 4);
    QCOMPARE(form_->RichEdit1->selectionLength(), 2);
    QCOMPARE(form_->searchStart, 6);
    QTest::keyClick(form_->RichEdit1, Qt::Key_F3);
    checkFindEnd(1);
    QCOMPARE(form_->RichEdit1->selectionStart(), 4);
    QCOMPARE(form_->RichEdit1->selectionLength(), 2);
  }

  void f3BeforeAnyFindText() {
    // The text field has not been filled in yet. That counts as a search without a hit, so the
    // usual box appears.
    QTest::keyClick(form_->RichEdit1, Qt::Key_F3);
    checkFindEnd(1);
  }

  void clickMovesTheSearchStart() {
    showReport({"import x", "y IMPORT"});
    ReportView* view = form_->RichEdit1;
    // "import x" takes positions 0 to 7 and its line break 8 and 9, so the second line starts at
    // 10 and its IMPORT at 12. Clicking that letter lets the search begin on the match itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->characterRect(12).center());
    QCOMPARE(form_->searchStart, 12);
    form_->FindDialog1->findChild<QLineEdit*>("findText")->setText("import");
    form_->FindDialog1Find();
    QCOMPARE(view->selectionStart(), 12);
    QCOMPARE(view->selectionLength(), 6);

    // Past the end of a line: the line's end; below the text: the end of the report.
    const QRect lineZero = view->characterRect(0);
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, QPoint(300, lineZero.center().y()));
    // 8 is the end of the text of the first line, before its line break. The right button moves
    // searchStart just as the left one does.
    QCOMPARE(form_->searchStart, 8);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, 400));
    QCOMPARE(form_->searchStart, view->lines().length());
  }

  void searchStartSurvivesAShorterReport() {
    Drop(form_.get(), {QUrl::fromLocalFile(pePath_)});
    QCoreApplication::sendPostedEvents();
    // Moving the caret to the end by keyboard carries searchStart with it, to a position that the
    // next report is far too short to have.
    QTest::keyClick(form_->RichEdit1, Qt::Key_End, Qt::ControlModifier);
    const int farStart = form_->RichEdit1->lines().length();
    QCOMPARE(form_->searchStart, farStart);

    Drop(form_.get(), {QUrl::fromLocalFile(emptyPath_)});
    QCoreApplication::sendPostedEvents();
    // A new report does not reset searchStart, so the search has to cope with a start beyond the
    // end of the text. It finds nothing and reports that as usual.
    QCOMPARE(form_->searchStart, farStart);
    form_->FindDialog1->findChild<QLineEdit*>("findText")->setText("pe");
    form_->FindDialog1Find();
    checkFindEnd(1);

    ReportView* view = form_->RichEdit1;
    // A click brings searchStart back into the text. In "NO PE File" the match begins at 3,
    // exactly where the click landed.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->characterRect(3).center());
    QCOMPARE(form_->searchStart, 3);
    form_->FindDialog1Find();
    QCOMPARE(view->selectionStart(), 3);
    QCOMPARE(view->selectedText(), QString("PE"));
    QCOMPARE(boxes_->boxes.size(), 1);
  }

 private:
  // Fills the view directly, without a file or an analysis, so positions can be counted by hand.
  // searchStart is not touched and stays at 0 in a new window.
  void showReport(const QStringList& lines) {
    ReportView* view = form_->RichEdit1;
    view->Clear();
    view->SetCurrentColor(qRgb(0, 128, 0));
    for (const QString& line : lines) view->AddLine(line.toStdString());
    view->ScrollToTop();
  }

  // count is the number of boxes since the test began, not since the last call. A failed check
  // returns from this helper only, so the test that called it continues.
  void checkFindEnd(qsizetype count) {
    QCOMPARE(boxes_->boxes.size(), count);
    const SeenBox box = boxes_->boxes.back();
    QCOMPARE(box.text, QString("Find End"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.caption, QString("Vantrel"));
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
  }

  // Lives as long as the test object, so the paths handed out by init stay usable in every test,
  // and its contents are removed at the end.
  QTemporaryDir dir_;
  QString pePath_;
  QString emptyPath_;
  std::vector<std::uint8_t> peImage_;
  std::unique_ptr<TForm2> form_;
  std::unique_ptr<BoxCatcher> boxes_;
};

// The class is known only in this source file. Callers get it as a plain QObject, which is enough
// for Qt Test to find the private slots through the meta-object.
std::unique_ptr<QObject> vantrel::testing::NewFormTests() { return std::make_unique<FormTests>(); }

#include "form_tests.moc"
