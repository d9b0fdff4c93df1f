// SPDX-License-Identifier: Apache-2.0
#include "background_job.h"

#include <QMetaObject>
#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantrel {

// What the receiver's side and the thread share.
struct BackgroundJob::State {
  AnalysisControl control;
  std::mutex mutex;
  // Guarded by mutex on the thread's side; written only on the receiver's thread. Null once the
  // job was let go.
  BackgroundJob* owner = nullptr;
};

AnalysisControl& BackgroundJob::Work::control() { return state_->control; }

bool BackgroundJob::Work::cancelled() const { return state_->control.cancelled.load(std::memory_order_relaxed); }

bool BackgroundJob::Work::Post(std::function<void()> deliver) {
  if (cancelled()) return false;
  const std::lock_guard lock(state_->mutex);
  if (state_->owner == nullptr) return false;
  // A receiver destroyed before the call runs takes the call with it.
  QMetaObject::invokeMethod(
      &state_->owner->receiver_,
      [state = state_, deliver = std::move(deliver)] {
        // A result that was on its way when the receiver moved on goes nowhere.
        if (state->owner != nullptr && state->owner->state_ == state) deliver();
      },
      Qt::QueuedConnection);
  return true;
}

BackgroundJob::BackgroundJob(QObject& receiver) : receiver_(receiver) {}

BackgroundJob::~BackgroundJob() { Cancel(); }

bool BackgroundJob::Start(std::function<void(Work&)> work, std::string* failure) {
  Cancel();
  auto state = std::make_shared<State>();
  state->owner = this;
  state_ = state;
  try {
    std::thread([state, work = std::move(work)] {
      Work handle(state);
      work(handle);
    }).detach();
  } catch (const std::system_error& error) {
    state_.reset();
    if (failure) *failure = error.what();
    return false;
  }
  return true;
}

void BackgroundJob::Cancel() {
  if (!state_) return;
  state_->control.cancelled = true;
  {
    const std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
  }
  state_.reset();
}

void BackgroundJob::Done() {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
  }
  state_.reset();
}

double BackgroundJob::progress() const {
  if (!state_) return -1;
  const std::uint64_t total = state_->control.passBytesTotal.load(std::memory_order_relaxed);
  if (total == 0) return -1;
  const std::uint64_t done = state_->control.passBytesDone.load(std::memory_order_relaxed);
  return std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
}

}  // namespace vantrel
