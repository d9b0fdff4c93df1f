// SPDX-License-Identifier: Apache-2.0
#include <vector>

#include "scanned_regions.h"

namespace vantrel {
namespace {

constexpr std::string_view kMagic("\xff Go buildinf:", 14);
constexpr std::uint64_t kHeaderSize = 32;
// How far into the data section the header is looked for, as Go's own reader looks.
constexpr std::uint64_t kSearchLimit = 64 * 1024;
constexpr std::uint8_t kInlineStrings = 0x2;
constexpr std::uint8_t kBigEndian = 0x1;
// A string longer than this is no build info.
constexpr std::uint64_t kMaxString = 16 * 1024 * 1024;

// An unsigned LEB128 length and the string that follows it, from at.
std::optional<std::string> ReadVarString(const ImageFacts& facts, std::uint64_t& at) {
  std::uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    if (shift > 63) return std::nullopt;
    const std::string_view byte = facts.bytes(at++, 1);
    if (byte.empty()) return std::nullopt;
    const auto value = static_cast<std::uint8_t>(byte[0]);
    length |= std::uint64_t{value & 0x7Fu} << shift;
    if (!(value & 0x80)) break;
  }
  if (length > kMaxString) return std::nullopt;
  const std::string_view text = facts.bytes(at, length);
  if (text.size() != length) return std::nullopt;
  at += length;
  return std::string(text);
}

// A Go string header {data, length} at the virtual address va, each of width bytes.
std::optional<std::string> ReadPointedString(const ImageFacts& facts, std::uint64_t va, unsigned width) {
  const ImageContext& image = facts.image;
  const auto offsetOf = [&](std::uint64_t address) -> std::optional<std::uint64_t> {
    const std::optional<std::uint32_t> rva = image.VaToRva(address);
    return rva ? image.RvaToOffset(*rva) : std::nullopt;
  };
  const std::optional<std::uint64_t> header = offsetOf(va);
  if (!header || !image.view().contains(*header, 2ull * width)) return std::nullopt;
  const std::uint64_t data = image.view().uint(*header, width);
  const std::uint64_t length = image.view().uint(*header + width, width);
  if (length > kMaxString) return std::nullopt;
  const std::optional<std::uint64_t> at = offsetOf(data);
  if (!at) return length == 0 ? std::optional<std::string>("") : std::nullopt;
  const std::string_view text = facts.bytes(*at, length);
  if (text.size() != length) return std::nullopt;
  return std::string(text);
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t tab = line.find('\t');
    parts.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return parts;
    line.remove_prefix(tab + 1);
  }
}

GoModule ModuleOf(const std::vector<std::string_view>& parts) {
  GoModule module;
  if (parts.size() > 1) module.path = parts[1];
  if (parts.size() > 2) module.version = parts[2];
  if (parts.size() > 3) module.sum = parts[3];
  return module;
}

}  // namespace

void ParseGoModuleInfo(std::string_view text, GoBuildInfo& info) {
  // The linker wraps the text in 16-byte sentinels; the second ends it after a newline.
  if (text.size() >= 33 && text[text.size() - 17] == '\n') text = text.substr(16, text.size() - 32);
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const std::vector<std::string_view> parts = SplitTabs(line);
    const std::string_view word = parts[0];
    if (word == "path" && parts.size() > 1) {
      info.path = parts[1];
    } else if (word == "mod") {
      info.main = ModuleOf(parts);
    } else if (word == "dep") {
      info.deps.push_back({ModuleOf(parts), std::nullopt});
    } else if (word == "=>") {
      if (!info.deps.empty()) {
        info.deps.back().replace = ModuleOf(parts);
      } else if (info.main) {
        info.main = ModuleOf(parts);
      }
    } else if (word == "build" && parts.size() > 1) {
      const std::string_view setting = line.substr(6);
      const std::size_t equals = setting.find('=');
      if (equals == std::string_view::npos) continue;
      // Kept as stored: a value with spaces or quotes stays quoted, as `go version -m` prints it.
      std::string value(setting.substr(equals + 1));
      info.settings.emplace_back(std::string(setting.substr(0, equals)), std::move(value));
    }
  }
}

std::optional<GoBuildInfo> ReadGoBuildInfo(const ImageFacts& facts) {
  const SectionFact* data = facts.section(".data");
  if (data == nullptr) return std::nullopt;
  const std::string_view region = facts.sectionBytes(*data, kSearchLimit);
  for (std::uint64_t at = 0; at + kHeaderSize <= region.size(); at += 16) {
    if (region.substr(at, kMagic.size()) != kMagic) continue;
    const std::uint64_t header = data->rawOffset + at;
    const auto pointerSize = static_cast<std::uint8_t>(region[at + 14]);
    const auto flags = static_cast<std::uint8_t>(region[at + 15]);
    GoBuildInfo info;
    info.place = {header, kHeaderSize};
    std::optional<std::string> version;
    std::optional<std::string> modules;
    if (flags & kInlineStrings) {
      std::uint64_t next = header + kHeaderSize;
      version = ReadVarString(facts, next);
      if (version) modules = ReadVarString(facts, next);
    } else if ((pointerSize == 4 || pointerSize == 8) && !(flags & kBigEndian)) {
      const ByteView& view = facts.image.view();
      version = ReadPointedString(facts, view.uint(header + 16, pointerSize), pointerSize);
      modules = ReadPointedString(facts, view.uint(header + 16 + pointerSize, pointerSize), pointerSize);
    }
    if (!version || version->empty()) return std::nullopt;
    info.goVersion = *version;
    if (modules) ParseGoModuleInfo(*modules, info);
    return info;
  }
  return std::nullopt;
}

}  // namespace vantrel
