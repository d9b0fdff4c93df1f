// SPDX-License-Identifier: Apache-2.0
#include <QApplication>
#include <QTest>

#include "window_tests.h"

namespace {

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

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  int failures = 0;
  for (auto make : {vantrel::testing::NewTextTests, vantrel::testing::NewReportViewTests,
                    vantrel::testing::NewFormTests}) {
    const std::unique_ptr<QObject> tests = make();
    failures += QTest::qExec(tests.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
