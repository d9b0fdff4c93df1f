/*
 * Starts the Qt application, shows the form and runs the event loop, turning an exception that
 * reaches main into a critical message box.
 */
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "main.h"
#include "window_title.h"

namespace {

void ShowUnhandledError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, vantrel::ApplicationTitle(), message, QMessageBox::Ok);
  box.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  // Stays outside the try block because the handlers still need a living application for their
  // message box.
  QApplication application(argc, argv);
  try {
    vantrel::SetApplicationTitle(QStringLiteral("Vantrel"));
    vantrel::TForm2 form;
    vantrel::Form2 = &form;
    form.show();
    QApplication::exec();
  } catch (const std::exception& error) {
    ShowUnhandledError(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    ShowUnhandledError(QString());
  }
  return 0;
}
