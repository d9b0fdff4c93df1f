// SPDX-License-Identifier: Apache-2.0
#pragma once

// Edit > Find Bytes: a pattern (hex with ?? wildcards, text, or UTF-16LE text, the text's case
// ignored if asked) searched for in the shown file's bytes, off the window's thread, from the
// place shown on, wrapping at the file's end (or start). A match found is shown as a place gone
// to; the status bar says when the search wrapped or found nothing.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

#include "background_job.h"
#include "byte_search.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;

namespace vantrel {

// The first match at or after from (before from, backwards), and, if none, the first from the
// other end; the bytes are searched in chunks between which cancel is checked and done counts.
struct ByteFind {
  std::optional<std::uint64_t> offset;
  bool wrapped = false;
  ByteSearchEnd end = ByteSearchEnd::Complete;
};
ByteFind FindNearest(std::span<const std::uint8_t> bytes, const BytePattern& pattern, std::uint64_t from,
                     bool backwards, const std::atomic<bool>* cancel, std::atomic<std::uint64_t>* done);

class FindBytesDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FindBytesDialog(QStatusBar& statusBar, QWidget* parent = nullptr);

  // The file searched (empty: none) and where a search starts: the caret's byte.
  void SetFile(const QString& path) { path_ = path; }
  // onMatch: the caret stands on the match last found, which the next search goes past. The
  // match shown again (the Hex dock opened late) stays the one found.
  void SetCaret(std::uint64_t caret, bool onMatch) {
    onMatch_ = onMatch || (onMatch_ && caret == caret_);
    caret_ = caret;
  }
  void Execute();
  // Searches again with the pattern last used; opens the dialog when there is none.
  void FindNext();
  void FindPrevious();
  bool searching() const { return job_.running(); }
  void CancelSearch();
  // What the last search said ("Not found", "Wrapped at the end of the file", an error).
  QString message() const;

 signals:
  void found(quint64 offset, quint64 length);
  // A search was started for this pattern: its matches in sight are marked.
  void searched(const BytePattern& pattern);

 private:
  void find(bool backwards);
  std::optional<BytePattern> pattern(QString* error) const;
  void say(const QString& text);
  void showProgress();

  QStatusBar& statusBar_;
  QLineEdit* text_;
  QComboBox* kind_;
  QCheckBox* ignoreCase_;
  QLabel* message_;
  QPushButton* next_;
  QPushButton* previous_;
  QPushButton* cancel_;
  QTimer* progress_;
  QString path_;
  std::uint64_t caret_ = 0;
  bool onMatch_ = false;
  std::uint64_t matchLength_ = 0;
  std::uint64_t fileSize_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> done_;
  BackgroundJob job_;
};

}  // namespace vantrel
