// SPDX-License-Identifier: Apache-2.0
#pragma once

// The read-only report view. It keeps the report as an array of coloured lines and paints only
// the lines in sight, so a report of a million lines is shown at once. Positions count report
// characters with every line break as two characters, the same positions the search works in.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QPoint>
#include <QRgb>
#include <QUrl>
#include <string_view>

#include "report_lines.h"
#include "text_layout.h"

class QMenu;

namespace vantrel {

class ReportView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit ReportView(QWidget* parent = nullptr);

  const ReportLines& lines() const { return lines_; }
  void Clear();
  void SetCurrentColor(QRgb color) { currentColor_ = color; }
  // Appends a line in the current colour and leaves the caret at the end of the report; false
  // when the report cannot take it.
  bool AddLine(std::string_view bytes);
  // Shows the first line at the top; the caret and the selection stay.
  void ScrollToTop();
  // Puts lines in place of the report (the same report, completed): the caret, the selection and
  // the first line shown stay where they were, as far as the new lines reach.
  void ReplaceLines(ReportLines&& lines);
  // Between these the view neither repaints nor updates its scroll bars; EndUpdate draws it once.
  void BeginUpdate();
  void EndUpdate();
  bool updating() const { return updateLock_ > 0; }
  void setCapacity(int characters) { lines_.setCapacity(characters); }

  // The zoom: the font's size in pixels, kept within [kMinimumFontSize, kMaximumFontSize].
  static constexpr int kDefaultFontSize = 13;
  static constexpr int kMinimumFontSize = 6;
  static constexpr int kMaximumFontSize = 48;
  int fontPixelSize() const { return font().pixelSize(); }
  void setFontPixelSize(int pixels);

  int caretPosition() const { return caret_; }
  int selectionStart() const { return std::min(anchor_, caret_); }
  int selectionLength() const { return std::abs(caret_ - anchor_); }
  // Selects [start, start + length) with the caret at its end, and scrolls the caret into view.
  void select(int start, int length);
  void selectAll();
  QString selectedText() const;
  void copy() const;
  // The report text of [from, to); with lineBreak "\n" it is the text as the clipboard gets it.
  QString text(int from, int to, std::u32string_view lineBreak = U"\r\n") const;

  // The caret's top-left corner in viewport coordinates (it may lie outside the viewport).
  QPoint caretPoint() const;
  // The character whose cell holds a viewport point: the end of the line past its text, the
  // first or last line above or below the text.
  int characterAt(QPoint point) const { return hit(point, HitRule::Containing); }
  QRect characterRect(int position) const;
  int lineHeight() const { return lineHeight_; }
  double characterWidth() const { return charWidth_; }
  int firstVisibleLine() const;
  // Scrolls as little as needed to bring the character at position into sight.
  void ensureVisible(int position);

 signals:
  void keyDown(int key, Qt::KeyboardModifiers shift);
  void keyUp();
  void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint point);
  void filesDropped(const QList<QUrl>& urls);
  // The caret moved by the keys, the mouse or select(); not while a report is written.
  void caretMoved(int position);
  // The context menu is about to be shown for the character at position (-1: none); others may
  // add their actions to it.
  void contextMenuAboutToShow(QMenu* menu, int position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateMetrics();
  void updateScrollBars();
  int pageLines() const;
  double textLeft() const;
  int hit(QPoint point, HitRule rule) const;
  void moveCaret(int position, bool extendSelection, bool keepColumn = false);
  void restartBlink();
  void notifyAccessibility(bool textChanged);
  int lineStep(int position, int lines);
  int wordStart(int position) const;
  int wordEnd(int position) const;
  void paintLine(QPainter& painter, int line, int y, int selectionFrom, int selectionTo);

  ReportLines lines_;
  QRgb currentColor_;
  int anchor_ = 0;
  int caret_ = 0;
  double wantedColumn_ = -1;  // kept while the caret moves up and down
  int updateLock_ = 0;
  double charWidth_ = 8;
  int lineHeight_ = 16;
  int ascent_ = 12;
  bool caretShown_ = false;
  bool selecting_ = false;
  QPoint lastMousePoint_;
  QBasicTimer blinkTimer_;
  QBasicTimer autoScrollTimer_;
};

}  // namespace vantrel
