// SPDX-License-Identifier: Apache-2.0
// The viewer from the start of WMDropFiles to the first paint of the report, and the process's
// peak resident memory. Run one report size per process for a peak that belongs to that size
// alone (see `make bench`).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <QAbstractEventDispatcher>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "export_dll_fixture.h"
#include "file_map_dock.h"
#include "hex_dock.h"
#include "hex_view.h"
#include "main_window.h"
#include "outline_dock.h"
#include "report_view.h"
#include "shown_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::TForm2;

// Named exports for a report of about the wanted number of lines (the count of lines is
// reported beside the time).
int NamedExportsFor(std::int64_t reportLines) {
  static const std::map<std::int64_t, int> exports{{10'000, 9'899}, {1'000'000, 532'718}};
  return exports.at(reportLines);
}

// Waits for the next paint of a widget and tells when that paint was finished.
class NextPaint : public QObject {
 public:
  explicit NextPaint(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
  ~NextPaint() override { widget_.removeEventFilter(this); }
  NextPaint(const NextPaint&) = delete;
  NextPaint& operator=(const NextPaint&) = delete;

  // Processes events until the paint has happened; nothing after a time-out.
  std::optional<Clock::time_point> wait(std::chrono::seconds timeOut = std::chrono::seconds(60)) {
    const Clock::time_point deadline = Clock::now() + timeOut;
    // Sleeps between events rather than spinning (which would take a core from an X server);
    // the timer wakes it to look at the clock.
    QTimer wake;
    wake.start(50);
    while (!paintedAt_ && Clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return paintedAt_;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &widget_ || event->type() != QEvent::Paint || paintedAt_)
      return QObject::eventFilter(watched, event);
    // The filter runs before the widget paints; the paint is delivered from here so the clock
    // stops when it has been done.
    widget_.removeEventFilter(this);
    QCoreApplication::sendEvent(&widget_, event);
    paintedAt_ = Clock::now();
    return true;
  }

 private:
  QWidget& widget_;
  std::optional<Clock::time_point> paintedAt_;
};

// Processes events until none has come for a while. A user's drop finds the window idle; a new
// window still receives the events of its start after its first paint (on X, the first window
// of a process takes some 10 ms more), which are no part of a drop.
void Settle() {
  constexpr auto kQuiet = std::chrono::milliseconds(20);
  constexpr auto kLongest = std::chrono::seconds(1);
  auto* dispatcher = QAbstractEventDispatcher::instance();
  const Clock::time_point giveUp = Clock::now() + kLongest;
  Clock::time_point lastEvent = Clock::now();
  while (Clock::now() - lastEvent < kQuiet && Clock::now() < giveUp) {
    if (dispatcher->processEvents(QEventLoop::AllEvents))
      lastEvent = Clock::now();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A window shown, painted and idle, as a user finds it before the first drop; nothing (with the
// benchmark stopped) when it is never painted.
std::unique_ptr<TForm2> ShownWindow(benchmark::State& state) {
  auto form = std::make_unique<TForm2>();
  NextPaint firstPaint(*form->RichEdit1->viewport());
  form->show();
  if (!firstPaint.wait()) {
    state.SkipWithError("the window was never painted");
    return nullptr;
  }
  Settle();
  return form;
}

// An analysis that fails shows a modal box; it is closed, so the benchmark reports the failure
// instead of waiting for a user.
class ModalBoxCloser {
 public:
  ModalBoxCloser() {
    timer_.callOnTimeout([this] {
      if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        closed_ = true;
        box->reject();
      }
    });
    timer_.start(100);
  }
  bool closed() const { return closed_; }

 private:
  QTimer timer_;
  bool closed_ = false;
};

// The process's first drop is the one a user who starts the viewer to read one file waits for,
// and usually the slowest: the memory for the report is new to the process, and code and glyphs
// are met for the first time.
std::optional<double> firstDropSeconds;

// The resident memory now, in MB.
double ResidentMB() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}
double residentBeforeDropMB = 0;
double residentAfterPaintMB = 0;

// Drops the file on the window and returns the seconds until the report's first paint (and that
// paint's time in paintedAt), or nothing (with the benchmark stopped) when the drop did not end
// in the whole report.
std::optional<double> DropAndPaint(benchmark::State& state, TForm2& form,
                                   const vantrel::bench::ExportDllFixture& fixture,
                                   Clock::time_point* paintedAt = nullptr) {
  const QList<QUrl> files{QUrl::fromLocalFile(QString::fromStdString(fixture.path))};
  NextPaint reportPaint(*form.RichEdit1->viewport());
  ModalBoxCloser closer;
  residentBeforeDropMB = ResidentMB();
  const Clock::time_point start = Clock::now();
  form.WMDropFiles(files);
  const std::optional<Clock::time_point> painted = reportPaint.wait();
  if (closer.closed()) {
    state.SkipWithError("the drop ended in a message box");
    return std::nullopt;
  }
  if (!painted) {
    state.SkipWithError("the report was never painted");
    return std::nullopt;
  }
  if (form.RichEdit1->lines().lineCount() != fixture.reportLines) {
    state.SkipWithError("the view does not hold the whole report");
    return std::nullopt;
  }
  residentAfterPaintMB = ResidentMB();
  const double seconds = std::chrono::duration<double>(*painted - start).count();
  if (paintedAt) *paintedAt = *painted;
  if (!firstDropSeconds) firstDropSeconds = seconds;
  return seconds;
}

const vantrel::bench::ExportDllFixture* Fixture(benchmark::State& state) {
  try {
    const auto& fixture = vantrel::bench::ExportDll(NamedExportsFor(state.range(0)));
    if (fixture.reportCharacters > vantrel::ReportLines::kDefaultCapacity) {
      const std::string message = "the fixture's report of " + std::to_string(fixture.reportCharacters) +
                                  " characters exceeds the view's capacity";
      state.SkipWithError(message.c_str());
      return nullptr;
    }
    return &fixture;
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

void ReportCounters(benchmark::State& state, const vantrel::bench::ExportDllFixture& fixture,
                    double slowestSeconds) {
  // The limits hold for every drop, not for the average one.
  state.counters["slowest_drop_ms"] = slowestSeconds * 1e3;
  state.counters["first_drop_ms"] = firstDropSeconds.value_or(0) * 1e3;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss counts KiB; the limit is set in MB.
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
  // What the window held before the last drop: the peak less this is the report's own.
  state.counters["rss_before_drop_MB"] = residentBeforeDropMB;
  state.counters["rss_after_paint_MB"] = residentAfterPaintMB;
  state.counters["report_lines"] = static_cast<double>(fixture.reportLines);
  state.counters["report_characters"] = static_cast<double>(fixture.reportCharacters);
}

// The first drop on a freshly shown window: the case of a user who starts the viewer to read
// one file.
void BM_DropOnNewWindow(benchmark::State& state) {
  const auto* fixture = Fixture(state);
  if (!fixture) return;
  double slowest = 0;
  for (auto _ : state) {
    const std::unique_ptr<TForm2> form = ShownWindow(state);
    if (!form) return;
    const std::optional<double> seconds = DropAndPaint(state, *form, *fixture);
    if (!seconds) return;
    state.SetIterationTime(*seconds);
    slowest = std::max(slowest, *seconds);
  }
  ReportCounters(state, *fixture, slowest);
}

// A drop on a window that shows the same report already: the old report goes first.
void BM_DropOverPreviousReport(benchmark::State& state) {
  const auto* fixture = Fixture(state);
  if (!fixture) return;
  const std::unique_ptr<TForm2> form = ShownWindow(state);
  if (!form || !DropAndPaint(state, *form, *fixture)) return;
  double slowest = 0;
  for (auto _ : state) {
    const std::optional<double> seconds = DropAndPaint(state, *form, *fixture);
    if (!seconds) return;
    state.SetIterationTime(*seconds);
    slowest = std::max(slowest, *seconds);
  }
  ReportCounters(state, *fixture, slowest);
}

// When the docks of a window caught up with a drop: the outline's model filled with rows, and
// the file map's computation ended. Set up before the drop, so a dock that is quicker than the
// report's paint is seen too.
class DockWatch : public QObject {
 public:
  explicit DockWatch(TForm2& form) {
    if (auto* tree = form.outlineDock()->findChild<QTreeView*>(QStringLiteral("outlineTree"))) model_ = tree->model();
    if (model_) {
      connect(model_, &QAbstractItemModel::modelReset, this, &DockWatch::lookAtOutline);
      connect(model_, &QAbstractItemModel::rowsInserted, this, &DockWatch::lookAtOutline);
      connect(model_, &QAbstractItemModel::layoutChanged, this, &DockWatch::lookAtOutline);
    }
    connect(form.fileMapDock(), &vantrel::FileMapDock::layoutReady, this, [this] {
      if (!fileMapAt_) fileMapAt_ = Clock::now();
    });
  }
  bool hasOutline() const { return model_ != nullptr; }

  // Processes events until both docks have caught up; false after a time-out.
  bool wait(std::chrono::seconds timeOut = std::chrono::seconds(60)) {
    const Clock::time_point deadline = Clock::now() + timeOut;
    QTimer wake;
    wake.start(50);
    while (!(outlineAt_ && fileMapAt_) && Clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return outlineAt_ && fileMapAt_;
  }
  Clock::time_point outlineAt() const { return *outlineAt_; }
  Clock::time_point fileMapAt() const { return *fileMapAt_; }

 private:
  void lookAtOutline() {
    if (!outlineAt_ && model_->rowCount() > 0) outlineAt_ = Clock::now();
  }

  QAbstractItemModel* model_ = nullptr;
  std::optional<Clock::time_point> outlineAt_;
  std::optional<Clock::time_point> fileMapAt_;
};

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The first drop on a freshly shown window with the Outline and the File Map both open: the
// report's first paint should not wait for either dock. The docks' times count from that paint;
// a negative one means the dock was done before the report was painted.
void BM_DropWithDocks(benchmark::State& state) {
  const auto* fixture = Fixture(state);
  if (!fixture) return;
  double slowest = 0;
  double outlineSum = 0;
  double outlineSlowest = -1e300;
  double fileMapSum = 0;
  double fileMapSlowest = -1e300;
  for (auto _ : state) {
    const std::unique_ptr<TForm2> form = ShownWindow(state);
    if (!form) return;
    form->fileMapDock()->show();
    Settle();
    if (!form->outlineDock()->isVisible() || !form->fileMapDock()->isVisible()) {
      state.SkipWithError("the docks are not both shown");
      return;
    }
    DockWatch docks(*form);
    if (!docks.hasOutline()) {
      state.SkipWithError("the outline dock has no tree named outlineTree");
      return;
    }
    Clock::time_point paintedAt;
    const std::optional<double> seconds = DropAndPaint(state, *form, *fixture, &paintedAt);
    if (!seconds) return;
    state.SetIterationTime(*seconds);
    slowest = std::max(slowest, *seconds);
    // The docks are waited for outside the timed drop: the iteration time stays the paint's.
    if (!docks.wait()) {
      state.SkipWithError("the docks never caught up with the report");
      return;
    }
    const double outlineMs = Milliseconds(docks.outlineAt() - paintedAt);
    const double fileMapMs = Milliseconds(docks.fileMapAt() - paintedAt);
    outlineSum += outlineMs;
    outlineSlowest = std::max(outlineSlowest, outlineMs);
    fileMapSum += fileMapMs;
    fileMapSlowest = std::max(fileMapSlowest, fileMapMs);
  }
  ReportCounters(state, *fixture, slowest);
  const double iterations = static_cast<double>(state.iterations());
  state.counters["outline_filled_ms"] = outlineSum / iterations;
  state.counters["slowest_outline_ms"] = outlineSlowest;
  state.counters["file_map_ms"] = fileMapSum / iterations;
  state.counters["slowest_file_map_ms"] = fileMapSlowest;
}

// The longest time the window's thread went without running a 1 ms timer: how long the window
// did not answer.
class StallWatch : public QObject {
 public:
  StallWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, &StallWatch::tick);
  }
  void start() {
    last_ = Clock::now();
    longest_ = {};
    timer_.start();
  }
  double stopMs() {
    tick();
    timer_.stop();
    return Milliseconds(longest_);
  }

 private:
  void tick() {
    const Clock::time_point now = Clock::now();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }

  QTimer timer_;
  Clock::time_point last_;
  Clock::duration longest_{};
};

// The first drop on a freshly shown window with the Hex dock open: the report's first paint,
// then the time until the dock's bytes are tied to the report's fields, and the longest stall of
// the window's thread from the paint until then (the analysis before the paint runs on the
// window's thread by design and is not counted).
void BM_DropWithHexDock(benchmark::State& state) {
  const auto* fixture = Fixture(state);
  if (!fixture) return;
  double slowest = 0;
  double linkedSlowest = 0;
  double stallLongest = 0;
  for (auto _ : state) {
    const std::unique_ptr<TForm2> form = ShownWindow(state);
    if (!form) return;
    form->hexDock()->show();
    Settle();
    Clock::time_point paintedAt;
    const std::optional<double> seconds = DropAndPaint(state, *form, *fixture, &paintedAt);
    if (!seconds) return;
    state.SetIterationTime(*seconds);
    slowest = std::max(slowest, *seconds);
    StallWatch stalls;
    stalls.start();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    const vantrel::HexView& view = *form->hexDock()->view();
    while (!view.hasFields() && Clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const Clock::time_point linkedAt = Clock::now();
    stallLongest = std::max(stallLongest, stalls.stopMs());
    if (!view.hasFields()) {
      state.SkipWithError("the Hex dock never tied its bytes to the fields");
      return;
    }
    linkedSlowest = std::max(linkedSlowest, Milliseconds(linkedAt - paintedAt));
    state.counters["structure_entries"] = static_cast<double>(form->shownFile().structure().size());
    state.counters["structure_MB"] = static_cast<double>(form->shownFile().structure().memoryBytes()) / 1e6;
  }
  ReportCounters(state, *fixture, slowest);
  state.counters["slowest_link_ms"] = linkedSlowest;
  state.counters["longest_stall_ms"] = stallLongest;
}

void ReportSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("lines")
      ->Arg(10'000)
      ->Arg(1'000'000)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_DropOnNewWindow)->Apply(ReportSizes);
BENCHMARK(BM_DropOverPreviousReport)->Apply(ReportSizes);
BENCHMARK(BM_DropWithDocks)->Apply(ReportSizes);
BENCHMARK(BM_DropWithHexDock)->Apply(ReportSizes);

}  // namespace
