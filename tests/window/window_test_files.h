// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the window tests do with files: write them, read them back, drop them on a widget as the
// desktop does, and read the report the view then holds.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QMimeData;
class QWidget;

namespace vantrel {
class ReportView;
}

namespace vantrel::testing {

// Fails the calling test when the file cannot be written whole.
void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

// A drag that enters the target and is dropped there; true when the drop was accepted.
bool Drop(QWidget* target, const QMimeData& mime);
bool Drop(QWidget* target, const QList<QUrl>& urls);

// The report's lines as the view holds them.
QStringList TextsOf(const ReportView& view);

}  // namespace vantrel::testing
