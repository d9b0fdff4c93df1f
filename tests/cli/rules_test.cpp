// SPDX-License-Identifier: Apache-2.0
// vantrel-report --yara: the matches against yara's own, each named by the field --at names, the
// text block, the exit statuses of bad rules, a timeout, a folder of rules and thousands of rules.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "command.h"
#include "pe_builder.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

const std::string kRules = std::string(VANTREL_TEST_RULES_DIR) + "/corpus.yar";
const std::string kSlowRules = std::string(VANTREL_TEST_RULES_DIR) + "/slow.yar";

std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

bool HaveYara() { return ::access("/usr/bin/yara", X_OK) == 0; }

// A DLL with imports, exports and a section of text that the rule set finds: a wide string, a run
// for the jump, bytes that need escaping.
PeImage Fixture(Layout layout) {
  std::vector<std::uint8_t> data(0x200, 0x90);
  const std::u16string wide = u"Vantrel wide";
  for (std::size_t i = 0; i < wide.size(); ++i) {
    data[0x20 + 2 * i] = static_cast<std::uint8_t>(wide[i]);
    data[0x21 + 2 * i] = 0;
  }
  const std::string gap = "Va..ntrel";
  std::copy(gap.begin(), gap.end(), data.begin() + 0x60);
  const std::uint8_t escaped[] = {0x5C, 0x00, 0xFF, 0x41};
  std::copy(std::begin(escaped), std::end(escaped), data.begin() + 0x80);
  ExportTable table;
  table.named("AlphaFunction", 0x1000).named("BetaFunction", 0x1010);
  return PeBuilder(layout)
      .section({.name = ".text", .characteristics = 0x60000020, .data = data})
      .imports({{.name = "KERNEL32.dll",
                 .functions = {ImportFunction::Named("CreateFileW", 1), ImportFunction::Named("GetProcAddress", 2)}}})
      .exports(table)
      .build();
}

using MatchKey = std::tuple<std::string, std::string, std::uint64_t>;  // rule, identifier, offset

// yara -s: "rule path" lines, each followed by its "0xOFFSET:$id: data" lines.
std::set<MatchKey> YaraMatches(const std::string& rules, const std::string& file) {
  const ProcessResult result = RunProcess("/usr/bin/yara", {"yara", "-s", rules, file});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::set<MatchKey> matches;
  std::string rule;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("0x")) {
      rule = line.substr(0, line.find(' '));
      matches.insert({rule, "", 0});
      continue;
    }
    const std::size_t colon = line.find(':');
    const std::size_t second = line.find(':', colon + 1);
    matches.insert({rule, line.substr(colon + 1, second - colon - 1), std::stoull(line.substr(0, colon), nullptr, 16)});
  }
  return matches;
}

std::set<MatchKey> OurMatches(const nlohmann::json& yara) {
  std::set<MatchKey> matches;
  for (const nlohmann::json& match : yara.at("matches")) {
    matches.insert({match.at("rule"), "", 0});
    for (const nlohmann::json& each : match.at("strings"))
      matches.insert({match.at("rule"), each.at("identifier"), each.at("offset").get<std::uint64_t>()});
  }
  return matches;
}

// The innermost field --at names for the offset: its last line; none when nothing covers it.
std::string InnermostAt(const std::string& file, std::uint64_t offset) {
  const ProcessResult at = RunCommand({"--json", "--at", std::to_string(offset), file});
  const std::vector<nlohmann::json> fields = JsonLines(at.out);
  return fields.empty() ? std::string() : fields.back().at("field").get<std::string>();
}

class Rules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new TempDir();
    pe32_ = Fixture(Layout::Pe32);
    pe32Path_ = temp_->write("fixture32.dll", pe32_.bytes);
    pe64Path_ = temp_->write("fixture64.dll", Fixture(Layout::Pe32Plus).bytes);
  }
  static void TearDownTestSuite() { delete temp_; }

  static TempDir* temp_;
  static PeImage pe32_;
  static std::string pe32Path_;
  static std::string pe64Path_;
};

TempDir* Rules::temp_ = nullptr;
PeImage Rules::pe32_;
std::string Rules::pe32Path_;
std::string Rules::pe64Path_;

TEST_F(Rules, MatchesEqualYarasAndEachFieldIsTheOneAtNames) {
  if (!HaveYara()) GTEST_SKIP() << "yara is not installed";
  std::vector<std::string> files{pe32Path_, pe64Path_};
  for (const char* real : {"/usr/x86_64-w64-mingw32/lib/zlib1.dll", "/usr/i686-w64-mingw32/lib/zlib1.dll",
                           "/usr/x86_64-w64-mingw32/bin/libgcrypt-20.dll"}) {
    if (::access(real, R_OK) == 0) files.emplace_back(real);
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const ProcessResult result = RunCommand({"--json", "--yara", kRules, file});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    const nlohmann::json& yara = document.at("yara");
    EXPECT_EQ(OurMatches(yara), YaraMatches(kRules, file));
    EXPECT_FALSE(yara.contains("errors"));
    // A sample of the matches (every match of the fixtures) against --at.
    unsigned checked = 0;
    for (const nlohmann::json& match : yara.at("matches")) {
      EXPECT_EQ(match.at("namespace"), "corpus.yar");
      for (const nlohmann::json& each : match.at("strings")) {
        if (checked++ == 12) break;
        const std::uint64_t offset = each.at("offset");
        EXPECT_EQ(each.value("field", std::string()), InnermostAt(file, offset)) << each.dump();
      }
    }
  }
}

TEST_F(Rules, JsonNamesTheMatchesPlaceAndData) {
  const ProcessResult result = RunCommand({"--json", "--yara", kRules, pe32Path_});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  // The rules' object comes before the status, which stays last.
  EXPECT_LT(result.out.find("\"yara\":"), result.out.find("\"status\":"));
  std::map<std::string, nlohmann::json> byRule;
  for (const nlohmann::json& match : document.at("yara").at("matches")) byRule[match.at("rule")] = match;

  const nlohmann::json& header = byRule.at("dos_signature");
  EXPECT_EQ(header.at("tags"), nlohmann::json::array({"header"}));
  EXPECT_EQ(header.at("meta"), nlohmann::json::parse(R"([{"key":"purpose","value":"the first two bytes"},
      {"key":"weight","value":2},{"key":"weight","value":3},{"key":"strict","value":true}])"));
  EXPECT_EQ(header.at("strings"), nlohmann::json::array());

  const nlohmann::json& import = byRule.at("kernel32_import").at("strings").at(0);
  EXPECT_EQ(import.at("data"), "KERNEL32.dll");
  EXPECT_EQ(import.at("field"), "import_details[0].library_name");
  EXPECT_EQ(import.at("section"), ".idata");
  EXPECT_EQ(import.at("rva"), pe32_.imports.at(0).nameRva);

  // Bytes that only the section's digests cover (their place is the section's raw data), as
  // --at names them: the section and its RVA; data escaped.
  const nlohmann::json& slash = byRule.at("escaped_bytes").at("strings").at(0);
  EXPECT_EQ(slash.at("data"), "\\x5C\\x00\\xFFA");
  EXPECT_EQ(slash.at("field"), "sections[0].sha256");
  EXPECT_EQ(slash.at("section"), ".text");
  EXPECT_EQ(slash.at("offset").get<std::uint64_t>(), pe32_.sections.at(0).pointerToRawData + 0x80u);
  EXPECT_EQ(slash.at("rva").get<std::uint32_t>(), pe32_.sections.at(0).virtualAddress + 0x80u);

  // A match over several fields lists them: from the PE signature to the number of sections.
  const nlohmann::json& signature = byRule.at("hex_with_wildcards_and_jumps").at("strings").at(0);
  EXPECT_EQ(signature.at("offset"), pe32_.lfanew);
  ASSERT_TRUE(signature.contains("fields")) << signature.dump();
  EXPECT_EQ(signature.at("fields"),
            nlohmann::json::array({"file_header.machine", "file_header.number_of_sections", "pe_signature"}));
  EXPECT_FALSE(signature.contains("section"));
}

TEST_F(Rules, TextEndsTheReportWithALinePerMatch) {
  const ProcessResult plain = RunCommand({pe32Path_});
  const ProcessResult result = RunCommand({"--yara", kRules, pe32Path_});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // The report itself stays as it is; the block follows it.
  ASSERT_TRUE(result.out.starts_with(plain.out));
  const std::vector<std::string_view> block = Lines(std::string_view(result.out).substr(plain.out.size()));
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block.front(), "[ YARA Matches ]");
  char expected[160];
  std::snprintf(expected, sizeof expected, "escaped_bytes  $slash  0x%08X       4  -  \\x5C\\x00\\xFFA",
                pe32_.sections.at(0).pointerToRawData + 0x80u);
  EXPECT_NE(std::find(block.begin(), block.end(), std::string_view(expected)), block.end()) << result.out;
  EXPECT_NE(std::find(block.begin(), block.end(), "dos_signature"), block.end());
}

TEST_F(Rules, OnlyPeFilesAreScannedAndMatchesOnlyKeepsTheMatchingOnes) {
  TempDir tree;
  const std::string plainPe = tree.write("a-plain.dll", PeBuilder(Layout::Pe32Plus).build().bytes);
  tree.write("b-fixture.dll", Fixture(Layout::Pe32).bytes);
  const std::string text = tree.write("c-text.txt", std::vector<std::uint8_t>{'M', 'Z', 'x'});
  std::vector<std::uint8_t> cut = Fixture(Layout::Pe32).bytes;
  cut.resize(pe32_.sectionTableOffset + 8);  // the section table ends in its first header
  const std::string cutPath = tree.write("d-cut.dll", cut);
  WriteText(tree.file("kernel.yar"), "rule kernel { strings: $k = \"KERNEL32\" condition: $k }\n"
                                     "rule cut_short { condition: filesize == " + std::to_string(cut.size()) + " }\n");

  const ProcessResult all = RunCommand({"--json", "--yara", tree.file("kernel.yar"), plainPe, text, cutPath});
  EXPECT_EQ(all.exitStatus, 1) << all.err;  // the cut file's analysis error
  const std::vector<nlohmann::json> documents = JsonLines(all.out);
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents[0].at("yara"), nlohmann::json::parse(R"({"matches":[]})"));
  EXPECT_EQ(documents[1].at("status"), "not_pe");
  EXPECT_FALSE(documents[1].contains("yara"));
  EXPECT_EQ(documents[2].at("status"), "analysis_error");
  EXPECT_EQ(documents[2].at("yara").at("matches").at(0).at("rule"), "cut_short");

  const ProcessResult only = RunCommand({"--json", "-r", "--matches-only", "--yara", tree.file("kernel.yar"), tree.path()});
  const std::vector<nlohmann::json> matching = JsonLines(only.out);
  ASSERT_EQ(matching.size(), 2u) << only.out;
  EXPECT_EQ(matching[0].at("file_name"), "b-fixture.dll");
  EXPECT_EQ(matching[1].at("file_name"), "d-cut.dll");
}

TEST_F(Rules, BadRulesEndTheRunBeforeAnyFileIsRead) {
  TempDir dir;
  WriteText(dir.file("syntax.yar"), "rule ok { condition: true }\nrule broken {\n  condition:\n    true and\n}\n");
  WriteText(dir.file("undefined.yar"), "rule odd { strings: $a = \"x\" condition: $b }\n");
  WriteText(dir.file("warned.yar"), "rule slowish { strings: $a = { 00 ?? } condition: $a }\n");
  WriteText(dir.file("notes.txt"), "not rules");
  const std::string missing = dir.file("none.dll");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> messages;
  } cases[] = {
      {{"--yara", dir.file("syntax.yar"), missing}, 64, {dir.file("syntax.yar") + ":5: syntax error"}},
      // Every file of a folder is checked, so each error is told at once.
      {{"--yara", dir.path(), missing},
       64,
       {dir.file("syntax.yar") + ":5: syntax error", dir.file("undefined.yar") + ":1: undefined string \"$b\""}},
      {{"--yara", dir.file("absent.yar"), missing}, 2, {dir.file("absent.yar") + ": No such file or directory"}},
      {{"--yara-compiled", dir.file("notes.txt"), missing}, 64, {dir.file("notes.txt") + ": not rules compiled by libyara"}},
      {{"--yara-compiled", dir.file("absent.yarc"), missing}, 2, {"absent.yarc: No such file or directory"}},
      {{"--yara-timeout", "0", "--yara", dir.file("warned.yar"), missing}, 64, {"invalid timeout '0'"}},
      {{"--yara-define", "novalue", "--yara", dir.file("warned.yar"), missing}, 64, {"--yara-define needs NAME=VALUE"}},
      {{"--matches-only", missing}, 64, {"need --yara"}},
      {{"--yara", dir.file("warned.yar"), "--at", "0", missing}, 64, {"--yara cannot be used with"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.args.at(1));
    const ProcessResult result = RunCommand(each.args);
    EXPECT_EQ(result.exitStatus, each.status) << result.err;
    for (const std::string& message : each.messages) EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Read File Error"), std::string::npos) << result.err;
  }
  // A warning is told, and the run goes on.
  const ProcessResult warned = RunCommand({"--json", "--yara", dir.file("warned.yar"), pe32Path_});
  EXPECT_EQ(warned.exitStatus, 0) << warned.err;
  EXPECT_NE(warned.err.find("warning: " + dir.file("warned.yar") + ":1: "), std::string::npos) << warned.err;
}

TEST_F(Rules, AFolderGivesEachFileItsNamespaceAndDefinesReachTheRules) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  WriteText(dir.file("sub/inner.yara"), "rule inner { condition: uint16(0) == 0x5A4D }\n");
  WriteText(dir.file("outer.yar"),
            "rule externals { condition: level == 5 and name == \"abc\" and flag and ratio > 1.0 }\n");
  WriteText(dir.file("ignored.txt"), "rule never { condition: true }\n");
  WriteText(dir.file("talk.yar"), "import \"console\"\nrule talk { condition: console.log(\"said \\x01\\\\\") }\n");
  const ProcessResult result = RunCommand({"--json", "--yara", dir.path(), "--yara-define", "level=5",
                                           "--yara-define=name=abc", "--yara-define", "flag=true",
                                           "--yara-define", "ratio=1.5", pe32Path_});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::set<std::pair<std::string, std::string>> found;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  for (const nlohmann::json& match : document.at("yara").at("matches")) found.insert({match.at("namespace").get<std::string>(), match.at("rule").get<std::string>()});
  EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{
                       {"outer.yar", "externals"}, {"sub/inner.yara", "inner"}, {"talk.yar", "talk"}}));
  // What the rules print comes with the file's matches, escaped (yara keeps "\x01" as four bytes).
  EXPECT_EQ(document.at("yara").at("console"), nlohmann::json::array({"said \\x5Cx01\\x5C"}));
}

TEST_F(Rules, CompiledRulesMatchAsTheirSourceDoes) {
  if (::access("/usr/bin/yarac", X_OK) != 0) GTEST_SKIP() << "yarac is not installed";
  TempDir dir;
  const std::string compiled = dir.file("corpus.yarc");
  ASSERT_EQ(RunProcess("/usr/bin/yarac", {"yarac", kRules, compiled}).exitStatus, 0);
  const ProcessResult fromSource = RunCommand({"--json", "--yara", kRules, pe64Path_});
  const ProcessResult fromCompiled = RunCommand({"--json", "--yara-compiled", compiled, pe64Path_});
  ASSERT_EQ(fromCompiled.exitStatus, 0) << fromCompiled.err;
  nlohmann::json source = nlohmann::json::parse(fromSource.out).at("yara");
  nlohmann::json loaded = nlohmann::json::parse(fromCompiled.out).at("yara");
  // yarac names the namespace "default"; the matches are the same.
  for (nlohmann::json* yara : {&source, &loaded})
    for (nlohmann::json& match : yara->at("matches")) match.erase("namespace");
  EXPECT_EQ(source, loaded);
}

TEST_F(Rules, ATimeoutIsThatFilesErrorAndTheRunGoesOn) {
  const std::string rules = temp_->file("both.yar");
  {
    std::ifstream slow(kSlowRules);
    std::stringstream text;
    text << slow.rdbuf() << "rule quick { condition: uint16(0) == 0x5A4D }\n";
    WriteText(rules, text.str());
  }
  const std::string big = temp_->write("big.dll", [] {
    std::vector<std::uint8_t> bytes = PeBuilder(Layout::Pe32).build().bytes;
    bytes.resize(1 << 20);
    return bytes;
  }());
  const ProcessResult result = RunCommand({"--json", "-j", "2", "--yara-timeout", "1", "--yara", rules, big, big});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<nlohmann::json> documents = JsonLines(result.out);
  ASSERT_EQ(documents.size(), 2u);
  for (const nlohmann::json& document : documents) {
    EXPECT_EQ(document.at("status"), "ok");
    const nlohmann::json& errors = document.at("yara").at("errors");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].at("message").get<std::string>().find("did not finish within 1 second"), std::string::npos);
  }
}

TEST_F(Rules, ThousandsOfRules) {
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    const std::string string = i % 2 == 0 ? "AlphaFunction" : "rule-" + std::to_string(i) + "-never";
    text += "rule r" + std::to_string(i) + " { strings: $a = \"" + string + "\" condition: $a }\n";
  }
  const std::string rules = temp_->file("many.yar");
  WriteText(rules, text);
  const ProcessResult result = RunCommand({"--json", "--yara", rules, pe32Path_});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  const nlohmann::json& matches = document.at("yara").at("matches");
  ASSERT_EQ(matches.size(), 2000u);
  EXPECT_EQ(matches[1].at("rule"), "r2");
  EXPECT_EQ(matches[1].at("strings").at(0).at("field"), matches[0].at("strings").at(0).at("field"));
}

}  // namespace
}  // namespace vantrel::testing
