// SPDX-License-Identifier: Apache-2.0
// The window benchmarks need a QApplication for their whole run; without a platform chosen they
// draw offscreen (QT_QPA_PLATFORM=xcb under Xvfb measures an X server too).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QString>

#include "window_title.h"

namespace {

QtMessageHandler qtHandler = nullptr;

// The offscreen platform warns at every window shown that it cannot pass on size hints; every
// iteration shows a window, and the warnings would bury the results.
void DropSizeHintWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  qtHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qtHandler = qInstallMessageHandler(DropSizeHintWarning);
  QApplication application(argc, argv);
  vantrel::SetApplicationTitle(QStringLiteral("Vantrel"));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
