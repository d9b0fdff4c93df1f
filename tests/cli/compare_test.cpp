// SPDX-License-Identifier: Apache-2.0
// vantrel-report --compare: exit statuses, usage errors, the text and JSON forms, and two real
// rebuilds of one source by the mingw-w64 toolchain.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command.h"
#include "pe_builder.h"
#include "rich_fixture.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

// Runs the built command on pairs of files and checks its exit status and its text or JSON output.
// The fixture writes two images that differ in one byte, the low byte of Subsystem, and leaves
// their paths in old_ and new_ for the tests to pass as arguments. The expected offsets and sizes
// come from rebuilding the same fixture image and from the files on disk. The rebuild test stands
// apart from the fixture: it compiles its own DLLs with mingw-w64 and is skipped where that
// compiler is not installed.
class CompareCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // One image serves both files: it is written, patched in memory and written again. Moving the
    // patch above the first write would make the two files equal.
    PeImage image = RichFixture(Layout::Pe32Plus).build();
    old_ = temp_.write("old.dll", image.bytes);
    // Going from 2 to 3 changes only the low byte of the 16-bit field, which is why the byte
    // summaries below expect one differing byte in one run.
    image.put16(image.optionalHeaderOffset + 68, 3);  // Subsystem: WINDOWS_CUI
    new_ = temp_.write("new.dll", image.bytes);
  }
  TempDir temp_;
  std::string old_;
  std::string new_;
};

TEST_F(CompareCommand, TheTextListsAHundredRunsOfBytesUnlessAskedForAll) {
  // Every other byte of a section's data differs: 250 runs.
  PeImage image = PeBuilder().section(".data", 0xC0000040, std::vector<std::uint8_t>(500, 0)).build();
  const std::string before = temp_.write("runs-old.dll", image.bytes);
  for (std::uint64_t i = 0; i < 500; i += 2) image.bytes[image.sections[0].pointerToRawData + i] = 1;
  const std::string after = temp_.write("runs-new.dll", image.bytes);
  const auto runLines = [](const std::string& out) {
    std::size_t lines = 0;
    for (std::size_t at = out.find("\n  0x"); at != std::string::npos; at = out.find("\n  0x", at + 1)) ++lines;
    return lines;
  };
  const ProcessResult shown = RunCommand({"--compare", before, after});
  EXPECT_EQ(shown.exitStatus, 1) << shown.err;
  EXPECT_NE(shown.out.find("bytes: 250 differ in 250 runs"), std::string::npos) << shown.out;
  EXPECT_EQ(runLines(shown.out), 100u);
  EXPECT_TRUE(shown.out.ends_with("\n  ... and 150 more runs (--all-runs lists them)\n")) << shown.out.substr(shown.out.size() - 200);
  const ProcessResult all = RunCommand({"--compare", "--all-runs", before, after});
  EXPECT_EQ(runLines(all.out), 250u);
  EXPECT_EQ(all.out.find("more runs"), std::string::npos);
}

TEST_F(CompareCommand, ExitStatusSaysWhetherTheFilesDiffer) {
  const std::string text = temp_.write("text.txt", {'M', 'Z'});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errorNames;  // a text the message on standard error holds
  };
  const Case cases[] = {
      {{"--compare", old_, old_}, 0, ""},
      {{"--compare", old_, new_}, 1, ""},
      {{"--compare", "--only=file_header", old_, new_}, 0, ""},
      {{"--compare", "--only=optional_header,imports", old_, new_}, 1, ""},
      {{"--compare", old_, temp_.file("missing.dll")}, 2, temp_.file("missing.dll") + ": Read File Error"},
      {{"--compare", text, new_}, 2, text + ": not a PE file"},
      {{"--compare", old_}, 64, "exactly two files"},
      {{"--compare", old_, new_, old_}, 64, "exactly two files"},
      {{"--compare", "--only=exports,bogus", old_, new_}, 64, "unknown --only key 'bogus'; known keys: imports, exports"},
      {{"--compare", "--fields", old_, new_}, 64, "cannot be used with"},
      {{"--compare", "-r", old_, new_}, 64, "cannot be used with"},
      {{"--ignore-build-noise", old_}, 64, "need --compare"},
      {{"--all-runs", old_}, 64, "need --compare"},
      {{"--compare", "--all-runs", "--json", old_, new_}, 64, "--all-runs is for the text"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.args.back());
    const ProcessResult result = RunCommand(each.args);
    EXPECT_EQ(result.exitStatus, each.status) << result.err;
    if (each.errorNames.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(each.errorNames), std::string::npos) << result.err;
    }
    if (each.status >= 2) {
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST_F(CompareCommand, TextGroupsByBlockThenSummarizesBytes) {
  const ProcessResult result = RunCommand({"--compare", "--only=optional_header", old_, new_});
  ASSERT_EQ(result.exitStatus, 1) << result.err;
  char place[80];
  // The place is Subsystem's file offset, 68 bytes into the optional header. Building the fixture
  // again gives the layout of old.dll, so the expected line follows the fixture if its headers
  // move.
  std::snprintf(place, sizeof place, "  0x%08llX        1  optional_header.subsystem\n",
                static_cast<unsigned long long>(RichFixture(Layout::Pe32Plus).build().optionalHeaderOffset + 68));
  // One changed byte gives two field lines, because checksum_computed is worked out from the
  // file's contents: raising one word by 1 raises the sum from 63327 to 63328. The byte summary
  // counts stored bytes only and so stays at 1.
  EXPECT_EQ(result.out, "--- " + old_ + "\n+++ " + new_ +
                            "\n"
                            "optional_header\n"
                            "  optional_header.subsystem: 0x2 -> 0x3  (WINDOWS_GUI -> WINDOWS_CUI)\n"
                            "  optional_header.checksum_computed: 63327 -> 63328\n"
                            "bytes: 1 differ in 1 run (old " +
                            std::to_string(std::filesystem::file_size(old_)) + " bytes, new " +
                            std::to_string(std::filesystem::file_size(new_)) + " bytes)\n" +
                            place);
}

TEST_F(CompareCommand, JsonHoldsTheSameDifferences) {
  const ProcessResult result = RunCommand({"--compare", "--json", "--only=optional_header", old_, new_});
  ASSERT_EQ(result.exitStatus, 1) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["schema"], "vantrel-compare/1");
  EXPECT_EQ(document["old"]["path"], old_);
  EXPECT_EQ(document["new"]["file_name"], "new.dll");
  EXPECT_EQ(document["new"]["sha256"].get<std::string>().size(), 64u);
  // Comparing parsed values leaves key order and spacing free, but not the set of keys: the
  // checksum entry must have no description, and the order of the two entries counts.
  const nlohmann::json expected = nlohmann::json::parse(R"([{"block": "optional_header",
      "old_path": "optional_header.subsystem", "new_path": "optional_header.subsystem", "kind": "changed",
      "old": "0x2", "new": "0x3", "description": "WINDOWS_GUI -> WINDOWS_CUI"},
      {"block": "optional_header", "old_path": "optional_header.checksum_computed",
      "new_path": "optional_header.checksum_computed", "kind": "changed", "old": "63327", "new": "63328"}])");
  EXPECT_EQ(document["differences"], expected);
  EXPECT_EQ(document["bytes"]["differing"], 1);
  // Only the subsystem is named for the run of bytes, since the computed checksum has no bytes of
  // its own there.
  EXPECT_EQ(document["bytes"]["runs"][0]["fields"], nlohmann::json::parse(R"(["optional_header.subsystem"])"));
}

// Two builds of one source, the second a moment later with a longer PDB path: nothing differs
// once build noise is left out, and a real change still shows.
TEST(CompareRebuilds, TwoBuildsOfOneSourceDoNotDiffer) {
  const std::string gcc = "/usr/bin/x86_64-w64-mingw32-gcc";
  if (::access(gcc.c_str(), X_OK) != 0) GTEST_SKIP() << "x86_64-w64-mingw32-gcc is missing";
  TempDir temp;
  // The lambda is called on the spot to turn the source text into the byte vector that is written.
  const std::string source = temp.write("lib.c", [] {
    const std::string text = "__declspec(dllexport) int twice(int x) { return 2 * x; }\n"
                             "__declspec(dllexport) int add(int a, int b) { return a + b; }\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }());
  ::mkdir(temp.file("one").c_str(), 0700);
  ::mkdir(temp.file("two").c_str(), 0700);
  ::mkdir(temp.file("three").c_str(), 0700);
  // The same output name; the first without a time stamp, the second with one, each with a PDB
  // path of its own length.
  const auto build = [&](const std::string& folder, const std::string& pdb, const std::string& stamp,
                         const std::string& define) {
    const std::string out = temp.file(folder + "/lib.dll");
    // A fixed image base keeps the linker from choosing one from a hash of the DLL's name, which
    // would add a difference unrelated to the source.
    std::vector<std::string> args = {gcc, "-O1", "-shared", "-o", out, source, "-Wl,--disable-auto-image-base",
                                     "-Wl," + stamp, "-Wl,--pdb=" + temp.file(folder + "/" + pdb)};
    // Left out when empty, because an empty string would still reach gcc as an argument of its
    // own.
    if (!define.empty()) args.push_back(define);
    const ProcessResult result = RunProcess(gcc, args);
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // lambda that returns a string.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return out;
  };
  const std::string one = build("one", "lib.pdb", "--no-insert-timestamp", "");
  const std::string two = build("two", "lib-built-again.pdb", "--insert-timestamp", "");

  // First the proof that the two builds do differ; without it the quiet comparison below could
  // pass on identical files.
  const ProcessResult noisy = RunCommand({"--compare", one, two});
  EXPECT_EQ(noisy.exitStatus, 1) << noisy.out;
  EXPECT_NE(noisy.out.find("pdb_path: lib.pdb -> lib-built-again.pdb"), std::string::npos) << noisy.out;

  const ProcessResult quiet = RunCommand({"--compare", "--ignore-build-noise", one, two});
  EXPECT_EQ(quiet.exitStatus, 0) << quiet.out;
  // With no difference left, the output is wholly empty: no file names and no byte summary,
  // although the files' bytes are not the same.
  EXPECT_EQ(quiet.out, "");

  // The macro renames add to sum and leaves the function's body alone, so the change shows in the
  // export names. Both names sort before twice, so each is element 0 of its table.
  const std::string changed = build("three", "lib.pdb", "--insert-timestamp", "-Dadd=sum");
  const ProcessResult real = RunCommand({"--compare", "--ignore-build-noise", "--only=exports", one, changed});
  EXPECT_EQ(real.exitStatus, 1) << real.out;
  // A renamed export appears as one line removed and one line added, not as an old value with an
  // arrow to the new one.
  EXPECT_NE(real.out.find("- export_details[0]  add"), std::string::npos) << real.out;
  EXPECT_NE(real.out.find("+ export_details[0]  sum"), std::string::npos) << real.out;
}

}  // namespace
}  // namespace vantrel::testing
