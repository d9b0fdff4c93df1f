// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <exception>

#include "document_printer.h"
#include "object_builder.h"

namespace vantrel::python {

// DocumentPrinter's writer for Python: records the document's events while the analysis runs
// without the GIL. With a builder, every batch of about kBatchSize bytes is turned into objects
// at once, the GIL taken for that batch only, so a document never exists twice whole (as events
// and as objects); without one, the events are kept for the caller (scan's worker threads, which
// never touch Python).
class ObjectWriter {
 public:
  static constexpr std::size_t kBatchSize = 1 << 20;

  explicit ObjectWriter(ObjectBuilder* builder) : builder_(builder) {}

  void Reset() { events_.Clear(); }
  void StartObject() { events_.Put(EventBuffer::kStartObject); }
  void EndObject() { events_.Put(EventBuffer::kEndObject); }
  void StartArray() { events_.Put(EventBuffer::kStartArray); }
  void EndArray() { events_.Put(EventBuffer::kEndArray); }
  void Key(const char* text, unsigned length) { events_.PutText(EventBuffer::kKey, text, length); }
  void String(const char* text, unsigned length) { events_.PutText(EventBuffer::kString, text, length); }
  void Int64(std::int64_t value) { events_.PutNumber(EventBuffer::kInt64, value); }
  void Uint64(std::uint64_t value) { events_.PutNumber(EventBuffer::kUint64, value); }
  void Bool(bool value) { events_.Put(value ? EventBuffer::kTrue : EventBuffer::kFalse); }
  void Double(double value) { events_.PutNumber(EventBuffer::kDouble, value); }
  void Flush() {
    if (builder_ != nullptr && events_.size() >= kBatchSize) Hand();
  }
  void Finish() {
    if (builder_ != nullptr) Hand();
  }

  // The events kept (no builder): one whole document, or none for a file left out.
  // A signal (Ctrl+C) found between two batches ends the analysis: every later batch throws
  // Interrupted, and the builder keeps the Python error for Take.
  EventBuffer& events() { return events_; }

 private:
  void Hand();  // takes the GIL, feeds the builder, gives the GIL back

  ObjectBuilder* builder_;
  EventBuffer events_;
  bool interrupted_ = false;
};

// The analysis stopped for a signal that Python is to handle.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

// Whether a signal waits for Python, the GIL held: the Python error is then set.
inline bool SignalPending() { return PyErr_CheckSignals() != 0; }

using ObjectPrinter = DocumentPrinter<ObjectWriter>;

}  // namespace vantrel::python
