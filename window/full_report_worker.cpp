// SPDX-License-Identifier: Apache-2.0
#include "full_report_worker.h"

#include <QMetaObject>
#include <mutex>
#include <system_error>
#include <thread>

#include "window_printer.h"

namespace vantrel {

// What the window and the thread share. The thread runs detached: a window that moves on only
// cancels the job and lets it go, and the thread's result then goes nowhere.
struct FullReportWorker::Job {
  AnalysisControl control;
  std::mutex mutex;
  FullReportWorker* receiver = nullptr;  // guarded by mutex; null once the window let the job go
};

FullReportWorker::FullReportWorker(QObject* parent) : QObject(parent) {}

FullReportWorker::~FullReportWorker() { Abandon(); }

void FullReportWorker::Abandon() {
  if (job_) {
    job_->control.cancelled = true;
    const std::lock_guard lock(job_->mutex);
    job_->receiver = nullptr;
  }
  job_.reset();
  result_.reset();
}

void FullReportWorker::Start(const std::string& path, const std::string& fileTitle, int capacity) {
  Abandon();
  auto job = std::make_shared<Job>();
  job->receiver = this;
  job_ = job;
  try {
    std::thread(Run, job, path, fileTitle, capacity, ResolveReportColors()).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the report stays without the whole-file facts.
    job_.reset();
  }
}

double FullReportWorker::progress() const {
  if (!job_) return -1;
  const std::uint64_t total = job_->control.passBytesTotal.load(std::memory_order_relaxed);
  if (total == 0) return -1;
  const std::uint64_t done = job_->control.passBytesDone.load(std::memory_order_relaxed);
  return std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
}

void FullReportWorker::Run(std::shared_ptr<Job> job, std::string path, std::string fileTitle, int capacity,
                           ReportColorTable colors) {
  auto result = std::make_shared<Result>();
  result->lines.setCapacity(capacity);
  {
    LinesReportSink sink(result->lines, colors, &job->control.cancelled);
    // No hooks: the title is already set, and the window has shown its box for this file.
    WindowPrinter printer(sink, result->structure, true);
    result->outcome = AnalyzeFile(path, fileTitle, printer, {.allBlocks = true, .control = &job->control});
  }
  if (job->control.cancelled) return;
  const std::lock_guard lock(job->mutex);
  FullReportWorker* receiver = job->receiver;
  if (receiver == nullptr) return;
  // Queued to the window's thread; a worker destroyed before the call runs takes the call with it.
  QMetaObject::invokeMethod(
      receiver, [receiver, job, result] { receiver->Finish(job, result); }, Qt::QueuedConnection);
}

void FullReportWorker::Finish(const std::shared_ptr<Job>& job, std::shared_ptr<Result> result) {
  if (job != job_) return;  // a result that was on its way when the window moved on
  job_.reset();
  result_ = std::make_unique<Result>(std::move(*result));
  emit finished();
}

}  // namespace vantrel
