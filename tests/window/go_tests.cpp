// SPDX-License-Identifier: Apache-2.0
// The Go menu: Go To with every kind of address and of bad input, the switch's guess, Back and
// Forward over the places shown, the entry point and the overlay.

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <utility>
#include <vector>

#include "box_catcher.h"
#include "disassembly_dock.h"
#include "disassembly_model.h"
#include "file_map_dock.h"
#include "file_map_view.h"
#include "go_to_dialog.h"
#include "main_window.h"
#include "report_lines.h"
#include "report_view.h"
#include "pe_builder.h"
#include "window_test_files.h"
#include "window_tests.h"

using namespace vantrel;
using vantrel::testing::ExportTable;
using vantrel::testing::PeBuilder;
using vantrel::testing::PeImage;
using vantrel::testing::Section;

namespace {

// Shared by Fixture, which appends this many bytes, and by the tests that work out where the
// overlay starts: image size minus this.
constexpr std::uint64_t kOverlaySize = 0x100;

// .text at RVA 0x1000 (the entry point at 0x1010), .bss with 0x200 raw bytes of 0x2000 mapped,
// exports (Alpha at 0x1020) and an overlay.
PeImage Fixture(std::uint32_t entryPoint = 0x1010, bool overlay = true) {
  PeBuilder builder;
  builder.optionalHeader().addressOfEntryPoint = entryPoint;
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x200, 0x90));
  // Only 0x10 bytes of data are given, but the built section holds 0x200 raw bytes, as
  // initTestCase checks. RVAs 0x2000 to 0x21FF are therefore in the file, and 0x2200 to 0x3FFF
  // exist only once loaded.
  Section bss;
  bss.name = ".bss";
  bss.data = std::vector<std::uint8_t>(0x10, 0);
  bss.virtualSize = 0x2000;
  builder.section(bss);
  ExportTable table;
  // Alpha falls in .text, at offset 0x1020 - 0x1000 + 0x200 = 0x220. Beta lies 0x300 into .bss,
  // past its 0x200 raw bytes, so its name resolves to an RVA that has no file offset.
  table.named("Alpha", 0x1020).named("Beta", 0x2300);
  builder.exports(table);
  PeImage image = builder.build();
  // Appended after build(), so no section header covers these bytes, which is what makes them an
  // overlay.
  if (overlay) image.bytes.resize(image.bytes.size() + kOverlaySize, 0xEE);
  return image;
}

using Places = std::vector<std::pair<quint64, quint64>>;

// Turns the recorded bytesRequested signals into (offset, length) pairs in order of arrival, so
// that a single QCOMPARE checks the values, their order and that nothing extra was sent.
Places Requested(const QSignalSpy& spy) {
  Places places;
  for (const QList<QVariant>& call : spy) places.emplace_back(call.at(0).toULongLong(), call.at(1).toULongLong());
  return places;
}

}  // namespace

class GoTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    vantrel::testing::QuietPlatformChatter();
    QVERIFY(dir_.isValid());
    image_ = Fixture();
    // The offsets written out in the tests rest on this layout: a .text RVA becomes an offset by
    // subtracting 0x1000 and adding 0x200. If the builder's layout changes, a failure here stops
    // the run before any test reports a misleading mismatch.
    QCOMPARE(image_.sections[0].pointerToRawData, 0x200u);
    QCOMPARE(image_.sections[1].virtualAddress, 0x2000u);
    QCOMPARE(image_.sections[1].sizeOfRawData, 0x200u);
    pePath_ = Write("app.exe", image_);
  }
  void cleanupTestCase() { vantrel::testing::RestoreMessageHandler(); }
  void init() {
    // Must come before the form is constructed, so that the form starts from fresh settings and
    // not from those an earlier test left.
    vantrel::testing::UseFreshSettings();
    // Created before the form and destroyed after it, so the catcher is in place for the form's
    // whole life, including its construction and destruction.
    boxes_ = std::make_unique<vantrel::testing::BoxCatcher>();
    form_ = std::make_unique<TForm2>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    form_.reset();
    boxes_.reset();
  }

  void goToTakesEveryKindOfAddress_data() {
    QTest::addColumn<QString>("choose");  // the switch's button clicked before typing, if any
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("guessed");
    QTest::addColumn<qint64>("offset");  // -1: OK stays open, nothing moves
    QTest::addColumn<QString>("message");
    const qint64 text = 0x200;  // .text's raw data
    QTest::newRow("offset in hex") << "" << "0x210" << "fileOffsetButton" << qint64(0x210) << "RVA 0x1010 in section 1 .text";
    QTest::newRow("offset in decimal") << "" << "528" << "fileOffsetButton" << qint64(0x210) << "Offset 0x210";
    QTest::newRow("offset in the headers") << "" << "0x3C" << "fileOffsetButton" << qint64(0x3C) << "in the headers";
    QTest::newRow("RVA") << "rvaButton" << "0x1010" << "rvaButton" << text + 0x10 << "= offset 0x210";
    QTest::newRow("VA guessed") << "" << "0x401010" << "vaButton" << text + 0x10 << "(RVA 0x1010)";
    QTest::newRow("export name") << "" << "Alpha" << "rvaButton" << text + 0x20 << "Export Alpha";
    QTest::newRow("empty") << "" << "  " << "fileOffsetButton" << qint64(-1) << "Type a file offset";
    QTest::newRow("garbage") << "" << "0x12G" << "fileOffsetButton" << qint64(-1) << "neither a number nor";
    QTest::newRow("unknown name") << "" << "Gamma" << "fileOffsetButton" << qint64(-1) << "neither a number nor";
    QTest::newRow("too large") << "" << "0x10000000000000000" << "fileOffsetButton" << qint64(-1) << "too large";
    QTest::newRow("offset past the end") << "" << "0x100000" << "fileOffsetButton" << qint64(-1) << "past the end of the file";
    QTest::newRow("RVA not backed") << "rvaButton" << "0x2300" << "rvaButton" << qint64(-1) << "zero-filled at load";
    QTest::newRow("export not backed") << "" << "Beta" << "rvaButton" << qint64(-1) << "not backed by the file";
    QTest::newRow("RVA between sections") << "rvaButton" << "0x400" << "rvaButton" << qint64(-1) << "in no section";
    QTest::newRow("RVA past the image") << "rvaButton" << "0x300000" << "rvaButton" << qint64(-1) << "outside the image";
    QTest::newRow("VA below the image base") << "vaButton" << "0x1000" << "vaButton" << qint64(-1) << "below the image base 0x400000";
    QTest::newRow("VA past the image") << "" << "0x800000" << "vaButton" << qint64(-1) << "outside the image";
  }
  void goToTakesEveryKindOfAddress() {
    QFETCH(QString, choose);
    QFETCH(QString, typed);
    QFETCH(QString, guessed);
    QFETCH(qint64, offset);
    QFETCH(QString, message);
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    QSignalSpy requested(form_.get(), &TForm2::bytesRequested);
    GoToDialog* dialog = openGoTo();
    QVERIFY(dialog);
    if (!choose.isEmpty()) QTest::mouseClick(dialog->findChild<QRadioButton*>(choose), Qt::LeftButton);
    QTest::keyClicks(dialog->findChild<QLineEdit*>("addressEdit"), typed);
    QVERIFY(dialog->findChild<QRadioButton*>(guessed)->isChecked());
    const QString shown = dialog->findChild<QLabel*>("goToMessage")->text();
    QVERIFY2(shown.contains(message), qPrintable(shown));

    QTest::keyClick(dialog->findChild<QLineEdit*>("addressEdit"), Qt::Key_Return);
    if (offset < 0) {
      QVERIFY(dialog->isVisible());
      QVERIFY(requested.isEmpty());
      QCOMPARE(dialog->findChild<QLabel*>("goToMessage")->text(), shown);
    } else {
      QVERIFY(!dialog->isVisible());
      QCOMPARE(Requested(requested), (Places{{quint64(offset), 1}}));
    }
  }

  // A number below the image base keeps the kind the user chose last, in this opening of the
  // dialog and the next; one at or above it is a VA, without changing that choice.
  void theSwitchKeepsTheLastChoice() {
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    GoToDialog* dialog = openGoTo();
    QVERIFY(dialog);
    QLineEdit* edit = dialog->findChild<QLineEdit*>("addressEdit");
    QTest::mouseClick(dialog->findChild<QRadioButton*>("rvaButton"), Qt::LeftButton);
    QTest::keyClicks(edit, "0x1010");
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(!dialog->isVisible());

    // The line edit found earlier is used again, so the test counts on the form reopening the same
    // dialog object. It also needs the old text to be replaced by typing: "0x1010" followed by
    // "0x401000" would not be a number.
    dialog = openGoTo();
    QVERIFY(dialog);
    QCOMPARE(dialog->kind(), AddressKind::Rva);
    QTest::keyClicks(edit, "0x401000");
    QCOMPARE(dialog->kind(), AddressKind::Va);
    edit->clear();
    QTest::keyClicks(edit, "0x20");
    QCOMPARE(dialog->kind(), AddressKind::Rva);
    dialog->reject();
  }

  // An export gone to by name puts the report's caret on its line and, with the Disassembly dock
  // in view, shows its code there; with the dock hidden it stays hidden.
  void goToAnExportShowsItsLineAndItsCode() {
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    DisassemblyDock* code = form_->disassemblyDock();
    for (const bool docked : {false, true}) {
      code->setVisible(docked);
      QSignalSpy requested(form_.get(), &TForm2::bytesRequested);
      GoToDialog* dialog = openGoTo();
      QVERIFY(dialog);
      QTest::keyClicks(dialog->findChild<QLineEdit*>("addressEdit"), "Alpha");
      QTest::keyClick(dialog->findChild<QLineEdit*>("addressEdit"), Qt::Key_Return);
      QVERIFY(!dialog->isVisible());
      const ReportLines& lines = form_->RichEdit1->lines();
      const QString caretLine = vantrel::testing::TextsOf(*form_->RichEdit1).value(lines.lineAt(form_->RichEdit1->caretPosition()));
      QVERIFY2(caretLine.endsWith("Alpha"), qPrintable(caretLine));
      QCOMPARE(Requested(requested).back(), (std::pair<quint64, quint64>{0x220, 1}));
      QCOMPARE(code->isVisible(), docked);
      if (docked) QCOMPARE(code->model()->index(0, DisassemblyModel::kAddress).data().toString(), "00401020");
    }
  }

  // After a name lookup, a number typed key by key ("0", "0x", "0x2"...) keeps one kind.
  void theSwitchHoldsWhileANumberIsTyped() {
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    GoToDialog* dialog = openGoTo();
    QVERIFY(dialog);
    QLineEdit* edit = dialog->findChild<QLineEdit*>("addressEdit");
    QTest::keyClicks(edit, "Alpha");
    QCOMPARE(dialog->kind(), AddressKind::Rva);
    edit->clear();
    for (const QChar key : QStringLiteral("0x210")) {
      QTest::keyClicks(edit, QString(key));
      QCOMPARE(dialog->kind(), AddressKind::FileOffset);
    }
    dialog->reject();
  }

  // A file that is not PE has file offsets only; its numbers are never taken for VAs.
  void aFileThatIsNotPeHasOnlyOffsets() {
    const QString path = dir_.filePath("notes.txt");
    vantrel::testing::WriteFile(path, "plain text, not an image");
    form_->WMDropFiles({QUrl::fromLocalFile(path)});
    QVERIFY(!action("actionGoEntryPoint")->isEnabled());
    QVERIFY(!action("actionGoOverlay")->isEnabled());
    QSignalSpy requested(form_.get(), &TForm2::bytesRequested);
    GoToDialog* dialog = openGoTo();
    QVERIFY(dialog);
    QLineEdit* edit = dialog->findChild<QLineEdit*>("addressEdit");
    QTest::keyClicks(edit, "0x5");
    QCOMPARE(dialog->kind(), AddressKind::FileOffset);
    QTest::mouseClick(dialog->findChild<QRadioButton*>("rvaButton"), Qt::LeftButton);
    QVERIFY(dialog->message().contains("not a PE image"));
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(dialog->isVisible());
    QTest::mouseClick(dialog->findChild<QRadioButton*>("fileOffsetButton"), Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_Return);
    // The spy has been recording since before the refused RVA, so a single entry also proves that
    // the first Return sent nothing.
    QCOMPARE(Requested(requested), (Places{{5, 1}}));
  }

  // Back and Forward as a browser's: back to the file's start before the first jump, and a new
  // visit after Back drops what lay ahead. A reload keeps the places; another file or Close drops them.
  void backAndForward() {
    QAction* back = action("actionGoBack");
    QAction* forward = action("actionGoForward");
    QVERIFY(!back->isEnabled() && !forward->isEnabled());
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    form_->goToBytes(0x10, 4);
    form_->goToBytes(0x20, 1);
    form_->goToBytes(0x20, 1);  // the place shown already: no step
    form_->goToBytes(0x30, 2);
    // Created after the jumps, so it records only what Back and Forward ask for.
    QSignalSpy requested(form_.get(), &TForm2::bytesRequested);
    QVERIFY(back->isEnabled() && !forward->isEnabled());
    // The places are now the file's start, 0x10, 0x20 and 0x30. Three steps reach the start and
    // disable Back, and triggering a disabled QAction does nothing.
    for (int i = 0; i < 4; ++i) back->trigger();  // the fourth goes nowhere
    QVERIFY(!back->isEnabled() && forward->isEnabled());
    forward->trigger();
    QCOMPARE(Requested(requested), (Places{{0x20, 1}, {0x10, 4}, {0, 1}, {0x10, 4}}));

    // Jumping from 0x10 drops 0x20 and 0x30, leaving the start, 0x10 and 0x50. Alt+Left and
    // Alt+Right below then move between the last two.
    form_->goToBytes(0x50, 1);
    QVERIFY(!forward->isEnabled());
    requested.clear();
    // Shortcuts fire only in the active window, so the keys must wait until the form is active.
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_->RichEdit1, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(form_->RichEdit1, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(Requested(requested), (Places{{0x10, 4}, {0x50, 1}}));

    action("actionReload")->trigger();
    QVERIFY(back->isEnabled());
    const QString other = Write("other.exe", Fixture(0x1010, false));
    form_->WMDropFiles({QUrl::fromLocalFile(other)});
    QVERIFY(!back->isEnabled() && !forward->isEnabled());
    // Gives the new file a history, so that the check after Close has something to see dropped.
    form_->goToBytes(0x40, 1);
    QVERIFY(back->isEnabled());
    action("actionClose")->trigger();
    QVERIFY(!back->isEnabled() && !forward->isEnabled());
    QVERIFY(!action("actionGoTo")->isEnabled());
  }

  // A click on the map goes to the bytes there, the overlay too, with Full Report off; the map
  // marks the bytes shown.
  void fileMapClicksGoToTheBytes() {
    QVERIFY(!action("actionFullReport")->isChecked());
    action("actionFileMap")->trigger();
    FileMapDock* dock = form_->fileMapDock();
    // Connected before the file is dropped, so the layout's signal cannot be missed; the view has
    // no regions to look up until it arrives.
    QSignalSpy ready(dock, &FileMapDock::layoutReady);
    form_->WMDropFiles({QUrl::fromLocalFile(pePath_)});
    QVERIFY(ready.wait());
    QSignalSpy requested(form_.get(), &TForm2::bytesRequested);
    FileMapView* view = dock->view();
    const QPoint overlay = view->pointAt(image_.bytes.size() - kOverlaySize / 2);
    QCOMPARE(view->regionAt(overlay)->kind, FileRegion::Kind::Overlay);
    QTest::mouseClick(view, Qt::LeftButton, {}, overlay);
    // One pixel can stand for many bytes, so the expected offset is the one the view gives for the
    // clicked point, not the one passed to pointAt.
    QCOMPARE(Requested(requested), (Places{{view->offsetAt(overlay).value(), 1}}));
    form_->goToBytes(0x210, 4);
    QCOMPARE(view->shownRange().offset, 0x210u);
    QCOMPARE(view->shownRange().length, 4u);
  }

  void entryPointAndOverlay_data() {
    QTest::addColumn<quint32>("entryPoint");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<qint64>("entryOffset");  // -1: the action is off; -2: on, but the bar says why not
    QTest::newRow("both") << quint32(0x1010) << true << qint64(0x210);
    QTest::newRow("a DLL without an entry point") << quint32(0) << false << qint64(-1);
    // 0x2300 is past .bss's raw bytes, which end at RVA 0x2200, so the action is enabled but has
    // no offset to go to.
    QTest::newRow("entry point zero-filled at load") << quint32(0x2300) << true << qint64(-2);
  }
  void entryPointAndOverlay() {
    QFETCH(quint32, entryPoint);
    QFETCH(bool, overlay);
    QFETCH(qint64, entryOffset);
    const PeImage image = Fixture(entryPoint, overlay);
    form_->WMDropFiles({QUrl::fromLocalFile(Write("entry.exe", image))});
    QSignalSpy requested(form_.get(), &TForm2::bytesRequested);
    QCOMPARE(action("actionGoEntryPoint")->isEnabled(), entryOffset != -1);
    QCOMPARE(action("actionGoOverlay")->isEnabled(), overlay);
    // Both actions are triggered in every row; a disabled one sends nothing, so expected leaves it
    // out.
    action("actionGoEntryPoint")->trigger();
    action("actionGoOverlay")->trigger();
    Places expected;
    if (entryOffset >= 0) expected.emplace_back(entryOffset, 1);
    if (overlay) expected.emplace_back(image.bytes.size() - kOverlaySize, 1);
    QCOMPARE(Requested(requested), expected);
    // Read after the overlay action has run too, so the overlay jump must leave the entry point's
    // message in the bar.
    if (entryOffset == -2) QVERIFY(form_->statusBar()->currentMessage().contains("zero-filled at load"));
  }

 private:
  // Opens the dialog with Ctrl+G, as a user would. Returns null if the action is disabled, the
  // window does not become active or no dialog shows; callers check that with QVERIFY, which
  // cannot be used here because it returns without a value. The dialog must open without blocking,
  // or keyClick would not return.
  GoToDialog* openGoTo() {
    QAction* goTo = action("actionGoTo");
    if (!goTo->isEnabled()) return nullptr;
    form_->activateWindow();
    if (!QTest::qWaitForWindowActive(form_.get())) return nullptr;
    QTest::keyClick(form_->RichEdit1, Qt::Key_G, Qt::ControlModifier);
    auto* dialog = form_->findChild<GoToDialog*>("goToDialog");
    return dialog && dialog->isVisible() ? dialog : nullptr;
  }

  // A wrong name ends the whole run through qFatal, so callers use the result without a null
  // check.
  QAction* action(const char* name) {
    auto* found = form_->findChild<QAction*>(QLatin1String(name));
    if (!found) qFatal("no action %s", name);
    return found;
  }

  // Writes into the temporary directory and returns the path to drop on the form; a name used
  // again refers to the same path.
  QString Write(const char* name, const PeImage& image) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    image.writeTo(QFile::encodeName(path).toStdString());
    return path;
  }

  QTemporaryDir dir_;
  PeImage image_;
  QString pePath_;
  // Declared before form_ so that, if cleanup() has not run, the form is still destroyed first.
  std::unique_ptr<vantrel::testing::BoxCatcher> boxes_;
  std::unique_ptr<TForm2> form_;
};

// GoTests is defined in this .cpp, so the runner receives it as a plain QObject and finds the test
// slots through the meta-object that the included moc file supplies.
std::unique_ptr<QObject> vantrel::testing::NewGoTests() { return std::make_unique<GoTests>(); }

#include "go_tests.moc"
