// SPDX-License-Identifier: Apache-2.0
#include <string>

#include "analyze.h"
#include "analyze_file.h"
#include "source.h"
#include "text_printer.h"

namespace vantrel::python {
namespace {

// The report's lines as vantrel-report writes them into a pipe: each ends with a line feed, no
// colour, no escapes.
class StringSink : public ReportSink {
 public:
  void Clear() override {}
  void SetColor(ReportColor) override {}
  void AddLine(std::string_view line) override { text.append(line).push_back('\n'); }
  std::string text;
};

}  // namespace

// Only a file that could not be read raises. For a file that is not PE, or an analysis that
// failed, the text gathered in the sink is still returned.
py::str Report(py::handle source, bool all) {
  // Declared outside the block that releases the GIL, because its destructor may release a Python
  // buffer.
  Source input;
  if (!input.Read(source.ptr(), nullptr)) throw py::error_already_set();
  StringSink sink;
  AnalysisOutcome outcome;
  {
    TextPrinter printer(sink, kReportCapacity);
    const AnalysisOptions options{.allBlocks = all};
    // Declared last, so it is destroyed first: the GIL is held again before the printer goes and
    // before any Python call below.
    const py::gil_scoped_release released;
    outcome = input.isContent() ? AnalyzeBytes(input.content(), input.path(), input.title(), printer, options)
                                : AnalyzeFile(input.path(), input.title(), printer, options);
  }
  if (outcome.kind == AnalysisOutcome::Kind::ReadError)
    RaiseReadError(input.path(), outcome.message);
  PyObject* text = PyUnicode_DecodeUTF8(sink.text.data(), static_cast<Py_ssize_t>(sink.text.size()), "surrogateescape");
  if (text == nullptr) throw py::error_already_set();
  // The decoded string is already a new reference; stealing it avoids a leak.
  return py::reinterpret_steal<py::str>(text);
}

}  // namespace vantrel::python
