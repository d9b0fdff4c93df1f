// SPDX-License-Identifier: Apache-2.0
// The outline dock: the blocks of a report and the items of its section, import, export and
// resource blocks, the rows of a cut report, the filter, and the line a chosen row names.

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model_testers.h"
#include "outline_dock.h"
#include "outline_model.h"
#include "pe_builder.h"
#include "analyze_file.h"
#include "report_text.h"
#include "report_view.h"
#include "resource_builder.h"
#include "structure_index.h"
#include "view_report_sink.h"
#include "window_printer.h"
#include "window_tests.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Two libraries (one named like a block title), four exports (one unnamed, one forwarded) and
// two resources (one with a named type and a non-ASCII name).
std::vector<std::uint8_t> Fixture() {
  PeBuilder builder(Layout::Pe32Plus);
  builder.machine(0x8664).section(".text", 0x60000020, std::vector<std::uint8_t>(0x20, 0xC3));
  // The second library's name is the exact text of the export block's title line, so an outline
  // that spots blocks by that text alone would start a false one inside the import block.
  builder.imports({ImportLibrary{.name = "KERNEL32.dll", .functions = {ImportFunction::Named("ExitProcess")}},
                   ImportLibrary{.name = "[ Export Table ]", .functions = {ImportFunction::Ordinal(7)}}});
  ExportTable table;
  // The unnamed export is the second entry, and the tests expect it as "#2"; "Beta" is the one
  // whose row ends in a forward target.
  table.named("Alpha", 0x1000).unnamed(0x1004).forwarded("Beta", "KERNEL32.ExitProcess").named("gamma", 0x1008);
  builder.exports(table);
  AddResources(builder, {Resource{.type = 3, .name = 1, .data = {1, 2, 3}},
                         Resource{.type = u"MY TYPE", .name = u"\u00DCber", .data = {4}}});
  return builder.build().bytes;
}

// The full report, as the viewer shows it, optionally cut at a capacity, with its structure.
void Show(ReportView& view, StructureIndex& index, const std::vector<std::uint8_t>& bytes, std::uint64_t capacity = 0) {
  ViewReportSink sink(view);
  WindowPrinter printer(sink, index, true, capacity);
  AnalysisOptions options;
  options.allBlocks = true;
  AnalyzeBytes(bytes, "/fixtures/outline.dll", "outline.dll", printer, options);
}

// Looks at top-level rows only, so a library row with a block's name is never taken for the block.
// The " (" prefix accepts both "Import Table (2)" and the filtered "Import Table (1 of 2)", while
// a block without a count matches by its bare title. An invalid index means no such block.
QModelIndex GroupIndex(const QAbstractItemModel& model, const QString& title) {
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row, 0);
    const QString text = index.data().toString();
    if (text == title || text.startsWith(title + " (")) return index;
  }
  return {};
}

// "Title (count)" and then the texts of the group's rows; empty when there is no such group.
QStringList Group(const QAbstractItemModel& model, const QString& title) {
  const QModelIndex group = GroupIndex(model, title);
  if (!group.isValid()) return {};
  QStringList texts{group.data().toString()};
  for (int row = 0; row < model.rowCount(group); ++row) texts << model.index(row, 0, group).data().toString();
  return texts;
}

QStringList Titles(const QAbstractItemModel& model) {
  QStringList titles;
  for (int row = 0; row < model.rowCount(); ++row) titles << model.index(row, 0).data().toString();
  return titles;
}

// Returns a copy, so the text stays valid after the view gets another report.
std::string LineOf(const ReportView& view, int line) { return std::string(view.lines().bytes(line)); }

}  // namespace

class OutlineTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QuietPlatformChatter(); }
  void cleanupTestCase() { RestoreMessageHandler(); }

  void init() {
    view_ = std::make_unique<ReportView>();
    dock_ = std::make_unique<OutlineDock>();
    vantrel::testing::TestModelsUnder(*dock_);
    dock_->resize(400, 600);
    tree_ = dock_->findChild<QTreeView*>("outlineTree");
    filter_ = dock_->findChild<QLineEdit*>("outlineFilter");
    QVERIFY(tree_ && filter_);
    Show(*view_, index_, Fixture());
    dock_->SetReport(view_->lines(), index_);
  }

  void cleanup() {
    // The dock goes first, so it cannot outlive the view whose lines it was given. This also ends
    // the life of tree_ and filter_.
    dock_.reset();
    view_.reset();
  }

  void itemText_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");  // null: not an item
    // The kind travels through the data table as an int and is cast back in itemText.
    const auto section = static_cast<int>(OutlineItemKind::Section);
    const auto exports = static_cast<int>(OutlineItemKind::Export);
    const auto resource = static_cast<int>(OutlineItemKind::Resource);
    // A three-digit number fills the place where smaller ones have a leading blank, as in " 2",
    // and the name must still be found.
    QTest::newRow("section past 99") << section << QByteArray("100 Sction Name       : .big") << ".big";
    QTest::newRow("section without a name") << section << QByteArray(" 2 Sction Name       : ") << "\"\"";
    QTest::newRow("section detail") << section << QByteArray("VirtualSize          : 0x10") << QString();
    // Eight digits overflow the seven-character ordinal column and push the rest of the row one
    // place right, so the name cannot be read from a fixed position.
    QTest::newRow("export ordinal wider than its column")
        << exports << QByteArray("\t12345678  0x1000             Wide") << "Wide";
    // Thirteen blanks after the address are padding here; the two beyond them belong to the name
    // and must survive.
    QTest::newRow("export name opening with blanks")
        << exports << QByteArray("\t      1  0x1000               lead") << "  lead";
    QTest::newRow("unnamed forwarder")
        << exports << QByteArray("\t      5  0x3010             (N/A) <forward - K.F>") << "#5 <forward - K.F>";
    QTest::newRow("export column header")
        << exports << QByteArray("\tOrdinal  AddressOfFunction  FunctionOfName") << QString();
    // The quoted type holds a blank yet counts as one field, and the "-" in the offset column does
    // not stop the row from being an item.
    QTest::newRow("resource outside the file")
        << resource
        << QByteArray("\t\"MY TYPE\"      7                    0x409    0x8000      -           0x10        0")
        << "\"MY TYPE\" 7 (0x409)";
    QTest::newRow("resource column header")
        << resource
        << QByteArray("\tType           Name                 Language RVA         Offset      Size        CodePage")
        << QString();
  }

  void itemText() {
    QFETCH(int, kind);
    QFETCH(QByteArray, line);
    QFETCH(QString, text);
    std::string out;
    const bool item = OutlineItemText(static_cast<OutlineItemKind>(kind), line.toStdString(), out);
    // A null text means the line must be rejected, and then the output is not looked at.
    QCOMPARE(item, !text.isNull());
    if (item) QCOMPARE(DecodeToQString(out), text);
  }

  void containsFolded() {
    const auto contains = [](const char* text, const QString& needle) {
      // ContainsFolded gets its needle already folded and in UTF-32, so the folding is done here
      // once, while the text goes in as raw bytes.
      std::u32string folded = ToUtf32(needle);
      FoldCase(folded);
      return ContainsFolded(text, folded);
    };
    QVERIFY(contains("KERNEL32.dll", "kernel32.DLL"));
    // The literals are split because "b" and "e" are hex digits and would otherwise be read as
    // part of the escape before them.
    QVERIFY(contains("\xC3\x9C" "ber", QString::fromUtf8("\xC3\xBC" "BER")));  // UTF-8
    QVERIFY(contains("\xDC" "ber", QString::fromUtf8("\xC3\xBC" "ber")));       // a lone byte is Latin-1
    // Folding evens out case, not accents: "ü" does not match "u".
    QVERIFY(!contains("uber", QString::fromUtf8("\xC3\xBC")));
    // The text ends while the needle still has letters left, which must count as no match.
    QVERIFY(!contains("Alpha", "alphabet"));
  }

  void groupsAndItems() {
    const QAbstractItemModel& model = *tree_->model();
    // These blocks have no items, so their titles carry no count.
    QCOMPARE(Titles(model).mid(0, 3),
             QStringList({"IMAGE_FILE_HEADER", "IMAGE_OPTIONAL_HEADER", "IMAGE_DATA_DIRECTORY"}));
    QCOMPARE(Group(model, "IMAGE_SECTION_HEADER"),
             QStringList({"IMAGE_SECTION_HEADER (4)", ".text", ".rsrc", ".idata", ".edata"}));
    QCOMPARE(Group(model, "Import Table"), QStringList({"Import Table (2)", "KERNEL32.dll", "[ Export Table ]"}));
    QCOMPARE(Group(model, "Export Table"),
             QStringList({"Export Table (4)", "#2", "Alpha", "Beta <forward - KERNEL32.ExitProcess>", "gamma"}));
    // The rows follow the report, where the named type comes before the numbered one, not the
    // order in which the fixture adds them.
    QCOMPARE(Group(model, "Resources"),
             QStringList({"Resources (2)", QString::fromUtf8("\"MY TYPE\" \"\xC3\x9C" "ber\" (0x409)"),
                          "ICON 1 (0x409)"}));
    // The library called "[ Export Table ]" must stay a row of the import block and not open a
    // second export block.
    QCOMPARE(Titles(model).filter("Export Table").size(), 1);
    QVERIFY(Titles(model).contains("Anomalies"));

    // Every row names the line it stands for.
    const QModelIndex exports = GroupIndex(model, "Export Table");
    QCOMPARE(LineOf(*view_, exports.data(OutlineModel::kLineRole).toInt()), "[ Export Table ]");
    // Row 2 is "Beta", after "#2" and "Alpha".
    const int beta = model.index(2, 0, exports).data(OutlineModel::kLineRole).toInt();
    QVERIFY(LineOf(*view_, beta).ends_with("  Beta <forward - KERNEL32.ExitProcess>"));
  }

  void sectionLines() {
    QVERIFY(LineOf(*view_, dock_->sectionLine(1)).starts_with(" 1 Sction Name       : .text"));
    QVERIFY(LineOf(*view_, dock_->sectionLine(4)).starts_with(" 4 Sction Name       : .edata"));
    // Section numbers start at 1 and the fixture has four, so 0 and 5 lie just outside the range
    // on either side.
    QCOMPARE(dock_->sectionLine(0), -1);
    QCOMPARE(dock_->sectionLine(5), -1);
    dock_->Clear();
    QCOMPARE(dock_->sectionLine(1), -1);
    QCOMPARE(tree_->model()->rowCount(), 0);
  }

  // A report that ends early outlines what it holds, whether the file or the report's capacity
  // ended it; the blocks after the cut are not there.
  void cutReport_data() {
    QTest::addColumn<bool>("truncateFile");
    QTest::addColumn<QStringList>("exports");
    QTest::newRow("file cut in the export names") << true << QStringList({"Export Table (2)", "#2", "Alpha"});
    QTest::newRow("capacity reached in the export rows")
        << false << QStringList({"Export Table (3)", "#2", "Alpha", "Beta <forward - KERNEL32.ExitProcess>"});
  }

  void cutReport() {
    QFETCH(bool, truncateFile);
    QFETCH(QStringList, exports);
    std::vector<std::uint8_t> bytes = Fixture();
    std::uint64_t capacity = 0;
    if (truncateFile) {
      const std::string gamma = "gamma";
      bytes.erase(std::search(bytes.begin(), bytes.end(), gamma.begin(), gamma.end()), bytes.end());
    } else {
      const ReportLines& full = view_->lines();
      int beta = 0;
      while (beta < full.lineCount() && !LineOf(*view_, beta).ends_with("ExitProcess>")) ++beta;
      capacity = static_cast<std::uint64_t>(full.lineStart(beta + 1));
    }
    Show(*view_, index_, bytes, capacity);
    dock_->SetReport(view_->lines(), index_);
    const QAbstractItemModel& model = *tree_->model();
    QCOMPARE(Group(model, "Export Table"), exports);
    QCOMPARE(Group(model, "Import Table").size(), 3);
    // A cut file ends the report's own blocks; those beyond it still follow in the full report.
    QCOMPARE(Titles(model).last(), truncateFile ? QString("Anomalies") : exports.first());
  }

  void filter() {
    const QAbstractItemModel& model = *tree_->model();
    QTest::keyClicks(filter_, "ALPHA");
    QCOMPARE(Titles(model), QStringList({"Export Table (1 of 4)"}));
    QCOMPARE(Group(model, "Export Table"), QStringList({"Export Table (1 of 4)", "Alpha"}));
    QVERIFY(tree_->isExpanded(model.index(0, 0)));

    // A title keeps its block even without a matching row; a row keeps its block by itself.
    filter_->setText("table");
    QCOMPARE(Group(model, "Import Table"), QStringList({"Import Table (1 of 2)", "[ Export Table ]"}));
    QCOMPARE(Group(model, "Export Table"), QStringList({"Export Table (0 of 4)"}));
    QVERIFY(Group(model, "Resources").isEmpty());

    filter_->setText(QString::fromUtf8("\xC3\xBC" "BER"));
    QCOMPARE(Titles(model), QStringList({"Resources (1 of 2)"}));

    // The same file shown again keeps the filter; the next file starts unfiltered.
    Show(*view_, index_, Fixture());
    dock_->SetReport(view_->lines(), index_, true);
    QCOMPARE(Titles(model), QStringList({"Resources (1 of 2)"}));
    dock_->SetReport(view_->lines(), index_);
    QCOMPARE(filter_->text(), QString());
    QCOMPARE(Group(model, "Export Table").size(), 5);

    // An empty tree says why.
    QLabel* noMatch = dock_->findChild<QLabel*>("outlineNoMatch");
    QVERIFY(noMatch && noMatch->isHidden());
    filter_->setText("no such thing");
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!noMatch->isHidden());
    QCOMPARE(noMatch->text(), QString("no match"));
    dock_->SetReport(view_->lines(), index_);
    QVERIFY(noMatch->isHidden());
    filter_->setText("no such thing");
    filter_->clear();
    QVERIFY(noMatch->isHidden());
    QCOMPARE(Group(model, "Export Table").size(), 5);
  }

  void chosenRowNamesItsLine() {
    dock_->show();
    // The click below needs a laid-out, visible tree to have a position to aim at.
    QVERIFY(QTest::qWaitForWindowExposed(dock_.get()));
    QSignalSpy spy(dock_.get(), &OutlineDock::lineActivated);
    const QAbstractItemModel& model = *tree_->model();
    const QModelIndex imports = GroupIndex(model, "Import Table");
    // A row under a collapsed parent has no visible rectangle, so the block is opened before
    // visualRect is asked for.
    tree_->expand(imports);
    const QModelIndex library = model.index(1, 0, imports);

    QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, tree_->visualRect(library).center());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(LineOf(*view_, spy.last().at(0).toInt()), "[ Export Table ]");
    // Both lines read "[ Export Table ]", so only the line number shows that the library's row was
    // named and not the export block's title.
    QVERIFY(spy.last().at(0).toInt() != GroupIndex(model, "Export Table").data(OutlineModel::kLineRole).toInt());

    tree_->setFocus();
    tree_->setCurrentIndex(imports);
    QTest::keyClick(tree_, Qt::Key_Return);
    // One more signal in total for moving to the row and pressing Return, so a keyboard choice is
    // reported once.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(LineOf(*view_, spy.last().at(0).toInt()), "[ Import Table ]");
  }

  // The identification's findings are rows, each piece of evidence a row under its finding that
  // selects the evidence's bytes and the line of the field they were read as.
  void evidenceSelectsItsBytesAndFieldLine() {
    PeBuilder builder(Layout::Pe32);
    builder.optionalHeader().addressOfEntryPoint = 0x6000;
    builder.section({.name = "UPX0", .characteristics = 0xE0000080, .virtualSize = 0x5000, .sizeOfRawData = 0});
    builder.section("UPX1", 0xE0000040, std::vector<std::uint8_t>(0x200, 0x90));
    std::vector<std::uint8_t> packed = builder.build().bytes;
    const std::string header("3.96\0UPX!", 9);
    std::copy(header.begin(), header.end(), packed.begin() + 0x1E0);
    index_.Clear();
    view_ = std::make_unique<ReportView>();
    Show(*view_, index_, packed);
    dock_->SetReport(view_->lines(), index_);
    dock_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dock_.get()));

    const QAbstractItemModel& model = *tree_->model();
    const QModelIndex group = GroupIndex(model, "Identification");
    QVERIFY(group.isValid());
    QModelIndex upx;
    for (int row = 0; row < model.rowCount(group); ++row)
      if (model.index(row, 0, group).data().toString().contains("UPX 3.96")) upx = model.index(row, 0, group);
    QVERIFY2(upx.isValid(), qPrintable(Group(model, "Identification").join('\n')));
    QModelIndex sectionName;
    for (int row = 0; row < model.rowCount(upx); ++row)
      if (model.index(row, 0, upx).data().toString().contains("section name UPX0")) sectionName = model.index(row, 0, upx);
    QVERIFY(sectionName.isValid());

    QSignalSpy lines(dock_.get(), &OutlineDock::lineActivated);
    QSignalSpy bytes(dock_.get(), &OutlineDock::bytesChosen);
    tree_->expand(group);
    tree_->expand(upx);
    tree_->scrollTo(sectionName);
    QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, tree_->visualRect(sectionName).center());
    QCOMPARE(lines.count(), 1);
    QCOMPARE(LineOf(*view_, lines.last().at(0).toInt()), " 1 Sction Name       : UPX0");
    QCOMPARE(bytes.count(), 1);
    const auto offset = bytes.last().at(0).toULongLong();
    const auto length = bytes.last().at(1).toULongLong();
    QVERIFY(length >= 4 && offset + length <= packed.size());
    QCOMPARE(std::string(packed.begin() + static_cast<std::ptrdiff_t>(offset), packed.begin() + static_cast<std::ptrdiff_t>(offset + 4)), "UPX0");

    // The filter finds a finding by its evidence.
    filter_->setText("UPX!");
    QVERIFY(model.rowCount(GroupIndex(model, "Identification")) >= 1);
  }

 private:
  std::unique_ptr<ReportView> view_;
  StructureIndex index_;
  std::unique_ptr<OutlineDock> dock_;
  // Owned by the dock and valid only between init and cleanup; never delete it here.
  QTreeView* tree_ = nullptr;
  QLineEdit* filter_ = nullptr;
};

// The test class is local to this source file, so the runner gets it through this function as a
// plain QObject that it then owns.
std::unique_ptr<QObject> vantrel::testing::NewOutlineTests() { return std::make_unique<OutlineTests>(); }

#include "outline_tests.moc"
