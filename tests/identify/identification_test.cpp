// SPDX-License-Identifier: Apache-2.0
// The identification rules over builder fixtures: each fixture made to show one tool's marks,
// with the finding it must give, and plain fixtures that must give no packer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "identification.h"
#include "image_context.h"
#include "pe_builder.h"
#include "regression_fixtures.h"
#include "resource_builder.h"
#include "rich_fixture.h"
#include "scanned_regions.h"

namespace vantrel {
namespace {

using testing::ImportFunction;
using testing::ImportLibrary;
using testing::PeBuilder;
using testing::PeImage;
using testing::Resource;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> Random(std::size_t size) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

Identification IdentifyBytes(const std::vector<std::uint8_t>& bytes) {
  const ByteView view(bytes);
  ImageContext image(view, view.u32(0x3C));
  image.setWholeFile(false);
  return Identify(image);
}

const Finding* Named(const Identification& result, std::string_view name) {
  for (const Finding& each : result.findings)
    if (each.name == name) return &each;
  return nullptr;
}

std::vector<std::string> Labels(const Identification& result) {
  std::vector<std::string> labels;
  for (const Finding& each : result.findings) labels.push_back(each.Label());
  return labels;
}

PeBuilder Plain(std::vector<std::uint8_t> rdata = std::vector<std::uint8_t>(0x200, 0)) {
  PeBuilder builder(testing::Layout::Pe32);
  // A linker version no rule reads.
  builder.optionalHeader().majorLinkerVersion = 1;
  builder.optionalHeader().addressOfEntryPoint = 0x1000;
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x200, 0xC3));
  builder.section(".rdata", 0x40000040, std::move(rdata));
  builder.imports({{"KERNEL32.dll", {ImportFunction::Named("ExitProcess"), ImportFunction::Named("GetLastError")}}});
  return builder;
}

// A Rich header at 0x80 with these (product, build, count) entries, the PE header at 0xC0.
PeImage WithRich(PeBuilder builder, const std::vector<std::array<std::uint32_t, 3>>& tools) {
  constexpr std::uint32_t key = 0x1234ABCD;
  PeImage image = builder.lfanew(0x100).build();
  image.put32(0x80, 0x536E6144 ^ key);
  for (int i = 1; i <= 3; ++i) image.put32(0x80 + 4 * i, key);
  std::uint64_t at = 0x90;
  for (const auto& tool : tools) {
    image.put32(at, (tool[0] << 16 | tool[1]) ^ key);
    image.put32(at + 4, tool[2] ^ key);
    at += 8;
  }
  image.put32(at, 0x68636952);
  image.put32(at + 4, key);
  return image;
}

struct Case {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
  std::vector<std::string> labels;  // the findings, in order, as "NAME VERSION"
};

TEST(Identification, FixturesGiveTheirFindings) {
  const std::vector<Case> cases = {
      {"plain image", [] { return Plain().build().bytes; }, {}},
      {"MSVC 2019 16.11 by its Rich header",
       [] {
         PeBuilder builder = Plain();
         builder.optionalHeader().majorLinkerVersion = 14;
         builder.optionalHeader().minorLinkerVersion = 29;
         return WithRich(builder, {{0x0105, 30133, 12}, {0x0104, 30133, 3}, {0x0102, 30133, 1}, {0x00FF, 30133, 1}}).bytes;
       },
       {"MSVC 19.29.30133", "MSVC 14.29.30133"}},
      {"an older linker's Rich header",
       [] {
         PeBuilder builder = Plain();
         builder.optionalHeader().majorLinkerVersion = 9;
         return WithRich(builder, {{0x0091, 30729, 1}}).bytes;
       },
       {"MSVC 9.00"}},
      {"Inno Setup's loader table",
       [] {
         PeBuilder builder = Plain();
         testing::AddResources(builder, {Resource{10, 11111, 0, Bytes("rDlPtS02\x87\x65\x56\x78")}});
         return builder.build().bytes;
       },
       {"Inno Setup"}},
      {"py2exe's script resource",
       [] {
         PeBuilder builder = Plain();
         testing::AddResources(builder, {Resource{u"PYTHONSCRIPT", 1, 0, Bytes("\x12\x34\x56\x78")}});
         return builder.build().bytes;
       },
       {"py2exe"}},
      {"a 7z archive behind the image",
       [] {
         std::vector<std::uint8_t> bytes = Plain().build().bytes;
         const std::vector<std::uint8_t> archive = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4, 1, 2, 3, 4};
         bytes.insert(bytes.end(), archive.begin(), archive.end());
         return bytes;
       },
       {"7-Zip SFX"}},
      {"PyInstaller's cookie at the end of the overlay",
       [] {
         std::vector<std::uint8_t> bytes = Plain().build().bytes;
         const std::vector<std::uint8_t> archive(100, 'x');
         bytes.insert(bytes.end(), archive.begin(), archive.end());
         std::vector<std::uint8_t> cookie = Bytes(std::string_view("MEI\x0C\x0B\x0A\x0B\x0E", 8));
         cookie.resize(24 + 64, 0);
         cookie[23] = 0x37;  // Python 3.11 as 311, big-endian
         cookie[22] = 0x01;
         bytes.insert(bytes.end(), cookie.begin(), cookie.end());
         return bytes;
       },
       {"PyInstaller"}},
      {"UPX's sections and header",
       [] {
         PeBuilder builder(testing::Layout::Pe32);
         builder.optionalHeader().majorLinkerVersion = 1;
         builder.optionalHeader().addressOfEntryPoint = 0x6000;
         builder.section({.name = "UPX0", .characteristics = 0xE0000080, .virtualSize = 0x5000, .sizeOfRawData = 0});
         builder.section("UPX1", 0xE0000040, std::vector<std::uint8_t>(0x200, 0x90));
         PeImage image = builder.build();
         const std::string header("3.96\0UPX!", 9);
         std::copy(header.begin(), header.end(), image.bytes.begin() + 0x1E0);
         return image.bytes;
       },
       {"UPX 3.96"}},
      {"a Rust crate's panic path",
       [] {
         const std::string paths =
             std::string(1, '\0') + "/rustc/90b35a6239c3d8bdabc530a6a0816f7ff89a0aaf/library/core/src/fmt.rs" +
             std::string(1, '\0') +
             "/home/u/.cargo/registry/src/index.crates.io-6f17d22bba15001f/serde-json-1.0.96/src/de.rs" +
             std::string(1, '\0');
         return Plain(Bytes(paths)).build().bytes;
       },
       {"Rust 90b35a6239c3d8bdabc530a6a0816f7ff89a0aaf", "serde-json 1.0.96"}},
      {"EFI application",
       [] {
         PeBuilder builder = Plain();
         builder.optionalHeader().subsystem = 10;
         return builder.build().bytes;
       },
       {"EFI"}},
      {"kernel driver",
       [] {
         PeBuilder builder = Plain();
         builder.optionalHeader().subsystem = 1;
         builder.imports({{"ntoskrnl.exe", {ImportFunction::Named("IoCreateDevice")}}});
         return builder.build().bytes;
       },
       {"kernel driver"}},
      {"native image that is no driver", [] {
         PeBuilder builder = Plain();
         builder.optionalHeader().subsystem = 1;
         return builder.build().bytes;
       }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Identification result = IdentifyBytes(c.make());
    EXPECT_EQ(Labels(result), c.labels);
    for (const Finding& finding : result.findings) {
      EXPECT_FALSE(finding.evidence.empty()) << finding.name;
    }
  }
}

TEST(Identification, EvidencePointsAtTheBytesAndFields) {
  PeBuilder builder = Plain();
  builder.optionalHeader().majorLinkerVersion = 14;
  builder.optionalHeader().minorLinkerVersion = 20;
  const PeImage image = WithRich(builder, {{0x0104, 30133, 3}, {0x0102, 27508, 1}, {0x0103, 30133, 2}});
  const Identification result = IdentifyBytes(image.bytes);
  const Finding* linker = nullptr;
  for (const Finding& each : result.findings)
    if (each.kind == FindingKind::Linker) linker = &each;
  ASSERT_NE(linker, nullptr);
  EXPECT_EQ(linker->version, "14.20.27508");
  ASSERT_EQ(linker->evidence.size(), 3u);
  EXPECT_EQ(linker->evidence[0].field, "rich_signature.tools[1]");
  EXPECT_EQ(linker->evidence[0].place, (Place{0x98, 8}));
  EXPECT_EQ(linker->evidence[0].what, "Rich entry product 0x0102 build 27508 (Linker1400, Visual Studio 2019 16.0)");
  EXPECT_EQ(linker->evidence[1].what, "Rich entry product 0x0103 build 30133 (Masm1400, assembler, Visual Studio 2019 16.11)");
  EXPECT_EQ(linker->evidence[2].field, "optional_header");
  EXPECT_EQ(linker->evidence[2].what, "linker version 14.20, as the Rich entry says");
}

// The generic signs: one gives a low-confidence finding, two agreeing a high one, none nothing.
TEST(Identification, PackingSignsNeedTwoForHighConfidence) {
  struct SignCase {
    const char* name;
    bool randomSection;
    bool loaderImports;
    std::optional<Confidence> expected;
  };
  const SignCase cases[] = {
      {"no sign", false, false, std::nullopt},
      {"random bytes alone", true, false, Confidence::Low},
      {"loader imports alone", false, true, Confidence::Low},
      {"both", true, true, Confidence::High},
  };
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.name);
    PeBuilder builder(testing::Layout::Pe32);
    builder.optionalHeader().addressOfEntryPoint = 0x1000;
    builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x200, 0xC3));
    builder.optionalHeader().majorLinkerVersion = 1;
    builder.section(".code2", 0x60000020, c.randomSection ? Random(0x2000) : std::vector<std::uint8_t>(0x2000, 1));
    std::vector<ImportFunction> functions = {ImportFunction::Named("LoadLibraryA"), ImportFunction::Named("GetProcAddress")};
    if (!c.loaderImports)
      for (const char* name : {"CreateFileA", "ReadFile", "WriteFile", "CloseHandle", "ExitProcess", "GetLastError"})
        functions.push_back(ImportFunction::Named(name));
    builder.imports({{"KERNEL32.dll", functions}}, ".rdata");
    const Identification result = IdentifyBytes(builder.build().bytes);
    const Finding* packer = Named(result, "unknown packer");
    if (!c.expected) {
      EXPECT_EQ(packer, nullptr);
      continue;
    }
    ASSERT_NE(packer, nullptr);
    EXPECT_EQ(packer->kind, FindingKind::Packer);
    EXPECT_EQ(packer->confidence, *c.expected);
    EXPECT_EQ(packer->evidence.size(), c.expected == Confidence::High ? 2u : 1u);
  }
}

TEST(Identification, GoModuleInfoAsGoVersionReadsIt) {
  const std::string sentinel(16, '\x01');
  const std::string text = sentinel +
                           "path\texample.com/tool\n"
                           "mod\texample.com/tool\t(devel)\t\n"
                           "dep\tgolang.org/x/sys\tv0.5.0\th1:abc=\n"
                           "dep\texample.com/greet\tv1.0.0\t\n"
                           "=>\t../greet\t(devel)\t\n"
                           "build\t-ldflags=\"-s -w\"\n"
                           "build\tGOOS=windows\n" +
                           std::string(15, '\x02') + "\n";
  GoBuildInfo info;
  ParseGoModuleInfo(text, info);
  EXPECT_EQ(info.path, "example.com/tool");
  ASSERT_TRUE(info.main);
  EXPECT_EQ(info.main->version, "(devel)");
  ASSERT_EQ(info.deps.size(), 2u);
  EXPECT_EQ(info.deps[0].module.sum, "h1:abc=");
  EXPECT_FALSE(info.deps[0].replace);
  ASSERT_TRUE(info.deps[1].replace);
  EXPECT_EQ(info.deps[1].replace->path, "../greet");
  ASSERT_EQ(info.settings.size(), 2u);
  EXPECT_EQ(info.settings[0], (std::pair<std::string, std::string>{"-ldflags", "\"-s -w\""}));
}

// Every prefix of a fixture with many marks: the rules read tolerantly and never throw.
TEST(Identification, CutImagesGiveWhatTheirBytesShow) {
  PeBuilder builder = Plain();
  testing::AddResources(builder, {Resource{10, 11111, 0, Bytes("rDlPtS02")}});
  const PeImage image = WithRich(builder, {{0x0104, 30133, 3}, {0x0102, 30133, 1}});
  for (std::size_t size = 0x104; size <= image.bytes.size(); size += 7) {
    std::vector<std::uint8_t> cut(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_NO_THROW(IdentifyBytes(cut)) << size;
  }
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The overlay's rules read its first and last 4 KiB alone: the pages between them cannot be read
// here at all, and an NSIS marker at its start and a PyInstaller cookie at its end are still found.
TEST(Identification, ReadsOnlyTheRegionsItsRulesName) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::vector<std::uint8_t> image = Plain().build().bytes;
  const std::size_t start = (image.size() + page - 1) / page * page;  // the overlay's first page
  const std::size_t middle = 64 * page;
  const std::size_t size = start + page + middle + page;
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* bytes = static_cast<std::uint8_t*>(mapping);
  std::copy(image.begin(), image.end(), bytes);
  const std::string nsis("\0\0\0\0\xEF\xBE\xAD\xDENullsoftInst", 20);
  std::copy(nsis.begin(), nsis.end(), bytes + image.size());
  const std::string cookie("MEI\x0C\x0B\x0A\x0B\x0E", 8);
  std::copy(cookie.begin(), cookie.end(), bytes + size - 88);
  ASSERT_EQ(::mprotect(bytes + start + page, middle, PROT_NONE), 0);

  const ByteView view(std::span<const std::uint8_t>(bytes, size));
  ImageContext context(view, view.u32(0x3C));
  context.setWholeFile(false);
  const Identification result = Identify(context);
  ::munmap(mapping, size);
  EXPECT_EQ(Labels(result), (std::vector<std::string>{"NSIS", "PyInstaller"}));
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The shared fixtures of the other tests are not made to look packed: no packer or protector.
TEST(Identification, NoPackerOnTheSharedFixtures) {
  using testing::Layout;
  const std::pair<const char*, std::vector<std::uint8_t>> fixtures[] = {
      {"rich fixture PE32", testing::RichFixture(Layout::Pe32).build().bytes},
      {"rich fixture PE32+", testing::RichFixture(Layout::Pe32Plus).build().bytes},
      {"all load blocks PE32", testing::AllLoadBlocks(Layout::Pe32).bytes},
      {"all load blocks PE32+", testing::AllLoadBlocks(Layout::Pe32Plus).bytes},
      {"CLR header outside the file", testing::ClrHeaderOutsideTheFile().bytes},
      {"resource loop", testing::ResourceSelfLoop().bytes},
  };
  for (const auto& [name, bytes] : fixtures) {
    SCOPED_TRACE(name);
    for (const Finding& finding : IdentifyBytes(bytes).findings) {
      EXPECT_NE(finding.kind, FindingKind::Packer) << finding.Label() << ": " << finding.evidence[0].what;
      EXPECT_NE(finding.kind, FindingKind::Protector) << finding.Label();
    }
  }
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Many section headers over the same random bytes: the entropy is measured for no more bytes
// than the file holds, so a small file cannot make the rules read gigabytes.
TEST(Identification, EntropyIsMeasuredForNoMoreThanTheFile) {
  PeBuilder builder(testing::Layout::Pe32);
  builder.optionalHeader().majorLinkerVersion = 1;
  builder.optionalHeader().addressOfEntryPoint = 0x1000;
  builder.section(".text", 0x60000020, Random(0x10000));
  PeImage first = builder.build();
  const std::uint32_t raw = first.sections[0].pointerToRawData;
  for (int i = 0; i < 200; ++i)
    builder.section({.name = "copy", .characteristics = 0x60000020, .sizeOfRawData = 0x10000, .pointerToRawData = raw});
  const Identification result = IdentifyBytes(builder.build().bytes);
  const Finding* packer = Named(result, "unknown packer");
  ASSERT_NE(packer, nullptr);
  const auto entropySigns = std::count_if(packer->evidence.begin(), packer->evidence.end(),
                                          [](const Evidence& each) { return each.what.find("entropy") != std::string::npos; });
  EXPECT_EQ(entropySigns, 1);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Before Go 1.18 the build info header points at two Go strings ({data, length}, by virtual
// address) instead of holding them.
TEST(Identification, GoBuildInfoThroughPointers) {
  const std::string version = "go1.16.15";
  const std::string modules = std::string(16, '\x01') + "path\texample.com/old\nmod\texample.com/old\t(devel)\t\n" +
                              std::string(15, '\x02') + "\n";
  const auto make = [&](std::uint64_t dataVa) {
    std::vector<std::uint8_t> data(0x200, 0);
    const std::string magic("\xff Go buildinf:", 14);
    std::copy(magic.begin(), magic.end(), data.begin());
    data[14] = 8;  // pointer size
    data[15] = 0;  // little-endian, strings through pointers
    const auto put = [&](std::size_t at, std::uint64_t value) {
      for (int i = 0; i < 8; ++i) data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(16, dataVa + 32);
    put(24, dataVa + 48);
    put(32, dataVa + 64);
    put(40, version.size());
    put(48, dataVa + 96);
    put(56, modules.size());
    std::copy(version.begin(), version.end(), data.begin() + 64);
    std::copy(modules.begin(), modules.end(), data.begin() + 96);
    PeBuilder builder(testing::Layout::Pe32Plus);
    builder.optionalHeader().majorLinkerVersion = 3;
    builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x200, 0xC3));
    builder.section(".data", 0xC0000040, data);
    return builder.build();
  };
  const PeImage probe = make(0);
  const std::uint64_t dataVa = probe.sections[1].virtualAddress + testing::ImageBase(testing::Layout::Pe32Plus);
  const Identification result = IdentifyBytes(make(dataVa).bytes);
  EXPECT_EQ(Labels(result), (std::vector<std::string>{"Go 1.16.15"}));
  ASSERT_TRUE(result.goBuildInfo);
  EXPECT_EQ(result.goBuildInfo->goVersion, version);
  EXPECT_EQ(result.goBuildInfo->path, "example.com/old");
}

}  // namespace
}  // namespace vantrel
