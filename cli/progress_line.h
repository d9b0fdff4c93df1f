// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>

namespace vantrel::cli {

// The messages of a scan on standard error and, below them while the scan runs, one line that
// counts the files done and the PE files among them, with the rate, redrawn in place a few times
// a second and cleared at the end. Without `shown` it only writes the messages.
class ProgressLine {
 public:
  ProgressLine(int descriptor, std::size_t files, bool shown);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Clears the line.
  ~ProgressLine();

  // Safe from any thread.
  void fileDone(bool pe) {
    done_.fetch_add(1, std::memory_order_relaxed);
    if (pe) pe_.fetch_add(1, std::memory_order_relaxed);
  }
  // A message, whole lines, written above the progress line.
  void write(std::string_view message);

 private:
  void draw();  // with the lock held
  void writeAll(std::string_view bytes);

  int descriptor_;
  std::size_t files_;
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> pe_{0};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool drawn_ = false;
  std::jthread painter_;
};

}  // namespace vantrel::cli
