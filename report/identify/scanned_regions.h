// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identification.h"
#include "image_facts.h"

namespace vantrel {

// A string found by a scan, at its file offset.
struct FoundText {
  std::uint64_t offset = 0;
  std::string text;
};

// The regions that rules scan, each read at most once per file and bounded.
struct ScannedRegions {
  explicit ScannedRegions(const ImageFacts& imageFacts) : facts(imageFacts) {}

  const ImageFacts& facts;

  // The "GCC: (...)" strings in the last bytes of .rdata, where GCC's .rdata$zzz pieces end up.
  const std::vector<FoundText>& GccStrings();
  // Source paths of Rust's standard library and of crates, and of Nim's system library, in .rdata.
  const std::vector<FoundText>& SourcePaths();
  // Go's build info, decoded.
  const std::optional<GoBuildInfo>& GoInfo();

 private:
  std::optional<std::vector<FoundText>> gcc_;
  std::optional<std::vector<FoundText>> paths_;
  std::optional<std::optional<GoBuildInfo>> go_;
};

// Go's build info: the "\xff Go buildinf:" header at a 16-byte boundary near the start of the
// data section, then the Go version and the module information, inline (Go 1.18 on) or through
// pointers to Go strings (before).
std::optional<GoBuildInfo> ReadGoBuildInfo(const ImageFacts& facts);
// The module information's text, as `go version -m` parses it.
void ParseGoModuleInfo(std::string_view text, GoBuildInfo& info);

}  // namespace vantrel
