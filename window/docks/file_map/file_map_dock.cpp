// SPDX-License-Identifier: Apache-2.0
#include "file_map_dock.h"

#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <optional>

#include "address_map.h"
#include "file_map_view.h"
#include "examined_file.h"
#include "after_next_paint.h"
#include "dock_registry.h"
#include "report_view.h"
#include "shown_file.h"

namespace vantrel {

FileMapDock::FileMapDock(QWidget* parent) : QDockWidget(tr("File Map"), parent), view_(new FileMapView(this)), job_(*this) {
  setObjectName(QStringLiteral("fileMapDock"));
  setWidget(view_);
  connect(view_, &FileMapView::offsetClicked, this, &FileMapDock::offsetActivated);
  connect(view_, &FileMapView::sectionClicked, this, &FileMapDock::sectionActivated);
  Clear();
}

FileMapDock::~FileMapDock() = default;

void FileMapDock::setShownRange(quint64 offset, quint64 length) { view_->setShownRange(offset, length); }

void FileMapDock::Clear() {
  job_.Cancel();
  ready_ = false;
  path_.clear();
  view_->setShownRange(0, 0);
  view_->showWholeFile();
  view_->setFileLayout(nullptr);
  view_->setMessage(tr("No file"));
}

void FileMapDock::SetFile(const QString& path) {
  job_.Cancel();
  ready_ = false;
  // Another file: the marked bytes and the zoom were those of the one before.
  if (path != path_) {
    view_->setShownRange(0, 0);
    view_->showWholeFile();
  }
  path_ = path;
  view_->setFileLayout(nullptr);
  view_->setMessage(tr("Reading the file..."));
  std::string reason;
  if (!job_.Start([this, bytes = QFile::encodeName(path).toStdString()](BackgroundJob::Work& work) {
        auto [layout, failure] = Compute(work, bytes);
        // Delivered only while the dock still waits for this file's layout.
        work.Post([this, layout, failure] { Finish(layout, failure); });
      },
                  &reason))
    Finish(nullptr, tr("No thread to read the file in: %1").arg(QString::fromLocal8Bit(reason.c_str())));
}

std::pair<std::shared_ptr<const FileLayout>, QString> FileMapDock::Compute(BackgroundJob::Work& work,
                                                                          const std::string& path) {
  std::shared_ptr<const FileLayout> layout;
  QString failure;
  {
    std::string reason;
    const std::optional<ExaminedFile> file = ExaminedFile::Open(path, &reason);
    if (!file) {
      failure = tr("The file cannot be read: %1").arg(QString::fromLocal8Bit(reason.c_str()));
    } else {
      // A file cut short by another program while it is mapped raises SIGBUS at the lost pages.
      const BusGuard guard = file->Guard();
      auto made = std::make_shared<FileLayout>(MakeFileLayout(file->bytes(), &work.control().cancelled));
      // Long section names ("/4") by their name in the COFF string table.
      const AddressMap addresses = AddressMap::Read(file->bytes());
      for (FileRegion& region : made->regions) {
        if (region.kind == FileRegion::Kind::Section && region.section >= 1 &&
            static_cast<std::size_t>(region.section) <= addresses.sections().size())
          region.name = addresses.sections()[static_cast<std::size_t>(region.section) - 1].name;
      }
      if (BusFaulted()) {
        failure = tr("The file was cut short while it was read.");
      } else {
        layout = std::move(made);
      }
    }
  }
  return {std::move(layout), failure};  // the file is unmapped here, before the result travels
}

void FileMapDock::Finish(std::shared_ptr<const FileLayout> layout, const QString& failure) {
  job_.Done();
  view_->setFileLayout(std::move(layout));
  view_->setMessage(failure);
  ready_ = true;
  emit layoutReady();
}

QDockWidget* MakeFileMapDock(DockContext& context) {
  auto* dock = new FileMapDock(&context.window);
  ShownFile& file = context.file;
  // The file the map shows or computes; it is computed only while the map is visible.
  struct Following {
    QString mapped;
    bool stale = true;
    QPointer<QObject> pendingUpdate;
  };
  auto following = std::make_shared<Following>();
  const auto update = [dock, &file, following] {
    if (file.isEmpty()) {
      following->mapped.clear();
      dock->Clear();
      return;
    }
    // A hidden map costs nothing; it catches up with the shown file when it is opened. A reload
    // computes it again, since the file may have changed.
    if (!dock->isVisible() || (following->mapped == file.path() && !following->stale)) return;
    following->mapped = file.path();
    following->stale = false;
    dock->SetFile(following->mapped);
  };
  QObject::connect(&file, &ShownFile::shown, dock, [&report = context.report, following, update] {
    following->stale = true;
    // After the report's first paint; a newer report replaces an update still waiting.
    delete following->pendingUpdate;
    following->pendingUpdate = new AfterNextPaint(*report.viewport(), update);
  });
  // Only a map that comes into view has anything to catch up with. Hiding is no cause: a window
  // destroyed while shown hides its docks from QWidget's destructor.
  QObject::connect(dock, &QDockWidget::visibilityChanged, dock, [update](bool visible) {
    if (visible) update();
  });
  // The regions' hashes come with a Full Report's whole-file facts; any other report has none.
  const auto takeHashes = [dock, &file] { dock->view()->setRegionHashes(file.regionHashes()); };
  QObject::connect(&file, &ShownFile::shown, dock, takeHashes);
  QObject::connect(&file, &ShownFile::completed, dock, takeHashes);
  QObject::connect(&file, &ShownFile::bytesRequested, dock, &FileMapDock::setShownRange);
  QObject::connect(dock, &FileMapDock::offsetActivated, &file, [&file](quint64 offset) { file.showBytes(offset, 1); });
  QObject::connect(dock, &FileMapDock::sectionActivated, &file, &ShownFile::showSection);
  return dock;
}

}  // namespace vantrel
