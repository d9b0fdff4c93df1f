// SPDX-License-Identifier: Apache-2.0
#pragma once

// The Full Report with the facts that read the whole file (hashes, entropy, checksum, a
// signature's file digest), made on a thread of its own while the window shows the report
// without them. The result is a report as the window keeps one: its lines and its structure.

#include <QObject>
#include <memory>
#include <string>

#include "analyze_file.h"
#include "authenticode_trust.h"
#include "background_job.h"
#include "lines_report_sink.h"
#include "region_hashes.h"
#include "report_lines.h"
#include "structure_index.h"

namespace vantrel {

class FullReportWorker : public QObject {
  Q_OBJECT

 public:
  struct Result {
    ReportLines lines;
    StructureIndex structure;
    AnalysisOutcome outcome;
    RegionHashes hashes;
  };

  explicit FullReportWorker(QObject* parent = nullptr);
  ~FullReportWorker() override;

  // Analyses path with every block into lines of this capacity, the colours resolved now, each
  // signature's chain checked against trust when given; a report still being made is abandoned
  // first.
  void Start(const std::string& path, const std::string& fileTitle, int capacity,
             std::shared_ptr<const TrustStore> trust = nullptr);
  // Stops the report being made (its thread ends at its next line or chunk) and forgets it.
  void Abandon();
  bool running() const { return job_.running(); }
  // The share of the pass over the file done, from 0 to 1; negative while it is not known.
  double progress() const { return job_.progress(); }
  // The report finished last; null when none waits.
  std::unique_ptr<Result> takeResult() { return std::move(result_); }

 signals:
  // A report is ready for takeResult.
  void finished();

 private:
  BackgroundJob job_;
  std::unique_ptr<Result> result_;
};

}  // namespace vantrel
