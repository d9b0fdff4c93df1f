// SPDX-License-Identifier: Apache-2.0
#pragma once

// The conditions a rule is made of. Each probe looks at the facts of one kind of structure and,
// when its condition holds, says what it saw there (and the version the bytes tell, if any).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_facts.h"

namespace vantrel {

enum class Probe : std::uint8_t {
  None,
  SectionNamed,          // text: a section of this name
  EntryInSection,        // text: the entry point lies in the section of this name
  HeaderBytes,           // number: file offset; text: the bytes there
  HeaderText,            // text: found in the headers (the DOS stub and the padding after the tables)
  PeHeaderAt,            // number: e_lfanew
  EntryBytes,            // text: hex bytes at the entry point, "??" for any byte
  OverlayBytes,          // number: offset in the overlay; text: the bytes there
  OverlayText,           // number: how far into the overlay; text: found there
  OverlayTailText,       // number: how far from the overlay's end; text: found there (with PyInstaller's cookie)
  VersionText,           // key: a version string; text: found in its value; number 1: the version is in it
  VersionNumber,         // key: a version string whose value is the version
  ManifestText,          // text: found in the manifest; the version follows it
  ResourceData,          // number: type id; number2: name id; text: the data's first bytes
  ResourceTypeNamed,     // text: a resource type of this name
  ImportsLibrary,        // text: a library imported, in any case
  Subsystem,             // number: the optional header's Subsystem
  DotNetHeader,          // the CLR header; the metadata's version string
  RichProducts,          // key "compiler" or "linker": the Rich header's tools of that kind
  LinkerVersion,         // number: MajorLinkerVersion; number2: MinorLinkerVersion or 0xFF for any
  NoRichHeader,          // the image has no Rich header
  GccStrings,            // the "GCC: (...)" strings GCC leaves at the end of .rdata
  UpxHeader,             // UPX's "UPX!" header after the section table, its version before it
  GoBuildInfo,           // Go's build info at the start of the data section
  RustPaths,             // the standard library's source paths in .rdata
  NimPaths,              // Nim's system library paths in .rdata
};

struct Condition {
  Probe probe = Probe::None;
  std::string_view text = {};
  std::uint64_t number = 0;
  std::uint64_t number2 = 0;
  std::string_view key = {};
  // An optional condition adds its evidence and version when it holds and never fails the rule.
  bool optional = false;
};

struct Match {
  std::vector<Evidence> evidence;
  std::optional<std::string> version;
};

// The places a rule scans, read once per file and shared by the probes that look there.
struct ScannedRegions;

// Whether the condition holds; its evidence and version go into match.
bool RunProbe(const ImageFacts& facts, ScannedRegions& regions, const Condition& condition, Match& match);

// The file's own text as shown in evidence: printable ASCII, other bytes as \xHH, at most limit bytes.
std::string Printable(std::string_view bytes, std::size_t limit = 64);
std::string Hex(std::uint64_t value);

}  // namespace vantrel
