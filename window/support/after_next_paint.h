// SPDX-License-Identifier: Apache-2.0
#pragma once

// Runs a task once a widget has painted: work that may wait (filling the docks) then never
// holds back the first paint of a new report. A repaint is posted at a lower priority than
// timers, so a zero timer started before it would still run first. When no paint comes (a
// hidden or covered window), the task runs after a short wait all the same.

#include <QObject>
#include <functional>

class QWidget;

namespace vantrel {

class AfterNextPaint : public QObject {
 public:
  // Owned by the widget; it deletes itself once the task has run.
  AfterNextPaint(QWidget& widget, std::function<void()> task);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void run();

  std::function<void()> task_;
  bool done_ = false;
};

}  // namespace vantrel
