// SPDX-License-Identifier: Apache-2.0
// The hashes analysts search by, each against the tool that defines it: ssdeep -b, tlsh -f,
// python3-pefile's Rich header and export hashes, osslsigncode's Authenticode digest, and hashlib
// over pefile's ranges for the sections, resources and overlay. Each test is skipped when its
// tool is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "all_blocks_report.h"
#include "analyze_file.h"
#include "field_printer.h"
#include "json_printer.h"
#include "pe_builder.h"
#include "resource_builder.h"
#include "rich_fixture.h"
#include "run_process.h"
#include "similarity_digests.h"
#include "temp_dir.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;
using Report = AllBlocksReport<Json>;

Json JsonOf(const std::string& path, bool wholeFile = true) {
  std::string output;
  JsonPrinter printer([&output](std::string_view part) { output.append(part); });
  const AnalysisOutcome outcome =
      AnalyzeFile(path, std::filesystem::path(path).filename(), printer, {.allBlocks = true, .wholeFile = wholeFile});
  EXPECT_EQ(outcome.kind, AnalysisOutcome::Kind::Analysed) << path << ": " << outcome.message;
  return Json::parse(output);
}

std::vector<std::uint8_t> Ramp(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// Varied bytes with some structure, so that the similarity hashes have something to work on.
std::vector<std::uint8_t> Text(std::size_t length, unsigned seed) {
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1103515245 + 12345;
    bytes[i] = static_cast<std::uint8_t>("etaoin shrdlu\n"[(state >> 16) % 14] + (i % 97 == 0 ? 1 : 0));
  }
  return bytes;
}

// A Rich header at 0x80 (as linkers place it) under key, before a PE header at 0xC0.
void PutRichHeader(PeImage& image, std::uint32_t key) {
  image.put32(0x80, 0x536E6144 ^ key);
  for (int i = 1; i <= 3; ++i) image.put32(0x80 + 4 * i, key);
  image.put32(0x90, (0x0105u << 16 | 30252) ^ key);
  image.put32(0x94, 12 ^ key);
  image.put32(0x98, (0x0102u << 16 | 30252) ^ key);
  image.put32(0x9C, 1 ^ key);
  image.put32(0xA0, 0x68636952);
  image.put32(0xA4, key);
}

// Files of both kinds: builder-made (small, with a Rich header, exports, resources, an overlay)
// and the real DLLs of the mingw-w64 and wine packages that are installed.
std::vector<std::string> Corpus(const TempDir& folder) {
  std::vector<std::string> paths;
  PeBuilder rich = RichFixture(Layout::Pe32Plus).lfanew(0xC0);
  AddResources(rich, {{.type = 10, .name = 1, .data = Text(3000, 1)}, {.type = 10, .name = u"TWO", .data = Ramp(700)}},
               0x10000);
  PeImage image = rich.build();
  PutRichHeader(image, 0x1234ABCD);
  const std::vector<std::uint8_t> overlay = Text(5000, 2);
  image.bytes.insert(image.bytes.end(), overlay.begin(), overlay.end());
  paths.push_back(folder.write("rich.dll", image.bytes));
  paths.push_back(folder.write("small.dll", PeBuilder(Layout::Pe32).section(".text", 0x60000020, {0xC3}).build().bytes));
  for (const char* path : {"/usr/x86_64-w64-mingw32/lib/zlib1.dll", "/usr/i686-w64-mingw32/lib/zlib1.dll",
                           "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgomp-1.dll",
                           "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe",
                           "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/comctl32.dll"})
    if (std::filesystem::exists(path)) paths.push_back(path);
  return paths;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(SimilarityHashes, AgreeWithSsdeepAndTlsh) {
  if (::access("/usr/bin/ssdeep", X_OK) != 0 || ::access("/usr/bin/tlsh", X_OK) != 0)
    GTEST_SKIP() << "ssdeep or tlsh-tools is not installed";
  const TempDir folder;
  for (const std::string& path : Corpus(folder)) {
    SCOPED_TRACE(path);
    const Json json = JsonOf(path);
    const ProcessResult ssdeep = RunProcess("/usr/bin/ssdeep", {"ssdeep", "-b", path});
    ASSERT_EQ(ssdeep.exitStatus, 0) << ssdeep.err;
    // The header line, then "hash,"name"".
    const std::string line = ssdeep.out.substr(ssdeep.out.find('\n') + 1);
    EXPECT_EQ(json.value("ssdeep", ""), line.substr(0, line.rfind(",\"")));

    const ProcessResult tlsh = RunProcess("/usr/bin/tlsh", {"tlsh", "-f", path});
    // The tool prints nothing on its output for a file it cannot hash.
    const std::string digest = tlsh.out.substr(0, tlsh.out.find('\t'));
    EXPECT_EQ(json.value("tlsh", ""), digest.empty() ? "TNULL" : "T1" + digest);
  }
}

// Too few bytes, or too little variety, for a TLSH digest; the stream fed in pieces of any size
// gives the digest of the whole.
TEST(SimilarityHashes, TlshNullAndPieces) {
  const auto digest = [](const std::vector<std::uint8_t>& bytes, std::size_t piece) {
    TlshDigest tlsh;
    for (std::size_t at = 0; at < bytes.size(); at += piece) tlsh.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    return tlsh.Result();
  };
  EXPECT_EQ(digest(Text(255, 4), 255), "TNULL");
  EXPECT_EQ(digest(std::vector<std::uint8_t>(4096, 0), 4096), "TNULL");
  const std::vector<std::uint8_t> text = Text(5000, 5);
  const std::string whole = digest(text, text.size());
  EXPECT_EQ(whole.size(), 72u);
  EXPECT_EQ(whole.substr(0, 2), "T1");
  EXPECT_EQ(digest(text, 7), whole);
  EXPECT_EQ(TlshDistance(whole, whole), 0);
  EXPECT_GT(TlshDistance(whole, digest(Text(5000, 6), 5000)).value_or(0), 0);
  EXPECT_EQ(TlshDistance(whole, "TNULL"), std::nullopt);
}

// pefile's view of each file, as one JSON line: its Rich header and export hashes, and hashlib's
// digests over the ranges pefile gives for the sections' raw data, the resources' data and the
// overlay. Debian's interpreter, whatever python3 comes first on PATH; empty without pefile.
std::vector<Json> PefileDigests(const std::vector<std::string>& paths) {
  const std::string interpreter = "/usr/bin/python3";
  if (!std::filesystem::exists(interpreter)) return {};
  std::vector<std::string> args = {
      interpreter, "-c",
      "import sys, json, hashlib, math, pefile\n"
      "def entropy(data):\n"
      "    if not data: return 0.0\n"
      "    counts = [0] * 256\n"
      "    for b in data: counts[b] += 1\n"
      "    return -sum(c / len(data) * math.log2(c / len(data)) for c in counts if c)\n"
      "for path in sys.argv[1:]:\n"
      "    pe = pefile.PE(path)\n"
      "    data = pe.__data__\n"
      "    out = {'rich_hash': pe.get_rich_header_hash(), 'exphash': pe.get_exphash(), 'sections': [], 'resources': []}\n"
      "    for s in pe.sections:\n"
      "        raw = data[s.PointerToRawData:s.PointerToRawData + s.SizeOfRawData]\n"
      "        out['sections'].append([hashlib.md5(raw).hexdigest(), hashlib.sha256(raw).hexdigest()])\n"
      "    start = pe.get_overlay_data_start_offset()\n"
      "    if start is not None:\n"
      "        raw = data[start:]\n"
      "        out['overlay'] = [hashlib.md5(raw).hexdigest(), hashlib.sha256(raw).hexdigest(), entropy(raw)]\n"
      "    for t in getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None) and pe.DIRECTORY_ENTRY_RESOURCE.entries or []:\n"
      "        for n in t.directory.entries:\n"
      "            for l in n.directory.entries:\n"
      "                offset = pe.get_offset_from_rva(l.data.struct.OffsetToData)\n"
      "                raw = data[offset:offset + l.data.struct.Size]\n"
      "                out['resources'].append([hashlib.sha256(raw).hexdigest(), entropy(raw)])\n"
      "    print(json.dumps(out))\n"};
  args.insert(args.end(), paths.begin(), paths.end());
  const ProcessResult result = RunProcess(interpreter, args);
  if (result.exitStatus != 0) return {};
  std::vector<Json> values;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) values.push_back(Json::parse(line));
  return values;
}

TEST(StructureAndRegionHashes, AgreeWithPefile) {
  const TempDir folder;
  const std::vector<std::string> paths = Corpus(folder);
  const std::vector<Json> pefile = PefileDigests(paths);
  if (pefile.empty()) GTEST_SKIP() << "python3-pefile is not installed";
  ASSERT_EQ(pefile.size(), paths.size());
  bool sawRich = false, sawExports = false, sawOverlay = false, sawResources = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const Json json = JsonOf(paths[i]);
    const Json& expected = pefile[i];
    EXPECT_EQ(json.value("rich_hash", ""), expected["rich_hash"]);
    EXPECT_EQ(json.value("exphash", ""), expected["exphash"]);
    sawRich |= json.contains("rich_hash");
    sawExports |= json.contains("exphash");

    ASSERT_EQ(json["sections"].size(), expected["sections"].size());
    for (std::size_t s = 0; s < expected["sections"].size(); ++s) {
      EXPECT_EQ(json["sections"][s]["md5"], expected["sections"][s][0]) << s;
      EXPECT_EQ(json["sections"][s]["sha256"], expected["sections"][s][1]) << s;
    }
    if (expected.contains("overlay")) {
      sawOverlay = true;
      EXPECT_EQ(json["overlay"]["md5"], expected["overlay"][0]);
      EXPECT_EQ(json["overlay"]["sha256"], expected["overlay"][1]);
      EXPECT_NEAR(json["overlay"]["entropy"].get<double>(), expected["overlay"][2].get<double>(), 1e-9);
    } else {
      EXPECT_FALSE(json.contains("overlay"));
    }
    const Json resources = json.value("resources", Json::array());
    ASSERT_EQ(resources.size(), expected["resources"].size());
    for (std::size_t r = 0; r < resources.size(); ++r) {
      sawResources = true;
      EXPECT_EQ(resources[r]["sha256"], expected["resources"][r][0]) << r;
      EXPECT_NEAR(resources[r]["entropy"].get<double>(), expected["resources"][r][1].get<double>(), 1e-9) << r;
    }
  }
  EXPECT_TRUE(sawRich && sawExports && sawOverlay && sawResources);
}

// A section's chi-square against a uniform histogram, at its two ends; the region's place is its
// raw data clamped to the file.
TEST(RegionHashes, ChiSquareAndPlaces) {
  std::vector<std::uint8_t> even(0x1000);
  for (std::size_t i = 0; i < even.size(); ++i) even[i] = static_cast<std::uint8_t>(i);
  PeImage image = PeBuilder(Layout::Pe32)
                      .section(".even", 0x40000040, even)
                      .section(".zero", 0x40000040, std::vector<std::uint8_t>(0x200, 0))
                      .build();
  const Report report = AnalyzeAllBlocks<Json>(image.bytes, "/fixtures/chi.dll");
  const Json& sections = report.json["sections"];
  EXPECT_EQ(sections[0]["chi2"], 0.0);
  EXPECT_DOUBLE_EQ(sections[1]["chi2"].get<double>(), 255.0 * 0x200);  // (n - n/256)^2/(n/256) + 255 * n/256
  EXPECT_EQ(sections[1]["md5"], "bf619eac0cdf3f68d496ea9344137e8b");  // 512 zero bytes
  EXPECT_NE(report.block("[ Hashes ]").find(" 2 .zero    : MD5 bf619eac0cdf3f68d496ea9344137e8b  SHA-256 "),
            std::string::npos);
}

// Every hash of a region has the region's place: a section's raw data, a resource's data, the
// overlay, the main icon's image.
TEST(RegionHashes, EachHasItsRegionsPlace) {
  PeBuilder builder = PeBuilder(Layout::Pe32).section(".text", 0x60000020, Text(0x300, 7));
  const std::vector<std::uint8_t> icon(0x80, 0x11);
  const ResourceLayout layout =
      AddResources(builder, {{.type = 3, .name = 1, .data = icon},
                             {.type = 14, .name = 1, .data = BuildIconGroup({{.width = 16, .height = 16, .id = 1, .data = icon}})}},
                   0x10000);
  PeImage image = builder.build();
  const std::uint64_t overlay = image.bytes.size();
  image.bytes.resize(overlay + 0x40, 0x77);
  std::map<std::string, Place> places;
  FieldPrinter printer([&places](const FieldRecord& record) { places[std::string(record.path)] = record.place; },
                       {.linesBeyond = true, .extras = true});
  ASSERT_EQ(AnalyzeBytes(image.bytes, "/fixtures/places.dll", "places.dll", printer, {.allBlocks = true}).kind,
            AnalysisOutcome::Kind::Analysed);
  const SectionPlacement& text = image.sections[0];
  const Place textData{text.pointerToRawData, text.sizeOfRawData};
  const Place iconData{image.sections[1].pointerToRawData + layout.data[0], icon.size()};
  const struct {
    const char* path;
    Place place;
  } cases[] = {
      {"sections[0].md5", textData},   {"sections[0].sha256", textData}, {"resources[0].sha256", iconData},
      {"overlay.md5", {overlay, 0x40}}, {"overlay.sha256", {overlay, 0x40}}, {"main_icon.md5", iconData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(places.contains(c.path));
    EXPECT_EQ(places[c.path], c.place);
  }
}

// Signing adds nothing to the authentihash: an unsigned file of odd length is hashed padded, as the
// signing tool pads it, and the signed one's digest equals what osslsigncode calculates.
TEST(Authentihash, UnsignedAndSignedAgreeWithOsslsigncode) {
  if (::access("/usr/bin/openssl", X_OK) != 0 || ::access("/usr/bin/osslsigncode", X_OK) != 0)
    GTEST_SKIP() << "openssl or osslsigncode is missing";
  const TempDir folder;
  const ProcessResult key = RunProcess(
      "/usr/bin/openssl", {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Vantrel Test",
                           "-days", "30", "-keyout", folder.file("key.pem"), "-out", folder.file("cert.pem")});
  ASSERT_EQ(key.exitStatus, 0) << key.err;
  for (const std::size_t extra : {0, 3, 8}) {
    SCOPED_TRACE(extra);
    PeImage image = PeBuilder(Layout::Pe32Plus).section(".text", 0x60000020, Text(0x800, 3)).build();
    image.bytes.resize(image.bytes.size() + extra, 0x5A);
    const std::string plain = folder.write("plain.dll", image.bytes);
    const std::string signedPath = folder.file("signed.dll");
    std::filesystem::remove(signedPath);
    const ProcessResult sign =
        RunProcess("/usr/bin/osslsigncode", {"osslsigncode", "sign", "-h", "sha256", "-certs", folder.file("cert.pem"),
                                             "-key", folder.file("key.pem"), "-in", plain, "-out", signedPath});
    ASSERT_EQ(sign.exitStatus, 0) << sign.out << sign.err;
    const ProcessResult verify = RunProcess("/usr/bin/osslsigncode", {"osslsigncode", "verify", "-in", signedPath});
    const std::string label = "Calculated message digest : ";
    const std::size_t at = verify.out.find(label);
    ASSERT_NE(at, std::string::npos) << verify.out;
    const std::string calculated = verify.out.substr(at + label.size(), 64);

    const Json unsignedJson = JsonOf(plain);
    const Json signedJson = JsonOf(signedPath);
    EXPECT_EQ(Upper(unsignedJson["authentihash"]), calculated);
    EXPECT_EQ(Upper(signedJson["authentihash"]), calculated);
    EXPECT_EQ(signedJson["signatures"][0]["file_digest"], signedJson["authentihash"]);
  }
}

// Without the whole-file facts, what reads beyond the structures is left out; the hashes made
// from structures stay.
TEST(WholeFileHashes, LeftOutWithoutTheWholeFile) {
  const TempDir folder;
  const std::string path = Corpus(folder).front();
  const Json json = JsonOf(path, false);
  for (const char* key : {"ssdeep", "tlsh", "authentihash", "md5"}) EXPECT_FALSE(json.contains(key)) << key;
  EXPECT_TRUE(json.contains("rich_hash"));
  EXPECT_TRUE(json.contains("exphash"));
  EXPECT_TRUE(json.contains("imphash"));
  for (const Json& section : json["sections"]) EXPECT_FALSE(section.contains("md5"));
  for (const Json& resource : json["resources"]) EXPECT_FALSE(resource.contains("sha256"));
  EXPECT_FALSE(json["overlay"].contains("md5"));
}

}  // namespace
}  // namespace vantrel::testing
