// SPDX-License-Identifier: Apache-2.0
#include "hex_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "examined_file.h"
#include "field_lookup.h"

namespace vantrel {

namespace {

constexpr int kMargin = 4;
// Columns of character cells: the offset, two blanks, 16 bytes of "XX " with one more blank
// after the eighth, one blank, 16 characters of text.
constexpr int kHexCells = HexView::kBytesPerRow * 3 + 1;
// Past this many rows the scroll bar's int range stands for the rows in proportion.
constexpr std::uint64_t kScrollSteps = std::uint64_t{1} << 30;

char TextCharacter(std::uint8_t byte) {
  const bool control = byte < 0x20 || (byte >= 0x7F && byte < 0xA0);
  return control ? '.' : static_cast<char>(byte);
}

QColor Shade(const FileRegion& region) {
  switch (region.kind) {
    case FileRegion::Kind::Headers: return QColor(70, 130, 180, 60);
    case FileRegion::Kind::Section:
      return region.section % 2 ? QColor(60, 179, 113, 45) : QColor(218, 165, 32, 45);
    case FileRegion::Kind::Certificates: return QColor(255, 140, 0, 70);
    case FileRegion::Kind::Overlay: return QColor(220, 20, 60, 45);
    case FileRegion::Kind::Gap: return QColor(128, 128, 128, 60);
    case FileRegion::Kind::File: break;
  }
  return QColor(0, 0, 0, 0);
}

// Fills one row's cell backgrounds in runs of one colour.
class RunFiller {
 public:
  RunFiller(QPainter& painter, int y, int height) : painter_(painter), y_(y), height_(height) {}
  ~RunFiller() { flush(); }
  void add(double left, double right, const QColor& color) {
    if (color == color_ && std::abs(left - right_) < 0.5) {
      right_ = right;
      return;
    }
    flush();
    left_ = left;
    right_ = right;
    color_ = color;
  }

 private:
  void flush() {
    if (color_.alpha() > 0 && right_ > left_) painter_.fillRect(QRectF(left_, y_, right_ - left_, height_), color_);
    color_ = QColor(0, 0, 0, 0);
  }
  QPainter& painter_;
  int y_;
  int height_;
  double left_ = 0;
  double right_ = 0;
  QColor color_{0, 0, 0, 0};
};

}  // namespace

QString CopyText(const QByteArray& bytes, CopyFormat format) {
  switch (format) {
    case CopyFormat::HexText: return QString::fromLatin1(bytes.toHex(' ').toUpper());
    case CopyFormat::Base64: return QString::fromLatin1(bytes.toBase64());
    case CopyFormat::CArray: {
      QString text = QStringLiteral("unsigned char data[%1] = {").arg(bytes.size());
      for (qsizetype i = 0; i < bytes.size(); ++i) {
        text += i % 12 == 0 ? QStringLiteral("\n    ") : QStringLiteral(" ");
        text += QStringLiteral("0x") + QString::fromLatin1(bytes.mid(i, 1).toHex().toUpper());
        if (i + 1 < bytes.size()) text += QLatin1Char(',');
      }
      text += QStringLiteral("\n};\n");
      return text;
    }
  }
  return {};
}

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("hexView"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setFixedPitch(true);
  font.setKerning(false);
  setFont(font);
  updateMetrics();
}

void HexView::updateMetrics() {
  const QFontMetricsF metrics(font());
  charWidth_ = std::max(1.0, metrics.horizontalAdvance(QString(64, QLatin1Char('0'))) / 64.0);
  lineHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
  ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(static_cast<int>(std::ceil(charWidth_)));
  updateScrollBars();
}

bool HexView::setFile(const QString& path, QString* reason) {
  clear();
  std::string why;
  std::optional<ExaminedFile> file = ExaminedFile::Open(QFile::encodeName(path).toStdString(), &why);
  if (!file) {
    if (reason) *reason = QString::fromLocal8Bit(why.c_str());
    return false;
  }
  file_.emplace(std::move(*file));
  data_ = file_->bytes().data();
  size_ = file_->bytes().size();
  faultTold_ = false;
  {
    // The regions read only the headers and the tables they name: cheap for any size.
    const BusGuard guard = file_->Guard();
    regions_ = FileRegions(file_->bytes());
    addresses_ = AddressMap::Read(file_->bytes());
    if (BusFaulted()) {
      regions_.clear();
      addresses_ = AddressMap();
      faultTold_ = true;
      QMetaObject::invokeMethod(this, &HexView::readFault, Qt::QueuedConnection);
    }
  }
  updateScrollBars();
  viewport()->update();
  emit selectionChanged();
  return true;
}

void HexView::clear() {
  file_.reset();
  data_ = nullptr;
  size_ = 0;
  regions_.clear();
  addresses_ = AddressMap();
  fields_ = nullptr;
  anchor_ = caret_ = 0;
  selectionColor_.reset();
  topRow_ = 0;
  updateScrollBars();
  viewport()->update();
  emit selectionChanged();
}

void HexView::setFields(const FieldsByOffset* fields) {
  fields_ = fields;
  viewport()->update();
}

bool HexView::read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) const {
  if (length == 0) return true;
  const BusGuard guard = file_->Guard();
  std::memcpy(out, data_ + offset, length);
  if (!BusFaulted()) return true;
  // Told once per file: the window's notice then says the file changed on disk.
  if (!faultTold_) {
    faultTold_ = true;
    QMetaObject::invokeMethod(const_cast<HexView*>(this), &HexView::readFault, Qt::QueuedConnection);
  }
  return false;
}

void HexView::select(std::uint64_t offset, std::uint64_t length, std::optional<QColor> color) {
  if (size_ == 0) return;
  offset = std::min(offset, size_ - 1);
  length = std::clamp<std::uint64_t>(length, 1, size_ - offset);
  // The caret on the first byte: the start of a long field is what matters, and the status
  // names its offset.
  anchor_ = offset + length - 1;
  caret_ = offset;
  selectionColor_ = color;
  ensureVisible(anchor_);
  ensureVisible(caret_);
  viewport()->update();
  emit selectionChanged();
}

void HexView::reveal(std::uint64_t offset, std::uint64_t length, std::optional<QColor> color) {
  if (size_ == 0) return;
  const std::uint64_t row = std::min(offset, size_ - 1) / kBytesPerRow;
  const auto page = static_cast<std::uint64_t>(pageRows());
  if (row < topRow_ || row >= topRow_ + page) setTopRow(row - std::min(row, page / 3));
  select(offset, length, color);
}

QKeySequence HexView::columnSwitchKey() { return QKeySequence(Qt::CTRL | Qt::Key_T); }

int HexView::pageRows() const { return std::max(1, viewport()->height() / lineHeight_); }

void HexView::updateScrollBars() {
  const std::uint64_t rows = rowCount();
  const auto page = static_cast<std::uint64_t>(pageRows());
  const std::uint64_t maxTop = rows > page ? rows - page : 0;
  const bool wasScrolling = scrolling_;
  scrolling_ = true;
  QScrollBar* bar = verticalScrollBar();
  if (maxTop <= kScrollSteps) {
    bar->setRange(0, static_cast<int>(maxTop));
    bar->setPageStep(static_cast<int>(page));
  } else {
    bar->setRange(0, static_cast<int>(kScrollSteps));
    bar->setPageStep(static_cast<int>(std::max<std::uint64_t>(1, page * kScrollSteps / maxTop)));
  }
  scrolling_ = wasScrolling;
  horizontalScrollBar()->setRange(0, std::max(0, contentWidth() - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  setTopRow(topRow_);
}

void HexView::setTopRow(std::uint64_t row) {
  const std::uint64_t rows = rowCount();
  const auto page = static_cast<std::uint64_t>(pageRows());
  const std::uint64_t maxTop = rows > page ? rows - page : 0;
  topRow_ = std::min(row, maxTop);
  const bool wasScrolling = scrolling_;
  scrolling_ = true;
  if (maxTop <= kScrollSteps) {
    verticalScrollBar()->setValue(static_cast<int>(topRow_));
  } else {
    const auto scaled = static_cast<unsigned __int128>(topRow_) * kScrollSteps / maxTop;
    verticalScrollBar()->setValue(static_cast<int>(scaled));
  }
  scrolling_ = wasScrolling;
  viewport()->update();
}

void HexView::scrollContentsBy(int, int dy) {
  if (dy != 0 && !scrolling_) {
    const std::uint64_t rows = rowCount();
    const auto page = static_cast<std::uint64_t>(pageRows());
    const std::uint64_t maxTop = rows > page ? rows - page : 0;
    const auto value = static_cast<std::uint64_t>(verticalScrollBar()->value());
    topRow_ = maxTop <= kScrollSteps
                  ? value
                  : static_cast<std::uint64_t>(static_cast<unsigned __int128>(value) * maxTop / kScrollSteps);
  }
  viewport()->update();
}

void HexView::ensureVisible(std::uint64_t offset) {
  const std::uint64_t row = offset / kBytesPerRow;
  const auto page = static_cast<std::uint64_t>(pageRows());
  if (row < topRow_) {
    setTopRow(row);
  } else if (row >= topRow_ + page) {
    setTopRow(row - page + 1);
  }
}

double HexView::hexX(int byte) const {
  return kMargin + charWidth_ * (offsetDigits() + 2 + byte * 3 + (byte >= kBytesPerRow / 2 ? 1 : 0)) -
         horizontalScrollBar()->value();
}

double HexView::textX(int byte) const {
  return kMargin + charWidth_ * (offsetDigits() + 2 + kHexCells + 1 + byte) - horizontalScrollBar()->value();
}

int HexView::contentWidth() const {
  return static_cast<int>(std::ceil(2 * kMargin + charWidth_ * (offsetDigits() + 2 + kHexCells + 1 + kBytesPerRow)));
}

std::optional<HexView::Hit> HexView::hitAt(QPoint point) const {
  if (size_ == 0) return std::nullopt;
  const std::int64_t rowInView = point.y() < 0 ? -1 - (-point.y() - 1) / lineHeight_ : point.y() / lineHeight_;
  const std::int64_t row = static_cast<std::int64_t>(topRow_) + rowInView;
  const std::int64_t lastRow = static_cast<std::int64_t>(rowCount()) - 1;
  const auto clampedRow = static_cast<std::uint64_t>(std::clamp<std::int64_t>(row, 0, lastRow));
  const double x = point.x();
  const bool text = x >= textX(0) - charWidth_ / 2;
  int byte = 0;
  if (text) {
    byte = static_cast<int>(std::floor((x - textX(0)) / charWidth_));
  } else {
    const double cells = (x - hexX(0)) / charWidth_;
    const double second = (x - hexX(kBytesPerRow / 2)) / charWidth_;
    byte = second >= 0 ? kBytesPerRow / 2 + static_cast<int>(second / 3) : static_cast<int>(std::floor(cells / 3));
  }
  byte = std::clamp(byte, 0, kBytesPerRow - 1);
  const std::uint64_t offset = std::min(clampedRow * kBytesPerRow + static_cast<std::uint64_t>(byte), size_ - 1);
  return Hit{offset, text};
}

QPoint HexView::pointAt(std::uint64_t offset, bool text) const {
  const int byte = static_cast<int>(offset % kBytesPerRow);
  const double left = text ? textX(byte) : hexX(byte);
  const double width = text ? charWidth_ : 2 * charWidth_;
  const auto rowInView = static_cast<std::int64_t>(offset / kBytesPerRow) - static_cast<std::int64_t>(topRow_);
  return QPoint(static_cast<int>(left + width / 2), static_cast<int>(rowInView * lineHeight_ + lineHeight_ / 2));
}

QColor HexView::regionShade(std::uint64_t offset, std::size_t& hint) const {
  while (hint < regions_.size() && regions_[hint].end() <= offset) ++hint;
  if (hint >= regions_.size() || regions_[hint].offset > offset) return QColor(0, 0, 0, 0);
  return Shade(regions_[hint]);
}

void HexView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QPalette& colors = palette();
  painter.fillRect(viewport()->rect(), colors.base());
  if (size_ == 0) return;

  const std::uint64_t first = topRow_ * kBytesPerRow;
  const auto rows = static_cast<std::uint64_t>(viewport()->height() / lineHeight_ + 1);
  const std::uint64_t count = std::min(rows * kBytesPerRow, size_ - std::min(first, size_));
  std::vector<std::uint8_t> bytes(count);
  read(first, count, bytes.data());  // a lost page reads as zeros; readFault tells the window

  marksInSight_ = marks_ ? marks_(first, bytes) : std::vector<Mark>();
  std::size_t mark = 0;
  const QColor markShade(255, 190, 0, 150);
  const QColor ruleShade(90, 200, 120, 150);
  const std::uint64_t selectFrom = selectionStart();
  const std::uint64_t selectTo = selectFrom + selectionLength();
  const QColor highlight = selectionColor_.value_or(colors.color(QPalette::Highlight));
  const QColor highlightText =
      selectionColor_ ? colors.color(QPalette::Text) : colors.color(QPalette::HighlightedText);
  std::size_t regionHint = 0;
  FieldsByOffset::Cover cover{FieldsByOffset::kNone, 0};
  const int digits = offsetDigits();
  const double offsetX = kMargin - horizontalScrollBar()->value();

  for (std::uint64_t index = 0; index < count; index += kBytesPerRow) {
    const int y = static_cast<int>(index / kBytesPerRow) * lineHeight_;
    const std::uint64_t rowStart = first + index;
    const int inRow = static_cast<int>(std::min<std::uint64_t>(kBytesPerRow, count - index));
    {
      RunFiller hexFill(painter, y, lineHeight_);
      RunFiller textFill(painter, y, lineHeight_);
      for (int byte = 0; byte < inRow; ++byte) {
        const std::uint64_t offset = rowStart + static_cast<std::uint64_t>(byte);
        QColor shade(0, 0, 0, 0);
        while (mark < marksInSight_.size() && marksInSight_[mark].offset + marksInSight_[mark].length <= offset) ++mark;
        if (offset >= selectFrom && offset < selectTo) {
          shade = highlight;
        } else if (mark < marksInSight_.size() && marksInSight_[mark].offset <= offset) {
          shade = marksInSight_[mark].kind == Mark::Kind::Rule ? ruleShade : markShade;
        } else {
          if (fields_ && offset >= cover.end) cover = fields_->At(offset);
          if (!fields_ || cover.entry == FieldsByOffset::kNone) shade = regionShade(offset, regionHint);
        }
        const double right = byte + 1 < kBytesPerRow ? hexX(byte + 1) : hexX(byte) + 2 * charWidth_;
        hexFill.add(hexX(byte), right, shade);
        textFill.add(textX(byte), textX(byte) + charWidth_, shade);
      }
    }
    QString hex;
    QString text;
    hex.reserve(kHexCells);
    text.reserve(kBytesPerRow);
    for (int byte = 0; byte < inRow; ++byte) {
      const std::uint8_t value = bytes[index + static_cast<std::uint64_t>(byte)];
      hex += QString::asprintf(byte == kBytesPerRow / 2 ? " %02X " : "%02X ", value);
      text += QLatin1Char(TextCharacter(value));
    }
    painter.setPen(colors.color(QPalette::PlaceholderText));
    painter.drawText(QPointF(offsetX, y + ascent_),
                     QStringLiteral("%1").arg(rowStart, digits, 16, QLatin1Char('0')).toUpper());
    painter.setPen(colors.color(QPalette::Text));
    painter.drawText(QPointF(hexX(0), y + ascent_), hex);
    painter.drawText(QPointF(textX(0), y + ascent_), text);
    // The selected bytes again, over their highlight, in its text colour.
    if (selectTo > rowStart && selectFrom < rowStart + static_cast<std::uint64_t>(inRow) && !selectionColor_) {
      painter.setPen(highlightText);
      for (int byte = 0; byte < inRow; ++byte) {
        const std::uint64_t offset = rowStart + static_cast<std::uint64_t>(byte);
        if (offset < selectFrom || offset >= selectTo) continue;
        const std::uint8_t value = bytes[index + static_cast<std::uint64_t>(byte)];
        painter.fillRect(QRectF(hexX(byte), y, 2 * charWidth_, lineHeight_), highlight);
        painter.drawText(QPointF(hexX(byte), y + ascent_), QString::asprintf("%02X", value));
        painter.fillRect(QRectF(textX(byte), y, charWidth_, lineHeight_), highlight);
        painter.drawText(QPointF(textX(byte), y + ascent_), QString(QLatin1Char(TextCharacter(value))));
      }
    }
  }

  // The caret: a box in the column the keys act on, a line under the byte in the other.
  if (caret_ >= first && caret_ < first + count) {
    const QPoint centre = pointAt(caret_, textColumn_);
    const double width = textColumn_ ? charWidth_ : 2 * charWidth_;
    const int y = static_cast<int>((caret_ - first) / kBytesPerRow) * lineHeight_;
    painter.setPen(QPen(hasFocus() ? colors.color(QPalette::Text) : colors.color(QPalette::Mid), 1));
    painter.drawRect(QRectF(centre.x() - width / 2, y, width, lineHeight_ - 1));
    const QPoint other = pointAt(caret_, !textColumn_);
    const double otherWidth = textColumn_ ? 2 * charWidth_ : charWidth_;
    painter.drawLine(QPointF(other.x() - otherWidth / 2, y + lineHeight_ - 1),
                     QPointF(other.x() + otherWidth / 2, y + lineHeight_ - 1));
  }
}

QSize HexView::sizeHint() const {
  const int frame = 2 * frameWidth();
  return QSize(contentWidth() + verticalScrollBar()->sizeHint().width() + frame, 20 * lineHeight_ + frame);
}

void HexView::setMarks(MarkSource source) {
  marks_ = std::move(source);
  viewport()->update();
}

void HexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
}

void HexView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) updateMetrics();
}

bool HexView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Copy in this view copies bytes, not the report's text.
    if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void HexView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
    return;
  }
  if (size_ == 0) return QAbstractScrollArea::keyPressEvent(event);
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool control = event->modifiers() & Qt::ControlModifier;
  const std::uint64_t last = size_ - 1;
  const std::uint64_t row = caret_ - caret_ % kBytesPerRow;
  const std::uint64_t page = static_cast<std::uint64_t>(pageRows()) * kBytesPerRow;
  if (event->keyCombination() == columnSwitchKey()[0]) {
    textColumn_ = !textColumn_;
    viewport()->update();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Left: return moveCaret(caret_ == 0 ? 0 : caret_ - 1, shift);
    case Qt::Key_Right: return moveCaret(std::min(caret_ + 1, last), shift);
    case Qt::Key_Up: return moveCaret(caret_ >= kBytesPerRow ? caret_ - kBytesPerRow : caret_, shift);
    case Qt::Key_Down: return moveCaret(last - caret_ >= kBytesPerRow ? caret_ + kBytesPerRow : caret_, shift);
    case Qt::Key_PageUp: {
      const std::uint64_t rows = std::min<std::uint64_t>(topRow_, static_cast<std::uint64_t>(pageRows()));
      setTopRow(topRow_ - rows);
      return moveCaret(caret_ >= page ? caret_ - page : caret_ % kBytesPerRow, shift);
    }
    case Qt::Key_PageDown: {
      setTopRow(topRow_ + static_cast<std::uint64_t>(pageRows()));
      if (last - caret_ >= page) return moveCaret(caret_ + page, shift);
      return moveCaret(last - caret_ >= kBytesPerRow ? caret_ + (last - caret_) / kBytesPerRow * kBytesPerRow : caret_,
                       shift);
    }
    case Qt::Key_Home: return moveCaret(control ? 0 : row, shift);
    case Qt::Key_End: return moveCaret(control ? last : std::min(row + kBytesPerRow - 1, last), shift);
    default: QAbstractScrollArea::keyPressEvent(event);
  }
}

void HexView::moveCaret(std::uint64_t offset, bool extend) {
  caret_ = offset;
  if (!extend) anchor_ = caret_;
  selectionColor_.reset();
  ensureVisible(caret_);
  viewport()->update();
  emit selectionChanged();
  emit caretMoved(caret_);
}

void HexView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const std::optional<Hit> hit = hitAt(event->position().toPoint());
  if (!hit) return;
  textColumn_ = hit->text;
  moveCaret(hit->offset, event->modifiers() & Qt::ShiftModifier);
}

void HexView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const std::optional<Hit> hit = hitAt(event->position().toPoint());
  if (hit && hit->offset != caret_) moveCaret(hit->offset, true);
}

QByteArray HexView::selectedBytes(bool* faulted) const {
  if (faulted) *faulted = false;
  const std::uint64_t length = selectionLength();
  if (length == 0 || length > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max())) return {};
  QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
  if (!read(selectionStart(), length, reinterpret_cast<std::uint8_t*>(bytes.data()))) {
    if (faulted) *faulted = true;
    return {};
  }
  return bytes;
}

void HexView::copy(CopyFormat format) {
  const std::uint64_t length = selectionLength();
  if (length == 0) return;
  if (length > kLargeCopy) {
    const QString question =
        tr("Copy %1 bytes (%2 MiB) to the clipboard?").arg(length).arg(static_cast<double>(length) / (1 << 20), 0, 'f', 1);
    if (QMessageBox::question(this, QStringLiteral("Vantrel"), question) != QMessageBox::Yes) return;
  }
  bool faulted = false;
  const QByteArray bytes = selectedBytes(&faulted);
  if (faulted) return;
  QApplication::clipboard()->setText(CopyText(bytes, format));
}

}  // namespace vantrel
