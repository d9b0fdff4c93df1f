// SPDX-License-Identifier: Apache-2.0
// The Full Report's whole-file facts: computed by a worker after the report is shown, with their
// progress in the status bar, and put in place of the report without them once they are ready.

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include "full_report_worker.h"
#include "main_window.h"
#include "report_lines.h"
#include "report_view.h"
#include "shown_file.h"
#include "time_stamp_lines.h"

namespace vantrel {

namespace {
constexpr int kProgressSteps = 1000;
constexpr int kProgressIntervalMs = 100;
}  // namespace

void TForm2::createFullReportProgress() {
  connect(&shownFile_->fullReport(), &FullReportWorker::finished, this, &TForm2::applyFullReport);
  fullReportProgress_ = new QProgressBar(this);
  fullReportProgress_->setObjectName(QStringLiteral("fullReportProgress"));
  fullReportProgress_->setMaximumWidth(220);
  fullReportProgress_->setFormat(tr("Hashes, entropy, checksum: %p%"));
  fullReportProgress_->setTextVisible(true);
  fullReportProgress_->hide();
  statusBar()->addPermanentWidget(fullReportProgress_);
  fullReportTimer_ = new QTimer(this);
  fullReportTimer_->setInterval(kProgressIntervalMs);
  connect(fullReportTimer_, &QTimer::timeout, this, &TForm2::showFullReportProgress);

  // The UTC form of a time stamp under the caret, beside the report's own.
  timeStampLines_ = std::make_unique<TimeStampLines>();
  timeStampLabel_ = new QLabel(this);
  timeStampLabel_->setObjectName(QStringLiteral("timeStampLabel"));
  statusBar()->addPermanentWidget(timeStampLabel_);
  connect(RichEdit1, &ReportView::caretMoved, this, &TForm2::showTimeStampAtCaret);
  const auto refresh = [this] {
    timeStampLines_->Rebuild(shownFile_->structure());
    showTimeStampAtCaret();
  };
  connect(this, &TForm2::reportShown, this, refresh);
  connect(this, &TForm2::reportCompleted, this, refresh);
}

void TForm2::showTimeStampAtCaret() {
  const ReportLines& lines = RichEdit1->lines();
  const int line = lines.lineAt(RichEdit1->caretPosition());
  const QString utc = line < lines.lineCount() ? timeStampLines_->UtcAt(line, lines.bytes(line)) : QString();
  timeStampLabel_->setText(utc);
  timeStampLabel_->setVisible(!utc.isEmpty());
}

bool TForm2::fullReportPending() const { return shownFile_->fullReport().running(); }

void TForm2::startFullReportWorker(const AnalysisOutcome& quick) {
  shownFile_->fullReport().Abandon();
  // Only a PE file's Full Report has whole-file facts, and a report that reached its capacity
  // would not take them.
  const bool needed = fullReportAction_->isChecked() && quick.kind != AnalysisOutcome::Kind::NotPe &&
                      !quick.capacityExceeded;
  if (needed) shownFile_->fullReport().Start(droppedPath, fileTitle, RichEdit1->lines().capacity(), trust_);
  showFullReportProgress();
}

void TForm2::showFullReportProgress() {
  if (!shownFile_->fullReport().running()) {
    fullReportTimer_->stop();
    fullReportProgress_->hide();
    return;
  }
  const double share = shownFile_->fullReport().progress();
  if (share < 0) {
    fullReportProgress_->setRange(0, 0);  // not known yet: busy
  } else {
    fullReportProgress_->setRange(0, kProgressSteps);
    fullReportProgress_->setValue(static_cast<int>(share * kProgressSteps));
  }
  fullReportProgress_->show();
  if (!fullReportTimer_->isActive()) fullReportTimer_->start();
}

void TForm2::applyFullReport() {
  showFullReportProgress();
  std::unique_ptr<FullReportWorker::Result> result = shownFile_->fullReport().takeResult();
  if (!result || shownPath_.empty()) return;
  if (result->outcome.kind == AnalysisOutcome::Kind::ReadError) {
    statusBar()->showMessage(tr("The whole-file facts could not be computed: %1")
                                 .arg(QString::fromLocal8Bit(result->outcome.message)));
    return;
  }
  // The docks note what they keep while the old lines are still in place.
  shownFile_->BeginReport();
  RichEdit1->ReplaceLines(std::move(result->lines));
  shownFile_->ReportCompleted(std::make_shared<StructureIndex>(std::move(result->structure)), std::move(result->hashes));
}

}  // namespace vantrel
