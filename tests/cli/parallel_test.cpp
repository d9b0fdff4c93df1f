// SPDX-License-Identifier: Apache-2.0
// vantrel-report -j N: files analysed at the same time, their output written in their order. Both
// streams, alone and merged, carry exactly the bytes of -j 1.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "rich_fixture.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

// Runs the same list of files with one job and with several and demands identical bytes on each
// stream, alone and merged. The fixture mixes files that succeed, fail in analysis or cannot be
// read, so that reports and messages have to interleave in file order. Larger generated images
// fill the pipe and the buffers, which brings in waiting, a reader that leaves early and a failing
// write. The serial run is the reference for the comparisons.
class Parallel : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::uint8_t> rich = RichFixture(Layout::Pe32Plus).build().bytes;
    std::vector<std::uint8_t> cut = RichFixture(Layout::Pe32).build().bytes;
    cut.resize(cut.size() * 2 / 3);
    rich_ = temp_.write("rich.dll", rich);
    cut_ = temp_.write("cut.dll", cut);
    text_ = temp_.write("text.txt", {'h', 'i'});
    missing_ = temp_.file("missing.dll");
    // Eight rounds of five paths make 40 arguments, more than any job count used here, with short
    // and long work side by side. The last path of each round is the temporary folder itself.
    for (int i = 0; i < 8; ++i) files_.insert(files_.end(), {rich_, cut_, text_, missing_, temp_.path()});
  }

  // The output of -j 1 and of more jobs, each stream alone and both merged.
  static void ExpectSameOutput(const std::vector<std::string>& options, const std::vector<std::string>& files) {
    std::vector<std::string> one = options;
    one.insert(one.end(), {"-j", "1"});
    one.insert(one.end(), files.begin(), files.end());
    const ProcessResult serial = RunCommand(one);
    const ProcessResult merged = RunCommandMerged(one);
    // These checks make sure that the reference holds both kinds of message; equality of two empty
    // error streams would prove nothing.
    EXPECT_EQ(serial.exitStatus, 2);
    EXPECT_NE(serial.err.find("Analysis Error"), std::string::npos);
    EXPECT_NE(serial.err.find("Read File Error"), std::string::npos);
    // The two spellings of the option are covered along with two job counts.
    for (const char* jobs : {"-j4", "--jobs=3"}) {
      SCOPED_TRACE(jobs);
      std::vector<std::string> many = options;
      many.push_back(jobs);
      many.insert(many.end(), files.begin(), files.end());
      const ProcessResult r = RunCommand(many);
      EXPECT_EQ(r.exitStatus, serial.exitStatus);
      // Compared inside EXPECT_TRUE so that a failure does not print both outputs in full.
      EXPECT_TRUE(r.out == serial.out) << "standard output differs";
      EXPECT_EQ(r.err, serial.err);
      // Equal streams on their own do not show where a message falls between reports; the merged
      // run does.
      EXPECT_TRUE(RunCommandMerged(many).out == merged.out) << "the merged streams differ";
    }
  }

  TempDir temp_;
  std::string rich_, cut_, text_, missing_;
  std::vector<std::string> files_;
};

TEST_F(Parallel, OutputIsTheSameWhateverTheNumberOfJobs) {
  for (const char* mode : {"--color=never", "--color=always", "--json"}) {
    SCOPED_TRACE(mode);
    ExpectSameOutput({mode}, files_);
  }
}

// Reports of 11 MB behind a first file whose reader pauses: the files after it buffer past the
// limit of what may wait, and the last of them waits for its turn.
TEST_F(Parallel, LargeReportsWaitForTheirTurn) {
  // 20,000 names at 549 characters each make about 11 million characters per report, and the list
  // below holds the file five times.
  const std::string wide = temp_.write("wide.dll", WideExports(20'000));
  const std::vector<std::string> files{wide, cut_, wide, missing_, wide, wide, wide, rich_};
  std::vector<std::string> serial{"--color=never", "-j1"};
  serial.insert(serial.end(), files.begin(), files.end());
  const ProcessResult expected = RunCommandMerged(serial);
  EXPECT_EQ(expected.exitStatus, 2);

  std::vector<std::string> parallel{"--color=never", "-j4"};
  parallel.insert(parallel.end(), files.begin(), files.end());
  std::string out;
  ProcessOptions slowReader;
  slowReader.onOutput = [&out](std::string_view piece) {
    // The text is empty only before the first piece is appended, so the reader pauses once. During
    // that half second the pipe is not drained, and the first file's output cannot all get
    // through.
    if (out.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out.append(piece);
  };
  const ProcessResult r = RunCommandMerged(parallel, slowReader);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_TRUE(out == expected.out) << "the merged streams differ";
}

TEST_F(Parallel, ExitStatusIsTheHighestOfTheFiles) {
  struct Case {
    std::vector<std::string> files;
    int status;
  };
  // The unreadable file gives 2 both before and after the broken one, so neither the first nor the
  // last status decides. A file that is not PE counts as 0.
  const Case cases[] = {
      {{rich_, text_, rich_}, 0},
      {{cut_, rich_, text_}, 1},
      {{missing_, cut_, rich_}, 2},
      {{rich_, cut_, missing_}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-j", "3"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(RunCommand(args).exitStatus, c.status);
  }
}

// A reader that stops early ends the command quietly; a write that fails ends it with a message.
TEST_F(Parallel, ClosedPipeAndWriteErrors) {
  const std::string wide = temp_.write("wide.dll", WideExports(20'000));
  for (const char* jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    const std::string statusFile = temp_.file("status");
    // PIPESTATUS needs bash. The pipeline's own status is that of head, so the command's status
    // goes through a file. The script takes the file's name from its first argument and shifts it
    // away, and the rest go to the command.
    const ProcessResult closed = RunProcess(
        "/bin/bash", {"bash", "-c", "status=$1; shift; \"$0\" \"$@\" | head -c 10; echo ${PIPESTATUS[0]} > \"$status\"", kReportBinary,
                      statusFile, jobs, "--color=never", wide, cut_, missing_, wide, wide});
    // Exactly the 10 characters that head lets through.
    EXPECT_EQ(closed.out, "Full Path ");
    EXPECT_EQ(closed.err, "");
    std::string status;
    std::getline(std::ifstream(statusFile), status);
    // Death by SIGPIPE would show as 141 (128 + 13). It is also not the 2 that the absent file
    // further down the list would give.
    EXPECT_EQ(status, "0");

    // Writes to /dev/full fail with "No space left on device". exec replaces the shell, so the
    // status checked is the command's own.
    const ProcessResult full = RunProcess(
        "/bin/sh", {"sh", "-c", "exec \"$0\" \"$@\" > /dev/full", kReportBinary, jobs, rich_, wide});
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_EQ(full.err, "vantrel-report: write error: No space left on device\n");
  }
}

TEST_F(Parallel, JobsMustBeAPositiveNumber) {
  // Covers zero, a negative number, text, digits followed by a letter, an empty value, and the
  // option at the end with no value after it.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-j", "0", rich_}, {"-j", "x", rich_}, {"-j4x", rich_}, {"--jobs=", rich_}, {"--jobs=-1", rich_},
           {rich_, "-j"}}) {
    const ProcessResult r = RunCommand(args);
    EXPECT_EQ(r.exitStatus, 64) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("vantrel-report: ")) << r.err;
  }
}

}  // namespace
}  // namespace vantrel::testing
