// SPDX-License-Identifier: Apache-2.0
#include "probes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "msvc_products.h"
#include "pe_layout.h"
#include "scanned_regions.h"

namespace vantrel {
namespace {

// GCC's strings come last in .rdata; a static C++ program has a few hundred of 32 bytes each.
constexpr std::uint64_t kGccTailBytes = 64 * 1024;
// Source paths are looked for in the first bytes of .rdata only.
constexpr std::uint64_t kPathScanBytes = 64ull * 1024 * 1024;
// The headers' region a text is looked for in.
constexpr std::uint64_t kHeaderScanBytes = 4096;
constexpr std::size_t kMaxGccStrings = 256;
constexpr std::size_t kMaxPathsPerNeedle = 64;
constexpr std::size_t kMaxEvidence = 4;

bool IsPrintable(char c) { return c >= 0x20 && c < 0x7F; }

std::string_view Headers(const ImageFacts& facts) {
  const std::uint64_t end = std::min<std::uint64_t>(facts.image.sizeOfHeaders(), kHeaderScanBytes);
  return facts.bytes(0, std::max<std::uint64_t>(end, 0x40));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The printable run at offset of bytes, up to a NUL or limit bytes.
std::string RunAt(std::string_view bytes, std::size_t offset, std::size_t limit) {
  std::string run;
  for (std::size_t i = offset; i < bytes.size() && run.size() < limit && IsPrintable(bytes[i]); ++i) run.push_back(bytes[i]);
  return run;
}

// A version's digits from text: the first run of digits and dots (commas and spaces between
// digits, as version resources write "3, 2, 4, 9", become dots).
std::optional<std::string> VersionIn(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && !std::isdigit(static_cast<unsigned char>(text[start]))) ++start;
  std::string version;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      version.push_back(c);
    } else if ((c == '.' || c == ',') && i + 1 < text.size()) {
      std::size_t next = i + 1;
      while (next < text.size() && text[next] == ' ') ++next;
      if (next >= text.size() || !std::isdigit(static_cast<unsigned char>(text[next]))) break;
      version.push_back('.');
      i = next - 1;
    } else {
      break;
    }
  }
  if (version.empty()) return std::nullopt;
  return version;
}

std::optional<std::vector<int>> ParsePattern(std::string_view pattern) {
  std::vector<int> bytes;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= pattern.size()) return std::nullopt;
    const std::string_view pair = pattern.substr(i, 2);
    int value = 0;
    if (pair == "??") {
      value = -1;
    } else if (std::from_chars(pair.data(), pair.data() + 2, value, 16).ptr != pair.data() + 2) {
      return std::nullopt;
    }
    bytes.push_back(value);
    i += 2;
  }
  return bytes;
}

std::string HexBytes(std::string_view bytes) {
  std::string text;
  char two[4];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, text.empty() ? "%02X" : " %02X", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
    text += two;
  }
  return text;
}

Evidence SectionName(const SectionFact& section) {
  return {section.path("name"), {section.header, kSectionNameSize}, "section name " + Printable(section.name)};
}

const ResourceFact* ManifestResource(const ImageFacts& facts) {
  for (const ResourceFact& each : facts.resources)
    if (each.type.is(24) && each.offset) return &each;
  return nullptr;
}

bool RichProducts(const ImageFacts& facts, const Condition& condition, Match& match) {
  const bool wantLinker = condition.key == "linker";
  const MsvcTool wanted = wantLinker ? MsvcTool::Linker : MsvcTool::Compiler;
  const RichEntry* best = nullptr;
  for (const RichEntry& entry : facts.rich) {
    const MsvcProduct* product = FindMsvcProduct(entry.product);
    if (product == nullptr || product->tool != wanted) continue;
    if (best == nullptr || entry.build > best->build) best = &entry;
  }
  if (best == nullptr) {
    // A Rich header of tools older than the table: only link.exe writes one, so the linker is
    // known, its version from the optional header.
    if (!wantLinker || facts.rich.empty()) return false;
    match.evidence.push_back({"rich_signature", facts.richPlace, "Rich header of " + std::to_string(facts.rich.size()) +
                                                                     " tool entries, written by Microsoft's linker"});
    char version[16];
    std::snprintf(version, sizeof version, "%u.%02u", facts.majorLinker, facts.minorLinker);
    const char* release = VisualStudioOfLinker(facts.majorLinker, facts.minorLinker);
    match.evidence.push_back(facts.optionalHeaderField(
        "", 2, 2,
        std::string("linker version ") + version + (release ? std::string(" (") + release + ")" : std::string())));
    if (release != nullptr) match.version = version;
    return true;
  }
  const MsvcProduct* product = FindMsvcProduct(best->product);
  const MsvcRelease* release = FindMsvcRelease(best->build);
  char what[160];
  std::snprintf(what, sizeof what, "Rich entry product 0x%04X build %u (%s%s%s)", best->product, best->build,
                product->name, release ? ", " : "", release ? release->release : "");
  match.evidence.push_back({"rich_signature.tools[" + std::to_string(best->index) + "]", best->place, what});
  if (wantLinker) {
    // The assembler's and the resource converter's entries tell their own versions.
    for (const MsvcTool tool : {MsvcTool::Assembler, MsvcTool::ResourceConverter}) {
      const RichEntry* found = nullptr;
      for (const RichEntry& entry : facts.rich) {
        const MsvcProduct* other = FindMsvcProduct(entry.product);
        if (other != nullptr && other->tool == tool && (found == nullptr || entry.build > found->build)) found = &entry;
      }
      if (found == nullptr) continue;
      const MsvcRelease* itsRelease = FindMsvcRelease(found->build);
      char line[160];
      std::snprintf(line, sizeof line, "Rich entry product 0x%04X build %u (%s, %s%s%s)", found->product, found->build,
                    FindMsvcProduct(found->product)->name,
                    tool == MsvcTool::Assembler ? "assembler" : "resource converter", itsRelease ? ", " : "",
                    itsRelease ? itsRelease->release : "");
      match.evidence.push_back({"rich_signature.tools[" + std::to_string(found->index) + "]", found->place, line});
    }
  }
  if (release != nullptr) {
    char version[24];
    std::snprintf(version, sizeof version, "%u.%02u.%u", wantLinker ? 14u : 19u, release->minor, best->build);
    match.version = version;
    if (wantLinker) {
      char linker[96];
      const bool agrees = facts.majorLinker == 14 && facts.minorLinker == release->minor;
      std::snprintf(linker, sizeof linker, "linker version %u.%u%s", facts.majorLinker, facts.minorLinker,
                    agrees ? ", as the Rich entry says" : ", unlike the Rich entry");
      match.evidence.push_back(facts.optionalHeaderField("", 2, 2, linker));
    }
  }
  return true;
}

}  // namespace

std::string Printable(std::string_view bytes, std::size_t limit) {
  std::string text;
  char escape[8];
  for (const char c : bytes.substr(0, limit)) {
    if (IsPrintable(c) && c != '\\') {
      text.push_back(c);
    } else {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
      text += escape;
    }
  }
  if (bytes.size() > limit) text += "...";
  return text;
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

const std::vector<FoundText>& ScannedRegions::GccStrings() {
  if (gcc_) return *gcc_;
  gcc_.emplace();
  const SectionFact* rdata = facts.section(".rdata");
  if (rdata == nullptr) return *gcc_;
  const std::string_view tail = facts.sectionBytes(*rdata, kGccTailBytes, true);
  const std::uint64_t start = rdata->rawOffset + facts.bytes(rdata->rawOffset, rdata->rawSize).size() - tail.size();
  for (std::size_t at = tail.find("GCC: ("); at != std::string_view::npos; at = tail.find("GCC: (", at + 1)) {
    if (gcc_->size() >= kMaxGccStrings) break;
    gcc_->push_back({start + at, RunAt(tail, at, 128)});
  }
  return *gcc_;
}

const std::vector<FoundText>& ScannedRegions::SourcePaths() {
  if (paths_) return *paths_;
  paths_.emplace();
  const SectionFact* rdata = facts.section(".rdata");
  if (rdata == nullptr) return *paths_;
  const std::string_view region = facts.sectionBytes(*rdata, kPathScanBytes);
  // Each needle marks a path; the path is the printable run around it. "/rustc" finds both
  // "/rustc/COMMIT/" and "/rustc-VERSION/"; crates are looked for only in a Rust program.
  static constexpr std::string_view kNeedles[] = {"/rustc", "/lib/system/", "/.cargo/registry/src/"};
  // Each needle keeps its own few distinct paths, so that the standard library's many paths
  // leave room for the crates'.
  for (const std::string_view needle : kNeedles) {
    if (needle == kNeedles[2] && paths_->empty()) break;
    if (needle == kNeedles[2] && paths_->front().text.find("/rustc") == std::string::npos) break;  // Nim's alone
    std::set<std::string> seen;
    for (std::size_t at = region.find(needle); at != std::string_view::npos && seen.size() < kMaxPathsPerNeedle;
         at = region.find(needle, at + needle.size())) {
      std::size_t begin = at;
      while (begin > 0 && at - begin < 256 && IsPrintable(region[begin - 1])) --begin;
      std::string text = RunAt(region, begin, 512);
      at = begin + text.size();
      if (seen.insert(text).second) paths_->push_back({rdata->rawOffset + begin, std::move(text)});
      if (at + needle.size() >= region.size()) break;
    }
  }
  return *paths_;
}

const std::optional<GoBuildInfo>& ScannedRegions::GoInfo() {
  if (!go_) go_.emplace(ReadGoBuildInfo(facts));
  return *go_;
}

bool RunProbe(const ImageFacts& facts, ScannedRegions& regions, const Condition& condition, Match& match) {
  const std::string text(condition.text);
  switch (condition.probe) {
    case Probe::None: return true;
    case Probe::SectionNamed: {
      const SectionFact* section = facts.section(condition.text);
      if (section == nullptr) return false;
      match.evidence.push_back(SectionName(*section));
      return true;
    }
    case Probe::EntryInSection: {
      const SectionFact* section = facts.entrySection();
      if (section == nullptr || section->name != condition.text) return false;
      match.evidence.push_back(facts.optionalHeaderField("entry_point_raw", 16, 4,
                                                         "entry point " + Hex(facts.entryPoint) + " in section " +
                                                             Printable(section->name)));
      return true;
    }
    case Probe::HeaderBytes: {
      if (facts.bytes(condition.number, text.size()) != condition.text) return false;
      match.evidence.push_back({"", {condition.number, text.size()}, "bytes \"" + Printable(text) + "\" at " + Hex(condition.number)});
      return true;
    }
    case Probe::HeaderText: {
      const std::string_view headers = Headers(facts);
      const std::size_t at = headers.find(condition.text);
      if (at == std::string_view::npos) return false;
      const std::string run = RunAt(headers, at, 96);
      match.evidence.push_back({"", {at, run.size()}, "text \"" + Printable(run) + "\" in the headers"});
      return true;
    }
    case Probe::PeHeaderAt: {
      if (facts.image.fileHeader() != condition.number + 4) return false;
      match.evidence.push_back({"", {kLfanewOffset, 4}, "PE header at " + Hex(condition.number) + ", inside the DOS header"});
      return true;
    }
    case Probe::EntryBytes: {
      const std::optional<std::vector<int>> pattern = ParsePattern(condition.text);
      if (!facts.entryOffset || !pattern) return false;
      const std::string_view bytes = facts.bytes(*facts.entryOffset, pattern->size());
      if (bytes.size() != pattern->size()) return false;
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if ((*pattern)[i] >= 0 && static_cast<std::uint8_t>(bytes[i]) != (*pattern)[i]) return false;
      match.evidence.push_back({"", {*facts.entryOffset, bytes.size()}, "entry-point code " + HexBytes(bytes)});
      return true;
    }
    case Probe::OverlayBytes: {
      if (!facts.overlayOffset || condition.number + text.size() > facts.overlaySize) return false;
      const std::uint64_t at = *facts.overlayOffset + condition.number;
      if (facts.bytes(at, text.size()) != condition.text) return false;
      match.evidence.push_back({"overlay", {at, text.size()}, "overlay bytes \"" + Printable(text) + "\" at " + Hex(at)});
      return true;
    }
    case Probe::OverlayText:
    case Probe::OverlayTailText: {
      if (!facts.overlayOffset) return false;
      const std::uint64_t span = std::min(condition.number, facts.overlaySize);
      const std::uint64_t from = condition.probe == Probe::OverlayText ? *facts.overlayOffset
                                                                       : *facts.overlayOffset + facts.overlaySize - span;
      const std::string_view region = facts.bytes(from, span);
      const std::size_t at = region.rfind(condition.text);
      if (at == std::string_view::npos) return false;
      const std::string run = RunAt(region, at, 96);
      match.evidence.push_back({"overlay", {from + at, text.size()}, "overlay text \"" + Printable(region.substr(at, std::max(run.size(), text.size()))) + "\" at " + Hex(from + at)});
      if (condition.probe == Probe::OverlayText) {
        const std::size_t after = at + text.size();
        if (after < region.size()) {
          if (std::optional<std::string> version = VersionIn(RunAt(region, after, 32))) match.version = std::move(version);
        }
      } else if (at + 24 <= region.size()) {
        // PyInstaller's cookie: magic, archive length, TOC offset and length, then the Python
        // version as major * 100 + minor (major * 10 + minor before 3.10).
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(region.data() + at + 20);
        const std::uint32_t python = std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (python >= 20 && python < 1000) {
          const unsigned major = python >= 100 ? python / 100 : python / 10;
          const unsigned minor = python >= 100 ? python % 100 : python % 10;
          match.evidence.push_back({"overlay", {from + at + 20, 4},
                                    "archive for Python " + std::to_string(major) + "." + std::to_string(minor)});
        }
      }
      return true;
    }
    case Probe::VersionText:
    case Probe::VersionNumber: {
      const VersionString* string = facts.versionString(condition.key);
      if (string == nullptr) return false;
      if (condition.probe == Probe::VersionText && string->value.find(condition.text) == std::string::npos) return false;
      // The version follows the text looked for, when there is one.
      const std::size_t after = condition.text.empty() ? 0 : string->value.find(condition.text) + condition.text.size();
      std::optional<std::string> version = VersionIn(std::string_view(string->value).substr(after));
      if (condition.probe == Probe::VersionNumber && !version) return false;
      match.evidence.push_back({"version_info." + std::string(condition.key), string->valuePlace,
                                "version string " + std::string(condition.key) + " \"" + Printable(string->value, 96) + "\""});
      if (condition.probe == Probe::VersionNumber || condition.number == 1) match.version = std::move(version);
      return true;
    }
    case Probe::ManifestText: {
      const ResourceFact* manifest = ManifestResource(facts);
      if (manifest == nullptr) return false;
      const std::string_view data = facts.bytes(*manifest->offset, std::min<std::uint32_t>(manifest->size, 65536));
      const std::size_t at = data.find(condition.text);
      if (at == std::string_view::npos) return false;
      const std::string run = RunAt(data, at, 96);
      const std::size_t end = run.find('<');
      match.evidence.push_back({"manifest", {*manifest->offset + at, text.size()},
                                "manifest text \"" + Printable(run.substr(0, end)) + "\""});
      if (std::optional<std::string> version = VersionIn(run.substr(text.size(), end == std::string::npos ? end : end - text.size())))
        match.version = std::move(version);
      return true;
    }
    case Probe::ResourceData:
    case Probe::ResourceTypeNamed: {
      for (const ResourceFact& each : facts.resources) {
        const std::string path = "resources[" + std::to_string(each.index) + "]";
        if (condition.probe == Probe::ResourceTypeNamed) {
          if (!each.type.named || each.type.name != condition.text) continue;
          match.evidence.push_back({path, each.type.place, "resource type " + Printable(each.type.name)});
          return true;
        }
        if (!each.type.is(static_cast<std::uint32_t>(condition.number)) ||
            !each.name.is(static_cast<std::uint32_t>(condition.number2)) || !each.offset)
          continue;
        if (facts.bytes(*each.offset, text.size()) != condition.text) continue;
        match.evidence.push_back({path, {*each.offset, text.size()},
                                  "resource " + std::to_string(condition.number) + "/" + std::to_string(condition.number2) +
                                      " data \"" + Printable(text) + "\""});
        return true;
      }
      return false;
    }
    case Probe::ImportsLibrary: {
      for (const ImportFact& each : facts.imports) {
        if (!EqualsNoCase(each.library, condition.text)) continue;
        const std::size_t dot = each.path.find(']');
        match.evidence.push_back({each.path.substr(0, dot + 1) + ".library_name", each.libraryPlace, "imports from " + each.library});
        return true;
      }
      return false;
    }
    case Probe::Subsystem: {
      if (facts.subsystem != condition.number) return false;
      match.evidence.push_back(facts.optionalHeaderField("subsystem", 68, 2, "subsystem " + std::to_string(facts.subsystem) +
                                                                               " (" + text + ")"));
      return true;
    }
    case Probe::DotNetHeader: {
      if (!facts.dotNet) return false;
      const DirectoryEntry clr = facts.image.directory(Directory::ComDescriptor);
      const std::optional<std::uint64_t> header = facts.image.RvaToOffset(clr.virtualAddress);
      const bool whole = header && facts.image.view().contains(*header, 72);
      match.evidence.push_back({"dotnet", whole ? Place{*header, 72} : Place{}, "CLR header (COM descriptor directory)"});
      if (!header || !facts.image.view().contains(*header, 16)) return true;
      const std::optional<std::uint64_t> root = facts.image.RvaToOffset(facts.image.view().u32(*header + 8));
      if (!root || facts.bytes(*root, 4) != "BSJB" || !facts.image.view().contains(*root + 12, 4)) return true;
      const std::uint32_t length = facts.image.view().u32(*root + 12);
      const std::string_view version = facts.bytes(*root + 16, std::min<std::uint32_t>(length, 255));
      const std::string name = RunAt(version, 0, 255);
      if (name.empty()) return true;
      match.evidence.push_back({"dotnet.metadata_version", {*root + 16, name.size()}, "metadata version " + Printable(name)});
      match.version = name;
      return true;
    }
    case Probe::RichProducts: return RichProducts(facts, condition, match);
    case Probe::NoRichHeader: {
      if (!facts.rich.empty() || facts.richPlace.known()) return false;
      match.evidence.push_back({"", {}, "no Rich header"});
      return true;
    }
    case Probe::LinkerVersion: {
      if (facts.majorLinker != condition.number || (condition.number2 != 0xFF && facts.minorLinker != condition.number2))
        return false;
      const std::string version = std::to_string(facts.majorLinker) + "." + std::to_string(facts.minorLinker);
      match.evidence.push_back(facts.optionalHeaderField("", 2, 2, "linker version " + version));
      if (condition.number2 == 0xFF) match.version = version;
      return true;
    }
    case Probe::GccStrings: {
      const std::vector<FoundText>& found = regions.GccStrings();
      if (found.empty()) return false;
      // The compiler's own string names its version; the runtime's objects may name others.
      std::map<std::string, const FoundText*> distinct;
      for (const FoundText& each : found) distinct.emplace(each.text, &each);
      for (const auto& [string, each] : distinct) {
        if (match.evidence.size() >= kMaxEvidence) break;
        match.evidence.push_back({"", {each->offset, string.size()}, "string \"" + Printable(string, 96) + "\" in .rdata"});
      }
      if (std::optional<std::string> version = VersionIn(found.back().text.substr(found.back().text.find(')') + 1))) {
        match.version = version->substr(0, version->find('.'));
      }
      return true;
    }
    case Probe::UpxHeader: {
      const std::string_view headers = Headers(facts);
      const std::size_t at = headers.find("UPX!");
      if (at == std::string_view::npos) return false;
      match.evidence.push_back({"", {at, 4}, "UPX header \"UPX!\" at " + Hex(at)});
      // The packer's version stands before its header: "3.96\0UPX!".
      std::size_t begin = at >= 1 && headers[at - 1] == '\0' ? at - 1 : at;
      while (begin > 0 && at - begin < 12 && IsPrintable(headers[begin - 1])) --begin;
      if (std::optional<std::string> version = VersionIn(headers.substr(begin, at - begin))) {
        match.evidence.push_back({"", {begin, version->size()}, "UPX version \"" + *version + "\""});
        match.version = std::move(version);
      }
      return true;
    }
    case Probe::GoBuildInfo: {
      const std::optional<GoBuildInfo>& info = regions.GoInfo();
      if (!info) return false;
      match.evidence.push_back({"go_buildinfo", info->place, "Go build info header \"\\xFF Go buildinf:\" at " +
                                                                 Hex(info->place.offset) + ", " + info->goVersion});
      match.version = info->goVersion.starts_with("go") ? info->goVersion.substr(2) : info->goVersion;
      return true;
    }
    case Probe::RustPaths:
    case Probe::NimPaths: {
      const bool rust = condition.probe == Probe::RustPaths;
      for (const FoundText& each : regions.SourcePaths()) {
        const bool isRust = each.text.find("/rustc/") != std::string::npos || each.text.find("/rustc-") != std::string::npos;
        const bool isNim = each.text.find("/lib/system/") != std::string::npos && each.text.find(".nim") != std::string::npos;
        if (rust ? !isRust : !isNim) continue;
        match.evidence.push_back({"", {each.offset, each.text.size()}, "source path \"" + Printable(each.text, 96) + "\""});
        if (!rust) return true;
        // Debian's compiler names its version, an upstream build the commit it was built from.
        const std::size_t debian = each.text.find("/rustc-");
        const std::size_t upstream = each.text.find("/rustc/");
        if (debian != std::string::npos) {
          match.version = VersionIn(each.text.substr(debian + 7, 16));
        } else if (upstream != std::string::npos) {
          const std::string hash = each.text.substr(upstream + 7, each.text.find('/', upstream + 7) - upstream - 7);
          if (!hash.empty()) match.version = hash;
        }
        return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace vantrel
