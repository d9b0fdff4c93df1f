// SPDX-License-Identifier: Apache-2.0
// Each file's report is bounded by kReportCapacity characters of report text, in text and in
// JSON; past it the analysis ends through its failure path. --no-limit lifts the bound.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "analyze_file.h"
#include "bulk_tables.h"
#include "command.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

// What a file that fills the report's capacity says after its path on standard error.
const std::string kAtTheBound =
    ": Analysis Error: export_details: the report passes its capacity of 67108864 characters\n";

using nlohmann::json;

constexpr std::uint32_t kNames = 131'000;
// "\t%7d  0x%-15X  %s" with ordinal 1, the function at 0x10000000 and the 520-byte name: 549 characters.
const std::string kExportLine = "\t      1  0x10000000" + std::string(9, ' ') + std::string(520, 'w');

std::size_t ExportLines(const std::string& text) {
  std::size_t count = 0;
  for (std::string_view line : Lines(text)) count += line == kExportLine;
  return count;
}

class Capacity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new TempDir;
    wide_ = temp_->write("wide.dll", WideExports(kNames));
    // 8 million imports from 60 KB: a report far past the bound (a long name makes it reach the
    // bound in fewer lines, so that the test stays quick under the sanitizers).
    const PeImage shared = SharedThunkImports(2000, 4000, 200);
    sharedThunks_ = temp_->write("shared.exe", shared.bytes);
    thunkArray_ = shared.sections[0].pointerToRawData + 16;
  }
  static void TearDownTestSuite() { delete temp_; }

  // Characters of report text as the bound counts them: each line with a two-character break.
  static std::uint64_t Characters(const std::string& text) {
    std::uint64_t characters = 0;
    for (std::string_view line : Lines(text)) characters += line.size() + 2;
    return characters;
  }

  static TempDir* temp_;
  static std::string wide_;
  static std::string sharedThunks_;
  static std::uint64_t thunkArray_;
};
TempDir* Capacity::temp_ = nullptr;
std::string Capacity::wide_;
std::string Capacity::sharedThunks_;
std::uint64_t Capacity::thunkArray_ = 0;

TEST_F(Capacity, TextEndsInTheFailurePathAtTheBound) {
  const ProcessResult r = RunCommand({"--color=never", wide_, wide_});
  EXPECT_EQ(r.exitStatus, 1);
  // Each file alike: the lines that fit, then the message and the failure's blank line.
  EXPECT_EQ(r.err, "vantrel-report: " + wide_ + kAtTheBound + "vantrel-report: " + wide_ + kAtTheBound);
  ASSERT_EQ(r.out.size() % 2, 0u);
  const std::string first = r.out.substr(0, r.out.size() / 2);
  EXPECT_EQ(r.out.substr(r.out.size() / 2), first);
  ASSERT_TRUE(first.ends_with("\n\n"));
  const std::string report = first.substr(0, first.size() - 1);
  EXPECT_LE(Characters(report), kReportCapacity);
  EXPECT_GT(Characters(report) + kExportLine.size() + 2, kReportCapacity);  // the next line did not fit
  EXPECT_EQ(Lines(report).back(), kExportLine);
}

TEST_F(Capacity, NoLimitReportsToTheEnd) {
  const ProcessResult r = RunCommand({"--no-limit", "--color=never", wide_});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_GT(Characters(r.out), kReportCapacity);
  EXPECT_EQ(ExportLines(r.out), kNames);
  EXPECT_TRUE(r.out.ends_with(kExportLine + "\n\n"));
}

TEST_F(Capacity, JsonEndsWithAnErrorNamingTheBound) {
  // The bound counts the characters the text report would have: the document holds as many
  // exports as the bounded text report holds export lines.
  const std::size_t boundedExports = ExportLines(RunCommand({"--color=never", wide_}).out);
  ASSERT_LT(boundedExports, kNames);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* documentStatus;
    std::size_t exports;
  };
  const Case cases[] = {
      {"bounded", {"--json", wide_}, 1, "analysis_error", boundedExports},
      {"--no-limit", {"--json", "--no-limit", wide_}, 0, "ok", kNames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = RunCommand(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.err, c.status == 0 ? "" : "vantrel-report: " + wide_ + kAtTheBound);
    ASSERT_EQ(Lines(r.out).size(), 1u);
    const json document = json::parse(r.out);
    EXPECT_EQ(document["status"], c.documentStatus);
    // Exports whose line was written; an item cut by the bound may hold less.
    std::size_t exports = 0;
    for (const json& item : document["export_details"]) exports += item.value("name", "") == std::string(520, 'w');
    EXPECT_EQ(exports, c.exports);
    if (c.status == 0) {
      EXPECT_FALSE(document.contains("error"));
    } else {
      EXPECT_EQ(document["error"]["message"],
                "the report passes its capacity of " + std::to_string(kReportCapacity) + " characters");
      EXPECT_EQ(document["error"]["block"], "export_details");
    }
  }
}

// --at and --compare read the same report: they stop at its bound with its error, instead of
// walking every import that thousands of descriptors sharing one thunk array describe.
TEST_F(Capacity, AtAndCompareStopAtTheBound) {
  const ProcessResult at = RunCommand({"--at", std::to_string(thunkArray_), sharedThunks_});
  EXPECT_EQ(at.exitStatus, 1);
  EXPECT_EQ(at.err, "vantrel-report: " + sharedThunks_ +
                        ": Analysis Error: import_details: the report passes its capacity of 67108864 characters\n");
  // The thunk as each descriptor read it before the bound, every one with its place.
  EXPECT_NE(at.out.find("import_details[0].functions[0]"), std::string::npos);
  EXPECT_LT(at.out.size(), std::size_t{16} << 20);

  const ProcessResult compared = RunCommand({"--compare", sharedThunks_, sharedThunks_});
  EXPECT_EQ(compared.exitStatus, 2);
  EXPECT_EQ(compared.out, "");
  EXPECT_TRUE(compared.err.starts_with("vantrel-report: " + sharedThunks_ + ": Analysis Error")) << compared.err;
  EXPECT_NE(compared.err.find("the report passes its capacity of " + std::to_string(kReportCapacity) + " characters"),
            std::string::npos);
}

TEST_F(Capacity, CompareTakesNoLimit) {
  EXPECT_EQ(RunCommand({"--compare", wide_, wide_}).exitStatus, 2);  // each report passes the bound
  const ProcessResult unbounded = RunCommand({"--compare", "--no-limit", wide_, wide_});
  EXPECT_EQ(unbounded.exitStatus, 0) << unbounded.err;
  EXPECT_EQ(unbounded.out, "");
}

}  // namespace
}  // namespace vantrel::testing
