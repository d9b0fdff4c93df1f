// SPDX-License-Identifier: Apache-2.0
// The window benchmarks need a QApplication for their whole run; without a platform chosen they
// draw offscreen (QT_QPA_PLATFORM=xcb under Xvfb measures an X server too).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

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
  // Every window reads and writes the viewer's settings; a run must neither be steered by the
  // user's nor leave its windows' state in them, and starts each window as a first start would.
  QStandardPaths::setTestModeEnabled(true);
  const QTemporaryDir settingsFolder;
  if (!settingsFolder.isValid()) {
    qCritical("no temporary folder for the settings: %s", qPrintable(settingsFolder.errorString()));
    return 1;
  }
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.filePath(QStringLiteral("user")));
  QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, settingsFolder.filePath(QStringLiteral("system")));
  vantrel::SetApplicationTitle(QStringLiteral("Vantrel"));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
