// SPDX-License-Identifier: Apache-2.0
// The identification of real files: programs built here by scripts/make-toolchain-samples with
// Debian's toolchains, ClamAV's packed test files, and the false-positive table over Debian's
// PE files. Each part skips when its files are not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "field_printer.h"
#include "identify_file.h"
#include "run_process.h"
#include "temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Labels(const Identification& result) {
  std::vector<std::string> labels;
  for (const Finding& each : result.findings) labels.push_back(each.Label());
  return labels;
}

class ToolchainSamples : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    made_ = testing::RunProcess(VANTREL_SAMPLE_SCRIPT, {VANTREL_SAMPLE_SCRIPT, dir_->path()});
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string Sample(const std::string& name) { return dir_->file(name); }

  static std::unique_ptr<testing::TempDir> dir_;
  static testing::ProcessResult made_;
};
std::unique_ptr<testing::TempDir> ToolchainSamples::dir_;
testing::ProcessResult ToolchainSamples::made_;

struct Expected {
  const char* file;
  std::vector<std::string> labels;  // every finding, in order
};

TEST_F(ToolchainSamples, EachGivesItsToolchain) {
  const Expected cases[] = {
      {"mingw64-gcc.exe", {"MinGW-w64 GCC 12", "GNU ld 2.40"}},
      {"mingw64-g++.exe", {"MinGW-w64 GCC 12", "GNU ld 2.40"}},
      {"mingw32-gcc.exe", {"MinGW-w64 GCC 12", "GNU ld 2.40"}},
      {"clang-lld.exe", {"LLD", "Clang"}},
      {"go.exe", {"Go 1.19.8"}},
      {"rust.exe", {"GNU ld 2.40", "Rust 1.63.0"}},
      {"nim.exe", {"MinGW-w64 GCC 12", "GNU ld 2.40", "Nim"}},
      {"csharp.exe", {".NET v4.0.30319"}},
      {"nsis.exe", {"MinGW-w64 GCC 12", "GNU ld 2.40", "NSIS 3.08"}},
  };
  int found = 0;
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.file);
    if (!fs::exists(Sample(c.file))) continue;
    ++found;
    const FileIdentification result = IdentifyFile(Sample(c.file));
    ASSERT_EQ(result.kind, AnalysisOutcome::Kind::Analysed);
    EXPECT_EQ(Labels(result.identification), c.labels);
  }
  if (found == 0) GTEST_SKIP() << "no toolchain to build the samples with: " << made_.err;
}

// `go version -m` prints the build info as the Go toolchain formats it; the decoded block must
// give back the same lines.
std::string GoVersionText(const GoBuildInfo& info) {
  std::string text = info.goVersion + "\n";
  const auto module = [&](const char* word, const GoModule& m, const std::optional<GoModule>& replace) {
    text.append("\t").append(word).append("\t").append(m.path);
    if (!m.version.empty()) text.append("\t").append(m.version);
    if (!replace) {
      text.append("\t").append(m.sum);
    } else {
      text.append("\n\t=>\t").append(replace->path);
      if (!replace->version.empty()) text.append("\t").append(replace->version);
      text.append("\t").append(replace->sum).append("\n\t");
    }
    text.append("\n");
  };
  if (!info.path.empty()) text.append("\tpath\t").append(info.path).append("\n");
  if (info.main) module("mod", *info.main, std::nullopt);
  for (const GoDependency& dep : info.deps) module("dep", dep.module, dep.replace);
  for (const auto& [key, value] : info.settings) text.append("\tbuild\t").append(key).append("=").append(value).append("\n");
  return text;
}

TEST_F(ToolchainSamples, GoBuildInfoEqualsGoVersion) {
  const std::string path = Sample("go.exe");
  if (!fs::exists(path)) GTEST_SKIP() << "go is not installed";
  const testing::ProcessResult go = testing::RunProcess("/usr/bin/go", {"go", "version", "-m", path});
  ASSERT_EQ(go.exitStatus, 0) << go.err;
  const FileIdentification result = IdentifyFile(path);
  ASSERT_TRUE(result.identification.goBuildInfo);
  const GoBuildInfo& info = *result.identification.goBuildInfo;
  EXPECT_EQ(path + ": " + GoVersionText(info), go.out);
  ASSERT_EQ(info.deps.size(), 1u);
  ASSERT_TRUE(info.deps[0].replace);
  EXPECT_EQ(info.deps[0].replace->path, "../greet");
}

TEST(DebianFiles, WineAndEfiFilesAreNamed) {
  const Expected cases[] = {
      {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll", {"MinGW-w64 GCC 12", "GNU ld 2.39", "Wine builtin"}},
      {"/usr/lib/shim/shimx64.efi.signed", {"GNU ld 2.40", "EFI"}},
      {"/usr/lib/systemd/boot/efi/systemd-bootx64.efi", {"GNU ld 2.40", "EFI"}},
  };
  int found = 0;
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.file);
    if (!fs::exists(c.file)) continue;
    ++found;
    const FileIdentification result = IdentifyFile(c.file);
    ASSERT_EQ(result.kind, AnalysisOutcome::Kind::Analysed);
    EXPECT_EQ(Labels(result.identification), c.labels);
  }
  if (found == 0) GTEST_SKIP() << "neither wine64 nor the EFI packages are installed";
}

const char kClam[] = "/usr/share/clamav-testfiles/";

TEST(ClamavSamples, PackersAndInstallersAreNamed) {
  const Expected cases[] = {
      {"clam-upx.exe", {"MSVC 8.00", "UPX 3.01"}},
      {"clam-aspack.exe", {"MSVC 8.00", "ASPack"}},
      {"clam-mew.exe", {"MEW"}},
      {"clam-petite.exe", {"MSVC 8.00", "Petite"}},
      {"clam-pespin.exe", {"MSVC", "PESpin"}},
      {"clam-upack.exe", {"Upack"}},
      {"clam-wwpack.exe", {"MSVC 8.00", "WWPack"}},
      {"clam-yc.exe", {"MSVC 8.00", "UPX 3.01", "yoda's Crypter"}},
      {"clam-nsis.exe", {"MSVC 6.00", "NSIS 2.37"}},
      {"clam.ea05.exe", {"MSVC 7.10", "AutoIt 3.2.4.9", "UPX 3.00"}},
      {"clam.ea06.exe", {"MSVC 8.00", "AutoIt 3.2.8.1", "UPX 3.00"}},
      {"clam_IScab_ext.exe", {"MSVC 6.00", "InstallShield 11.00"}},
      {"clam_ISmsi_ext.exe", {"MSVC 6.00", "InstallShield"}},
  };
  if (!fs::exists(kClam)) GTEST_SKIP() << "clamav-testfiles is not installed";
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.file);
    const FileIdentification result = IdentifyFile(std::string(kClam) + c.file);
    ASSERT_EQ(result.kind, AnalysisOutcome::Kind::Analysed);
    EXPECT_EQ(Labels(result.identification), c.labels);
  }
}

// Each piece of evidence that names a field names one the report has, whose bytes hold the
// evidence's bytes. Returns how many were checked.
std::size_t CheckEvidenceFields(const std::string& path) {
  SCOPED_TRACE(path);
  std::map<std::string, Place> fields;
  FieldPrinter printer([&](const FieldRecord& record) { fields.emplace(std::string(record.path), record.place); },
                       {.linesBeyond = true, .extras = true});
  AnalyzeFile(path, path, printer, {.allBlocks = true});
  std::size_t checked = 0;
  for (const Finding& finding : IdentifyFile(path).identification.findings) {
    for (const Evidence& evidence : finding.evidence) {
      if (evidence.field.empty()) continue;
      ++checked;
      const auto field = fields.find(evidence.field);
      if (field == fields.end()) {
        ADD_FAILURE() << "no field " << evidence.field;
        continue;
      }
      if (!evidence.place.known() || !field->second.known()) continue;
      const Place& place = field->second;
      EXPECT_TRUE(evidence.place.offset >= place.offset &&
                  evidence.place.offset + evidence.place.size <= place.offset + place.size)
          << evidence.field << ": " << evidence.what;
    }
  }
  return checked;
}

TEST(ClamavSamples, EvidenceFieldsAreTheReportsFields) {
  if (!fs::exists(kClam)) GTEST_SKIP() << "clamav-testfiles is not installed";
  std::size_t checked = 0;
  for (const char* name : {"clam-upx.exe", "clam.ea05.exe", "clam_IScab_ext.exe", "clam-nsis.exe", "clam-yc.exe"})
    checked += CheckEvidenceFields(std::string(kClam) + name);
  EXPECT_GT(checked, 10u);
}

TEST_F(ToolchainSamples, EvidenceFieldsAreTheReportsFields) {
  std::size_t checked = 0;
  for (const char* name : {"go.exe", "nsis.exe", "csharp.exe", "mingw64-gcc.exe"})
    if (fs::exists(Sample(name))) checked += CheckEvidenceFields(Sample(name));
  if (checked == 0) GTEST_SKIP() << "no toolchain to build the samples with";
}

// No packer or protector on a real file that is not packed, nor any finding without evidence.
TEST_F(ToolchainSamples, NoPackerOnUnpackedRealFiles) {
  std::vector<std::string> files;
  const char* folders[] = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/i386-linux-gnu/wine/i386-windows",
                           "/usr/lib/wine/i386-windows", "/usr/x86_64-w64-mingw32/lib", "/usr/i686-w64-mingw32/lib",
                           "/usr/lib/gcc/x86_64-w64-mingw32", "/usr/lib/gcc/i686-w64-mingw32", "/usr/lib/mono/4.5", "/usr/lib/mono/gac",
                           "/usr/lib/shim", "/usr/lib/grub/x86_64-efi-signed", "/usr/lib/systemd/boot/efi",
                           "/usr/libexec/fwupd/efi", "/usr/lib/fwupd/efi"};
  for (const char* folder : folders) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      const std::string name = it->path().string();
      if (it->is_regular_file() && (name.ends_with(".dll") || name.ends_with(".exe") || name.ends_with(".efi") ||
                                    name.ends_with(".signed") || name.ends_with(".sys")))
        files.push_back(name);
    }
  }
  for (const fs::directory_entry& sample : fs::directory_iterator(dir_->path())) files.push_back(sample.path().string());
  if (files.empty()) GTEST_SKIP() << "no real PE files installed";
  std::size_t identified = 0;
  for (const std::string& file : files) {
    const FileIdentification result = IdentifyFile(file);
    if (result.kind != AnalysisOutcome::Kind::Analysed) continue;
    identified += !result.identification.findings.empty();
    for (const Finding& finding : result.identification.findings) {
      EXPECT_NE(finding.kind, FindingKind::Packer) << file << ": " << finding.Label() << ": " << finding.evidence[0].what;
      EXPECT_NE(finding.kind, FindingKind::Protector) << file << ": " << finding.Label();
      EXPECT_FALSE(finding.evidence.empty()) << file << ": " << finding.Label();
    }
  }
  EXPECT_GT(identified, files.size() / 2);
}

}  // namespace
}  // namespace vantrel
