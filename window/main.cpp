// SPDX-License-Identifier: Apache-2.0
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "command_line.h"
#include "main_window.h"
#include "window_title.h"

namespace {

void ShowUnhandledError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, vantrel::ApplicationTitle(), message, QMessageBox::Ok);
  box.exec();
}

}  // namespace

// `vantrel [FILE]`: FILE is analysed as if it had been dropped on the window.
int main(int argc, char* argv[]) {
  // Takes Qt's own options (-platform, -style, ...) out of argv, so what stays is the file.
  QApplication application(argc, argv);
  // Lets the desktop match the running window with vantrel.desktop and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));
  try {
    vantrel::SetApplicationTitle(QStringLiteral("Vantrel"));
    vantrel::TForm2 form;
    form.show();
    vantrel::OpenCommandLineFile(form, argc, argv);
    QApplication::exec();
  } catch (const std::exception& error) {
    ShowUnhandledError(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    ShowUnhandledError(QString());
  }
  return 0;
}
