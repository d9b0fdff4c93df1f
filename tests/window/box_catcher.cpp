// SPDX-License-Identifier: Apache-2.0
#include "box_catcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWindow>

namespace vantrel::testing {

// A 5 ms timer looks for an active modal message box, records it and closes it; the timer also
// fires inside the box's own event loop, so a blocking exec() returns.
BoxCatcher::BoxCatcher() {
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
  timer_.start(5);
}

void BoxCatcher::poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible()) return;
  SeenBox seen;
  seen.text = box->text();
  seen.icon = box->icon();
  seen.caption = box->windowHandle() ? box->windowHandle()->title() : box->windowTitle();
  for (QAbstractButton* button : box->buttons()) seen.buttons.append(box->standardButton(button));
  seen.frame = box->frameGeometry();
  seen.hasParent = box->parentWidget() != nullptr;
  // Stored before onBox runs, so that the callback already finds this box in boxes.
  boxes.append(seen);
  if (onBox) onBox();
  if (QAbstractButton* ok = box->button(QMessageBox::Ok))
    ok->click();
  else
    box->done(0);
}

}  // namespace vantrel::testing
