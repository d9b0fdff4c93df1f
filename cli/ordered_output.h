// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "progress_line.h"

namespace vantrel::cli {

// Thrown when standard output is gone (a reader such as `head` closed the pipe) or cannot be
// written; the command then stops quietly or with one message.
class OutputClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One buffered writer over a file descriptor, for all of the report's bytes.
class OutputWriter {
 public:
  explicit OutputWriter(int descriptor) : descriptor_(descriptor) { buffer_.reserve(kCapacity); }
  void write(std::string_view bytes);
  void flush();
  bool pipeClosed() const { return pipeClosed_; }
  const std::string& failure() const { return failure_; }

 private:
  static constexpr std::size_t kCapacity = 1 << 16;
  void writeAll(const char* data, std::size_t size);
  int descriptor_;
  std::string buffer_;
  bool pipeClosed_ = false;
  std::string failure_;
};

class OrderedOutput;

// What one file writes: report bytes for standard output and messages for standard error, in
// the order the file writes them. Used by one thread at a time.
class FileOutput {
 public:
  FileOutput(OrderedOutput& output, std::size_t index) : output_(output), index_(index) {}
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // Throws OutputClosed once standard output is gone.
  void out(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() >= kChunk) handOver();
  }
  // A line on standard error, after the report bytes written so far. Throws OutputClosed once
  // standard output is gone.
  void error(std::string_view line);
  // Whether standard output is gone: a report that ends now was stopped by us, not by its file.
  bool closed() const;
  // The file's output is complete. Never throws.
  void finish();

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  void handOver();

  OrderedOutput& output_;
  std::size_t index_;
  std::string pending_;
};

// The output of files analysed at the same time, written in the files' order: the bytes of the
// first unfinished file go straight through, those of later files wait in memory until every file
// before them is finished. So standard output and standard error carry the same bytes in the same
// order whatever the number of threads, and each message still follows the report lines written
// before it. While kBufferLimit bytes wait, a later file waits for its turn before it adds more;
// the first file never waits, so the files always make progress.
class OrderedOutput {
 public:
  // Messages go to standard error through errors, above its progress line when one is shown.
  OrderedOutput(OutputWriter& out, ProgressLine& errors, std::size_t files)
      : out_(out), errors_(errors), slots_(files) {}

  // Whether standard output is gone, so that every file stops.
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  friend class FileOutput;
  static constexpr std::size_t kBufferLimit = std::size_t{32} << 20;

  struct Segment {
    bool error;  // a line for standard error
    std::string bytes;
  };
  struct Slot {
    std::vector<Segment> buffered;
    bool writing = false;   // its turn has come: its thread writes straight through
    bool finished = false;  // its thread has gone; what it buffered is written by another
  };

  void add(std::size_t index, Segment segment);
  void finish(std::size_t index);
  // Called with the lock held when the file is the first unfinished one: the file's thread
  // becomes the writer, and what it buffered is written first, without the lock.
  void takeTurn(std::unique_lock<std::mutex>& lock, Slot& slot);
  // Without the lock; a failed write stops the output and throws OutputClosed.
  void write(const Segment& segment);
  void stop();

  OutputWriter& out_;
  ProgressLine& errors_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::size_t head_ = 0;  // the first unfinished file
  std::size_t bufferedBytes_ = 0;
  std::vector<Slot> slots_;
  std::atomic<bool> stopped_{false};
};

}  // namespace vantrel::cli
