// SPDX-License-Identifier: Apache-2.0
#include "window_analysis_host.h"

#include <QMessageBox>

#include "report_text.h"
#include "window_title.h"

namespace vantrel {

void WindowAnalysisHost::SetTitle(std::string_view title) {
  const QString decoded = DecodeToQString(title);
  SetApplicationTitle(decoded);
  SetExactWindowTitle(window_, decoded);
}

void WindowAnalysisHost::ShowErrorBox(std::string_view text, std::string_view caption) {
  // The caption is left empty here and set below through SetExactWindowTitle, which keeps a "[*]"
  // in it literal.
  QMessageBox box(QMessageBox::Critical, QString(), DecodeToQString(text), QMessageBox::Ok, &window_);
  SetExactWindowTitle(box, DecodeToQString(caption));
  // The default format guesses whether a text is rich text, so a message with something like "<b>"
  // in it could lose those characters.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace vantrel
