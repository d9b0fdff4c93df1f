// SPDX-License-Identifier: Apache-2.0
// The blocks made from one pass over the whole file (hashes, entropy, checksum) and the anomalies
// block. The hashes are checked against coreutils, the import hash and the checksum against
// python3-pefile where it is installed (and against pasted values for the builder-made imports),
// the entropy at its two ends, and each anomaly by a fixture made to show it alone.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "dump_routines.h"
#include "file_pass.h"
#include "image_context.h"
#include "imphash.h"
#include "json_printer.h"
#include "mapped_file.h"
#include "bulk_tables.h"
#include "pe_builder.h"
#include "all_blocks_report.h"
#include "recording_sink.h"
#include "resource_builder.h"
#include "run_process.h"
#include "temp_dir.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;

constexpr unsigned kResource = 2;
constexpr unsigned kSecurity = 4;
constexpr unsigned kDebug = 6;
constexpr unsigned kTls = 9;
constexpr std::uint64_t kCheckSumField = 64;

using Report = AllBlocksReport<Json>;

Report AnalyzeAll(const std::vector<std::uint8_t>& bytes) { return AnalyzeAllBlocks<Json>(bytes, "/fixtures/digest.dll"); }

// python3-pefile's view of each file: its import hash and generate_checksum(), one line per file.
// Debian's interpreter, whatever python3 comes first on PATH; empty when pefile is not there.
std::vector<std::pair<std::string, std::uint32_t>> Pefile(const std::vector<std::string>& paths) {
  const std::string interpreter = "/usr/bin/python3";
  if (!std::filesystem::exists(interpreter)) return {};
  std::vector<std::string> args = {interpreter, "-c",
                                   "import sys, pefile\n"
                                   "imports = pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_IMPORT']\n"
                                   "for path in sys.argv[1:]:\n"
                                   "    pe = pefile.PE(path, fast_load=True)\n"
                                   "    pe.parse_data_directories(directories=[imports])\n"
                                   "    print(pe.get_imphash() or '-', pe.generate_checksum())\n"};
  args.insert(args.end(), paths.begin(), paths.end());
  const ProcessResult result = RunProcess(interpreter, args);
  if (result.exitStatus != 0) return {};
  std::vector<std::pair<std::string, std::uint32_t>> values;
  std::istringstream lines(result.out);
  std::string imphash;
  std::uint32_t checksum = 0;
  while (lines >> imphash >> checksum) values.emplace_back(imphash == "-" ? "" : imphash, checksum);
  return values;
}

// The loader's algorithm written out plainly: 16-bit words with the carry folded back after each,
// the CheckSum field's bytes as zero, an odd last byte as a word's low half, plus the length.
std::uint32_t ReferenceChecksum(std::vector<std::uint8_t> bytes, std::uint64_t checksumField) {
  const std::uint64_t length = bytes.size();
  for (std::uint64_t i = checksumField; i < checksumField + 4 && i < length; ++i) bytes[i] = 0;
  if (bytes.size() % 2) bytes.push_back(0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += bytes[i] | bytes[i + 1] << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint32_t>(((sum + (sum >> 16)) & 0xFFFF) + length);
}

double ReferenceEntropy(const std::vector<std::uint8_t>& bytes) {
  double counts[256] = {};
  for (const std::uint8_t byte : bytes) ++counts[byte];
  double entropy = 0;
  for (const double count : counts)
    if (count != 0) entropy -= count / bytes.size() * std::log2(count / bytes.size());
  return entropy;
}

std::vector<std::uint8_t> Ramp(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Hashes

TEST(HashesBlock, AgreesWithCoreutils) {
  PeImage image = PeBuilder(Layout::Pe32Plus)
                      .section(".text", 0x60000020, Ramp(0x1234))
                      .imports({{.name = "KERNEL32.dll", .functions = {ImportFunction::Named("ExitProcess")}}})
                      .build();
  image.bytes.push_back(0x5A);  // an odd length, so the last chunk is not a whole word
  const TempDir dir;
  const std::string path = dir.write("digest.dll", image.bytes);
  const Report report = AnalyzeAll(image.bytes);

  const struct {
    const char* tool;
    const char* key;
    const char* label;
  } kDigests[] = {{"md5sum", "md5", "MD5      : "}, {"sha1sum", "sha1", "SHA-1    : "}, {"sha256sum", "sha256", "SHA-256  : "}};
  for (const auto& digest : kDigests) {
    SCOPED_TRACE(digest.tool);
    const ProcessResult tool = RunProcess(std::string("/usr/bin/") + digest.tool, {digest.tool, path});
    ASSERT_EQ(tool.exitStatus, 0) << tool.err;
    const std::string expected = tool.out.substr(0, tool.out.find(' '));
    EXPECT_EQ(report.json[digest.key], expected);
    EXPECT_NE(report.block("[ Hashes ]").find(std::string("G|") + digest.label + expected + "\n"), std::string::npos);
  }
  EXPECT_TRUE(report.json.contains("imphash"));
}

// The import hash of builder-made imports, as pefile forms it: ordinals named from its tables,
// extensions dropped, names it takes for damage left out. The pasted digests are those of the
// strings in the comments.
TEST(HashesBlock, ImportHashOfBuilderImports) {
  const struct {
    const char* name;
    std::vector<ImportLibrary> imports;
    const char* expected;
  } kCases[] = {
      // ws2_32.socket,ws2_32.wsastartup,ws2_32.ord9999,ws2_32.getaddrinfo,wsock32.closesocket,
      // oleaut32.sysallocstring,kernel32.ord16,kernel32.exitprocess
      {"ordinals",
       {{.name = "WS2_32.dll",
         .functions = {ImportFunction::Ordinal(23), ImportFunction::Ordinal(115), ImportFunction::Ordinal(9999),
                       ImportFunction::Named("getaddrinfo")}},
        {.name = "wsock32.dll", .functions = {ImportFunction::Ordinal(3)}, .lookupTable = false},
        {.name = "OLEAUT32.DLL", .functions = {ImportFunction::Ordinal(2)}},
        {.name = "KERNEL32.dll", .functions = {ImportFunction::Ordinal(16), ImportFunction::Named("ExitProcess")}}},
       "b7017966f4d3b4c9310ded7c9c5baf5c"},
      // ctl.dllregisterserver,drv.iocall,tool.exe.run,noext.f,a.b.g
      {"extensions",
       {{.name = "Ctl.OCX", .functions = {ImportFunction::Named("DllRegisterServer")}},
        {.name = "drv.SYS", .functions = {ImportFunction::Named("IoCall")}},
        {.name = "tool.exe", .functions = {ImportFunction::Named("Run")}},
        {.name = "noext", .functions = {ImportFunction::Named("f")}},
        {.name = "a.b.dll", .functions = {ImportFunction::Named("G")}}},
       "5c7133a8a3c89ee1bc3b61c161b5468b"},
      // lib.good,*invalid*.x: a name with a blank, ordinal 0 and an empty name add nothing
      {"unusable names",
       {{.name = "lib.dll",
         .functions = {ImportFunction::Named("good"), ImportFunction::Named("bad name!"), ImportFunction::Ordinal(0),
                       ImportFunction::Named("")}},
        {.name = "bad*lib.dll", .functions = {ImportFunction::Named("x")}}},
       "387523a230faf4d9eac307913fddf88d"},
  };
  const TempDir dir;
  std::vector<std::string> paths;
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    for (const Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
      const PeImage image = PeBuilder(layout).section(".text", 0x60000020, {0xC3}).imports(each.imports).build();
      const Report report = AnalyzeAll(image.bytes);
      EXPECT_EQ(report.json["imphash"], each.expected);
      EXPECT_NE(report.block("[ Hashes ]").find(std::string("G|Imphash  : ") + each.expected), std::string::npos);
      paths.push_back(dir.write(std::to_string(paths.size()) + ".dll", image.bytes));
    }
  }
  const auto pefile = Pefile(paths);
  if (pefile.empty()) GTEST_SKIP() << "python3-pefile is not installed: builder imports not cross-checked";
  ASSERT_EQ(pefile.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(pefile[i].first, kCases[i / 2].expected) << paths[i];
}

TEST(HashesBlock, NoImportsNoImportHash) {
  const Report report = AnalyzeAll(PeBuilder().section(".text", 0x60000020, {0xC3}).build().bytes);
  EXPECT_FALSE(report.json.contains("imphash"));
  EXPECT_EQ(report.block("[ Hashes ]").find("Imphash"), std::string::npos);
  EXPECT_TRUE(report.json.contains("sha256"));
}

TEST(HashesBlock, OrdinalNames) {
  EXPECT_EQ(OrdinalImportName("WS2_32.DLL", 1), "accept");
  EXPECT_EQ(OrdinalImportName("wsock32.dll", 500), "WEP");
  EXPECT_EQ(OrdinalImportName("oleaut32.dll", 443), "UnRegisterTypeLibForUser");
  EXPECT_EQ(OrdinalImportName("oleaut32.dll", 1), "ord1");      // not in its table
  EXPECT_EQ(OrdinalImportName("ws2_32", 1), "ord1");            // only the full name is known
  EXPECT_EQ(OrdinalImportName("kernel32.dll", 65535), "ord65535");
}

// A library whose tables cannot be read adds nothing to the hash; nothing is thrown, whatever is
// cut. Called directly: in a whole report the import block fails first on such a table.
TEST(HashesBlock, ImportHashIsTolerant) {
  PeImage image = PeBuilder(Layout::Pe32)
                      .section(".text", 0x60000020, {0xC3})
                      .imports({{.name = "WS2_32.dll", .functions = {ImportFunction::Named("send")}},
                                {.name = "KERNEL32.dll", .functions = {ImportFunction::Named("ExitProcess")}}})
                      .build();
  const auto hashOf = [&image](std::span<const std::uint8_t> bytes) {
    return ImportHash(ImageContext(ByteView(bytes), image.lfanew));
  };
  const std::string whole = hashOf(image.bytes);
  EXPECT_EQ(whole.size(), 32u);

  PeImage bent = image;
  bent.put32(bent.imports[0].lookupOffset, 0x7FFFFFF0);  // the hint/name entry lies nowhere
  const std::string withoutFirst = hashOf(bent.bytes);
  PeImage second = PeBuilder(Layout::Pe32)
                       .section(".text", 0x60000020, {0xC3})
                       .imports({{.name = "KERNEL32.dll", .functions = {ImportFunction::Named("ExitProcess")}}})
                       .build();
  EXPECT_EQ(withoutFirst, hashOf(second.bytes));
  bent.put32(bent.imports[1].lookupOffset, 0x7FFFFFF0);
  EXPECT_EQ(hashOf(bent.bytes), "");

  for (std::size_t length = 0; length <= image.bytes.size(); ++length) {
    const std::vector<std::uint8_t> prefix(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_NO_THROW(hashOf(prefix)) << length;
  }
}

// Real DLLs of the mingw-w64 packages: the import hash and the computed checksum are pefile's.
TEST(DigestBlocks, RealFilesAgreeWithPefile) {
  std::vector<std::string> paths;
  for (const char* path : {"/usr/x86_64-w64-mingw32/lib/zlib1.dll", "/usr/i686-w64-mingw32/lib/zlib1.dll",
                           "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgomp-1.dll",
                           "/usr/lib/gcc/i686-w64-mingw32/12-win32/libgcc_s_dw2-1.dll",
                           "/usr/x86_64-w64-mingw32/bin/libgcrypt-20.dll", "/usr/i686-w64-mingw32/bin/libgpg-error-0.dll"})
    if (std::filesystem::exists(path)) paths.push_back(path);
  if (paths.empty()) GTEST_SKIP() << "no mingw-w64 DLLs installed";
  const auto pefile = Pefile(paths);
  if (pefile.empty()) GTEST_SKIP() << "python3-pefile is not installed";
  ASSERT_EQ(pefile.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    std::string output;
    JsonPrinter printer([&output](std::string_view part) { output.append(part); });
    const AnalysisOutcome outcome = AnalyzeFile(paths[i], "real.dll", printer, AnalysisOptions{.allBlocks = true});
    ASSERT_EQ(outcome.kind, AnalysisOutcome::Kind::Analysed) << outcome.block << ": " << outcome.message;
    const Json json = Json::parse(output);
    EXPECT_EQ(json.value("imphash", ""), pefile[i].first);
    EXPECT_EQ(json["checksum"]["computed"], pefile[i].second);
    EXPECT_EQ(json["optional_header"]["checksum_computed"], pefile[i].second);
  }
}

// ---------------------------------------------------------------------------------------------
// Entropy

TEST(EntropyBlock, SectionsAtBothEndsAndClampedToTheFile) {
  PeImage image = PeBuilder(Layout::Pe32)
                      .section(".zero", 0x40000040, std::vector<std::uint8_t>(0x1000, 0))
                      .section(".ramp", 0x40000040, Ramp(0x1000))
                      .section(".cut", 0x40000040, Ramp(0x200))
                      .section(Section{.name = ".bss", .characteristics = 0xC0000080, .virtualSize = 0x100})
                      .build();
  image.put32(image.sections[2].headerOffset + 16, 0x100000);  // raw data far past the file's end
  const Report report = AnalyzeAll(image.bytes);

  const double file = ReferenceEntropy(image.bytes);
  char fileLine[64];
  std::snprintf(fileLine, sizeof fileLine, "G|File        : %.3f\n", file);
  EXPECT_EQ(report.block("[ Entropy ]"), std::string("C|[ Entropy ]\n") + fileLine +
                                             "G| 1 .zero    : 0.000\n"
                                             "G| 2 .ramp    : 8.000\n"
                                             "G| 3 .cut     : 8.000\n"
                                             "G| 4 .bss     : 0.000\n"
                                             "G|\n");
  EXPECT_NEAR(report.json["entropy"].get<double>(), file, 1e-12);
  EXPECT_EQ(report.json["sections_entropy"], (Json::parse(R"([{"name": ".zero", "entropy": 0.0},
      {"name": ".ramp", "entropy": 8.0}, {"name": ".cut", "entropy": 8.0}, {"name": ".bss", "entropy": 0.0}])")));
}

// Past kMaxMeasuredSections headers the rest are counted, not measured.
TEST(EntropyBlock, MeasuresTheFirst1024Sections) {
  PeBuilder builder;
  builder.optionalHeader().fileAlignment = 1;
  for (int i = 0; i < 1030; ++i) {
    std::string name = "s";  // appended: GCC 12 -O3 warns a false -Wrestrict on `"s" + std::string&&`
    name += std::to_string(i);
    builder.section(Section{.name = name, .data = {1}});
  }
  const Report report = AnalyzeAll(builder.build().bytes);
  EXPECT_EQ(report.json["sections_entropy"].size(), 1024u);
  EXPECT_NE(report.block("[ Entropy ]").find("G|(6 further section headers not measured)\n"), std::string::npos);
}

// Sections that share raw data are each measured over all of theirs: .b covers the second half of
// .a's zeros and the first half of its ramp.
TEST(EntropyBlock, OverlappingSections) {
  std::vector<std::uint8_t> data(0x400, 0);
  for (std::size_t i = 0x200; i < 0x400; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  PeImage image = PeBuilder().section(".a", 0x40000040, data).section(".b", 0x40000040, {1}).build();
  image.put32(image.sections[1].headerOffset + 20, image.sections[0].pointerToRawData + 0x100);
  image.put32(image.sections[1].headerOffset + 16, 0x200);
  const Report report = AnalyzeAll(image.bytes);
  EXPECT_NEAR(report.json["sections_entropy"][0]["entropy"].get<double>(), ReferenceEntropy(data), 1e-12);
  const std::vector<std::uint8_t> shared(data.begin() + 0x100, data.begin() + 0x300);
  EXPECT_NEAR(report.json["sections_entropy"][1]["entropy"].get<double>(), ReferenceEntropy(shared), 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Checksum

TEST(ChecksumBlock, ComputedAsTheLoaderDoes) {
  const struct {
    const char* name;
    Layout layout;
    std::uint32_t lfanew;
    std::size_t extraBytes;
  } kCases[] = {
      {"pe32", Layout::Pe32, 0x80, 0},
      {"pe32plus odd length", Layout::Pe32Plus, 0x80, 1},
      {"field not word-aligned", Layout::Pe32, 0x81, 3},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    PeImage image = PeBuilder(each.layout)
                        .lfanew(each.lfanew)
                        .section(".text", 0x60000020, Ramp(0x777))
                        .imports({{.name = "KERNEL32.dll", .functions = {ImportFunction::Named("ExitProcess")}}})
                        .build();
    image.bytes.insert(image.bytes.end(), each.extraBytes, 0xEE);
    const std::uint64_t field = image.optionalHeaderOffset + kCheckSumField;
    const std::uint32_t expected = ReferenceChecksum(image.bytes, field);

    image.put32(field, 0x1234);  // a stored value that is wrong, and counts as zero in the sum
    Report report = AnalyzeAll(image.bytes);
    EXPECT_EQ(report.json["checksum"], (Json{{"stored", 0x1234}, {"computed", expected}, {"matches", false}}));
    EXPECT_EQ(report.json["optional_header"]["checksum_computed"], expected);
    char computed[64];
    std::snprintf(computed, sizeof computed, "W|Computed : 0x%X (does not match)\n", expected);
    EXPECT_EQ(report.block("[ Checksum ]"), std::string("C|[ Checksum ]\nG|Stored   : 0x1234\n") + computed + "G|\n");

    image.put32(field, expected);
    report = AnalyzeAll(image.bytes);
    EXPECT_EQ(report.json["checksum"]["matches"], true);
    EXPECT_NE(report.block("[ Checksum ]").find(" (matches)"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------------------------
// Anomalies

constexpr std::uint32_t kEntryPoint = 0x1010;

// Nothing to remark: an executable .text holding the entry point, a writable .data, a stamp in
// the past, every section aligned, SizeOfImage as the sections give it, no bytes past them.
PeBuilder Clean(Layout layout = Layout::Pe32) {
  PeBuilder builder(layout);
  builder.timeDateStamp(0x5F000000);
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x300, 0xC3));
  builder.section(".data", 0xC0000040, std::vector<std::uint8_t>(0x100, 1));
  builder.optionalHeader().addressOfEntryPoint = kEntryPoint;
  return builder;
}

std::uint64_t HeaderField(const PeImage& image, std::size_t section, std::uint64_t field) {
  return image.sections[section].headerOffset + field;
}

// A third section, .rdata at 0x3000, holding the bytes of one directory.
PeImage WithDirectory(unsigned index, std::vector<std::uint8_t> bytes, std::uint32_t size, Layout layout = Layout::Pe32) {
  PeBuilder builder = Clean(layout);
  builder.section(Section{.name = ".rdata", .data = std::move(bytes), .virtualAddress = 0x3000});
  builder.dataDirectory(index, 0x3000, size);
  return builder.build();
}

PeImage SignedDll() {
  PeImage image = Clean().characteristics(0x2102).build();
  const std::uint32_t table = static_cast<std::uint32_t>(image.bytes.size());
  image.bytes.resize(table + 8);
  image.put32(table, 8);            // a WIN_CERTIFICATE header alone: length, revision, type
  image.put16(table + 4, 0x200);
  image.put16(table + 6, 2);
  image.put32(image.dataDirectoryOffset + 8 * kSecurity, table);
  image.put32(image.dataDirectoryOffset + 8 * kSecurity + 4, 8);
  return image;
}

PeImage TlsWithCallback() {
  std::vector<std::uint8_t> tls(0x60, 0);
  put32(tls, 12, 0x400000 + 0x3040);  // AddressOfCallBacks: a list at .rdata+0x40
  put32(tls, 0x40, 0x400000 + kEntryPoint);
  return WithDirectory(kTls, tls, 24);
}

PeImage ReproDebugEntry() {
  std::vector<std::uint8_t> entry(28, 0);
  put32(entry, 12, 16);  // IMAGE_DEBUG_TYPE_REPRO, without data
  return WithDirectory(kDebug, entry, 28);
}

// A resource root whose only entry refers back to the root itself.
PeImage ResourceLoop() {
  ResourceLayout layout = LayOutResources({{.type = 3, .name = 1, .data = {1}}}, 0x3000);
  put32(layout.bytes, 16 + 4, 0x80000000);
  return WithDirectory(kResource, layout.bytes, static_cast<std::uint32_t>(layout.bytes.size()));
}

using Bend = std::function<PeImage()>;

const struct AnomalyCase {
  const char* id;
  Bend image;
} kAnomalies[] = {
    {"wx_section",
     [] {
       PeImage image = Clean().build();
       image.put32(HeaderField(image, 0, 36), 0xE0000020);
       return image;
     }},
    {"entry_point_outside_sections",
     [] {
       PeBuilder builder = Clean();
       builder.optionalHeader().addressOfEntryPoint = 0x9000;
       return builder.build();
     }},
    {"entry_point_not_executable",
     [] {
       PeBuilder builder = Clean();
       builder.optionalHeader().addressOfEntryPoint = 0x2010;
       return builder.build();
     }},
    {"section_raw_overlap",
     [] {
       PeImage image = Clean().build();
       image.put32(HeaderField(image, 1, 20), image.sections[0].pointerToRawData + 0x100);
       return image;
     }},
    {"section_virtual_overlap",
     [] {
       PeImage image = Clean().build();
       image.put32(HeaderField(image, 1, 12), 0x1200);
       return image;
     }},
    {"section_past_end_of_file",
     [] {
       PeImage image = Clean().build();
       image.put32(HeaderField(image, 1, 16), 0x10000);
       return image;
     }},
    {"size_of_image_mismatch",
     [] {
       PeBuilder builder = Clean();
       builder.optionalHeader().sizeOfImage = 0x5000;
       return builder.build();
     }},
    {"unaligned_raw_data",
     [] {
       PeImage image = Clean().build();
       image.put32(HeaderField(image, 1, 20), image.sections[1].pointerToRawData - 0x10);
       return image;
     }},
    {"unaligned_virtual_address",
     [] {
       PeImage image = Clean().build();
       image.put32(HeaderField(image, 1, 12), 0x2800);
       return image;
     }},
    {"checksum_mismatch", SignedDll},
    {"tls_callbacks", TlsWithCallback},
    {"table_past_end_of_file",
     [] {
       PeImage image = Clean().imports({{.name = "KERNEL32.dll", .functions = {ImportFunction::Named("ExitProcess")}}}).build();
       image.put32(image.dataDirectoryOffset + 8 * 1 + 4, 0x100000);
       return image;
     }},
    {"overlay",
     [] {
       PeImage image = Clean().build();
       image.bytes.insert(image.bytes.end(), 0x20, 0xAA);
       return image;
     }},
    {"future_timestamp", [] { return Clean().timeDateStamp(0xFFFFFFF0).build(); }},
    {"reproducible_timestamp", ReproDebugEntry},
    {"resource_loop", ResourceLoop},
    {"shared_import_thunks", [] { return SharedThunkImports(3, 2); }},
};

std::vector<std::string> AnomalyIds(const Json& json) {
  std::vector<std::string> ids;
  for (const Json& warning : json["anomalies"]) ids.push_back(warning["id"]);
  return ids;
}

TEST(AnomaliesBlock, CleanImagesHaveNone) {
  for (const Layout layout : {Layout::Pe32, Layout::Pe32Plus}) {
    const Report report = AnalyzeAll(Clean(layout).build().bytes);
    EXPECT_EQ(report.json["anomalies"], Json::array());
    EXPECT_EQ(report.block("[ Anomalies ]"), "C|[ Anomalies ]\nG|- None -\nG|\n");
    EXPECT_EQ(report.lines.back().text, "");  // the last block of the report
    EXPECT_EQ(report.lines[report.lines.size() - 3].text, "[ Anomalies ]");
  }
  // The fixtures' structures themselves, correctly made, are no anomaly.
  PeImage signedDll = SignedDll();
  signedDll.put32(signedDll.optionalHeaderOffset + kCheckSumField,
                  ReferenceChecksum(signedDll.bytes, signedDll.optionalHeaderOffset + kCheckSumField));
  EXPECT_EQ(AnomalyIds(AnalyzeAll(signedDll.bytes).json), std::vector<std::string>{});
  std::vector<std::uint8_t> noCallbacks(0x60, 0);
  put32(noCallbacks, 12, 0x400000 + 0x3040);
  EXPECT_EQ(AnomalyIds(AnalyzeAll(WithDirectory(kTls, noCallbacks, 24).bytes).json), std::vector<std::string>{});
}

TEST(AnomaliesBlock, EachFixtureShowsItsAnomaly) {
  for (const AnomalyCase& each : kAnomalies) {
    SCOPED_TRACE(each.id);
    const Report report = AnalyzeAll(each.image().bytes);
    const std::vector<std::string> ids = AnomalyIds(report.json);
    EXPECT_NE(std::find(ids.begin(), ids.end(), each.id), ids.end()) << report.json["anomalies"].dump();
    for (const Json& warning : report.json["anomalies"]) {
      const std::string message = warning["message"];
      EXPECT_TRUE(!message.empty() && message.back() == '.') << message;
      EXPECT_NE(report.block("[ Anomalies ]").find("W|\\t" + std::string(warning["id"]) + ": " + message + "\n"),
                std::string::npos);
    }
  }
}

// Every section that overlaps an earlier one is named once, with the earlier section that reaches
// furthest: .a spans both .b and .c, which do not touch each other.
TEST(AnomaliesBlock, NestedOverlapsNameTheEnclosingSection) {
  const PeImage image = PeBuilder()
                            .section(Section{.name = ".a", .data = {1}, .virtualSize = 0x3000})
                            .section(Section{.name = ".b", .data = {2}, .virtualAddress = 0x2000})
                            .section(Section{.name = ".c", .data = {3}, .virtualAddress = 0x3000})
                            .build();
  const Report report = AnalyzeAll(image.bytes);
  Json overlaps = Json::array();
  for (const Json& warning : report.json["anomalies"])
    if (warning["id"] == "section_virtual_overlap") overlaps.push_back(warning["message"]);
  EXPECT_EQ(overlaps, (Json{"Sections \".a\" and \".b\" overlap in memory.", "Sections \".a\" and \".c\" overlap in memory."}));
}

// The block judges damaged files without ever failing: over every prefix of an image that has all
// the structures it reads, called directly, since in a report the earlier blocks fail first.
TEST(AnomaliesBlock, NeverFailsOnCutImages) {
  for (const Bend& make : {Bend(SignedDll), Bend(TlsWithCallback), Bend(ReproDebugEntry), Bend(ResourceLoop)}) {
    const PeImage image = make();
    for (std::size_t length = 0; length <= image.bytes.size(); ++length) {
      const std::vector<std::uint8_t> prefix(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      const ImageContext context(ByteView(prefix), image.lfanew);
      JsonPrinter printer([](std::string_view) {});
      printer.Begin("cut.dll", "cut.dll");
      EXPECT_NO_THROW(DumpAnomalies(context, printer, DumpOptions{})) << length;
    }
  }
}

// A file cut under its mapping before the pass reads it: the pass fails on its own threads, as
// itself, whichever way its lanes are spread, and its checksum is left unknown rather than made up.
TEST(FilePass, FileCutUnderThePassFailsThePass) {
  PeBuilder builder(Layout::Pe32Plus);
  builder.section(".data", 0xC0000040, std::vector<std::uint8_t>(256 << 10, 0x5A));
  const PeImage image = builder.build();
  const TempDir dir;
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "parallel" : "one lane");
    const std::string path = dir.file(parallel ? "parallel.exe" : "serial.exe");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    std::optional<MappedFile> file = MappedFile::Open(path, nullptr);
    ASSERT_TRUE(file);
    const ByteView view(file->bytes());
    const ImageContext context(view, view.u32(0x3C));
    std::filesystem::resize_file(path, 4096);

    FilePassTask pass(context, {.mappedFile = true, .parallel = parallel});
    EXPECT_FALSE(pass.Checksum());
    EXPECT_THROW(pass.Result(), FilePassError);
  }
}

// Without the whole-file facts nothing past the structures is read: the overlay's pages here
// cannot be read at all. The facts are left out of both outputs; the rest is as with them.
TEST(WholeFileFacts, LeftOutNothingPastTheStructuresIsRead) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const PeImage image = Clean().build();
  const std::size_t readable = (image.bytes.size() + page - 1) / page * page;
  const std::size_t size = readable + 4 * page;
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* bytes = static_cast<std::uint8_t*>(mapping);
  std::copy(image.bytes.begin(), image.bytes.end(), bytes);
  ASSERT_EQ(::mprotect(bytes + readable, size - readable, PROT_NONE), 0);

  const AnalysisOptions options{.allBlocks = true, .wholeFile = false};
  std::string output;
  JsonPrinter json([&output](std::string_view part) { output.append(part); });
  EXPECT_EQ(AnalyzeBytes({bytes, size}, "/fixtures/overlay.dll", "overlay.dll", json, options).kind,
            AnalysisOutcome::Kind::Analysed);
  RecordingSink sink;
  TextPrinter text(sink);
  AnalyzeBytes({bytes, size}, "/fixtures/overlay.dll", "overlay.dll", text, options);
  ::munmap(mapping, size);

  const Json document = Json::parse(output);
  for (const char* key : {"md5", "sha1", "sha256", "entropy", "sections_entropy"}) EXPECT_FALSE(document.contains(key)) << key;
  EXPECT_EQ(document["checksum"], (Json{{"stored", 0}}));
  EXPECT_FALSE(document["optional_header"].contains("checksum_computed"));
  EXPECT_EQ(document["overlay"], (Json{{"offset", image.bytes.size()}, {"size", size - image.bytes.size()}}));
  std::string lines;
  for (const RecordedLine& line : sink.lines) lines.append(line.text).push_back('\n');
  EXPECT_EQ(lines.find("[ Entropy ]"), std::string::npos);
  EXPECT_NE(lines.find("[ Checksum ]\nStored   : 0x0 (none)\n\n"), std::string::npos);
}

// A caller on another thread follows the pass over the file and can stop it: every lane's bytes
// count towards the total it announced, and a cancelled pass reads no chunk at all.
TEST(FilePass, ReportsProgressAndStopsWhenCancelled) {
  PeImage image = PeBuilder(Layout::Pe32).section(".text", 0x60000020, Ramp(0x1234)).build();
  image.bytes.resize(image.bytes.size() + (3 << 20), 0x5A);  // several chunks
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "watched");
    AnalysisControl control;
    control.cancelled = cancelled;
    RecordingSink sink;
    TextPrinter printer(sink);
    const AnalysisOutcome outcome =
        AnalyzeBytes(image.bytes, "/fixtures/big.dll", "big.dll", printer, {.allBlocks = true, .control = &control});
    EXPECT_EQ(outcome.kind, AnalysisOutcome::Kind::Analysed);
    EXPECT_EQ(control.passBytesTotal, 6 * image.bytes.size());
    EXPECT_EQ(control.passBytesDone, cancelled ? 0 : control.passBytesTotal.load());
    EXPECT_EQ(sink.contains("MD5      : "), !cancelled);
  }
}

}  // namespace
}  // namespace vantrel::testing
