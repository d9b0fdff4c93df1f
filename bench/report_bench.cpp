// SPDX-License-Identifier: Apache-2.0
// The analysis core into an in-memory sink: report lines per second on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "analyze_file.h"
#include "json_printer.h"
#include "pe_builder.h"
#include "text_printer.h"

namespace {

using vantrel::ReportColor;
using namespace vantrel::testing;

// Keeps the report as one growing text, reused from run to run like a view's storage would be.
class MemorySink : public vantrel::ReportSink {
 public:
  // Leaves errors alone, so a failure in one run still shows in the check after the timing loop.
  // The cleared string usually keeps its storage, so later runs measure little allocation.
  void Clear() override {
    text.clear();
    lines = 0;
  }
  void SetColor(ReportColor) override {}
  void AddLine(std::string_view line) override {
    text.append(line);
    text.push_back('\n');
    ++lines;
  }

  std::string text;
  std::uint64_t lines = 0;
  std::uint64_t errors = 0;
};

// Export addresses start over after 512 entries: export 512 gets 0x1000 again, like export 0,
// under a name of its own. Import function names repeat from library to library and are told apart
// only by the library's name.
PeImage LargeImage(Layout layout, int exports, int libraries, int functionsPerLibrary) {
  ExportTable table;
  table.moduleName = "large.dll";
  for (int i = 0; i < exports; ++i)
    // Every address inside .text, so that none is taken for a forwarder.
    table.named("ExportedFunction_" + std::to_string(i), 0x1000 + static_cast<std::uint32_t>(i % 0x200));
  std::vector<ImportLibrary> imports;
  for (int l = 0; l < libraries; ++l) {
    ImportLibrary library;
    library.name = "LIBRARY" + std::to_string(l) + ".dll";
    for (int f = 0; f < functionsPerLibrary; ++f)
      library.functions.push_back(ImportFunction::Named("ImportedFunction_" + std::to_string(f), static_cast<std::uint16_t>(f)));
    imports.push_back(std::move(library));
  }
  return PeBuilder(layout)
      .machine(layout == Layout::Pe32Plus ? 0x8664 : 0x14C)
      .section(".text", 0x60000020, std::vector<std::uint8_t>(0x200, 0xC3))
      .imports(std::move(imports))
      .exports(std::move(table))
      .build();
}

void BM_AnalyzeLargeImage(benchmark::State& state) {
  const auto layout = state.range(0) == 64 ? Layout::Pe32Plus : Layout::Pe32;
  // Built before the loop, so its cost stays out of the timing: 100,000 exports and 100 x 100 =
  // 10,000 imports.
  const PeImage image = LargeImage(layout, 100'000, 100, 100);
  MemorySink sink;
  // The callback reaches sink through a reference, so sink is declared first and outlives the
  // printer.
  vantrel::TextPrinter printer(sink, 0, {nullptr, [&sink](const vantrel::AnalysisOutcome&) { ++sink.errors; }});
  for (auto _ : state) {
    vantrel::AnalyzeBytes(image.bytes, "/bench/large.dll", "large.dll", printer);
    benchmark::DoNotOptimize(sink.text.data());
  }
  if (sink.errors != 0) state.SkipWithError("the analysis ended in Analysis Error");
  state.counters["lines"] = static_cast<double>(sink.lines);
  // Treats sink.lines as the count of a single run: 120,000 lines over 10 iterations make
  // 1,200,000, which kIsRate divides by the measured time.
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(sink.lines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyzeLargeImage)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// The same image as JSON into memory: bytes of JSON per second.
void BM_AnalyzeLargeImageJson(benchmark::State& state) {
  const auto layout = state.range(0) == 64 ? Layout::Pe32Plus : Layout::Pe32;
  const PeImage image = LargeImage(layout, 100'000, 100, 100);
  std::uint64_t bytes = 0;
  vantrel::JsonPrinter printer([&bytes](std::string_view chunk) { bytes += chunk.size(); });
  bool failed = false;
  for (auto _ : state) {
    // Restarts the count, so that after the loop bytes is the size of one document, not a sum;
    // SetBytesProcessed multiplies it by the iterations.
    bytes = 0;
    // The analysis still runs once failed is true, since |= does not short-circuit, and one bad
    // pass marks the whole benchmark.
    failed |= vantrel::AnalyzeBytes(image.bytes, "/bench/large.dll", "large.dll", printer).kind !=
              vantrel::AnalysisOutcome::Kind::Analysed;
  }
  if (failed) state.SkipWithError("the analysis did not end well");
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AnalyzeLargeImageJson)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
