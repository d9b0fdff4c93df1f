// SPDX-License-Identifier: Apache-2.0
#include "ordered_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantrel::cli {

// Carries report bytes and error lines from several threads to the two streams in file order.
// FileOutput gathers bytes into chunks and hands them to OrderedOutput::add, which writes them
// when the file is at head_ and otherwise keeps them in the file's slot. The mutex guards the
// slots, head_ and bufferedBytes_ but is released during writes, so only the thread that has the
// turn may use OutputWriter.
void OutputWriter::write(std::string_view bytes) {
  if (pipeClosed_ || !failure_.empty()) throw OutputClosed("standard output is closed");
  if (buffer_.size() + bytes.size() > kCapacity) {
    flush();
    // After the flush, a piece larger than the whole buffer goes out directly instead of being
    // copied.
    if (bytes.size() > kCapacity) {
      writeAll(bytes.data(), bytes.size());
      return;
    }
  }
  buffer_.append(bytes);
}

void OutputWriter::flush() {
  if (buffer_.empty() || pipeClosed_ || !failure_.empty()) return;
  std::string pending;
  // Emptied before the write, so that bytes are not sent twice if writeAll throws.
  pending.swap(buffer_);
  buffer_.reserve(kCapacity);
  writeAll(pending.data(), pending.size());
}

void OutputWriter::writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        pipeClosed_ = true;
      } else {
        failure_ = std::strerror(errno);
      }
      throw OutputClosed("standard output is closed");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void FileOutput::handOver() {
  if (pending_.empty()) return;
  std::string bytes;
  bytes.swap(pending_);
  pending_.reserve(kChunk + 512);
  output_.add(index_, {false, std::move(bytes)});
}

void FileOutput::error(std::string_view line) {
  // Pending report bytes go first, or the message would overtake them.
  handOver();
  output_.add(index_, {true, std::string(line)});
}

bool FileOutput::closed() const { return output_.stopped(); }

void FileOutput::finish() {
  try {
    handOver();
  } catch (const OutputClosed&) {
  }
  // Reached even when the last bytes could not be handed over: head_ must still move past this
  // file.
  output_.finish(index_);
}

void OrderedOutput::add(std::size_t index, Segment segment) {
  std::unique_lock lock(mutex_);
  if (stopped()) throw OutputClosed("standard output is closed");
  Slot& slot = slots_[index];
  if (!slot.writing && head_ == index) takeTurn(lock, slot);
  if (slot.writing) {
    // takeTurn has already released the lock, a file that was writing before has not. write() must
    // run unlocked because stop() takes the same mutex.
    if (lock.owns_lock()) lock.unlock();
    write(segment);
    return;
  }
  bufferedBytes_ += segment.bytes.size();
  slot.buffered.push_back(std::move(segment));
  // Checked after the segment is stored, so the total can pass the limit by what each waiting
  // thread added last.
  if (bufferedBytes_ < kBufferLimit) return;
  turn_.wait(lock, [&] { return head_ == index || bufferedBytes_ < kBufferLimit || stopped(); });
  if (stopped()) throw OutputClosed("standard output is closed");
  // The segment just stored is among those that takeTurn writes, so nothing more is left to do.
  if (head_ == index) takeTurn(lock, slot);
}

void OrderedOutput::takeTurn(std::unique_lock<std::mutex>& lock, Slot& slot) {
  slot.writing = true;
  std::vector<Segment> segments = std::move(slot.buffered);
  slot.buffered.clear();
  for (const Segment& segment : segments) bufferedBytes_ -= segment.bytes.size();
  lock.unlock();
  turn_.notify_all();  // room was made
  for (const Segment& segment : segments) write(segment);
}

void OrderedOutput::finish(std::size_t index) {
  std::unique_lock lock(mutex_);
  if (head_ != index) {
    slots_[index].finished = true;
    return;
  }
  // This file's turn ends: write what it and the finished files after it buffered, in order,
  // until the next file whose thread is still at work, which then writes on its own.
  for (;;) {
    std::vector<Segment> segments = std::move(slots_[head_].buffered);
    slots_[head_].buffered.clear();
    for (const Segment& segment : segments) bufferedBytes_ -= segment.bytes.size();
    lock.unlock();
    try {
      for (const Segment& segment : segments)
        if (!stopped()) write(segment);
    } catch (const OutputClosed&) {
    }
    lock.lock();
    ++head_;
    // If files 1 and 2 finished while file 0 was writing, finishing 0 writes both, leaves head_ at
    // 3 and wakes file 3.
    if (head_ == slots_.size() || !slots_[head_].finished) break;
  }
  lock.unlock();
  turn_.notify_all();
}

void OrderedOutput::write(const Segment& segment) {
  if (!segment.error) {
    try {
      out_.write(segment.bytes);
    } catch (const OutputClosed&) {
      stop();
      throw;
    }
    return;
  }
  // The report lines written so far come first; the message is written even when that finds
  // standard output gone.
  try {
    out_.flush();
  } catch (const OutputClosed&) {
    stop();
  }
  errors_.write(segment.bytes);
}

void OrderedOutput::stop() {
  {
    // Taken so that a thread between testing its wait condition and sleeping cannot miss the
    // wake-up.
    const std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_relaxed);
  }
  turn_.notify_all();
}

}  // namespace vantrel::cli
