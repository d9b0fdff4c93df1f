// SPDX-License-Identifier: Apache-2.0
// The Hex dock: a 2 GiB sparse file opened with the dock shown (its first paint against the
// report's, and the memory it adds), a Page Down on it, and the report's caret moving through a
// report of a million lines while the dock follows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "export_dll_fixture.h"
#include "hex_dock.h"
#include "hex_view.h"
#include "main_window.h"
#include "pe_builder.h"
#include "report_view.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::HexView;
using vantrel::TForm2;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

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

// A small PE at the start of a 2 GiB file whose rest is a hole: no disk, and the same bytes
// (zeros) the view reads anywhere.
const std::string& SparseFile() {
  static const std::string path = [] {
    const std::string file = (std::filesystem::temp_directory_path() / "vantrel-hex-bench-2g.dll").string();
    const std::vector<std::uint8_t> image =
        vantrel::testing::PeBuilder(vantrel::testing::Layout::Pe32Plus)
            .section(".text", 0x60000020, std::vector<std::uint8_t>(0x200, 0xC3))
            .build()
            .bytes;
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0 || ::write(descriptor, image.data(), image.size()) != static_cast<ssize_t>(image.size()) ||
        ::ftruncate(descriptor, std::int64_t{2} << 30) != 0)
      throw std::runtime_error("cannot write the sparse file");
    ::close(descriptor);
    return file;
  }();
  return path;
}

// Records when a widget has finished its next paint (one made while when() holds).
class PaintClock : public QObject {
 public:
  explicit PaintClock(QWidget& widget, std::function<bool()> when = [] { return true; })
      : widget_(widget), when_(std::move(when)) {
    widget_.installEventFilter(this);
  }
  ~PaintClock() override { widget_.removeEventFilter(this); }
  std::optional<Clock::time_point> at;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &widget_ || event->type() != QEvent::Paint || at || !when_()) return false;
    widget_.removeEventFilter(this);
    QCoreApplication::sendEvent(&widget_, event);
    at = Clock::now();
    return true;
  }

 private:
  QWidget& widget_;
  std::function<bool()> when_;
};

void WaitFor(const std::function<bool()>& done, std::chrono::seconds timeOut = std::chrono::seconds(60)) {
  const Clock::time_point deadline = Clock::now() + timeOut;
  QTimer wake;
  wake.start(5);
  while (!done() && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<TForm2> ShownWindow(bool hex) {
  auto form = std::make_unique<TForm2>();
  form->resize(1000, 700);
  form->show();
  if (hex) form->hexDock()->show();
  WaitFor([&] { return form->isVisible(); });
  QCoreApplication::processEvents();
  return form;
}

// The drop of the 2 GiB file: the report's first paint, the hex view's after it, and the
// resident memory the open added, with the dock shown (1) or hidden (0).
void BM_HexOpenTwoGibibytes(benchmark::State& state) {
  const bool hex = state.range(0) != 0;
  const std::string& path = SparseFile();
  double hexAfterReport = 0;
  double slowestHexAfterReport = -1e300;
  double growth = 0;
  for (auto _ : state) {
    const std::unique_ptr<TForm2> form = ShownWindow(hex);
    HexView* view = form->hexDock()->view();
    const double before = ResidentMB();
    PaintClock report(*form->RichEdit1->viewport());
    PaintClock bytes(*view->viewport(), [view] { return view->hasFile(); });
    const Clock::time_point start = Clock::now();
    form->WMDropFiles({QUrl::fromLocalFile(QString::fromStdString(path))});
    WaitFor([&] { return report.at && (!hex || (bytes.at && view->hasFile())); });
    if (!report.at || (hex && !bytes.at)) {
      state.SkipWithError("never painted");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*report.at - start).count());
    if (hex) {
      const double ms = Milliseconds(*bytes.at - *report.at);
      hexAfterReport += ms;
      slowestHexAfterReport = std::max(slowestHexAfterReport, ms);
    }
    growth += ResidentMB() - before;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["rss_growth_MB"] = growth / iterations;
  if (hex) {
    state.counters["hex_after_report_ms"] = hexAfterReport / iterations;
    state.counters["slowest_hex_after_report_ms"] = slowestHexAfterReport;
  }
}

// Page Down in the hex view of the 2 GiB file, from the key to the end of the repaint.
void BM_HexPageDown(benchmark::State& state) {
  const std::unique_ptr<TForm2> form = ShownWindow(true);
  HexView* view = form->hexDock()->view();
  form->WMDropFiles({QUrl::fromLocalFile(QString::fromStdString(SparseFile()))});
  WaitFor([&] { return view->hasFile(); });
  view->setFocus();
  double slowest = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    view->viewport()->repaint();
    const double ms = Milliseconds(Clock::now() - start);
    slowest = std::max(slowest, ms);
    state.SetIterationTime(ms / 1e3);
  }
  state.counters["slowest_ms"] = slowest;
  state.counters["top_row"] = static_cast<double>(view->topRow());
}

// The report's caret moved a line down by the key in a report of a million lines, until the
// hex view has selected the field's bytes; the first move builds the line table.
void BM_CaretToBytes(benchmark::State& state) {
  const auto& fixture = vantrel::bench::ExportDll(532'718);
  const std::unique_ptr<TForm2> form = ShownWindow(true);
  HexView* view = form->hexDock()->view();
  PaintClock reportPaint(*form->RichEdit1->viewport());
  PaintClock bytesPaint(*view->viewport(), [view] { return view->hasFile(); });
  form->WMDropFiles({QUrl::fromLocalFile(QString::fromStdString(fixture.path))});
  WaitFor([&] { return view->hasFields() && bytesPaint.at && reportPaint.at; });
  if (!view->hasFields() || !bytesPaint.at || !reportPaint.at) {
    state.SkipWithError("the hex view never caught up with the report");
    return;
  }
  state.counters["hex_paint_after_report_ms"] = Milliseconds(*bytesPaint.at - *reportPaint.at);
  state.counters["fields_after_report_ms"] = Milliseconds(Clock::now() - *reportPaint.at);
  vantrel::ReportView* report = form->RichEdit1;
  // Into the export rows, half-way down.
  const int middle = report->lines().lineCount() / 2;
  Clock::time_point start = Clock::now();
  report->select(report->lines().lineStart(middle), 0);
  state.counters["first_move_ms"] = Milliseconds(Clock::now() - start);
  report->setFocus();
  double slowest = 0;
  std::uint64_t selected = view->selectionStart();
  int changed = 0;
  for (auto _ : state) {
    start = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(report, &press);
    const double ms = Milliseconds(Clock::now() - start);
    slowest = std::max(slowest, ms);
    state.SetIterationTime(ms / 1e3);
    if (view->selectionStart() != selected) ++changed;
    selected = view->selectionStart();
  }
  state.counters["slowest_ms"] = slowest;
  state.counters["report_lines"] = static_cast<double>(report->lines().lineCount());
  state.counters["moves_that_selected_new_bytes"] = changed;
}

BENCHMARK(BM_HexOpenTwoGibibytes)->ArgName("hex")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HexPageDown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CaretToBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
