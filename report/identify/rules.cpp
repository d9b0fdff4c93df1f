// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "identification.h"
#include "probes.h"
#include "scanned_regions.h"

namespace vantrel {
namespace {

using K = FindingKind;
using P = Probe;
constexpr Confidence kHigh = Confidence::High;
constexpr Confidence kLow = Confidence::Low;

struct Rule {
  FindingKind kind;
  const char* name;
  // The finding's confidence when this rule alone holds; two rules for one name make it high.
  Confidence confidence;
  std::array<Condition, 3> all;
};

constexpr Condition Optional(Condition condition) {
  condition.optional = true;
  return condition;
}

// Every condition of a row must hold. docs/identification.md gives each row's source.
constexpr Rule kRules[] = {
    // Toolchains.
    {K::Compiler, "MSVC", kHigh, {{{P::RichProducts, {}, 0, 0, "compiler"}}}},
    {K::Linker, "MSVC", kHigh, {{{P::RichProducts, {}, 0, 0, "linker"}}}},
    {K::Compiler, "MinGW-w64 GCC", kHigh, {{{P::GccStrings}, {P::LinkerVersion, {}, 2, 0xFF}, {P::NoRichHeader}}}},
    {K::Linker, "GNU ld", kHigh, {{{P::LinkerVersion, {}, 2, 0xFF}, {P::NoRichHeader}, {P::GccStrings}}}},
    {K::Linker, "GNU ld", kLow, {{{P::LinkerVersion, {}, 2, 0xFF}, {P::NoRichHeader}}}},
    {K::Linker, "LLD", kLow, {{{P::LinkerVersion, {}, 14, 0}, {P::NoRichHeader}}}},
    {K::Linker, "LLD", kLow, {{{P::LinkerVersion, {}, 14, 0}, {P::NoRichHeader}, {P::SectionNamed, ".buildid"}}}},
    {K::Compiler, "Clang", kLow, {{{P::LinkerVersion, {}, 14, 0}, {P::NoRichHeader}, {P::SectionNamed, ".buildid"}}}},
    {K::Compiler, "Go", kHigh, {{{P::GoBuildInfo}}}},
    {K::Compiler, "Rust", kHigh, {{{P::RustPaths}}}},
    {K::Compiler, "Nim", kHigh, {{{P::NimPaths}}}},
    {K::Runtime, ".NET", kHigh, {{{P::DotNetHeader}}}},
    {K::Tool, "Wine builtin", kHigh, {{{P::HeaderBytes, "Wine builtin DLL", 0x40}}}},
    {K::Format, "EFI", kHigh, {{{P::Subsystem, "EFI application", 10}}}},
    {K::Format, "EFI", kHigh, {{{P::Subsystem, "EFI boot service driver", 11}}}},
    {K::Format, "EFI", kHigh, {{{P::Subsystem, "EFI runtime driver", 12}}}},
    {K::Format, "kernel driver", kHigh, {{{P::Subsystem, "native", 1}, {P::ImportsLibrary, "ntoskrnl.exe"}}}},
    // Installers and self-extractors.
    {K::Installer, "NSIS", kHigh,
     {{{P::OverlayBytes, "\xEF\xBE\xAD\xDENullsoftInst", 4}, Optional({P::ManifestText, "Nullsoft Install System v"})}}},
    {K::Installer, "Inno Setup", kHigh,
     {{{P::ResourceData, "rDlPtS", 10, 11111}, Optional({P::OverlayText, "Inno Setup Setup Data (", 4096})}}},
    {K::Installer, "InstallShield", kHigh,
     {{{P::VersionText, "InstallShield", 0, 0, "ProductName"}, Optional({P::VersionNumber, {}, 0, 0, "ProductVersion"})}}},
    {K::Installer, "InstallShield", kLow, {{{P::VersionText, "InstallShield", 0, 0, "LegalCopyright"}}}},
    {K::Sfx, "PyInstaller", kHigh, {{{P::OverlayTailText, "MEI\x0C\x0B\x0A\x0B\x0E", 4096}}}},
    {K::Sfx, "py2exe", kHigh, {{{P::ResourceTypeNamed, "PYTHONSCRIPT"}}}},
    {K::Sfx, "7-Zip SFX", kHigh, {{{P::OverlayBytes, "7z\xBC\xAF\x27\x1C", 0}}}},
    {K::Compiler, "AutoIt", kHigh,
     {{{P::VersionText, "AutoIt v3 Script :", 1, 0, "CompiledScript"}, Optional({P::OverlayText, "AU3!", 64})}}},
    // Packers and protectors.
    {K::Packer, "UPX", kHigh, {{{P::SectionNamed, "UPX0"}, {P::SectionNamed, "UPX1"}, Optional({P::UpxHeader})}}},
    {K::Packer, "ASPack", kHigh, {{{P::SectionNamed, ".aspack"}, Optional({P::SectionNamed, ".adata"})}}},
    {K::Packer, "MEW", kHigh, {{{P::SectionNamed, "MEW"}}}},
    {K::Packer, "Petite", kHigh, {{{P::SectionNamed, ".petite"}, Optional({P::HeaderText, "Compressed by Petite"})}}},
    {K::Packer, "WWPack", kHigh, {{{P::SectionNamed, ".WWP32"}}}},
    {K::Packer, "Upack", kHigh, {{{P::PeHeaderAt, {}, 0x10}, {P::HeaderBytes, "KERNEL32.DLL", 2}}}},
    {K::Protector, "PESpin", kHigh, {{{P::EntryBytes, "EB 01 68 60 E8 00 00 00 00 8B 1C 24 83 C3 12"}}}},
    {K::Protector, "yoda's Crypter", kHigh, {{{P::SectionNamed, "yC"}, {P::EntryInSection, "yC"}}}},
};

bool SameEvidence(const Evidence& a, const Evidence& b) { return a.place == b.place && a.what == b.what; }

void AddFinding(std::vector<Finding>& findings, Finding finding) {
  for (Finding& each : findings) {
    if (each.kind != finding.kind || each.name != finding.name) continue;
    // A second rule for the same name agrees with the first.
    each.confidence = Confidence::High;
    if (!each.version) each.version = finding.version;
    for (Evidence& evidence : finding.evidence) {
      const bool known = std::any_of(each.evidence.begin(), each.evidence.end(),
                                     [&](const Evidence& seen) { return SameEvidence(seen, evidence); });
      if (!known) each.evidence.push_back(std::move(evidence));
    }
    return;
  }
  findings.push_back(std::move(finding));
}

// The crates a Rust program's panic paths name: ".cargo/registry/src/INDEX/NAME-VERSION/...".
void AddRustCrates(ScannedRegions& regions, std::vector<Finding>& findings) {
  std::set<std::string> seen;
  for (const FoundText& path : regions.SourcePaths()) {
    const std::size_t registry = path.text.find("/.cargo/registry/src/");
    if (registry == std::string::npos) continue;
    const std::size_t index = registry + 21;
    const std::size_t crate = path.text.find('/', index);
    if (crate == std::string::npos) continue;
    const std::size_t end = path.text.find('/', crate + 1);
    const std::string folder = path.text.substr(crate + 1, end == std::string::npos ? end : end - crate - 1);
    // The version starts at the last '-' followed by a digit: names may hold dashes and digits.
    std::size_t dash = std::string::npos;
    for (std::size_t i = folder.size(); i-- > 1;)
      if (folder[i - 1] == '-' && i < folder.size() && std::isdigit(static_cast<unsigned char>(folder[i]))) {
        dash = i - 1;
        break;
      }
    if (dash == std::string::npos || !seen.insert(folder).second) continue;
    Finding finding{K::Library, folder.substr(0, dash), folder.substr(dash + 1), kHigh, {}};
    finding.evidence.push_back({"", {path.offset, path.text.size()}, "source path \"" + Printable(path.text, 96) + "\""});
    findings.push_back(std::move(finding));
  }
}

bool IsLoaderImport(const ImportFact& each) {
  return each.function == "GetProcAddress" || each.function.starts_with("LoadLibrary");
}

// The generic signs of packing, each a piece of evidence of its own.
std::vector<Evidence> PackingSigns(const ImageFacts& facts) {
  constexpr std::uint32_t kMinEntropySection = 4096;
  constexpr double kPackedEntropy = 7.2;
  constexpr std::uint32_t kWritable = 0x80000000u;
  constexpr std::uint32_t kExecutable = 0x20000000u | 0x00000020u;  // MEM_EXECUTE or CODE
  std::vector<Evidence> signs;
  const SectionFact* entry = facts.entrySection();
  std::uint64_t measurable = facts.image.view().size();
  for (const SectionFact& section : facts.sections) {
    // Only code, or the section the entry point lies in: plain files keep compressed data in
    // their resources (PNG icons), in read-only tables, in .NET blobs and in compressed debug
    // sections (Go's DWARF), none of which is packed code.
    const bool code = (section.characteristics & kExecutable) != 0 || &section == entry;
    if (section.rawSize < kMinEntropySection || !code) continue;
    // Sections of a real image do not overlap: a table whose sections claim more bytes than the
    // file holds (many headers over the same data) is measured no further.
    const std::uint64_t length = facts.bytes(section.rawOffset, section.rawSize).size();
    if (length > measurable) break;
    measurable -= length;
    const double entropy = facts.sectionEntropy(section);
    if (entropy <= kPackedEntropy) continue;
    char what[96];
    std::snprintf(what, sizeof what, "section %s: entropy %.2f bits per byte over 0x%X bytes", Printable(section.name).c_str(),
                  entropy, section.rawSize);
    signs.push_back({section.path("raw_data_size"), {section.rawOffset, facts.bytes(section.rawOffset, section.rawSize).size()}, what});
  }
  if (entry != nullptr && std::uint64_t{entry->rawSize} * 4 < entry->virtualSize) {
    char what[128];
    std::snprintf(what, sizeof what, "entry section %s: raw size 0x%X under a quarter of its virtual size 0x%X",
                  Printable(entry->name).c_str(), entry->rawSize, entry->virtualSize);
    signs.push_back({entry->path("raw_data_size"), {entry->header + 16, 4}, what});
  }
  // Little more than the loader's two functions: the rest of the table is imported at run time.
  const bool loads = std::any_of(facts.imports.begin(), facts.imports.end(),
                                 [](const ImportFact& each) { return each.function.starts_with("LoadLibrary"); });
  const bool resolves = std::any_of(facts.imports.begin(), facts.imports.end(),
                                    [](const ImportFact& each) { return each.function == "GetProcAddress"; });
  const std::size_t others = std::count_if(facts.imports.begin(), facts.imports.end(),
                                           [](const ImportFact& each) { return !IsLoaderImport(each); });
  constexpr std::size_t kFewOthers = 4;
  if (loads && resolves && others <= std::max<std::size_t>(kFewOthers, facts.importLibraries)) {
    const ImportFact& first = *std::find_if(facts.imports.begin(), facts.imports.end(), IsLoaderImport);
    signs.push_back({first.path, first.place,
                     "imports: LoadLibrary and GetProcAddress with " + std::to_string(others) + " other functions"});
  }
  if (entry != nullptr && facts.sections.size() >= 2 &&
      (entry == &facts.sections.back() || (entry->characteristics & kWritable))) {
    const bool last = entry == &facts.sections.back();
    signs.push_back(facts.optionalHeaderField("entry_point_raw", 16, 4,
                                              "entry point " + Hex(facts.entryPoint) + " in the " +
                                                  (last ? "last" : "writable") + " section " + Printable(entry->name)));
  }
  return signs;
}

}  // namespace

const char* FindingKindName(FindingKind kind) {
  static constexpr const char* kNames[] = {"compiler", "linker", "runtime", "packer", "protector",
                                           "installer", "sfx",   "library", "format", "tool"};
  return kNames[static_cast<unsigned>(kind)];
}

Identification Identify(const ImageContext& image, const IdentifyOptions& options) {
  const ImageFacts facts(image, options.readOverlay);
  ScannedRegions regions(facts);
  Identification result;
  for (const Rule& rule : kRules) {
    Match match;
    bool holds = true;
    for (const Condition& condition : rule.all) {
      if (condition.probe == Probe::None) continue;
      Match part;
      bool found = false;
      try {
        found = RunProbe(facts, regions, condition, part);
      } catch (const AnalysisError&) {
        found = false;  // bytes outside the file show nothing
      }
      if (!found) {
        if (condition.optional) continue;
        holds = false;
        break;
      }
      for (Evidence& evidence : part.evidence) match.evidence.push_back(std::move(evidence));
      if (!match.version && part.version) match.version = std::move(part.version);
    }
    if (!holds || match.evidence.empty()) continue;
    AddFinding(result.findings, {rule.kind, rule.name, std::move(match.version), rule.confidence, std::move(match.evidence)});
  }
  try {
    if (std::any_of(result.findings.begin(), result.findings.end(), [](const Finding& f) { return f.name == "Rust"; }))
      AddRustCrates(regions, result.findings);
  } catch (const AnalysisError&) {
  }
  const bool named = std::any_of(result.findings.begin(), result.findings.end(), [](const Finding& each) {
    return each.kind == FindingKind::Packer || each.kind == FindingKind::Protector;
  });
  if (!named) {
    std::vector<Evidence> signs;
    try {
      signs = PackingSigns(facts);
    } catch (const AnalysisError&) {
    }
    if (!signs.empty()) {
      const Confidence confidence = signs.size() >= 2 ? Confidence::High : Confidence::Low;
      result.findings.push_back({FindingKind::Packer, "unknown packer", std::nullopt, confidence, std::move(signs)});
    }
  }
  try {
    result.goBuildInfo = regions.GoInfo();
  } catch (const AnalysisError&) {
  }
  // Evidence shows only bytes of the file: a structure that claims more is cut at the file's end.
  const std::uint64_t size = image.view().size();
  for (Finding& finding : result.findings) {
    for (Evidence& evidence : finding.evidence) {
      if (!evidence.place.known()) continue;
      if (evidence.place.offset >= size) {
        evidence.place = {};
      } else {
        evidence.place.size = std::min(evidence.place.size, size - evidence.place.offset);
      }
    }
  }
  return result;
}

}  // namespace vantrel
