// SPDX-License-Identifier: Apache-2.0
#include "strings_dock.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "address_map.h"
#include "dock_registry.h"
#include "shown_file.h"
#include "file_layout.h"
#include "file_map_view.h"
#include "examined_file.h"
#include "string_runs.h"
#include "strings_model.h"
#include "text_encoding.h"
#include "window_settings.h"

namespace vantrel {
namespace {

// A batch goes to the list once it holds this many runs, or once this long has passed since the
// last: the list fills steadily without a call per run on the window's thread.
constexpr std::size_t kRunsPerBatch = 4096;
constexpr auto kBatchInterval = std::chrono::milliseconds(50);
// Past this many runs (a file of text, a minimum length of 1 on random bytes) the list stops.
constexpr std::size_t kListedRunLimit = 5'000'000;

// What the list calls each region: a section by its full name (a long name read from the COFF
// string table), nothing for the whole of a file that is not PE.
QStringList RegionNames(const std::vector<FileRegion>& regions, const AddressMap& map) {
  QStringList names;
  for (const FileRegion& region : regions) {
    QString name = region.kind == FileRegion::Kind::File ? QString() : RegionName(region);
    if (region.kind == FileRegion::Kind::Section) {
      for (const AddressMap::SectionSpan& section : map.sections()) {
        if (section.index != region.section || section.name.empty()) continue;
        std::string utf8;
        AppendAsUtf8(section.name, utf8);
        name = QString::fromStdString(utf8);
        break;
      }
    }
    names.append(name);
  }
  return names;
}

}  // namespace

struct StringsDock::Batch {
  StringsBatch runs;
  std::optional<QStringList> regionNames;  // with the first batch
  bool last = false;
  QString ending;  // with the last: why the list ends early, if it does
};

StringsDock::StringsDock(QWidget* parent)
    : QDockWidget(tr("Strings"), parent),
      settings_(std::make_unique<ViewerSettings>()),
      model_(new StringsModel(this)),
      filter_(new QLineEdit),
      minLength_(new QSpinBox),
      status_(new QLabel),
      table_(new QTableView),
      job_(*this) {
  setObjectName(QStringLiteral("stringsDock"));
  filter_->setObjectName(QStringLiteral("stringsFilter"));
  filter_->setPlaceholderText(tr("Filter"));
  filter_->setClearButtonEnabled(true);
  minLength_->setObjectName(QStringLiteral("stringsMinLength"));
  minLength_->setRange(1, kStringsMinLengthLimit);
  minLength_->setValue(settings_->stringsMinLength());
  minLength_->setPrefix(tr("At least "));
  minLength_->setSuffix(tr(" characters"));
  // Typing 12 is one change, not a scan for 1 and another for 12.
  minLength_->setKeyboardTracking(false);
  status_->setObjectName(QStringLiteral("stringsStatus"));
  table_->setObjectName(QStringLiteral("stringsTable"));
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Tab and Shift+Tab leave the table, as in every dock; the arrows move between its cells.
  table_->setTabKeyNavigation(false);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(true);
  // Fixed heights and widths: nothing is measured over a million rows.
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(StringsModel::kOffsetColumn, fontMetrics().horizontalAdvance(QStringLiteral("0x000000000")) + 12);
  table_->setColumnWidth(StringsModel::kEncodingColumn, fontMetrics().horizontalAdvance(QStringLiteral("utf-16le")) + 16);
  table_->setColumnWidth(StringsModel::kSectionColumn, fontMetrics().horizontalAdvance(QStringLiteral("Certificates")) + 16);
  table_->installEventFilter(this);

  auto* body = new QWidget;
  auto* controls = new QHBoxLayout;
  controls->addWidget(filter_, 1);
  controls->addWidget(minLength_);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addLayout(controls);
  layout->addWidget(table_, 1);
  layout->addWidget(status_);
  setWidget(body);

  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_->SetFilter(text);
    ShowCount();
  });
  connect(minLength_, &QSpinBox::valueChanged, this, [this](int characters) {
    settings_->setStringsMinLength(characters);
    stale_ = !path_.isEmpty();
    Abandon();
    model_->Clear();
    ScanIfDue();
    ShowCount();
  });
  connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) { Activate(index.row()); });
  // Only a dock that comes into view has anything to catch up with; hiding it lets a scan finish.
  connect(this, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible) ScanIfDue();
  });
  ShowCount();
}

StringsDock::~StringsDock() {
  // The dock is hidden from QWidget's destructor, after this class's members are gone.
  disconnect(this, &QDockWidget::visibilityChanged, this, nullptr);
  Abandon();
}

void StringsDock::SetFile(const QString& path) {
  Abandon();
  model_->Clear();
  path_ = path;
  stale_ = !path.isEmpty();
  ScanIfDue();
  ShowCount();
}

void StringsDock::ScanIfDue() {
  if (!stale_ || !isVisible()) return;
  stale_ = false;
  Abandon();
  model_->Clear();
  std::string reason;
  const auto scan = [this, path = QFile::encodeName(path_).toStdString(),
                     minLength = static_cast<std::uint64_t>(minLength_->value())](BackgroundJob::Work& work) {
    Scan(work, path, minLength, [this, &work](Batch&& batch) {
      auto shared = std::make_shared<Batch>(std::move(batch));
      return work.Post([this, shared] { Receive(*shared); });
    });
  };
  if (!job_.Start(scan, &reason)) {
    ending_ = tr("No thread to scan the file in: %1").arg(QString::fromLocal8Bit(reason.c_str()));
    emit scanFinished();
  }
  ShowCount();
}

void StringsDock::Abandon() {
  job_.Cancel();
  ending_.clear();
}

void StringsDock::Scan(BackgroundJob::Work& work, const std::string& path, std::uint64_t minLength,
                       const std::function<bool(Batch&&)>& deliver) {
#if defined(__linux__)
  // Below the window's thread: where the cores are busy, the window answers first and the list
  // fills a little later. On Linux the nice value is the thread's own.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
  Batch batch;
  batch.last = true;
  std::string reason;
  const std::optional<ExaminedFile> file = ExaminedFile::Open(path, &reason);
  if (!file) {
    batch.ending = tr("The file cannot be read: %1").arg(QString::fromLocal8Bit(reason.c_str()));
    deliver(std::move(batch));
    return;
  }
  batch.last = false;
  const std::span<const std::uint8_t> bytes = file->bytes();
  StringScanEnd end;
  bool full = false;
  {
    // A file cut short by another program while it is mapped raises SIGBUS at the lost pages.
    const BusGuard guard = file->Guard();
    const std::vector<FileRegion> regions = FileRegions(bytes);
    batch.regionNames = RegionNames(regions, AddressMap::Read(bytes));
    std::size_t region = 0;
    std::size_t listed = 0;
    auto sent = std::chrono::steady_clock::now();
    const auto sink = [&](const StringRun& run) {
      // The runs come in offset order, the regions too, and the regions cover the file.
      while (region < regions.size() && regions[region].end() <= run.offset) ++region;
      StringRow row{.offset = run.offset,
                    .byteLength = run.byteLength,
                    .textAt = static_cast<std::uint32_t>(batch.runs.text.size()),
                    .region = region < regions.size() ? static_cast<std::int32_t>(region) : -1,
                    .encoding = run.encoding};
      StringRun shown = run;
      const std::uint64_t stride = run.encoding == StringEncoding::Ascii ? 1 : 2;
      shown.byteLength = std::min<std::uint64_t>(run.byteLength, std::uint64_t{kShownStringCharacters} * stride);
      AppendStringRunText(bytes, shown, batch.runs.text);
      row.textLength = static_cast<std::uint32_t>(batch.runs.text.size() - row.textAt);
      batch.runs.rows.push_back(row);
      if (++listed == kListedRunLimit) {
        full = true;
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (batch.runs.rows.size() >= kRunsPerBatch || now - sent >= kBatchInterval) {
        if (!deliver(std::exchange(batch, Batch{}))) return false;
        sent = now;
      }
      return true;
    };
    end = ScanStringRuns(bytes, minLength, sink, &work.control().cancelled);
  }
  batch.last = true;
  if (end == StringScanEnd::Faulted) {
    batch.ending = tr("The file was cut short while it was read.");
  } else if (full) {
    batch.ending = tr("Only the first %L1 strings are listed.").arg(kListedRunLimit);
  }
  deliver(std::move(batch));
}

void StringsDock::Receive(Batch& batch) {
  if (batch.regionNames) model_->SetRegionNames(std::move(*batch.regionNames));
  model_->Append(std::move(batch.runs));
  if (batch.last) {
    job_.Done();
    ending_ = batch.ending;
  }
  ShowCount();
  if (batch.last) emit scanFinished();
}

void StringsDock::ShowCount() {
  QString text;
  if (path_.isEmpty()) {
    text = tr("No file");
  } else if (stale_) {
    text = tr("Not scanned yet");
  } else {
    const auto shown = static_cast<qulonglong>(model_->rowCount());
    const auto found = static_cast<qulonglong>(model_->runCount());
    text = filter_->text().isEmpty() ? tr("%L1 strings").arg(found) : tr("%L1 of %L2 strings").arg(shown).arg(found);
    if (scanning()) text = tr("Scanning... %1").arg(text);
    if (!ending_.isEmpty()) text += QStringLiteral(". ") + ending_;
  }
  status_->setText(text);
}

void StringsDock::Activate(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  const StringRow& run = model_->runAt(row);
  emit bytesActivated(run.offset, run.byteLength);
}

bool StringsDock::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Activate(table_->currentIndex().row());
      return true;
    }
  }
  return QDockWidget::eventFilter(watched, event);
}

QDockWidget* MakeStringsDock(DockContext& context) {
  auto* dock = new StringsDock(&context.window);
  QObject::connect(&context.file, &ShownFile::shown, dock, &StringsDock::SetFile);
  QObject::connect(dock, &StringsDock::bytesActivated, &context.file, &ShownFile::showBytes);
  return dock;
}

}  // namespace vantrel
