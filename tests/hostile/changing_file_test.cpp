// SPDX-License-Identifier: Apache-2.0
// Another program truncates or rewrites the file while it is being analysed. The file stays
// mapped while it is read, so a truncation takes away the pages past its new end, and the next
// read of one of them raises SIGBUS. The analysis must not crash: the lost page reads as zeros,
// the read that met it fails, and the analysis ends through its failure path ("Analysis Error",
// then a blank line) after the lines it wrote from the bytes as they were. Bytes rewritten in
// place are read as they now are; the analysis must then end one way or the other, never crash.
// Each analysis by the library runs in a child process, so that a crash fails the test instead of
// ending the test program.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hostile_support.h"
#include "json_printer.h"
#include "rich_fixture.h"
#include "run_process.h"
#include "text_printer.h"

namespace vantrel::hostile {
namespace {

// Calls change once, when the import block begins: by then the headers have been read.
class ChangingSink : public RecordingSink {
 public:
  explicit ChangingSink(std::function<void()> change) : change_(std::move(change)) {}
  void AddLine(std::string_view text) override {
    RecordingSink::AddLine(text);
    if (text == "[ Import Table ]" && change_) std::exchange(change_, nullptr)();
  }

 private:
  std::function<void()> change_;
};

// How an analysis in a child process ended.
struct ChildAnalysis {
  bool exited = false;  // false: the child died, of signal
  int signal = 0;
  std::vector<std::string> lines;
  AnalysisOutcome::Kind kind = AnalysisOutcome::Kind::Analysed;
  std::string block;
};

// Analyses the file in a child, calling change when the import block begins.
ChildAnalysis AnalyseWhileChanged(const std::string& path, const std::function<void()>& change) {
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    ChangingSink sink(change);
    TextPrinter printer(sink);
    const AnalysisOutcome outcome = AnalyzeFile(path, "file.dll", printer);
    // The outcome's kind and block, then one line per report line.
    std::string message = std::to_string(static_cast<int>(outcome.kind)) + "\n" + outcome.block + "\n";
    for (const std::string& line : sink.texts()) message.append(line).append("\n");
    const char* data = message.data();
    std::size_t size = message.size();
    while (size > 0) {
      const ssize_t written = ::write(channel[1], data, size);
      if (written <= 0) ::_exit(2);
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ChildAnalysis result;
  result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  std::vector<std::string> parts;
  for (std::size_t start = 0, end; (end = message.find('\n', start)) != std::string::npos; start = end + 1)
    parts.push_back(message.substr(start, end - start));
  if (parts.size() >= 2) {
    result.kind = static_cast<AnalysisOutcome::Kind>(std::stoi(parts[0]));
    result.block = parts[1];
    result.lines.assign(parts.begin() + 2, parts.end());
  }
  return result;
}

std::vector<std::string> ReportLines(const std::string& path) {
  RecordingSink sink;
  RecordingHost host;
  ShowFile(path, "file.dll", sink, host);
  return sink.texts();
}

// Whether lines are the first lines of report.
bool StartsWith(const std::vector<std::string>& report, const std::vector<std::string>& lines) {
  return lines.size() <= report.size() && std::equal(lines.begin(), lines.end(), report.begin());
}

TEST(ChangedWhileAnalysed, TruncatedFileEndsInTheFailurePath) {
  TempDir dir;
  const std::string path = dir.write("file.dll", testing::RichFixture(testing::Layout::Pe32).build().bytes);
  const std::vector<std::string> unchanged = ReportLines(path);
  const ChildAnalysis analysis = AnalyseWhileChanged(path, [&] { ::truncate(path.c_str(), 0); });
  ASSERT_TRUE(analysis.exited) << "the analysis died of signal " << analysis.signal;
  EXPECT_EQ(analysis.kind, AnalysisOutcome::Kind::AnalysisError);
  EXPECT_EQ(analysis.block, "import_details");
  // The lines written before the bytes were lost, through the import block's title, then the
  // failure's blank line.
  ASSERT_GE(analysis.lines.size(), 2u);
  EXPECT_EQ(analysis.lines.back(), "");
  const std::vector<std::string> written(analysis.lines.begin(), analysis.lines.end() - 1);
  EXPECT_TRUE(StartsWith(unchanged, written));
  EXPECT_NE(std::find(written.begin(), written.end(), "[ Import Table ]"), written.end());
  EXPECT_LT(written.size(), unchanged.size());
}

TEST(ChangedWhileAnalysed, RewrittenFileEndsWithoutACrash) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = testing::RichFixture(testing::Layout::Pe32).build().bytes;
  const std::string path = dir.write("file.dll", bytes);
  const std::vector<std::string> unchanged = ReportLines(path);
  const ChildAnalysis analysis =
      AnalyseWhileChanged(path, [&] { dir.write("file.dll", std::vector<std::uint8_t>(bytes.size(), 0xFF)); });
  ASSERT_TRUE(analysis.exited) << "the analysis died of signal " << analysis.signal;
  const auto title = std::find(analysis.lines.begin(), analysis.lines.end(), "[ Import Table ]");
  ASSERT_NE(title, analysis.lines.end());
  EXPECT_TRUE(StartsWith(unchanged, {analysis.lines.begin(), title + 1}));
  if (analysis.kind == AnalysisOutcome::Kind::AnalysisError) {
    EXPECT_EQ(analysis.lines.back(), "");
  } else {
    EXPECT_EQ(analysis.kind, AnalysisOutcome::Kind::Analysed);
  }
}

// The command, text and JSON: the file is cut while the command waits for its reader, deep in the
// export list, whose next read then meets a lost page.
TEST(ChangedWhileAnalysed, CommandReportsTheCutAsAnAnalysisError) {
  TempDir dir;
  testing::ExportTable exports;
  for (int i = 0; i < 50'000; ++i) exports.named("Function" + std::to_string(i), 0x1000 + i);
  const std::vector<std::uint8_t> bytes = testing::PeBuilder(testing::Layout::Pe32).exports(exports).build().bytes;
  const std::string path = dir.write("exports.dll", bytes);
  const std::string unchanged = testing::RunProcess(VANTREL_REPORT_PATH, {VANTREL_REPORT_PATH, path}).out;
  ASSERT_GT(unchanged.size(), 1'500'000u);

  for (const char* mode : {"--color=never", "--json"}) {
    SCOPED_TRACE(mode);
    dir.write("exports.dll", bytes);
    testing::ProcessOptions options;
    std::string out;
    // The first piece comes when the command has written its first 64 KiB; the rest of the report
    // waits in the pipe's and the command's buffers until it is read.
    options.onOutput = [&](std::string_view piece) {
      if (out.empty()) ::truncate(path.c_str(), 0);
      out.append(piece);
    };
    const testing::ProcessResult r =
        testing::RunProcess(VANTREL_REPORT_PATH, {VANTREL_REPORT_PATH, mode, path}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 1);
    // The block that meets the cut depends on how far the command got; the reason does not.
    EXPECT_TRUE(r.err.starts_with("vantrel-report: " + path + ": Analysis Error: ")) << r.err;
    EXPECT_NE(r.err.find(": the file was cut short while it was read"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (mode == std::string("--json")) {
      ASSERT_TRUE(out.ends_with("}\n"));
      ASSERT_EQ(out.find('\n'), out.size() - 1);
      const nlohmann::json document = nlohmann::json::parse(out);
      EXPECT_EQ(document["status"], "analysis_error");
      EXPECT_EQ(document["error"]["block"], "export_details");
      EXPECT_TRUE(document["error"]["message"].get<std::string>().starts_with("the file was cut short"));
      EXPECT_LT(document["export_details"].size(), 50'000u);
    } else {
      ASSERT_TRUE(out.ends_with("\n\n"));
      EXPECT_LT(out.size(), unchanged.size());
      EXPECT_EQ(unchanged.substr(0, out.size() - 1), out.substr(0, out.size() - 1));
    }
  }
}

}  // namespace
}  // namespace vantrel::hostile
