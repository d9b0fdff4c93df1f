// SPDX-License-Identifier: Apache-2.0
// The Strings dock filled from a 100 MB file: the time until every run is listed, and the
// longest the window's thread went without turning its event loop meanwhile (a 1 ms timer's
// largest gap), which says whether the window stays responsive while the worker scans.
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "strings_dock.h"
#include "strings_fixture.h"
#include "strings_model.h"

namespace {

void BM_StringsDockFill100MB(benchmark::State& state) {
  const QString path = QFile::decodeName(QByteArray::fromStdString(vantrel::bench::StringsFile()));
  double longestStall = 0;
  double fillMs = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    vantrel::StringsDock dock;
    dock.resize(640, 300);
    dock.show();
    QCoreApplication::processEvents();

    QElapsedTimer sinceTick;
    qint64 stall = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      stall = std::max(stall, sinceTick.nsecsElapsed());
      sinceTick.restart();
    });
    QEventLoop loop;
    QObject::connect(&dock, &vantrel::StringsDock::scanFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);

    QElapsedTimer fill;
    fill.start();
    sinceTick.start();
    tick.start(1);
    dock.SetFile(path);
    loop.exec();
    fillMs = static_cast<double>(fill.nsecsElapsed()) / 1e6;
    if (dock.scanning()) {
      state.SkipWithError("the scan did not end within a minute");
      return;
    }
    longestStall = std::max(longestStall, static_cast<double>(stall) / 1e6);
    runs = dock.model()->runCount();
  }
  state.counters["fill_ms"] = fillMs;
  state.counters["longest_stall_ms"] = longestStall;
  state.counters["runs"] = static_cast<double>(runs);
}
BENCHMARK(BM_StringsDockFill100MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A filter typed over a million runs: each change of the filter narrows (or widens) the list in
// the model, on the window's thread.
void BM_StringsFilterOnMillionRuns(benchmark::State& state) {
  vantrel::StringsModel model;
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  for (int batch = 0; batch < 250; ++batch) {
    vantrel::StringsBatch runs;
    for (int i = 0; i < 4000; ++i) {
      vantrel::StringRow row;
      row.textAt = static_cast<std::uint32_t>(runs.text.size());
      row.textLength = 5 + static_cast<std::uint32_t>(seed % 40);
      for (std::uint32_t c = 0; c < row.textLength; ++c) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        runs.text.push_back(static_cast<char>(0x20 + seed % 0x5F));
      }
      row.byteLength = row.textLength;
      runs.rows.push_back(row);
    }
    model.Append(std::move(runs));
  }
  int shown = 0;
  for (auto _ : state) {
    model.SetFilter(QStringLiteral("k"));
    model.SetFilter(QStringLiteral("ke"));
    model.SetFilter(QStringLiteral("key"));
    shown = model.rowCount();
    model.SetFilter(QString());
  }
  state.counters["runs"] = static_cast<double>(model.runCount());
  state.counters["shown_for_key"] = shown;
}
BENCHMARK(BM_StringsFilterOnMillionRuns)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
