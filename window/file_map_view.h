// SPDX-License-Identifier: Apache-2.0
#pragma once

// The painted file map: a band from offset 0 to the end of the file with a block per region, and
// below it the entropy of the file's blocks. Every point maps to a file offset by its x alone.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "file_layout.h"

namespace vantrel {

// What a region is called on the map and in its tooltip: "Headers", "Section 2 .data", ...
QString RegionLabel(const FileRegion& region);
// The short name drawn inside the region's block, where it fits; empty for a gap.
QString RegionName(const FileRegion& region);

class FileMapView : public QWidget {
  Q_OBJECT

 public:
  explicit FileMapView(QWidget* parent = nullptr);

  // The layout to draw; null shows the message instead.
  void setFileLayout(std::shared_ptr<const FileLayout> layout);
  const FileLayout* fileLayout() const { return layout_.get(); }
  // Shown in place of the map while there is no layout (no file yet, or why there is none).
  void setMessage(const QString& message);
  const QString& message() const { return message_; }

  // The file offset drawn at point's x; empty left or right of the map, or without a layout.
  std::optional<std::uint64_t> offsetAt(QPoint point) const;
  const FileRegion* regionAt(QPoint point) const;
  // A point inside the band where offset is drawn (for tests and for scrolling to a region).
  QPoint pointAt(std::uint64_t offset) const;
  // The text of the tooltip at point: the offset, the region and the entropy there.
  QString toolTipAt(QPoint point) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A click on a section's region; its 1-based index.
  void sectionClicked(int section);
  // A click anywhere on the map: the file offset drawn there.
  void offsetClicked(quint64 offset);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect bandRect() const;
  QRect graphRect() const;
  void paintBand(QPainter& painter) const;
  void paintEntropy(QPainter& painter);
  // Per pixel column of the graph: the highest and the mean entropy of its blocks, kept until
  // the width or the layout changes.
  struct Column {
    std::uint8_t highest;
    std::uint8_t mean;
  };
  const std::vector<Column>& columns(int width);

  std::shared_ptr<const FileLayout> layout_;
  QString message_;
  std::vector<Column> columns_;
};

}  // namespace vantrel
