// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string>

namespace vantrel::python {

// What a function was handed as its source: a path (str, bytes from os.fspath, os.PathLike) or
// the file's content (bytes, bytearray, a contiguous byte memoryview), held through the buffer
// protocol without a copy: a bytearray cannot be resized while its buffer is held.
class Source {
 public:
  // Raises TypeError for any other type, ValueError for a buffer that is not contiguous bytes or
  // a path with a NUL byte; returns false with the Python error set. Needs the GIL.
  bool Read(PyObject* source, PyObject* name);
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source();  // releases the buffer: needs the GIL

  bool isContent() const { return held_; }
  std::span<const std::uint8_t> content() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }
  // The path as the file system sees it, or the content's name.
  const std::string& path() const { return path_; }
  // The name shown as the file's: the path's last component, or the content's name.
  const std::string& title() const { return title_; }

 private:
  bool ReadBuffer(PyObject* source, PyObject* name);
  Py_buffer view_{};
  bool held_ = false;
  std::string path_;
  std::string title_;
};

// The bytes of one path object (str, bytes or os.PathLike), as os.fsencode gives them; false
// with TypeError or ValueError set.
bool PathBytes(PyObject* path, std::string& out);

// Raises OSError "path: reason" for a file that could not be read.
[[noreturn]] void RaiseReadError(const std::string& path, const std::string& reason);

}  // namespace vantrel::python
