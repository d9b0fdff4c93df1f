// SPDX-License-Identifier: Apache-2.0
// After a text report that ended in its failure path at a field the loader reads past (a name
// past the end, say), the rows it did not show: the failed table read on from that field, and the
// report's blocks after it. A printer that reads on (JSON) holds them in the report's own blocks
// already and gets nothing here.

#include <cstdarg>
#include <cstring>
#include <string>

#include "dump_routines.h"
#include "read_on.h"

namespace vantrel {

// Hands on the events of the report's blocks read again, from the field where the text stopped:
// every value before it was shown already. Scopes always go on, so that the fields' paths stay
// those of the report's blocks. Each field that cannot be read gets a line saying why.
class ReadOnPrinter : public ReportPrinter {
 public:
  explicit ReadOnPrinter(ReportPrinter& out) : out_(out) {}

  bool ReadsOn() const override { return true; }
  void FieldUnread(const BlockFailure& failure) override {
    shown_ = true;
    out_.Role(ReportColor::clGreen);
    out_.Text("\t(" + std::string(failure.message) + ")");
    out_.FieldUnread(failure);
  }

  void Begin(std::string_view, std::string_view) override {}
  void Role(ReportColor role) override {
    if (shown_) out_.Role(role);
  }
  void Text(std::string_view line) override {
    if (shown_) out_.Text(line);
  }
  void Open(const char* key, Shape shape, Place place) override { out_.Open(key, shape, place); }
  void Close() override { out_.Close(); }
  void Extra(const char* key, std::uint64_t value, Place place) override {
    if (shown_) out_.Extra(key, value, place);
  }
  void ExtraText(const char* key, std::string_view text, Place place) override {
    if (shown_) out_.ExtraText(key, text, place);
  }
  void ExtraBool(const char* key, bool value) override {
    if (shown_) out_.ExtraBool(key, value);
  }
  void ExtraNumber(const char* key, double value) override {
    if (shown_) out_.ExtraNumber(key, value);
  }
  void End(const AnalysisOutcome&) override {}

 protected:
  void WriteValues(const ValueLine& line, va_list args) override {
    if (shown_) out_.WriteValues(line, args);
  }
  void FlagNames(const char* key, const Field<std::uint32_t>& value, std::span<const Named> flags) override {
    if (shown_) out_.FlagNames(key, value, flags);
  }
  void StampDate(const char* key, const Field<std::uint32_t>& stamp) override {
    if (shown_) out_.StampDate(key, stamp);
  }

 private:
  ReportPrinter& out_;
  bool shown_ = false;
};

void DumpReadOn(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  if (out.ReadsOn() || !image.firstUnread()) return;
  const std::string& stopped = image.firstUnread()->block;
  const bool inImports = stopped == "import_details";
  if (!inImports && stopped != "export_details") return;
  out.Title("[ Read on by the loader ]");
  ReadOnPrinter readOn(out);
  if (inImports) DumpImports(image, readOn);
  DumpExports(image, readOn);
  out.Text("");
}

}  // namespace vantrel
