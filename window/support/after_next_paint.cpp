// SPDX-License-Identifier: Apache-2.0
#include "after_next_paint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace vantrel {

namespace {

constexpr int kLongestWaitMs = 250;

}  // namespace

AfterNextPaint::AfterNextPaint(QWidget& widget, std::function<void()> task)
    : QObject(&widget), task_(std::move(task)) {
  widget.installEventFilter(this);
  QTimer::singleShot(kLongestWaitMs, this, [this] { run(); });
}

bool AfterNextPaint::eventFilter(QObject*, QEvent* event) {
  // The filter sees the paint before the widget does; the task goes after it.
  if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, [this] { run(); });
  return false;
}

void AfterNextPaint::run() {
  if (done_) return;
  done_ = true;
  task_();
  deleteLater();
}

}  // namespace vantrel
