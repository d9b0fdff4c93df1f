// SPDX-License-Identifier: Apache-2.0
#include "report_view_accessible.h"

#include <QAccessibleWidget>
#include <QWidget>
#include <utility>

#include "report_view.h"

namespace vantrel {

namespace {

class ReportViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit ReportViewAccessible(ReportView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
  }

  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Value) return view()->text(0, characterCount());
    return QAccessibleWidget::text(type);
  }

  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || view()->selectionLength() == 0) return;
    *startOffset = view()->selectionStart();
    *endOffset = view()->selectionStart() + view()->selectionLength();
  }
  int selectionCount() const override { return view()->selectionLength() > 0 ? 1 : 0; }
  void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
  void removeSelection(int selectionIndex) override {
    if (selectionIndex == 0) view()->select(view()->caretPosition(), 0);
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (selectionIndex == 0) view()->select(startOffset, endOffset - startOffset);
  }
  int cursorPosition() const override { return view()->caretPosition(); }
  void setCursorPosition(int position) override { view()->select(position, 0); }

  QString text(int startOffset, int endOffset) const override { return view()->text(startOffset, endOffset); }

  // Boundaries are found within the line that holds the offset, so nothing reads the whole
  // report except a request for all of it.
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                       int* endOffset) const override {
    return textOf(boundary(offset, type), startOffset, endOffset);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                           int* endOffset) const override {
    const auto [start, end] = boundary(offset, type);
    if (start <= 0) return textOf({-1, -1}, startOffset, endOffset);
    return textOf(boundary(start - 1, type), startOffset, endOffset);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                          int* endOffset) const override {
    const auto [start, end] = boundary(offset, type);
    if (start < 0 || end >= characterCount()) return textOf({-1, -1}, startOffset, endOffset);
    return textOf(boundary(end, type), startOffset, endOffset);
  }

  int characterCount() const override { return view()->lines().length(); }
  QRect characterRect(int offset) const override {
    return view()->characterRect(offset).translated(view()->viewport()->mapToGlobal(QPoint(0, 0)));
  }
  int offsetAtPoint(const QPoint& point) const override {
    return view()->characterAt(view()->viewport()->mapFromGlobal(point));
  }
  void scrollToSubstring(int startIndex, int endIndex) override {
    view()->ensureVisible(endIndex);
    view()->ensureVisible(startIndex);
  }
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    const ReportLines& lines = view()->lines();
    const int line = lines.lineAt(std::clamp(offset, 0, lines.length()));
    *startOffset = lines.lineStart(line);
    *endOffset = lines.lineStart(line + 1);
    const QColor color =
        line < lines.lineCount() ? QColor::fromRgb(lines.color(line)) : QColor(128, 128, 128);
    return QStringLiteral("background-color:rgb(0,0,0);color:rgb(%1,%2,%3);")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue());
  }

 private:
  ReportView* view() const { return static_cast<ReportView*>(widget()); }

  QString textOf(std::pair<int, int> range, int* startOffset, int* endOffset) const {
    *startOffset = range.first;
    *endOffset = range.second;
    return range.first < 0 ? QString() : view()->text(range.first, range.second);
  }

  std::pair<int, int> boundary(int offset, QAccessible::TextBoundaryType type) const {
    const ReportLines& lines = view()->lines();
    if (offset < 0 || offset > lines.length()) return {-1, -1};
    const int line = lines.lineAt(offset);
    const int start = lines.lineStart(line);
    switch (type) {
      case QAccessible::CharBoundary:
        return {offset, std::min(offset + 1, lines.length())};
      case QAccessible::WordBoundary: {
        const CharacterRun word = WordAt(lines.characters(line), offset - start);
        // Past the line's text, the word is one character of the line break.
        if (word.from == word.to) return {offset, std::min(offset + 1, lines.length())};
        return {start + word.from, start + word.to};
      }
      case QAccessible::SentenceBoundary:
      case QAccessible::ParagraphBoundary:
      case QAccessible::LineBoundary:
        return {start, lines.lineStart(line + 1)};
      case QAccessible::NoBoundary:
        break;
    }
    return {0, lines.length()};
  }
};

QAccessibleInterface* ReportViewFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(ReportView::staticMetaObject.className()) && object &&
      object->isWidgetType())
    return new ReportViewAccessible(static_cast<ReportView*>(object));
  return nullptr;
}

}  // namespace

void InstallReportViewAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(ReportViewFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace vantrel
