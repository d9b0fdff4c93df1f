// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantrel::python {

// A document's events, recorded compactly by a thread that does not hold the GIL: one tag byte
// per event, then its operand (a length and bytes, or eight bytes of a number).
class EventBuffer {
 public:
  enum Tag : char {
    kStartObject = '{', kEndObject = '}', kStartArray = '[', kEndArray = ']', kKey = 'k',
    kString = 's', kInt64 = 'i', kUint64 = 'u', kTrue = 't', kFalse = 'f', kDouble = 'd',
  };

  void Put(Tag tag) { bytes_.push_back(tag); }
  void PutText(Tag tag, const char* text, std::uint32_t length) {
    bytes_.push_back(tag);
    PutRaw(&length, sizeof length);
    bytes_.append(text, length);
  }
  template <typename Number>
  void PutNumber(Tag tag, Number value) {
    bytes_.push_back(tag);
    PutRaw(&value, sizeof value);
  }

  std::string_view events() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  void Clear() { bytes_.clear(); }
  // The events, moved out; the buffer is left empty.
  std::string Take() { return std::exchange(bytes_, {}); }
  // Gives the memory back, not only the contents.
  void Release() { std::string().swap(bytes_); }

 private:
  void PutRaw(const void* data, std::size_t size) { bytes_.append(static_cast<const char*>(data), size); }
  std::string bytes_;
};

// Turns events into Python objects: dicts, lists, str, int, float, bool. Every call needs the
// GIL, the destructor too. A document may come in several batches; each key's string is made
// once and shared by every dict, as json.loads does within a document.
class ObjectBuilder {
 public:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  // Key strings by their UTF-8 text, found by a string_view without a copy.
  using KeyMap = std::unordered_map<std::string, PyObject*, StringHash, std::equal_to<>>;

  ObjectBuilder() = default;
  ObjectBuilder(const ObjectBuilder&) = delete;
  ObjectBuilder& operator=(const ObjectBuilder&) = delete;
  ~ObjectBuilder();

  // Adds a batch of events. On failure (no memory) the Python error is kept and every later
  // batch is ignored; Take then restores the error.
  void Feed(std::string_view events);
  // The finished document (a new reference); null with the Python error set when building
  // failed or no document was finished.
  PyObject* Take();
  bool failed() const { return failed_; }
  // Ends the document with the Python error set now (a KeyboardInterrupt): Take restores it.
  void FailWithCurrentError() {
    if (!failed_) Fail();
  }

 private:
  bool FeedEvents(std::string_view events);
  PyObject* KeyObject(std::string_view text);
  bool Place(PyObject* value);  // steals value
  void Fail();

  // The keys past the process-wide bound (see object_builder.cpp).
  KeyMap keys_;
  std::vector<PyObject*> scopes_;  // open dicts and lists, borrowed from their parents (or result_)
  PyObject* key_ = nullptr;        // borrowed from keys_
  PyObject* result_ = nullptr;
  bool complete_ = false;
  bool failed_ = false;
  PyObject* errorType_ = nullptr;
  PyObject* errorValue_ = nullptr;
  PyObject* errorTrace_ = nullptr;
};

}  // namespace vantrel::python
