// SPDX-License-Identifier: Apache-2.0
#include "file_map_view.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <string>

#include "text_encoding.h"

namespace vantrel {
namespace {

constexpr int kMargin = 4;
constexpr int kBandHeight = 26;
constexpr int kSpacing = 6;
constexpr double kMaxEntropy = 8.0;

// Neighbouring sections take turns through these, so two in a row never share a colour.
constexpr QRgb kSectionColors[] = {0x4e79a7, 0x59a14f, 0xf28e2b, 0xb07aa1, 0x76b7b2, 0xedc948, 0xff9da7, 0x9c755f};

QColor RegionColor(const FileRegion& region) {
  switch (region.kind) {
    case FileRegion::Kind::Headers:
      return QColor(0x6f7b87);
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

// Upper-casing also turns the prefix into 0X, so it is put back afterwards: 255 goes from 0xff
// through 0XFF to 0xFF.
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
      // A section without a name is still told apart on the band by its number, such as #3.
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
      // With an empty name the pattern leaves a space at the end, which trimmed() removes:
      // "Section 3".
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
}

void FileMapView::setFileLayout(std::shared_ptr<const FileLayout> layout) {
  layout_ = std::move(layout);
  columns_.clear();
  update();
}

void FileMapView::setMessage(const QString& message) {
  message_ = message;
  update();
}

QRect FileMapView::bandRect() const { return QRect(kMargin, kMargin, std::max(1, width() - 2 * kMargin), kBandHeight); }

QRect FileMapView::graphRect() const {
  const int top = kMargin + kBandHeight + kSpacing;
  return QRect(kMargin, top, std::max(1, width() - 2 * kMargin), std::max(1, height() - top - kMargin));
}

std::optional<std::uint64_t> FileMapView::offsetAt(QPoint point) const {
  const QRect band = bandRect();
  if (!layout_ || layout_->fileSize == 0 || point.x() < band.left() || point.x() > band.right()) return std::nullopt;
  const long double share = static_cast<long double>(point.x() - band.left()) / band.width();
  return std::min(static_cast<std::uint64_t>(share * layout_->fileSize), layout_->fileSize - 1);
}

const FileRegion* FileMapView::regionAt(QPoint point) const {
  const std::optional<std::uint64_t> offset = offsetAt(point);
  // offsetAt has a value only when there is a layout, so layout_ can be dereferenced here.
  return offset ? layout_->regionAt(*offset) : nullptr;
}

QPoint FileMapView::pointAt(std::uint64_t offset) const {
  const QRect band = bandRect();
  const std::uint64_t size = layout_ ? std::max<std::uint64_t>(layout_->fileSize, 1) : 1;
  const long double share = static_cast<long double>(offset) / size;
  // The column whose first offset is the nearest one at or below offset.
  return QPoint(band.left() + static_cast<int>(share * band.width()), band.center().y());
}

QString FileMapView::toolTipAt(QPoint point) const {
  const std::optional<std::uint64_t> offset = offsetAt(point);
  if (!offset) return {};
  QString text = tr("Offset %1").arg(Hex(*offset));
  if (const FileRegion* region = layout_->regionAt(*offset))
    text += QLatin1Char('\n') + tr("%1 (%2 to %3)").arg(RegionLabel(*region), Hex(region->offset), Hex(region->end()));
  text += QLatin1Char('\n') + tr("Entropy %1 bits per byte").arg(layout_->entropyAt(*offset), 0, 'f', 2);
  return text;
}

QSize FileMapView::sizeHint() const { return QSize(480, 120); }

// The height comes to 64 pixels, which leaves 24 for the graph once graphRect has taken off the
// band, spacing and margins.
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
  if (event->button() == Qt::LeftButton) {
    const FileRegion* region = regionAt(event->position().toPoint());
    if (region != nullptr && region->kind == FileRegion::Kind::Section) emit sectionClicked(region->section);
    // After the section's: the bytes clicked are shown, not the header its report line names.
    if (const std::optional<std::uint64_t> offset = offsetAt(event->position().toPoint())) {
      emit offsetClicked(*offset);
      return;
    }
  }
  QWidget::mousePressEvent(event);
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
}

void FileMapView::paintBand(QPainter& painter) const {
  const QRect band = bandRect();
  const QFontMetrics metrics = fontMetrics();
  const long double scale = static_cast<long double>(band.width()) / layout_->fileSize;
  int drawnUpTo = band.left();  // regions thinner than a pixel share one; the first of them shows
  for (const FileRegion& region : layout_->regions) {
    const int left = band.left() + static_cast<int>(region.offset * scale);
    const int right = band.left() + static_cast<int>(region.end() * scale);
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
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(band.adjusted(0, 0, -1, -1));
}

const std::vector<FileMapView::Column>& FileMapView::columns(int width) {
  if (static_cast<int>(columns_.size()) == width) return columns_;
  columns_.assign(static_cast<std::size_t>(width), Column{0, 0});
  const std::vector<std::uint8_t>& blocks = layout_->blockEntropy;
  if (blocks.empty()) return columns_;
  for (int x = 0; x < width; ++x) {
    // The blocks whose first byte falls into this column, at least the one under its left edge.
    const auto first = static_cast<std::size_t>(static_cast<long double>(x) * blocks.size() / width);
    const auto next = static_cast<std::size_t>(static_cast<long double>(x + 1) * blocks.size() / width);
    const std::size_t last = std::max(first + 1, next);
    std::uint64_t sum = 0;
    std::uint8_t highest = 0;
    for (std::size_t block = first; block < last && block < blocks.size(); ++block) {
      sum += blocks[block];
      highest = std::max(highest, blocks[block]);
    }
    columns_[static_cast<std::size_t>(x)] = {highest, static_cast<std::uint8_t>(sum / (last - first))};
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
  // A stored 255 stands for the full height of 8 bits: in a graph 100 pixels high, 128 gives 50,
  // level with the line for 4 bits.
  const auto heightOf = [&](std::uint8_t stored) { return static_cast<int>(stored / 255.0 * graph.height()); };
  for (int x = 0; x < graph.width(); ++x) {
    const Column& column = summary[static_cast<std::size_t>(x)];
    const int px = graph.left() + x;
    painter.setPen(highest);
    painter.drawLine(px, graph.bottom() - heightOf(column.highest), px, graph.bottom() - heightOf(column.mean));
    painter.setPen(mean);
    // Drawn after the lighter line so that the mean's colour wins on the pixel they share.
    painter.drawLine(px, graph.bottom() - heightOf(column.mean), px, graph.bottom());
  }
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(graph.adjusted(0, 0, -1, -1));
}

}  // namespace vantrel
