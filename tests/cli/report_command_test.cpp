// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pe_builder.h"
#include "recording_sink.h"
#include "rich_fixture.h"
#include "run_process.h"
#include "temp_dir.h"
#include "version.h"

namespace vantrel::testing {
namespace {

// What a cut fixture's failure says after its path on standard error: the block and the reason.
const std::string kCutReason =
    ": Analysis Error: sections: the 0x4 bytes at offset 0x1B4 lie past the end of the file at 0x1B4";

namespace fs = std::filesystem;

// Runs the built command as a child process on small PE images in a temporary folder and compares
// its exit status, standard output and standard error with what is due. The expected report is no
// stored text: Expected calls the library in this process and formats its lines as the command
// must, so a change in the library's wording moves both sides together. The fixture writes one
// whole and one cut image before each test, and Run starts the command on them. Environment sets
// or unsets NO_COLOR where the caller's own setting could decide the colour.
const std::string kBinary = VANTREL_REPORT_BINARY;

// The report as the library gives it, written the way the command must write it: each line and a
// line feed, coloured with 24-bit escapes when asked.
std::string Expected(const std::vector<std::uint8_t>& bytes, const std::string& path,
                     const std::string& title, bool colored) {
  const Analysis a = Analyze(bytes, path, title);
  std::string out;
  for (const RecordedLine& line : a.sink.lines) {
    if (colored) {
      // A line of a colour not named here gets the last escape, so the chain has an answer for
      // every line.
      out += line.color == ReportColor::clGreen       ? "\x1b[38;2;0;128;0m"
             : line.color == ReportColor::clHighlight ? "\x1b[38;2;0;120;215m"
             : line.color == ReportColor::clWarning   ? "\x1b[38;2;255;140;0m"
                                                      : "\x1b[38;2;191;205;219m";
    }
    out += line.text;
    // The reset comes before the line feed, so an empty line becomes colour, reset, line feed, and
    // each line holds exactly two escapes; the count in ControlCharactersAreEscapedForATerminal
    // relies on that.
    if (colored) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

// Added entries have the form NAME=value, removed ones are bare names.
ProcessOptions Environment(std::vector<std::string> added, std::vector<std::string> removed) {
  ProcessOptions options;
  options.extraEnvironment = std::move(added);
  options.unsetEnvironment = std::move(removed);
  return options;
}

class ReportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    rich_ = RichFixture(Layout::Pe32).build();
    cut_ = rich_;
    // Keeps one 40-byte section header and 20 bytes of the slot after it. Only the bytes shrink:
    // the other members of cut_ still describe the whole image.
    cut_.bytes.resize(rich_.sectionTableOffset + 60);
    richPath_ = Write("rich32.dll", rich_.bytes);
    cutPath_ = Write("cut.dll", cut_.bytes);
  }
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return temp_.write(name, bytes);
  }

  // The arguments are taken by value because the program's own name is inserted in front, and the
  // case tables that pass them are const.
  static ProcessResult Run(std::vector<std::string> args, const ProcessOptions& options = {}) {
    args.insert(args.begin(), kBinary);
    return RunProcess(kBinary, args, options);
  }

  TempDir temp_;
  // Must stay below temp_: members are initialised in the order of their declaration, and this one
  // reads temp_.
  fs::path dir_ = temp_.path();
  PeImage rich_;
  PeImage cut_;
  std::string richPath_;
  std::string cutPath_;
};

TEST_F(ReportCommand, ReportIsTheLibrarysLinesUnchanged) {
  PeBuilder builder = RichFixture(Layout::Pe32Plus);
  builder.section("\xE4\xFF\r%s", 0x40000040, {1});  // bytes that no encoding step may touch
  const PeImage image = builder.build();
  // The path is as awkward as the section name: 0xE9 before a space is not valid UTF-8, and %n
  // would be consumed if the path were ever used as a printf format.
  const std::string path = Write("odd \xE9 name%n.dll", image.bytes);
  const ProcessResult r = Run({path});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Expected(image.bytes, path, "odd \xE9 name%n.dll", false));
}

TEST_F(ReportCommand, PathAsGivenAndItsLastComponentAsTitle) {
  fs::create_directories(dir_ / "sub");
  Write("sub/x.dll", rich_.bytes);
  // The folder and the binary are passed as $1 and $2, so neither needs quoting inside the script;
  // the second "sh" only fills $0. Since the shell changes folder first, kBinary has to be an
  // absolute path. The doubled slash must survive in the reported path, while the title is only
  // what follows it.
  const ProcessResult r =
      RunProcess("/bin/sh", {"sh", "-c", "cd \"$1\" && exec \"$2\" sub//x.dll", "sh",
                             dir_.string(), kBinary});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, Expected(rich_.bytes, "sub//x.dll", "x.dll", false));
}

TEST_F(ReportCommand, StandardInputIsReadWholeAsOneFile) {
  const auto fromStandardInput = [&](const std::string& input, std::vector<std::string> args) {
    std::vector<std::string> shell{"sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", input, kBinary};
    shell.insert(shell.end(), args.begin(), args.end());
    return RunProcess("/bin/sh", shell);
  };
  const ProcessResult text = fromStandardInput(richPath_, {"-"});
  EXPECT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_EQ(text.out, Expected(rich_.bytes, "(standard input)", "(standard input)", false));
  const ProcessResult json = fromStandardInput(richPath_, {"--json", "-"});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\"schema\":\"vantrel/1\",\"path\":\"(standard input)\",")) << json.out.substr(0, 80);
  const ProcessResult at = fromStandardInput(cutPath_, {"--at", "0x84", "-"});
  EXPECT_NE(at.out.find("file_header.machine"), std::string::npos) << at.out;
  EXPECT_EQ(fromStandardInput(cutPath_, {"-"}).exitStatus, 1) << "a cut file ends its analysis in an error";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-", "-"}, {"--strings", "-"}, {"--compare", "-", richPath_}}) {
    const ProcessResult refused = fromStandardInput(richPath_, args);
    EXPECT_EQ(refused.exitStatus, 64) << args[0] << " " << args[1];
    EXPECT_TRUE(refused.err.starts_with("vantrel-report: - (standard input) ")) << refused.err;
  }
}

TEST_F(ReportCommand, ExitStatusAndMessages) {
  const std::string missing = (dir_ / "missing.dll").string();
  const std::string text = Write("notes.txt", {'h', 'i', '\n'});
  const std::string empty = Write("empty.dll", {});
  const std::string noPe = "NO PE File\n\n";
  const std::string richReport = Expected(rich_.bytes, richPath_, "rich32.dll", false);
  const std::string cutReport = Expected(cut_.bytes, cutPath_, "cut.dll", false);
  const std::string help = Run({"--help"}).out;
  ASSERT_TRUE(help.starts_with("usage: vantrel-report ")) << help;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errStart;  // standard error must begin with this ("" : must be empty)
  };
  const Case cases[] = {
      {"a PE file", {richPath_}, 0, richReport, ""},
      {"not a PE file", {text}, 0, noPe, ""},
      {"an empty file", {empty}, 0, noPe, ""},
      {"a cut PE file", {cutPath_}, 1, cutReport,
       "vantrel-report: " + cutPath_ + kCutReason + "\n"},
      {"a missing file", {missing}, 2, "", "vantrel-report: " + missing + ": Read File Error"},
      {"a folder", {dir_.string()}, 2, "",
       "vantrel-report: " + dir_.string() + ": Read File Error"},
      {"files in order, one unreadable", {richPath_, missing, text}, 2, richReport + noPe,
       "vantrel-report: " + missing + ": Read File Error"},
      {"files in order, one cut", {cutPath_, text}, 1, cutReport + noPe,
       "vantrel-report: " + cutPath_ + kCutReason + "\n"},
      {"--color=never", {"--color=never", text}, 0, noPe, ""},
      {"--version", {"--version"}, 0, "vantrel-report " + std::string(kVersion) + "\n", ""},
      {"-h", {"-h"}, 0, help, ""},
      {"-h after a file", {richPath_, "-h"}, 0, help, ""},
      {"-h after --, a file", {"--", "-h"}, 2, "", "vantrel-report: -h: Read File Error"},
      {"no file", {}, 64, "", "vantrel-report"},
      {"unknown option", {"--bogus", richPath_}, 64, "", "vantrel-report"},
      {"unknown colour mode", {"--color=sometimes", richPath_}, 64, "", "vantrel-report"},
      // An option that does nothing in its mode is refused, not ignored.
      {"--relocations without --all or --json", {"--relocations", richPath_}, 64, "",
       "vantrel-report: --relocations needs --all or --json"},
      {"--strings with --all", {"--strings", "--all", richPath_}, 64, "",
       "vantrel-report: --strings cannot be used with --all"},
      {"--strings with --no-whole-file", {"--strings", "--no-whole-file", richPath_}, 64, "",
       "vantrel-report: --strings cannot be used with --no-whole-file"},
      {"--disassemble with --relocations", {"--disassemble", "entry", "--relocations", richPath_}, 64, "",
       "vantrel-report: --disassemble cannot be used with --relocations"},
      {"a CA file that cannot be read", {"--ca-file", missing, richPath_}, 2, "",
       "vantrel-report: CA file '" + missing + "' cannot be read: No such file"},
      {"a CA file that is not PEM", {"--ca-file=" + text, richPath_}, 64, "",
       "vantrel-report: CA file '" + text + "' holds no PEM certificate"},
      {"--crl-file without roots", {"--crl-file", text, richPath_}, 64, "", "vantrel-report: --crl-file"},
      {"--trust-time that is no time", {"--ca-file", text, "--trust-time", "tomorrow", richPath_}, 64, "",
       "vantrel-report: invalid --trust-time 'tomorrow'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.errStart.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
      EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    }
  }
}

// Help that was asked for is a result, with status 0; the usage errors in ExitStatusAndMessages go
// to standard error with 64.
TEST_F(ReportCommand, HelpGoesToStandardOutput) {
  const ProcessResult r = Run({"--help"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.out.find("--color="), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(ReportCommand, ReadErrorGivesTheSystemsReasonOnOneLine) {
  const std::string missing = (dir_ / "missing.dll").string();
  const ProcessResult r = Run({missing});
  const std::string start = "vantrel-report: " + missing + ": Read File Error";
  ASSERT_TRUE(r.err.starts_with(start)) << r.err;
  const std::string reason = r.err.substr(start.size());
  EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << r.err;
  // The first line feed must be the last character. For an empty reason both sides would be npos
  // and agree, which the check before this one rules out.
  EXPECT_EQ(reason.find('\n'), reason.size() - 1) << r.err;
}

TEST_F(ReportCommand, ColourEscapesOnEveryLine) {
  const std::string colored = Expected(rich_.bytes, richPath_, "rich32.dll", true);
  ASSERT_NE(colored.find("\x1b[38;2;0;128;0m\x1b[0m\n"), std::string::npos);  // a blank line
  const std::string plain = Expected(rich_.bytes, richPath_, "rich32.dll", false);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ProcessOptions options;
    std::string out;
  };
  const Case cases[] = {
      {"always", {"--color=always", richPath_}, {}, colored},
      {"always, despite NO_COLOR", {"--color=always", richPath_}, Environment({"NO_COLOR=1"}, {}),
       colored},
      {"--color alone is always", {"--color", richPath_}, {}, colored},
      {"auto into a file or pipe", {richPath_}, Environment({}, {"NO_COLOR"}), plain},
      {"explicit auto into a pipe", {"--color=auto", richPath_}, Environment({}, {"NO_COLOR"}), plain},
      {"never", {"--color=never", richPath_}, {}, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Run(c.args, c.options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, c.out);
  }

  // The failure path's blank line is coloured too; the message stays plain on standard error.
  const ProcessResult cut = Run({"--color=always", cutPath_});
  EXPECT_EQ(cut.exitStatus, 1);
  EXPECT_TRUE(cut.out.ends_with("\x1b[0m\n\x1b[38;2;0;128;0m\x1b[0m\n")) << cut.out;
  EXPECT_EQ(cut.err, "vantrel-report: " + cutPath_ + kCutReason + "\n");
}

TEST_F(ReportCommand, AutoColoursATerminalUnlessNoColor) {
  ProcessOptions terminal = Environment({}, {"NO_COLOR"});
  terminal.stdoutIsTerminal = true;
  const ProcessResult r = Run({richPath_}, terminal);
  EXPECT_EQ(r.exitStatus, 0);
  // Only a beginning is compared, short of the first line end, because a terminal turns each line
  // feed into \r\n and the whole would not equal Expected.
  EXPECT_TRUE(r.out.starts_with("\x1b[38;2;0;120;215mFull Path : " + richPath_ + "\x1b[0m"))
      << r.out.substr(0, 200);

  // NO_COLOR is still in the list of names to unset, so this run relies on the added value
  // prevailing over the removal.
  terminal.extraEnvironment = {"NO_COLOR=1"};
  const ProcessResult plain = Run({richPath_}, terminal);
  EXPECT_EQ(plain.exitStatus, 0);
  EXPECT_TRUE(plain.out.starts_with("Full Path : " + richPath_)) << plain.out.substr(0, 200);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
}

// Control characters in names and paths would be obeyed by a terminal; there, or with colour forced
// for a pager, they are shown as escapes. Into a pipe the bytes stay as they are.
TEST_F(ReportCommand, ControlCharactersAreEscapedForATerminal) {
  ExportTable table;
  table.named("title\x1B]0;X\x07 clear\x1B[2J hidden\rshown \xE2\x82\xAC", 0x1000);
  const std::vector<std::uint8_t> bytes = PeBuilder(Layout::Pe32).exports(table).build().bytes;
  const std::string path = Write("names.dll", bytes);
  const std::string cutPath = Write("cut\x1B[2J.dll", cut_.bytes);
  const std::string escapedName = "title\\x1B]0;X\\x07 clear\\x1B[2J hidden\\x0Dshown \xE2\x82\xAC";

  const ProcessResult colored = Run({"--color=always", path, cutPath});
  EXPECT_EQ(colored.exitStatus, 1);
  EXPECT_NE(colored.out.find(escapedName), std::string::npos) << colored.out;
  EXPECT_NE(colored.out.find("Full Path : " + dir_.string() + "/cut\\x1B[2J.dll"), std::string::npos);
  EXPECT_EQ(colored.out.find_first_of("\a\r"), std::string::npos);
  // The only escapes left are the colours', two per line.
  EXPECT_EQ(std::count(colored.out.begin(), colored.out.end(), '\x1B'),
            2 * std::count(colored.out.begin(), colored.out.end(), '\n'));
  EXPECT_EQ(colored.err, "vantrel-report: " + dir_.string() + "/cut\\x1B[2J.dll" + kCutReason + "\n");

  const ProcessResult plain = Run({path, cutPath});
  EXPECT_EQ(plain.exitStatus, 1);
  EXPECT_EQ(plain.out, Expected(bytes, path, "names.dll", false) +
                           Expected(cut_.bytes, cutPath, "cut\x1B[2J.dll", false));
  EXPECT_EQ(plain.err, "vantrel-report: " + cutPath + kCutReason + "\n");

  // A terminal without colour is still a terminal.
  ProcessOptions terminal = Environment({"NO_COLOR=1"}, {});
  terminal.stdoutIsTerminal = true;
  const ProcessResult uncolored = Run({path}, terminal);
  EXPECT_EQ(uncolored.exitStatus, 0);
  EXPECT_NE(uncolored.out.find(escapedName), std::string::npos) << uncolored.out;
  EXPECT_EQ(uncolored.out.find_first_of("\x1B\a"), std::string::npos);
}

// A reader that stops early (head) closes the pipe; the command must stop quietly.
TEST_F(ReportCommand, ClosedPipeEndsQuietly) {
  ExportTable table;
  // The names alone come to 248,890 characters, and the file is given twice below, so the command
  // still has much to write when head leaves after one line.
  for (int i = 0; i < 20000; ++i) table.named("Function" + std::to_string(i), 0x1000 + i);
  const std::string big =
      Write("big.dll", PeBuilder(Layout::Pe32).exports(table, ".edata").build().bytes);
  const std::string statusFile = (dir_ / "status").string();
  // Needs bash for PIPESTATUS: the pipeline's own status is that of head, so the command's is
  // saved to a file at once. The exit status checked next is therefore the script's, not the
  // command's.
  const ProcessResult r = RunProcess(
      "/bin/bash", {"bash", "-c", "\"$1\" \"$2\" \"$2\" | head -1; echo ${PIPESTATUS[0]} > \"$3\"",
                    "bash", kBinary, big, statusFile});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "Full Path : " + big + "\n");
  EXPECT_EQ(r.err, "");
  std::string status;
  std::getline(std::ifstream(statusFile), status);
  RecordProperty("writer_exit_status", status);  // not fixed by the command's contract
  // A shell reports death by signal N as 128 + N, so SIGPIPE, number 13, would show as 141. If the
  // script wrote no status, stoi throws and the test fails.
  EXPECT_LT(std::stoi(status), 128) << "ended by a signal";
}

}  // namespace
}  // namespace vantrel::testing
