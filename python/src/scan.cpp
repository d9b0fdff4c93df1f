// SPDX-License-Identifier: Apache-2.0
#include "analyze.h"

namespace vantrel::python {

py::object Scan(py::handle, bool, py::handle, bool) { throw py::value_error("scan: not yet"); }

}  // namespace vantrel::python
