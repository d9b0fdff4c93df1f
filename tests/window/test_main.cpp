// SPDX-License-Identifier: Apache-2.0
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "window_tests.h"

namespace {

// Runs the window's test suites one after another in a single QApplication, with standard paths in
// test mode and settings in a temporary folder, and turns their failures into one exit code. A
// suite can filter a platform warning out of its log: QuietPlatformChatter() keeps the handler it
// replaces in this variable, and RestoreMessageHandler() puts it back.
QtMessageHandler testLogHandler = nullptr;

void DropPlatformChatter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support"))) return;
  testLogHandler(type, context, message);
}

}  // namespace

void vantrel::testing::QuietPlatformChatter() {
  testLogHandler = qInstallMessageHandler(DropPlatformChatter);
}

void vantrel::testing::RestoreMessageHandler() { qInstallMessageHandler(testLogHandler); }

QString vantrel::testing::UseFreshSettings() {
  // Static, so the folder outlives the call. A later call replaces it, which deletes the previous
  // folder and its settings.
  static std::unique_ptr<QTemporaryDir> folder;
  folder = std::make_unique<QTemporaryDir>();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder->filePath("user"));
  QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folder->filePath("system"));
  return folder->filePath("user");
}

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  vantrel::testing::UseFreshSettings();
  int failures = 0;
  for (auto make : {vantrel::testing::NewTextTests, vantrel::testing::NewReportViewTests,
                    vantrel::testing::NewFormTests, vantrel::testing::NewMainWindowTests,
                    vantrel::testing::NewOutlineTests, vantrel::testing::NewDotNetOutlineTests,
                    vantrel::testing::NewFileMapTests,
                    vantrel::testing::NewCompareTests, vantrel::testing::NewStringsTests,
                    vantrel::testing::NewGoTests, vantrel::testing::NewHexTests,
                    vantrel::testing::NewEverydayTests, vantrel::testing::NewDisassemblyTests,
                    vantrel::testing::NewDockTests, vantrel::testing::NewDailyUseTests,
                    vantrel::testing::NewRulesTests, vantrel::testing::NewTrustedRootsTests}) {
    const std::unique_ptr<QObject> tests = make();
    failures += QTest::qExec(tests.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
