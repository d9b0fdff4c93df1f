// SPDX-License-Identifier: Apache-2.0
// Comparing two files: a table of fixture pairs, each with one kind of change and the differences
// it must give; build noise left out; rows matched by identity, repeated ones in order.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "bulk_tables.h"
#include "compare.h"
#include "document.h"
#include "field_printer.h"
#include "pe_builder.h"
#include "resource_builder.h"
#include "rich_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

using compare::Comparison;
using compare::Difference;
using compare::DifferenceKind;

// Checks file comparison end to end by building pairs of small PE32+ images in memory, writing
// them to a temporary folder and comparing the printed differences with exact text. Build turns a
// Knobs value into image bytes, Compare writes and compares two of them, and Lines flattens the
// result into strings a test can list. Most expected offsets and addresses follow from the
// fixture's default layout, so a changed default in Knobs or an added section in Build shifts
// numbers in many expectations. The later tests work on raw bytes or paths instead, to cover
// appended tails, unreadable input, cut files, signatures and the field document itself.
constexpr std::uint32_t kDebugRva = 0x20000;
// The predefined resource type RT_VERSION, which marks the resource as version information.
constexpr std::uint32_t kRtVersion = 16;

// What a fixture is made of; each case bends a copy.
struct Knobs {
  // 0x2022 is EXECUTABLE_IMAGE (0x2), LARGE_ADDRESS_AWARE (0x20) and DLL (0x2000); the flag tests
  // replace 0x20 with 0x200, DEBUG_STRIPPED.
  std::uint16_t characteristics = 0x2022;
  // 2 is WINDOWS_GUI; the tests switch it to 3, WINDOWS_CUI.
  std::uint16_t subsystem = 2;
  std::uint32_t timeDateStamp = 0x5F000000;
  std::uint32_t checkSum = 0x1234;
  // Cases address these by index, so .data has to stay at index 1.
  std::vector<Section> sections = {
      {.name = ".text", .characteristics = 0x60000020, .data = std::vector<std::uint8_t>(0x40, 0xC3)},
      {.name = ".data", .characteristics = 0xC0000040, .data = std::vector<std::uint8_t>(0x20, 0x11)},
  };
  // Two functions in the first library and one in the second fix the thunk addresses the import
  // cases expect.
  std::vector<ImportLibrary> imports = {
      {.name = "KERNEL32.dll",
       .functions = {ImportFunction::Named("ExitProcess", 0x11A), ImportFunction::Named("Sleep", 0x500)}},
      {.name = "USER32.dll", .functions = {ImportFunction::Ordinal(16)}},
  };
  // name, rva; an empty name is an export by ordinal only.
  std::vector<std::pair<std::string, std::uint32_t>> exports = {{"Alpha", 0x1000}, {"", 0x1008}, {"Beta", 0x1010}};
  // Separate from timeDateStamp, so each stamp in the image can change by itself.
  std::uint32_t exportStamp = 0x5F000000;
  std::vector<std::pair<std::u16string, std::u16string>> versionStrings = {{u"CompanyName", u"Vantrel"},
                                                                          {u"FileVersion", u"1.0"}};
  // Stored as raw data under a named resource; its 16 bytes are the 0x10 that the resource case
  // grows to 0x14.
  std::vector<std::uint8_t> iconData = std::vector<std::uint8_t>(16, 0x42);
  // The CodeView entry: no debug directory when the path is empty.
  std::string pdbPath;
  // First byte of the GUID; the other fifteen count up from it, so one number changes the whole
  // GUID.
  std::uint8_t pdbGuid = 0x10;
  std::uint32_t debugStamp = 0;
  std::uint32_t resourceStamp = 0;
};

// A CodeView (RSDS) debug entry at the start of its own section, its record behind it.
std::vector<std::uint8_t> DebugSection(const Knobs& knobs) {
  const std::uint32_t recordSize = 24 + static_cast<std::uint32_t>(knobs.pdbPath.size()) + 1;
  // Zero filling supplies the entry's unused fields and the zero that ends the path, which the
  // copy below does not write.
  std::vector<std::uint8_t> data(28 + recordSize, 0);
  const auto u32 = [&data](std::size_t at, std::uint32_t value) { std::memcpy(data.data() + at, &value, 4); };
  u32(4, knobs.debugStamp);
  u32(12, 2);  // CODEVIEW
  u32(16, recordSize);
  // AddressOfRawData is an RVA, so it holds only while the section is placed at kDebugRva, as
  // Build does.
  u32(20, kDebugRva + 28);
  // PointerToRawData is set once the section is placed.
  std::memcpy(data.data() + 28, "RSDS", 4);
  // The GUID starts at 28 + 4 = 32, right after the signature, and ends where the age begins at
  // 48.
  for (int i = 0; i < 16; ++i) data[32 + i] = static_cast<std::uint8_t>(knobs.pdbGuid + i);
  u32(48, 1);  // age
  std::memcpy(data.data() + 52, knobs.pdbPath.data(), knobs.pdbPath.size());
  return data;
}

// Builds the whole image from the knobs, then patches two fields that the builder calls here do
// not set. Equal knobs must give equal bytes, since the unchanged case expects no differences at
// all.
std::vector<std::uint8_t> Build(const Knobs& knobs) {
  PeBuilder builder(Layout::Pe32Plus);
  builder.machine(0x8664).timeDateStamp(knobs.timeDateStamp).characteristics(knobs.characteristics);
  builder.optionalHeader().subsystem = knobs.subsystem;
  builder.optionalHeader().checkSum = knobs.checkSum;
  builder.optionalHeader().imageBase = 0x180000000ull;
  for (const Section& section : knobs.sections) builder.section(section);
  builder.imports(knobs.imports);
  ExportTable table;
  table.timeDateStamp = knobs.exportStamp;
  for (const auto& [name, rva] : knobs.exports) {
    // An entry without a name still takes its slot in the function table, so the ordinals of later
    // entries count it.
    if (name.empty()) {
      table.unnamed(rva);
    } else {
      table.named(name, rva);
    }
  }
  builder.exports(table);
  VersionInfo version;
  version.tables = {{u"040904B0", knobs.versionStrings}};
  // The data resource has type 10 and the version resource type 16; the data comes out as
  // resources[0] in the expected rows.
  AddResources(builder, {{.type = kRtVersion, .name = 1, .data = BuildVersionInfo(version)},
                         {.type = 10, .name = u"BLOB", .data = knobs.iconData}},
               0x10000);
  // An empty path leaves out both section and directory, so a test of changed debug data needs a
  // path on both sides; otherwise the section itself would count as added or removed.
  if (!knobs.pdbPath.empty()) {
    builder.section(Section{.name = ".buildid", .characteristics = 0x40000040, .data = DebugSection(knobs),
                            .virtualAddress = kDebugRva});
    // Directory 6 is the debug directory; its size of 28 covers exactly one entry, not the record
    // behind it.
    builder.dataDirectory(6, kDebugRva, 28);
  }
  // File offsets are known only from here on, so the patches below have to follow the build.
  PeImage image = builder.build();
  for (const SectionPlacement& placed : image.sections) {
    // Offset 24 of the entry is PointerToRawData, a file offset and not an RVA. For a section at
    // raw offset 0xA00, the word at 0xA18 becomes 0xA1C, where the record starts.
    if (placed.name == ".buildid") image.put32(placed.pointerToRawData + 24, placed.pointerToRawData + 28);
    // Offset 4 of the section is the TimeDateStamp of the root resource directory.
    if (placed.name == ".rsrc") image.put32(placed.pointerToRawData + 4, knobs.resourceStamp);
  }
  return image.bytes;
}

// A difference as one line: "~ path: old -> new", "+ path: value", "- path: value"; a path that
// differs between the files as "old => new".
std::string Line(const Difference& difference) {
  std::string line;
  // An added row is printed from its new side and a removed one from its old side; only a changed
  // one needs both and goes on below the switch.
  switch (difference.kind) {
    case DifferenceKind::Added: return "+ " + difference.after.path + ": " + difference.after.value;
    case DifferenceKind::Removed: return "- " + difference.before.path + ": " + difference.before.value;
    case DifferenceKind::Changed: break;
  }
  line = "~ " + difference.before.path;
  // Rows are matched by identity, so a matched row can sit at another index in the new file;
  // showing both paths makes a wrong match visible.
  if (difference.after.path != difference.before.path) line += " => " + difference.after.path;
  return line + ": " + difference.before.value + " -> " + difference.after.value;
}

// The differences as lines, headings of changed rows left out.
std::vector<std::string> Lines(const Comparison& comparison) {
  std::vector<std::string> lines;
  // A changed heading only groups the fields below it, which have lines of their own. An added or
  // removed heading stands for its whole row and is kept, as in "+ sections[2]: .tls".
  for (const Difference& difference : comparison.differences)
    if (!(difference.scope && difference.kind == DifferenceKind::Changed)) lines.push_back(Line(difference));
  return lines;
}

// Writes both images under different names, so the order in which the two arguments are evaluated
// does not matter. The folder goes out of scope on return, so callers work from the Comparison
// alone.
Comparison Compare(const Knobs& before, const Knobs& after, compare::CompareOptions options) {
  TempDir folder;
  return compare::CompareFiles(folder.write("old.dll", Build(before)), folder.write("new.dll", Build(after)), options);
}

// One row of the table: bend alters a default Knobs to make the new file, while the old file stays
// the default.
struct PairCase {
  const char* name;
  std::function<void(Knobs&)> bend;
  // Names of the report parts to compare; empty compares everything.
  std::vector<std::string> only;
  // The exact lines in their exact order, so an extra difference fails the case as much as a
  // missing one.
  std::vector<std::string> expected;
};

TEST(Compare, EachKindOfChangeGivesItsDifferences) {
  const PairCase cases[] = {
      {"nothing", [](Knobs&) {}, {}, {}},
      {"field", [](Knobs& k) { k.subsystem = 3; }, {"optional_header"},
       // The computed checksum covers every byte: it follows any change.
       {"~ optional_header.subsystem: 0x2 -> 0x3", "~ optional_header.checksum_computed: 65651 -> 65652"}},
      {"flag added and removed", [](Knobs& k) { k.characteristics = 0x2002 | 0x0200; }, {"file_header"},
       {"~ file_header.characteristics: 0x2022 -> 0x2202",
        "~ file_header.characteristics_flags: EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE | DLL -> "
        "EXECUTABLE_IMAGE | DEBUG_STRIPPED | DLL"}},
      {"section added",
       [](Knobs& k) { k.sections.push_back({.name = ".tls", .characteristics = 0xC0000040, .data = {1, 2}}); },
       {"sections"},
       // Matched by name, the sections behind it keep their rows and show their moved raw data.
       {"~ sections[2].raw_data_offset => sections[3].raw_data_offset: 0x800 -> 0xA00",
        "~ sections[3].raw_data_offset => sections[4].raw_data_offset: 0xA00 -> 0xC00",
        "~ sections[4].raw_data_offset => sections[5].raw_data_offset: 0xC00 -> 0xE00", "+ sections[2]: .tls"}},
      {"section renamed", [](Knobs& k) { k.sections[1].name = ".rdata"; }, {"sections"},
       {"- sections[1]: .data", "+ sections[1]: .rdata"}},
      {"section resized", [](Knobs& k) { k.sections[1].data.resize(0x30); }, {"sections"},
       {"~ sections[1].virtual_size: 0x20 -> 0x30"}},
      {"import function added and removed",
       [](Knobs& k) { k.imports[0].functions[1] = ImportFunction::Named("GetTickCount", 0x300); }, {"imports"},
       {"- import_details[0].functions[1]: Sleep", "+ import_details[0].functions[1]: GetTickCount"}},
      {"import library added", [](Knobs& k) { k.imports.push_back({.name = "GDI32.dll", .functions = {
                                                                  ImportFunction::Named("BitBlt")}}); },
       {"imports"},
       {"~ import_details[0].original_first_thunk: 0x11040 -> 0x11050",
        "~ import_details[0].first_thunk: 0x11068 -> 0x11088",
        "~ import_details[0].functions[0].iat_value: 0x11090 -> 0x110C0",
        "~ import_details[0].functions[0].rva: 69736 -> 69768",
        "~ import_details[0].functions[1].iat_value: 0x1109E -> 0x110CE",
        "~ import_details[0].functions[1].rva: 69744 -> 69776",
        "~ import_details[1].original_first_thunk: 0x11058 -> 0x11068",
        "~ import_details[1].first_thunk: 0x11080 -> 0x110A0", "~ import_details[1].functions[0].rva: 69760 -> 69792",
        "+ import_details[2]: GDI32.dll"}},
      {"import library removed", [](Knobs& k) { k.imports.erase(k.imports.begin()); }, {"imports"},
       {"- import_details[0]: KERNEL32.dll",
        "~ import_details[1].original_first_thunk => import_details[0].original_first_thunk: 0x11058 -> 0x11028",
        "~ import_details[1].first_thunk => import_details[0].first_thunk: 0x11080 -> 0x11038",
        "~ import_details[1].functions[0].rva => import_details[0].functions[0].rva: 69760 -> 69688"}},
      {"export by name added", [](Knobs& k) { k.exports.push_back({"Gamma", 0x1020}); }, {"exports"},
       {"~ export_directory.number_of_functions: 0x3 -> 0x4", "~ export_directory.number_of_names: 0x2 -> 0x3",
        "~ export_directory.address_of_names: 0x12034 -> 0x12038",
        "~ export_directory.address_of_name_ordinals: 0x1203C -> 0x12044", "+ export_details[3]: Gamma"}},
      {"export by name removed", [](Knobs& k) { k.exports.erase(k.exports.begin() + 2); }, {"exports"},
       {"~ export_directory.number_of_functions: 0x3 -> 0x2", "~ export_directory.number_of_names: 0x2 -> 0x1",
        "~ export_directory.address_of_names: 0x12034 -> 0x12030",
        "~ export_directory.address_of_name_ordinals: 0x1203C -> 0x12034", "- export_details[2]: Beta"}},
      {"export by ordinal added", [](Knobs& k) { k.exports.push_back({"", 0x1030}); }, {"export_details"},
       {"~ export_directory.number_of_functions: 0x3 -> 0x4", "~ export_directory.address_of_names: 0x12034 -> 0x12038",
        "~ export_directory.address_of_name_ordinals: 0x1203C -> 0x12040", "+ export_details[1]: ordinal 4"}},
      {"export by ordinal removed", [](Knobs& k) { k.exports[1].second = 0; }, {"export_details"},
       {"- export_details[0]: ordinal 2"}},
      {"export by ordinal moved", [](Knobs& k) { k.exports[1].second = 0x1100; }, {"export_details"},
       {"~ export_details[0].rva: 0x1008 -> 0x1100"}},
      {"export moved, found by name in another row",
       [](Knobs& k) { std::swap(k.exports[0], k.exports[2]); k.exports[0].second = 0x1004; },
       {"export_details"},
       {"~ export_details[1].ordinal => export_details[2].ordinal: 1 -> 3",
        "~ export_details[2].ordinal => export_details[1].ordinal: 3 -> 1",
        "~ export_details[2].rva => export_details[1].rva: 0x1010 -> 0x1004"}},
      {"resource changed", [](Knobs& k) { k.iconData.resize(20); }, {"resources"},
       {"~ resources[0].length: 0x10 -> 0x14",
        "~ resources[0].sha256: 900dfeb7f1b5e344209e2abce56c333dafe606fb3bf59f68ab2b0e2ef8a0662b -> "
        "dcba256a8a7b37caf3ebdec8755e222c99c12a6d6f734fc84695e5478a7af84f"}},
      {"version string changed", [](Knobs& k) { k.versionStrings[1].second = u"1.1"; }, {"version_info"},
       {"~ version_info_tables[0].strings[1].value: 1.0 -> 1.1", "~ version_info.FileVersion: 1.0 -> 1.1",
        "~ version_info_list[1].value: 1.0 -> 1.1"}},
  };
  for (const PairCase& each : cases) {
    SCOPED_TRACE(each.name);
    Knobs after;
    each.bend(after);
    const Comparison comparison = Compare(Knobs{}, after, {.only = each.only});
    ASSERT_TRUE(comparison.compared);
    EXPECT_EQ(Lines(comparison), each.expected);
  }
}

// Flag fields are described by the bits gained and lost, enumerated ones by their old and new
// names. From 0x2022 to 0x2202, bit 0x200 is gained and 0x20 lost. The computed checksum changes
// as well but has no description, so it must not appear in the list.
TEST(Compare, FlagsAndNamesAreDescribed) {
  Knobs after;
  after.characteristics = 0x2202;
  after.subsystem = 3;
  const Comparison comparison = Compare(Knobs{}, after, {.only = {"file_header", "optional_header"}});
  std::vector<std::string> descriptions;
  for (const Difference& difference : comparison.differences)
    if (!difference.description.empty()) descriptions.push_back(difference.before.path + ": " + difference.description);
  EXPECT_EQ(descriptions, (std::vector<std::string>{
                              "file_header.characteristics: added DEBUG_STRIPPED; removed LARGE_ADDRESS_AWARE",
                              "optional_header.subsystem: WINDOWS_GUI -> WINDOWS_CUI"}));
}

// Two rebuilds of one source: new time stamps, checksum, PDB GUID and a longer PDB path.
TEST(Compare, BuildNoiseIsLeftOutOnRequest) {
  Knobs before;
  before.pdbPath = "C:\\b\\x.pdb";
  // Copied before any further change, so both sides have a debug section and differ only in the
  // values set below.
  Knobs after = before;
  after.pdbPath = "C:\\build\\longer\\x.pdb";
  after.pdbGuid = 0x77;
  // All four stamps in the image move together: file header, export directory, debug entry and
  // resource directory.
  after.timeDateStamp = after.exportStamp = after.debugStamp = after.resourceStamp = 0x60000000;
  after.checkSum = 0x5678;

  const Comparison quiet = Compare(before, after, {.ignoreBuildNoise = true, .only = {}});
  ASSERT_TRUE(quiet.compared);
  EXPECT_EQ(Lines(quiet), std::vector<std::string>{});
  // Not only the field rows but also the byte count must leave the noise out, including the sizes
  // that follow from the longer path: the record grows from 0x23 to 0x2E bytes.
  EXPECT_EQ(quiet.bytes.differingBytes, 0u);
  EXPECT_FALSE(quiet.differs());

  // The same pair without the option proves that the silence above came from the filter and not
  // from equal files.
  const Comparison noisy = Compare(before, after, {});
  const std::vector<std::string> lines = Lines(noisy);
  // Only a selection is looked up, because the full list also holds other consequences of the
  // rebuild.
  for (const char* expected :
       {"~ file_header.timestamp: 0x5F000000 -> 0x60000000", "~ optional_header.checksum: 0x1234 -> 0x5678",
        "~ export_directory.timestamp: 0x5F000000 -> 0x60000000",
        "~ debug_directories[0].size_of_data: 0x23 -> 0x2E",
        "~ debug_directories[0].pdb_path: C:\\b\\x.pdb -> C:\\build\\longer\\x.pdb",
        "~ sections[3].virtual_size: 0x3F -> 0x4A", "~ resource_timestamp: 0x0 -> 0x60000000"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  EXPECT_GT(noisy.bytes.differingBytes, 0u);

  // A real change among the noise still shows, and only it.
  after.exports[0].second = 0x1004;
  const Comparison real = Compare(before, after, {.ignoreBuildNoise = true, .only = {}});
  EXPECT_EQ(Lines(real), std::vector<std::string>{"~ export_details[1].rva: 0x1000 -> 0x1004"});
  // 0x1000 and 0x1004 differ in one byte, and the noise around it must not add runs of its own.
  ASSERT_EQ(real.bytes.runs.size(), 1u);
  EXPECT_EQ(real.bytes.runs[0].fields, std::vector<std::string>{"export_details[1].rva"});
}

// A library imported twice: the first with the first, the second with the second.
TEST(Compare, RepeatedIdentitiesPairInOrder) {
  Knobs before;
  before.imports.push_back({.name = "KERNEL32.dll", .functions = {ImportFunction::Named("Beep")}});
  Knobs after = before;
  after.imports[2].functions.push_back(ImportFunction::Named("Sleep"));
  const Comparison comparison = Compare(before, after, {.only = {"imports"}});
  std::vector<std::string> rows;  // the thunks that moved aside
  // Changed lines are dropped because the extra thunk shifts the addresses of its neighbours; only
  // added and removed rows tell how the libraries were paired.
  for (const std::string& line : Lines(comparison))
    if (line[0] != '~') rows.push_back(line);
  EXPECT_EQ(rows, std::vector<std::string>{"+ import_details[2].functions[1]: Sleep"});
}

TEST(Compare, ByteRunsAreNamedByTheirFields) {
  Knobs after;
  // Differs from the default 0x5F000000 in the lowest byte alone, which gives a first run of
  // length 1. Two fields are read from that place, the raw stamp and its UTC form, so both name
  // the run.
  after.timeDateStamp = 0x5F000001;
  after.iconData.push_back(0x99);  // a longer file: its rest is a run of its own
  TempDir folder;
  std::vector<std::uint8_t> longer = Build(after);
  // Bytes appended behind the built image belong to no section and make the new file longer than
  // the old one.
  longer.insert(longer.end(), {1, 2, 3});
  const Comparison comparison =
      compare::CompareFiles(folder.write("old.dll", Build(Knobs{})), folder.write("new.dll", longer), {});
  ASSERT_FALSE(comparison.bytes.runs.empty());
  const compare::ByteRun& first = comparison.bytes.runs.front();
  EXPECT_EQ(first.length, 1u);
  EXPECT_EQ(first.fields, (std::vector<std::string>{"file_header.timestamp", "file_header.timestamp_utc"}));
  const compare::ByteRun& last = comparison.bytes.runs.back();
  EXPECT_TRUE(last.tail);
  // The tail must start exactly where the old file ends and reach the end of the new one, leaving
  // no gap or overlap.
  EXPECT_EQ(last.offset + last.length, comparison.bytes.newSize);
  EXPECT_EQ(last.offset, comparison.bytes.oldSize);
}

// The failed side is 0 for the old file and 1 for the new one. The broken file is passed once in
// each position, so a swapped side would be noticed.
TEST(Compare, AFileThatCannotBeComparedStopsIt) {
  TempDir folder;
  const std::string good = folder.write("good.dll", Build(Knobs{}));
  const std::string text = folder.write("text.txt", {'h', 'i'});
  const Comparison notPe = compare::CompareFiles(good, text, {});
  EXPECT_FALSE(notPe.compared);
  EXPECT_EQ(notPe.failedSide, 1);
  EXPECT_EQ(compare::DescribeFailure(notPe.newFile), text + ": not a PE file");
  // The path is only formed and nothing is written to it, so reading must fail; this is kept apart
  // from a file that can be read but is not PE.
  const Comparison missing = compare::CompareFiles(folder.file("none.dll"), good, {});
  EXPECT_FALSE(missing.compared);
  EXPECT_EQ(missing.failedSide, 0);
  EXPECT_EQ(missing.oldFile.outcome.kind, AnalysisOutcome::Kind::ReadError);
}

// Cut copies of a file against the whole: each either stops the comparison (its analysis ends in
// an error, or it is no PE file) or is compared, the rest of the longer file a run of its own.
TEST(Compare, CutCopiesAgainstTheWhole) {
  Knobs knobs;
  knobs.pdbPath = "C:\\b\\x.pdb";
  const std::vector<std::uint8_t> whole = Build(knobs);
  TempDir folder;
  const std::string wholePath = folder.write("whole.dll", whole);
  // Starts at the empty file and stops before the full length, so each cut is truly shorter and a
  // tail must exist. Steps of 61 do not line up with the even-sized headers and tables, so the
  // cuts fall inside structures as well as between them.
  for (std::size_t length = 0; length < whole.size(); length += 61) {
    SCOPED_TRACE(length);
    const std::string cut =
        folder.write("cut.dll", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(length)));
    for (const bool noise : {false, true}) {
      const Comparison comparison = compare::CompareFiles(cut, wholePath, {.ignoreBuildNoise = noise, .only = {}});
      if (!comparison.compared) {
        // The cut copy is always passed as the old file, so only side 0 may fail; the whole one
        // must load.
        EXPECT_EQ(comparison.failedSide, 0);
        continue;
      }
      ASSERT_FALSE(comparison.bytes.runs.empty());
      // The missing rest counts as a tail with noise ignored too: a truncation is no build noise.
      EXPECT_TRUE(comparison.bytes.runs.back().tail);
    }
  }
}

// Signs a copy of the file with a throwaway key; empty when openssl or osslsigncode is missing.
std::string Signed(const TempDir& folder, const std::string& path) {
  if (::access("/usr/bin/openssl", X_OK) != 0 || ::access("/usr/bin/osslsigncode", X_OK) != 0) return {};
  // The argument list starts with the program's own name, as argv does. The -nodes option leaves
  // the key without a passphrase, so neither tool has to ask for one.
  const ProcessResult key = RunProcess(
      "/usr/bin/openssl", {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Vantrel Test",
                           "-days", "30", "-keyout", folder.file("key.pem"), "-out", folder.file("cert.pem")});
  if (key.exitStatus != 0) return {};
  const std::string out = folder.file("signed.dll");
  const ProcessResult sign =
      RunProcess("/usr/bin/osslsigncode", {"osslsigncode", "sign", "-certs", folder.file("cert.pem"), "-key",
                                           folder.file("key.pem"), "-in", path, "-out", out});
  return sign.exitStatus == 0 ? out : std::string();
}

TEST(Compare, SignatureAddedAndRemoved) {
  TempDir folder;
  const std::string plain = folder.write("plain.dll", Build(Knobs{}));
  const std::string signedFile = Signed(folder, plain);
  if (signedFile.empty()) GTEST_SKIP() << "openssl or osslsigncode is missing";

  std::vector<std::string> rows;
  for (const std::string& line : Lines(compare::CompareFiles(plain, signedFile, {.only = {"signatures"}})))
    if (line[0] == '+') rows.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(rows, (std::vector<std::string>{"+ certificate_table", "+ number_of_signatures", "+ signatures"}));
  rows.clear();
  // Nothing is filtered in this direction, so a changed row beside the three removals would fail
  // the test.
  for (const std::string& line : Lines(compare::CompareFiles(signedFile, plain, {.only = {"signatures"}})))
    rows.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(rows, (std::vector<std::string>{"- certificate_table", "- number_of_signatures", "- signatures"}));

  // A signature is build noise: its bytes and the certificate table's entry with it.
  const Comparison quiet = compare::CompareFiles(plain, signedFile, {.ignoreBuildNoise = true, .only = {}});
  EXPECT_EQ(Lines(quiet), std::vector<std::string>{});
  // Holds although the signed file is longer: the signature at its end is not reported as a tail.
  EXPECT_FALSE(quiet.differs());
}

// The document holds the fields exactly as --fields lists them: paths, values, places, lines.
TEST(Compare, DocumentHoldsTheFieldsOfTheReport) {
  PeBuilder builder = RichFixture(Layout::Pe32Plus);
  VersionInfo version;
  version.tables = {{u"040904B0", {{u"CompanyName", u"Vantrel"}}}};
  AddResources(builder, {{.type = kRtVersion, .name = 1, .data = BuildVersionInfo(version)}}, 0x10000);
  const std::vector<std::uint8_t> bytes = builder.build().bytes;

  std::vector<std::string> expected;
  // Shared by both sides, so a mismatch can come only from the data and not from formatting. A
  // field without a known place is written as "-" instead of offset and size.
  const auto describe = [](std::string_view path, std::string_view value, Place place, std::uint64_t line) {
    return std::string(path) + " = " + std::string(value) + " @" +
           (place.known() ? std::to_string(place.offset) + "+" + std::to_string(place.size) : "-") + " line " +
           std::to_string(line);
  };
  // Lines and extra fields are switched on here, and all blocks are requested in both analyses, so
  // the two lists cover the same fields.
  FieldPrinter fields(
      [&](const FieldRecord& record) { expected.push_back(describe(record.path, record.value, record.place, record.line)); },
      {.linesBeyond = true, .extras = true});
  AnalyzeBytes(bytes, "rich.dll", "rich.dll", fields, {.allBlocks = true});

  compare::Document document;
  compare::DocumentBuilder documentBuilder(document, true);
  AnalyzeBytes(bytes, "rich.dll", "rich.dll", documentBuilder, {.allBlocks = true});
  std::vector<std::string> held;
  // Reads each property through the document's accessors by index, which checks the stored form
  // rather than the records passed in.
  for (std::uint32_t i = 0; i < document.size(); ++i)
    held.push_back(describe(document.Path(i), document.Text(i), document.PlaceOf(i), document[i].line));
  EXPECT_EQ(held, expected);
}

// A comparison keeps its memory within four times the two reports' JSON: thousands of descriptors
// sharing one thunk array, every import's hint changed, make far more differences than that, and
// the comparison ends with an error that says so; a few changes of the same files still compare.
TEST(Compare, DifferencesStayWithinTheirBound) {
  TempDir folder;
  const PeImage image = SharedThunkImports(2000, 100);
  PeImage hints = image, stamp = image;
  hints.put16(image.sections[0].pointerToRawData + 8, 1);  // the one hint/name every thunk names
  stamp.put32(image.fileHeaderOffset + 4, 0x5F000000);
  const std::string before = folder.write("before.exe", image.bytes);
  const Comparison many = compare::CompareFiles(before, folder.write("hints.exe", hints.bytes), {});
  EXPECT_FALSE(many.compared);
  EXPECT_EQ(many.failedSide, 0);
  EXPECT_TRUE(many.differences.empty());
  EXPECT_EQ(many.oldFile.outcome.kind, AnalysisOutcome::Kind::AnalysisError);
  EXPECT_NE(many.oldFile.outcome.message.find("passes its bound of"), std::string::npos) << many.oldFile.outcome.message;
  EXPECT_NE(many.oldFile.outcome.message.find("4 times the two reports' JSON"), std::string::npos);

  const Comparison few = compare::CompareFiles(before, folder.write("stamp.exe", stamp.bytes), {});
  ASSERT_TRUE(few.compared);
  EXPECT_TRUE(few.differs());
}

}  // namespace
}  // namespace vantrel::testing
