// SPDX-License-Identifier: Apache-2.0
#include "window_test_files.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <string>

#include "report_view.h"

namespace vantrel::testing {

// Gives the window tests real files and synthetic drops, with the view's lines as strings to
// compare. A failed check in WriteFile records the failure and returns from WriteFile alone, so
// the calling test runs on.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// sendEvent delivers synchronously, so mime need only outlive this call; the enter event's own
// answer is not consulted.
bool Drop(QWidget* target, const QMimeData& mime) {
  const QPoint at(5, 5);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

bool Drop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  return Drop(target, mime);
}

QStringList TextsOf(const ReportView& view) {
  QStringList texts;
  for (int line = 0; line < view.lines().lineCount(); ++line)
    texts << QString::fromStdString(std::string(view.lines().bytes(line)));
  return texts;
}

}  // namespace vantrel::testing
