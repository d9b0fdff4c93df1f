// SPDX-License-Identifier: Apache-2.0
#pragma once

// The painted file map: a band with a block per region, and below it the entropy of the file's
// blocks on a scale of 0 to 8 bits per byte. Both show the whole file, or the part of it zoomed
// into (the wheel, or a range dragged with the mouse; a double-click or Esc shows the whole file
// again). Every point maps to a file offset by its x alone. The part of the file the other views
// show is marked.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "file_layout.h"
#include "region_hashes.h"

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
  // The part of the file drawn across the map's width: [visibleStart, visibleEnd).
  std::uint64_t visibleStart() const;
  std::uint64_t visibleEnd() const;
  bool zoomed() const;
  // Draws [start, end) across the map, at least a few bytes; the whole file with showWholeFile.
  void zoomTo(std::uint64_t start, std::uint64_t end);
  void showWholeFile();
  // Marks the bytes the other views show; length 0 marks nothing.
  void setShownRange(std::uint64_t offset, std::uint64_t length);
  struct Range {
    std::uint64_t offset;
    std::uint64_t length;
  };
  Range shownRange() const { return shown_; }
  const FileRegion* regionAt(QPoint point) const;
  // A point inside the band where offset is drawn (for tests and for scrolling to a region).
  QPoint pointAt(std::uint64_t offset) const;
  // The text of the tooltip at point: the offset, the region and the entropy there, and the
  // region's hashes where they are known.
  QString toolTipAt(QPoint point) const;
  void setRegionHashes(RegionHashes hashes) { hashes_ = std::move(hashes); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A click on a section's region; its 1-based index.
  void sectionClicked(int section);
  // A click anywhere on the map, after sectionClicked for a section's: the file offset drawn there.
  void offsetClicked(quint64 offset);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QRect bandRect() const;
  QRect graphRect() const;
  void paintBand(QPainter& painter) const;
  void paintEntropy(QPainter& painter);
  void paintScale(QPainter& painter) const;
  void paintMarks(QPainter& painter) const;
  // The x of offset on the map, which may lie left or right of it when zoomed.
  long double xOf(std::uint64_t offset) const;
  std::uint64_t fileSize() const { return layout_ ? layout_->fileSize : 0; }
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
  std::uint64_t columnsStart_ = 0;
  std::uint64_t columnsEnd_ = 0;
  // The zoomed part; end 0 for the whole file.
  std::uint64_t zoomStart_ = 0;
  std::uint64_t zoomEnd_ = 0;
  Range shown_{0, 0};
  RegionHashes hashes_;
  // A press of the left button, and whether the mouse has moved far enough since to drag a range.
  std::optional<int> pressX_;
  int dragX_ = 0;
  bool dragging_ = false;
};

}  // namespace vantrel
