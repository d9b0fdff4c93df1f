// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "analyze_file.h"
#include "text_printer.h"

class QWidget;

namespace vantrel {

class ReportSink;
class StructureIndex;

// What an analysis shown in the window needs of it besides the report.
class AnalysisHost {
 public:
  virtual ~AnalysisHost() = default;
  virtual void SetTitle(std::string_view title) = 0;
  // A modal box with the error icon and one OK button; returns when it is dismissed.
  virtual void ShowErrorBox(std::string_view text, std::string_view caption) = 0;
};

// The window services of an analysis: the title and the modal error box.
class WindowAnalysisHost : public AnalysisHost {
 public:
  explicit WindowAnalysisHost(QWidget& window) : window_(window) {}
  // The window title, which is also the application title from now on.
  void SetTitle(std::string_view title) override;
  void ShowErrorBox(std::string_view text, std::string_view caption) override;

 private:
  QWidget& window_;
};

// The text printer's hooks as the window sets them: once the report is cleared the title becomes
// captionText, " : " and the path; when the report fails the error box ("Analysis Error", caption
// "Vantrel") is shown at that moment, before the failure's blank line.
TextPrinter::Hooks WindowHooks(const std::string& captionText, AnalysisHost& host);

// Analyses path into sink as the window shows it, its structure into index. A file that cannot be
// opened or mapped gives ReadError and touches neither the report, the title nor the index.
AnalysisOutcome AnalyzeIntoWindow(const std::string& path, const std::string& fileTitle,
                                  const std::string& captionText, ReportSink& sink, AnalysisHost& host,
                                  StructureIndex& index, const AnalysisOptions& options = {});

}  // namespace vantrel
