// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image_context.h"

namespace vantrel {

// What a finding names: the tool that made the file, or what the file is.
enum class FindingKind { Compiler, Linker, Runtime, Packer, Protector, Installer, Sfx, Library, Format, Tool };
const char* FindingKindName(FindingKind kind);

enum class Confidence { Low, High };
inline const char* ConfidenceName(Confidence confidence) { return confidence == Confidence::High ? "high" : "low"; }

// The bytes a finding rests on: the field that covers them (a --fields path, empty when none
// does), and what was seen there.
struct Evidence {
  std::string field;
  Place place;
  std::string what;
};

struct Finding {
  FindingKind kind = FindingKind::Tool;
  std::string name;
  std::optional<std::string> version;  // empty where the file does not tell it
  Confidence confidence = Confidence::Low;
  std::vector<Evidence> evidence;  // never empty

  std::string Label() const { return version ? name + " " + *version : name; }
};

// A Go program's build information, as `go version -m` prints it.
struct GoModule {
  std::string path;
  std::string version;
  std::string sum;
};
struct GoDependency {
  GoModule module;
  std::optional<GoModule> replace;
};
struct GoBuildInfo {
  Place place;  // the build info's header
  std::string goVersion;
  std::string path;
  std::optional<GoModule> main;
  std::vector<GoDependency> deps;
  std::vector<std::pair<std::string, std::string>> settings;
};

struct Identification {
  std::vector<Finding> findings;
  std::optional<GoBuildInfo> goBuildInfo;
};

struct IdentifyOptions {
  // The rules that look at the overlay's first and last bytes run. Off where nothing beyond the
  // file's structures may be read (the report without its whole-file facts).
  bool readOverlay = true;
};

// What made the image, by the rules' table, each finding with its evidence. Reads the structures
// the rules name tolerantly (a structure outside the file gives no sign) and the regions they
// scan once, bounded; never throws for bytes it cannot read.
Identification Identify(const ImageContext& image, const IdentifyOptions& options = {});

}  // namespace vantrel
