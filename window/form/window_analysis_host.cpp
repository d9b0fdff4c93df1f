// SPDX-License-Identifier: Apache-2.0
#include "window_analysis_host.h"

#include <QMessageBox>

#include "report_text.h"
#include "window_printer.h"
#include "window_title.h"

namespace vantrel {

void WindowAnalysisHost::SetTitle(std::string_view title) {
  const QString decoded = DecodeToQString(title);
  SetApplicationTitle(decoded);
  SetExactWindowTitle(window_, decoded);
}

void WindowAnalysisHost::ShowErrorBox(std::string_view text, std::string_view caption) {
  QMessageBox box(QMessageBox::Critical, QString(), DecodeToQString(text), QMessageBox::Ok, &window_);
  SetExactWindowTitle(box, DecodeToQString(caption));
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

TextPrinter::Hooks WindowHooks(const std::string& captionText, AnalysisHost& host) {
  return {[captionText, &host](std::string_view path) { host.SetTitle(captionText + " : " + std::string(path)); },
          [&host](const AnalysisOutcome&) { host.ShowErrorBox("Analysis Error", "Vantrel"); }};
}

AnalysisOutcome AnalyzeIntoWindow(const std::string& path, const std::string& fileTitle,
                                  const std::string& captionText, ReportSink& sink, AnalysisHost& host,
                                  StructureIndex& index, const AnalysisOptions& options) {
  WindowPrinter printer(sink, index, options.allBlocks, 0, WindowHooks(captionText, host));
  return AnalyzeFile(path, fileTitle, printer, options);
}

}  // namespace vantrel
