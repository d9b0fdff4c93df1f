// SPDX-License-Identifier: Apache-2.0
#include "analyze.h"

#include "document.h"
#include "rules.h"
#include "source.h"
#include "trust.h"

namespace vantrel::python {

// Checks the arguments of analyze() and has one file's report written as events, which the builder
// turns into Python objects while the analysis itself runs without the GIL.
std::uint64_t CapacityOf(py::handle limit) {
  if (limit.is_none()) return 0;
  // bool is a subclass of int, so without the second test True would pass as a capacity of 1.
  if (!PyLong_Check(limit.ptr()) || PyBool_Check(limit.ptr())) throw py::type_error("limit must be an int or None");
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
  if (overflow > 0) return 0;  // larger than any report: no bound
  if (overflow < 0 || value <= 0) throw py::value_error("limit must be positive");
  return static_cast<std::uint64_t>(value);
}

py::object Analyze(py::handle source, py::handle name, bool wholeFile, bool relocations, bool metadata,
                   py::handle limit, py::handle rules, py::handle caFile, py::handle caPath, py::handle crlFile,
                   py::handle trustTime) {
  const std::shared_ptr<const TrustStore> trust = TrustFromArguments(caFile, caPath, crlFile, trustTime);
  const DocumentOptions options{.wholeFile = wholeFile,
                                .relocationList = relocations,
                                .metadataLists = metadata,
                                .capacity = CapacityOf(limit),
                                .rules = RulesOf(rules),
                                .trust = trust.get()};
  Source input;
  if (!input.Read(source.ptr(), name.ptr())) throw py::error_already_set();
  ObjectBuilder builder;
  {
    ObjectPrinter printer(options.capacity, &builder);
    const py::gil_scoped_release released;
    const std::span<const std::uint8_t> content = input.content();
    WriteDocument(printer, input.path(), input.title(), input.isContent() ? &content : nullptr, options);
  }
  PyObject* document = builder.Take();
  if (document == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(document);
}

}  // namespace vantrel::python
