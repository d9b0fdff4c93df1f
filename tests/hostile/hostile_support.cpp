// SPDX-License-Identifier: Apache-2.0
#include "hostile_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <fstream>
#include <iterator>
#include <utility>

#include "json_printer.h"
#include "run_process.h"
#include "text_encoding.h"

namespace vantrel::hostile {

// Does not throw when the path cannot be read: a failed open leaves the bytes empty and a failed
// stat leaves both times at zero. The nanoseconds let a rewrite within the same second show up in
// a comparison.
FileSnapshot FileSnapshot::Of(const std::string& path) {
  FileSnapshot snapshot;
  std::ifstream in(path, std::ios::binary);
  snapshot.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    snapshot.mtimeSeconds = status.st_mtim.tv_sec;
    snapshot.mtimeNanoseconds = status.st_mtim.tv_nsec;
  }
  return snapshot;
}

namespace {

// The head fills first and only the overflow goes to the tail, so no byte is in both. A first
// piece of 200000 bytes puts 65536 in the head and 134464 in the tail, which is then cut to its
// last 65536.
void Collect(CliResult& result, const char* data, std::size_t size) {
  result.outBytes += size;
  result.outLines += static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
  const std::size_t headRoom = CliResult::kKeptBytes - std::min(result.outHead.size(), CliResult::kKeptBytes);
  const std::size_t toHead = std::min(headRoom, size);
  result.outHead.append(data, toHead);
  result.outTail.append(data + toHead, size - toHead);
  // Trimming waits until the tail is past twice the kept size, so that small pieces do not each
  // shift the whole tail.
  if (result.outTail.size() > 2 * CliResult::kKeptBytes)
    result.outTail.erase(0, result.outTail.size() - CliResult::kKeptBytes);
}

}  // namespace

// Standard output reaches the result piece by piece through Collect while the command runs;
// standard error is taken over whole afterwards.
CliResult RunReport(const std::vector<std::string>& arguments, int runAsUser, const std::string& program) {
  std::vector<std::string> argv{program, "--color=never"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testing::ProcessOptions options;
  options.runAsUser = runAsUser;
  CliResult result;
  options.onOutput = [&result](std::string_view piece) { Collect(result, piece.data(), piece.size()); };
  const testing::ProcessResult run = testing::RunProcess(argv[0], argv, options);
  result.exitStatus = run.exitStatus;
  result.err = run.err;
  return result;
}

// An error box goes to the local host and is dropped, so a failed analysis shows here only through
// the lines it wrote.
std::string LibraryReportText(const std::string& path) {
  RecordingSink sink;
  RecordingHost host;
  ShowFile(path, LastPathComponent(path), sink, host);
  std::string text;
  for (const std::string& line : sink.texts()) text.append(line).append("\n");
  return text;
}

}  // namespace vantrel::hostile

namespace vantrel::hostile {
namespace {

// The library's JSON report of the file must be one line of valid JSON (nlohmann checks its
// syntax and its UTF-8) whose status agrees with the text report. The blocks are parsed but not
// kept, so that reports of millions of lines stay cheap.
void ExpectJsonReport(const std::string& path, const std::string& name, bool failed) {
  // ASSERT_FALSE and FAIL return from this function only, which therefore has to be void; the
  // caller carries on.
  std::string text;
  JsonPrinter printer([&text](std::string_view part) { text.append(part); });
  AnalyzeFile(path, name, printer);
  ASSERT_FALSE(text.empty()) << path;
  // The first line feed must also be the last character, which rules out a second line and a
  // missing line end.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << path;
  std::string member;
  // Only keys at depth 1 change member, so everything nested below "error", such as its "block",
  // is still judged as "error" and kept. Depth 0 is the document itself.
  const auto keep = [&member](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key) member = parsed.get<std::string>();
    return depth == 0 || member == "path" || member == "status" || member == "error";
  };
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text, keep);
  } catch (const nlohmann::json::exception& error) {
    FAIL() << path << ": the JSON report does not parse: " << error.what();
  }
  // On a missing key operator[] inserts null, so the comparison fails instead of throwing.
  EXPECT_EQ(document["path"], path);
  if (failed) {
    EXPECT_EQ(document["status"], "analysis_error");
    EXPECT_TRUE(document["error"]["block"].is_string()) << document.dump();
  } else {
    EXPECT_TRUE(document["status"] == "ok" || document["status"] == "not_pe") << document.dump();
    EXPECT_FALSE(document.contains("error")) << document.dump();
  }
}

}  // namespace

Outcome AnalyzeEverywhere(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                          std::size_t keepLines) {
  const std::string path = dir.write(name, bytes);
  const FileSnapshot before = FileSnapshot::Of(path);
  Outcome outcome{RecordingSink(keepLines), {}, {}};
  RecordingSink& sink = outcome.library;
  const AnalysisOutcome shown = ShowFile(path, name, sink, outcome.host);
  EXPECT_NE(shown.kind, AnalysisOutcome::Kind::ReadError);
  EXPECT_EQ(sink.clears, 1);
  EXPECT_LE(outcome.errorBoxes(), 1);
  for (const auto& box : outcome.host.errorBoxes)
    EXPECT_EQ(box, (std::pair<std::string, std::string>{"Analysis Error", "Vantrel"}));
  if (sink.lineCount > 0 && keepLines > 0) {
    EXPECT_EQ(sink.lastLine(), "");
  }
  ExpectJsonReport(path, name, outcome.errorBoxes() != 0);
  // The library's report is unbounded here, so the command's must be too.
  outcome.cli = RunReport({"--no-limit", path});
  const bool failed = outcome.errorBoxes() != 0;
  EXPECT_EQ(outcome.cli.exitStatus, failed ? 1 : 0);
  // The command names the block and the reason where the window shows its box.
  EXPECT_EQ(outcome.cli.err, failed ? "vantrel-report: " + path + ": " + AnalysisErrorText(shown) + "\n" : "");
  if (failed) {
    EXPECT_FALSE(shown.block.empty());
    EXPECT_FALSE(shown.message.empty());
  }
  EXPECT_EQ(outcome.cli.outLines, sink.lineCount);
  EXPECT_EQ(FileSnapshot::Of(path), before);
  return outcome;
}

}  // namespace vantrel::hostile
