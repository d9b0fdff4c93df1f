// SPDX-License-Identifier: Apache-2.0
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analyze.h"
#include "rules.h"
#include "scanner.h"
#include "source.h"

namespace vantrel::python {
namespace {

// The iterator scan() returns: each document is made into objects when it is asked for.
class ScanIterator {
 public:
  explicit ScanIterator(std::unique_ptr<Scanner> scanner) : scanner_(std::move(scanner)) {}
  ~ScanIterator() {
    // The workers finish the files they are on: other Python threads need not wait for them.
    if (_Py_IsFinalizing()) {
      scanner_.reset();
      return;
    }
    const py::gil_scoped_release released;
    scanner_.reset();
  }

  py::object Next() {
    if (!scanner_) throw py::stop_iteration();
    std::string events;
    bool more;
    {
      const py::gil_scoped_release released;
      more = scanner_->Next(events);
    }
    if (!more) {
      const py::gil_scoped_release released;
      scanner_.reset();
      throw py::stop_iteration();
    }
    ObjectBuilder builder;
    builder.Feed(events);
    PyObject* document = builder.Take();
    if (document == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(document);
  }

 private:
  std::unique_ptr<Scanner> scanner_;
};

std::vector<std::string> Operands(py::handle paths) {
  std::vector<std::string> operands;
  std::string path;
  // A str (or bytes, or a path object) is one path, never the characters of one.
  if (PyUnicode_Check(paths.ptr()) || PyBytes_Check(paths.ptr()) || PyObject_HasAttrString(paths.ptr(), "__fspath__")) {
    if (!PathBytes(paths.ptr(), path)) throw py::error_already_set();
    operands.push_back(path);
    return operands;
  }
  PyObject* iterator = PyObject_GetIter(paths.ptr());
  if (iterator == nullptr) throw py::type_error("paths must be a path or an iterable of paths");
  const py::object owned = py::reinterpret_steal<py::object>(iterator);
  while (PyObject* item = PyIter_Next(iterator)) {
    const py::object held = py::reinterpret_steal<py::object>(item);
    if (!PathBytes(item, path)) throw py::error_already_set();
    operands.push_back(path);
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return operands;
}

}  // namespace

void RegisterScan(py::module_& module) {
  py::class_<ScanIterator>(module, "_ScanIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &ScanIterator::Next);
}

py::object Scan(py::handle paths, bool recursive, py::handle jobs, bool wholeFile, py::handle rules) {
  unsigned jobCount = std::max(1u, std::thread::hardware_concurrency());
  if (!jobs.is_none()) {
    if (!PyLong_Check(jobs.ptr()) || PyBool_Check(jobs.ptr())) throw py::type_error("jobs must be an int or None");
    const long long value = PyLong_AsLongLong(jobs.ptr());
    if (value < 1 || value > 4096) {
      PyErr_Clear();
      throw py::value_error("jobs must be from 1 to 4096");
    }
    jobCount = static_cast<unsigned>(value);
  }
  const std::vector<std::string> operands = Operands(paths);
  const DocumentOptions options{.wholeFile = wholeFile, .rules = RulesOf(rules)};
  std::unique_ptr<Scanner> scanner;
  {
    // The walk of the folders may take a while.
    const py::gil_scoped_release released;
    scanner = std::make_unique<Scanner>(operands, recursive, jobCount, options);
  }
  return py::cast(new ScanIterator(std::move(scanner)), py::return_value_policy::take_ownership);
}

}  // namespace vantrel::python
