// SPDX-License-Identifier: Apache-2.0
#pragma once

// The bytes of a whole file: per row its offset, 16 bytes in hex and the same bytes as Latin-1
// text. The file is mapped read-only and only the rows in sight are read, at each paint, so a
// file of several gigabytes opens as fast as a small one and is never copied.

#include <QAbstractScrollArea>
#include <QKeySequence>
#include <QByteArray>
#include <QColor>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "address_map.h"
#include "file_layout.h"
#include "examined_file.h"

namespace vantrel {

class FieldsByOffset;

enum class CopyFormat { HexText, CArray, Base64 };

// The text the clipboard gets for bytes in a format: "4D 5A 90", a C array, Base64.
QString CopyText(const QByteArray& bytes, CopyFormat format);

class HexView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kBytesPerRow = 16;
  // Above this a copy asks first.
  static constexpr std::uint64_t kLargeCopy = std::uint64_t{16} << 20;

  explicit HexView(QWidget* parent = nullptr);

  // Maps the file read-only; false (with the reason) when it cannot be, and the view is empty.
  bool setFile(const QString& path, QString* reason = nullptr);
  void clear();
  bool hasFile() const { return file_.has_value(); }
  std::uint64_t fileSize() const { return size_; }
  const std::vector<FileRegion>& regions() const { return regions_; }
  // Where the file's bytes lie in the image (RVAs, VAs, sections); empty for a file not PE.
  const AddressMap& addresses() const { return addresses_; }
  // The fields whose bytes are not shaded by their region; null: none known.
  void setFields(const FieldsByOffset* fields);
  bool hasFields() const { return fields_ != nullptr; }

  // The caret stands on a byte; the selection runs from the anchor to the caret, both included.
  // An empty file has neither.
  std::uint64_t caret() const { return caret_; }
  std::uint64_t selectionStart() const { return std::min(anchor_, caret_); }
  std::uint64_t selectionLength() const { return size_ == 0 ? 0 : std::max(anchor_, caret_) - selectionStart() + 1; }
  // Selects length bytes from offset (at least one), drawn in color when given (a report line's),
  // with the caret on the first, and scrolls them into view. Sends no caretMoved: this is no
  // move of the user's.
  void select(std::uint64_t offset, std::uint64_t length, std::optional<QColor> color = std::nullopt);
  // As select, for a place gone to: a target out of sight lands a third of the way down the
  // view, with its context above it.
  void reveal(std::uint64_t offset, std::uint64_t length, std::optional<QColor> color = std::nullopt);
  bool inTextColumn() const { return textColumn_; }
  // The key that switches the caret between the hex and the text column (Tab leaves the view).
  static QKeySequence columnSwitchKey();

  std::uint64_t rowCount() const { return (size_ + kBytesPerRow - 1) / kBytesPerRow; }
  std::uint64_t topRow() const { return topRow_; }
  void setTopRow(std::uint64_t row);
  int pageRows() const;
  // Scrolls as little as needed to show the byte's row.
  void ensureVisible(std::uint64_t offset);

  // The byte at a viewport point and whether the point is in the text column; empty outside
  // the rows of the file.
  struct Hit {
    std::uint64_t offset;
    bool text;
  };
  std::optional<Hit> hitAt(QPoint point) const;
  // The centre of a byte's cell in the hex (or text) column, in viewport coordinates.
  QPoint pointAt(std::uint64_t offset, bool text = false) const;

  // The selected bytes as read now; empty with faulted set when a page of the file was lost.
  QByteArray selectedBytes(bool* faulted = nullptr) const;
  // Copies the selection to the clipboard; above kLargeCopy only once the user agrees.
  void copy(CopyFormat format = CopyFormat::HexText);

  // The highlight layer: the ranges of bytes marked among those in sight (matches of Find
  // Bytes), drawn under the selection. The source is asked at each paint with the first offset
  // in sight and the bytes there; null: none marked.
  struct Mark {
    enum class Kind : std::uint8_t { Found, Rule };
    std::uint64_t offset;
    std::uint64_t length;
    Kind kind = Kind::Found;  // a rule's match has a colour of its own
  };
  using MarkSource = std::function<std::vector<Mark>(std::uint64_t first, std::span<const std::uint8_t> bytes)>;
  void setMarks(MarkSource source);
  // The marks of the bytes in sight, as last painted.
  const std::vector<Mark>& marksInSight() const { return marksInSight_; }

  // Wide enough for a whole row.
  QSize sizeHint() const override;

 signals:
  // The user moved the caret (click, drag, keys).
  void caretMoved(quint64 offset);
  // The caret or the selection changed, by the user or by select().
  void selectionChanged();
  // A read met a page the file no longer has (cut short on disk): zeros are shown in its place.
  void readFault();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void updateMetrics();
  void updateScrollBars();
  void moveCaret(std::uint64_t offset, bool extend);
  // Copies bytes of the mapping under the bus guard; false when a page was lost.
  bool read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out) const;
  int offsetDigits() const { return size_ > 0xFFFFFFFFull ? 16 : 8; }
  double hexX(int byte) const;
  double textX(int byte) const;
  int contentWidth() const;
  QColor regionShade(std::uint64_t offset, std::size_t& regionHint) const;

  std::optional<ExaminedFile> file_;
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::vector<FileRegion> regions_;
  AddressMap addresses_;
  const FieldsByOffset* fields_ = nullptr;
  std::uint64_t anchor_ = 0;
  std::uint64_t caret_ = 0;
  std::optional<QColor> selectionColor_;
  bool textColumn_ = false;
  std::uint64_t topRow_ = 0;
  bool scrolling_ = false;  // topRow_ is being set from the scroll bar or into it
  double charWidth_ = 8;
  int lineHeight_ = 16;
  int ascent_ = 12;
  mutable bool faultTold_ = false;
  MarkSource marks_;
  std::vector<Mark> marksInSight_;
};

}  // namespace vantrel
