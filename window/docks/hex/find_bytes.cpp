// SPDX-License-Identifier: Apache-2.0
#include "find_bytes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "examined_file.h"

namespace vantrel {
namespace {

// Between chunks the search looks at cancel and counts its progress.
constexpr std::uint64_t kChunk = 16u << 20;

enum Kind { kHex, kText, kUtf16 };

// The first (or, backwards, the last) match that starts in [from, to).
ByteSearchEnd FindIn(std::span<const std::uint8_t> bytes, const BytePattern& pattern, std::uint64_t from,
                     std::uint64_t to, bool last, const std::atomic<bool>* cancel, std::atomic<std::uint64_t>* done,
                     std::optional<std::uint64_t>& match) {
  const std::uint64_t tail = pattern.size() - 1;
  const std::uint64_t chunks = (to - from + kChunk - 1) / kChunk;
  for (std::uint64_t step = 0; step < chunks; ++step) {
    const std::uint64_t chunk = last ? chunks - 1 - step : step;
    const std::uint64_t start = from + chunk * kChunk;
    const std::uint64_t end = std::min(to, start + kChunk);
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end + tail));
    const ByteSearchEnd ended = FindPattern(
        bytes.first(limit), pattern,
        [&](std::uint64_t offset) {
          if (offset >= end) return false;
          match = offset;
          return last;  // backwards, the chunk's last match is wanted
        },
        start, cancel, true);
    if (done) done->fetch_add(end - start);
    if (ended == ByteSearchEnd::Cancelled || ended == ByteSearchEnd::Faulted) return ended;
    if (match) return ByteSearchEnd::Complete;
  }
  return ByteSearchEnd::Complete;
}

}  // namespace

ByteFind FindNearest(std::span<const std::uint8_t> bytes, const BytePattern& pattern, std::uint64_t from,
                     bool backwards, const std::atomic<bool>* cancel, std::atomic<std::uint64_t>* done) {
  ByteFind find;
  if (pattern.size() == 0 || bytes.size() < pattern.size()) return find;
  from = std::min<std::uint64_t>(from, bytes.size());
  const std::uint64_t lo = backwards ? 0 : from;
  const std::uint64_t hi = backwards ? from : bytes.size();
  find.end = FindIn(bytes, pattern, lo, hi, backwards, cancel, done, find.offset);
  if (find.offset || find.end != ByteSearchEnd::Complete) return find;
  // Round the end of the file to the other side of from.
  find.end = backwards ? FindIn(bytes, pattern, from, bytes.size(), true, cancel, done, find.offset)
                       : FindIn(bytes, pattern, 0, from, false, cancel, done, find.offset);
  find.wrapped = find.offset.has_value();
  return find;
}

FindBytesDialog::FindBytesDialog(QStatusBar& statusBar, QWidget* parent)
    : QDialog(parent),
      statusBar_(statusBar),
      text_(new QLineEdit),
      kind_(new QComboBox),
      ignoreCase_(new QCheckBox(tr("&Ignore case"))),
      message_(new QLabel),
      progress_(new QTimer(this)),
      job_(*this) {
  setObjectName(QStringLiteral("findBytesDialog"));
  setWindowTitle(tr("Find Bytes"));
  text_->setObjectName(QStringLiteral("findBytesText"));
  text_->setPlaceholderText(tr("4D 5A ?? 00, or text"));
  kind_->setObjectName(QStringLiteral("findBytesKind"));
  kind_->addItems({tr("Hex (?? for any byte)"), tr("Text (ASCII, UTF-8)"), tr("UTF-16LE text")});
  ignoreCase_->setObjectName(QStringLiteral("findBytesIgnoreCase"));
  message_->setObjectName(QStringLiteral("findBytesMessage"));
  message_->setWordWrap(true);
  auto* buttons = new QDialogButtonBox;
  next_ = buttons->addButton(tr("Find &Next"), QDialogButtonBox::ActionRole);
  next_->setObjectName(QStringLiteral("findBytesNext"));
  next_->setDefault(true);
  previous_ = buttons->addButton(tr("Find &Previous"), QDialogButtonBox::ActionRole);
  previous_->setObjectName(QStringLiteral("findBytesPrevious"));
  cancel_ = buttons->addButton(tr("&Stop"), QDialogButtonBox::ActionRole);
  cancel_->setObjectName(QStringLiteral("findBytesStop"));
  cancel_->setEnabled(false);
  buttons->addButton(QDialogButtonBox::Close);

  auto* form = new QFormLayout;
  form->addRow(tr("&Bytes:"), text_);
  form->addRow(tr("&As:"), kind_);
  form->addRow(QString(), ignoreCase_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(message_);
  layout->addWidget(buttons);

  connect(next_, &QPushButton::clicked, this, [this] { find(false); });
  connect(previous_, &QPushButton::clicked, this, [this] { find(true); });
  connect(cancel_, &QPushButton::clicked, this, &FindBytesDialog::CancelSearch);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(kind_, &QComboBox::currentIndexChanged, this, [this](int kind) { ignoreCase_->setEnabled(kind != kHex); });
  ignoreCase_->setEnabled(false);
  progress_->setInterval(100);
  connect(progress_, &QTimer::timeout, this, &FindBytesDialog::showProgress);
}

void FindBytesDialog::Execute() {
  show();
  raise();
  activateWindow();
  text_->setFocus();
  text_->selectAll();
}

void FindBytesDialog::FindNext() {
  if (text_->text().isEmpty()) return Execute();
  find(false);
}

void FindBytesDialog::FindPrevious() {
  if (text_->text().isEmpty()) return Execute();
  find(true);
}

QString FindBytesDialog::message() const { return message_->text(); }

std::optional<BytePattern> FindBytesDialog::pattern(QString* error) const {
  const std::string text = text_->text().toStdString();
  const bool ignoreCase = ignoreCase_->isChecked();
  switch (kind_->currentIndex()) {
    case kHex: {
      std::string why;
      std::optional<BytePattern> parsed = ParseHexPattern(text, &why);
      if (!parsed) *error = QString::fromStdString(why);
      return parsed;
    }
    case kUtf16: return Utf16Pattern(text, ignoreCase);
    default: return TextPattern(text, ignoreCase);
  }
}

void FindBytesDialog::say(const QString& text) {
  message_->setText(text);
  if (!text.isEmpty()) statusBar_.showMessage(text, 8000);
}

void FindBytesDialog::find(bool backwards) {
  if (path_.isEmpty()) return say(tr("No file is shown."));
  QString error;
  const std::optional<BytePattern> bytes = pattern(&error);
  if (!bytes) return say(tr("Not a hex pattern: %1").arg(error));
  if (bytes->size() == 0) return say(tr("Type the bytes to find."));
  // From the byte after a match shown (before it, backwards), else from the caret's byte:
  // matches do not overlap.
  const std::uint64_t from = backwards ? caret_ : caret_ + (onMatch_ ? matchLength_ : 0);
  const std::string path = QFile::encodeName(path_).toStdString();
  done_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  fileSize_ = 0;
  const BytePattern searched = *bytes;
  emit this->searched(searched);
  const auto done = done_;
  const bool started = job_.Start([this, path, searched, from, backwards, done](BackgroundJob::Work& work) {
    std::string reason;
    std::optional<ExaminedFile> file = ExaminedFile::Open(path, &reason);
    ByteFind result;
    if (file) {
      file->ReadGuarded([&](std::span<const std::uint8_t> all) {
        result = FindNearest(all, searched, from, backwards, &work.control().cancelled, done.get());
      });
    }
    const bool opened = file.has_value();
    const std::uint64_t length = searched.size();
    work.Post([this, result, opened, reason, length, backwards] {
      job_.Done();
      progress_->stop();
      cancel_->setEnabled(false);
      if (!opened) return say(tr("The file cannot be read: %1").arg(QString::fromStdString(reason)));
      switch (result.end) {
        case ByteSearchEnd::Cancelled: return say(tr("Search stopped."));
        case ByteSearchEnd::Faulted: return say(tr("The file was cut short on disk while it was searched."));
        default: break;
      }
      if (!result.offset) return say(tr("Not found."));
      say(result.wrapped ? tr("Found at 0x%1, wrapped around the file's %2.")
                               .arg(QString::number(*result.offset, 16).toUpper(),
                                    backwards ? tr("start") : tr("end"))
                         : tr("Found at 0x%1.").arg(QString::number(*result.offset, 16).toUpper()));
      caret_ = *result.offset;
      onMatch_ = true;
      matchLength_ = length;
      emit found(*result.offset, length);
    });
  });
  if (!started) return say(tr("The search could not be started."));
  QFileInfo info(path_);
  fileSize_ = static_cast<std::uint64_t>(std::max<qint64>(0, info.size()));
  cancel_->setEnabled(true);
  say(tr("Searching..."));
  progress_->start();
}

void FindBytesDialog::showProgress() {
  if (!job_.running() || !done_ || fileSize_ == 0) return;
  const std::uint64_t share = std::min<std::uint64_t>(100, done_->load() * 100 / fileSize_);
  say(tr("Searching... %1%").arg(share));
}

void FindBytesDialog::CancelSearch() {
  if (!job_.running()) return;
  job_.Cancel();
  progress_->stop();
  cancel_->setEnabled(false);
  say(tr("Search stopped."));
}

}  // namespace vantrel
