// SPDX-License-Identifier: Apache-2.0
#include "report_export.h"

#include <QColor>
#include <QFileInfo>
#include <QSaveFile>

#include "report_lines.h"
#include "report_text.h"

namespace vantrel {

namespace {

// The view's black background and the grey of text without a colour of its own.
constexpr char kPageStyle[] =
    "body{margin:0;background:#000000}pre{margin:0;padding:2px;color:#808080;tab-size:8;"
    "font-family:monospace}";

}  // namespace

QByteArray ReportAsText(const ReportLines& lines) {
  QByteArray text;
  for (int line = 0; line < lines.lineCount(); ++line) {
    const std::string_view bytes = lines.bytes(line);
    text.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    text.append('\n');
  }
  return text;
}

QByteArray ReportAsHtml(const ReportLines& lines, const QString& title) {
  QByteArray page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  page += title.toHtmlEscaped().toUtf8();
  page += "</title>\n<style>";
  page += kPageStyle;
  page += "</style>\n</head>\n<body>\n<pre>";
  for (int line = 0; line < lines.lineCount(); ++line) {
    const std::string_view bytes = lines.bytes(line);
    if (!bytes.empty()) {
      page += "<span style=\"color:";
      page += QColor::fromRgb(lines.color(line)).name().toLatin1();
      page += "\">";
      page += DecodeToQString(bytes).toHtmlEscaped().toUtf8();
      page += "</span>";
    }
    page += '\n';
  }
  page += "</pre>\n</body>\n</html>\n";
  return page;
}

ReportFileFormat FormatForPath(const QString& path, ReportFileFormat filterFormat) {
  const QString suffix = QFileInfo(path).suffix();
  if (suffix.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0 ||
      suffix.compare(QLatin1String("htm"), Qt::CaseInsensitive) == 0)
    return ReportFileFormat::Html;
  if (suffix.compare(QLatin1String("txt"), Qt::CaseInsensitive) == 0) return ReportFileFormat::Text;
  return filterFormat;
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* reason) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
  if (reason) *reason = file.errorString();
  return false;
}

}  // namespace vantrel
