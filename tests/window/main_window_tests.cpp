// SPDX-License-Identifier: Apache-2.0
// The main window's menus and what lasts across runs: each action triggered, reload after the
// file changed on disk, the settings (kept, missing or corrupt), recent files, Full Report, zoom,
// the saved report against the command line's output, and the outline and file map docks as the
// user works with them beside the report.

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "box_catcher.h"
#include "changed_on_disk_bar.h"
#include "compare_dock.h"
#include "file_map_dock.h"
#include "file_map_view.h"
#include "find_dialog.h"
#include "main_window.h"
#include "outline_dock.h"
#include "outline_model.h"
#include "pe_builder.h"
#include "recent_files_menu.h"
#include "report_view.h"
#include "rich_fixture.h"
#include "run_process.h"
#include "version.h"
#include "window_settings.h"
#include "window_test_files.h"
#include "window_tests.h"
#include "window_title.h"

using namespace vantrel;
using vantrel::testing::BoxCatcher;
using vantrel::testing::Drop;
using vantrel::testing::ReadFile;
using vantrel::testing::TextsOf;
using vantrel::testing::WriteFile;

namespace {

// The window's title with no file shown; with one, " : " and its path follow. The application's
// own title is a different text, plain "Vantrel".
const QString kCaption = QStringLiteral("Vantrel+ ") + QString::fromLatin1(kVersion);

// Copies the bytes with their size given, so zero bytes in the image do not cut it short.
QByteArray BytesOf(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The empty string is the line after the last line break, which the view counts as a line; other
// expected texts here end with it as well.
const QStringList kWelcome{"Drag & Drop The PE File", ""};

// The outline row under the group whose title starts with groupTitle and whose text is item.
QModelIndex OutlineRow(const QAbstractItemModel& model, const QString& groupTitle, const QString& item) {
  // A group is matched by the start of its title, a child by its whole text. When a matching group
  // lacks the child, the search goes on with the next group. An invalid index means not found, and
  // a valid one lasts only until the model changes its rows.
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex group = model.index(row, 0);
    if (!group.data().toString().startsWith(groupTitle)) continue;
    for (int child = 0; child < model.rowCount(group); ++child)
      if (model.index(child, 0, group).data().toString() == item) return model.index(child, 0, group);
  }
  return {};
}

// The section header line as the report prints it: "%2d Sction Name       : %s".
std::string SectionHeaderLine(int section, const std::string& name) {
  // The number is padded with blanks to two places, so section 3 gives " 3 Sction Name       :
  // .idata". The text after the number therefore starts at the fourth character, which the search
  // test relies on.
  return QString("%1 Sction Name       : ").arg(section, 2).toStdString() + name;
}

}  // namespace

class MainWindowTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { vantrel::testing::QuietPlatformChatter(); }
  void cleanupTestCase() { vantrel::testing::RestoreMessageHandler(); }
  void init() {
    // The title belongs to the application and outlasts a window, so it is set back here; a test
    // that opened a file could otherwise leave its own title to the next one.
    SetApplicationTitle(QStringLiteral("Vantrel"));
    settingsFolder_ = vantrel::testing::UseFreshSettings();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    pePath_ = dir_->filePath("app.exe");
    peImage_ = BytesOf(vantrel::testing::RichFixture(vantrel::testing::Layout::Pe32).build().bytes);
    WriteFile(pePath_, peImage_);
    textPath_ = dir_->filePath("notes.txt");
    WriteFile(textPath_, "plain text");
    // Made before any window, so that a box shown by the first action of a test is caught.
    boxes_ = std::make_unique<BoxCatcher>();
  }
  void cleanup() {
    // The window goes first, while the catcher and this test's settings are still in place for
    // whatever it does as it closes.
    form_.reset();
    boxes_.reset();
    // The settings this test wrote stay out of the tests that come after it.
    vantrel::testing::UseFreshSettings();
  }

  void startsWithTheDefaultsWhateverTheSettingsFile_data() {
    QTest::addColumn<QByteArray>("contents");  // empty: no settings file
    QTest::newRow("no file") << QByteArray();
    // The length is given because the first byte is zero; as a plain C string the array would be
    // empty and the row would repeat "no file".
    QTest::newRow("garbage bytes") << QByteArray("\x00\xFF\xFE[view\n=\x01\x02==\n\xC3(]]]\n", 20);
    // The file can be parsed, but each value is of the wrong kind: words for a number and a flag,
    // bytes that hold no window state, and a recent list of a relative path, a number and an empty
    // entry.
    QTest::newRow("wrong types") << QByteArray(
        "[window]\ngeometry=not geometry\nstate=@ByteArray(\x01\x02\x03)\n"
        "[view]\nfontPixelSize=large\nfullReport=maybe\n"
        "[General]\nrecentFiles=relative/app.exe, 42, \n");
  }
  void startsWithTheDefaultsWhateverTheSettingsFile() {
    QFETCH(QByteArray, contents);
    // Written before showForm, since the window takes up its settings when it is made. The folder
    // is fresh, so the one for the file has to be made first.
    if (!contents.isEmpty()) {
      QVERIFY(QDir().mkpath(settingsFolder_ + "/Vantrel"));
      WriteFile(settingsFolder_ + "/Vantrel/vantrel.conf", contents);
    }
    showForm();
    QCOMPARE(form_->size(), QSize(662, 525));
    QCOMPARE(form_->frameGeometry().topLeft(), QGuiApplication::primaryScreen()->geometry().topLeft());
    QCOMPARE(form_->RichEdit1->fontPixelSize(), ReportView::kDefaultFontSize);
    QVERIFY(!action("actionFullReport")->isChecked());
    // The entries are built by refresh, so the menu is refreshed before it is searched. That no
    // first entry exists shows that the bad paths in the settings were dropped.
    recentMenu()->refresh();
    QVERIFY(!recentMenu()->findChild<QAction*>("recentFile0"));
    QCOMPARE(TextsOf(*form_->RichEdit1), kWelcome);
    QVERIFY(!form_->findChild<ChangedOnDiskBar*>("changedOnDiskBar")->isVisible());
  }

  void settingsAreKeptAcrossRuns() {
    showForm();
    form_->setGeometry(QRect(QPoint(40, 50), QSize(500, 400)));
    // Read back from the window rather than taken from the rectangle set above, so the comparison
    // holds even if the window system adjusted it.
    const QRect geometry = form_->geometry();
    action("actionZoomIn")->trigger();
    action("actionZoomIn")->trigger();
    action("actionFullReport")->trigger();
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    // Ends the first run. The showForm below destroys this window and makes a new one, so what
    // matches afterwards can have come only through the settings.
    action("actionQuit")->trigger();
    QVERIFY(!form_->isVisible());

    showForm();
    QCOMPARE(form_->geometry(), geometry);
    QCOMPARE(form_->RichEdit1->fontPixelSize(), ReportView::kDefaultFontSize + 2);
    QVERIFY(action("actionFullReport")->isChecked());
    recentMenu()->refresh();
    // The ampersand makes the 1 the entry's access key; it is part of the action's text though the
    // menu does not draw it.
    QCOMPARE(recentMenu()->findChild<QAction*>("recentFile0")->text(), "&1 " + pePath_);
    QCOMPARE(TextsOf(*form_->RichEdit1), kWelcome);  // no file is opened by itself
  }

  void zoomChangesTheFont_data() {
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("pixels");
    QTest::newRow("in") << QStringList{"actionZoomIn"} << ReportView::kDefaultFontSize + 1;
    QTest::newRow("out") << QStringList{"actionZoomOut"} << ReportView::kDefaultFontSize - 1;
    QTest::newRow("actual size") << QStringList{"actionZoomIn", "actionZoomIn", "actionActualSize"}
                                 << ReportView::kDefaultFontSize;
    // Sixty steps are meant to run into the limit. At the limit the action is disabled, and
    // triggering a disabled action does nothing, so the size stays there.
    QTest::newRow("largest") << QStringList(60, "actionZoomIn") << ReportView::kMaximumFontSize;
    QTest::newRow("smallest") << QStringList(60, "actionZoomOut") << ReportView::kMinimumFontSize;
  }
  void zoomChangesTheFont() {
    QFETCH(QStringList, actions);
    QFETCH(int, pixels);
    showForm();
    ReportView* view = form_->RichEdit1;
    const int lineHeight = view->lineHeight();
    for (const QString& name : actions) action(name)->trigger();
    QCOMPARE(view->fontPixelSize(), pixels);
    // The view measures again: its lines take the new height.
    QCOMPARE(view->lineHeight() > lineHeight, pixels > ReportView::kDefaultFontSize);
    QCOMPARE(view->lineHeight() < lineHeight, pixels < ReportView::kDefaultFontSize);
    QCOMPARE(action("actionZoomIn")->isEnabled(), pixels < ReportView::kMaximumFontSize);
    QCOMPARE(action("actionZoomOut")->isEnabled(), pixels > ReportView::kMinimumFontSize);
    // A settings object made here already sees the new size, so it is stored on each zoom and not
    // just when the window closes.
    QCOMPARE(ViewerSettings().fontPixelSize(), pixels);
  }

  // Reload analyses the shown file again, from the menu and with its key; a file that failed to
  // open is not the shown one.
  void reloadAnalysesTheShownFile_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("action") << false;
    QTest::newRow("F5") << true;
  }
  void reloadAnalysesTheShownFile() {
    QFETCH(bool, byKey);
    showForm();
    QVERIFY(!action("actionReload")->isEnabled());
    QSignalSpy shown(form_.get(), &TForm2::reportShown);
    form_->WMDropFiles({QUrl::fromLocalFile(textPath_)});
    // This file does not exist, so it brings up one box and must not become the file that Reload
    // reads.
    form_->WMDropFiles({QUrl::fromLocalFile(dir_->filePath("missing.exe"))});
    QCOMPARE(boxes_->boxes.size(), 1);
    // The text file now holds a PE image. Only a second reading of this very path gives a report
    // that starts with its full path.
    WriteFile(textPath_, peImage_);
    if (byKey) {
      form_->activateWindow();  // the box took the activation with it
      QVERIFY(QTest::qWaitForWindowActive(form_.get()));
      QTest::keyClick(form_->RichEdit1, Qt::Key_F5);
    } else {
      action("actionReload")->trigger();
    }
    QCOMPARE(form_->RichEdit1->lines().bytes(0), "Full Path : " + textPath_.toStdString());
    QCOMPARE(form_->windowTitle(), kCaption + " : " + textPath_);
    // One signal for the first opening and one for the reload; the missing file sent none.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(1).at(0).toString(), textPath_);
  }

  void closeGoesBackToTheWelcome_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("action") << false;
    QTest::newRow("Ctrl+W") << true;
  }
  void closeGoesBackToTheWelcome() {
    QFETCH(bool, byKey);
    showForm();
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    // Made after the file was opened, so it counts the signals of Close alone.
    QSignalSpy shown(form_.get(), &TForm2::reportShown);
    if (byKey)
      QTest::keyClick(form_->RichEdit1, Qt::Key_W, Qt::ControlModifier);
    else
      action("actionClose")->trigger();
    QCOMPARE(TextsOf(*form_->RichEdit1), kWelcome);
    QCOMPARE(form_->windowTitle(), kCaption);
    QCOMPARE(ApplicationTitle(), QString("Vantrel"));
    QCOMPARE(form_->shownPath(), std::string());
    // Close tells its listeners as an opening does, but with an empty path, which stands for no
    // file.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QString());
    for (const char* name : {"actionReload", "actionSaveAs", "actionClose"}) QVERIFY(!action(name)->isEnabled());
    // Triggered while disabled, so it must leave the welcome text as it is.
    action("actionReload")->trigger();  // nothing to reload
    QCOMPARE(TextsOf(*form_->RichEdit1), kWelcome);
  }

  void openShowsTheFileDialog() {
    showForm();
    action("actionOpen")->trigger();
    auto* dialog = form_->findChild<QFileDialog*>("openDialog");
    QVERIFY(dialog && dialog->isVisible());
    dialog->selectFile(pePath_);
    // The file name's completer had its list open, as it has while a name is typed.
    auto* completer = dialog->findChild<QCompleter*>();
    QVERIFY(completer && completer->popup());
    completer->popup()->show();
    static_cast<QDialog*>(dialog)->accept();  // as the Open or Save button does
    QVERIFY(!completer->popup()->isVisible());
    QSignalSpy shown(form_.get(), &TForm2::reportShown);
    QVERIFY(shown.wait());
    QCOMPARE(shown.at(0).at(0).toString(), pePath_);
    QCOMPARE(form_->windowTitle(), kCaption + " : " + pePath_);
  }

  // The Edit menu does what the keys in the view do.
  void editActions() {
    showForm();
    showReport({"import x", "y IMPORT"});
    ReportView* view = form_->RichEdit1;
    action("actionSelectAll")->trigger();
    QCOMPARE(view->selectionStart(), 0);
    QCOMPARE(view->selectionLength(), view->lines().length());
    action("actionCopy")->trigger();
    // The line break that ends the last line is copied too, since Select All covers the full
    // length of the text.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("import x\ny IMPORT\n"));

    action("actionFind")->trigger();
    QVERIFY(form_->FindDialog1->isVisible());
    form_->FindDialog1->findChild<QLineEdit*>("findText")->setText("import");
    // Starting at 1 passes over the match at position 0, so the search has to find the one in the
    // second line, and in capitals.
    form_->searchStart = 1;
    action("actionFindNext")->trigger();
    // Ten characters stand before IMPORT, and the line break between the lines counts as two
    // positions, which gives 12. On the clipboard the same break is a single character.
    QCOMPARE(view->selectionStart(), 12);
    QCOMPARE(view->selectionLength(), 6);
    QCOMPARE(form_->searchStart, 19);
    // The search start now lies behind the last match, so nothing is found and the box says so.
    action("actionFindNext")->trigger();
    QCOMPARE(boxes_->boxes.size(), 1);
    QCOMPARE(boxes_->boxes[0].text, QString("Find End"));

    // Keys in the view still reach it, once: Ctrl+A selects, F3 searches from the caret.
    QSignalSpy keyDowns(view, &ReportView::keyDown);
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view->selectionLength(), view->lines().length());
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    // Ctrl+Home has put the caret at 0, and the search has to start there and not where the last
    // one ended. The match at 0 with its six letters leaves the search start at 6.
    QTest::keyClick(view, Qt::Key_F3);
    QCOMPARE(view->selectionStart(), 0);
    QCOMPARE(form_->searchStart, 6);
    QCOMPARE(boxes_->boxes.size(), 1);
    // Collects the key codes the view reported. A count of 0 would mean that a menu shortcut had
    // swallowed the key, a count of 2 that the key was handled twice.
    QList<int> keys;
    for (const QList<QVariant>& down : keyDowns) keys << down.at(0).toInt();
    QCOMPARE(keys.count(Qt::Key_A), 1);
    QCOMPARE(keys.count(Qt::Key_F3), 1);
  }

  void fullReportChangesTheReport() {
    showForm();
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    const QStringList report = TextsOf(*form_->RichEdit1);
    QSignalSpy shown(form_.get(), &TForm2::reportShown);

    // The texts are compared directly after the trigger, without waiting, so the report has to be
    // rebuilt within the call.
    action("actionFullReport")->trigger();
    const QStringList full = TextsOf(*form_->RichEdit1);
    QVERIFY(full.size() > report.size());
    QCOMPARE(full.mid(0, report.size()), report);  // the blocks beyond the report come after it
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), pePath_);
    QVERIFY(ViewerSettings().fullReport());

    // The second trigger must bring back the very same lines, so nothing of the longer report may
    // stay behind, and the setting goes back as well.
    action("actionFullReport")->trigger();
    QCOMPARE(TextsOf(*form_->RichEdit1), report);
    QCOMPARE(shown.size(), 2);
    QVERIFY(!ViewerSettings().fullReport());
  }

  // After each open the status bar names what made the file, found off the window's thread; the
  // title stays the file's. A file with nothing known for sure, and Close, leave it empty.
  void statusBarNamesWhatMadeTheFile() {
    vantrel::testing::PeBuilder builder(vantrel::testing::Layout::Pe32);
    builder.optionalHeader().addressOfEntryPoint = 0x6000;
    builder.section({.name = "UPX0", .characteristics = 0xE0000080, .virtualSize = 0x5000, .sizeOfRawData = 0});
    builder.section("UPX1", 0xE0000040, std::vector<std::uint8_t>(0x200, 0x90));
    std::vector<std::uint8_t> packed = builder.build().bytes;
    const std::string header("3.96\0UPX!", 9);
    std::copy(header.begin(), header.end(), packed.begin() + 0x1E0);
    const QString packedPath = dir_->filePath("packed.exe");
    WriteFile(packedPath, BytesOf(packed));

    showForm();
    auto* status = form_->findChild<QLabel*>("identificationStatus");
    QVERIFY(status);
    form_->WMDropFiles({QUrl::fromLocalFile(packedPath)});
    QTRY_COMPARE(status->text(), QString("UPX 3.96 (packed)"));
    QCOMPARE(form_->windowTitle(), kCaption + " : " + packedPath);

    action("actionClose")->trigger();
    QCOMPARE(status->text(), QString());
    form_->WMDropFiles({QUrl::fromLocalFile(textPath_)});
    QTest::qWait(50);
    QCOMPARE(status->text(), QString());
  }

  // Saved as text, the report is byte for byte what vantrel-report prints for the same file.
  void savedTextIsTheCommandLineReport_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fullReport");
    QTest::addColumn<QString>("box");  // the box the analysis shows, if any
    QTest::newRow("PE file") << "app.exe" << false << QString();
    QTest::newRow("PE file, full report") << "app.exe" << true << QString();
    QTest::newRow("not a PE file") << "notes.txt" << false << QString();
    QTest::newRow("cut PE file") << "cut.exe" << true << "Analysis Error";
  }
  void savedTextIsTheCommandLineReport() {
    QFETCH(QString, file);
    QFETCH(bool, fullReport);
    QFETCH(QString, box);
    // The first 0x200 bytes of the image, enough to be taken for a PE file and too few to be
    // analysed to the end.
    WriteFile(dir_->filePath("cut.exe"), peImage_.left(0x200));
    showForm();
    // Switched on before the file is dropped, so that the file is analysed once, as a full report
    // from the start.
    if (fullReport) action("actionFullReport")->trigger();
    form_->WMDropFiles({QUrl::fromLocalFile(dir_->filePath(file))});
    QCOMPARE(boxes_->boxes.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty()) QCOMPARE(boxes_->boxes[0].text, box);
    // The whole-file facts of a Full Report come from a worker, with no second box.
    QTRY_VERIFY(!form_->fullReportPending());
    QCOMPARE(boxes_->boxes.size(), box.isEmpty() ? 0 : 1);

    const QString saved = saveThroughTheDialog("report.txt", false);
    // The first argument is the program's own name, as a program expects it. "--all" is then the
    // counterpart of Full Report.
    std::vector<std::string> args{VANTREL_REPORT_BINARY};
    if (fullReport) args.push_back("--all");
    args.push_back(dir_->filePath(file).toStdString());
    const vantrel::testing::ProcessResult expected = vantrel::testing::RunProcess(VANTREL_REPORT_BINARY, args);
    // The command line tells by its exit status what the window tells by a box: 1 for the cut
    // file, and 0 for the text file too, which is no error.
    QCOMPARE(expected.exitStatus, box.isEmpty() ? 0 : 1);
    QCOMPARE(ReadFile(saved), QByteArray::fromStdString(expected.out));
  }

  // The suffix typed decides the format; without one, the chosen filter does.
  void saveFormatFollowsSuffixOrFilter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("htmlFilter");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("html");
    QTest::newRow("html suffix, text filter") << "r.html" << false << "r.html" << true;
    // The suffix is recognised in capitals too, and the name is kept as it was typed.
    QTest::newRow("htm suffix, text filter") << "r.HTM" << false << "r.HTM" << true;
    QTest::newRow("txt suffix, html filter") << "r.txt" << true << "r.txt" << false;
    // Without a suffix the filter does two things: it picks the format and adds its suffix, so "r"
    // is written as "r.html" here and as "r.txt" in the next row.
    QTest::newRow("no suffix, html filter") << "r" << true << "r.html" << true;
    QTest::newRow("no suffix, text filter") << "r" << false << "r.txt" << false;
  }
  void saveFormatFollowsSuffixOrFilter() {
    QFETCH(QString, typed);
    QFETCH(bool, htmlFilter);
    QFETCH(QString, written);
    QFETCH(bool, html);
    showForm();
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    QCOMPARE(saveThroughTheDialog(typed, htmlFilter), dir_->filePath(written));
    QCOMPARE(ReadFile(dir_->filePath(written)).startsWith("<!DOCTYPE html>"), html);
  }

  void savedHtmlHoldsTheColours() {
    // The name holds the three characters that HTML reserves, and the path is printed in the
    // report's first line.
    const QString odd = dir_->filePath("a&b<c>.exe");
    WriteFile(odd, peImage_);
    showForm();
    form_->WMDropFiles({QUrl::fromLocalFile(odd)});
    const QString page = QString::fromUtf8(ReadFile(saveThroughTheDialog("report.html", true)));
    // The first line takes the highlight colour of the running palette, which differs between
    // themes, so it is looked up. The other two colours are fixed in the report.
    const QString highlight = QGuiApplication::palette().color(QPalette::Highlight).name();
    const QString escapedPath = odd.toHtmlEscaped();
    QVERIFY(page.contains("<meta charset=\"utf-8\">"));
    QVERIFY2(page.contains("<pre><span style=\"color:" + highlight + "\">Full Path : " + escapedPath + "</span>\n"),
             qPrintable(page.left(600)));
    QVERIFY(page.contains("<span style=\"color:#bfcddb\">[ IMAGE_FILE_HEADER ]</span>\n"));
    QVERIFY(page.contains("<span style=\"color:#008000\">TimeDateStamp "));
    QVERIFY(!page.contains("a&b<c>"));
    // As many spans are closed as are opened, which would fail if a coloured line were left open.
    QCOMPARE(page.count("<span"), page.count("</span>"));
  }

  void saveErrorShowsTheReason() {
    showForm();
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    QString reason;
    // The reason is in the box's informative text, so it is read while the box is still the active
    // modal widget.
    boxes_->onBox = [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) reason = box->informativeText();
    };
    // An absolute path is typed, into a folder that does not exist, so the file cannot be created
    // whatever folder the dialog shows.
    saveThroughTheDialog(dir_->filePath("no such folder/r.txt"), false);
    QCOMPARE(boxes_->boxes.size(), 1);
    QCOMPARE(boxes_->boxes[0].text, QString("Save Error"));
    QCOMPARE(boxes_->boxes[0].icon, QMessageBox::Warning);
    QVERIFY(!reason.isEmpty());
  }

  // The bar tells each change of the shown file once it happened; nothing reloads until asked.
  void changedOnDiskBarOffersReload() {
    showForm();
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    auto* bar = form_->findChild<ChangedOnDiskBar*>("changedOnDiskBar");
    QVERIFY(bar);
    const QStringList report = TextsOf(*form_->RichEdit1);
    // A notice would come through the event loop, so it is given 100 ms to arrive; a check made at
    // once would prove nothing.
    QTest::qWait(100);
    QVERIFY(!bar->isVisible());  // reading the file is no change

    WriteFile(pePath_, "rewritten");
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(bar->message(), QString("The file has changed on disk."));
    // The bar is only a notice: the old report stays until the user asks for the new one.
    QCOMPARE(TextsOf(*form_->RichEdit1), report);
    QTest::mouseClick(bar->findChild<QPushButton*>("changedOnDiskReload"), Qt::LeftButton);
    QVERIFY(!bar->isVisible());
    QCOMPARE(TextsOf(*form_->RichEdit1), QStringList({"NO PE File", ""}));

    // Saved the way editors save: a new file renamed over the old one.
    WriteFile(dir_->filePath("app.exe.new"), peImage_);
    // QFile::rename does not replace an existing file, so the old one is removed first. For a
    // moment the path names nothing, and the window must still end up showing the bar.
    QVERIFY(QFile::remove(pePath_));
    QVERIFY(QFile::rename(dir_->filePath("app.exe.new"), pePath_));
    QTRY_VERIFY(bar->isVisible());
    action("actionReload")->trigger();
    QVERIFY(!bar->isVisible());
    QCOMPARE(TextsOf(*form_->RichEdit1), report);

    // The file watched at first was removed, so this change is seen only if the watch was set
    // again on the path after the reload.
    WriteFile(pePath_, "again");  // the new file is watched too
    QTRY_VERIFY(bar->isVisible());
    // Closing the bar hides this notice but not later ones: the removal that follows has to bring
    // it back with another message.
    QTest::mouseClick(bar->findChild<QToolButton*>("changedOnDiskClose"), Qt::LeftButton);
    QVERIFY(!bar->isVisible());
    QVERIFY(QFile::remove(pePath_));
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(bar->message(), QString("The file has been removed from disk."));
    QCOMPARE(TextsOf(*form_->RichEdit1), report);
    QCOMPARE(boxes_->boxes.size(), 0);
  }

  void recentFiles() {
    showForm();
    form_->WMDropFiles({QUrl::fromLocalFile(textPath_)});
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    form_->WMDropFiles({QUrl::fromLocalFile(textPath_)});
    form_->WMDropFiles({QUrl::fromLocalFile(dir_->filePath("missing.exe"))});  // never shown: not kept
    QCOMPARE(boxes_->boxes.size(), 1);
    // The text file was opened twice but is listed once, in front because it was the last one
    // shown.
    QCOMPARE(ViewerSettings().recentFiles(), QStringList({textPath_, pePath_}));

    showForm();  // the next run
    // The entry of a file that is gone stays in the list and is disabled, so the file can be used
    // again if it comes back.
    QVERIFY(QFile::remove(textPath_));
    recentMenu()->refresh();
    QAction* missing = recentMenu()->findChild<QAction*>("recentFile0");
    QAction* present = recentMenu()->findChild<QAction*>("recentFile1");
    QVERIFY(missing && present);
    QVERIFY(!missing->isEnabled());
    QVERIFY(present->isEnabled());
    QSignalSpy shown(form_.get(), &TForm2::reportShown);
    present->trigger();
    // Choosing an entry opens its file a little later, from the event loop, unlike the direct
    // calls of WMDropFiles above.
    QVERIFY(shown.wait());
    QCOMPARE(shown.at(0).at(0).toString(), pePath_);
    QCOMPARE(ViewerSettings().recentFiles(), QStringList({pePath_, textPath_}));

    recentMenu()->refresh();
    recentMenu()->findChild<QAction*>("actionClearRecent")->trigger();
    QCOMPARE(ViewerSettings().recentFiles(), QStringList());
    // The settings are empty at once, but the entries in the menu may go later, so this is
    // retried.
    QTRY_VERIFY(!recentMenu()->findChild<QAction*>("recentFile0"));
  }

  void recentFileListRules_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QStringList>("expected");
    QStringList eleven;
    for (int i = 0; i < 11; ++i) eleven << QString("/f%1").arg(i);
    QTest::newRow("first") << QStringList() << "/a" << QStringList{"/a"};
    QTest::newRow("again moves to the front") << QStringList{"/a", "/b", "/c"} << "/c"
                                              << QStringList{"/c", "/a", "/b"};
    // The new path and the first nine old ones make ten, so the last two of the eleven drop out.
    QTest::newRow("at most ten") << eleven << "/new" << (QStringList{"/new"} + eleven.mid(0, 9));
    // The rules also apply to what is already in the list: the empty and the relative path go as
    // soon as a file is added.
    QTest::newRow("no empty or relative paths") << QStringList{"", "rel/x", "/b"} << "/a"
                                                << QStringList{"/a", "/b"};
  }
  void recentFileListRules() {
    QFETCH(QStringList, files);
    QFETCH(QString, added);
    QFETCH(QStringList, expected);
    QCOMPARE(WithRecentFile(files, added), expected);
  }

  void helpBoxes() {
    showForm();
    action("actionAbout")->trigger();
    QCOMPARE(boxes_->boxes.size(), 1);
    const QString about = boxes_->boxes[0].text;
    // The version of Qt is the one the program runs with, as qVersion reports it, so the expected
    // text follows the installed library.
    for (const QString& part : {QString("Vantrel ") + kVersion, QString("Copyright 2026 The Vantrel Authors"),
                                QString("Apache-2.0"), QString("Qt %1 (LGPL-3.0)").arg(qVersion()),
                                QString("OpenSSL (Apache-2.0)"), QString("RapidJSON (MIT)")})
      QVERIFY2(about.contains(part), qPrintable(part));
    action("actionAboutQt")->trigger();
    QCOMPARE(boxes_->boxes.size(), 2);
    QCOMPARE(boxes_->boxes[1].caption, QString("About Qt"));
  }

  // The docks' View entries go between Full Report and the zoom.
  void viewMenuKeepsAPlaceForTheDocks() {
    showForm();
    QAction dock("Outline");
    // The new entry goes in front of the anchor, which marks the place. The action lives on the
    // stack and takes itself out of the menu when the test ends, before the window goes.
    form_->viewMenu()->insertAction(form_->dockActionsAnchor(), &dock);
    const QList<QAction*> entries = form_->viewMenu()->actions();
    const qsizetype at = entries.indexOf(&dock);
    QVERIFY(at > entries.indexOf(action("actionFullReport")));
    QVERIFY(at < entries.indexOf(action("actionZoomIn")));
  }

  void showReportLineMovesTheCaretAndSearchStart_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("shownLine");
    QTest::newRow("middle") << 20 << 20;
    QTest::newRow("first") << 0 << 0;
    // The hundred lines have the numbers 0 to 99, and the empty line after the last break is 100.
    // A number beyond the end is brought back to that one.
    QTest::newRow("past the end") << 500 << 100;
  }
  void showReportLineMovesTheCaretAndSearchStart() {
    QFETCH(int, line);
    QFETCH(int, shownLine);
    showForm();
    QStringList lines;
    for (int i = 0; i < 100; ++i) lines << QString("line %1").arg(i);
    showReport(lines);
    ReportView* view = form_->RichEdit1;
    form_->showReportLine(line);
    const int start = view->lines().lineStart(shownLine);
    QCOMPARE(view->caretPosition(), start);
    QCOMPARE(view->selectionLength(), 0);
    QCOMPARE(form_->searchStart, start);
    // The line comes to the top only as far as the text can scroll; near the end the scroll bar's
    // maximum is the first line shown.
    QCOMPARE(view->firstVisibleLine(), std::min(shownLine, view->verticalScrollBar()->maximum()));
    QCOMPARE(form_->focusWidget(), static_cast<QWidget*>(view));
    form_->FindDialog1->findChild<QLineEdit*>("findText")->setText("line");
    // The line past the end is empty and nothing follows it, so there is nothing to find.
    // Elsewhere the search must find the word at the very place where the caret stands.
    if (shownLine < 100) {
      form_->FindDialog1Find();
      QCOMPARE(view->selectionStart(), start);
    }
  }

  // A click on an outline row puts its report line at the top of the view with the caret and the
  // search start at its beginning, so that Find Next goes on from there; a row the filter kept
  // leads to its own line, not to the one at its place in the unfiltered tree.
  void outlineRowsJumpToTheirReportLines() {
    showForm();
    action("actionFullReport")->trigger();  // blocks after the exports, so that their lines scroll to the top
    dropAndWaitForTheOutline(pePath_);
    QTreeView* tree = outlineTree();
    ReportView* view = form_->RichEdit1;

    // Starts from the bottom, so that the jump has to scroll and cannot pass because the line was
    // already in place.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    const int section = clickOutlineRow(OutlineRow(*tree->model(), "IMAGE_SECTION_HEADER", ".idata"));
    QCOMPARE(std::string(view->lines().bytes(section)), SectionHeaderLine(3, ".idata"));
    expectShownAtTheTop(section);
    // From the clicked line on, not from the first section header above it.
    form_->FindDialog1->findChild<QLineEdit*>("findText")->setText("Sction Name");
    QTest::keyClick(view, Qt::Key_F3);
    // The match lies three characters into the line, behind the two places of the section's number
    // and a blank. A search from the text's beginning would have stopped at section 1.
    QCOMPARE(view->selectionStart(), view->lines().lineStart(section) + 3);
    QCOMPARE(boxes_->boxes.size(), 0);

    // Typed in small letters, "alph" still has to keep "Alpha"; of all groups and rows just that
    // one and its group remain.
    QTest::keyClicks(form_->findChild<QLineEdit*>("outlineFilter"), "alph");
    QCOMPARE(tree->model()->rowCount(), 1);
    const QModelIndex match = OutlineRow(*tree->model(), "Export Table", "Alpha");
    QVERIFY(match.isValid());
    QCOMPARE(tree->model()->rowCount(match.parent()), 1);
    // Now the view starts at the top, so this jump has to go downwards, the other way from the
    // first.
    view->ScrollToTop();
    const int exported = clickOutlineRow(match);
    QVERIFY(std::string(view->lines().bytes(exported)).ends_with("Alpha"));
    QVERIFY(exported > section);
    expectShownAtTheTop(exported);
  }

  // The map is computed once the report is shown; a click on a section's region shows the
  // section's header line.
  void fileMapClickShowsTheSectionHeader() {
    showForm();
    action("actionFileMap")->trigger();
    FileMapDock* dock = form_->fileMapDock();
    QVERIFY(dock->isVisible());
    // Made before the file is dropped, so that it hears of the layout whenever the map is done.
    QSignalSpy ready(dock, &FileMapDock::layoutReady);
    dropAndWaitForTheOutline(pePath_);
    QVERIFY(ready.wait());
    const FileLayout* layout = dock->view()->fileLayout();
    QVERIFY(layout);
    QCOMPARE(layout->fileSize, std::uint64_t(peImage_.size()));

    // The last section on the map, so that a jump to the first header would be caught.
    const FileRegion* last = nullptr;
    // Picks the region with the highest section number. The pointer refers into the view's own
    // layout and holds as long as the map keeps that layout.
    for (const FileRegion& region : layout->regions)
      if (region.kind == FileRegion::Kind::Section && (!last || region.section > last->section)) last = &region;
    QVERIFY(last && last->section > 1);
    // The middle of the region is used because a point near its edge could be drawn as part of its
    // neighbour.
    const QPoint point = dock->view()->pointAt(last->offset + last->size / 2);
    // Compares addresses, not contents: the view must give back this very region for the point
    // that is about to be clicked.
    QCOMPARE(dock->view()->regionAt(point), last);
    ReportView* view = form_->RichEdit1;
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    QTest::mouseClick(dock->view(), Qt::LeftButton, {}, point);
    const int line = view->lines().lineAt(view->caretPosition());
    QCOMPARE(std::string(view->lines().bytes(line)), SectionHeaderLine(last->section, last->name));
    expectShownAtTheTop(line);
  }

  // With the Full Report's whole-file facts, the map's tooltips give a section's and the
  // overlay's hashes; without them, none.
  void fileMapTooltipsGiveTheRegionsHashes() {
    QByteArray bytes = peImage_;
    QByteArray overlay;
    for (int at = 0; at < 300; ++at) overlay.append(static_cast<char>(at * 7 + 3));
    bytes.append(overlay);
    const QString path = dir_->filePath("overlaid.exe");
    WriteFile(path, bytes);
    showForm();
    action("actionFileMap")->trigger();
    FileMapDock* dock = form_->fileMapDock();
    QSignalSpy ready(dock, &FileMapDock::layoutReady);
    action("actionFullReport")->trigger();
    dropAndWaitForTheOutline(path);
    QTRY_VERIFY(!form_->fullReportPending());
    QTRY_VERIFY(ready.size() > 0);
    const FileLayout* layout = dock->view()->fileLayout();
    QVERIFY(layout);
    const FileRegion* section = nullptr;
    const FileRegion* tail = nullptr;
    for (const FileRegion& region : layout->regions) {
      if (region.kind == FileRegion::Kind::Section && !section && region.size > 0) section = &region;
      if (region.kind == FileRegion::Kind::Overlay) tail = &region;
    }
    QVERIFY(section && tail);
    const auto md5 = [](const QByteArray& data) {
      return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    };
    const auto sha256 = [](const QByteArray& data) {
      return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    };
    const QByteArray sectionBytes = bytes.mid(static_cast<qsizetype>(section->offset), static_cast<qsizetype>(section->size));
    const QString sectionTip = dock->view()->toolTipAt(dock->view()->pointAt(section->offset + section->size / 2));
    QVERIFY2(sectionTip.contains("MD5 " + md5(sectionBytes)), qPrintable(sectionTip));
    QVERIFY(sectionTip.contains("SHA-256 " + sha256(sectionBytes)));
    QVERIFY(!sectionTip.contains("Entropy of the overlay"));
    const QString overlayTip = dock->view()->toolTipAt(dock->view()->pointAt(tail->offset + tail->size / 2));
    QVERIFY2(overlayTip.contains("MD5 " + md5(overlay)), qPrintable(overlayTip));
    QVERIFY(overlayTip.contains("SHA-256 " + sha256(overlay)));
    QVERIFY(overlayTip.contains("Entropy of the overlay "));

    action("actionFullReport")->trigger();
    QVERIFY(!dock->view()->toolTipAt(dock->view()->pointAt(tail->offset + tail->size / 2)).contains("MD5"));
  }

  // A hidden map costs nothing: it is computed when it is shown, and only once for a file.
  void hiddenFileMapWaitsUntilShown() {
    showForm();
    FileMapDock* dock = form_->fileMapDock();
    QVERIFY(!dock->isVisible());
    QVERIFY(!action("actionFileMap")->isChecked());
    QSignalSpy ready(dock, &FileMapDock::layoutReady);
    dropAndWaitForTheOutline(pePath_);
    // Gives a computation that should not happen the time to show itself; the spy would then hold
    // a signal.
    QTest::qWait(100);
    QCOMPARE(ready.size(), 0);
    QVERIFY(!dock->view()->fileLayout());
    QCOMPARE(dock->view()->message(), QString("No file"));

    action("actionFileMap")->trigger();
    QVERIFY(ready.wait());
    QVERIFY(dock->view()->fileLayout());
    action("actionFileMap")->trigger();
    QVERIFY(!dock->isVisible());
    action("actionFileMap")->trigger();
    QTest::qWait(100);
    // Still the one signal from the first showing: hiding and showing again uses the layout that
    // is already there.
    QCOMPARE(ready.size(), 1);
    QVERIFY(dock->view()->fileLayout());
  }

  // Reload outlines and maps the file as it is now; Close empties both.
  void closeAndReloadUpdateTheDocks() {
    showForm();
    action("actionFileMap")->trigger();
    FileMapDock* dock = form_->fileMapDock();
    QSignalSpy ready(dock, &FileMapDock::layoutReady);
    dropAndWaitForTheOutline(pePath_);
    QVERIFY(ready.wait());

    // The new image has a single section filled with code and no .idata, so anything left over
    // from the old file shows up in the checks below.
    vantrel::testing::PeBuilder oneSection(vantrel::testing::Layout::Pe32);
    oneSection.section(".text", 0x60000020, std::vector<std::uint8_t>(0x300, 0x90));
    const QByteArray rewritten = BytesOf(oneSection.build().bytes);
    WriteFile(pePath_, rewritten);
    // The outline already has rows from the first file, so waiting for rows would end at once. The
    // reset of the model tells that the new ones have been put in.
    QSignalSpy reset(outlineTree()->model(), &QAbstractItemModel::modelReset);
    action("actionReload")->trigger();
    QVERIFY(ready.wait());
    QTRY_VERIFY(!reset.isEmpty());
    QCOMPARE(dock->view()->fileLayout()->fileSize, std::uint64_t(rewritten.size()));
    int sections = 0;
    for (const FileRegion& region : dock->view()->fileLayout()->regions)
      sections += region.kind == FileRegion::Kind::Section;
    QCOMPARE(sections, 1);
    QVERIFY(OutlineRow(*outlineTree()->model(), "IMAGE_SECTION_HEADER", ".text").isValid());
    QVERIFY(!OutlineRow(*outlineTree()->model(), "IMAGE_SECTION_HEADER", ".idata").isValid());
    // Sections are counted from 1 here, and -1 means that the outline has no line for that number.
    // The new file has just one section.
    QCOMPARE(form_->outlineDock()->sectionLine(2), -1);

    action("actionClose")->trigger();
    QTRY_COMPARE(outlineTree()->model()->rowCount(), 0);
    QCOMPARE(form_->outlineDock()->sectionLine(1), -1);
    QVERIFY(!dock->view()->fileLayout());
    QVERIFY(!dock->ready());
    QCOMPARE(dock->view()->message(), QString("No file"));
    QTest::qWait(100);
    // One layout for the opening and one for the reload; Close empties the map without computing
    // anything.
    QCOMPARE(ready.size(), 2);
  }

  // The View menu shows and hides the docks; the window keeps what was shown for its next run.
  void dockTogglesLastAcrossRuns_data() {
    QTest::addColumn<bool>("outline");
    QTest::addColumn<bool>("fileMap");
    QTest::addColumn<bool>("differences");
    QTest::newRow("map instead of outline") << false << true << false;
    QTest::newRow("all") << true << true << true;
    QTest::newRow("none") << false << false << false;
    QTest::newRow("differences alone") << false << false << true;
  }
  void dockTogglesLastAcrossRuns() {
    QFETCH(bool, outline);
    QFETCH(bool, fileMap);
    QFETCH(bool, differences);
    showForm();
    QVERIFY(form_->outlineDock()->isVisible());  // a first start
    QVERIFY(!form_->fileMapDock()->isVisible());
    QVERIFY(!form_->compareDock()->isVisible());
    // The actions toggle, so each is triggered only where the wanted state differs from a first
    // start, in which the outline is shown and the other two are hidden.
    if (!outline) action("actionOutline")->trigger();
    if (fileMap) action("actionFileMap")->trigger();
    if (differences) action("actionDifferences")->trigger();
    QCOMPARE(form_->outlineDock()->isVisible(), outline);
    QCOMPARE(form_->fileMapDock()->isVisible(), fileMap);
    QCOMPARE(form_->compareDock()->isVisible(), differences);
    // The window is closed as a user would close it before the next one is made, and the docks'
    // state has to be kept by then.
    QVERIFY(form_->close());

    showForm();
    QCOMPARE(form_->outlineDock()->isVisible(), outline);
    QCOMPARE(form_->fileMapDock()->isVisible(), fileMap);
    QCOMPARE(form_->compareDock()->isVisible(), differences);
    // The menu's check marks must agree with the restored docks, or the next trigger would seem to
    // do the opposite.
    QCOMPARE(action("actionOutline")->isChecked(), outline);
    QCOMPARE(action("actionFileMap")->isChecked(), fileMap);
    QCOMPARE(action("actionDifferences")->isChecked(), differences);
  }

 private:
  // Looked up on each call, since showForm replaces the window and its tree with it.
  QTreeView* outlineTree() { return form_->outlineDock()->findChild<QTreeView*>("outlineTree"); }

  // Sends a real drop to the view. The report is shown after the drop has been accepted, so the
  // signal is waited for, and the outline follows later still. The last wait tells something only
  // if the outline was empty before; with rows from an earlier file it would end at once.
  void dropAndWaitForTheOutline(const QString& path) {
    QSignalSpy shown(form_.get(), &TForm2::reportShown);
    QVERIFY(Drop(form_->RichEdit1, {QUrl::fromLocalFile(path)}));
    QVERIFY(shown.wait());
    QTRY_VERIFY(outlineTree()->model()->rowCount() > 0);
  }

  // Clicks the row as the user does, its group opened first; returns the line the row stands for.
  int clickOutlineRow(const QModelIndex& index) {
    // With an invalid index nothing is clicked and -1 is returned, so the caller's comparison of
    // the line fails.
    if (!index.isValid()) return -1;
    QTreeView* tree = outlineTree();
    // A row in a closed group has no rectangle, and one scrolled out of sight lies outside the
    // viewport. Both steps come before the click, which otherwise would miss the row.
    tree->expand(index.parent());
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    return index.data(OutlineModel::kLineRole).toInt();
  }

  // As far down as the view scrolls, line is the first one shown; the caret and the search start
  // are at its start and the view has the focus.
  void expectShownAtTheTop(int line) {
    // Checks the whole result of a jump at once, for the outline and the map alike. Call it after
    // the click and before anything else moves the caret.
    ReportView* view = form_->RichEdit1;
    const int start = view->lines().lineStart(line);
    QCOMPARE(view->caretPosition(), start);
    QCOMPARE(view->selectionLength(), 0);
    QCOMPARE(form_->searchStart, start);
    QCOMPARE(view->firstVisibleLine(), std::min(line, view->verticalScrollBar()->maximum()));
    QCOMPARE(form_->focusWidget(), static_cast<QWidget*>(view));
  }

  void showForm() {
    // The old window is destroyed before the new one is made. With the assignment alone the new
    // window would be built first and would read the settings before the old one was done with
    // them.
    form_.reset();
    form_ = std::make_unique<TForm2>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }

  QAction* action(const QString& name) {
    // A missing action ends the whole run with its name, so callers can use the result without a
    // check for null.
    auto* found = form_->findChild<QAction*>(name);
    if (!found) qFatal("no action %s", qPrintable(name));
    return found;
  }

  RecentFilesMenu* recentMenu() { return form_->findChild<RecentFilesMenu*>("recentMenu"); }

  // Fills the view directly, without a file or an analysis, so that tests of searching and
  // scrolling know each line and its position.
  void showReport(const QStringList& lines) {
    ReportView* view = form_->RichEdit1;
    view->Clear();
    for (const QString& line : lines) view->AddLine(line.toStdString());
    view->ScrollToTop();
  }

  // Save Report As, with a name typed into the dialog and a filter chosen; returns the path the
  // dialog settled on.
  QString saveThroughTheDialog(const QString& typed, bool htmlFilter) {
    action("actionSaveAs")->trigger();
    auto* dialog = form_->findChild<QFileDialog*>("saveDialog");
    if (!dialog || !dialog->isVisible()) return QString();
    // Sets the folder for plain names such as "r.txt"; a typed absolute path does not depend on
    // it.
    dialog->setDirectory(dir_->path());
    // This is the name Qt gives the filter box in its own dialog, so the helper works with that
    // dialog and not with one of the desktop's.
    auto* filters = dialog->findChild<QComboBox*>("fileTypeCombo");
    if (!filters) return QString();
    // Picked as the user picks it, so that the dialog hears of it.
    if (filters->currentIndex() != (htmlFilter ? 1 : 0))
      QTest::keyClick(filters, htmlFilter ? Qt::Key_Down : Qt::Key_Up);
    // Gives up with an empty path if the key did not change the filter, since the test would
    // otherwise save in the wrong format and blame the window.
    if (filters->currentIndex() != (htmlFilter ? 1 : 0)) return QString();
    dialog->selectFile(typed);
    QString chosen;
    // Connected before accept, which sends the signal while it runs, so chosen is set when the
    // call returns. It stays empty if the dialog refuses the name.
    connect(dialog, &QFileDialog::fileSelected, this, [&](const QString& path) { chosen = path; });
    static_cast<QDialog*>(dialog)->accept();  // as the Open or Save button does
    return chosen;
  }

  std::unique_ptr<QTemporaryDir> dir_;
  QString settingsFolder_;
  QString pePath_;
  QString textPath_;
  QByteArray peImage_;
  std::unique_ptr<TForm2> form_;
  std::unique_ptr<BoxCatcher> boxes_;
};

// The class is known in this source alone, so the test program gets it as a plain QObject, which
// the caller then owns.
std::unique_ptr<QObject> vantrel::testing::NewMainWindowTests() { return std::make_unique<MainWindowTests>(); }

#include "main_window_tests.moc"
