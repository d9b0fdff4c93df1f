// SPDX-License-Identifier: Apache-2.0
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <exception>

#include "command_line.h"
#include "main_window.h"
#include "version.h"
#include "window_title.h"

namespace {

void ShowUnhandledError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, vantrel::ApplicationTitle(), message, QMessageBox::Ok);
  box.exec();
}

constexpr char kHelp[] =
    "usage: vantrel [Qt options] [FILE]\n"
    "       vantrel -h | --help | --version\n"
    "\n"
    "Opens the viewer, and FILE in it as if it had been dropped on the window.\n"
    "The report of a file on the command line: vantrel-report(1).\n";

// --help and --version are answered before any window exists, so they need no display.
bool AnsweredWithoutWindow(int argc, char* argv[]) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("vantrel %s\n", vantrel::kVersion);
    return true;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kHelp, stdout);
    return true;
  }
  return false;
}

}  // namespace

// `vantrel [FILE]`: FILE is analysed as if it had been dropped on the window.
int main(int argc, char* argv[]) {
  if (AnsweredWithoutWindow(argc, argv)) return std::fflush(stdout) == 0 ? 0 : 1;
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
