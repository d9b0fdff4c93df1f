// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QMenu>

namespace vantrel {

// A command at the end of menu, with its object name and keys.
inline QAction* AddNamedAction(QMenu* menu, const QString& text, const char* name, const QList<QKeySequence>& keys) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QLatin1String(name));
  action->setShortcuts(keys);
  return action;
}

// The platform's keys for a standard command, or the usual ones where the platform names none
// (the generic X11 theme has none for Save As).
inline QList<QKeySequence> StandardKeysOr(QKeySequence::StandardKey key, const QKeySequence& usual) {
  QList<QKeySequence> keys = QKeySequence::keyBindings(key);
  if (keys.isEmpty()) keys.append(usual);
  return keys;
}

}  // namespace vantrel
