// SPDX-License-Identifier: Apache-2.0
// The window as an analyst uses it day to day: the Full Report's whole-file facts from a worker,
// zoom and Reload that keep the reader's place, the imported functions in the outline, what the
// status bar says after an Analysis Error, and the keyboard around the outline.

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "analysis_stop_message.h"
#include "box_catcher.h"
#include "compare_dock.h"
#include "file_map_dock.h"
#include "main_window.h"
#include "outline_dock.h"
#include "outline_model.h"
#include "pe_builder.h"
#include "report_view.h"
#include "rich_fixture.h"
#include "run_process.h"
#include "window_test_files.h"
#include "window_tests.h"
#include "time_stamp_lines.h"
#include "window_title.h"

using namespace vantrel;
using vantrel::testing::BoxCatcher;
using vantrel::testing::TextsOf;
using vantrel::testing::WriteFile;

namespace {

QByteArray BytesOf(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray RichImage() { return BytesOf(vantrel::testing::RichFixture(vantrel::testing::Layout::Pe32).build().bytes); }

// The same image with more sections: every line from the section table on moves down.
QByteArray RichImageWithMoreSections() {
  vantrel::testing::PeBuilder builder = vantrel::testing::RichFixture(vantrel::testing::Layout::Pe32);
  builder.section(".extra1", 0x40000040, std::vector<std::uint8_t>(0x20, 1));
  builder.section(".extra2", 0x40000040, std::vector<std::uint8_t>(0x20, 2));
  return BytesOf(builder.build().bytes);
}

int LineStartingWith(const ReportView& view, const std::string& prefix, int from = 0) {
  for (int line = from; line < view.lines().lineCount(); ++line)
    if (std::string(view.lines().bytes(line)).starts_with(prefix)) return line;
  return -1;
}

}  // namespace

class EverydayTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { vantrel::testing::QuietPlatformChatter(); }
  void cleanupTestCase() { vantrel::testing::RestoreMessageHandler(); }
  void init() {
    SetApplicationTitle(QStringLiteral("Vantrel"));
    vantrel::testing::UseFreshSettings();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    pePath_ = dir_->filePath("app.exe");
    WriteFile(pePath_, RichImage());
    boxes_ = std::make_unique<BoxCatcher>();
    form_ = std::make_unique<TForm2>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    form_.reset();
    boxes_.reset();
    vantrel::testing::UseFreshSettings();
  }

  // A first start: the window at its first size and place, the outline beside the report in at
  // most a quarter of its width, so that the header lines are read without scrolling; the other
  // docks hidden.
  void firstStartLeavesTheReportTheWidth() {
    QCOMPARE(form_->size(), QSize(662, 525));
    QVERIFY(form_->outlineDock()->isVisible());
    QTRY_VERIFY2(form_->outlineDock()->width() > 0 && form_->outlineDock()->width() <= 662 / 4,
                 qPrintable(QString::number(form_->outlineDock()->width())));
    QVERIFY(!form_->fileMapDock()->isVisible());
    QVERIFY(!form_->compareDock()->isVisible());
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    ReportView* view = form_->RichEdit1;
    const int headerEnd = LineStartingWith(*view, "[ IMAGE_SECTION_HEADER ]");
    int widest = 0;
    for (int line = 0; line < headerEnd; ++line)
      if (!std::string(view->lines().bytes(line)).starts_with("Full Path")) widest = std::max(widest, view->lines().lineLength(line));
    QVERIFY2(widest * view->characterWidth() < view->viewport()->width(),
             qPrintable(QString("%1 columns in %2 px").arg(widest).arg(view->viewport()->width())));
  }

  // Full Report shows the report at once without the whole-file facts, with a progress bar; the
  // worker's report then takes its place where the reader is, and equals the command line's.
  void fullReportCompletesFromAWorker() {
    action("actionFullReport")->trigger();
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    ReportView* view = form_->RichEdit1;
    QVERIFY(form_->fullReportPending());
    QVERIFY(form_->findChild<QProgressBar*>("fullReportProgress")->isVisibleTo(form_.get()));
    QVERIFY(LineStartingWith(*view, "[ Anomalies ]") > 0);  // the blocks beyond, all but the facts
    QCOMPARE(LineStartingWith(*view, "MD5      : "), -1);
    const int caret = view->caretPosition();
    view->verticalScrollBar()->setValue(7);

    QSignalSpy completed(form_.get(), &TForm2::reportCompleted);
    QVERIFY(completed.wait());
    QCOMPARE(completed.at(0).at(0).toString(), pePath_);
    QVERIFY(!form_->fullReportPending());
    QVERIFY(!form_->findChild<QProgressBar*>("fullReportProgress")->isVisibleTo(form_.get()));
    QVERIFY(LineStartingWith(*view, "MD5      : ") > 0);
    QCOMPARE(view->firstVisibleLine(), 7);
    QVERIFY(view->caretPosition() >= caret);
    QCOMPARE(QString::fromStdString(std::string(view->lines().bytes(0))), "Full Path : " + pePath_);
    const vantrel::testing::ProcessResult expected = vantrel::testing::RunProcess(
        VANTREL_REPORT_BINARY, {VANTREL_REPORT_BINARY, "--all", pePath_.toStdString()});
    QStringList lines = QString::fromUtf8(expected.out).split('\n');
    lines.removeLast();
    QCOMPARE(TextsOf(*view), lines);
    QCOMPARE(boxes_->boxes.size(), 0);
  }

  // A new file, Close or Full Report turned off abandons the worker: its report never replaces
  // what is shown now.
  void abandonedWorkerChangesNothing_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("close") << "actionClose";
    QTest::newRow("full report off") << "actionFullReport";
    QTest::newRow("another file") << QString();
  }
  void abandonedWorkerChangesNothing() {
    QFETCH(QString, then);
    const QString other = dir_->filePath("notes.txt");
    WriteFile(other, "plain text");
    action("actionFullReport")->trigger();
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    QVERIFY(form_->fullReportPending());
    if (then.isEmpty())
      form_->WMDropFiles({QUrl::fromLocalFile(other)});
    else
      action(then)->trigger();
    const QStringList now = TextsOf(*form_->RichEdit1);
    QSignalSpy completed(form_.get(), &TForm2::reportCompleted);
    QVERIFY(!form_->fullReportPending());
    QVERIFY(!completed.wait(500));
    QCOMPARE(TextsOf(*form_->RichEdit1), now);
  }

  // Right after an open the caret is at the report's end; zoom keeps the line at the top.
  void zoomKeepsTheFirstLine_data() {
    QTest::addColumn<QString>("zoom");
    QTest::addColumn<int>("firstLine");
    QTest::newRow("in, right after the open") << "actionZoomIn" << 0;
    QTest::newRow("out, right after the open") << "actionZoomOut" << 0;
    QTest::newRow("in, further down") << "actionZoomIn" << 12;
    QTest::newRow("actual size, further down") << "actionActualSize" << 12;
  }
  void zoomKeepsTheFirstLine() {
    QFETCH(QString, zoom);
    QFETCH(int, firstLine);
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    ReportView* view = form_->RichEdit1;
    QCOMPARE(view->caretPosition(), view->lines().length());
    if (firstLine != 0) {
      action("actionZoomIn")->trigger();
      view->verticalScrollBar()->setValue(firstLine);
    }
    action(zoom)->trigger();
    QCOMPARE(view->firstVisibleLine(), firstLine);
  }

  // Reload finds the line at the top again by its field when the lines moved, and the outline
  // keeps the groups and libraries that were open.
  void reloadKeepsTheReadersPlace() {
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    ReportView* view = form_->RichEdit1;
    QTreeView* tree = outlineTree();
    QTRY_VERIFY(tree->model()->rowCount() > 0);
    const QModelIndex imports = group("Import Table");
    tree->expand(imports);
    tree->expand(tree->model()->index(0, 0, imports));  // KERNEL32.dll

    const int library = LineStartingWith(*view, "USER32.dll");
    QVERIFY(library > 0);
    // Large enough a font that the line can come to the top.
    for (int i = 0; i < 4; ++i) action("actionZoomIn")->trigger();
    view->verticalScrollBar()->setValue(library);
    QCOMPARE(view->firstVisibleLine(), library);
    WriteFile(pePath_, RichImageWithMoreSections());
    QSignalSpy reset(tree->model(), &QAbstractItemModel::modelReset);
    action("actionReload")->trigger();
    const int moved = LineStartingWith(*view, "USER32.dll");
    QVERIFY(moved > library);
    QCOMPARE(view->firstVisibleLine(), moved);
    QTRY_VERIFY(!reset.isEmpty());
    QVERIFY(tree->isExpanded(group("Import Table")));
    QVERIFY(tree->isExpanded(tree->model()->index(0, 0, group("Import Table"))));
    QVERIFY(!tree->isExpanded(group("Export Table")));
  }

  // Reload is no drop: a file gone from disk is told in the status bar, with no box, and the
  // report stays.
  void reloadOfAFileGoneSaysSo() {
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    const QStringList report = TextsOf(*form_->RichEdit1);
    QVERIFY(QFile::remove(pePath_));
    action("actionReload")->trigger();
    QCOMPARE(boxes_->boxes.size(), 0);
    QVERIFY2(form_->statusBar()->currentMessage().contains(pePath_), qPrintable(form_->statusBar()->currentMessage()));
    QCOMPARE(TextsOf(*form_->RichEdit1), report);
  }

  // Import libraries list their functions; the filter finds a function by its name, an ordinal
  // import by "#" and its ordinal, and a row leads to its report line.
  void outlineListsImportedFunctions() {
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    QTreeView* tree = outlineTree();
    QAbstractItemModel* model = tree->model();
    QTRY_VERIFY(model->rowCount() > 0);
    const QModelIndex kernel32 = model->index(0, 0, group("Import Table"));
    QCOMPARE(kernel32.data().toString(), "KERNEL32.dll");
    QStringList functions;
    for (int row = 0; row < model->rowCount(kernel32); ++row) functions << model->index(row, 0, kernel32).data().toString();
    QCOMPARE(functions, QStringList({"ExitProcess", "GetProcAddress", "#16"}));
    QCOMPARE(model->index(0, 0, kernel32).parent(), kernel32);

    QTest::keyClicks(form_->findChild<QLineEdit*>("outlineFilter"), "messagebox");
    QCOMPARE(model->rowCount(), 1);
    const QModelIndex user32 = model->index(0, 0, model->index(0, 0));
    QCOMPARE(user32.data().toString(), "USER32.dll");
    QCOMPARE(model->rowCount(user32), 1);
    const QModelIndex found = model->index(0, 0, user32);
    QCOMPARE(found.data().toString(), "MessageBoxA");
    QVERIFY(tree->isExpanded(user32));
    const int line = found.data(OutlineModel::kLineRole).toInt();
    QVERIFY(std::string(form_->RichEdit1->lines().bytes(line)).find(" MessageBoxA <IAT 0x") != std::string::npos);
  }

  // The box and the report stay as they are; the status bar says where the analysis stopped.
  // With Full Report the blocks beyond still follow, the anomalies among them.
  void analysisErrorTellsWhereItStopped() {
    const QString cut = dir_->filePath("cut.exe");
    WriteFile(cut, RichImage().left(0x200));
    action("actionFullReport")->trigger();
    form_->WMDropFiles({QUrl::fromLocalFile(cut)});
    QCOMPARE(boxes_->boxes.size(), 1);
    QCOMPARE(boxes_->boxes[0].text, QString("Analysis Error"));
    const QString message = form_->statusBar()->currentMessage();
    QVERIFY2(message.startsWith("The analysis stopped in ") && message.contains(" at offset 0x"), qPrintable(message));
    QVERIFY(LineStartingWith(*form_->RichEdit1, "[ Anomalies ]") > 0);
    QTRY_VERIFY(!form_->fullReportPending());
    QCOMPARE(boxes_->boxes.size(), 1);
    QVERIFY(LineStartingWith(*form_->RichEdit1, "[ Anomalies ]") > 0);

    form_->RichEdit1->setCapacity(400);
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    QCOMPARE(boxes_->boxes.size(), 2);
    QVERIFY2(form_->statusBar()->currentMessage().contains("capacity of 64 Mi characters"),
             qPrintable(form_->statusBar()->currentMessage()));
    QVERIFY(!form_->fullReportPending());  // a full report takes nothing more
  }

  void analysisStopMessages_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("capacity");
    QTest::addColumn<bool>("hasRead");
    QTest::addColumn<QString>("expected");
    const int error = static_cast<int>(AnalysisOutcome::Kind::AnalysisError);
    QTest::newRow("read") << error << false << true
                          << "The analysis stopped in sections at offset 0x1F8: read of 40 bytes at offset 504 leaves the file.";
    QTest::newRow("no offset") << error << false << false << "The analysis stopped in sections: read of 40 bytes at offset 504 leaves the file.";
    QTest::newRow("capacity") << error << true << false
                              << "The report reached its capacity of 64 Mi characters in sections; the analysis stopped there.";
    QTest::newRow("analysed") << static_cast<int>(AnalysisOutcome::Kind::Analysed) << false << false << QString();
  }
  void analysisStopMessages() {
    QFETCH(int, kind);
    QFETCH(bool, capacity);
    QFETCH(bool, hasRead);
    QFETCH(QString, expected);
    AnalysisOutcome outcome;
    outcome.kind = static_cast<AnalysisOutcome::Kind>(kind);
    outcome.block = "sections";
    outcome.message = "read of 40 bytes at offset 504 leaves the file";
    outcome.capacityExceeded = capacity;
    outcome.hasRead = hasRead;
    outcome.offset = 0x1F8;
    QCOMPARE(AnalysisStopMessage(outcome), expected);
  }

  // The arrow keys in the outline show each row's line in the report while the outline keeps the
  // focus; Ctrl+L goes to the filter; Alt+V and a letter reaches each dock.
  void keyboardAroundTheOutline() {
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    QTreeView* tree = outlineTree();
    QTRY_VERIFY(tree->model()->rowCount() > 0);
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    tree->setFocus();
    tree->setCurrentIndex(tree->model()->index(0, 0));
    QTest::keyClick(tree, Qt::Key_Down);
    QTest::keyClick(tree, Qt::Key_Down);
    const int line = tree->currentIndex().data(OutlineModel::kLineRole).toInt();
    QVERIFY(line > 0);
    QCOMPARE(form_->RichEdit1->firstVisibleLine(), std::min(line, form_->RichEdit1->verticalScrollBar()->maximum()));
    QCOMPARE(form_->RichEdit1->caretPosition(), form_->RichEdit1->lines().lineStart(line));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tree));

    QTest::keyClick(tree, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form_->findChild<QLineEdit*>("outlineFilter")));

    QStringList mnemonics;
    for (const char* name : {"actionFullReport", "actionOutline", "actionFileMap", "actionDifferences", "actionHex",
                             "actionStrings", "actionDisassembly", "actionZoomIn", "actionZoomOut",
                             "actionActualSize"}) {
      const QString text = action(name)->text();
      const qsizetype at = text.indexOf('&');
      QVERIFY2(at >= 0 && at + 1 < text.size(), name);
      mnemonics << text.mid(at + 1, 1).toLower();
    }
    mnemonics.removeDuplicates();
    QCOMPARE(mnemonics.size(), 10);
  }

  // A time stamp under the caret shows in UTC in the status bar; the report keeps its own form.
  void timeStampUnderTheCaretInUtc() {
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    ReportView* view = form_->RichEdit1;
    auto* label = form_->findChild<QLabel*>("timeStampLabel");
    QVERIFY(label);
    const int stamp = LineStartingWith(*view, "TimeDateStamp        : 0x");
    const int sections = LineStartingWith(*view, "NumberOfSections");
    QVERIFY(stamp > 0 && sections > 0);
    view->select(view->lines().lineStart(stamp) + 3, 0);
    QVERIFY(label->isVisibleTo(form_.get()));
    const std::string line(view->lines().bytes(stamp));
    const std::uint32_t value = std::stoul(line.substr(line.find("0x") + 2), nullptr, 16);
    QCOMPARE(label->text(),
             QDateTime::fromSecsSinceEpoch(value, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss") + " UTC");
    view->select(view->lines().lineStart(sections), 0);
    QVERIFY(!label->isVisibleTo(form_.get()));
  }

  void utcTextOfStampLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("utc");
    QTest::newRow("file header") << "TimeDateStamp        : 0x3B7D8410 Sat Aug 18 05:52:32 2001" << "2001-08-17 20:52:32 UTC";
    QTest::newRow("zero") << "TimeDateStamp      : 0x0" << "1970-01-01 00:00:00 UTC";
    QTest::newRow("largest") << "\tTimeDateStamp : 0xFFFFFFFF" << "2106-02-07 06:28:15 UTC";
    QTest::newRow("no value") << "TimeDateStamp : none" << QString();
  }
  void utcTextOfStampLines() {
    QFETCH(QString, line);
    QFETCH(QString, utc);
    QCOMPARE(UtcTextOfStampLine(line.toStdString()), utc);
  }

 private:
  QAction* action(const QString& name) {
    auto* found = form_->findChild<QAction*>(name);
    if (!found) qFatal("no action %s", qPrintable(name));
    return found;
  }
  QTreeView* outlineTree() { return form_->outlineDock()->findChild<QTreeView*>("outlineTree"); }
  QModelIndex group(const QString& title) {
    QAbstractItemModel* model = outlineTree()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, 0).data().toString().startsWith(title)) return model->index(row, 0);
    return {};
  }

  std::unique_ptr<QTemporaryDir> dir_;
  QString pePath_;
  std::unique_ptr<TForm2> form_;
  std::unique_ptr<BoxCatcher> boxes_;
};

std::unique_ptr<QObject> vantrel::testing::NewEverydayTests() { return std::make_unique<EverydayTests>(); }

#include "everyday_tests.moc"
