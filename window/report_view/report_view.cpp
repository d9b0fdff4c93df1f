// SPDX-License-Identifier: Apache-2.0
#include "report_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "report_view_accessible.h"

namespace vantrel {

namespace {

constexpr int kMargin = 2;  // left and right of the text, as an edit control leaves
constexpr int kCaretWidth = 1;
const QColor kBackground(0, 0, 0);
const QColor kCaretColor(255, 255, 255);

bool IsFileDrop(const QMimeData* mime) { return mime && mime->hasUrls(); }

}  // namespace

ReportView::ReportView(QWidget* parent) : QAbstractScrollArea(parent), currentColor_(qRgb(128, 128, 128)) {
  InstallReportViewAccessibility();
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setFixedPitch(true);
  font.setPixelSize(kDefaultFontSize);
  font.setKerning(false);
  setFont(font);
  updateMetrics();
}

void ReportView::updateMetrics() {
  // The width of a long run, not of one glyph: the advance that drawn runs really take.
  const QFontMetricsF metrics(font());
  charWidth_ = std::max(1.0, metrics.horizontalAdvance(QString(64, QLatin1Char('0'))) / 64.0);
  const QFontMetrics whole(font());
  lineHeight_ = std::max(1, whole.height());
  ascent_ = whole.ascent();
  horizontalScrollBar()->setSingleStep(static_cast<int>(std::ceil(charWidth_)));
  updateScrollBars();
}

void ReportView::Clear() {
  lines_.clear();
  anchor_ = caret_ = 0;
  wantedColumn_ = -1;
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  if (!updating()) {
    updateScrollBars();
    viewport()->update();
    notifyAccessibility(true);
  }
}

bool ReportView::AddLine(std::string_view bytes) {
  if (!lines_.append(bytes, currentColor_)) return false;
  anchor_ = caret_ = lines_.length();
  if (!updating()) {
    updateScrollBars();
    viewport()->update();
    notifyAccessibility(true);
  }
  return true;
}

void ReportView::ScrollToTop() { verticalScrollBar()->setValue(0); }

void ReportView::ReplaceLines(ReportLines&& lines) {
  const int first = firstVisibleLine();
  const int horizontal = horizontalScrollBar()->value();
  lines_ = std::move(lines);
  anchor_ = lines_.normalize(std::min(anchor_, lines_.length()));
  caret_ = lines_.normalize(std::min(caret_, lines_.length()));
  if (updating()) return;
  updateScrollBars();
  verticalScrollBar()->setValue(first);
  horizontalScrollBar()->setValue(horizontal);
  viewport()->update();
  notifyAccessibility(true);
}

void ReportView::BeginUpdate() {
  // With updates off the viewport keeps its last picture, even where a message box uncovers it.
  if (updateLock_++ == 0) viewport()->setUpdatesEnabled(false);
}

void ReportView::EndUpdate() {
  if (updateLock_ == 0 || --updateLock_ > 0) return;
  updateScrollBars();
  viewport()->setUpdatesEnabled(true);
  viewport()->update();
  notifyAccessibility(true);
}

int ReportView::pageLines() const { return std::max(1, viewport()->height() / lineHeight_); }

int ReportView::firstVisibleLine() const { return verticalScrollBar()->value(); }

double ReportView::textLeft() const { return kMargin - horizontalScrollBar()->value(); }

void ReportView::updateScrollBars() {
  if (updating()) return;
  const int page = pageLines();
  verticalScrollBar()->setPageStep(page);
  verticalScrollBar()->setRange(0, std::max(0, lines_.lineCount() + 1 - page));
  const int contentWidth =
      static_cast<int>(std::ceil(2 * kMargin + kCaretWidth + lines_.maxColumns() * charWidth_));
  const int width = viewport()->width();
  horizontalScrollBar()->setPageStep(std::max(1, width));
  horizontalScrollBar()->setRange(0, std::max(0, contentWidth - width));
}

void ReportView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
}

void ReportView::setFontPixelSize(int pixels) {
  // The line at the top stays there: right after an analysis the caret stands at the report's
  // end, so following the caret would carry the reader away from what they were reading.
  const int first = firstVisibleLine();
  QFont zoomed = font();
  zoomed.setPixelSize(std::clamp(pixels, kMinimumFontSize, kMaximumFontSize));
  setFont(zoomed);  // re-measured on the FontChange event
  verticalScrollBar()->setValue(first);
  viewport()->update();
}

void ReportView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) updateMetrics();
}

int ReportView::hit(QPoint point, HitRule rule) const {
  // Points are hit at their pixel's centre.
  const int row = static_cast<int>(std::floor((point.y() + 0.5) / lineHeight_));
  const int line = std::clamp(firstVisibleLine() + row, 0, lines_.lineCount());
  const double column = (point.x() + 0.5 - textLeft()) / charWidth_;
  return lines_.lineStart(line) + IndexAtColumn(lines_.characters(line), column, rule);
}

QPoint ReportView::caretPoint() const {
  const int line = lines_.lineAt(caret_);
  const int column = ColumnOf(lines_.characters(line), caret_ - lines_.lineStart(line));
  return QPoint(static_cast<int>(std::lround(textLeft() + column * charWidth_)),
                (line - firstVisibleLine()) * lineHeight_);
}

QRect ReportView::characterRect(int position) const {
  position = std::clamp(position, 0, lines_.length());
  const int line = lines_.lineAt(position);
  const std::u32string chars = lines_.characters(line);
  const int index = std::min(position - lines_.lineStart(line), static_cast<int>(chars.size()));
  const int column = ColumnOf(chars, index);
  const int end = index < static_cast<int>(chars.size()) ? ColumnOf(chars, index + 1) : column + 1;
  const int left = static_cast<int>(std::lround(textLeft() + column * charWidth_));
  const int right = static_cast<int>(std::lround(textLeft() + end * charWidth_));
  return QRect(left, (line - firstVisibleLine()) * lineHeight_, right - left, lineHeight_);
}

void ReportView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), kBackground);
  painter.setFont(font());
  const int first = firstVisibleLine();
  const int last = std::min(lines_.lineCount(), first + viewport()->height() / lineHeight_ + 1);
  const int selectionFrom = selectionStart();
  const int selectionTo = selectionFrom + selectionLength();
  for (int line = first; line <= last; ++line)
    paintLine(painter, line, (line - first) * lineHeight_, selectionFrom, selectionTo);
  if (caretShown_ && hasFocus()) {
    const QPoint caret = caretPoint();
    painter.fillRect(QRect(caret.x(), caret.y(), kCaretWidth, lineHeight_), kCaretColor);
  }
}

void ReportView::paintLine(QPainter& painter, int line, int y, int selectionFrom, int selectionTo) {
  const std::u32string chars = lines_.characters(line);
  const int start = lines_.lineStart(line);
  const double left = textLeft();
  const int firstColumn = static_cast<int>(std::floor(-left / charWidth_));
  const int lastColumn = static_cast<int>(std::ceil((viewport()->width() - left) / charWidth_));
  const QColor highlight = palette().color(QPalette::Active, QPalette::Highlight);
  const QColor highlightedText = palette().color(QPalette::Active, QPalette::HighlightedText);
  const QColor textColor =
      line < lines_.lineCount() ? QColor::fromRgb(lines_.color(line)) : QColor(128, 128, 128);
  const bool plain = lines_.plain(line);
  const double baseline = y + ascent_;
  auto columnX = [&](int column) { return left + column * charWidth_; };

  // A plain line is drawn in runs of equal selection; other lines one character per cell, so
  // glyphs from fallback fonts keep to the grid.
  QString run;
  int runColumn = 0;
  bool runSelected = false;
  auto flush = [&] {
    if (run.isEmpty()) return;
    painter.setPen(runSelected ? highlightedText : textColor);
    painter.drawText(QPointF(columnX(runColumn), baseline), run);
    run.clear();
  };

  int column = 0;
  for (std::size_t i = 0; i < chars.size() && column <= lastColumn; ++i) {
    const char32_t c = chars[i];
    const int next = c == U'\t' ? NextTabStop(column) : column + 1;
    if (next > firstColumn) {
      const int position = start + static_cast<int>(i);
      const bool selected = position >= selectionFrom && position < selectionTo;
      if (selected)
        painter.fillRect(QRectF(columnX(column), y, (next - column) * charWidth_, lineHeight_), highlight);
      if (plain) {
        if (selected != runSelected || run.isEmpty()) {
          flush();
          runColumn = column;
          runSelected = selected;
        }
        if (c == U'\t')
          run.append(QString(next - column, QLatin1Char(' ')));
        else
          run.append(QChar(static_cast<char16_t>(c)));
      } else if (c >= 0x20 && !(c >= 0x7F && c < 0xA0)) {
        painter.setPen(selected ? highlightedText : textColor);
        painter.drawText(QPointF(columnX(column), baseline), QString::fromUcs4(&c, 1));
      }
    }
    column = next;
  }
  flush();

  // A selected line break shows as one selected cell behind the text.
  const int end = start + static_cast<int>(chars.size());
  if (line < lines_.lineCount() && selectionFrom <= end && selectionTo > end) {
    const int textColumns = ColumnOf(chars, static_cast<int>(chars.size()));
    painter.fillRect(QRectF(columnX(textColumns), y, charWidth_, lineHeight_), highlight);
  }
}

void ReportView::moveCaret(int position, bool extendSelection, bool keepColumn) {
  caret_ = lines_.normalize(position);
  if (!extendSelection) anchor_ = caret_;
  if (!keepColumn) wantedColumn_ = -1;
  ensureVisible(caret_);
  restartBlink();
  viewport()->update();
  notifyAccessibility(false);
  emit caretMoved(caret_);
}

void ReportView::select(int start, int length) {
  anchor_ = lines_.normalize(start);
  moveCaret(start + length, true);
}

void ReportView::selectAll() {
  anchor_ = 0;
  moveCaret(lines_.length(), true);
}

QString ReportView::text(int from, int to, std::u32string_view lineBreak) const {
  from = std::clamp(from, 0, lines_.length());
  to = std::clamp(to, from, lines_.length());
  std::u32string out;
  for (int line = lines_.lineAt(from); line < lines_.lineCount() && lines_.lineStart(line) < to; ++line) {
    const int start = lines_.lineStart(line);
    const std::u32string chars = lines_.characters(line);
    const int size = static_cast<int>(chars.size());
    const int a = std::max(from - start, 0);
    const int b = std::min(to - start, size);
    if (a < b) out.append(chars, static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
    // The two characters of the line break: given whole when the range takes both.
    if (lineBreak == std::u32string_view(U"\r\n")) {
      for (int i = std::max(a, size); i < std::min(to - start, size + 2); ++i)
        out.push_back(i == size ? U'\r' : U'\n');
    } else if (a <= size && to - start >= size + 2) {
      out.append(lineBreak);
    }
  }
  return QString::fromUcs4(out.data(), static_cast<qsizetype>(out.size()));
}

QString ReportView::selectedText() const {
  return text(selectionStart(), selectionStart() + selectionLength(), U"\n");
}

void ReportView::copy() const {
  if (selectionLength() > 0) QGuiApplication::clipboard()->setText(selectedText());
}

void ReportView::ensureVisible(int position) {
  position = lines_.normalize(position);
  const int line = lines_.lineAt(position);
  const int first = firstVisibleLine();
  const int page = pageLines();
  if (line < first)
    verticalScrollBar()->setValue(line);
  else if (line >= first + page)
    verticalScrollBar()->setValue(line - page + 1);

  const int column = ColumnOf(lines_.characters(line), position - lines_.lineStart(line));
  const int x = static_cast<int>(std::lround(kMargin + column * charWidth_));
  const int scrolled = horizontalScrollBar()->value();
  const int width = viewport()->width();
  if (x < scrolled)
    horizontalScrollBar()->setValue(x - width / 3);
  else if (x + kCaretWidth > scrolled + width)
    horizontalScrollBar()->setValue(x + kCaretWidth - width + width / 3);
}

int ReportView::lineStep(int position, int lines) {
  const int line = lines_.lineAt(position);
  if (wantedColumn_ < 0) wantedColumn_ = ColumnOf(lines_.characters(line), position - lines_.lineStart(line));
  const int target = std::clamp(line + lines, 0, lines_.lineCount());
  return lines_.lineStart(target) + IndexAtColumn(lines_.characters(target), wantedColumn_, HitRule::Nearest);
}

int ReportView::wordStart(int position) const {
  const int line = lines_.lineAt(position);
  const int start = lines_.lineStart(line);
  if (position == start) return position == 0 ? 0 : lines_.lineEnd(line - 1);
  const std::u32string chars = lines_.characters(line);
  int i = position - start;
  while (i > 0 && CharacterClass(chars[static_cast<std::size_t>(i) - 1]) == 0) --i;
  if (i > 0) i = WordAt(chars, i - 1).from;
  return start + i;
}

int ReportView::wordEnd(int position) const {
  const int line = lines_.lineAt(position);
  if (position == lines_.lineEnd(line))
    return line < lines_.lineCount() ? lines_.lineStart(line + 1) : position;
  const std::u32string chars = lines_.characters(line);
  const int size = static_cast<int>(chars.size());
  int i = WordAt(chars, position - lines_.lineStart(line)).to;
  while (i < size && CharacterClass(chars[static_cast<std::size_t>(i)]) == 0) ++i;
  return lines_.lineStart(line) + i;
}

void ReportView::keyPressEvent(QKeyEvent* event) {
  emit keyDown(event->key(), event->modifiers());

  if (event->matches(QKeySequence::Copy)) return copy();
  if (event->matches(QKeySequence::SelectAll)) return selectAll();

  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool control = event->modifiers() & Qt::ControlModifier;
  const int line = lines_.lineAt(caret_);
  const bool hasSelection = anchor_ != caret_;
  switch (event->key()) {
    case Qt::Key_Left:
      if (!shift && hasSelection && !control) return moveCaret(selectionStart(), false);
      if (control) return moveCaret(wordStart(caret_), shift);
      if (caret_ == lines_.lineStart(line))
        return moveCaret(caret_ == 0 ? 0 : lines_.lineEnd(line - 1), shift);
      return moveCaret(caret_ - 1, shift);
    case Qt::Key_Right:
      if (!shift && hasSelection && !control) return moveCaret(selectionStart() + selectionLength(), false);
      if (control) return moveCaret(wordEnd(caret_), shift);
      if (caret_ == lines_.lineEnd(line)) return moveCaret(lines_.lineStart(line + 1), shift);
      return moveCaret(caret_ + 1, shift);
    case Qt::Key_Up:
      return moveCaret(lineStep(caret_, -1), shift, true);
    case Qt::Key_Down:
      return moveCaret(lineStep(caret_, 1), shift, true);
    case Qt::Key_PageUp:
      verticalScrollBar()->setValue(firstVisibleLine() - pageLines());
      return moveCaret(lineStep(caret_, -pageLines()), shift, true);
    case Qt::Key_PageDown:
      verticalScrollBar()->setValue(firstVisibleLine() + pageLines());
      return moveCaret(lineStep(caret_, pageLines()), shift, true);
    case Qt::Key_Home:
      return moveCaret(control ? 0 : lines_.lineStart(line), shift);
    case Qt::Key_End:
      return moveCaret(control ? lines_.length() : lines_.lineEnd(line), shift);
    default:
      // Read-only: typing, pasting and editing keys change nothing.
      event->ignore();
  }
}

void ReportView::keyReleaseEvent(QKeyEvent* event) {
  // Auto-repeat sends releases between its presses; only the real release counts.
  if (event->isAutoRepeat()) return;
  emit keyUp();
}

void ReportView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  selecting_ = true;
  lastMousePoint_ = event->position().toPoint();
  moveCaret(hit(lastMousePoint_, HitRule::Nearest), event->modifiers() & Qt::ShiftModifier);
}

void ReportView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  lastMousePoint_ = event->position().toPoint();
  moveCaret(hit(lastMousePoint_, HitRule::Nearest), true);
  if (viewport()->rect().contains(lastMousePoint_))
    autoScrollTimer_.stop();
  else if (!autoScrollTimer_.isActive())
    autoScrollTimer_.start(50, this);
}

void ReportView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    selecting_ = false;
    autoScrollTimer_.stop();
  }
  emit mouseUp(event->button(), event->modifiers(), event->position().toPoint());
}

void ReportView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int position = hit(event->position().toPoint(), HitRule::Containing);
  const int line = lines_.lineAt(position);
  const int start = lines_.lineStart(line);
  const CharacterRun word = WordAt(lines_.characters(line), position - start);
  select(start + word.from, word.to - word.from);
  selecting_ = true;
}

void ReportView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blinkTimer_.timerId()) {
    caretShown_ = !caretShown_;
    viewport()->update(QRect(caretPoint(), QSize(kCaretWidth, lineHeight_)));
  } else if (event->timerId() == autoScrollTimer_.timerId()) {
    moveCaret(hit(lastMousePoint_, HitRule::Nearest), true);
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}

void ReportView::restartBlink() {
  if (!hasFocus()) return;
  caretShown_ = true;
  const int period = QApplication::cursorFlashTime() / 2;
  if (period > 0)
    blinkTimer_.start(period, this);
  else
    blinkTimer_.stop();
}

void ReportView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  restartBlink();
  viewport()->update();
}

void ReportView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blinkTimer_.stop();
  caretShown_ = false;
  viewport()->update();
}

void ReportView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copyAction = menu.addAction(tr("&Copy"), this, &ReportView::copy);
  copyAction->setEnabled(selectionLength() > 0);
  menu.addAction(tr("Select &All"), this, &ReportView::selectAll);
  const QPoint point = event->reason() == QContextMenuEvent::Mouse ? event->pos() : caretPoint();
  emit contextMenuAboutToShow(&menu, characterAt(point));
  menu.exec(event->globalPos());
}

void ReportView::dragEnterEvent(QDragEnterEvent* event) {
  if (IsFileDrop(event->mimeData())) event->acceptProposedAction();
}

void ReportView::dragMoveEvent(QDragMoveEvent* event) {
  if (IsFileDrop(event->mimeData())) event->acceptProposedAction();
}

void ReportView::dropEvent(QDropEvent* event) {
  if (!IsFileDrop(event->mimeData())) return;
  event->acceptProposedAction();
  emit filesDropped(event->mimeData()->urls());
}

void ReportView::notifyAccessibility(bool textChanged) {
  if (!QAccessible::isActive()) return;
  if (textChanged) {
    // The whole text is new; assistive tools read what they need through the text interface.
    QAccessibleTextUpdateEvent update(this, 0, QString(), QString());
    QAccessible::updateAccessibility(&update);
  }
  QAccessibleTextSelectionEvent selection(this, selectionStart(), selectionStart() + selectionLength());
  selection.setCursorPosition(caret_);
  QAccessible::updateAccessibility(&selection);
  QAccessibleTextCursorEvent cursor(this, caret_);
  QAccessible::updateAccessibility(&cursor);
}

}  // namespace vantrel
