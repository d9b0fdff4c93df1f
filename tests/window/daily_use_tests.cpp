// SPDX-License-Identifier: Apache-2.0
// The window by keyboard and by place: a place gone to (Go To, Back, Forward, Overlay) names its
// own field and lands with context above it, Full Report keeps the bytes' place, Tab leaves every
// dock, and every dock and Go command has a key of its own.

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "box_catcher.h"
#include "compare_dock.h"
#include "dock_registry.h"
#include "find_bytes.h"
#include "hex_dock.h"
#include "hex_view.h"
#include "main_window.h"
#include "pe_builder.h"
#include "report_view.h"
#include "window_tests.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

constexpr std::uint64_t kOverlaySize = 0x4000;

// A section of 0x4000 bytes and an overlay of as many, so that the places lie pages apart.
PeImage Fixture() {
  PeBuilder builder;
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x4000, 0x90));
  PeImage image = builder.build();
  image.bytes.resize(image.bytes.size() + kOverlaySize, 0xEE);
  return image;
}

}  // namespace

class DailyUseTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QuietPlatformChatter();
    QVERIFY(dir_.isValid());
    image_ = Fixture();
    path_ = dir_.filePath("app.exe");
    image_.writeTo(QFile::encodeName(path_).toStdString());
  }
  void cleanupTestCase() { RestoreMessageHandler(); }
  void init() {
    UseFreshSettings();
    boxes_ = std::make_unique<BoxCatcher>();
    form_ = std::make_unique<TForm2>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    form_.reset();
    boxes_.reset();
  }

  void aPlaceGoneToNamesItsFieldWithContextAbove_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1024x700") << QSize(1024, 700);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
  }
  void aPlaceGoneToNamesItsFieldWithContextAbove() {
    QFETCH(QSize, size);
    form_->resize(size);
    HexDock* dock = openWithHex();
    HexView* view = dock->view();
    const QLabel* status = form_->findChild<QLabel*>("hexStatus");
    const quint64 magic = image_.optionalHeaderOffset;
    const quint64 overlay = image_.bytes.size() - kOverlaySize;

    // Each place: the field that holds it, and the target's row a third down a view it was
    // out of.
    const auto landed = [&](quint64 offset, const QString& field) {
      QCOMPARE(quint64(view->caret()), offset);
      QCOMPARE(dock->fieldPath(), field);
      if (!field.isEmpty()) QVERIFY2(status->text().contains(field), qPrintable(status->text()));
      QVERIFY2(!status->text().contains("optional_header.magic") || field == "optional_header.magic",
               qPrintable(status->text()));
      const std::uint64_t row = offset / 16;
      const std::uint64_t page = std::uint64_t(view->pageRows());
      QVERIFY(row >= view->topRow() && row < view->topRow() + page);
      QCOMPARE(row - view->topRow(), std::min<std::uint64_t>(row, page / 3));
    };
    form_->goToBytes(magic, 2);
    landed(magic, "optional_header.magic");
    action("actionGoOverlay")->trigger();
    landed(overlay, QString());
    action("actionGoBack")->trigger();
    landed(magic, "optional_header.magic");
    action("actionGoForward")->trigger();
    landed(overlay, QString());
    action("actionGoBack")->trigger();
    // A place already in sight is not scrolled to.
    const std::uint64_t top = view->topRow();
    form_->goToBytes(magic + 2, 2);
    QCOMPARE(view->topRow(), top);
    QCOMPARE(dock->fieldPath(), QString("optional_header.major_linker_version"));
  }

  void fullReportKeepsTheBytesPlace() {
    HexDock* dock = openWithHex();
    HexView* view = dock->view();
    const quint64 place = image_.sections[0].pointerToRawData + 0x2345;
    form_->goToBytes(place, 3);
    const std::uint64_t top = view->topRow();
    QVERIFY(top > 0);
    QSignalSpy shown(form_.get(), &TForm2::reportShown);
    action("actionFullReport")->trigger();
    QTRY_VERIFY(!shown.isEmpty());
    QTRY_VERIFY(view->hasFile() && dock->fieldsLinked());
    QCOMPARE(quint64(view->selectionStart()), place);
    QCOMPARE(view->selectionLength(), std::uint64_t(3));
    QCOMPARE(view->topRow(), top);
    action("actionFullReport")->trigger();  // and back: a setting, kept for the next test's window
  }

  // From any widget of any dock, Tab (and Shift+Tab) leads out of the dock in a few steps.
  void tabLeavesEveryDock() {
    openWithHex();
    for (QDockWidget* each : form_->findChildren<QDockWidget*>()) each->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    for (QDockWidget* dock : form_->findChildren<QDockWidget*>()) {
      for (QWidget* start : dock->findChildren<QWidget*>()) {
        if (!start->isVisible() || !start->isEnabled() || !(start->focusPolicy() & Qt::TabFocus)) continue;
        for (const bool backwards : {false, true}) {
          start->setFocus(Qt::OtherFocusReason);
          QVERIFY(dock->isAncestorOf(QApplication::focusWidget()));
          int steps = 0;
          while (steps < 8 && QApplication::focusWidget() && dock->isAncestorOf(QApplication::focusWidget())) {
            QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            ++steps;
          }
          QVERIFY2(!dock->isAncestorOf(QApplication::focusWidget()),
                   qPrintable(QStringLiteral("%1 in %2%3").arg(start->metaObject()->className(), dock->objectName(),
                                                             backwards ? " (Shift+Tab)" : "")));
        }
      }
    }
  }

  // With every dock shown, the report keeps half the window's width and height, and at a large
  // size the Hex dock shows whole rows.
  void theReportKeepsHalfTheWindow_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1024x700") << QSize(1024, 700);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
  }
  void theReportKeepsHalfTheWindow() {
    QFETCH(QSize, size);
    form_->resize(size);
    HexDock* hex = openWithHex();
    for (const DockRegistration& registration : DockRegistrations()) {
      QAction* toggle = action(registration.actionName);
      if (!toggle->isChecked()) toggle->trigger();
    }
    QTest::qWait(0);
    QTRY_VERIFY2(form_->RichEdit1->width() >= size.width() / 2, qPrintable(QString::number(form_->RichEdit1->width())));
    QTRY_VERIFY2(form_->RichEdit1->height() >= size.height() / 2,
                 qPrintable(QString::number(form_->RichEdit1->height())));
    // The last dock asked for is in front of its tab group.
    QVERIFY(form_->dock("actionDisassembly")->isVisible());
    hex->raise();
    QTRY_VERIFY(hex->isVisible());
    if (size.width() >= 1920) {
      QTRY_VERIFY2(hex->view()->horizontalScrollBar()->maximum() == 0,
                   qPrintable(QString::number(hex->view()->horizontalScrollBar()->maximum())));
    }
  }

  // A geometry saved on a larger screen comes back on this one.
  void aSavedGeometryIsFittedToTheScreen() {
    const QRect available = form_->screen()->availableGeometry();
    form_->resize(available.size() * 2);
    form_->move(available.topLeft() + QPoint(available.width(), available.height()));
    form_->close();
    form_ = std::make_unique<TForm2>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTRY_VERIFY2(available.contains(form_->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(form_->x()).arg(form_->y()).arg(form_->width()).arg(form_->height())));
  }

  // The nearest match each way, wrapping at either end, across the chunks the search counts in.
  void findNearestWrapsAtTheEnds() {
    std::vector<std::uint8_t> bytes((16u << 20) + 64, 0);
    const std::uint64_t second = (16u << 20) - 1;  // across the first chunk's end
    for (const std::uint64_t at : {std::uint64_t(100), second}) {
      bytes[at] = 0xAB;
      bytes[at + 1] = 0xCD;
    }
    std::string error;
    const BytePattern pattern = *ParseHexPattern("AB ??", &error);
    struct Case {
      std::uint64_t from;
      bool backwards;
      std::uint64_t offset;
      bool wrapped;
    };
    for (const Case& each : {Case{0, false, 100, false}, Case{101, false, second, false},
                             Case{second + 1, false, 100, true}, Case{second, true, 100, false},
                             Case{100, true, second, true}}) {
      const ByteFind find = FindNearest(bytes, pattern, each.from, each.backwards, nullptr, nullptr);
      QCOMPARE(find.offset, std::optional<std::uint64_t>(each.offset));
      QCOMPARE(find.wrapped, each.wrapped);
    }
    QVERIFY(!FindNearest(bytes, *ParseHexPattern("AB EE", &error), 0, false, nullptr, nullptr).offset);
    std::atomic<bool> cancel{true};
    QCOMPARE(FindNearest(bytes, pattern, 0, false, &cancel, nullptr).end, ByteSearchEnd::Cancelled);
  }

  // Edit > Find Bytes in the window: hex, text without regard to case, the next match and the
  // wrap, each found match shown as a place gone to; a pattern that does not parse says why.
  void findBytesInTheWindow() {
    HexDock* dock = openWithHex();
    action("actionFindBytes")->trigger();
    auto* dialog = form_->findChild<FindBytesDialog*>("findBytesDialog");
    QVERIFY(dialog && dialog->isVisible());
    auto* text = dialog->findChild<QLineEdit*>("findBytesText");
    auto* kind = dialog->findChild<QComboBox*>("findBytesKind");
    const quint64 overlay = image_.bytes.size() - kOverlaySize;
    const auto findNext = [&](quint64 offset, const char* said) {
      QSignalSpy found(dialog, &FindBytesDialog::found);
      QTest::mouseClick(dialog->findChild<QPushButton*>("findBytesNext"), Qt::LeftButton);
      QVERIFY2(found.wait(), qPrintable(dialog->message()));
      QCOMPARE(found.at(0).at(0).toULongLong(), offset);
      QTRY_COMPARE(quint64(dock->view()->caret()), offset);
      QVERIFY2(dialog->message().contains(said), qPrintable(dialog->message()));
    };
    text->setText("EE ?? EE");
    findNext(overlay, "Found at");
    findNext(overlay + 3, "Found at");
    QCOMPARE(quint64(dock->view()->selectionLength()), quint64(3));
    // Every match in sight is marked, one after the other (they do not overlap).
    dock->view()->viewport()->repaint();
    const std::vector<HexView::Mark>& marks = dock->view()->marksInSight();
    QVERIFY(marks.size() > 3);
    for (std::size_t i = 0; i < marks.size(); ++i) {
      QCOMPARE(marks[i].length, std::uint64_t(3));
      if (i > 0) QCOMPARE(marks[i].offset, marks[i - 1].offset + 3);
      QVERIFY(marks[i].offset >= overlay);
    }
    kind->setCurrentIndex(1);
    text->setText(".TEXT");
    dialog->findChild<QCheckBox*>("findBytesIgnoreCase")->setChecked(true);
    findNext(image_.sections[0].headerOffset, "wrapped");
    QCOMPARE(dock->fieldPath(), QString("sections[0].name"));
    QVERIFY(form_->statusBar()->currentMessage().contains("wrapped"));

    kind->setCurrentIndex(0);
    text->setText("4D 5G");
    QTest::mouseClick(dialog->findChild<QPushButton*>("findBytesNext"), Qt::LeftButton);
    QVERIFY2(dialog->message().startsWith("Not a hex pattern"), qPrintable(dialog->message()));
    text->setText("12 34 56 78 9A");
    QTest::mouseClick(dialog->findChild<QPushButton*>("findBytesNext"), Qt::LeftButton);
    QTRY_COMPARE(dialog->message(), QString("Not found."));
    dialog->reject();
  }

  // A second window keeps its own file, title and places; the first compares with its file.
  void aSecondWindowOfItsOwn() {
    const QString otherPath = dir_.filePath("other.exe");
    PeBuilder().build().writeTo(QFile::encodeName(otherPath).toStdString());
    openWithHex();
    form_->goToBytes(image_.optionalHeaderOffset, 2);
    QPointer<TForm2> second = form_->openInNewWindow();
    QVERIFY(second && second->isVisible() && second != form_.get());
    auto* dialog = second->findChild<QFileDialog*>("openDialog");
    QVERIFY(dialog && dialog->isVisible());
    dialog->selectFile(otherPath);
    QSignalSpy shown(second.data(), &TForm2::reportShown);
    static_cast<QDialog*>(dialog)->accept();
    QVERIFY(shown.wait());
    QCOMPARE(second->shownFilePath(), otherPath);
    QCOMPARE(form_->shownFilePath(), path_);
    QVERIFY(second->windowTitle().endsWith(otherPath));
    QVERIFY(form_->windowTitle().endsWith(path_));
    QCOMPARE(quint64(form_->hexDock()->view()->caret()), quint64(image_.optionalHeaderOffset));
    QVERIFY(!second->findChild<QAction*>("actionGoBack")->isEnabled());  // no history of the first's
    QVERIFY(action("actionGoBack")->isEnabled());

    auto* menu = form_->findChild<QMenu*>("compareWindowMenu");
    QVERIFY(menu);
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QList<QAction*> offered = menu->actions();
    QCOMPARE(offered.size(), 1);
    QCOMPARE(offered[0]->text(), otherPath);
    QSignalSpy finished(form_->compareDock(), &CompareDock::comparisonFinished);
    offered[0]->trigger();
    QVERIFY(finished.wait());
    QVERIFY(finished.at(0).at(0).toBool());

    second->close();  // and it goes
    QTRY_VERIFY(second.isNull());
  }

  void everyDockAndGoCommandHasAKeyOfItsOwn() {
    std::vector<QString> named{"actionGoEntryPoint", "actionGoOverlay", "actionCompareWith"};
    for (const DockRegistration& registration : DockRegistrations()) named.emplace_back(registration.actionName);
    // No two commands of the window share a key.
    std::set<QString> keys;
    for (QAction* each : form_->findChildren<QAction*>()) {
      const bool mustHaveOne = std::find(named.begin(), named.end(), each->objectName()) != named.end();
      QVERIFY2(!mustHaveOne || !each->shortcut().isEmpty(), qPrintable(each->objectName()));
      for (const QKeySequence& key : each->shortcuts())
        QVERIFY2(keys.insert(key.toString()).second, qPrintable(each->objectName() + " " + key.toString()));
    }

    // The key shows the dock.
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QDockWidget* hex = form_->dock("actionHex");
    QVERIFY(!hex->isVisible());
    QTest::keySequence(form_.get(), action("actionHex")->shortcut());
    QVERIFY(hex->isVisible());
  }

 private:
  HexDock* openWithHex() {
    HexDock* dock = form_->hexDock();
    dock->show();
    form_->WMDropFiles({QUrl::fromLocalFile(path_)});
    if (!QTest::qWaitFor([&] { return dock->view()->hasFile() && dock->fieldsLinked(); })) qFatal("no bytes linked");
    return dock;
  }

  QAction* action(const char* name) {
    auto* found = form_->findChild<QAction*>(QLatin1String(name));
    if (!found) qFatal("no action %s", name);
    return found;
  }

  QTemporaryDir dir_;
  PeImage image_;
  QString path_;
  std::unique_ptr<BoxCatcher> boxes_;
  std::unique_ptr<TForm2> form_;
};

std::unique_ptr<QObject> vantrel::testing::NewDailyUseTests() { return std::make_unique<DailyUseTests>(); }

#include "daily_use_tests.moc"
