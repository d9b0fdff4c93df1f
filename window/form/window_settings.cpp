// SPDX-License-Identifier: Apache-2.0
#include "window_settings.h"

#include <QDir>
#include <QMetaType>

namespace vantrel {

namespace {

const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kStateKey = QStringLiteral("window/state");
const QString kFontSizeKey = QStringLiteral("view/fontPixelSize");
const QString kFullReportKey = QStringLiteral("view/fullReport");
const QString kRecentFilesKey = QStringLiteral("recentFiles");
const QString kStringsMinLengthKey = QStringLiteral("strings/minLength");
const QString kTrustedRootsKey = QStringLiteral("trust/caFile");
const QString kTrustedCrlKey = QStringLiteral("trust/crlFile");

// An INI file gives every value back as text, whatever type it was written with.
QByteArray BytesOf(const QVariant& value) {
  return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

}  // namespace

ViewerSettings::ViewerSettings()
    : settings_(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vantrel"), QStringLiteral("vantrel")) {}

QByteArray ViewerSettings::geometry() const { return BytesOf(settings_.value(kGeometryKey)); }

void ViewerSettings::setGeometry(const QByteArray& geometry) { settings_.setValue(kGeometryKey, geometry); }

QByteArray ViewerSettings::windowState() const { return BytesOf(settings_.value(kStateKey)); }

void ViewerSettings::setWindowState(const QByteArray& state) { settings_.setValue(kStateKey, state); }

int ViewerSettings::fontPixelSize() const {
  bool ok = false;
  const int pixels = settings_.value(kFontSizeKey).toString().toInt(&ok);
  return ok && pixels > 0 ? pixels : 0;
}

void ViewerSettings::setFontPixelSize(int pixels) { settings_.setValue(kFontSizeKey, pixels); }

bool ViewerSettings::fullReport() const {
  // QVariant would take any text but "0" and "false" for true.
  return settings_.value(kFullReportKey).toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

void ViewerSettings::setFullReport(bool on) { settings_.setValue(kFullReportKey, on); }

QStringList ViewerSettings::recentFiles() const {
  const QVariant value = settings_.value(kRecentFilesKey);
  // A list of one is written as plain text.
  if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QString) return {};
  return CleanRecentFiles(value.toStringList());
}

void ViewerSettings::setRecentFiles(const QStringList& files) { settings_.setValue(kRecentFilesKey, files); }

int ViewerSettings::stringsMinLength() const {
  bool ok = false;
  const int characters = settings_.value(kStringsMinLengthKey).toString().toInt(&ok);
  return ok && characters >= 1 && characters <= kStringsMinLengthLimit ? characters : 5;
}

void ViewerSettings::setStringsMinLength(int characters) { settings_.setValue(kStringsMinLengthKey, characters); }

QString ViewerSettings::rulesPath() const { return settings_.value(QStringLiteral("rules/path")).toString(); }

void ViewerSettings::setRulesPath(const QString& path) { settings_.setValue(QStringLiteral("rules/path"), path); }

QString ViewerSettings::trustedRootsFile() const {
  const QString file = settings_.value(kTrustedRootsKey).toString();
  return QDir::isAbsolutePath(file) ? file : QString();
}

QString ViewerSettings::trustedCrlFile() const {
  const QString file = settings_.value(kTrustedCrlKey).toString();
  return QDir::isAbsolutePath(file) && !trustedRootsFile().isEmpty() ? file : QString();
}

void ViewerSettings::setTrustedRoots(const QString& caFile, const QString& crlFile) {
  if (caFile.isEmpty()) {
    settings_.remove(kTrustedRootsKey);
    settings_.remove(kTrustedCrlKey);
    return;
  }
  settings_.setValue(kTrustedRootsKey, caFile);
  if (crlFile.isEmpty())
    settings_.remove(kTrustedCrlKey);
  else
    settings_.setValue(kTrustedCrlKey, crlFile);
}

QStringList WithRecentFile(const QStringList& files, const QString& path) {
  return CleanRecentFiles(QStringList{path} + files);
}

QStringList CleanRecentFiles(const QStringList& files) {
  QStringList kept;
  for (const QString& file : files) {
    if (kept.size() == kRecentFilesLimit) break;
    if (file.isEmpty() || !QDir::isAbsolutePath(file) || kept.contains(file)) continue;
    kept.append(file);
  }
  return kept;
}

}  // namespace vantrel
