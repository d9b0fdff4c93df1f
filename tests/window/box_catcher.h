// SPDX-License-Identifier: Apache-2.0
#pragma once

// Closes the modal message boxes that the code under test opens, and keeps what each showed.

#include <QList>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>

namespace vantrel::testing {

struct SeenBox {
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString caption;  // the title as the window system gets it
  QList<QMessageBox::StandardButton> buttons;
  QRect frame;
  bool hasParent = false;
};

class BoxCatcher {
 public:
  BoxCatcher();
  QList<SeenBox> boxes;
  // Runs while a box is open, before it is closed.
  std::function<void()> onBox;

 private:
  void poll();
  QTimer timer_;
};

}  // namespace vantrel::testing
