// SPDX-License-Identifier: Apache-2.0
#include "window_title.h"

#include <QWidget>

namespace vantrel {

namespace {

QString& StoredTitle() {
  static QString title;
  return title;
}

}  // namespace

QString ApplicationTitle() { return StoredTitle(); }

void SetApplicationTitle(const QString& title) { StoredTitle() = title; }

void SetExactWindowTitle(QWidget& window, const QString& title) {
  QString escaped = title;
  escaped.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  window.setWindowTitle(escaped);
}

QString LeftCharacters(const QString& text, int count) {
  qsizetype end = 0;
  for (int taken = 0; taken < count && end < text.size(); ++taken)
    end +=
        text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
  return text.left(end);
}

}  // namespace vantrel
