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

}  // namespace
