// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the viewer keeps across runs: window geometry and state, the view's zoom, Full Report,
// the recent files and the trusted roots. Every value is checked as it is read, so a missing, unreadable or mistyped
// settings file gives the defaults and never a failure.

#include <QByteArray>
#include <QSettings>
#include <QStringList>

namespace vantrel {

class ViewerSettings {
 public:
  // The user's settings: organisation "Vantrel", application "vantrel".
  ViewerSettings();

  QByteArray geometry() const;
  void setGeometry(const QByteArray& geometry);
  QByteArray windowState() const;
  void setWindowState(const QByteArray& state);
  // The report view's font size in pixels; 0 when none is kept.
  int fontPixelSize() const;
  void setFontPixelSize(int pixels);
  bool fullReport() const;
  void setFullReport(bool on);
  QStringList recentFiles() const;
  void setRecentFiles(const QStringList& files);
  // The Strings dock's minimum length of a run, from 1 to kStringsMinLengthLimit; 5 when none is kept.
  int stringsMinLength() const;
  void setStringsMinLength(int characters);
  // The rules source (a .yar/.yara file or a folder) last loaded in the Rules dock; empty: none.
  // Compiled rules are never kept.
  QString rulesPath() const;
  void setRulesPath(const QString& path);
  // The PEM bundle of the roots the user trusts and the PEM CRLs beside it; empty when none.
  QString trustedRootsFile() const;
  QString trustedCrlFile() const;
  // An empty caFile clears both.
  void setTrustedRoots(const QString& caFile, const QString& crlFile);

 private:
  QSettings settings_;
};

inline constexpr int kStringsMinLengthLimit = 1000;

// Up to this many recent files are kept.
inline constexpr int kRecentFilesLimit = 10;

// files with path put first: no repeats, no empty or relative paths, at most kRecentFilesLimit.
QStringList WithRecentFile(const QStringList& files, const QString& path);
QStringList CleanRecentFiles(const QStringList& files);

}  // namespace vantrel
