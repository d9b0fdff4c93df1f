// SPDX-License-Identifier: Apache-2.0
#include "object_builder.h"

#include <cstring>

namespace vantrel::python {
namespace {

// Rebuilds a document as Python objects from the tagged events of an EventBuffer. Feed walks a
// batch, and Place puts each value into the innermost open dict or list, or makes it the result
// when none is open. The open scopes and the pending key live on between calls, so a document may
// be split into batches between events, but not inside one. Take gives the document out once its
// outermost scope has closed, or restores the error kept from a failed batch.
template <typename Number>
Number ReadNumber(const char*& at) {
  Number value;
  // An operand follows a one-byte tag and may lie at an unaligned address, which memcpy can read
  // and a cast pointer could not.
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

// The keys' strings, made once per process and shared by every document (the keys are the
// report's own names). Only touched with the GIL held. Bounded, in case a key ever came from a
// file: past the bound a builder keeps its own.
constexpr std::size_t kSharedKeys = 4096;

ObjectBuilder::KeyMap& SharedKeys() {
  static auto* keys = new ObjectBuilder::KeyMap;  // never destroyed: its strings outlive every document
  return *keys;
}

// The view points into the batch and lasts only as long as it does. For a key of 4 bytes, at moves
// on by 8: four for the length, four for the text.
std::string_view ReadText(const char*& at) {
  const auto length = ReadNumber<std::uint32_t>(at);
  const std::string_view text(at, length);
  at += length;
  return text;
}

}  // namespace

ObjectBuilder::~ObjectBuilder() {
  Py_XDECREF(result_);
  // Only this builder's own keys are released: the shared ones stay for later documents, and the
  // open scopes are borrowed.
  for (auto& [text, key] : keys_) Py_DECREF(key);
  Py_XDECREF(errorType_);
  Py_XDECREF(errorValue_);
  Py_XDECREF(errorTrace_);
}

void ObjectBuilder::Feed(std::string_view events) {
  if (failed_) return;
  if (!FeedEvents(events)) Fail();
}

void ObjectBuilder::Fail() {
  failed_ = true;
  // Fetching also clears the thread's error indicator, so the analysis can go on and give the GIL
  // back without a pending exception.
  PyErr_Fetch(&errorType_, &errorValue_, &errorTrace_);
}

PyObject* ObjectBuilder::Take() {
  if (failed_) {
    PyErr_Restore(errorType_, errorValue_, errorTrace_);
    // PyErr_Restore took over the three references; the destructor must not release them again.
    errorType_ = errorValue_ = errorTrace_ = nullptr;
    return nullptr;
  }
  // True before any document, while a scope is still open, and after an earlier Take has given the
  // document away.
  if (!complete_) {
    PyErr_SetString(PyExc_RuntimeError, "the analysis gave no document");
    return nullptr;
  }
  PyObject* result = result_;
  result_ = nullptr;
  complete_ = false;
  return result;
}

PyObject* ObjectBuilder::KeyObject(std::string_view text) {
  KeyMap& shared = SharedKeys();
  if (const auto known = shared.find(text); known != shared.end()) return known->second;
  if (const auto known = keys_.find(text); known != keys_.end()) return known->second;
  PyObject* key = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
  if (key == nullptr) return nullptr;
  // Interning may replace key with an equal string that already exists, so the pointer is stored
  // only after this.
  PyUnicode_InternInPlace(&key);
  (shared.size() < kSharedKeys ? shared : keys_).emplace(std::string(text), key);
  return key;
}

// Takes over the reference on failure as well as success, so callers can pass a fresh object
// straight in; null means that making it failed, with the Python error already set.
bool ObjectBuilder::Place(PyObject* value) {
  if (value == nullptr) return false;
  if (scopes_.empty()) {
    // The document itself.
    Py_XDECREF(result_);
    result_ = value;
    return true;
  }
  PyObject* scope = scopes_.back();
  int status;
  if (PyDict_CheckExact(scope)) {
    if (key_ == nullptr) {
      Py_DECREF(value);
      PyErr_SetString(PyExc_RuntimeError, "a document's value came without its key");
      return false;
    }
    status = PyDict_SetItem(scope, key_, value);
    // Each key serves one value. It is borrowed from a key map, so it is dropped without a decref.
    key_ = nullptr;
  } else {
    status = PyList_Append(scope, value);
  }
  // The dict or list took its own reference, so the one passed in is released even when the
  // insertion failed.
  Py_DECREF(value);
  return status == 0;
}

bool ObjectBuilder::FeedEvents(std::string_view events) {
  const char* at = events.data();
  const char* const end = at + events.size();
  while (at < end) {
    const char tag = *at++;
    switch (tag) {
      case EventBuffer::kStartObject:
      case EventBuffer::kStartArray: {
        if (scopes_.empty()) complete_ = false;
        PyObject* scope = tag == EventBuffer::kStartObject ? PyDict_New() : PyList_New(0);
        if (scope == nullptr) return false;
        // Placed first, so that its parent owns it and a failure later frees it with the rest.
        Py_INCREF(scope);
        // Place uses up one of the two references and the decref after it the other, which leaves
        // the parent as the only owner. If Place fails, both are gone and the scope is freed.
        if (!Place(scope)) {
          Py_DECREF(scope);
          return false;
        }
        Py_DECREF(scope);
        scopes_.push_back(scope);
        break;
      }
      case EventBuffer::kEndObject:
      case EventBuffer::kEndArray:
        if (scopes_.empty()) return true;
        scopes_.pop_back();
        if (scopes_.empty()) complete_ = true;
        break;
      case EventBuffer::kKey: {
        const std::string_view text = ReadText(at);
        key_ = KeyObject(text);
        if (key_ == nullptr) return false;
        break;
      }
      case EventBuffer::kString: {
        const std::string_view text = ReadText(at);
        if (!Place(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass")))
          return false;
        break;
      }
      case EventBuffer::kInt64:
        if (!Place(PyLong_FromLongLong(ReadNumber<std::int64_t>(at)))) return false;
        break;
      case EventBuffer::kUint64:
        if (!Place(PyLong_FromUnsignedLongLong(ReadNumber<std::uint64_t>(at)))) return false;
        break;
      case EventBuffer::kDouble:
        if (!Place(PyFloat_FromDouble(ReadNumber<double>(at)))) return false;
        break;
      case EventBuffer::kTrue:
      case EventBuffer::kFalse:
        if (!Place(PyBool_FromLong(tag == EventBuffer::kTrue))) return false;
        break;
      default:
        PyErr_SetString(PyExc_RuntimeError, "unknown document event");
        return false;
    }
  }
  return true;
}

}  // namespace vantrel::python
