// SPDX-License-Identifier: Apache-2.0
#include "scanner.h"

#include <system_error>

#include "text_encoding.h"

namespace vantrel::python {
namespace {

// Analyses a list of files on worker threads and gives their events out in list order. Each worker
// takes the next index, analyses that file without the lock and fills its slot; Next waits for the
// slot at read_, empties it and moves on. mutex_ guards the counters and slots, ready_ wakes the
// reader, and room_ wakes workers held back by the window.
constexpr std::size_t kAheadPerJob = 4;

}  // namespace

Scanner::Scanner(const std::vector<std::string>& operands, bool recursive, unsigned jobs, const DocumentOptions& options)
    : files_(cli::ListFiles(operands, recursive)), options_(options), slots_(files_.size()),
      window_(kAheadPerJob * jobs) {
  options_.filesInParallel = jobs > 1 && files_.size() > 1;
  const std::size_t workers = std::min<std::size_t>(jobs, files_.size());
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work; with none, the reader does it
    }
  }
}

Scanner::~Scanner() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock, so a worker about to wait cannot miss the wake-up that follows.
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void Scanner::Analyse(std::size_t index, std::string& events) const {
  const cli::FileEntry& file = files_[index];
  // A file found in a folder whose first bytes are not those of a PE file is left out unmapped.
  if (cli::LeftOutByItsFirstBytes(file)) {
    events.clear();
    return;
  }
  ObjectPrinter printer(options_.capacity, nullptr);
  WriteDocument(printer, file.path, LastPathComponent(file.path), nullptr, options_, file.found, file.readError);
  events = printer.writer().events().Take();
}

void Scanner::Work() {
  for (;;) {
    std::size_t index;
    {
      std::unique_lock lock(mutex_);
      // Bounds the finished documents held in memory: with 2 jobs the window is 8, so index 8 is
      // not taken until the reader has moved past index 0.
      room_.wait(lock, [&] { return stopping_ || next_ >= files_.size() || next_ < read_ + window_; });
      if (stopping_ || next_ >= files_.size()) return;
      index = next_++;
    }
    std::string events;
    Analyse(index, events);
    {
      const std::lock_guard lock(mutex_);
      slots_[index].events = std::move(events);
      slots_[index].done = true;
    }
    ready_.notify_all();
  }
}

bool Scanner::Next(std::string& events) {
  std::unique_lock lock(mutex_);
  while (read_ < files_.size()) {
    const std::size_t index = read_;
    if (threads_.empty()) {
      lock.unlock();
      Analyse(index, slots_[index].events);
      lock.lock();
      slots_[index].done = true;
    }
    ready_.wait(lock, [&] { return slots_[index].done; });
    events = std::move(slots_[index].events);
    std::string().swap(slots_[index].events);
    ++read_;
    room_.notify_all();
    // Empty events mean a file left out, so the loop goes on to the next one.
    if (!events.empty()) return true;
  }
  return false;
}

}  // namespace vantrel::python
