// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <pybind11/pybind11.h>

namespace vantrel::python {

namespace py = pybind11;

// The module's functions; module.cpp gives them their names, arguments and docstrings.
py::object Analyze(py::handle source, py::handle name, bool wholeFile, bool relocations, bool metadata,
                   py::handle limit, py::handle rules, py::handle caFile, py::handle caPath, py::handle crlFile,
                   py::handle trustTime);
py::str Report(py::handle source, bool all);
py::list Fields(py::handle source);
py::list At(py::handle source, py::handle offset);
py::object Scan(py::handle paths, bool recursive, py::handle jobs, bool wholeFile, py::handle rules);
void RegisterScan(py::module_& module);  // the iterator type that scan() returns

// The report's capacity from limit=: None for no bound, else a positive int.
std::uint64_t CapacityOf(py::handle limit);

}  // namespace vantrel::python
