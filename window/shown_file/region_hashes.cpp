// SPDX-License-Identifier: Apache-2.0
#include "region_hashes.h"

#include <algorithm>

#include "report_lines.h"
#include "structure_index.h"

namespace vantrel {

void RegionHashesPrinter::Open(const char* key, Shape, Place) {
  const int item = items_.empty() ? 0 : ++items_.back();
  keys_.emplace_back(key != nullptr ? key : "");
  items_.push_back(0);
  // An item right inside the "sections" block.
  if (key == nullptr && keys_.size() == 2 && keys_[0] == "sections") section_ = item;
}

void RegionHashesPrinter::BlockBegin(const char*) {
  // A block that failed may have left its scopes open.
  keys_.clear();
  items_.clear();
  section_ = 0;
}

void RegionHashesPrinter::Close() {
  if (keys_.empty()) return;
  if (keys_.size() == 2) section_ = 0;
  keys_.pop_back();
  items_.pop_back();
}

void RegionHashesPrinter::ExtraText(const char* key, std::string_view text, Place) {
  if (section_ == 0 || keys_.size() != 2 || key == nullptr) return;
  const std::string_view name(key);
  if (name == "md5") hashes_.sections[section_].md5 = text;
  if (name == "sha256") hashes_.sections[section_].sha256 = text;
}

void RegionHashesPrinter::ExtraNumber(const char* key, double value) {
  if (key == nullptr || std::string_view(key) != "entropy" || keys_.size() != 1 || keys_[0] != "overlay") return;
  if (!hashes_.overlay) hashes_.overlay.emplace();
  hashes_.overlay->entropy = value;
}

void ReadOverlayHashes(const ReportLines& lines, const StructureIndex& structure, RegionHashes& hashes) {
  for (std::size_t at = 0; at < structure.size(); ++at) {
    if (structure.kind(at) != FieldRecord::Value || structure.line(at) == 0) continue;
    const std::uint32_t parent = structure.parent(at);
    if (parent == StructureIndex::kNone || structure.key(parent) != "overlay") continue;
    const std::string_view key = structure.key(at);
    if (key != "md5" && key != "sha256") continue;
    const std::uint64_t line = structure.line(at) - 1;
    if (line >= static_cast<std::uint64_t>(lines.lineCount())) continue;
    const std::string_view text = lines.bytes(static_cast<int>(line));
    // A line's only value has no span of its own: it is all after the label.
    StructureIndex::TextSpan span = structure.span(at);
    if (span.length == 0) {
      const std::size_t label = text.find(": ");
      if (label == std::string_view::npos) continue;
      span = {static_cast<std::uint16_t>(std::min<std::size_t>(label + 2, 0xFFFF)),
              static_cast<std::uint16_t>(std::min<std::size_t>(text.size() - label - 2, 0xFFFF))};
    }
    if (span.column >= text.size()) continue;
    if (!hashes.overlay) hashes.overlay.emplace();
    (key == "md5" ? hashes.overlay->md5 : hashes.overlay->sha256) = text.substr(span.column, span.length);
  }
}

}  // namespace vantrel
