// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "rule_set.h"

namespace vantrel::python {

namespace py = pybind11;

// vantrel.Rules: rules compiled once, shared by threads, sent to Dask workers as the compiled
// bytes of this run (pickled; never the source again).
void RegisterRules(py::module_& module);

// The rules of a rules= argument: None, or a vantrel.Rules; TypeError for anything else.
std::shared_ptr<const rules::RuleSet> RulesOf(py::handle rules);

}  // namespace vantrel::python
