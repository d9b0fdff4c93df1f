// SPDX-License-Identifier: Apache-2.0
// The Disassembly dock: the entry point's instructions of builder-made x86, x64 and ARM64 images,
// more rows on scrolling, following a call and coming back, the machines it cannot decode, and
// the report's lines that lead to code.

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <cstdint>
#include <memory>
#include <vector>

#include "disassembly_dock.h"
#include "disassembly_model.h"
#include "main_window.h"
#include "model_testers.h"
#include "pe_builder.h"
#include "report_view.h"
#include "window_test_files.h"
#include "window_tests.h"

using namespace vantrel;
using vantrel::testing::Layout;
using vantrel::testing::PeBuilder;
using vantrel::testing::PeImage;

namespace {

// One .text section at RVA 0x1000 holding exactly code, the entry point at its start.
PeBuilder CodeBuilder(Layout layout, std::uint16_t machine, std::vector<std::uint8_t> code,
                      std::uint32_t entryPoint = 0x1000) {
  PeBuilder builder(layout);
  builder.machine(machine);
  builder.optionalHeader().addressOfEntryPoint = entryPoint;
  // Read before std::move empties code. Given as the raw size, it ends the section's file data at
  // the last code byte, with no padding to decode as further instructions.
  const auto size = static_cast<std::uint32_t>(code.size());
  builder.section({.name = ".text", .characteristics = 0x60000020, .data = std::move(code), .virtualAddress = 0x1000,
                   .sizeOfRawData = size});
  return builder;
}

// This QByteArray constructor copies the data, so the result may outlive a temporary image such as
// build().bytes.
QByteArray BytesOf(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Reads the rows the model holds now and does not call fetchMore, so a longer listing gives only
// the batches fetched so far.
QStringList Column(const QAbstractItemModel& model, int column) {
  QStringList texts;
  for (int row = 0; row < model.rowCount(); ++row) texts << model.index(row, column).data().toString();
  return texts;
}

// call 0x100A / ret / 4 nops / push rbp (at 0x100A) / ret
const std::vector<std::uint8_t> kCallingCode = {0xE8, 5, 0, 0, 0, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x55, 0xC3};

}  // namespace

class DisassemblyTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    vantrel::testing::QuietPlatformChatter();
    QVERIFY(dir_.isValid());
  }
  void cleanupTestCase() { vantrel::testing::RestoreMessageHandler(); }
  void init() {
    dock_ = std::make_unique<DisassemblyDock>();
    // The model tester fetches more rows on its own, and checks them inside the reset that
    // announced them; the test that counts the rows fetched runs without it.
    if (QLatin1String(QTest::currentTestFunction()) != QLatin1String("fetchesMoreWhenScrolledToTheEnd"))
      vantrel::testing::TestModelsUnder(*dock_);
    dock_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dock_.get()));
  }
  void cleanup() { dock_.reset(); }

  void showsTheEntryPointsInstructions_data() {
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("machine");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("instructions");
    // The addresses follow from the instruction lengths: push takes 1 byte and mov 2, so the rows
    // start at 00401000, 00401001 and 00401003.
    QTest::newRow("x86") << int(Layout::Pe32) << 0x14C << QByteArray("\x55\x89\xE5\xC3", 4)
                         << QStringList{"00401000", "00401001", "00401003"}
                         << QStringList{"push ebp", "mov ebp, esp", "ret"};
    // The 0x48 prefix makes this mov 3 bytes long, which puts ret at 140001001 + 3 = 140001004.
    QTest::newRow("x64") << int(Layout::Pe32Plus) << 0x8664 << QByteArray("\x55\x48\x89\xE5\xC3", 5)
                         << QStringList{"140001000", "140001001", "140001004"}
                         << QStringList{"push rbp", "mov rbp, rsp", "ret"};
    // ARM64 instructions are 4 bytes each, so these 8 bytes make two rows.
    QTest::newRow("arm64") << int(Layout::Pe32Plus) << 0xAA64 << QByteArray("\xFD\x7B\xBF\xA9\xC0\x03\x5F\xD6", 8)
                           << QStringList{"140001000", "140001004"}
                           << QStringList{"stp x29, x30, [sp, #-0x10]!", "ret"};
  }
  void showsTheEntryPointsInstructions() {
    QFETCH(int, layout);
    QFETCH(int, machine);
    QFETCH(QByteArray, code);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, instructions);
    const std::vector<std::uint8_t> bytes(code.begin(), code.end());
    const PeImage image =
        CodeBuilder(static_cast<Layout>(layout), static_cast<std::uint16_t>(machine), bytes).build();
    dock_->SetFile(Write("entry.exe", image));
    const DisassemblyModel& model = *dock_->model();
    // Nothing past the section's raw end, which comes before the count.
    QCOMPARE(Column(model, DisassemblyModel::kAddress), addresses);
    QCOMPARE(Column(model, DisassemblyModel::kInstruction), instructions);
    // The first row's bytes are the single 55 of push on x86 and x64, and the whole word "fd 7b bf
    // a9" on ARM64.
    const int firstSize = machine == 0xAA64 ? 4 : 1;
    QCOMPARE(model.index(0, DisassemblyModel::kBytes).data().toString(), QString(code.left(firstSize).toHex(' ')));
    // With no more to fetch, the columns compared above are the complete listing and not just its
    // first batch.
    QVERIFY(!model.canFetchMore({}));
    QCOMPARE(dock_->message(), QString());
  }

  void fetchesMoreWhenScrolledToTheEnd() {
    // A nop is one byte, so 450 bytes give 450 rows: two batches of 200 and a last one of 50.
    const PeImage image = CodeBuilder(Layout::Pe32Plus, 0x8664, std::vector<std::uint8_t>(450, 0x90)).build();
    dock_->SetFile(Write("nops.exe", image));
    // Decoded a batch at a time: no more than the view has asked for.
    QVERIFY(dock_->model()->rowCount() % 200 == 0 && dock_->model()->rowCount() < 450);
    QTreeView* list = dock_->list();
    // The maximum grows as rows arrive, so it is read again in each round; one jump would stop at
    // the end of the rows known at that time.
    for (int round = 0; round < 3; ++round) list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QTRY_COMPARE(dock_->model()->rowCount(), 450);
    QVERIFY(!dock_->model()->canFetchMore({}));
  }

  void followsACallAndComesBack() {
    const PeImage image = CodeBuilder(Layout::Pe32Plus, 0x8664, kCallingCode).build();
    dock_->SetFile(Write("calls.exe", image));
    QTreeView* list = dock_->list();
    const DisassemblyModel& model = *dock_->model();
    // The target counts from the end of the 5-byte call: 0x140001000 + 5 + 5 = 0x14000100A.
    QCOMPARE(model.index(0, DisassemblyModel::kInstruction).data().toString(), "call 0x14000100a");
    // Created after SetFile, so that the count below covers only the selection made by this test.
    QSignalSpy chosen(dock_.get(), &DisassemblyDock::bytesChosen);
    list->setFocus();
    list->setCurrentIndex(model.index(1, 0));
    QCOMPARE(chosen.size(), 1);
    // Row 1 is the ret behind the 5-byte call. The signal carries its offset in the file, not its
    // RVA, and then its length of 1.
    QCOMPARE(chosen.last().at(0).toULongLong(), image.sections[0].pointerToRawData + 5);
    QCOMPARE(chosen.last().at(1).toULongLong(), 1ull);

    // A ret has no target: Enter leaves the list where it is.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(model.index(0, DisassemblyModel::kAddress).data().toString(), "140001000");
    QVERIFY(!dock_->canGoBack());

    list->setCurrentIndex(model.index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    // The model now starts at the target, so row 0 is the push at 0x14000100A. The parentheses
    // keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(Column(model, DisassemblyModel::kInstruction), (QStringList{"push rbp", "ret"}));
    QCOMPARE(list->currentIndex().row(), 0);
    QVERIFY(dock_->canGoBack());

    QTest::keyClick(list, Qt::Key_Backspace);
    QCOMPARE(model.index(0, DisassemblyModel::kInstruction).data().toString(), "call 0x14000100a");
    // Going back restores the row that was left as well as the address; the one step of history is
    // then used up.
    QCOMPARE(list->currentIndex().row(), 0);
    QVERIFY(!dock_->canGoBack());

    // The address box, then the Back button.
    auto* address = dock_->findChild<QLineEdit*>("disassemblyAddress");
    // The box takes an RVA: 0x1006 is the first nop after the ret and is listed with the image
    // base added, as 140001006.
    address->setText("0x1006");
    QTest::keyClick(address, Qt::Key_Return);
    QCOMPARE(model.index(0, DisassemblyModel::kAddress).data().toString(), "140001006");
    dock_->findChild<QAction*>("disassemblyBack")->trigger();
    QCOMPARE(model.index(0, DisassemblyModel::kAddress).data().toString(), "140001000");
  }

  // A call through an import's slot, a jump through an ordinal import's and a call to an export
  // are named in their own column, once the names are read in the background.
  void namesWhatTheCodeReaches() {
    const auto image = [](std::vector<std::uint8_t> code) {
      code.resize(0x40, 0xCC);
      PeBuilder builder = CodeBuilder(Layout::Pe32Plus, 0x8664, std::move(code));
      builder.imports({{.name = "KERNEL32.dll",
                        .functions = {vantrel::testing::ImportFunction::Named("ExitProcess"),
                                      vantrel::testing::ImportFunction::Ordinal(16)}}});
      vantrel::testing::ExportTable exports;
      exports.named("Helper", 0x1030);
      builder.exports(exports);
      return builder.build();
    };
    const std::uint32_t slot = image({}).imports.at(0).iatRva;
    std::vector<std::uint8_t> code = {
        0xFF, 0x15, 0, 0, 0, 0,  // 0x1000 call [rip + d]: the first slot
        0xFF, 0x25, 0, 0, 0, 0,  // 0x1006 jmp [rip + d]: the second slot
        0xE8, 0, 0, 0, 0,        // 0x100C call Helper
        0x90,                    // 0x1011 nop: nothing to name
    };
    const auto put = [&code](std::size_t at, std::uint32_t value) {
      for (int i = 0; i < 4; ++i) code[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(2, slot - 0x1006);
    put(8, slot + 8 - 0x100C);
    put(13, 0x1030 - 0x1011);
    const PeImage named = image(code);
    QCOMPARE(named.imports.at(0).iatRva, slot);
    QSignalSpy ready(dock_.get(), &DisassemblyDock::namesReady);
    dock_->SetFile(Write("named.dll", named));
    QVERIFY(dock_->namesRead() || ready.wait());
    const QStringList names = Column(*dock_->model(), DisassemblyModel::kName).mid(0, 4);
    QCOMPARE(names, (QStringList{"; KERNEL32.dll!ExitProcess", "; KERNEL32.dll!#16", "; Helper", ""}));
  }

  // The address box reads an address as Go To does.
  void theAddressBoxTakesAVaAnRvaOrAnExport_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("first");  // the first row's address; empty: refused
    QTest::newRow("VA") << "0x140001006" << "140001006";
    QTest::newRow("RVA") << "0x1006" << "140001006";
    QTest::newRow("RVA in decimal") << "4106" << "14000100a";
    QTest::newRow("export") << "Launch" << "14000100a";
    QTest::newRow("entry") << "entry" << "140001000";
    QTest::newRow("unknown name") << "Missing" << "";
    QTest::newRow("past 32 bits") << "0x100000000" << "";
  }
  void theAddressBoxTakesAVaAnRvaOrAnExport() {
    QFETCH(QString, typed);
    QFETCH(QString, first);
    PeBuilder builder = CodeBuilder(Layout::Pe32Plus, 0x8664, kCallingCode);
    vantrel::testing::ExportTable exports;
    exports.named("Launch", 0x100A);
    builder.exports(exports);
    dock_->SetFile(Write("boxed.dll", builder.build()));
    auto* address = dock_->findChild<QLineEdit*>("disassemblyAddress");
    address->setText(typed);
    QTest::keyClick(address, Qt::Key_Return);
    const QString shown = dock_->model()->index(0, DisassemblyModel::kAddress).data().toString();
    if (first.isEmpty()) {
      QVERIFY2(dock_->message().startsWith("Not an address: " + typed), qPrintable(dock_->message()));
      QCOMPARE(shown, QString("140001000"));  // the list stays where it was
    } else {
      QCOMPARE(dock_->message(), QString());
      QCOMPARE(shown, first);
    }
  }

  void saysWhyItShowsNothing_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    const std::vector<std::uint8_t> ret = {0xC3};
    QTest::newRow("EBC") << BytesOf(CodeBuilder(Layout::Pe32Plus, 0xEBC, ret).build().bytes)
                         << "no decoder for machine 0xEBC";
    QTest::newRow("ARM") << BytesOf(CodeBuilder(Layout::Pe32, 0x1C4, ret).build().bytes)
                         << "no decoder for machine 0x1C4";
    QTest::newRow("no entry point") << BytesOf(CodeBuilder(Layout::Pe32Plus, 0x8664, ret, 0).build().bytes)
                                    << "no entry point";
    QTest::newRow("not PE") << QByteArray("plain text") << "not a PE file";
  }
  void saysWhyItShowsNothing() {
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    const QString path = dir_.filePath("unsupported.bin");
    vantrel::testing::WriteFile(path, file);
    dock_->SetFile(path);
    QCOMPARE(dock_->message(), message);
    QVERIFY(dock_->findChild<QLabel*>("disassemblyMessage")->isVisible());
    QCOMPARE(dock_->model()->rowCount(), 0);
    // A bad address typed in the box says so.
    auto* address = dock_->findChild<QLineEdit*>("disassemblyAddress");
    address->setText("12zz");
    QTest::keyClick(address, Qt::Key_Return);
    QVERIFY(dock_->message().startsWith("Not an address: 12zz"));
  }

  // In the window: hidden at first and idle until shown; an export's report line leads to its
  // code, and choosing an instruction shows its bytes.
  void theWindowsExportLineLeadsToItsCode() {
    PeBuilder builder = CodeBuilder(Layout::Pe32Plus, 0x8664, kCallingCode);
    vantrel::testing::ExportTable exports;
    exports.named("Launch", 0x100A);
    builder.exports(exports);
    const QString path = Write("exports.dll", builder.build());
    TForm2 form;
    vantrel::testing::TestModelsUnder(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    DisassemblyDock* dock = form.disassemblyDock();
    QVERIFY(!dock->isVisible());
    QVERIFY(form.findChild<QAction*>("actionDisassembly"));
    form.WMDropFiles({QUrl::fromLocalFile(path)});
    QCOMPARE(dock->model()->rowCount(), 0);  // a hidden dock decodes nothing

    const QStringList lines = vantrel::testing::TextsOf(*form.RichEdit1);
    int exportLine = -1;
    for (int line = 0; line < lines.size(); ++line)
      if (lines[line].endsWith("Launch")) exportLine = line;
    QVERIFY(exportLine >= 0);
    // The report's own context menu, opened from the keyboard on the export's line.
    form.showReportLine(exportLine);
    QStringList offered;
    QTimer::singleShot(100, [&offered] {
      if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* action : popup->actions()) offered << action->objectName();
        popup->close();
      }
    });
    QContextMenuEvent keyboardMenu(QContextMenuEvent::Keyboard, form.RichEdit1->caretPoint(),
                                   form.RichEdit1->mapToGlobal(form.RichEdit1->caretPoint()));
    QCoreApplication::sendEvent(form.RichEdit1, &keyboardMenu);
    QVERIFY(offered.contains("actionDisassembleField"));
    QMenu none;
    form.addCodeActions(none, exportLine - 1);  // the line above names no code
    QVERIFY(none.isEmpty());
    QMenu menu;
    form.addCodeActions(menu, exportLine);
    auto* disassemble = menu.findChild<QAction*>("actionDisassembleField");
    QVERIFY(disassemble);
    QCOMPARE(disassemble->text(), "&Disassemble");
    QSignalSpy bytes(&form, &TForm2::bytesRequested);
    disassemble->trigger();
    QVERIFY(dock->isVisible());
    QCOMPARE(dock->model()->index(0, DisassemblyModel::kAddress).data().toString(), "14000100a");
    QVERIFY(dock->canGoBack());  // back to the entry point
    dock->list()->setCurrentIndex(dock->model()->index(1, 0));
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(bytes.last().at(1).toULongLong(), 1ull);

    // A reload keeps the place and the way back.
    form.findChild<QAction*>("actionReload")->trigger();
    QCOMPARE(dock->model()->index(0, DisassemblyModel::kAddress).data().toString(), "14000100a");
    QCOMPARE(dock->list()->currentIndex().row(), 1);
    dock->Back();
    QCOMPARE(dock->model()->index(0, DisassemblyModel::kAddress).data().toString(), "140001000");
  }

  // An image based at the top of the address space, where ImageBase + RVA and the width of an
  // address reach 64 bits, with every dock open and the Full Report: the sanitized build checks
  // each address computed on the way.
  void anImageAtTheTopOfTheAddressSpaceFillsEveryDock() {
    PeBuilder builder = CodeBuilder(Layout::Pe32Plus, 0x8664, kCallingCode);
    builder.optionalHeader().imageBase = 0xFFFFFFFFFFFF0000;
    vantrel::testing::ExportTable exports;
    exports.named("Launch", 0x100A);
    builder.exports(exports);
    builder.imports({{.name = "KERNEL32.dll", .functions = {vantrel::testing::ImportFunction::Named("ExitProcess")}}});
    const QString path = Write("top.dll", builder.build());
    TForm2 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.findChild<QAction*>("actionFullReport")->setChecked(true);
    for (QDockWidget* dock : form.findChildren<QDockWidget*>())
      if (!dock->isVisible()) dock->toggleViewAction()->trigger();
    QSignalSpy completed(&form, &TForm2::reportCompleted);
    form.WMDropFiles({QUrl::fromLocalFile(path)});
    QTRY_VERIFY(!form.fullReportPending());
    DisassemblyDock* dock = form.disassemblyDock();
    QTRY_VERIFY(dock->model()->rowCount() > 0);
    QCOMPARE(dock->model()->index(0, DisassemblyModel::kAddress).data().toString(), "ffffffffffff1000");
    form.showReportLine(vantrel::testing::TextsOf(*form.RichEdit1).size() - 1);
    QTest::qWait(50);  // the docks that follow the caret take it
  }

 private:
  QString Write(const QString& name, const PeImage& image) {
    const QString path = dir_.filePath(name);
    vantrel::testing::WriteFile(path, BytesOf(image.bytes));
    return path;
  }

  // Declared before dock_, so it is destroyed after it, and the files remain as long as a dock
  // could have one open.
  QTemporaryDir dir_;
  std::unique_ptr<DisassemblyDock> dock_;
};

// The caller owns the object. This function is the way to reach the class from outside, as it is
// defined in this source file.
std::unique_ptr<QObject> vantrel::testing::NewDisassemblyTests() { return std::make_unique<DisassemblyTests>(); }

#include "disassembly_tests.moc"
