// SPDX-License-Identifier: Apache-2.0
#include "full_report_worker.h"

#include "tee_printer.h"
#include "window_printer.h"

namespace vantrel {

FullReportWorker::FullReportWorker(QObject* parent) : QObject(parent), job_(*this) {}

FullReportWorker::~FullReportWorker() { Abandon(); }

void FullReportWorker::Abandon() {
  job_.Cancel();
  result_.reset();
}

void FullReportWorker::Start(const std::string& path, const std::string& fileTitle, int capacity,
                             std::shared_ptr<const TrustStore> trust) {
  Abandon();
  // No thread to be had: the report stays without the whole-file facts.
  job_.Start([this, path, fileTitle, capacity, trust, colors = ResolveReportColors()](BackgroundJob::Work& work) {
    std::shared_ptr<Result> result;
    // The window's Full Report lists a .NET assembly's types, members and user strings; an
    // assembly whose lists pass the report's capacity is shown whole without them instead.
    for (const bool lists : {true, false}) {
      result = std::make_shared<Result>();
      result->lines.setCapacity(capacity);
      {
        LinesReportSink sink(result->lines, colors, &work.control().cancelled);
        // No hooks: the title is already set, and the window has shown its box for this file.
        WindowPrinter printer(sink, result->structure, true);
        RegionHashesPrinter hashes(result->hashes);
        TeePrinter both(printer, hashes);
        result->outcome =
            AnalyzeFile(path, fileTitle, both, {.allBlocks = true, .metadataLists = lists, .control = &work.control(), .trust = trust.get()});
      }
      ReadOverlayHashes(result->lines, result->structure, result->hashes);
      if (!result->outcome.capacityExceeded || work.cancelled()) break;
    }
    // Runs on the window's thread, and only while this worker still waits for this report.
    work.Post([this, result] {
      job_.Done();
      result_ = std::make_unique<Result>(std::move(*result));
      emit finished();
    });
  });
}

}  // namespace vantrel
