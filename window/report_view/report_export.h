// SPDX-License-Identifier: Apache-2.0
#pragma once

// The report in the view written to a file: as text, byte for byte what `vantrel-report FILE`
// prints, or as an HTML page coloured as the view colours its lines.

#include <QByteArray>
#include <QString>

namespace vantrel {

class ReportLines;

enum class ReportFileFormat { Text, Html };

// Every line's bytes followed by a line feed.
QByteArray ReportAsText(const ReportLines& lines);
// A UTF-8 page holding the report in a <pre>, one coloured span per line.
QByteArray ReportAsHtml(const ReportLines& lines, const QString& title);

// The format a path asks for: its suffix where it names one, else the save dialog's filter.
ReportFileFormat FormatForPath(const QString& path, ReportFileFormat filterFormat);

// Replaces path with bytes whole, or leaves it as it was; on failure, the reason.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* reason);

}  // namespace vantrel
