// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one way the window runs work off its thread. The work runs on a detached thread of its own
// and hands its results back through Post, which queues them to the receiver's thread. A newer
// Start, Cancel or the job's end lets the work go: it is asked to stop (through its control) and
// whatever it posts afterwards goes nowhere. The window never waits for a thread.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "analysis_control.h"

namespace vantrel {

class BackgroundJob {
  struct State;

 public:
  // What the thread holds of the job.
  class Work {
   public:
    explicit Work(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // The request to stop and the share of the work done, as the analysis reads and writes them.
    AnalysisControl& control();
    bool cancelled() const;
    // Queues deliver to the receiver's thread. It runs there only while this is still the current
    // job; false once the job was let go (the work may stop then).
    bool Post(std::function<void()> deliver);

   private:
    std::shared_ptr<State> state_;
  };

  // receiver: the object whose thread the results are delivered on; it owns this job.
  explicit BackgroundJob(QObject& receiver);
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Lets the running job go, then runs work on a thread of its own. False when no thread could
  // be had; failure then says why, and nothing runs.
  bool Start(std::function<void(Work&)> work, std::string* failure = nullptr);
  // Lets the running job go; nothing it posts is delivered.
  void Cancel();
  // The current job has delivered its last result (called from that delivery): running() is
  // false from now on.
  void Done();
  bool running() const { return state_ != nullptr; }
  // The share of the current job's pass done, from 0 to 1; negative while it is not known.
  double progress() const;

 private:
  QObject& receiver_;
  std::shared_ptr<State> state_;
};

}  // namespace vantrel
