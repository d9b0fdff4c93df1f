// SPDX-License-Identifier: Apache-2.0
// The outline's .NET group: types by namespace with their methods and fields, the references,
// imports, resources and user strings; the filter down to a member; the line and the bytes a
// chosen method or resource names.

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "full_report_worker.h"
#include "hex_dock.h"
#include "hex_view.h"
#include "main_window.h"
#include "shown_file.h"
#include "window_test_files.h"
#include "metadata_builder.h"
#include "model_testers.h"
#include "outline_dock.h"
#include "outline_model.h"
#include "run_process.h"
#include "report_view.h"
#include "structure_index.h"
#include "view_report_sink.h"
#include "window_printer.h"
#include "window_tests.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The small assembly with a field, which belongs to the nested type.
std::vector<std::uint8_t> Assembly() {
  MetadataFixture f = SmallAssembly();
  f.Row(table::Field, {0x6, f.String("count"), f.Blob({0x06, 0x08})});
  return f.Image().bytes;
}

void Show(ReportView& view, StructureIndex& index, const std::vector<std::uint8_t>& bytes, bool lists = true) {
  ViewReportSink sink(view);
  WindowPrinter printer(sink, index, true);
  AnalyzeBytes(bytes, "/fixtures/sample.dll", "sample.dll", printer, {.allBlocks = true, .metadataLists = lists});
}

bool HasLine(const ReportLines& lines, std::string_view start) {
  for (int line = 0; line < lines.lineCount(); ++line)
    if (lines.bytes(line).starts_with(start)) return true;
  return false;
}

// The row under parent whose text is text, or whose text starts with text and " (".
QModelIndex Child(const QAbstractItemModel& model, const QModelIndex& parent, const QString& text) {
  for (int row = 0; row < model.rowCount(parent); ++row) {
    const QModelIndex index = model.index(row, 0, parent);
    const QString shown = index.data().toString();
    if (shown == text || shown.startsWith(text + " (")) return index;
  }
  return {};
}

QModelIndex Path(const QAbstractItemModel& model, const QStringList& texts) {
  QModelIndex at;
  for (const QString& text : texts) {
    at = Child(model, at, text);
    if (!at.isValid()) return {};
  }
  return at;
}

QStringList Rows(const QAbstractItemModel& model, const QModelIndex& parent) {
  QStringList texts;
  for (int row = 0; row < model.rowCount(parent); ++row) texts << model.index(row, 0, parent).data().toString();
  return texts;
}

}  // namespace

class DotNetOutlineTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QuietPlatformChatter(); }
  void cleanupTestCase() { RestoreMessageHandler(); }

  void init() {
    bytes_ = Assembly();
    view_ = std::make_unique<ReportView>();
    dock_ = std::make_unique<OutlineDock>();
    TestModelsUnder(*dock_);
    dock_->resize(400, 600);
    tree_ = dock_->findChild<QTreeView*>("outlineTree");
    filter_ = dock_->findChild<QLineEdit*>("outlineFilter");
    QVERIFY(tree_ && filter_);
    Show(*view_, index_, bytes_);
    dock_->SetReport(view_->lines(), index_);
  }

  void cleanup() {
    dock_.reset();
    view_.reset();
  }

  void groupRows() {
    const QAbstractItemModel& model = *tree_->model();
    const QModelIndex group = Path(model, {"CLR Header"});
    QVERIFY(group.isValid());
    QCOMPARE(group.data().toString(), "CLR Header");
    QCOMPARE(Rows(model, group), QStringList({"Types (3)", "Assembly References (1)", "P/Invoke Imports (1)",
                                              "Resources (1)", "User Strings (3)"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types"})), QStringList({"(no namespace)", "N"}));
    // A nested type goes with its enclosing type's namespace, named as ILAsm joins them.
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types", "N"})), QStringList({"Outer", "Outer/Inner"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types", "N", "Outer"})), QStringList({"Run", "Work"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types", "N", "Outer/Inner"})), QStringList({"GetTick", "count"}));
    QCOMPARE(Path(model, {"CLR Header", "Types", "N", "Outer", "Work"}).data(Qt::ToolTipRole).toString(),
             "instance class [mscorlib]System.Object[] ()");
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Assembly References"})), QStringList({"mscorlib 4.0.0.0"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "P/Invoke Imports"})), QStringList({"kernel32.dll!GetTickCount"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Resources"})), QStringList({"payload.bin"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "User Strings"})),
             QStringList({"hi", QString::fromUtf8("a\xEF\xBF\xBD" "b"), "x"}));
  }

  // A method names its body's header line and its IL bytes; one without a body its own line; a
  // resource its line and its bytes.
  void chosenRows() {
    dock_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dock_.get()));
    QSignalSpy lines(dock_.get(), &OutlineDock::lineActivated);
    QSignalSpy bytes(dock_.get(), &OutlineDock::bytesChosen);
    const QAbstractItemModel& model = *tree_->model();
    const auto choose = [&](const QStringList& path) {
      const QModelIndex index = Path(model, path);
      QVERIFY(index.isValid());
      tree_->scrollTo(index);
      QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, tree_->visualRect(index).center());
    };
    const auto lastLine = [&] { return std::string(view_->lines().bytes(lines.last().at(0).toInt())); };
    const auto lastBytes = [&] {
      const auto offset = bytes.last().at(0).toULongLong();
      const auto length = bytes.last().at(1).toULongLong();
      return std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                       bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length));
    };

    choose({"CLR Header", "Types", "N", "Outer", "Work"});
    QCOMPARE(lines.count(), 1);
    QVERIFY(lastLine().starts_with("\tBody : fat Code : 0x4"));
    QCOMPARE(bytes.count(), 1);
    QCOMPARE(lastBytes(), std::vector<std::uint8_t>({0, 0, 0, 0x2A}));

    choose({"CLR Header", "Types", "N", "Outer/Inner", "GetTick"});
    QCOMPARE(lines.count(), 2);
    QVERIFY(lastLine().starts_with("Method                  : GetTick RVA : 0x0"));
    QCOMPARE(bytes.count(), 1);

    choose({"CLR Header", "Resources", "payload.bin"});
    QVERIFY(lastLine().starts_with("Resource                : payload.bin"));
    QCOMPARE(bytes.count(), 2);
    QCOMPARE(lastBytes(), std::vector<std::uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  }

  void filter() {
    const QAbstractItemModel& model = *tree_->model();
    QTest::keyClicks(filter_, "WORK");
    const QModelIndex types = Path(model, {"CLR Header", "Types"});
    QCOMPARE(Rows(model, Path(model, {"CLR Header"})), QStringList({"Types (1 of 3)"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types", "N", "Outer"})), QStringList({"Work"}));
    // The rows down to the member found are open.
    QVERIFY(tree_->isExpanded(Path(model, {"CLR Header", "Types", "N", "Outer"})));
    QVERIFY(tree_->isExpanded(types));

    // A type found by its name keeps all its members; a category's title keeps no rows.
    filter_->setText("inner");
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types", "N", "Outer/Inner"})), QStringList({"GetTick", "count"}));
    filter_->setText("user strings");
    QCOMPARE(Rows(model, Path(model, {"CLR Header"})), QStringList({"User Strings (0 of 3)"}));
    filter_->setText("kernel32");
    QCOMPARE(Rows(model, Path(model, {"CLR Header"})), QStringList({"P/Invoke Imports (1 of 1)"}));
    filter_->setText("no such thing");
    QVERIFY(!Path(model, {"CLR Header"}).isValid());
    filter_->clear();
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types", "N"})), QStringList({"Outer", "Outer/Inner"}));
  }

  // The same file again keeps the .NET rows open; a report without the lists has no rows there.
  void reportAgain() {
    const QAbstractItemModel& model = *tree_->model();
    tree_->expand(Path(model, {"CLR Header"}));
    tree_->expand(Path(model, {"CLR Header", "Types"}));
    dock_->RememberExpanded();
    Show(*view_, index_, bytes_);
    dock_->SetReport(view_->lines(), index_, true);
    QVERIFY(tree_->isExpanded(Path(model, {"CLR Header", "Types"})));

    Show(*view_, index_, bytes_, false);
    dock_->SetReport(view_->lines(), index_);
    QCOMPARE(Rows(model, Path(model, {"CLR Header"})),
             QStringList({"Assembly References (1)", "P/Invoke Imports (1)", "Resources (1)"}));
  }

  // Metadata that is not as it should be still makes a tree the views can walk: a nesting
  // cycle, two types of one name (the members go to the first), a report cut inside the methods.
  void hostileShapes_data() {
    QTest::addColumn<int>("shape");
    QTest::addColumn<QStringList>("outerRows");  // empty: not compared
    QTest::newRow("nesting cycle") << 0 << QStringList();
    QTest::newRow("two types of one name") << 1 << QStringList({"Run", "Work", "GetTick", "count"});
    QTest::newRow("report cut in the methods") << 2 << QStringList({"Run"});
  }

  void hostileShapes() {
    QFETCH(int, shape);
    QFETCH(QStringList, outerRows);
    MetadataFixture f = SmallAssembly();
    f.Row(table::Field, {0x6, f.String("count"), f.Blob({0x06, 0x08})});
    if (shape == 0) f.Row(table::NestedClass, {2, 3});
    if (shape == 1) {
      f.tables[table::TypeDef][2][1] = f.String("Outer");
      f.tables[table::TypeDef][2][2] = f.String("N");
      f.tables[table::NestedClass].clear();
    }
    const std::vector<std::uint8_t> bytes = f.Image().bytes;
    std::uint64_t capacity = 0;
    if (shape == 2) {
      Show(*view_, index_, bytes);
      const ReportLines& full = view_->lines();
      int work = 0;
      while (work < full.lineCount() && !full.bytes(work).starts_with("Method                  : Work")) ++work;
      capacity = static_cast<std::uint64_t>(full.lineStart(work));
    }
    ViewReportSink sink(*view_);
    WindowPrinter printer(sink, index_, true, capacity);
    AnalyzeBytes(bytes, "/fixtures/sample.dll", "sample.dll", printer, {.allBlocks = true, .metadataLists = true});
    dock_->SetReport(view_->lines(), index_);
    const QAbstractItemModel& model = *tree_->model();
    const QModelIndex outer = Path(model, {"CLR Header", "Types", "N", "Outer"});
    if (!outerRows.isEmpty()) QCOMPARE(Rows(model, outer), outerRows);
    // Every row answers, filtered or not.
    for (const QString& text : {QString(), QStringLiteral("o")}) {
      filter_->setText(text);
      std::vector<QModelIndex> pending{QModelIndex()};
      while (!pending.empty()) {
        const QModelIndex at = pending.back();
        pending.pop_back();
        for (int row = 0; row < model.rowCount(at); ++row) {
          const QModelIndex child = model.index(row, 0, at);
          QVERIFY(!child.data().toString().isNull());
          QVERIFY(child.data(OutlineModel::kLineRole).toInt() < view_->lines().lineCount());
          QCOMPARE(model.parent(child), at);
          pending.push_back(child);
        }
      }
    }
  }

  // In the window: the Full Report's outline has the members, and choosing a method puts the
  // report's caret on its body's header and selects its IL in the Hex dock.
  void chosenMethodInTheWindow() {
    UseFreshSettings();
    QTemporaryDir folder;
    const QString path = folder.filePath("sample.dll");
    WriteFile(path, QByteArray(reinterpret_cast<const char*>(bytes_.data()), static_cast<qsizetype>(bytes_.size())));
    TForm2 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* fullReport = form.findChild<QAction*>("actionFullReport");
    QVERIFY(fullReport);
    if (!fullReport->isChecked()) fullReport->trigger();
    QSignalSpy completed(&form.shownFile(), &ShownFile::completed);
    form.WMDropFiles({QUrl::fromLocalFile(path)});
    QVERIFY(completed.wait(10000));
    auto* tree = form.outlineDock()->findChild<QTreeView*>("outlineTree");
    const QModelIndex work = Path(*tree->model(), {"CLR Header", "Types", "N", "Outer", "Work"});
    QVERIFY(work.isValid());
    tree->scrollTo(work);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(work).center());
    const ReportLines& lines = form.RichEdit1->lines();
    QVERIFY(lines.bytes(lines.lineAt(form.RichEdit1->caretPosition())).starts_with("\tBody : fat"));
    HexView& hex = *form.hexDock()->view();
    QTRY_VERIFY(hex.hasFile());
    QTRY_COMPARE(hex.selectionLength(), std::uint64_t(4));
    QCOMPARE(hex.selectedBytes(), QByteArray("\0\0\0\x2A", 4));
  }

  // An assembly mcs compiled: a generic type with a nested one, P/Invoke under another name,
  // an embedded resource and user strings (skipped without mono-mcs).
  void mcsSample() {
    QTemporaryDir folder;
    const ProcessResult made = RunProcess(VANTREL_SOURCE_DIR "/scripts/make-dotnet-sample",
                                          {VANTREL_SOURCE_DIR "/scripts/make-dotnet-sample", folder.path().toStdString()});
    if (made.exitStatus == 77) QSKIP("mcs is not installed (mono-mcs)");
    QCOMPARE(made.exitStatus, 0);
    QFile file(folder.filePath("sample.exe"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray read = file.readAll();
    bytes_.assign(read.begin(), read.end());
    Show(*view_, index_, bytes_);
    dock_->SetReport(view_->lines(), index_);
    const QAbstractItemModel& model = *tree_->model();
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types", "Sample"})),
             QStringList({"Native", "Outer`1", "Outer`1/Inner", "Point", "Program"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types", "Sample", "Outer`1"})), QStringList({".ctor", "Pick", "Items"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Types", "Sample", "Outer`1/Inner"})),
             QStringList({".ctor", "Value", "Grid"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "P/Invoke Imports"})),
             QStringList({"kernel32.dll!GetTickCount", "user32.dll!MessageBoxW"}));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Resources"})), QStringList({"Sample.payload.txt"}));
    QVERIFY(Rows(model, Path(model, {"CLR Header", "User Strings"})).contains("hello, user strings"));
    QCOMPARE(Rows(model, Path(model, {"CLR Header", "Assembly References"})), QStringList({"mscorlib 4.0.0.0"}));
  }

  // The Full Report's worker lists the metadata; where the lists would pass the report's capacity,
  // it brings the whole report without them rather than a cut one.
  void fullReportLists_data() {
    QTest::addColumn<bool>("roomForLists");
    QTest::newRow("room for the lists") << true;
    QTest::newRow("lists past the capacity") << false;
  }

  void fullReportLists() {
    QFETCH(bool, roomForLists);
    QTemporaryDir folder;
    const QString path = folder.filePath("sample.dll");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<qint64>(bytes_.size()));
    file.close();
    ReportView withoutLists;
    StructureIndex index;
    Show(withoutLists, index, bytes_, false);

    FullReportWorker worker;
    QSignalSpy finished(&worker, &FullReportWorker::finished);
    worker.Start(path.toStdString(), "sample.dll", roomForLists ? ReportLines::kDefaultCapacity : withoutLists.lines().length() + 100);
    QVERIFY(finished.wait(10000));
    const std::unique_ptr<FullReportWorker::Result> result = worker.takeResult();
    QVERIFY(result);
    QVERIFY(!result->outcome.capacityExceeded);
    QCOMPARE(HasLine(result->lines, "Method                  : Work"), roomForLists);
    QVERIFY(HasLine(result->lines, "[ Hashes ]"));
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<ReportView> view_;
  StructureIndex index_;
  std::unique_ptr<OutlineDock> dock_;
  QTreeView* tree_ = nullptr;
  QLineEdit* filter_ = nullptr;
};

std::unique_ptr<QObject> vantrel::testing::NewDotNetOutlineTests() { return std::make_unique<DotNetOutlineTests>(); }

#include "dotnet_outline_tests.moc"
