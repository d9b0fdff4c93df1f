// SPDX-License-Identifier: Apache-2.0
#include "file_map_view.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <string>

#include "text_encoding.h"

namespace vantrel {
namespace {

constexpr int kMargin = 4;
constexpr int kBandHeight = 26;
constexpr int kSpacing = 6;
constexpr double kMaxEntropy = 8.0;
// The fewest bytes a zoom spreads across the map.
constexpr std::uint64_t kSmallestSpan = 64;
// One step of the wheel shows this share of what was shown.
constexpr long double kWheelZoom = 0.8L;

// Neighbouring sections take turns through these, so two in a row never share a colour.
constexpr QRgb kSectionColors[] = {0x4e79a7, 0x59a14f, 0xf28e2b, 0xb07aa1, 0x76b7b2, 0xedc948, 0xff9da7, 0x9c755f};

QColor RegionColor(const FileRegion& region) {
  switch (region.kind) {
    case FileRegion::Kind::Headers:
      return QColor(0x2d3a4a);
    case FileRegion::Kind::Section:
      return QColor(kSectionColors[(region.section - 1) % std::size(kSectionColors)]);
    case FileRegion::Kind::Certificates:
      return QColor(0xc9a227);
    case FileRegion::Kind::Overlay:
      return QColor(0xc0392b);
    case FileRegion::Kind::Gap:
      return QColor(0xd0d0d0);
    case FileRegion::Kind::File:
      break;
  }
  return QColor(0x95a5a6);
}

QString Hex(std::uint64_t value) { return QStringLiteral("0x%1").arg(value, 0, 16).toUpper().replace("0X", "0x"); }

}  // namespace

QString RegionName(const FileRegion& region) {
  switch (region.kind) {
    case FileRegion::Kind::Headers:
      return FileMapView::tr("Headers");
    case FileRegion::Kind::Section: {
      // Section names are bytes of the file; invalid UTF-8 shows as Latin-1, as in the report.
      std::string utf8;
      AppendAsUtf8(region.name, utf8);
      return utf8.empty() ? QStringLiteral("#%1").arg(region.section) : QString::fromStdString(utf8);
    }
    case FileRegion::Kind::Certificates:
      return FileMapView::tr("Certificates");
    case FileRegion::Kind::Overlay:
      return FileMapView::tr("Overlay");
    case FileRegion::Kind::Gap:
      return {};
    case FileRegion::Kind::File:
      break;
  }
  return FileMapView::tr("File");
}

QString RegionLabel(const FileRegion& region) {
  switch (region.kind) {
    case FileRegion::Kind::Section: {
      std::string utf8;
      AppendAsUtf8(region.name, utf8);
      return FileMapView::tr("Section %1 %2").arg(region.section).arg(QString::fromStdString(utf8)).trimmed();
    }
    case FileRegion::Kind::Certificates:
      return FileMapView::tr("Certificate table");
    case FileRegion::Kind::Gap:
      return FileMapView::tr("Gap");
    default:
      return RegionName(region);
  }
}

FileMapView::FileMapView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fileMapView"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
}

void FileMapView::setFileLayout(std::shared_ptr<const FileLayout> layout) {
  layout_ = std::move(layout);
  columns_.clear();
  // A zoom into a part the file no longer has shows the whole file.
  if (zoomEnd_ > fileSize()) showWholeFile();
  update();
}

void FileMapView::setMessage(const QString& message) {
  message_ = message;
  update();
}

std::uint64_t FileMapView::visibleStart() const { return zoomed() ? zoomStart_ : 0; }

std::uint64_t FileMapView::visibleEnd() const { return zoomed() ? zoomEnd_ : fileSize(); }

bool FileMapView::zoomed() const { return zoomEnd_ != 0 && zoomEnd_ <= fileSize(); }

void FileMapView::zoomTo(std::uint64_t start, std::uint64_t end) {
  const std::uint64_t size = fileSize();
  if (size == 0) return;
  start = std::min(start, size);
  end = std::clamp(end, start, size);
  // At least the smallest span, widened around the range's middle and kept inside the file.
  const std::uint64_t smallest = std::min(kSmallestSpan, size);
  if (end - start < smallest) {
    const std::uint64_t middle = start + (end - start) / 2;
    start = middle - std::min(middle, smallest / 2);
    end = start + smallest;
    if (end > size) {
      end = size;
      start = size - smallest;
    }
  }
  if (start == 0 && end == size) {
    showWholeFile();
    return;
  }
  zoomStart_ = start;
  zoomEnd_ = end;
  update();
}

void FileMapView::showWholeFile() {
  zoomStart_ = 0;
  zoomEnd_ = 0;
  update();
}

void FileMapView::setShownRange(std::uint64_t offset, std::uint64_t length) {
  shown_ = {offset, length};
  update();
}

QRect FileMapView::bandRect() const {
  // Room on the left for the entropy scale; the band keeps the graph's width, so that one x is one
  // offset in both.
  const int left = kMargin + fontMetrics().horizontalAdvance(QLatin1Char('8')) + 4;
  return QRect(left, kMargin, std::max(1, width() - left - kMargin), kBandHeight);
}

QRect FileMapView::graphRect() const {
  const QRect band = bandRect();
  const int top = kMargin + kBandHeight + kSpacing;
  return QRect(band.left(), top, band.width(), std::max(1, height() - top - kMargin));
}

long double FileMapView::xOf(std::uint64_t offset) const {
  const QRect band = bandRect();
  const std::uint64_t start = visibleStart();
  const long double span = static_cast<long double>(std::max<std::uint64_t>(visibleEnd() - start, 1));
  return band.left() + (static_cast<long double>(offset) - static_cast<long double>(start)) * band.width() / span;
}

std::optional<std::uint64_t> FileMapView::offsetAt(QPoint point) const {
  const QRect band = bandRect();
  if (!layout_ || layout_->fileSize == 0 || point.x() < band.left() || point.x() > band.right()) return std::nullopt;
  const std::uint64_t start = visibleStart();
  const long double share = static_cast<long double>(point.x() - band.left()) / band.width();
  return std::min(start + static_cast<std::uint64_t>(share * (visibleEnd() - start)), layout_->fileSize - 1);
}

const FileRegion* FileMapView::regionAt(QPoint point) const {
  const std::optional<std::uint64_t> offset = offsetAt(point);
  return offset ? layout_->regionAt(*offset) : nullptr;
}

QPoint FileMapView::pointAt(std::uint64_t offset) const {
  // The column whose first offset is the nearest one at or below offset.
  return QPoint(static_cast<int>(std::floor(xOf(offset))), bandRect().center().y());
}

QString FileMapView::toolTipAt(QPoint point) const {
  const std::optional<std::uint64_t> offset = offsetAt(point);
  if (!offset) return {};
  QString text = tr("Offset %1").arg(Hex(*offset));
  const FileRegion* region = layout_->regionAt(*offset);
  if (region)
    text += QLatin1Char('\n') + tr("%1 (%2 to %3)").arg(RegionLabel(*region), Hex(region->offset), Hex(region->end()));
  text += QLatin1Char('\n') + tr("Entropy %1 bits per byte").arg(layout_->entropyAt(*offset), 0, 'f', 2);
  const RegionHashes::Hashes* hashes = nullptr;
  if (region && region->kind == FileRegion::Kind::Section) {
    const auto found = hashes_.sections.find(region->section);
    if (found != hashes_.sections.end()) hashes = &found->second;
  } else if (region && region->kind == FileRegion::Kind::Overlay && hashes_.overlay) {
    hashes = &*hashes_.overlay;
  }
  if (hashes) {
    if (!hashes->md5.empty()) text += QLatin1Char('\n') + tr("MD5 %1").arg(QString::fromStdString(hashes->md5));
    if (!hashes->sha256.empty()) text += QLatin1Char('\n') + tr("SHA-256 %1").arg(QString::fromStdString(hashes->sha256));
    if (hashes->entropy)
      text += QLatin1Char('\n') + tr("Entropy of the overlay %1 bits per byte").arg(*hashes->entropy, 0, 'f', 3);
  }
  return text;
}

QSize FileMapView::sizeHint() const { return QSize(480, 120); }

QSize FileMapView::minimumSizeHint() const { return QSize(120, kMargin * 2 + kBandHeight + kSpacing + 24); }

bool FileMapView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = toolTipAt(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

void FileMapView::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (event->button() == Qt::LeftButton && offsetAt(point)) {
    pressX_ = point.x();
    dragX_ = point.x();
    dragging_ = false;
    return;
  }
  QWidget::mousePressEvent(event);
}

void FileMapView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressX_) return QWidget::mouseMoveEvent(event);
  const QRect band = bandRect();
  dragX_ = std::clamp(event->position().toPoint().x(), band.left(), band.right());
  dragging_ = dragging_ || std::abs(dragX_ - *pressX_) >= QApplication::startDragDistance();
  update();
}

void FileMapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressX_) return QWidget::mouseReleaseEvent(event);
  const int pressX = *pressX_;
  const bool dragged = dragging_;
  pressX_.reset();
  dragging_ = false;
  const QPoint point(pressX, bandRect().center().y());
  if (dragged) {
    // The range dragged over, from the first offset of its left column to the last of its right.
    const QPoint left(std::min(pressX, dragX_), point.y());
    const QPoint right(std::max(pressX, dragX_) + 1, point.y());
    const std::optional<std::uint64_t> start = offsetAt(left);
    const std::optional<std::uint64_t> end = offsetAt(right);
    if (start) zoomTo(*start, end ? *end : visibleEnd());
    update();
    return;
  }
  const std::optional<std::uint64_t> offset = offsetAt(point);
  if (!offset) return;
  // The section's header line first, then the bytes clicked: those are what stays shown.
  const FileRegion* region = layout_ ? layout_->regionAt(*offset) : nullptr;
  if (region != nullptr && region->kind == FileRegion::Kind::Section) emit sectionClicked(region->section);
  emit offsetClicked(*offset);
}

void FileMapView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && zoomed()) {
    showWholeFile();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void FileMapView::wheelEvent(QWheelEvent* event) {
  const std::uint64_t size = fileSize();
  // In steps of a wheel's notch; a touchpad sends parts of one.
  const long double across = event->angleDelta().x() / 120.0L;
  const long double along = event->angleDelta().y() / 120.0L;
  if (size == 0 || (across == 0 && along == 0)) return QWidget::wheelEvent(event);
  event->accept();
  const std::uint64_t start = visibleStart();
  const std::uint64_t span = visibleEnd() - start;
  // Shift (or a sideways wheel) moves along the file by a tenth of what is shown per step.
  const long double pan = across != 0 ? across : ((event->modifiers() & Qt::ShiftModifier) ? along : 0);
  if (pan != 0) {
    if (!zoomed()) return;
    const long double moved =
        std::clamp(static_cast<long double>(start) - pan * span / 10, 0.0L, static_cast<long double>(size - span));
    zoomTo(static_cast<std::uint64_t>(moved), static_cast<std::uint64_t>(moved) + span);
    return;
  }
  // Up zooms in, down out, around the offset under the pointer, which stays under it.
  const std::uint64_t anchor = offsetAt(event->position().toPoint()).value_or(start + span / 2);
  const long double share = static_cast<long double>(anchor - start) / std::max<std::uint64_t>(span, 1);
  const long double newSpan =
      std::clamp(span * std::pow(kWheelZoom, along), 1.0L, static_cast<long double>(size));
  const long double newStart = std::clamp(anchor - share * newSpan, 0.0L, static_cast<long double>(size) - newSpan);
  zoomTo(static_cast<std::uint64_t>(newStart), static_cast<std::uint64_t>(newStart + newSpan));
}

void FileMapView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && zoomed()) {
    showWholeFile();
    return;
  }
  QWidget::keyPressEvent(event);
}

void FileMapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (!layout_ || layout_->fileSize == 0) {
    const QString text = layout_ ? tr("The file is empty.") : message_;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin), Qt::AlignCenter | Qt::TextWordWrap, text);
    return;
  }
  paintBand(painter);
  paintEntropy(painter);
  paintScale(painter);
  paintMarks(painter);
}

void FileMapView::paintBand(QPainter& painter) const {
  const QRect band = bandRect();
  const QFontMetrics metrics = fontMetrics();
  const std::uint64_t start = visibleStart();
  const std::uint64_t end = visibleEnd();
  painter.save();
  painter.setClipRect(band);
  int drawnUpTo = band.left();  // regions thinner than a pixel share one; the first of them shows
  for (const FileRegion& region : layout_->regions) {
    if (region.end() <= start || region.offset >= end) continue;
    const int left = static_cast<int>(std::floor(xOf(std::max(region.offset, start))));
    const int right = static_cast<int>(std::floor(xOf(std::min(region.end(), end))));
    if (right <= drawnUpTo && left < drawnUpTo) continue;
    const QRect block(QPoint(std::max(left, drawnUpTo), band.top()),
                      QPoint(std::max(right, left + 1) - 1, band.bottom()));
    const QColor color = RegionColor(region);
    painter.fillRect(block, color);
    if (region.kind == FileRegion::Kind::Gap) painter.fillRect(block, QBrush(color.darker(130), Qt::BDiagPattern));
    drawnUpTo = block.right() + 1;
    const QString name = RegionName(region);
    if (!name.isEmpty() && metrics.horizontalAdvance(name) + 6 <= block.width()) {
      painter.setPen(color.lightness() > 150 ? Qt::black : Qt::white);
      painter.drawText(block, Qt::AlignCenter, name);
    }
  }
  painter.restore();
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(band.adjusted(0, 0, -1, -1));
}

const std::vector<FileMapView::Column>& FileMapView::columns(int width) {
  const std::uint64_t start = visibleStart();
  const std::uint64_t end = visibleEnd();
  if (static_cast<int>(columns_.size()) == width && columnsStart_ == start && columnsEnd_ == end) return columns_;
  columnsStart_ = start;
  columnsEnd_ = end;
  columns_.assign(static_cast<std::size_t>(width), Column{0, 0});
  const std::vector<std::uint8_t>& blocks = layout_->blockEntropy;
  if (blocks.empty()) return columns_;
  const long double span = static_cast<long double>(end - start);
  for (int x = 0; x < width; ++x) {
    // The blocks whose first byte falls into this column, at least the one under its left edge.
    const auto from = start + static_cast<std::uint64_t>(span * x / width);
    const auto to = start + static_cast<std::uint64_t>(span * (x + 1) / width);
    const std::size_t first = static_cast<std::size_t>(from / kEntropyBlockSize);
    const std::size_t next = static_cast<std::size_t>((to + kEntropyBlockSize - 1) / kEntropyBlockSize);
    const std::size_t last = std::max(first + 1, next);
    std::uint64_t sum = 0;
    std::uint8_t highest = 0;
    std::size_t counted = 0;
    for (std::size_t block = first; block < last && block < blocks.size(); ++block, ++counted) {
      sum += blocks[block];
      highest = std::max(highest, blocks[block]);
    }
    if (counted != 0) columns_[static_cast<std::size_t>(x)] = {highest, static_cast<std::uint8_t>(sum / counted)};
  }
  return columns_;
}

void FileMapView::paintEntropy(QPainter& painter) {
  const QRect graph = graphRect();
  painter.fillRect(graph, palette().base());
  painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
  for (int bits = 2; bits < 8; bits += 2) {
    const int y = graph.bottom() - static_cast<int>(bits / kMaxEntropy * graph.height());
    painter.drawLine(graph.left(), y, graph.right(), y);
  }
  const std::vector<Column>& summary = columns(graph.width());
  const QColor mean(0x4e79a7);
  const QColor highest = mean.lighter(150);
  const auto heightOf = [&](std::uint8_t stored) { return static_cast<int>(stored / 255.0 * graph.height()); };
  for (int x = 0; x < graph.width(); ++x) {
    const Column& column = summary[static_cast<std::size_t>(x)];
    const int px = graph.left() + x;
    painter.setPen(highest);
    painter.drawLine(px, graph.bottom() - heightOf(column.highest), px, graph.bottom() - heightOf(column.mean));
    painter.setPen(mean);
    painter.drawLine(px, graph.bottom() - heightOf(column.mean), px, graph.bottom());
  }
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(graph.adjusted(0, 0, -1, -1));
}

// The bits per byte beside the graph's lines: every second one where the graph is tall enough.
void FileMapView::paintScale(QPainter& painter) const {
  const QRect graph = graphRect();
  const int lineHeight = fontMetrics().height();
  const int step = graph.height() >= 5 * lineHeight ? 2 : graph.height() >= 3 * lineHeight ? 4 : 8;
  painter.setPen(palette().color(QPalette::WindowText));
  for (int bits = 0; bits <= 8; bits += step) {
    const int y = graph.bottom() - static_cast<int>(bits / kMaxEntropy * graph.height());
    const QRect label(kMargin, y - lineHeight / 2, graph.left() - kMargin - 2, lineHeight);
    painter.drawText(label.intersected(rect()), Qt::AlignRight | Qt::AlignVCenter, QString::number(bits));
  }
}

// The bytes the other views show, the range being dragged, and the zoomed part of the file.
void FileMapView::paintMarks(QPainter& painter) const {
  const QRect band = bandRect();
  const QRect graph = graphRect();
  const QRect map(band.topLeft(), graph.bottomRight());
  if (shown_.length != 0 && shown_.offset < fileSize()) {
    const int left = static_cast<int>(std::floor(xOf(shown_.offset)));
    const int right = static_cast<int>(std::floor(xOf(std::min(shown_.offset + shown_.length, fileSize()))));
    // Never thinner than three pixels, so that a single byte of a large file still shows.
    const QRect mark = QRect(QPoint(left - 1, map.top()), QPoint(std::max(right, left + 1), map.bottom())) & map;
    if (mark.isValid()) {
      QColor fill = palette().color(QPalette::Highlight);
      fill.setAlpha(70);
      painter.fillRect(mark, fill);
      painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
      painter.drawRect(mark.adjusted(0, 0, -1, -1));
    }
  }
  if (pressX_ && dragging_) {
    QColor fill = palette().color(QPalette::Text);
    fill.setAlpha(50);
    painter.fillRect(QRect(QPoint(std::min(*pressX_, dragX_), map.top()), QPoint(std::max(*pressX_, dragX_), map.bottom())),
                     fill);
  }
  if (zoomed()) {
    const QString text = tr("%1 to %2 of %3").arg(Hex(visibleStart()), Hex(visibleEnd()), Hex(fileSize()));
    const QRect corner = graph.adjusted(4, 2, -4, -2);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(corner, Qt::AlignTop | Qt::AlignRight, text);
  }
}

}  // namespace vantrel
