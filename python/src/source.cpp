// SPDX-License-Identifier: Apache-2.0
#include "source.h"

#include "text_encoding.h"

namespace vantrel::python {
namespace {

// Serves as both path and title of content that comes without a name, or with None as its name.
constexpr const char* kDefaultName = "<bytes>";

// Encodes with the file system encoding and its error handler. Where that is surrogateescape, the
// lone surrogate U+DCFF becomes the byte 0xFF again. On failure the Python error stays set and out
// is untouched.
bool TextOf(PyObject* text, std::string& out) {
  PyObject* encoded = PyUnicode_EncodeFSDefault(text);
  if (encoded == nullptr) return false;
  // The explicit length keeps a NUL inside the text, so that PathBytes can still find it.
  out.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
  Py_DECREF(encoded);
  return true;
}

}  // namespace

bool PathBytes(PyObject* path, std::string& out) {
  PyObject* fspath = PyOS_FSPath(path);  // TypeError for what is no path
  if (fspath == nullptr) return false;
  bool ok;
  if (PyUnicode_Check(fspath)) {
    ok = TextOf(fspath, out);
  } else {
    out.assign(PyBytes_AS_STRING(fspath), static_cast<std::size_t>(PyBytes_GET_SIZE(fspath)));
    ok = true;
  }
  Py_DECREF(fspath);
  // Runs after both branches, so str and bytes paths obey the same rule. Read as a C string,
  // "a\0b" would name the file "a".
  if (ok && out.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte in path");
    return false;
  }
  return ok;
}

Source::~Source() {
  if (held_) PyBuffer_Release(&view_);
}

bool Source::Read(PyObject* source, PyObject* name) {
  // Content is tested first because PyOS_FSPath accepts bytes too: without this order, a file's
  // bytes would be taken for its path.
  if (PyBytes_Check(source) || PyByteArray_Check(source) || PyMemoryView_Check(source))
    return ReadBuffer(source, name);
  if (name != nullptr && name != Py_None) {
    PyErr_SetString(PyExc_TypeError, "name= is for content (bytes, bytearray, memoryview), not for a path");
    return false;
  }
  if (!PyUnicode_Check(source) && PyObject_HasAttrString(source, "__fspath__") == 0) {
    PyErr_Format(PyExc_TypeError, "source must be a path (str, os.PathLike) or the file's content (bytes, "
                 "bytearray, memoryview), not %.100s", Py_TYPE(source)->tp_name);
    return false;
  }
  if (!PathBytes(source, path_)) return false;
  title_ = LastPathComponent(path_);
  return true;
}

bool Source::ReadBuffer(PyObject* source, PyObject* name) {
  // Only a memoryview can show wider items or gaps between them, so only it is checked before the
  // buffer is requested.
  if (PyMemoryView_Check(source)) {
    const Py_buffer* shown = PyMemoryView_GET_BUFFER(source);
    if (shown->itemsize != 1) {
      PyErr_SetString(PyExc_ValueError, "the memoryview's items must be bytes (itemsize 1)");
      return false;
    }
    if (!PyBuffer_IsContiguous(shown, 'C')) {
      PyErr_SetString(PyExc_ValueError, "the memoryview must be contiguous");
      return false;
    }
  }
  if (name == nullptr || name == Py_None) {
    path_ = kDefaultName;
  } else if (PyUnicode_Check(name)) {
    if (!TextOf(name, path_)) return false;
  } else if (PyBytes_Check(name)) {
    path_.assign(PyBytes_AS_STRING(name), static_cast<std::size_t>(PyBytes_GET_SIZE(name)));
  } else {
    PyErr_Format(PyExc_TypeError, "name must be str, not %.100s", Py_TYPE(name)->tp_name);
    return false;
  }
  // A name is shown whole, slashes included, whereas Read cuts a path down to its last component.
  title_ = path_;
  if (PyObject_GetBuffer(source, &view_, PyBUF_SIMPLE) != 0) {
    // A released memoryview, or a buffer that cannot be handed as plain bytes.
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      // PyErr_Fetch clears the BufferError and hands over three references, which have to be
      // dropped here. Errors of another type reach the caller unchanged.
      PyObject *type, *value, *trace;
      PyErr_Fetch(&type, &value, &trace);
      PyErr_SetString(PyExc_ValueError, "the buffer cannot be read as contiguous bytes");
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(trace);
    }
    return false;
  }
  // Set only once the buffer is held, since the destructor releases view_ on the strength of this
  // flag.
  held_ = true;
  return true;
}

// Needs the GIL. Bytes of the path that are not UTF-8 become lone surrogates instead of failing
// the decoding; should the decoding fail anyway, its own error is the one thrown.
void RaiseReadError(const std::string& path, const std::string& reason) {
  const std::string message = path + ": " + reason;
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "surrogateescape");
  if (text != nullptr) {
    PyErr_SetObject(PyExc_OSError, text);
    Py_DECREF(text);
  }
  throw pybind11::error_already_set();
}

}  // namespace vantrel::python
