// SPDX-License-Identifier: Apache-2.0
// The outline's fill on the window's thread for a large .NET assembly (Mono's mscorlib) with the
// metadata lists, as the Full Report shows them; and the filter typed over it.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QTreeView>
#include <filesystem>
#include <memory>

#include "analyze_file.h"
#include "outline_dock.h"
#include "report_view.h"
#include "structure_index.h"
#include "view_report_sink.h"
#include "window_printer.h"

namespace {

constexpr const char* kAssembly = "/usr/lib/mono/4.5/mscorlib.dll";

struct ShownAssembly {
  vantrel::ReportView view;
  vantrel::StructureIndex index;
};

ShownAssembly* Shown(benchmark::State& state) {
  if (!std::filesystem::exists(kAssembly)) {
    state.SkipWithError("Mono's mscorlib.dll is not installed (scripts/install-deps)");
    return nullptr;
  }
  static std::unique_ptr<ShownAssembly> shown = [] {
    auto made = std::make_unique<ShownAssembly>();
    vantrel::ViewReportSink sink(made->view);
    vantrel::WindowPrinter printer(sink, made->index, true);
    vantrel::AnalyzeFile(kAssembly, "mscorlib.dll", printer,
                         {.allBlocks = true, .metadataLists = true, .wholeFile = false});
    return made;
  }();
  return shown.get();
}

void BM_OutlineFillDotNet(benchmark::State& state) {
  ShownAssembly* shown = Shown(state);
  if (!shown) return;
  vantrel::OutlineDock dock;
  for (auto _ : state) dock.SetReport(shown->view.lines(), shown->index);
  // The .NET group's types, as its first row counts them, to see that the fill read them.
  const QAbstractItemModel& model = *dock.findChild<QTreeView*>(QStringLiteral("outlineTree"))->model();
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex group = model.index(row, 0);
    if (group.data().toString() != QLatin1String("CLR Header") || model.rowCount(group) == 0) continue;
    const QString types = model.index(0, 0, group).data().toString();
    state.counters["dotnet_types"] = types.section(QLatin1Char('('), 1).remove(QLatin1Char(',')).remove(QLatin1Char(')')).toDouble();
  }
  state.counters["report_lines"] = shown->view.lines().lineCount();
  state.counters["structure_entries"] = static_cast<double>(shown->index.size());
}
BENCHMARK(BM_OutlineFillDotNet)->Unit(benchmark::kMillisecond);

// A filter typed over the whole outline, one key after another.
void BM_OutlineFilterDotNet(benchmark::State& state) {
  ShownAssembly* shown = Shown(state);
  if (!shown) return;
  vantrel::OutlineDock dock;
  dock.SetReport(shown->view.lines(), shown->index);
  auto* filter = dock.findChild<QLineEdit*>(QStringLiteral("outlineFilter"));
  for (auto _ : state) {
    for (const char* text : {"g", "ge", "get", "get_", "get_L", "get_Le"}) filter->setText(QString::fromLatin1(text));
    filter->clear();
  }
}
BENCHMARK(BM_OutlineFilterDotNet)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The analysis a Full Report drop runs on the window's thread, into the view and its structure,
// without the metadata lists (0) and with them (1).
void BM_FullReportIntoViewDotNet(benchmark::State& state) {
  if (!std::filesystem::exists(kAssembly)) {
    state.SkipWithError("Mono's mscorlib.dll is not installed (scripts/install-deps)");
    return;
  }
  const bool lists = state.range(0) != 0;
  for (auto _ : state) {
    vantrel::ReportView view;
    vantrel::StructureIndex index;
    vantrel::ViewReportSink sink(view);
    vantrel::WindowPrinter printer(sink, index, true);
    vantrel::AnalyzeFile(kAssembly, "mscorlib.dll", printer,
                         {.allBlocks = true, .metadataLists = lists, .wholeFile = false});
  }
}
BENCHMARK(BM_FullReportIntoViewDotNet)->ArgName("lists")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

#include <QAction>
#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include "main_window.h"
#include "shown_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// A Full Report drop of the assembly on a shown window with the Outline open: the analysis on the
// window's thread until WMDropFiles returns, then the longest time the window's thread went
// without running a 1 ms timer until the complete report (with the metadata lists) was shown and
// outlined.
void BM_FullReportDropDotNet(benchmark::State& state) {
  if (!std::filesystem::exists(kAssembly)) {
    state.SkipWithError("Mono's mscorlib.dll is not installed (scripts/install-deps)");
    return;
  }
  double longestStall = 0;
  double slowestDrop = 0;
  double slowestComplete = 0;
  for (auto _ : state) {
    vantrel::TForm2 form;
    form.show();
    QCoreApplication::processEvents();
    auto* fullReport = form.findChild<QAction*>(QStringLiteral("actionFullReport"));
    if (!fullReport) {
      state.SkipWithError("no Full Report action");
      return;
    }
    if (!fullReport->isChecked()) fullReport->trigger();
    bool completed = false;
    QObject::connect(&form.shownFile(), &vantrel::ShownFile::completed, &form, [&completed] { completed = true; });
    const Clock::time_point start = Clock::now();
    form.WMDropFiles({QUrl::fromLocalFile(QString::fromLatin1(kAssembly))});
    const Clock::time_point dropped = Clock::now();
    Clock::time_point last = dropped;
    Clock::duration longest{};
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      longest = std::max(longest, now - last);
      last = now;
    });
    tick.start();
    const Clock::time_point deadline = dropped + std::chrono::seconds(60);
    while (!completed && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The outline fills on the completion itself; one more round of events paints it.
    QCoreApplication::processEvents();
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, now - last);
    if (!completed) {
      state.SkipWithError("the Full Report never completed");
      return;
    }
    using Ms = std::chrono::duration<double, std::milli>;
    slowestDrop = std::max(slowestDrop, Ms(dropped - start).count());
    slowestComplete = std::max(slowestComplete, Ms(now - start).count());
    longestStall = std::max(longestStall, Ms(longest).count());
  }
  state.counters["slowest_drop_ms"] = slowestDrop;
  state.counters["slowest_complete_ms"] = slowestComplete;
  state.counters["longest_stall_after_drop_ms"] = longestStall;
}
BENCHMARK(BM_FullReportDropDotNet)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
