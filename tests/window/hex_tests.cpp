// SPDX-License-Identifier: Apache-2.0
// The Hex dock beside the report: a caret in each block selects its field's bytes, a click on
// bytes puts the report's caret on their field, the keys, copying, files that are not PE, a
// sparse file of 2 GiB scrolled to its end, and a file cut short while shown.

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "box_catcher.h"
#include "changed_on_disk_bar.h"
#include "file_map_dock.h"
#include "file_map_view.h"
#include "hex_dock.h"
#include "hex_view.h"
#include "main_window.h"
#include "pe_builder.h"
#include "report_view.h"
#include "window_test_files.h"
#include "window_tests.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Two sections, two imported functions and two exports: every block of the report has fields.
PeImage Fixture() {
  PeBuilder builder(Layout::Pe32);
  // The values are the ones the caret table searches for: 0x5F000000 is found by "0x5F" on the
  // TimeDateStamp line, and the 0x40 bytes of code give the virtual size found by "0x40".
  builder.timeDateStamp(0x5F000000).section(".text", 0x60000020, std::vector<std::uint8_t>(0x40, 0x90));
  // The hints 5 and 9 turn up again in the searched lines "       5 ExitProcess" and "       9
  // GetTickCount". Changing a name or a hint here means changing those rows and their lengths,
  // such as 12 for "KERNEL32.dll".
  builder.imports({ImportLibrary{.name = "KERNEL32.dll",
                                 .functions = {ImportFunction::Named("ExitProcess", 5),
                                               ImportFunction::Named("GetTickCount", 9)}}});
  ExportTable table;
  // Beta is the second export, so its address is entry 1 of the address table, four bytes in, and
  // the rows for exports expect 0x1010 under index 1.
  table.named("Alpha", 0x1000).named("Beta", 0x1010);
  builder.exports(table);
  return builder.build();
}

QByteArray BytesOf(const std::vector<std::uint8_t>& bytes) {
  // The size is passed along because the image holds zero bytes, which would end a plain C string.
  // The array gets its own copy of the data.
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The result is a quint64 because QTest takes a value for a column only in the type that addColumn
// declared.
quint64 NameOffset(const PeImage& image, std::uint32_t rva) { return image.offsetOfRva(rva); }

}  // namespace

class HexTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QuietPlatformChatter();
    QVERIFY(dir_.isValid());
    image_ = Fixture();
    path_ = dir_.filePath("fixture.dll");
    WriteFile(path_, BytesOf(image_.bytes));
  }
  void cleanupTestCase() { RestoreMessageHandler(); }
  // Runs before each test and each data row. The settings are cleared before the window is made,
  // so that a dock left open by an earlier test does not come back here, where the tests count on
  // a hidden one.
  void init() {
    UseFreshSettings();
    form_ = std::make_unique<TForm2>();
    form_->show();
    // The tests turn offsets into points and click on them, which needs a window that is on the
    // screen and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    dock_ = form_->hexDock();
    view_ = dock_->view();
    status_ = form_->findChild<QLabel*>("hexStatus");
    QVERIFY(status_);
  }
  void cleanup() { form_.reset(); }

  void hiddenAtFirstAndOpenedWhenShown() {
    QVERIFY(!dock_->isVisible());
    QCOMPARE(form_->findChild<QAction*>("actionHex")->isChecked(), false);
    // Waiting for the bytes would time out here, since the dock is hidden and does not load them;
    // hence false.
    open(path_, false);
    QVERIFY(!view_->hasFile());  // a hidden dock maps nothing
    form_->findChild<QAction*>("actionHex")->trigger();
    // The bytes may arrive after the action returns, so this check is retried. The one after Close
    // is not: the view must have let go of the file by then.
    QTRY_VERIFY(view_->hasFile());
    QCOMPARE(view_->fileSize(), std::uint64_t(image_.bytes.size()));
    QVERIFY(status_->isVisible());
    form_->findChild<QAction*>("actionClose")->trigger();
    QVERIFY(!view_->hasFile());
  }

  // The tables that tie bytes to fields are built off the window's thread: until they are
  // ready, the status bar says so and a caret names no field; then the tie holds.
  void theFieldsAreLinkedOffTheWindowsThread() {
    dock_->show();
    open(path_, true);
    dock_->StructureReplaced();  // as when a Full Report's facts arrive
    QVERIFY(!dock_->fieldsLinked());
    QVERIFY2(status_->text().contains("Linking the bytes"), qPrintable(status_->text()));
    QSignalSpy ready(dock_, &HexDock::fieldsReady);
    QVERIFY(ready.wait());
    QVERIFY(dock_->fieldsLinked());
    QVERIFY(!status_->text().contains("Linking the bytes"));
    const int header = findLine("[ IMAGE_FILE_HEADER ]", "[ IMAGE_FILE_HEADER ]");
    form_->RichEdit1->select(form_->RichEdit1->lines().lineStart(header), 0);
    QCOMPARE(dock_->fieldPath(), QString("file_header"));
  }

  // A caret on a line names a field: on a line of several values the one under the column (or
  // the next), on a line of none the row or block around it.
  void caretSelectsTheFieldsBytes_data() {
    QTest::addColumn<QString>("block");   // the line is searched from this block's title on
    QTest::addColumn<QString>("line");    // the line's start
    QTest::addColumn<QString>("column");  // the caret stands at the first match after the line's start
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("length");
    const PeImage& image = image_;
    const quint64 header = image.fileHeaderOffset;
    const quint64 optional = image.optionalHeaderOffset;
    const quint64 section = image.sections[0].headerOffset;
    const quint64 directories = image.dataDirectoryOffset;
    // A title holds no value of its own, so the whole block is expected, here the 20 bytes of the
    // file header.
    QTest::newRow("block title") << "[ IMAGE_FILE_HEADER ]" << "[ IMAGE_FILE_HEADER ]" << "FILE"
                                 << "file_header" << header << quint64(20);
    QTest::newRow("time stamp") << "[ IMAGE_FILE_HEADER ]" << "TimeDateStamp" << "0x5F"
                                << "file_header.timestamp" << header + 4 << quint64(4);
    // The date in brackets is a second form of the same number, so the caret on it leads to the
    // same four bytes as on the hexadecimal value.
    QTest::newRow("time stamp's date") << "[ IMAGE_FILE_HEADER ]" << "TimeDateStamp" << "(" << "file_header.timestamp"
                                       << header + 4 << quint64(4);
    // A flag's name has a line of its own but no bytes of its own. It leads to the two bytes that
    // hold all the flags, the last ones of the header: 18 + 2 = 20.
    QTest::newRow("flag name") << "[ IMAGE_FILE_HEADER ]" << "\tEXECUTABLE_IMAGE" << "EXEC"
                               << "file_header.characteristics_flags" << header + 18 << quint64(2);
    // One report line shows two fields of one byte each. The next two rows put the caret on "14"
    // and on ".0" and expect neighbouring offsets, so a lookup by line alone would fail one of
    // them.
    QTest::newRow("linker major") << "[ IMAGE_OPTIONAL_HEADER ]" << "LinkerVersion" << "14"
                                  << "optional_header.major_linker_version" << optional + 2 << quint64(1);
    QTest::newRow("linker minor") << "[ IMAGE_OPTIONAL_HEADER ]" << "LinkerVersion" << ".0"
                                  << "optional_header.minor_linker_version" << optional + 3 << quint64(1);
    // Offset 28 and length 4 hold for the 32-bit layout of the fixture; a PE32+ header keeps an
    // 8-byte image base at 24.
    QTest::newRow("image base") << "[ IMAGE_OPTIONAL_HEADER ]" << "ImageBase" << "0x4"
                                << "optional_header.image_base" << optional + 28 << quint64(4);
    // A directory entry is an address and a size of four bytes each. IMPORT is entry 1, so its
    // address lies at 8 and its size at 8 + 4 = 12.
    QTest::newRow("directory size") << "[ IMAGE_DATA_DIRECTORY ]" << "IMPORT" << "0x28"
                                    << "data_directories[1].size" << directories + 12 << quint64(4);
    // The caret is on the label, left of both values, so the next value on the line is taken: the
    // address, not the size.
    QTest::newRow("directory name") << "[ IMAGE_DATA_DIRECTORY ]" << "IMPORT" << "IMPORT"
                                    << "data_directories[1].virtual_address" << directories + 8 << quint64(4);
    // "Sction" is how the report spells it and must stay so for the line to be found. The report
    // counts sections from 1, the field paths from 0.
    QTest::newRow("section name") << "[ IMAGE_SECTION_HEADER ]" << " 1 Sction Name" << ".text"
                                  << "sections[0].name" << section << quint64(8);
    QTest::newRow("virtual size") << "[ IMAGE_SECTION_HEADER ]" << "VirtualSize" << "0x40"
                                  << "sections[0].virtual_size" << section + 8 << quint64(4);
    // The line holds the size and then the address. The label of the second value lies behind the
    // first value, so it has to lead to the address at 12 and not back to the size at 8.
    QTest::newRow("virtual address label") << "[ IMAGE_SECTION_HEADER ]" << "VirtualSize" << "VirtualAddress"
                                           << "sections[0].virtual_address" << section + 12 << quint64(4);
    const ImportPlacement& kernel = image.imports[0];
    QTest::newRow("library name") << "[ Import Table ]" << "KERNEL32.dll" << "K" << "import_details[0].library_name"
                                  << NameOffset(image, kernel.nameRva) << quint64(12);
    QTest::newRow("first thunk") << "[ Import Table ]" << "FirstThunk" << "0x"
                                 << "import_details[0].first_thunk" << quint64(kernel.descriptorOffset + 16) << quint64(4);
    // A two-byte hint stands before the name, hence + 2. The length of 12 is that of
    // "GetTickCount" without the zero that ends it.
    QTest::newRow("function name") << "[ Import Table ]" << "       9 GetTickCount" << "GetTick"
                                   << "import_details[0].functions[1].name"
                                   << NameOffset(image, kernel.hintNameRvas[1]) + 2 << quint64(12);
    QTest::newRow("function hint") << "[ Import Table ]" << "       9 GetTickCount" << "9"
                                   << "import_details[0].functions[1].hint"
                                   << NameOffset(image, kernel.hintNameRvas[1]) << quint64(2);
    QTest::newRow("export base") << "[ Export Table ]" << "Base" << "0x1" << "export_directory.base"
                                 << quint64(image.exportDirectoryOffset + 16) << quint64(4);
    // The line's number 2 and the path's index 1 mean the same export, since the ordinals start at
    // the base of 1. Its address is the second four-byte entry of the table.
    QTest::newRow("export address") << "[ Export Table ]" << "\t      2" << "0x1010"
                                    << "export_details[1].rva" << quint64(image.addressTableOffset + 4) << quint64(4);
  }

  void caretSelectsTheFieldsBytes() {
    QFETCH(QString, block);
    QFETCH(QString, line);
    QFETCH(QString, column);
    QFETCH(QString, path);
    QFETCH(quint64, offset);
    QFETCH(quint64, length);
    // The dock is shown before the file is opened, because open waits for the view to have the
    // file and a hidden dock would not load it.
    dock_->show();
    open(path_, true);
    const int at = findLine(block, line);
    QVERIFY2(at >= 0, qPrintable(line));
    const QString text = DecodeLine(at);
    const int character = text.indexOf(column);
    QVERIFY2(character >= 0, qPrintable(text));
    // DecodeLine gives one character for each byte, so an index in the decoded text can be added
    // to the line's start. A selection of length 0 just places the caret.
    form_->RichEdit1->select(form_->RichEdit1->lines().lineStart(at) + character, 0);
    QCOMPARE(dock_->fieldPath(), path);
    // The casts give both sides one type: QCOMPARE takes no mixed ones, and quint64 and
    // std::uint64_t are different types on 64-bit Linux.
    QCOMPARE(quint64(view_->selectionStart()), offset);
    QCOMPARE(quint64(view_->selectionLength()), length);
    QVERIFY(status_->text().contains(path));
    // The bytes shown are the ones selected.
    QVERIFY(view_->topRow() <= offset / 16 && offset / 16 < view_->topRow() + quint64(view_->pageRows()));
  }

  // A click on bytes puts the report's caret on the line of the innermost field that holds them,
  // and the focus stays with the bytes.
  void clickPutsTheReportsCaretOnTheField_data() {
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("line");  // the start of the report line the caret goes to
    const PeImage& image = image_;
    // The stamp covers bytes 4 to 7 of the header, so 5 lies inside it; a lookup that knew only
    // the first byte of a field would miss.
    QTest::newRow("time stamp") << quint64(image.fileHeaderOffset + 5) << "file_header.timestamp" << "TimeDateStamp";
    QTest::newRow("magic") << quint64(image.optionalHeaderOffset) << "optional_header.magic" << "Magic";
    // The raw offset is printed on the line that begins with SizeOfRawData, so the path names one
    // field while the line starts with the label of another.
    QTest::newRow("section's raw offset") << quint64(image.sections[0].headerOffset + 20)
                                          << "sections[0].raw_data_offset" << "SizeOfRawData";
    // Two bytes of hint and two letters are skipped, which leads to the "i" of ExitProcess.
    QTest::newRow("imported name") << quint64(image.offsetOfRva(image.imports[0].hintNameRvas[0]) + 4)
                                   << "import_details[0].functions[0].name" << "       5 ExitProcess";
    const std::uint8_t* pointer = image.bytes.data() + image.nameTableOffset + 4;
    // Puts the little-endian entry 1 of the name table together, the address of "Beta". The top
    // byte is widened before the shift, because shifting it by 24 as an int could reach the sign
    // bit.
    const std::uint32_t betaRva = pointer[0] | pointer[1] << 8 | pointer[2] << 16 | std::uint32_t(pointer[3]) << 24;
    QTest::newRow("export name") << quint64(image.offsetOfRva(betaRva) + 1) << "export_details[1].name"
                                 << "\t      2";
  }

  void clickPutsTheReportsCaretOnTheField() {
    QFETCH(quint64, offset);
    QFETCH(QString, path);
    QFETCH(QString, line);
    dock_->show();
    open(path_, true);
    view_->setFocus();
    // Scrolls first, so that the point asked for next lies inside the viewport and the click
    // reaches the byte.
    view_->ensureVisible(offset);
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, view_->pointAt(offset));
    QCOMPARE(quint64(view_->caret()), offset);
    QCOMPARE(dock_->fieldPath(), path);
    QVERIFY(status_->text().contains(dock_->fieldPath()));
    const ReportLines& lines = form_->RichEdit1->lines();
    const int caretLine = lines.lineAt(form_->RichEdit1->caretPosition());
    QVERIFY2(DecodeLine(caretLine).startsWith(line), qPrintable(DecodeLine(caretLine)));
    // Moving the report's caret from here must not pull the focus over to the report, or the next
    // key would go to the wrong view.
    QCOMPARE(form_->focusWidget(), static_cast<QWidget*>(view_));
    // The hex selection is the click's, not the field's that the report's caret now names.
    QCOMPARE(view_->selectionLength(), std::uint64_t(1));
  }

  void bytesNoFieldCoversNameNoField() {
    dock_->show();
    open(path_, true);
    // The fourth byte of code is at RVA 0x1000 + 3 = 0x1003, and with the image base of 0x400000
    // at VA 0x401003, the numbers the status has to show below.
    const quint64 code = image_.sections[0].pointerToRawData + 3;
    view_->ensureVisible(code);
    // The second argument asks for the byte's place in the text column instead of the hexadecimal
    // one, as the check after it confirms.
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, view_->pointAt(code, true));
    QVERIFY(view_->inTextColumn());
    QCOMPARE(dock_->fieldPath(), QString());
    QVERIFY2(status_->text().contains(".text"), qPrintable(status_->text()));
    QVERIFY2(status_->text().contains("RVA 0x1003"), qPrintable(status_->text()));
    QVERIFY2(status_->text().contains("VA 0x401003"), qPrintable(status_->text()));
  }

  void keysMoveTheCaret() {
    dock_->show();
    open(path_, true);
    view_->setFocus();
    const std::uint64_t last = view_->fileSize() - 1;
    const std::uint64_t page = std::uint64_t(view_->pageRows()) * 16;
    struct Step {
      int key;
      Qt::KeyboardModifiers modifiers;
      std::uint64_t caret;
      std::uint64_t selection;
    };
    const Step steps[] = {
        {Qt::Key_Right, {}, 1, 1},
        {Qt::Key_Down, {}, 17, 1},
        {Qt::Key_Right, Qt::ShiftModifier, 18, 2},
        {Qt::Key_End, Qt::ShiftModifier, 31, 15},
        {Qt::Key_Home, {}, 16, 1},
        {Qt::Key_Up, {}, 0, 1},
        {Qt::Key_Up, {}, 0, 1},  // no row above the first
        {Qt::Key_Left, {}, 0, 1},
        {Qt::Key_PageDown, {}, page, 1},
        {Qt::Key_PageUp, Qt::ShiftModifier, 0, page + 1},
        {Qt::Key_End, Qt::ControlModifier, last, 1},
        {Qt::Key_Right, {}, last, 1},
        {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, 0, last + 1},
    };
    for (const Step& step : steps) {
      QTest::keyClick(view_, Qt::Key(step.key), step.modifiers);
      QCOMPARE(view_->caret(), step.caret);
      QCOMPARE(view_->selectionLength(), step.selection);
    }
    // A key of its own switches the columns; Tab and Shift+Tab leave the view.
    QVERIFY(!view_->inTextColumn());
    QTest::keyClick(view_, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(view_->inTextColumn());
    QCOMPARE(form_->focusWidget(), static_cast<QWidget*>(view_));
    QTest::keyClick(view_, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(!view_->inTextColumn());
  }

  void copyAndCopyAs() {
    dock_->show();
    open(path_, true);
    view_->setFocus();
    // The expected texts below contain this zero byte, so a fixture with another value there fails
    // here, where the cause is plain.
    QCOMPARE(image_.bytes[2], std::uint8_t(0));
    view_->select(0, 3);  // "MZ" and the byte after it
    QTest::keyClick(view_, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("4D 5A 00"));
    // Emptied so that the next check cannot pass on the text the key has just copied.
    QApplication::clipboard()->clear();
    form_->findChild<QAction*>("actionCopy")->trigger();  // Edit > Copy with the bytes focused
    QCOMPARE(QApplication::clipboard()->text(), QString("4D 5A 00"));
    form_->findChild<QAction*>("actionCopyAsCArray")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("unsigned char data[3] = {\n    0x4D, 0x5A, 0x00\n};\n"));
    form_->findChild<QAction*>("actionCopyAsBase64")->trigger();
    // Three bytes make exactly four Base64 characters, 4D 5A 00 giving "TVoA", so no padding
    // follows.
    QCOMPARE(QApplication::clipboard()->text(), QString("TVoA"));
    // Thirteen bytes need two rows of data; with the opening and the closing line that makes four
    // line ends.
    QCOMPARE(CopyText(QByteArray(13, '\x01'), CopyFormat::CArray).count('\n'), 4);  // 12 bytes a row
    // Copy As lives in the Edit menu too.
    auto* edit = form_->menuBar()->findChild<QMenu*>("editMenu");
    QVERIFY(edit->actions().contains(dock_->copyAsMenu()->menuAction()));
    // With the report focused, Edit > Copy copies the report's text as before.
    form_->RichEdit1->setFocus();
    // The report starts with "Full Path : ", so its first four characters are "Full".
    form_->RichEdit1->select(0, 4);
    form_->findChild<QAction*>("actionCopy")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("Full"));
  }

  void filesThatAreNotPe_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    // Ten letters and blanks and three bytes that are not plain ASCII; the view has to paint those
    // as well.
    QTest::newRow("text") << QByteArray("plain text\x01\x7F\xA9", 13);
    QTest::newRow("cut header") << BytesOf(image_.bytes).left(0x90);
  }

  void filesThatAreNotPe() {
    QFETCH(QByteArray, bytes);
    BoxCatcher boxes;  // a cut header ends in Analysis Error
    dock_->show();
    const QString path = dir_.filePath("other.bin");
    WriteFile(path, bytes);
    open(path, true);
    QCOMPARE(view_->fileSize(), std::uint64_t(bytes.size()));
    // A file with bytes starts with its first byte selected. An empty file has nothing to select,
    // so its length is 0.
    QCOMPARE(view_->selectionLength(), std::uint64_t(bytes.isEmpty() ? 0 : 1));
    view_->setFocus();
    // The caret starts at 0, so extending to the end selects the whole file; in an empty file the
    // key must leave the selection at 0.
    QTest::keyClick(view_, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view_->selectionLength(), std::uint64_t(bytes.size()));
    if (!bytes.isEmpty()) QCOMPARE(view_->selectedBytes(), bytes);
    // The point is fixed rather than asked for by offset, since the empty file has no byte to ask
    // for. The click there must do no harm.
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, QPoint(40, 5));
    view_->grab();  // paints
    QCOMPARE(status_->text().isEmpty(), false);
  }

  // A 2 GiB file that takes no room on disk: opened, scrolled to its end by the keys and by the
  // scroll bar, its last byte selected and copied; a big copy asks first.
  void sparseFileOfTwoGibibytes() {
    const QString path = dir_.filePath("sparse.bin");
    // The shift is done in 64 bits because 2 << 30 does not fit in an int. The size is 2147483648,
    // so the last offset is 0x7FFFFFFF.
    constexpr std::uint64_t kSize = std::uint64_t{2} << 30;
    WriteFile(path, BytesOf(image_.bytes));
    // Lengthening a file this way leaves a hole that reads as zeros, so the last byte copied below
    // is "00".
    QVERIFY(::truncate(QFile::encodeName(path).constData(), kSize) == 0);
    dock_->show();
    BoxCatcher boxes;
    open(path, true);
    QCOMPARE(view_->fileSize(), kSize);
    view_->setFocus();
    QTest::keyClick(view_, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view_->caret(), kSize - 1);
    // At 16 bytes a row the file has 134217728 rows. The end is reached when the last of them is
    // the last one shown, with no empty rows below it.
    QCOMPARE(view_->topRow() + std::uint64_t(view_->pageRows()), view_->rowCount());
    QCOMPARE(view_->verticalScrollBar()->value(), view_->verticalScrollBar()->maximum());
    view_->grab();
    // Moves away from the end first; setting a scroll bar to the value it already has changes
    // nothing and would test nothing.
    QTest::keyClick(view_, Qt::Key_PageUp);
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
    QCOMPARE(view_->topRow() + std::uint64_t(view_->pageRows()), view_->rowCount());
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, view_->pointAt(kSize - 1));
    QCOMPARE(view_->caret(), kSize - 1);
    QVERIFY(status_->text().contains("Offset 0x7FFFFFFF"));
    QTest::keyClick(view_, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("00"));
    // The anchor is the last byte, clicked before, so extending to offset 0 covers all 2 GiB.
    QTest::keyClick(view_, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(view_->selectionLength(), kSize);
    QTest::keyClick(view_, Qt::Key_C, Qt::ControlModifier);  // refused in the box
    // One box in all also shows that neither opening the file nor copying a single byte asked
    // anything.
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes[0].text.contains("2048.0 MiB"));
    QCOMPARE(QApplication::clipboard()->text(), QString("00"));
  }

  void fileMapClickGoesToTheBytes() {
    dock_->show();
    form_->fileMapDock()->show();
    open(path_, true);
    QTRY_VERIFY(form_->fileMapDock()->ready());
    FileMapView* map = form_->fileMapDock()->view();
    const std::uint64_t target = image_.sections[0].pointerToRawData + 0x10;
    const QPoint point = map->pointAt(target);
    // One point of the map can stand for many bytes, so the click may mean another offset than
    // target. The caret is compared with what the map itself gives for that point.
    const std::uint64_t drawn = *map->offsetAt(point);
    QTest::mouseClick(map, Qt::LeftButton, {}, point);
    QCOMPARE(view_->caret(), drawn);
  }

  void bytesRequestedShowTheDock() {
    open(path_, false);
    QVERIFY(!dock_->isVisible());
    // The request comes while the dock is hidden and no bytes are loaded. It has to be kept until
    // the view has the file, and then select 0x80 to 0x83.
    form_->goToBytes(0x80, 4);
    QTRY_VERIFY(dock_->isVisible());
    QTRY_VERIFY(view_->hasFile());
    QCOMPARE(view_->selectionStart(), std::uint64_t(0x80));
    QCOMPARE(view_->selectionLength(), std::uint64_t(4));
  }

  // The file loses its second half while shown: the view draws zeros there, nothing crashes, and
  // the window says the file changed.
  void fileCutWhileShown() {
    const QString path = dir_.filePath("cut.bin");
    QByteArray bytes = BytesOf(image_.bytes);
    // The 64 blocks of 4096 bytes put the file's end far beyond the 4096 bytes that stay after the
    // cut, so the last 16 bytes lie on a page that is gone. Inside the last remaining page, reads
    // would give zeros instead of failing.
    bytes.append(QByteArray(64 * 4096, '\x41'));
    WriteFile(path, bytes);
    dock_->show();
    open(path, true);
    QVERIFY(::truncate(QFile::encodeName(path).constData(), 4096) == 0);
    view_->select(bytes.size() - 16, 16);  // on a page the file no longer has
    bool faulted = false;
    // Lost bytes are reported as a fault with an empty result, so that a caller cannot take zeros
    // for the file's contents.
    QVERIFY(view_->selectedBytes(&faulted).isEmpty());
    QVERIFY(faulted);
    view_->grab();  // the lost pages are drawn as zeros
    QTest::keyClick(view_, Qt::Key_C, Qt::ControlModifier);
    auto* bar = form_->findChild<ChangedOnDiskBar*>("changedOnDiskBar");
    // Retried because the notice of the change reaches the window through the event loop.
    QTRY_VERIFY(bar->isVisible());
  }

 private:
  void open(const QString& path, bool wait) {
    QSignalSpy shown(form_.get(), &TForm2::reportShown);
    form_->WMDropFiles({QUrl::fromLocalFile(path)});
    QCOMPARE(shown.size(), 1);
    if (wait) QTRY_VERIFY(view_->hasFile());
    if (wait) QTRY_VERIFY(dock_->fieldsLinked());
  }

  QString DecodeLine(int line) const {
    // Latin-1 maps every byte to one character, so positions in the string are also positions in
    // the report's line.
    return QString::fromLatin1(form_->RichEdit1->lines().bytes(line).data(),
                               qsizetype(form_->RichEdit1->lines().bytes(line).size()));
  }

  // The first line at or after the block's title that starts with start; -1 when none.
  int findLine(const QString& block, const QString& start) const {
    const ReportLines& lines = form_->RichEdit1->lines();
    // The title must match a whole line, while the line sought needs just its start. When the
    // title is missing, line has reached the count and the second loop does not run. The search
    // does not stop at the block's end, so start must not match in a later block instead.
    int line = 0;
    while (line < lines.lineCount() && DecodeLine(line) != block) ++line;
    for (; line < lines.lineCount(); ++line)
      if (DecodeLine(line).startsWith(start)) return line;
    return -1;
  }

  QTemporaryDir dir_;
  PeImage image_;
  QString path_;
  // Owns the window. The pointers below are fetched again in init for each new window and must not
  // be used once cleanup has destroyed it.
  std::unique_ptr<TForm2> form_;
  HexDock* dock_ = nullptr;
  HexView* view_ = nullptr;
  QLabel* status_ = nullptr;
};

std::unique_ptr<QObject> vantrel::testing::NewHexTests() { return std::make_unique<HexTests>(); }

#include "hex_tests.moc"
