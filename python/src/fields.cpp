// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <string>
#include <vector>

#include "analyze.h"
#include "analyze_file.h"
#include "field_output.h"
#include "object_writer.h"
#include "source.h"
#include "text_encoding.h"

namespace vantrel::python {
namespace {

// A field kept until the GIL is taken again: the record's views last only for its call.
struct KeptField {
  bool isValue;
  std::uint64_t line;
  std::string path;
  Place place;
  std::string value;  // already UTF-8, as the JSON writes it
};

py::object NumberOrNone(bool present, std::uint64_t value) {
  return present ? py::object(py::int_(value)) : py::object(py::none());
}

py::str Utf8(const std::string& text) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// The fields kept so far, turned into dicts and appended to list (the GIL held).
void AppendItems(std::vector<KeptField>& fields, const py::str& file, py::list& list) {
  const py::str keyFile("file"), keyField("field"), keyOffset("offset"), keySize("size"), keyValue("value"),
      keyLine("line");
  for (const KeptField& field : fields) {
    py::dict item;
    item[keyFile] = file;
    item[keyField] = Utf8(field.path);
    item[keyOffset] = NumberOrNone(field.place.known(), field.place.offset);
    item[keySize] = NumberOrNone(field.place.known(), field.place.size);
    item[keyValue] = field.isValue ? py::object(Utf8(field.value)) : py::object(py::none());
    item[keyLine] = NumberOrNone(field.line != 0, field.line);
    list.append(std::move(item));
  }
  fields.clear();
}

// Fields seen between two looks for a signal (Ctrl+C), the GIL taken for that moment; without
// at, the fields kept so far become dicts then, so they never exist twice whole.
constexpr std::size_t kChunk = 1 << 16;

// The fields of source as vantrel-report --fields --json lists them, or with at only those whose
// bytes cover that offset, outermost first, innermost last (as --at --json). Bounded by the
// report's capacity, as the command's.
py::list FieldList(py::handle source, std::optional<std::uint64_t> at) {
  Source input;
  if (!input.Read(source.ptr(), nullptr)) throw py::error_already_set();
  std::string fileUtf8;
  AppendAsUtf8(input.path(), fileUtf8);
  const py::str file = Utf8(fileUtf8);
  py::list list(0);
  std::vector<KeptField> fields;
  AnalysisOutcome outcome;
  bool interrupted = false;
  {
    const py::gil_scoped_release released;
    std::size_t seen = 0;
    FieldPrinter printer(
        [&](const FieldRecord& record) {
          if (interrupted) throw Interrupted();  // every block beyond ends at once too
          if (++seen % kChunk == 0) {
            // Dicts and the signal's handler need the GIL; nothing of the analysis does.
            const py::gil_scoped_acquire acquired;
            if (!at) AppendItems(fields, file, list);
            interrupted = SignalPending();
            if (interrupted) throw Interrupted();
          }
          if (!cli::IsListedField(record)) return;
          if (at && !record.place.covers(*at)) return;
          KeptField kept{record.kind == FieldRecord::Value, record.line, std::string(record.path), record.place, {}};
          if (kept.isValue) AppendAsUtf8(record.value, kept.value);
          fields.push_back(std::move(kept));
        },
        {.linesBeyond = false, .extras = true, .capacity = kReportCapacity});
    const AnalysisOptions options{.allBlocks = true};
    outcome = input.isContent() ? AnalyzeBytes(input.content(), input.path(), input.title(), printer, options)
                                : AnalyzeFile(input.path(), input.title(), printer, options);
    if (at) {
      std::stable_sort(fields.begin(), fields.end(),
                       [](const KeptField& a, const KeptField& b) { return a.place.size > b.place.size; });
    }
  }
  if (interrupted) throw py::error_already_set();
  if (outcome.kind == AnalysisOutcome::Kind::ReadError) RaiseReadError(input.path(), outcome.message);
  AppendItems(fields, file, list);
  return list;
}

}  // namespace

py::list Fields(py::handle source) { return FieldList(source, std::nullopt); }

py::list At(py::handle source, py::handle offset) {
  if (!PyLong_Check(offset.ptr()) || PyBool_Check(offset.ptr())) throw py::type_error("offset must be an int");
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(offset.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && value < 0)) throw py::value_error("offset must not be negative");
  if (overflow > 0) {
    // Past any file: no field covers it, but the source is still checked.
    Source input;
    if (!input.Read(source.ptr(), nullptr)) throw py::error_already_set();
    return py::list(0);
  }
  return FieldList(source, static_cast<std::uint64_t>(value));
}

}  // namespace vantrel::python
