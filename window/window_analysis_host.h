// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "report/print/report_sink.h"

class QWidget;

namespace vantrel {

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

}  // namespace vantrel
