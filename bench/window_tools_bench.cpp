// SPDX-License-Identifier: Apache-2.0
// The analyst's tools of the window: Find Bytes over a 2 GiB sparse file (the time to "Not
// found." and the longest the window's event loop waited meanwhile), and a second window, from
// Open in New Window to the first paint of its report.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "find_bytes.h"
#include "hex_dock.h"
#include "hex_view.h"
#include "main_window.h"
#include "pe_builder.h"
#include "report_view.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::TForm2;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

const std::string& SparseFile() {
  static const std::string path = [] {
    const std::string file = (std::filesystem::temp_directory_path() / "vantrel-find-bench-2g.dll").string();
    const std::vector<std::uint8_t> image = vantrel::testing::PeBuilder(vantrel::testing::Layout::Pe32Plus)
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

// Runs the event loop until done, noting the longest wait between two of its turns.
double RunUntil(const std::function<bool()>& done, std::chrono::seconds timeOut = std::chrono::seconds(120)) {
  const Clock::time_point deadline = Clock::now() + timeOut;
  QTimer tick;
  Clock::time_point last = Clock::now();
  double longest = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, Milliseconds(now - last));
    last = now;
  });
  tick.start(1);
  while (!done() && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return longest;
}

class PaintClock : public QObject {
 public:
  explicit PaintClock(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
  ~PaintClock() override { widget_.removeEventFilter(this); }
  std::optional<Clock::time_point> at;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &widget_ && event->type() == QEvent::Paint && !at) at = Clock::now();
    return false;
  }

 private:
  QWidget& widget_;
};

// Find Bytes of a pattern the 2 GiB file does not hold: every byte is searched, with the wrap.
void BM_FindBytesTwoGibibytes(benchmark::State& state) {
  TForm2 form;
  form.resize(1000, 700);
  form.show();
  form.hexDock()->show();
  form.WMDropFiles({QUrl::fromLocalFile(QString::fromStdString(SparseFile()))});
  RunUntil([&] { return form.hexDock()->view()->hasFile(); });
  auto* dialog = form.findChild<vantrel::FindBytesDialog*>("findBytesDialog");
  dialog->Execute();
  dialog->findChild<QLineEdit*>("findBytesText")->setText("DE AD ?? EF");
  double stall = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    dialog->FindNext();
    stall = std::max(stall, RunUntil([&] { return !dialog->searching(); }));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (dialog->message() != QStringLiteral("Not found.")) state.SkipWithError(qPrintable(dialog->message()));
  }
  state.counters["longest_event_loop_wait_ms"] = stall;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{2} << 30));
}

// Open in New Window, to the first paint of the new window's report (its Open dialog shown too).
void BM_SecondWindow(benchmark::State& state) {
  TForm2 first;
  first.show();
  RunUntil([&] { return first.isVisible(); });
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    TForm2* second = first.openInNewWindow();
    {
      PaintClock painted(*second->RichEdit1->viewport());
      RunUntil([&] { return painted.at.has_value(); });
      state.SetIterationTime(std::chrono::duration<double>(painted.at.value_or(Clock::now()) - start).count());
    }
    if (auto* dialog = second->findChild<QFileDialog*>("openDialog")) dialog->reject();
    delete second;
  }
}

BENCHMARK(BM_FindBytesTwoGibibytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SecondWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
