// SPDX-License-Identifier: Apache-2.0
// The file map dock: the regions of a builder-made file as the view maps points to them, the
// hover tooltip, clicks on sections, and files that cannot be read, replaced or left behind.

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file_map_dock.h"
#include "file_map_view.h"
#include "pe_builder.h"
#include "window_tests.h"

using namespace vantrel;
using vantrel::testing::PeBuilder;
using vantrel::testing::PeImage;

namespace {

// Headers, .text (0x400 bytes from 0x200), .data (0x200 bytes of one value from 0x600) and
// 0x400 bytes of random overlay.
PeImage Fixture() {
  PeBuilder builder;
  std::vector<std::uint8_t> code(0x300);
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>(i * 7);
  builder.section(".text", 0x60000020, code);
  builder.section(".data", 0xC0000040, std::vector<std::uint8_t>(0x100, 0x11));
  PeImage image = builder.build();
  std::mt19937 random(3);
  for (int i = 0; i < 0x400; ++i) image.bytes.push_back(static_cast<std::uint8_t>(random()));
  return image;
}

// .text (0x400 bytes), "/4" (0x200 bytes, named .debug_info in the string table) and an overlay
// of 4 MiB that starts with that table: both sections share the map's first pixel.
PeImage LongNamesAndBigOverlay() {
  PeBuilder builder;
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x300, 0x90));
  builder.section("/4", 0x42000040, std::vector<std::uint8_t>(0x100, 0x11));
  PeImage image = builder.build();
  const std::uint32_t table = static_cast<std::uint32_t>(image.bytes.size());
  builder.pointerToSymbolTable(table);
  image = builder.build();
  image.bytes.resize(table + (std::size_t{4} << 20), 0);
  const char names[] = "\x10\0\0\0.debug_info";
  std::copy(std::begin(names), std::end(names), image.bytes.begin() + table);
  return image;
}

void Wheel(QWidget* view, QPoint at, int notches) {
  QWheelEvent wheel(at, view->mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view, &wheel);
}

void Drag(QWidget* view, QPoint from, QPoint to) {
  QTest::mousePress(view, Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &move);
  QTest::mouseRelease(view, Qt::LeftButton, {}, to);
}

QString Hex(std::uint64_t value) { return QStringLiteral("0x") + QString::number(value, 16).toUpper(); }

}  // namespace

class FileMapTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    vantrel::testing::QuietPlatformChatter();
    QVERIFY(dir_.isValid());
  }
  void cleanupTestCase() { vantrel::testing::RestoreMessageHandler(); }

  void init() {
    ShowDock();
    QVERIFY(QTest::qWaitForWindowExposed(dock_.get()));
  }
  void cleanup() { dock_.reset(); }

  void mapsPointsToRegions() {
    const PeImage image = Fixture();
    QCOMPARE(image.sections.size(), std::size_t{2});
    QCOMPARE(image.sections[1].pointerToRawData, 0x600u);
    const QString path = Write("fixture.exe", image);
    QCOMPARE(dock_->objectName(), QStringLiteral("fileMapDock"));
    QCOMPARE(dock_->windowTitle(), QStringLiteral("File Map"));

    QSignalSpy ready(dock_.get(), &FileMapDock::layoutReady);
    dock_->SetFile(path);
    QVERIFY(ready.wait());
    QVERIFY(dock_->ready());
    FileMapView* view = dock_->findChild<FileMapView*>(QStringLiteral("fileMapView"));
    QVERIFY(view != nullptr);
    QVERIFY(view->fileLayout() != nullptr);
    QCOMPARE(view->fileLayout()->fileSize, image.bytes.size());

    // Every region is where the view draws it, and nothing lies left or right of the band.
    struct Expected {
      FileRegion::Kind kind;
      std::uint64_t offset;
      std::uint64_t size;
      QString label;
    };
    const Expected expected[] = {
        {FileRegion::Kind::Headers, 0, 0x200, "Headers"},
        {FileRegion::Kind::Section, 0x200, 0x400, "Section 1 .text"},
        {FileRegion::Kind::Section, 0x600, 0x200, "Section 2 .data"},
        {FileRegion::Kind::Overlay, 0x800, 0x400, "Overlay"},
    };
    QCOMPARE(view->fileLayout()->regions.size(), std::size(expected));
    for (const Expected& each : expected) {
      const FileRegion* region = view->regionAt(view->pointAt(each.offset + each.size / 2));
      QVERIFY(region != nullptr);
      QCOMPARE(region->kind, each.kind);
      QCOMPARE(region->offset, each.offset);
      QCOMPARE(region->size, each.size);
      QCOMPARE(RegionLabel(*region), each.label);
    }
    QCOMPARE(view->regionAt(QPoint(0, 10)), nullptr);
    QCOMPARE(view->regionAt(QPoint(view->width() - 1, 10)), nullptr);

    // Hovering: the offset under the pointer, its region and the entropy of its block.
    const QPoint inData = view->pointAt(0x700);
    const std::uint64_t offset = view->offsetAt(inData).value();
    QVERIFY(offset >= 0x600 && offset < 0x800);
    QHelpEvent help(QEvent::ToolTip, inData, view->mapToGlobal(inData));
    QCoreApplication::sendEvent(view, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Offset %1\nSection 2 .data (0x600 to 0x800)\nEntropy 0.00 bits per byte")
                                   .arg(Hex(offset)));
    QToolTip::hideText();
    QVERIFY(view->toolTipAt(view->pointAt(0xA00)).contains(QStringLiteral("Overlay (0x800 to 0xC00)\nEntropy 7.")));

    // Clicks: a section's index, nothing for the other regions.
    QSignalSpy activated(dock_.get(), &FileMapDock::sectionActivated);
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointAt(0x700));
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointAt(0x300));
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointAt(0x100));
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointAt(0x900));
    QCOMPARE(activated.size(), 2);
    QCOMPARE(activated.at(0).at(0).toInt(), 2);
    QCOMPARE(activated.at(1).at(0).toInt(), 1);
  }

  // Small sections beside a big overlay: the wheel zooms around the pointer, a dragged range fills
  // the map, Esc and a double-click show the whole file; a click anywhere names its offset, and a
  // long section name is read from the string table.
  void zoomsIntoSmallSectionsAndClicksAnywhere() {
    const PeImage image = LongNamesAndBigOverlay();
    QSignalSpy ready(dock_.get(), &FileMapDock::layoutReady);
    dock_->SetFile(Write("long.exe", image));
    QVERIFY(ready.wait());
    FileMapView* view = dock_->view();
    const std::uint64_t size = image.bytes.size();
    QVERIFY(!view->zoomed());
    QCOMPARE(view->regionAt(view->pointAt(0x700))->kind, FileRegion::Kind::Headers);  // the first pixel

    QSignalSpy offsets(dock_.get(), &FileMapDock::offsetActivated);
    QSignalSpy sections(dock_.get(), &FileMapDock::sectionActivated);
    const QPoint inOverlay = view->pointAt(size / 2);
    QTest::mouseClick(view, Qt::LeftButton, {}, inOverlay);
    QCOMPARE(offsets.size(), 1);
    QCOMPARE(offsets.at(0).at(0).toULongLong(), view->offsetAt(inOverlay).value());
    QVERIFY(sections.isEmpty());

    // The offset under the pointer stays under it.
    const std::uint64_t under = view->offsetAt(inOverlay).value();
    Wheel(view, inOverlay, 3);
    QVERIFY(view->zoomed());
    QVERIFY(view->visibleEnd() - view->visibleStart() < size * 6 / 10);
    const std::uint64_t column = (view->visibleEnd() - view->visibleStart()) / view->width() + 1;
    QVERIFY(view->offsetAt(inOverlay).value() + column >= under && view->offsetAt(inOverlay).value() <= under + column);
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(!view->zoomed());

    // Dragged over the first columns: the headers and both sections come apart.
    Drag(view, view->pointAt(0), view->pointAt(0) + QPoint(QApplication::startDragDistance() + 1, 0));
    QVERIFY(view->zoomed());
    QCOMPARE(view->visibleStart(), std::uint64_t{0});
    QVERIFY(view->visibleEnd() > 0x800 && view->visibleEnd() < size / 20);
    const FileRegion* longNamed = view->regionAt(view->pointAt(0x700));
    QVERIFY(longNamed);
    QCOMPARE(RegionLabel(*longNamed), QStringLiteral("Section 2 .debug_info"));
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointAt(0x300));
    QCOMPARE(sections.size(), 1);
    QCOMPARE(sections.at(0).at(0).toInt(), 1);
    QVERIFY(offsets.last().at(0).toULongLong() >= 0x200 && offsets.last().at(0).toULongLong() < 0x600);
    QTest::mouseDClick(view, Qt::LeftButton, {}, view->pointAt(0x300));
    QVERIFY(!view->zoomed());
  }

  void unreadableReplacedAndClearedFiles() {
    QSignalSpy ready(dock_.get(), &FileMapDock::layoutReady);
    dock_->SetFile(dir_.filePath(QStringLiteral("missing.exe")));
    QVERIFY(ready.wait());
    QVERIFY(dock_->ready());
    QCOMPARE(dock_->view()->fileLayout(), nullptr);
    QVERIFY(dock_->view()->message().contains(QStringLiteral("cannot be read")));

    // The file named last is the one drawn, whichever computation ends first.
    PeImage shorter = Fixture();
    shorter.bytes.resize(0x300);
    const QString first = Write("first.exe", Fixture());
    const QString second = Write("second.exe", shorter);
    ready.clear();
    dock_->SetFile(first);
    dock_->SetFile(second);
    QVERIFY(!dock_->ready());
    QVERIFY(ready.wait());
    QCOMPARE(dock_->view()->fileLayout()->fileSize, std::uint64_t{0x300});

    dock_->Clear();
    QVERIFY(!dock_->ready());
    QCOMPARE(dock_->view()->fileLayout(), nullptr);
  }

  void destroyedWhileComputing() {
    // Big enough that the worker is still at it when the dock goes; sparse, so cheap to make.
    const QString big = dir_.filePath(QStringLiteral("big.bin"));
    {
      QFile file(big);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QVERIFY(file.resize(std::int64_t{256} << 20));
    }
    dock_->SetFile(big);
    dock_.reset();
    // A later dock still gets its own result, and nothing arrives at the one that went.
    ShowDock();
    QSignalSpy ready(dock_.get(), &FileMapDock::layoutReady);
    dock_->SetFile(Write("after.exe", Fixture()));
    QVERIFY(ready.wait());
    QCOMPARE(dock_->view()->fileLayout()->regions.size(), std::size_t{4});
  }

 private:
  void ShowDock() {
    dock_ = std::make_unique<FileMapDock>();
    dock_->resize(640, 160);
    dock_->show();
  }
  QString Write(const char* name, const PeImage& image) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    image.writeTo(QFile::encodeName(path).toStdString());
    return path;
  }

  QTemporaryDir dir_;
  std::unique_ptr<FileMapDock> dock_;
};

std::unique_ptr<QObject> vantrel::testing::NewFileMapTests() { return std::make_unique<FileMapTests>(); }

#include "file_map_tests.moc"
