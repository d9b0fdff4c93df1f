// SPDX-License-Identifier: Apache-2.0
// File > Compare With and the Differences dock: the differences of two builder images by block,
// the report line a chosen difference shows, a second file that cannot be compared, and what
// Close, a new file, Reload and Full Report do to the dock.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <vector>

#include "box_catcher.h"
#include "compare_dock.h"
#include "differences_model.h"
#include "main_window.h"
#include "model_testers.h"
#include "pe_builder.h"
#include "report_view.h"
#include "window_test_files.h"
#include "window_tests.h"

using namespace vantrel;
using vantrel::testing::BoxCatcher;
using vantrel::testing::TextsOf;
using vantrel::testing::WriteFile;

namespace {

QByteArray BytesOf(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// One DLL in two builds: the new one has another time stamp, has lost an export and gained
// another, and has moved one. A rebuild of the old one differs from it in its time stamp alone.
QByteArray Build(bool newer, bool rebuilt = false) {
  vantrel::testing::PeBuilder builder(vantrel::testing::Layout::Pe32);
  builder.timeDateStamp(newer || rebuilt ? 0x5F000100 : 0x5F000000);
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x40, 0xC3));
  vantrel::testing::ExportTable table;
  table.moduleName = "pair.dll";
  table.named("Alpha", 0x1000).named("Beta", newer ? 0x1010 : 0x1008);
  if (newer) {
    table.named("Gamma", 0x1020);
  } else {
    table.named("Delta", 0x1018);
  }
  builder.exports(table);
  return BytesOf(builder.build().bytes);
}

// The item under parent whose first column is text; invalid when there is none.
QModelIndex Item(const QAbstractItemModel& model, const QString& text, const QModelIndex& parent = {}) {
  for (int row = 0; row < model.rowCount(parent); ++row)
    if (model.index(row, 0, parent).data().toString() == text) return model.index(row, 0, parent);
  return {};
}

// The first report line that contains text; -1 when none does.
int LineWith(const ReportView& view, const QString& text) {
  const QStringList lines = TextsOf(view);
  for (int line = 0; line < lines.size(); ++line)
    if (lines[line].contains(text)) return line;
  return -1;
}

}  // namespace

class CompareTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { vantrel::testing::QuietPlatformChatter(); }
  void cleanupTestCase() { vantrel::testing::RestoreMessageHandler(); }
  void init() {
    vantrel::testing::UseFreshSettings();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    oldPath_ = dir_->filePath("old.dll");
    newPath_ = dir_->filePath("new.dll");
    WriteFile(oldPath_, Build(false));
    WriteFile(newPath_, Build(true));
    boxes_ = std::make_unique<BoxCatcher>();
    form_ = std::make_unique<TForm2>();
    vantrel::testing::TestModelsUnder(*form_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    form_.reset();
    boxes_.reset();
    vantrel::testing::UseFreshSettings();
  }

  void listsTheDifferencesByBlock() {
    QVERIFY(!dock()->isVisible());  // a first start
    QVERIFY(!action("actionCompareWith")->isEnabled());
    open(oldPath_);
    QVERIFY(action("actionCompareWith")->isEnabled());
    QVERIFY(compareThroughTheDialog(newPath_));
    QVERIFY(dock()->isVisible());
    QVERIFY(action("actionDifferences")->isChecked());
    QCOMPARE(dock()->windowTitle(), QString("Differences: old.dll -> new.dll"));
    const QString header = dock()->findChild<QLabel*>("compareHeader")->text();
    QVERIFY2(header.contains("Old (open): " + oldPath_) && header.contains("New: " + newPath_), qPrintable(header));

    const DifferencesModel& model = *dock()->model();
    const QModelIndex fileHeader = Item(model, "file_header");
    QVERIFY(fileHeader.isValid());
    const QModelIndex stamp = Item(model, "file_header.timestamp", fileHeader);
    QVERIFY(stamp.isValid());
    QCOMPARE(stamp.siblingAtColumn(DifferencesModel::kOldColumn).data().toString().left(10), QString("0x5F000000"));
    QCOMPARE(stamp.siblingAtColumn(DifferencesModel::kNewColumn).data().toString().left(10), QString("0x5F000100"));
    QVERIFY(!stamp.siblingAtColumn(DifferencesModel::kChangeColumn).data().toString().isEmpty());

    // Exports by name: Beta moved, Delta went, Gamma came.
    const QModelIndex exports = Item(model, "export_details");
    QVERIFY(exports.isValid());
    QStringList rows;
    for (int row = 0; row < model.rowCount(exports); ++row) {
      const QModelIndex item = model.index(row, 0, exports);
      rows << item.data().toString() + " " + item.siblingAtColumn(DifferencesModel::kOldColumn).data().toString() +
                  "|" + item.siblingAtColumn(DifferencesModel::kNewColumn).data().toString();
      for (int inner = 0; inner < model.rowCount(item); ++inner) rows << "  " + model.index(inner, 0, item).data().toString();
    }
    QCOMPARE(rows, QStringList({"~ export_details[1] Beta|Beta", "  rva", "- export_details[2] Delta|",
                                "+ export_details[2] |Gamma"}));
  }

  // A changed value shows its own line; a value the old file lacks, that of the row or block
  // around it.
  void choosingADifferenceShowsItsLine() {
    open(oldPath_);
    QVERIFY(compareThroughTheDialog(newPath_));
    const DifferencesModel& model = *dock()->model();
    QTreeView* tree = dock()->tree();
    ReportView* view = form_->RichEdit1;

    const QModelIndex stamp = Item(model, "file_header.timestamp", Item(model, "file_header"));
    tree->setFocus();
    tree->setCurrentIndex(stamp);
    const int stampLine = LineWith(*view, "0x5F000000");
    QVERIFY(stampLine > 0);
    QCOMPARE(view->caretPosition(), view->lines().lineStart(stampLine));
    QCOMPARE(form_->searchStart, view->lines().lineStart(stampLine));
    QCOMPARE(form_->focusWidget(), static_cast<QWidget*>(tree));  // keys keep moving through the list

    const QModelIndex exports = Item(model, "export_details");
    QModelIndex added;
    for (int row = 0; row < model.rowCount(exports); ++row)
      if (model.index(row, 0, exports).data(DifferencesModel::kKindRole).toInt() ==
          int(compare::DifferenceKind::Added))
        added = model.index(row, 0, exports);
    QVERIFY(added.isValid());
    const int blockLine = exports.data(DifferencesModel::kLineRole).toInt();
    QVERIFY(blockLine > stampLine);
    QCOMPARE(added.data(DifferencesModel::kLineRole).toInt(), blockLine);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(added).center());
    QCOMPARE(view->caretPosition(), view->lines().lineStart(blockLine));
    // The block's line lies inside the export table's part of the report.
    QVERIFY(LineWith(*view, "Export Table") <= blockLine);

    // A moved export's address is on the export's own line.
    const QModelIndex beta = Item(model, "~ export_details[1]", exports);
    QVERIFY(beta.isValid());
    tree->expand(beta);
    const QModelIndex rva = model.index(0, 0, beta);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(rva).center());
    QCOMPARE(view->caretPosition(), view->lines().lineStart(LineWith(*view, "Beta")));
  }

  // A second file that is not PE, or is missing, is named in a box; the dock keeps what it showed.
  void aFileThatCannotBeComparedLeavesTheDock_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not PE") << "notes.txt" << "not a PE file";
    QTest::newRow("missing") << "missing.dll" << "Read File Error";
  }
  void aFileThatCannotBeComparedLeavesTheDock() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    WriteFile(dir_->filePath("notes.txt"), "plain text");
    open(oldPath_);
    QVERIFY(compareThroughTheDialog(newPath_));
    const int rows = dock()->model()->rowCount();
    QString informative;
    boxes_->onBox = [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) informative = box->informativeText();
    };
    QSignalSpy finished(dock(), &CompareDock::comparisonFinished);
    dock()->Compare(oldPath_, dir_->filePath(name), false);
    QVERIFY(finished.wait());
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(boxes_->boxes.size(), 1);
    QCOMPARE(boxes_->boxes[0].text, QString("The files cannot be compared."));
    QVERIFY2(informative.startsWith(dir_->filePath(name) + ": " + reason), qPrintable(informative));
    QVERIFY(dock()->isVisible());
    QCOMPARE(dock()->model()->rowCount(), rows);
    QCOMPARE(dock()->newPath(), newPath_);
  }

  void ignoringBuildNoiseComparesAgain() {
    WriteFile(newPath_, Build(false, true));
    open(oldPath_);
    QVERIFY(compareThroughTheDialog(newPath_));
    QVERIFY(Item(*dock()->model(), "file_header").isValid());
    QSignalSpy finished(dock(), &CompareDock::comparisonFinished);
    dock()->findChild<QCheckBox*>("compareIgnoreNoise")->click();
    QVERIFY(finished.wait());
    QCOMPARE(dock()->model()->rowCount(), 0);
    QVERIFY(!dock()->model()->comparison()->differs());
    QVERIFY(dock()->findChild<QLabel*>("compareHeader")->text().endsWith("No differences."));
  }

  // A reload while the first comparison runs makes that comparison again, with the file as it is now.
  void reloadWhileComparingComparesAgain() {
    open(oldPath_);
    QSignalSpy finished(dock(), &CompareDock::comparisonFinished);
    dock()->Compare(oldPath_, newPath_, false);
    WriteFile(oldPath_, Build(true));
    action("actionReload")->trigger();
    QVERIFY(finished.wait());
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(dock()->newPath(), newPath_);
    QVERIFY(!dock()->model()->comparison()->differs());
  }

  // Close and a new file empty and hide the dock; Reload and Full Report compare again.
  void closeNewFileAndReload_data() {
    QTest::addColumn<QString>("step");
    QTest::newRow("close") << "actionClose";
    QTest::newRow("new file") << "drop";
    QTest::newRow("reload") << "actionReload";
    QTest::newRow("full report") << "actionFullReport";
  }
  void closeNewFileAndReload() {
    QFETCH(QString, step);
    open(oldPath_);
    QVERIFY(compareThroughTheDialog(newPath_));
    const int rows = dock()->model()->rowCount();
    if (step == "drop") {
      open(newPath_);
    } else if (step == "actionClose") {
      action(step)->trigger();
    } else {
      // The old file now equals the new one: compared again, nothing differs.
      WriteFile(oldPath_, Build(true));
      QSignalSpy finished(dock(), &CompareDock::comparisonFinished);
      action(step)->trigger();
      QVERIFY(dock()->busy());
      QVERIFY(finished.wait());
      QCOMPARE(dock()->model()->rowCount(), 0);
      QVERIFY(dock()->model()->comparison() && !dock()->model()->comparison()->differs());
      QVERIFY(dock()->isVisible());
      QCOMPARE(boxes_->boxes.size(), 0);
      return;
    }
    QVERIFY(rows > 0);
    QVERIFY(!dock()->isVisible());
    QCOMPARE(dock()->model()->rowCount(), 0);
    QVERIFY(dock()->newPath().isEmpty());
    QCOMPARE(action("actionCompareWith")->isEnabled(), step != "actionClose");
  }

 private:
  CompareDock* dock() { return form_->compareDock(); }

  QAction* action(const QString& name) {
    auto* found = form_->findChild<QAction*>(name);
    if (!found) qFatal("no action %s", qPrintable(name));
    return found;
  }

  void open(const QString& path) {
    QSignalSpy shown(form_.get(), &TForm2::reportShown);
    form_->queueDrop({QUrl::fromLocalFile(path)});
    QVERIFY(shown.wait());
  }

  // File > Compare With, the file chosen in its dialog; true once the comparison is shown.
  bool compareThroughTheDialog(const QString& path) {
    action("actionCompareWith")->trigger();
    auto* dialog = form_->findChild<QFileDialog*>("compareDialog");
    if (!dialog || !dialog->isVisible()) return false;
    QSignalSpy finished(dock(), &CompareDock::comparisonFinished);
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();  // as the Open button does
    return finished.wait() && finished.at(0).at(0).toBool();
  }

  std::unique_ptr<QTemporaryDir> dir_;
  QString oldPath_;
  QString newPath_;
  std::unique_ptr<TForm2> form_;
  std::unique_ptr<BoxCatcher> boxes_;
};

std::unique_ptr<QObject> vantrel::testing::NewCompareTests() { return std::make_unique<CompareTests>(); }

#include "compare_tests.moc"
