// SPDX-License-Identifier: Apache-2.0
// The resource blocks (Resources, Version Info, Manifest, Icons) and the tree walker under them,
// read from builder fixtures through both printers: their lines, their JSON values, the images
// without resources, and the hostile shapes each must survive. The installed wine files, whose
// resources are well formed, must read without a warning.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "dump_routines.h"
#include "json_printer.h"
#include "mapped_file.h"
#include "pe_builder.h"
#include "all_blocks_report.h"
#include "regression_fixtures.h"
#include "recording_sink.h"
#include "resource_builder.h"
#include "resource_tree.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;

constexpr AnalysisOptions kAllBlocks{.allBlocks = true};

using Report = AllBlocksReport<Json>;

// Analyses bytes held in memory, so the fixtures need no file on disk. The report that comes back
// gives the outcome, the text lines and the parsed JSON of the same bytes, which lets a test
// compare both printers.
Report AnalyzeAll(const std::vector<std::uint8_t>& bytes) { return AnalyzeAllBlocks<Json>(bytes, "/fixtures/image.dll"); }

// Copies exactly the characters of the view, without a terminating NUL, so the size of the
// resource built from it is the length of the text.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// UTF-8 as UTF-16 code units (the fixtures' texts need no more than the BMP).
std::u16string ToUtf16(std::string_view utf8) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    // Read as unsigned, because a plain char may be signed and a lead byte such as 0xC3 would then
    // be negative and pass for ASCII.
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the length: below 0x80 one byte, below 0xE0 two, otherwise three.
    // A sequence of four bytes would be taken for three, which is why the input has to stay within
    // the BMP and be well formed.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    char16_t unit = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
    // Each further byte adds its low six bits. For E2 82 AC the lead leaves 0x2, then 0x2 << 6 |
    // 0x02 is 0x82, and 0x82 << 6 | 0x2C is 0x20AC, the euro sign.
    for (int k = 1; k < length; ++k) unit = static_cast<char16_t>(unit << 6 | (utf8[i + k] & 0x3F));
    units.push_back(unit);
    i += static_cast<std::size_t>(length);
  }
  return units;
}

// Writes the high byte of each unit first and adds no byte-order mark; the manifest test puts FE
// FF in front itself.
std::vector<std::uint8_t> Utf16Be(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text)
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit >> 8), static_cast<std::uint8_t>(unit)});
  return bytes;
}

// ---- Resource tree and Resources block --------------------------------------------------------

// Named entries sort before ids, so the tree's order is MUI, ICON, RCDATA, 250.
std::vector<Resource> MixedResources() {
  // The list is deliberately not in the tree's order. ResourceLayout is indexed by the position in
  // this list, so a test that wants the data of the first leaf, MUI, has to use index 1. Between
  // them the four cover a known type id, a named type, a named resource and a type id that has no
  // name.
  return {
      {.type = kRtIcon, .name = 1, .language = 0x409, .data = std::vector<std::uint8_t>(16, 0xAA)},
      {.type = u"MUI", .name = u"CONFIG", .language = 0, .data = {1, 2, 3, 4}},
      {.type = kRtRcData,
       .name = u"BLOB",
       .language = 0x407,
       .data = std::vector<std::uint8_t>(8, 0xBB),
       .codePage = 1252},
      {.type = 250, .name = 7, .language = 0x409, .data = {9, 9}},
  };
}

TEST(ResourcesBlock, ListsEveryLeaf) {
  ResourceLayout layout;
  const PeImage image = WithResources(MixedResources(), &layout);
  const Report report = AnalyzeAll(image.bytes);
  ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
  const std::uint32_t raw = image.sections.back().pointerToRawData;
  ASSERT_EQ(raw, 0x400u);  // the lines below rely on it

  EXPECT_EQ(report.block("[ Resources ]"),
            "C|[ Resources ]\n"
            "G|Characteristics : 0x0\n"
            "G|TimeDateStamp   : 0x0 (Thu Jan 01 09:00:00 1970)\n"
            "G|Version         : 0.0\n"
            "G|\\tType           Name                 Language RVA         Offset      Size        CodePage\n"
            "G|\\t\"MUI\"          \"CONFIG\"             0x0      0x8160      0x560       0x4         0\n"
            "G|\\t  SHA-256 9f64a747e1b97f131fabb6b447296c9b6f0201e79fb3c5356e6c77e89b6a806a  Entropy 2.000\n"
            "G|\\tICON           1                    0x409    0x8150      0x550       0x10        0\n"
            "G|\\t  SHA-256 bc1443a0d17aab2db1ea0302ef280717ac9a2f23355c5b649ea87d605430458d  Entropy 0.000\n"
            "G|\\tRCDATA         \"BLOB\"               0x407    0x8168      0x568       0x8         1252\n"
            "G|\\t  SHA-256 8c7d2c6f7def9a50d4ad3023702df661be86637f2854eff94de603676a813341  Entropy 0.000\n"
            "G|\\t250            7                    0x409    0x8170      0x570       0x2         0\n"
            "G|\\t  SHA-256 31609426297325bdb28c86ab3ceeed4a3c438966733fd61b8aea00ee8b23b7bc  Entropy 0.000\n"
            "G|Resources       : 4\n"
            "G|\n");

  const Json& doc = report.json;
  const auto item = [&](std::size_t i) {
    const std::uint32_t rva = kRsrcRva + layout.data[i];
    return Json{{"rva", rva},
                {"offset", raw + layout.data[i]},
                {"length", MixedResources()[i].data.size()},
                {"code_page", MixedResources()[i].codePage}};
  };
  Json mui = item(1), icon = item(0), blob = item(2), other = item(3);
  mui.update({{"type_string", "MUI"}, {"name", "CONFIG"}, {"language", 0}, {"entropy", 2.0},
              {"sha256", "9f64a747e1b97f131fabb6b447296c9b6f0201e79fb3c5356e6c77e89b6a806a"}});
  icon.update({{"type", 3}, {"type_name", "ICON"}, {"id", 1}, {"language", 0x409}, {"entropy", 0.0},
               {"sha256", "bc1443a0d17aab2db1ea0302ef280717ac9a2f23355c5b649ea87d605430458d"}});
  blob.update({{"type", 10}, {"type_name", "RCDATA"}, {"name", "BLOB"}, {"language", 0x407}, {"entropy", 0.0},
               {"sha256", "8c7d2c6f7def9a50d4ad3023702df661be86637f2854eff94de603676a813341"}});
  other.update({{"type", 250}, {"id", 7}, {"language", 0x409}, {"entropy", 0.0},
                {"sha256", "31609426297325bdb28c86ab3ceeed4a3c438966733fd61b8aea00ee8b23b7bc"}});
  EXPECT_EQ(doc["resources"], (Json{mui, icon, blob, other}));
  EXPECT_EQ(doc["number_of_resources"], 4);
  EXPECT_EQ(doc["resource_version"], (Json{{"major", 0}, {"minor", 0}}));
  EXPECT_FALSE(doc.contains("resource_warnings"));
  // Resources of no structured type make no other resource block.
  for (const char* key : {"fixed_file_info", "version_info", "manifest", "icons"})
    EXPECT_FALSE(doc.contains(key)) << key;
}

TEST(ResourceTree, ReadsLeavesForOtherBlocks) {
  ResourceLayout layout;
  const PeImage image = WithResources(MixedResources(), &layout);
  // The context reads through a view of image.bytes, so the image must stay alive as long as the
  // context is used.
  const ImageContext context(ByteView(image.bytes), image.lfanew);
  const ResourceTree tree = ReadResourceTree(context);
  ASSERT_TRUE(tree.present);
  // An ASSERT, because the references and indexes below would run past the end of a shorter list.
  ASSERT_EQ(tree.leaves.size(), 4u);
  const ResourceLeaf& mui = tree.leaves[0];
  EXPECT_TRUE(mui.type.named);
  EXPECT_EQ(mui.type.name, "MUI");
  EXPECT_EQ(mui.name.name, "CONFIG");
  // One level each for type, name and language.
  EXPECT_EQ(mui.depth, 3u);
  // entryOffset is where the leaf's data entry lies in the file, as against offset, which is where
  // the data themselves begin. Index 1 is MUI's position in MixedResources.
  EXPECT_EQ(mui.entryOffset, image.sections.back().pointerToRawData + layout.dataEntries[1]);
  EXPECT_TRUE(tree.leaves[1].type.is(kRtIcon));
  // The second leaf is the icon, which comes first in the list, hence index 0 of the layout.
  EXPECT_EQ(tree.leaves[1].offset, image.sections.back().pointerToRawData + layout.data[0]);
  EXPECT_EQ(tree.leaves[2].codePage.value, 1252u);
  EXPECT_TRUE(tree.warnings.empty());
  // Goes from the context directly to the leaves of one type, without the caller having to read
  // the tree first.
  EXPECT_EQ(ResourceLeavesOfType(context, kRtRcData).size(), 1u);

  // An image without a resource directory gives a tree that is not present, rather than an error.
  const PeImage bare = PeBuilder().section(".text", 0x60000020, {0xC3}).build();
  EXPECT_FALSE(ReadResourceTree(ImageContext(ByteView(bare.bytes), bare.lfanew)).present);
}

TEST(ResourceTree, Utf16ToUtf8) {
  // A surrogate pair joins into one character: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600. A surrogate without its partner becomes U+FFFD, EF BF BD in UTF-8, and the unit after
  // it is still read, so the "b" survives. The literals are split before "b" because it is a hex
  // digit and would otherwise be taken into the escape.
  const struct {
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {u"Wine", "Wine"},
      {u"Caf\u00E9 \u20AC", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {u"a\xD83D"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},                                          // a high surrogate alone
      {u"\xDE00x", "\xEF\xBF\xBDx"},                  // a low surrogate alone
      {u"x\xD83D", "x\xEF\xBF\xBD"},                  // a high surrogate at the end
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair in the wrong order
  };
  for (const auto& each : cases) EXPECT_EQ(Utf16ToUtf8(each.units), each.utf8) << each.utf8;
}

TEST(ResourceBlocks, AbsentResourcesPrintNothing) {
  PeBuilder builder;
  builder.section(".text", 0x60000020, {0xC3});
  const PeImage bare = builder.build();
  PeBuilder sized;
  sized.section(".text", 0x60000020, {0xC3}).dataDirectory(2, 0, 0x100);  // a size without an address
  for (const PeImage& image : {bare, sized.build()}) {
    const Report report = AnalyzeAll(image.bytes);
    ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed);
    for (const char* title : {"[ Resources ]", "[ Version Info ]", "[ Manifest ]", "[ Icons ]"})
      EXPECT_EQ(report.block(title), "") << title;
    for (const char* key : {"resources", "number_of_resources", "version_info", "manifest", "icons"})
      EXPECT_FALSE(report.json.contains(key)) << key;
  }
}

// ---- Version info ------------------------------------------------------------------------------

TEST(VersionInfoBlock, FixedInfoTablesAndTranslations) {
  // The two string tables in this fixture differ in language and code page, and one string holds a
  // line break, so that both the choice of table and the treatment of control characters show in
  // the output.
  const PeImage image = WithResources({{.type = kRtVersion, .name = 1, .data = BuildVersionInfo(SomeVersionInfo())}});
  const Report report = AnalyzeAll(image.bytes);
  ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
  // A table's key is two hexadecimal halves: 040904B0 is language 0x0409 and code page 0x04B0,
  // which is 1200. FileFlags 0x3 is 1 + 2 and gives two flag lines. The line break in Comments
  // shows as two spaces, one for each of its characters, so a string cannot break up the report's
  // lines.
  EXPECT_EQ(report.block("[ Version Info ]"),
            "C|[ Version Info ]\n"
            "G|Signature        : 0xFEEF04BD\n"
            "G|StrucVersion     : 0x10000\n"
            "G|FileVersion      : 1.2.3.4\n"
            "G|ProductVersion   : 5.6.7.8\n"
            "G|FileFlagsMask    : 0x3F\n"
            "G|FileFlags        : 0x3\n"
            "G|\\tDEBUG\n"
            "G|\\tPRERELEASE\n"
            "G|FileOS           : 0x40004 (NT_WINDOWS32)\n"
            "G|FileType         : 0x1 (APP)\n"
            "G|FileSubtype      : 0x0\n"
            "G|FileDate         : 0x0 0x0\n"
            "G|StringFileInfo   : 040904B0 (language 0x409, code page 1200)\n"
            "G|\\tCompanyName          : Vantrel Fixtures\n"
            "G|\\tFileDescription      : Caf\xC3\xA9 \xF0\x9F\x98\x80\n"
            "G|\\tProductName          : Fixture\n"
            "G|StringFileInfo   : 040704E4 (language 0x407, code page 1252)\n"
            "G|\\tCompanyName          : Andere\n"
            "G|\\tComments             : two  lines\n"
            "G|Translation      : 0x409 1200\n"
            "G|Translation      : 0x407 1252\n"
            "G|\n");

  const Json& doc = report.json;
  EXPECT_EQ(doc["fixed_file_info"], (Json{{"signature", 0xFEEF04BD},
                                          {"struct_version", 0x10000},
                                          {"file_version", "1.2.3.4"},
                                          {"product_version", "5.6.7.8"},
                                          {"file_flags_mask", 0x3F},
                                          {"file_flags", 3},
                                          {"file_flags_flags", {"DEBUG", "PRERELEASE"}},
                                          {"file_os", 0x40004},
                                          {"file_type", 1},
                                          {"file_subtype", 0},
                                          {"file_date_ms", 0},
                                          {"file_date_ls", 0}}));
  // The first table by key, as YARA-X has it; every string of every table in the list.
  EXPECT_EQ(doc["version_info"], (Json{{"CompanyName", "Vantrel Fixtures"},
                                       {"FileDescription", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
                                       {"ProductName", "Fixture"}}));
  // Three strings from the first table and two from the second, so the last index is 4. JSON keeps
  // the line break that the text report turns into spaces.
  EXPECT_EQ(doc["version_info_list"].size(), 5u);
  EXPECT_EQ(doc["version_info_list"][4], (Json{{"key", "Comments"}, {"value", "two\r\nlines"}}));
  EXPECT_EQ(
      doc["version_info_tables"][1],
      (Json{{"key", "040704E4"},
            {"language", 0x407},
            {"code_page", 1252},
            {"strings",
             {{{"key", "CompanyName"}, {"value", "Andere"}}, {{"key", "Comments"}, {"value", "two\r\nlines"}}}}}));
  // The translations are read from their own list in the resource and not derived from the table
  // keys, though the two agree in this fixture.
  EXPECT_EQ(doc["version_info_translations"],
            (Json{{{"language", 0x409}, {"code_page", 1200}}, {{"language", 0x407}, {"code_page", 1252}}}));
  EXPECT_FALSE(doc.contains("version_info_warnings"));
}

// ---- Manifest -----------------------------------------------------------------------------------

constexpr std::string_view kManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "<!-- D\xC3\xA9j\xC3\xA0 vu: <requestedExecutionLevel level=\"asInvoker\"/> -->\n"
    "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
    "  <requestedExecutionLevel level='requireAdministrator' uiAccess = \"false\"/>\n"
    "</requestedPrivileges></security></trustInfo>\n"
    "<dependency><dependentAssembly>\n"
    "  <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"/>\n"
    "</dependentAssembly></dependency>\n"
    "<dependency><dependentAssembly><asmv1:assemblyIdentity name=\"Vantrel.Private\" version=\"1.2.3.4\"/>"
    "</dependentAssembly></dependency>\n"
    "</assembly>\n";

// The manifest holds several traps for a simple search: an execution level inside an XML comment
// that must not be taken, an attribute in single quotes, spaces around an equals sign, and a
// dependency with a namespace prefix. Its declaration says UTF-8 in the UTF-16 cases too, so the
// encoding has to come from the bytes.
TEST(ManifestBlock, DecodesEveryEncoding) {
  const std::vector<std::uint8_t> utf8 = Bytes(kManifest);
  const std::u16string units = ToUtf16(kManifest);
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    // The encoding expected in the report. A byte-order mark makes no difference to the name.
    const char* encoding;
  } cases[] = {
      {"UTF-8", utf8, "UTF-8"},
      {"UTF-8 with a byte-order mark", Concat({0xEF, 0xBB, 0xBF}, utf8), "UTF-8"},
      {"UTF-8 padded with NULs", Concat(utf8, {0, 0, 0}), "UTF-8"},
      {"UTF-16LE with a byte-order mark", Concat({0xFF, 0xFE}, Utf16Bytes(units)), "UTF-16LE"},
      {"UTF-16LE without one", Utf16Bytes(units, true), "UTF-16LE"},
      {"UTF-16BE with a byte-order mark", Concat({0xFE, 0xFF}, Utf16Be(units)), "UTF-16BE"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const PeImage image = WithResources({{.type = kRtManifest, .name = 1, .data = each.data}});
    const Report report = AnalyzeAll(image.bytes);
    ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    // The same text for each case: neither the byte-order mark nor the NUL padding may reach the
    // value.
    EXPECT_EQ(report.json["manifest"], kManifest);
    // Here size is that of the resource as stored, so the mark and the padding do count: the
    // padded case is 3 bytes larger than the plain one although the text is equal.
    EXPECT_EQ(report.json["manifest_info"],
              (Json{{"size", each.data.size()},
                    {"encoding", each.encoding},
                    {"requested_execution_level", "requireAdministrator"},
                    {"ui_access", false},
                    {"dependencies",
                     {{{"name", "Microsoft.Windows.Common-Controls"}, {"version", "6.0.0.0"}},
                      {{"name", "Vantrel.Private"}, {"version", "1.2.3.4"}}}}}));
    const std::string block = report.block("[ Manifest ]");
    // Looks for the summary lines and the first line of the text as one run, which also checks
    // that nothing comes between them.
    EXPECT_NE(block.find("G|RequestedExecutionLevel : requireAdministrator\n"
                         "G|UiAccess                : false\n"
                         "G|Dependency              : Microsoft.Windows.Common-Controls 6.0.0.0\n"
                         "G|Dependency              : Vantrel.Private 1.2.3.4\n"
                         "G|\\t<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"),
              std::string::npos)
        << block;
    EXPECT_NE(block.find("G|\\t<!-- D\xC3\xA9j\xC3\xA0 vu:"), std::string::npos) << block;
    // The manifest ends in a line break, and that must not add an empty tabbed line before the
    // blank line that closes the block.
    EXPECT_TRUE(block.ends_with("G|\\t</assembly>\nG|\n")) << block;
  }
}

// The limits apply to the text report alone: a line is cut after 200 characters and the text after
// 256 lines, while JSON holds the manifest whole.
TEST(ManifestBlock, TextLinesAreBounded) {
  std::string manifest;
  // 250 characters in 500 bytes tell a limit in characters from one in bytes, which would stop
  // after 100 characters or split a sequence.
  for (int i = 0; i < 250; ++i) manifest += "\xC3\xA9";  // 250 characters of two bytes each
  manifest += "\r\n";
  // Starts at 1 because the long line is the first, which makes 300 lines in all: 256 are shown
  // and 44 remain.
  for (int i = 1; i < 300; ++i) manifest += "<line/>\n";
  const PeImage image = WithResources({{.type = kRtManifest, .name = 1, .data = Bytes(manifest)}});
  const Report report = AnalyzeAll(image.bytes);
  ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed);
  EXPECT_EQ(report.json["manifest"], manifest);
  const std::vector<RecordedLine> block = Block(report.lines, "[ Manifest ]");
  std::string cut = "\t";
  for (int i = 0; i < 200; ++i) cut += "\xC3\xA9";
  // Guards the indexes below, both block[2] and the one counted from the end.
  ASSERT_GE(block.size(), 3u);
  // The title and one line about the manifest come first. This manifest has no execution level or
  // dependency, so its text starts at index 2.
  EXPECT_EQ(block[2].text, cut + " ...");
  std::size_t shown = 0;
  for (const RecordedLine& line : block) shown += line.text.starts_with("\t") ? 1 : 0;
  EXPECT_EQ(shown, 257u);  // 256 lines of the manifest and the count of the rest
  // The last line of a block is blank, so the count of the remaining lines is the one before it.
  EXPECT_EQ(block[block.size() - 2].text, "\t... 44 more lines");
}

// ---- Icons --------------------------------------------------------------------------------------

TEST(IconsBlock, GroupsAndTheirImages) {
  const std::vector<std::uint8_t> bmp(40, 0x28);
  // Begins with the eight-byte PNG signature, which is what sets it apart from the other image.
  // Its 12 bytes appear as 0xC in the block.
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  // The width and height of an icon are stored in one byte each, so 256 is written as 0 and has to
  // be reported as 256. The last image is listed in the group but gets no icon resource.
  const std::vector<IconImage> images = {
      {.width = 32, .height = 32, .bitCount = 32, .id = 1, .data = bmp},
      {.width = 0, .height = 0, .bitCount = 32, .id = 2, .data = png},
      {.width = 16, .height = 16, .bitCount = 8, .id = 9, .data = std::vector<std::uint8_t>(20)},  // no such icon
  };
  ResourceLayout layout;
  // Image 2 belongs to both groups, so both must lead to the same data. The named group is given
  // last but comes first in the report, as named entries sort before ids.
  const PeImage image = WithResources(
      {
          {.type = kRtIcon, .name = 1, .data = bmp},
          {.type = kRtIcon, .name = 2, .data = png},
          {.type = kRtGroupIcon, .name = 100, .data = BuildIconGroup(images)},
          {.type = kRtGroupIcon, .name = u"APP", .language = 0x407, .data = BuildIconGroup({images[1]})},
      },
      &layout);
  const Report report = AnalyzeAll(image.bytes);
  ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
  const std::uint32_t raw = image.sections.back().pointerToRawData;
  ASSERT_EQ(raw, 0x400u);  // the lines below rely on it
  // The first icon lies 0x108 into the section and is 0x28 long, so the second follows at 0x130,
  // which gives RVA 0x8130 and offset 0x530. An image whose icon is missing keeps its row, with a
  // note in place of the size and the addresses.
  EXPECT_EQ(report.block("[ Icons ]"),
            "C|[ Icons ]\n"
            "G|Group  : \"APP\" (language 0x407)\n"
            "G|Images : 1\n"
            "G|\\t   Id  Size     Bits    Bytes       RVA         Offset      Format\n"
            "G|\\t    2  256x256  32 bit  0xC         0x8130      0x530       PNG\n"
            "G|\n"
            "G|Group  : 100 (language 0x409)\n"
            "G|Images : 3\n"
            "G|\\t   Id  Size     Bits    Bytes       RVA         Offset      Format\n"
            "G|\\t    1   32x32   32 bit  0x28        0x8108      0x508       BMP\n"
            "G|\\t    2  256x256  32 bit  0xC         0x8130      0x530       PNG\n"
            "G|\\t    9   16x16    8 bit  (no icon of this id)\n"
            "G|\n");

  const Json& icons = report.json["icons"];
  ASSERT_EQ(icons.size(), 2u);
  // A named group has group_name and a numbered one has group, so a reader of the JSON has to look
  // for both.
  EXPECT_EQ(icons[0]["group_name"], "APP");
  EXPECT_EQ(icons[1]["group"], 100);
  EXPECT_EQ(icons[1]["language"], 0x409);
  const Json& found = icons[1]["images"];
  // size, rva and offset describe the icon resource that was found, while colour_count, planes and
  // bytes_in_res come from the group's own entry.
  EXPECT_EQ(found[0], (Json{{"id", 1},
                            {"width", 32},
                            {"height", 32},
                            {"bit_count", 32},
                            {"size", 40},
                            {"rva", kRsrcRva + layout.data[0]},
                            {"offset", raw + layout.data[0]},
                            {"found", true},
                            {"png", false},
                            {"colour_count", 0},
                            {"planes", 1},
                            {"bytes_in_res", 40}}));
  EXPECT_EQ(found[1]["png"], true);
  EXPECT_EQ(found[1]["width"], 256);
  // Without an icon there is no size, rva, offset or png, so found has to be looked at before
  // those are read. What the group itself states, such as bytes_in_res, is still given.
  EXPECT_EQ(found[2], (Json{{"id", 9},
                            {"width", 16},
                            {"height", 16},
                            {"bit_count", 8},
                            {"found", false},
                            {"colour_count", 0},
                            {"planes", 1},
                            {"bytes_in_res", 20}}));
  // The window draws an image from these: its bytes are where offset and size say.
  for (const Json& each : {found[0], found[1]}) {
    // Cuts the image out of the file with the reported numbers and compares it with the bytes that
    // went in.
    const auto at = each["offset"].get<std::size_t>();
    const std::vector<std::uint8_t> data(
        image.bytes.begin() + static_cast<std::ptrdiff_t>(at),
        image.bytes.begin() + static_cast<std::ptrdiff_t>(at + each["size"].get<std::size_t>()));
    EXPECT_EQ(data, each["png"].get<bool>() ? png : bmp);
  }
}

// ---- Hostile shapes -----------------------------------------------------------------------------

struct HostileCase {
  const char* name;
  // A function and not an image, so a fixture is built when its case runs and the table itself
  // stays small.
  std::function<PeImage()> make;
  const char* failedBlock;  // null: the analysis ends well
  const char* warning;      // the warning the block gives, if any
  // The loops show how the count works: a directory that leads straight back to itself gives 0
  // leaves, while the ancestor loop still has 1 proper leaf beside it.
  std::int64_t resources;   // number_of_resources; -1: only bounded by the file
  bool failsAtFileEnd = false;  // the failed read is at the file's end, not at an address no byte backs
};

const std::vector<HostileCase>& HostileCases() {
  static const std::vector<HostileCase> cases = {
      {"resource-self-loop", ResourceSelfLoop, nullptr, "resource_loop", 0},
      {"resource-ancestor-loop", ResourceAncestorLoop, nullptr, "resource_loop", 1},
      {"resource-too-deep", ResourceTooDeep, nullptr, "resource_too_deep", 0},
      {"resource-65535-entries", ResourceManyEntries, nullptr, nullptr, 0xFFFF},
      {"resource-fan-out", [] { return ResourceFanOut(64); }, nullptr, "resource_too_many_entries", -1},
      {"version-info-overrun", VersionInfoOverrun, nullptr, nullptr, 1},
      {"version-info-zero-length", VersionInfoZeroLength, nullptr, nullptr, 1},
      {"resource-data-outside-file", ResourceDataOutsideFile, "version_info", nullptr, 1},
      // The entry is skipped; the walk goes on (the loader looks each resource up by its path).
      {"resource-name-past-file", ResourceNamePastFile, nullptr, "resource_names_cut", -1},
  };
  return cases;
}

TEST(ResourceBlocks, HostileShapesStayBounded) {
  for (const HostileCase& each : HostileCases()) {
    SCOPED_TRACE(each.name);
    const PeImage image = each.make();
    const Report report = AnalyzeAll(image.bytes);
    // The failure must stay within the named block. Where the failed read is at the end of the
    // file, the expected offset is the size of the image; otherwise no offset is expected.
    if (each.failedBlock != nullptr) {
      ExpectFailedAlone(report, each.failedBlock,
                        each.failsAtFileEnd ? std::optional<std::uint64_t>(image.bytes.size()) : std::nullopt);
    } else {
      ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed)
          << report.outcome.block << ": " << report.outcome.message;
    }
    const Json& doc = report.json;
    // When the resources block itself fails, the count may be missing, and the checks below have
    // nothing to work on.
    if (!doc.contains("number_of_resources")) continue;
    if (each.resources >= 0) {
      EXPECT_EQ(doc["number_of_resources"], each.resources);
    }
    // An entry in a resource directory takes 8 bytes, so a file cannot honestly hold more leaves
    // than an eighth of its size: 65535 entries need at least 524280 bytes. A walker that followed
    // shared directories without a limit would go past this.
    EXPECT_LE(doc["number_of_resources"].get<std::uint64_t>(), image.bytes.size() / 8);
    if (each.warning != nullptr) {
      // An ASSERT, because reading a missing key from a const JSON object is undefined.
      ASSERT_TRUE(doc.contains("resource_warnings"));
      EXPECT_EQ(doc["resource_warnings"][0]["id"], each.warning);
      // The list of warnings has a limit of its own, so a file that repeats one fault many times
      // cannot swell the report.
      EXPECT_LE(doc["resource_warnings"].size(), kMaxResourceWarnings);
      EXPECT_NE(report.block("[ Resources ]").find("G|Warning         : "), std::string::npos);
    } else {
      EXPECT_FALSE(doc.contains("resource_warnings"));
    }
  }
}

// A bad entry before good ones: the entry is skipped with a warning, the walk goes on, and every
// block that reads the tree (the version info too) sees the same leaves.
TEST(ResourceBlocks, ABadEntryIsSkippedAndTheWalkGoesOn) {
  ResourceLayout layout;
  PeImage image = WithResources({{.type = kRtRcData, .name = 1, .data = {1, 2, 3}},
                                 {.type = kRtVersion, .name = 1, .data = BuildVersionInfo(SomeVersionInfo())}},
                                &layout);
  const std::uint64_t rsrc = image.offsetOfRva(kRsrcRva);
  // The root's first entry (RCDATA) now names its type by a string that lies past every section.
  image.put32(rsrc + layout.directories[0] + 16, 0x80000000u | 0x7FFFFF00u);
  const Report report = AnalyzeAll(image.bytes);
  ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
  const Json& doc = report.json;
  EXPECT_EQ(doc["number_of_resources"], 1);
  EXPECT_EQ(doc["resources"][0]["type_name"], "VERSION");
  ASSERT_TRUE(doc.contains("resource_warnings"));
  EXPECT_EQ(doc["resource_warnings"][0]["id"], "resource_entry_unreadable");
  EXPECT_TRUE(doc.contains("version_info"));
  EXPECT_FALSE(doc.contains("errors"));
}

TEST(ResourceBlocks, OverrunVersionInfoKeepsWhatFits) {
  const Report overrun = AnalyzeAll(VersionInfoOverrun().bytes);
  ASSERT_EQ(overrun.outcome.kind, AnalysisOutcome::Kind::Analysed);
  // The overlong string is cut to its table and swallows the rest of it; the strings before it
  // and the next table are still read.
  EXPECT_EQ(overrun.json["version_info"],
            (Json{{"CompanyName", "Vantrel Fixtures"}, {"FileDescription", "Caf\xC3\xA9 \xF0\x9F\x98\x80"}}));
  // The table cut short still counts, and the walk goes on to the second.
  EXPECT_EQ(overrun.json["version_info_tables"].size(), 2u);
  ASSERT_TRUE(overrun.json.contains("version_info_warnings"));
  EXPECT_EQ(overrun.json["version_info_warnings"].size(), 2u);  // the resource's length and the string's
  EXPECT_TRUE(overrun.json.contains("fixed_file_info"));

  // A string with a length of zero gives no step to the next one, so the rest of its table is
  // dropped. The first table keeps the string before it, and the second table and the translations
  // are read in full.
  const Report zero = AnalyzeAll(VersionInfoZeroLength().bytes);
  ASSERT_EQ(zero.outcome.kind, AnalysisOutcome::Kind::Analysed);
  EXPECT_EQ(zero.json["version_info"], (Json{{"CompanyName", "Vantrel Fixtures"}}));
  EXPECT_EQ(zero.json["version_info_tables"][1]["strings"].size(), 2u);
  EXPECT_EQ(zero.json["version_info_translations"].size(), 2u);
}

// ---- Real files ---------------------------------------------------------------------------------

// The resource blocks alone over a mapped file, as JSON; empty for a file that is not PE. Every
// block runs over these files in the build blocks' sweep; this one looks at what they say.
std::optional<Json> ResourceJson(const std::string& path) {
  std::string reason;
  // The view below reads the mapping directly, so the file object has to stay alive until the
  // blocks have run.
  const std::optional<MappedFile> file = MappedFile::Open(path, &reason);
  if (!file) return std::nullopt;
  const ByteView view(file->bytes());
  // Having the four bytes at 0x3C means that the file is at least 0x40 long, so this one check
  // covers both the "MZ" at 0 and the e_lfanew read that follows.
  if (!view.contains(0x3C, 4) || view.u16(0) != 0x5A4D) return std::nullopt;
  const std::uint32_t lfanew = view.u32(0x3C);
  // e_lfanew comes from the file and can be any number, so its range is checked before the
  // signature there is read.
  if (!view.contains(lfanew, 4) || view.u32(lfanew) != 0x4550) return std::nullopt;
  // Declared before the printer, which keeps a reference to it and appends the JSON piece by
  // piece.
  std::string output;
  JsonPrinter json([&output](std::string_view part) { output.append(part); });
  json.Begin(path, path);
  ImageContext image(view, lfanew);
  image.setAllBlocks(true);
  try {
    // The four blocks share one try, so an error in one skips those after it.
    for (auto* dump : {DumpResources, DumpVersionInfo, DumpManifest, DumpIcons}) dump(image, json, DumpOptions{});
  } catch (const AnalysisError& error) {
    // Records the failure without leaving the function, so the document is still ended and parsed.
    ADD_FAILURE() << path << ": " << error.what();
  }
  // Must come before the parse, since it completes the document that Begin opened.
  json.End(AnalysisOutcome{});
  return Json::parse(output);
}

// Wine's DLLs and programs carry well-formed resources: every tree reads without a warning, every
// leaf and icon image lies inside its file, and every version resource has its fixed info.
TEST(ResourceBlocksRealFiles, WineResourcesReadCleanly) {
  // Two counts keep the test from passing without having looked at anything: files decides whether
  // it is skipped, and versions must be above zero at the end.
  int files = 0;
  int versions = 0;
  for (const char* root :
       {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/x86_64-linux-gnu/wine/i386-windows",
        "/usr/lib/i386-linux-gnu/wine/i386-windows"}) {
    // Taking an error code instead of an exception lets a directory that does not exist end its
    // loop at once, so the test runs with whichever of the three are installed.
    std::error_code error;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const std::string path = it->path().string();
      const std::optional<Json> found = ResourceJson(path);
      // A file that is not PE is passed over and not counted in files.
      if (!found) continue;
      ++files;
      const Json& doc = *found;
      if (!doc.contains("resources")) continue;
      const std::uint64_t size = std::filesystem::file_size(path);
      EXPECT_FALSE(doc.contains("resource_warnings")) << path;
      EXPECT_EQ(doc["number_of_resources"], doc["resources"].size()) << path;
      for (const Json& leaf : doc["resources"]) {
        // Stops the test if a leaf has no file offset, since the sum below would read a missing
        // key.
        ASSERT_TRUE(leaf.contains("offset")) << path;
        // The end may equal the size of the file, for data that reach up to its last byte.
        EXPECT_LE(leaf["offset"].get<std::uint64_t>() + leaf["length"].get<std::uint64_t>(), size) << path;
      }
      if (doc.contains("version_info_tables")) {
        // Counts the files that have string tables, the ones on which the two checks below say
        // something.
        ++versions;
        EXPECT_TRUE(doc.contains("fixed_file_info")) << path;
        EXPECT_FALSE(doc.contains("version_info_warnings")) << path;
      }
      if (doc.contains("icons")) {
        for (const Json& group : doc["icons"]) {
          for (const Json& image : group["images"]) {
            // Has to come first and be fatal: an image without its icon has neither offset nor
            // size to read.
            ASSERT_TRUE(image["found"].get<bool>()) << path;
            EXPECT_LE(image["offset"].get<std::uint64_t>() + image["size"].get<std::uint64_t>(), size) << path;
          }
        }
      }
    }
  }
  // Skips instead of failing on a machine without these files, and returns before the check on
  // versions, which would fail there.
  if (files == 0) GTEST_SKIP() << "wine's PE files are not installed";
  EXPECT_GT(versions, 0);
}

}  // namespace
}  // namespace vantrel::testing
