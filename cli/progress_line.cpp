// SPDX-License-Identifier: Apache-2.0
#include "progress_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace vantrel::cli {
namespace {

// Keeps a counter line at the bottom of standard error while other threads print messages. A
// painter thread redraws it at this interval, and write() erases it, prints the message and draws
// it again, all under one mutex so the bytes never mix. The counters are atomics, so fileDone
// needs no lock.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// Back to the line's start and erase it.
constexpr std::string_view kErase = "\r\x1b[K";

}  // namespace

ProgressLine::ProgressLine(int descriptor, std::size_t files, bool shown) : descriptor_(descriptor), files_(files) {
  if (!shown) return;
  {
    const std::lock_guard lock(mutex_);
    draw();
  }
  painter_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The predicate is false on a timeout and on a stop request alike, so the loop ends through
    // the check below. The stop token cuts the wait short.
    while (!wake_.wait_for(lock, stop, kRedrawInterval, [] { return false; })) {
      if (stop.stop_requested()) return;
      draw();
    }
  });
}

ProgressLine::~ProgressLine() {
  if (painter_.joinable()) {
    painter_.request_stop();
    // Joined before the lock is taken: the painter needs the mutex to leave its wait, and must not
    // redraw after the erase.
    painter_.join();
  }
  const std::lock_guard lock(mutex_);
  if (drawn_) writeAll(kErase);
}

void ProgressLine::write(std::string_view message) {
  const std::lock_guard lock(mutex_);
  if (!drawn_) {
    writeAll(message);
    return;
  }
  std::string text(kErase);
  text.append(message);
  writeAll(text);
  draw();
}

void ProgressLine::draw() {
  const std::size_t done = done_.load(std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char line[160];
  std::snprintf(line, sizeof line, "%.*svantrel-report: %zu of %zu files, %zu PE, %.0f files/s",
                static_cast<int>(kErase.size()), kErase.data(), done, files_, pe_.load(std::memory_order_relaxed),
                rate);
  writeAll(line);
  drawn_ = true;
}

void ProgressLine::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // write() may take only part of the bytes. Errors other than an interruption drop the rest, as
    // there is nowhere left to report them.
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace vantrel::cli
