// SPDX-License-Identifier: Apache-2.0
#include "build_noise.h"

#include <algorithm>

#include "number_text.h"

namespace vantrel::compare {
namespace {

// Decides whether a difference between two analysed files comes merely from building again. Fields
// that are noise by name are recognised from their key and the top-level field above them, in each
// document on its own. Two sizes depend on other values: a debug entry's size counts as noise when
// it changed by as much as its PDB path, and a section's virtual size when it changed by as much
// as the debug data inside it. The constructor therefore first pairs the debug entries and records
// their growth, and Ignored() then answers from those records without changing them. Node::kRoot
// serves throughout as "no such node".
constexpr std::uint32_t kNone = Node::kRoot;
// The certificate table's entry among the data directories.
constexpr std::uint32_t kSecurityDirectory = 4;

// Blocks and top-level keys that are noise whole.
constexpr std::string_view kNoiseTopLevel[] = {
    "signatures", "certificate_table", "number_of_signatures", "checksum", "md5", "sha1", "sha256",
    "ssdeep", "tlsh", "authentihash",
    "pdb_path",   "pdb_guid",          "pdb_age",              "resource_timestamp", "resource_timestamp_utc",
};
// A region's digests and measures change with any noise inside it; its bytes are compared apart.
constexpr std::string_view kRegionBlocks[] = {"sections", "resources", "overlay"};
constexpr std::string_view kRegionDigestKeys[] = {"md5", "sha256", "chi2", "entropy"};
// These count as noise only directly under the two top-level keys that IgnoredIn() checks them
// for; a time stamp elsewhere needs its own rule.
constexpr std::string_view kStampKeys[] = {"timestamp", "timestamp_utc"};
constexpr std::string_view kDebugNoiseKeys[] = {"timestamp", "timestamp_utc", "pdb_guid", "pdb_age", "pdb_path",
                                                "repro_hash"};

// Taking the array by reference lets N be deduced, so a key added to a list needs no count kept in
// step.
template <std::size_t N>
bool OneOf(std::string_view value, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

// Finds the field with this key under the same parent. It gives nothing for a top-level node, for
// a key the document's table does not know and for a parent without such a child. The result is a
// node index, which callers cast back to 32 bits.
std::optional<std::uint64_t> Sibling(const Document& document, std::uint32_t node, std::string_view key) {
  const std::uint32_t parent = document[node].parent;
  const std::uint32_t id = document.keys.Find(key);
  if (parent == kNone || id == KeyTable::kMissing) return std::nullopt;
  const std::uint32_t sibling = document.Child(parent, id);
  if (sibling == kNone) return std::nullopt;
  return sibling;
}

}  // namespace

bool IsRegionDigest(const Document& document, std::uint32_t node) {
  return OneOf(document.KeyName(node), kRegionDigestKeys) &&
         OneOf(document.KeyName(TopLevelOf(document, node)), kRegionBlocks);
}

// The node must exist: kNone would be used as an index. A top-level node is returned as it is.
std::uint32_t TopLevelOf(const Document& document, std::uint32_t node) {
  while (document[node].parent != kNone) node = document[node].parent;
  return node;
}

// Both documents are kept by reference and must outlive this object; the matcher is used only
// during construction.
BuildNoise::BuildNoise(const Document& before, const Document& after, const Matcher& matcher)
    : before_(before), after_(after) {
  // Key ids belong to one document's table, so the name is looked up in each. A known id does not
  // prove that the field is there, because a table can hold names taken over from the other
  // document; hence the search for a scope with that key below.
  const std::uint32_t debugBefore = before.keys.Find("debug_directories");
  const std::uint32_t debugAfter = after.keys.Find("debug_directories");
  if (debugBefore == KeyTable::kMissing || debugAfter == KeyTable::kMissing) return;
  std::uint32_t tableBefore = kNone, tableAfter = kNone;
  before.ForEachChild(kNone, [&](std::uint32_t top) {
    if (before[top].key == debugBefore && before[top].scope()) tableBefore = top;
  });
  after.ForEachChild(kNone, [&](std::uint32_t top) {
    if (after[top].key == debugAfter && after[top].scope()) tableAfter = top;
  });
  if (tableBefore == kNone || tableAfter == kNone) return;
  std::vector<ChildPair> pairs;
  // Rows are paired by the matcher rather than by position, so an inserted debug entry does not
  // shift the comparison. Rows present on one side only have no growth and are skipped.
  matcher.Pair(tableBefore, tableAfter, pairs);
  for (const ChildPair& pair : pairs) {
    if (pair.before == kNone || pair.after == kNone) continue;
    const std::uint32_t size = before.Child(pair.before, before.keys.Find("size_of_data"));
    if (size == kNone) continue;
    // Only growth that the path explains is recorded. An entry that changed for another reason
    // must not excuse a change of its section's size.
    if (!DebugSizeFollowsPath(size, after.Child(pair.after, after.keys.Find("size_of_data")))) continue;
    const std::uint32_t address = before.Child(pair.before, before.keys.Find("address_of_raw_data"));
    const std::uint32_t sizeAfter = after.Child(pair.after, after.keys.Find("size_of_data"));
    const auto at = address == kNone ? std::nullopt : ParseNumberText(before.Text(address));
    const auto from = ParseNumberText(before.Text(size));
    const auto to = ParseNumberText(after.Text(sizeAfter));
    // The unsigned difference is reinterpreted as signed, so shrinking works too: 80 bytes down to
    // 74 wraps around and becomes -6.
    if (at && from && to) growths_.push_back({*at, static_cast<std::int64_t>(*to - *from)});
  }
}

// The size of a debug entry's data changed by as much as its PDB path's length.
bool BuildNoise::DebugSizeFollowsPath(std::uint32_t before, std::uint32_t after) const {
  if (before == kNone || after == kNone) return false;
  const auto pathBefore = Sibling(before_, before, "pdb_path");
  const auto pathAfter = Sibling(after_, after, "pdb_path");
  const auto from = ParseNumberText(before_.Text(before));
  const auto to = ParseNumberText(after_.Text(after));
  if (!pathBefore || !pathAfter || !from || !to) return false;
  // With a path of 20 characters growing to 26, this gives 6, and a size going from 44 to 50
  // follows it; a size going to 52 does not and stays a real difference.
  const std::int64_t grown = static_cast<std::int64_t>(after_.Text(static_cast<std::uint32_t>(*pathAfter)).size()) -
                             static_cast<std::int64_t>(before_.Text(static_cast<std::uint32_t>(*pathBefore)).size());
  // An unchanged path length explains nothing, so a zero is refused instead of being compared.
  return grown != 0 && static_cast<std::int64_t>(*to - *from) == grown;
}

// A section's virtual size changed by as much as the debug data it holds.
bool BuildNoise::SectionSizeFollowsPath(std::uint32_t before, std::uint32_t after) const {
  if (before == kNone || after == kNone || growths_.empty()) return false;
  const auto address = Sibling(before_, before, "virtual_address");
  const auto from = ParseNumberText(before_.Text(before));
  const auto to = ParseNumberText(after_.Text(after));
  if (!address || !from || !to) return false;
  const auto start = ParseNumberText(before_.Text(static_cast<std::uint32_t>(*address)));
  if (!start) return false;
  std::int64_t grown = 0;
  // Old addresses are compared with the old section's start, and the larger of the two sizes
  // bounds the section. For a section at 0x2000 growing from 0x300 to 0x306, an entry at 0x2200
  // with delta 6 lies inside (0x200 < 0x306), and the sum 6 matches the change. Testing the start
  // first keeps the unsigned subtraction from wrapping.
  for (const Growth& growth : growths_)
    if (growth.address >= *start && growth.address - *start < std::max(*from, *to)) grown += growth.delta;
  return grown != 0 && static_cast<std::int64_t>(*to - *from) == grown;
}

bool BuildNoise::IgnoredIn(const Document& document, std::uint32_t node) const {
  const std::uint32_t top = TopLevelOf(document, node);
  const std::string_view topKey = document.KeyName(top);
  if (OneOf(topKey, kNoiseTopLevel)) return true;
  const std::string_view key = document.KeyName(node);
  if ((topKey == "file_header" || topKey == "export_directory") && OneOf(key, kStampKeys)) return true;
  if (topKey == "optional_header" && key.starts_with("checksum")) return true;
  if (IsRegionDigest(document, node)) return true;
  if (topKey == "debug_directories" && OneOf(key, kDebugNoiseKeys)) return true;
  if (topKey == "data_directories" && (key == "size" || key == "virtual_address")) {
    const std::uint32_t row = document[node].parent;
    return row != kNone && document[row].item() && document[row].index() == kSecurityDirectory;
  }
  return false;
}

// At least one node must exist. When both do, each side has to be noise by itself, or the pair has
// to satisfy one of the two size rules, which need an old and a new value.
bool BuildNoise::Ignored(std::uint32_t before, std::uint32_t after) const {
  if (before != kNone && after != kNone) {
    if (IgnoredIn(before_, before) && IgnoredIn(after_, after)) return true;
    const std::string_view key = before_.KeyName(before);
    const std::string_view top = before_.KeyName(TopLevelOf(before_, before));
    if (top == "debug_directories" && key == "size_of_data") return DebugSizeFollowsPath(before, after);
    if (top == "sections" && key == "virtual_size") return SectionSizeFollowsPath(before, after);
    return false;
  }
  // For an addition or a removal only the existing side can be judged, so a size that appears or
  // disappears is never excused by a path's length.
  return before != kNone ? IgnoredIn(before_, before) : IgnoredIn(after_, after);
}

}  // namespace vantrel::compare
