// SPDX-License-Identifier: Apache-2.0
// Hostile files analysed into the window's report view: the view's capacity ends a runaway
// report in the failure path, a file that cannot be read leaves the view as it was, and bytes of
// every value in a name reach the view unchanged.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bulk_files.h"
#include "hostile_support.h"
#include "report_view.h"
#include "rich_fixture.h"
#include "view_report_sink.h"

namespace vantrel::hostile {
namespace {

TEST(WindowCapacity, EndsAMillionLineReportInTheFailurePath) {
  TempDir dir;
  const std::string path = WriteManyExports(dir);
  ReportView view;
  // The sanitized build's table is smaller than the default capacity; a smaller one stands in.
  const int capacity =
      static_cast<int>(std::min<std::int64_t>(ReportLines::kDefaultCapacity, std::int64_t{kFunctions} * 16));
  view.setCapacity(capacity);
  ViewReportSink sink(view);
  RecordingHost host;
  const auto start = std::chrono::steady_clock::now();
  view.BeginUpdate();
  EXPECT_EQ(ShowFile(path, "exports.dll", sink, host).kind, AnalysisOutcome::Kind::AnalysisError);
  view.EndUpdate();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  RecordProperty("analysis_seconds", std::to_string(took.count()));
  std::printf("analysis into the view took %.2f s\n", took.count());
  EXPECT_EQ(host.errorBoxes.size(), 1u);
  EXPECT_LT(view.lines().lineCount(), static_cast<int>(kFunctions));
  // Only the closing blank line may pass the capacity.
  EXPECT_LE(view.lines().length(), capacity + ReportLines::kLineBreakLength);
  EXPECT_EQ(view.lines().bytes(view.lines().lineCount() - 1), "");
}

TEST(WindowReadFileError, LeavesThePreviousReportInTheView) {
  TempDir dir;
  const std::string good = dir.write("good.dll", testing::RichFixture(testing::Layout::Pe32).build().bytes);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder"));
  ReportView view;
  ViewReportSink sink(view);
  RecordingHost host;
  ASSERT_EQ(ShowFile(good, "good.dll", sink, host).kind, AnalysisOutcome::Kind::Analysed);
  const int lines = view.lines().lineCount();
  const int length = view.lines().length();
  for (const std::string& path : {fifo, dir.file("folder"), std::string("/dev/zero"), dir.file("missing")}) {
    EXPECT_EQ(ShowFile(path, "x", sink, host).kind, AnalysisOutcome::Kind::ReadError) << path;
    EXPECT_EQ(view.lines().lineCount(), lines);
    EXPECT_EQ(view.lines().length(), length);
    EXPECT_EQ(host.titles.back(), kCaption + " : " + good);
  }
}

TEST(WindowBytes, EveryByteValueOfANameReachesTheView) {
  std::string name;
  for (int byte = 1; byte < 256; ++byte) name.push_back(static_cast<char>(byte));
  TempDir dir;
  const std::string path =
      dir.write("bytes.dll", testing::PeBuilder(testing::Layout::Pe32)
                                 .imports({{.name = name, .functions = {testing::ImportFunction::Named(name, 1)}}})
                                 .build()
                                 .bytes);
  ReportView view;
  ViewReportSink sink(view);
  RecordingHost host;
  ASSERT_EQ(ShowFile(path, "bytes.dll", sink, host).kind, AnalysisOutcome::Kind::Analysed);
  EXPECT_TRUE(host.errorBoxes.empty());
  int title = 0;
  while (title < view.lines().lineCount() && view.lines().bytes(title) != "[ Import Table ]") ++title;
  ASSERT_LT(title + 6, view.lines().lineCount());
  EXPECT_EQ(view.lines().bytes(title + 1), name);
  EXPECT_EQ(std::string(view.lines().bytes(title + 6)).rfind("       1 " + name + " <IAT 0x", 0), 0u);
}

}  // namespace
}  // namespace vantrel::hostile

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
