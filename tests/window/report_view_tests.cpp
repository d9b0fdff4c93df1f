// SPDX-License-Identifier: Apache-2.0
// The report view as a widget: coloured lines through the sink, the capacity, caret and
// selection by keyboard and mouse, copying, hit-testing, painting once after an update, and what
// assistive technologies see.

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "analyze_file.h"
#include "report_view.h"
#include "view_report_sink.h"
#include "window_tests.h"

using namespace vantrel;

namespace {

// Checks the report view as a user, a report writer and a screen reader meet it: lines are added,
// keys and mouse events are sent to a shown widget, and the resulting caret, selection, text,
// colours and pixels are compared. Each test works on its own view, created before it and
// destroyed after it. Positions run through the whole report and count two characters for a line
// break, so with "abc" above "de" the second line starts at 5. Many expected numbers below follow
// from that.
void Fill(ReportView& view, std::initializer_list<const char*> lines) {
  view.Clear();
  for (const char* line : lines) view.AddLine(line);
}

QString LineText(const ReportView& view, int line) {
  return view.text(view.lines().lineStart(line), view.lines().lineEnd(line));
}

// A point inside the left part of a character's cell: a click there puts the caret before it.
QPoint LeftPartOf(const ReportView& view, int position) {
  const QRect cell = view.characterRect(position);
  return QPoint(cell.left() + 1, cell.center().y());
}

class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False lets the event go on to the viewport; true would swallow the paint that is being
    // counted.
    return false;
  }
};

}  // namespace

class ReportViewTests : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    view_ = std::make_unique<ReportView>();
    view_->resize(400, 200);
    view_->show();
    // Painting and input need an exposed window. When this check fails in init(), Qt Test skips
    // the test function instead of running it on a hidden view.
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
  }
  void cleanup() { view_.reset(); }

  void sinkWritesColouredLines() {
    ViewReportSink sink(*view_);
    const QPalette saved = QApplication::palette();
    const QRgb highlight = saved.color(QPalette::Active, QPalette::Highlight).rgb();
    sink.Clear();
    sink.SetColor(ReportColor::clInactiveCaption);
    sink.AddLine("[ IMAGE_FILE_HEADER ]");
    sink.SetColor(ReportColor::clGreen);
    sink.AddLine("Machine : 0x14C");
    sink.AddLine("");
    sink.SetColor(ReportColor::clHighlight);
    sink.AddLine("Full Path : a");
    QPalette changed = saved;
    changed.setColor(QPalette::Highlight, QColor(10, 20, 30));
    QApplication::setPalette(changed);
    sink.AddLine("File Name : a");  // keeps the colour resolved when it was set
    sink.SetColor(ReportColor::clHighlight);
    sink.AddLine("after the change");
    // The old palette returns before the first comparison: a failing QCOMPARE leaves the function
    // at once, and the changed palette would then reach later tests.
    QApplication::setPalette(saved);

    const ReportLines& lines = view_->lines();
    const QList<QRgb> colors{qRgb(191, 205, 219), qRgb(0, 128, 0), qRgb(0, 128, 0),
                             highlight,           highlight,       qRgb(10, 20, 30)};
    QCOMPARE(lines.lineCount(), int(colors.size()));
    for (int line = 0; line < lines.lineCount(); ++line) QCOMPARE(lines.color(line), colors[line]);
    QCOMPARE(LineText(*view_, 0), QString("[ IMAGE_FILE_HEADER ]"));
    QCOMPARE(LineText(*view_, 2), QString());
    QCOMPARE(view_->caretPosition(), lines.length());
  }

  void sinkRefusesLinesPastCapacity() {
    ViewReportSink sink(*view_);
    view_->setCapacity(20);
    sink.AddLine("0123456789");
    // The first line takes 10 + 2 of the 20 characters, which leaves 8 for a line that needs 12.
    // The refused line must leave nothing behind, so the count stays 1.
    QVERIFY_THROWS_EXCEPTION(CapacityExceeded, sink.AddLine("0123456789"));
    QCOMPARE(view_->lines().lineCount(), 1);
    sink.AddLine("");  // the failure path's blank line is always taken
    QCOMPARE(view_->lines().lineCount(), 2);
  }

  void showsBytesAsCharacters() {
    Fill(*view_, {"Full Path : /home/zo\xC3\xAB/\xE9t\xE9.exe", "ab"});
    QCOMPARE(LineText(*view_, 0), QString::fromUtf8("Full Path : /home/zoë/été.exe"));
    // 30 bytes become 29 characters, as the two bytes of ë count once while each lone \xE9 is a
    // character of its own. Adding the break's two gives the next start, 31.
    QCOMPARE(view_->lines().lineLength(0), 29);
    QCOMPARE(view_->lines().lineStart(1), 31);
  }

  void caretPointHitsTheCaret() {
    // What a key release relies on: the character at the caret's point is the caret's position.
    view_->Clear();
    view_->AddLine("ab\tc");
    view_->AddLine("");
    view_->AddLine("x\ty\tz\t\tend");
    // This long line and the forty after it reach far outside the 400 by 200 view, so the loop
    // also checks caret points after scrolling in both directions.
    view_->AddLine(std::string(300, 'w'));
    for (int i = 0; i < 40; ++i) view_->AddLine("\tline " + std::to_string(i));
    const ReportLines& lines = view_->lines();
    for (int position = 0; position <= lines.length(); ++position) {
      // The caret cannot rest between the two characters of a line break: after "ab\tc", position
      // 5 normalizes to 6, so it is passed over.
      if (lines.normalize(position) != position) continue;
      view_->select(position, 0);
      QCOMPARE(view_->characterAt(view_->caretPoint()), position);
    }
  }

  void keyboardMovesAndSelects_data() {
    // Positions: "abc" 0-3, "de" 5-7, "" 9, "fghij" 11-16, "k" 18-19, the end 21.
    QTest::addColumn<int>("start");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::newRow("right over a line break") << 3 << QKeySequence(Qt::Key_Right) << 5 << 5;
    QTest::newRow("left over a line break") << 5 << QKeySequence(Qt::Key_Left) << 3 << 3;
    QTest::newRow("shift+end") << 0 << QKeySequence(Qt::SHIFT | Qt::Key_End) << 0 << 3;
    // Two Shift+Right presses select 0 to 2. A plain Left then goes to the start of the selection,
    // 0, and not one step back from the caret to 1.
    QTest::newRow("left ends a selection")
        << 0
        << QKeySequence(Qt::SHIFT | Qt::Key_Right, Qt::SHIFT | Qt::Key_Right, QKeyCombination(Qt::Key_Left))
        << 0 << 0;
    // Column 2 survives the shorter lines: the caret goes from 2 to 7, 9 and then 13, back in
    // column 2 of "fghij".
    QTest::newRow("down keeps its column")
        << 2
        << QKeySequence(QKeyCombination(Qt::Key_Down), QKeyCombination(Qt::Key_Down),
                        QKeyCombination(Qt::Key_Down))
        << 13 << 13;
    QTest::newRow("shift+down") << 1 << QKeySequence(Qt::SHIFT | Qt::Key_Down) << 1 << 6;
    QTest::newRow("up from the end") << 21 << QKeySequence(Qt::Key_Up) << 18 << 18;
    QTest::newRow("home") << 13 << QKeySequence(Qt::Key_Home) << 11 << 11;
    QTest::newRow("ctrl+end, ctrl+shift+home")
        << 5 << QKeySequence(Qt::CTRL | Qt::Key_End, Qt::CTRL | Qt::SHIFT | Qt::Key_Home) << 21 << 0;
    QTest::newRow("ctrl+right by words")
        << 0 << QKeySequence(Qt::CTRL | Qt::Key_Right, Qt::CTRL | Qt::Key_Right) << 5 << 5;
    // The text is shorter than a page, so Page Down lands on the empty line after the last break,
    // where column 1 can only mean 21.
    QTest::newRow("page down") << 1 << QKeySequence(Qt::Key_PageDown) << 21 << 21;
    QTest::newRow("page up") << 21 << QKeySequence(Qt::Key_PageUp) << 0 << 0;
    QTest::newRow("ctrl+a") << 5 << QKeySequence(Qt::CTRL | Qt::Key_A) << 0 << 21;
  }
  void keyboardMovesAndSelects() {
    QFETCH(int, start);
    QFETCH(QKeySequence, keys);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    Fill(*view_, {"abc", "de", "", "fghij", "k"});
    view_->select(start, 0);
    // A QKeySequence holds up to four key combinations; it serves here as a list of presses, each
    // sent as a separate click.
    for (int i = 0; i < keys.count(); ++i)
      QTest::keyClick(view_.get(), keys[i].key(), keys[i].keyboardModifiers());
    QCOMPARE(view_->caretPosition(), caret);
    QCOMPARE(view_->selectionStart(), std::min(anchor, caret));
    QCOMPARE(view_->selectionLength(), std::abs(caret - anchor));
  }

  void readOnlyAndCopy() {
    Fill(*view_, {"abc", "de"});
    // Gives Ctrl+V something to insert; with an empty clipboard the unchanged text would prove
    // nothing.
    QGuiApplication::clipboard()->setText("pasted");
    view_->select(1, 0);
    QTest::keyClicks(view_.get(), "xyz");
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Tab})
      QTest::keyClick(view_.get(), key);
    QTest::keyClick(view_.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(view_->text(0, view_->lines().length()), QString("abc\r\nde\r\n"));

    view_->select(1, 5);  // "bc", the line break, "d"
    QTest::keyClick(view_.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("bc\nd"));
  }

  void mouseSelects() {
    Fill(*view_, {"abc def", "ghi"});
    QWidget* viewport = view_->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, LeftPartOf(*view_, 1));
    const QPoint to = LeftPartOf(*view_, 11);
    // Built by hand to state that no button caused the move while the left one is held, which is
    // what makes it a drag.
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    QCOMPARE(view_->selectionStart(), 1);
    QCOMPARE(view_->caretPosition(), 11);

    // Shift keeps the drag's anchor at 1 and moves just the caret, from 11 to 5, hence the length
    // 4.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, LeftPartOf(*view_, 5));
    QCOMPARE(view_->selectionStart(), 1);
    QCOMPARE(view_->selectionLength(), 4);

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, view_->characterRect(5).center());
    QCOMPARE(view_->selectedText(), QString("def"));
  }

  void paintsOnceWhenTheUpdateEnds() {
    PaintCounter counter;
    view_->viewport()->installEventFilter(&counter);
    view_->BeginUpdate();
    view_->Clear();
    for (int i = 0; i < 1000; ++i) view_->AddLine("line " + std::to_string(i));
    view_->ScrollToTop();
    view_->viewport()->update();
    // Lets the event loop deliver the requested repaint; without this wait the count would be 0
    // even if painting were not held back.
    QTest::qWait(50);
    QCOMPARE(counter.paints, 0);
    QCOMPARE(view_->verticalScrollBar()->maximum(), 0);  // not even the scroll bars moved

    view_->EndUpdate();
    QTRY_VERIFY(counter.paints > 0);
    QCOMPARE(view_->verticalScrollBar()->value(), 0);
    // 1000 lines and the empty line after the last break make 1001 rows. The division drops a
    // partly visible row, so a height of 200 with 15 per line would give 1001 - 13 = 988.
    QCOMPARE(view_->verticalScrollBar()->maximum(), 1001 - view_->viewport()->height() / view_->lineHeight());
    QCOMPARE(view_->caretPosition(), view_->lines().length());
  }

  void scrollsBothWaysWithoutWrapping() {
    view_->Clear();
    view_->AddLine(std::string(500, 'w') + "END");
    for (int i = 0; i < 100; ++i) view_->AddLine("x");
    QVERIFY(view_->horizontalScrollBar()->maximum() >=
            503 * view_->characterWidth() - view_->viewport()->width());
    // Selects "END", which leaves the caret at 503, far to the right, so the view has to scroll
    // sideways alone.
    view_->select(500, 3);
    QCOMPARE(view_->firstVisibleLine(), 0);
    QVERIFY(view_->viewport()->rect().contains(view_->caretPoint()));

    view_->select(view_->lines().length(), 0);
    QVERIFY(view_->firstVisibleLine() > 0);
    view_->ScrollToTop();
    QCOMPARE(view_->firstVisibleLine(), 0);
    QCOMPARE(view_->caretPosition(), view_->lines().length());
  }

  void paintsLinesInTheirColours() {
    view_->Clear();
    view_->SetCurrentColor(qRgb(0, 255, 0));
    view_->AddLine("MMMMMMMM");
    view_->SetCurrentColor(qRgb(255, 0, 0));
    view_->AddLine("MMMMMMMM");
    const QImage image = view_->viewport()->grab().toImage();
    auto rowHas = [&](int line, auto test) {
      for (int y = line * view_->lineHeight(); y < (line + 1) * view_->lineHeight(); ++y)
        for (int x = 0; x < 60; ++x)
          if (test(QColor(image.pixel(x, y)))) return true;
      return false;
    };
    QVERIFY(rowHas(0, [](QColor c) { return c.green() > 200 && c.red() < 50; }));
    QVERIFY(!rowHas(0, [](QColor c) { return c.red() > 200; }));
    QVERIFY(rowHas(1, [](QColor c) { return c.red() > 200 && c.green() < 50; }));
    QCOMPARE(QColor(image.pixel(image.width() - 1, image.height() - 1)), QColor(Qt::black));
  }

  void accessibleTextCaretAndSelection() {
    Fill(*view_, {"Full Path : /home/zo\xC3\xAB/x", "ab"});
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view_.get());
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QVERIFY(accessible->state().readOnly);
    QVERIFY(accessible->state().multiLine);
    QAccessibleTextInterface* text = accessible->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), view_->lines().length());
    QCOMPARE(text->text(0, 22), QString::fromUtf8("Full Path : /home/zoë/"));

    view_->select(12, 5);
    int start = -1, end = -1;
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 12);
    QCOMPARE(end, 17);
    QCOMPARE(text->cursorPosition(), 17);

    // Takes start and end, whereas select() takes start and length: 1 to 3 is a length of 2.
    text->setSelection(0, 1, 3);
    QCOMPARE(view_->selectionStart(), 1);
    QCOMPARE(view_->selectionLength(), 2);

    // The second line starts at 23 + 2 = 25, and a line's text includes its break, so it ends at
    // 25 + 2 + 2 = 29, the report's end.
    QCOMPARE(text->textAtOffset(26, QAccessible::LineBoundary, &start, &end), QString("ab\r\n"));
    QCOMPARE(start, 25);
    QCOMPARE(end, 29);
    QCOMPARE(text->textAtOffset(6, QAccessible::WordBoundary, &start, &end), QString("Path"));
    QCOMPARE(text->textBeforeOffset(26, QAccessible::LineBoundary, &start, &end).left(4), QString("Full"));
    QCOMPARE(text->offsetAtPoint(view_->viewport()->mapToGlobal(view_->characterRect(26).center())), 26);
  }

 private:
  std::unique_ptr<ReportView> view_;
};

// main() gets the suite as a plain QObject, since the class is defined in this .cpp;
// QTest::qExec() finds the slots through the meta-object.
std::unique_ptr<QObject> vantrel::testing::NewReportViewTests() {
  return std::make_unique<ReportViewTests>();
}

#include "report_view_tests.moc"
