// SPDX-License-Identifier: Apache-2.0
#include "file_map_dock.h"

#include <QFile>
#include <QMetaObject>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "file_map_view.h"
#include "bus_guard.h"
#include "mapped_file.h"

namespace vantrel {

// What the dock and its worker share. The worker runs detached: a dock that goes, or moves on to
// another file, only lets go of the job, and the worker's result then goes nowhere.
struct FileMapDock::Job {
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  FileMapDock* receiver = nullptr;  // guarded by mutex; null once the dock let the job go
};

FileMapDock::FileMapDock(QWidget* parent) : QDockWidget(tr("File Map"), parent), view_(new FileMapView(this)) {
  setObjectName(QStringLiteral("fileMapDock"));
  setWidget(view_);
  connect(view_, &FileMapView::sectionClicked, this, &FileMapDock::sectionActivated);
  connect(view_, &FileMapView::offsetClicked, this, &FileMapDock::offsetActivated);
  Clear();
}

FileMapDock::~FileMapDock() { Abandon(); }

void FileMapDock::Abandon() {
  if (job_) {
    job_->abandoned = true;
    const std::lock_guard lock(job_->mutex);
    job_->receiver = nullptr;
  }
  job_.reset();
  ready_ = false;
}

void FileMapDock::Clear() {
  Abandon();
  view_->setFileLayout(nullptr);
  view_->setMessage(tr("No file"));
}

void FileMapDock::SetFile(const QString& path) {
  Abandon();
  view_->setFileLayout(nullptr);
  view_->setMessage(tr("Reading the file..."));
  auto job = std::make_shared<Job>();
  job->receiver = this;
  job_ = job;
  try {
    std::thread(Compute, job, QFile::encodeName(path).toStdString()).detach();
  } catch (const std::system_error& error) {
    Finish(job, nullptr, tr("No thread to read the file in: %1").arg(QString::fromLocal8Bit(error.what())));
  }
}

void FileMapDock::Compute(std::shared_ptr<Job> job, std::string path) {
  std::shared_ptr<const FileLayout> layout;
  QString failure;
  {
    std::string reason;
    const std::optional<MappedFile> file = MappedFile::Open(path, &reason);
    if (!file) {
      failure = tr("The file cannot be read: %1").arg(QString::fromLocal8Bit(reason.c_str()));
    } else {
      // A file cut short by another program while it is mapped raises SIGBUS at the lost pages.
      const BusGuard guard(file->bytes().data(), file->bytes().size());
      auto made = std::make_shared<FileLayout>(MakeFileLayout(file->bytes(), &job->abandoned));
      if (BusFaulted()) {
        failure = tr("The file was cut short while it was read.");
      } else {
        layout = std::move(made);
      }
    }
  }  // the file is unmapped here, before the result travels
  if (job->abandoned) return;
  const std::lock_guard lock(job->mutex);
  FileMapDock* receiver = job->receiver;
  if (receiver == nullptr) return;
  // Queued to the dock's thread; a dock destroyed before the call runs takes the call with it.
  QMetaObject::invokeMethod(
      receiver, [receiver, job, layout, failure] { receiver->Finish(job, layout, failure); }, Qt::QueuedConnection);
}

void FileMapDock::Finish(const std::shared_ptr<Job>& job, std::shared_ptr<const FileLayout> layout,
                         const QString& failure) {
  if (job != job_) return;  // a result that was on its way when the dock moved on
  job_.reset();
  view_->setFileLayout(std::move(layout));
  view_->setMessage(failure);
  ready_ = true;
  emit layoutReady();
}

}  // namespace vantrel
