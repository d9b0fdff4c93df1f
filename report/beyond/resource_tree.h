// SPDX-License-Identifier: Apache-2.0
#pragma once

// The resource directory as a list of leaves. The tree is three levels deep by convention (type,
// name, language), but every offset in it comes from the file: a directory may refer to itself
// or an ancestor, the tree may go deeper than any loader would follow, and one small directory
// shared by many entries would multiply the leaves. The walker ends such a branch with a warning
// and visits at most one entry per eight bytes of the file, so whatever the shape, it stays
// bounded by the file. Reads go through the image's checked reader: a directory, entry, name or
// data entry that lies outside the file fails the analysis like any other read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_context.h"

namespace vantrel {

// Standard resource types (the type level's integer ids).
enum ResourceType : std::uint32_t {
  kRtCursor = 1,
  kRtBitmap = 2,
  kRtIcon = 3,
  kRtMenu = 4,
  kRtDialog = 5,
  kRtString = 6,
  kRtFontDir = 7,
  kRtFont = 8,
  kRtAccelerator = 9,
  kRtRcData = 10,
  kRtMessageTable = 11,
  kRtGroupCursor = 12,
  kRtGroupIcon = 14,
  kRtVersion = 16,
  kRtDlgInclude = 17,
  kRtPlugPlay = 19,
  kRtVxd = 20,
  kRtAniCursor = 21,
  kRtAniIcon = 22,
  kRtHtml = 23,
  kRtManifest = 24,
};

// The name of a standard type ("ICON", "VERSION"), or null for any other id.
const char* ResourceTypeName(std::uint32_t type);

// One level's key of a leaf: an integer id, or a name (a length-prefixed UTF-16 string in the
// file, held here as UTF-8).
struct ResourceKey {
  bool named = false;
  std::uint32_t id = 0;  // the entry's Name field when not named
  std::string name;
  // An id's place is the entry's Name field; a name's is its UTF-16 code units.
  Place place;

  bool is(std::uint32_t value) const { return !named && id == value; }
};

// A data entry (IMAGE_RESOURCE_DATA_ENTRY) and the path of keys that led to it. A leaf found
// above the third level has the missing keys empty (id 0); keys below the third are not kept.
struct ResourceLeaf {
  ResourceKey type;
  ResourceKey name;
  ResourceKey language;
  unsigned depth = 0;             // the number of directories above the data entry
  std::uint64_t entryOffset = 0;  // file offset of the data entry itself
  Field<std::uint32_t> dataRva{};  // the data entry's OffsetToData: an RVA, unlike the tree's offsets
  Field<std::uint32_t> size{};
  Field<std::uint32_t> codePage{};
  std::optional<std::uint64_t> offset;  // file offset of the data; empty when no file byte backs it
};

// A branch the walker did not follow, or a bound that ended the walk.
struct ResourceWarning {
  // "resource_loop", "resource_too_deep", "resource_too_many_entries" (the walk ends there),
  // "resource_names_cut" (names past the file's size in total are cut short), or
  // "resource_entry_unreadable" (an entry whose name, data entry or directory lies outside the
  // file, skipped while the walk goes on)
  const char* id;
  std::string message;
};

// The root directory's header fields, as the Resources block shows them.
struct ResourceRoot {
  std::uint32_t rva = 0;
  std::uint64_t offset = 0;
  Field<std::uint32_t> characteristics{};
  Field<std::uint32_t> timeDateStamp{};
  Field<std::uint16_t> majorVersion{};
  Field<std::uint16_t> minorVersion{};
};

struct ResourceTree {
  bool present = false;  // false: the resource directory entry is empty; nothing else is set
  ResourceRoot root;
  std::vector<ResourceLeaf> leaves;  // in the order of the file's entries, depth first
  std::vector<ResourceWarning> warnings;
  std::uint64_t warningsDropped = 0;  // warnings past kMaxResourceWarnings, counted only
};

// A tree is at most this many directories deep; a directory at this depth is not followed.
inline constexpr unsigned kMaxResourceDepth = 8;
// Only the first warnings are kept: a directory of 65,535 entries that all loop back must not
// make 65,535 of them.
inline constexpr std::size_t kMaxResourceWarnings = 32;

// Walks the tree and calls onLeaf for each data entry as it is reached, so that a caller that only
// wants some leaves (or prints them as they come) keeps none. Returns the tree without leaves.
ResourceTree WalkResourceTree(const ImageContext& image, const std::function<void(const ResourceLeaf&)>& onLeaf);

// The whole tree with its leaves.
ResourceTree ReadResourceTree(const ImageContext& image);

// The leaves of one standard type, in file order.
std::vector<ResourceLeaf> ResourceLeavesOfType(const ImageContext& image, std::uint32_t type);

// The text for a report line: each control character other than a tab becomes a space, so that a
// string from the file never breaks its line. JSON values keep the string as it is.
std::string TextSafe(std::string_view text);

// UTF-16LE code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

// The UTF-16LE code units at offset up to the first NUL or to limit (a file offset the string
// does not pass), read through the reader. *end, when given, receives the offset after the NUL,
// or where the string stopped.
std::u16string ReadUtf16(const ByteView& view, std::uint64_t offset, std::uint64_t limit, std::uint64_t* end = nullptr);

}  // namespace vantrel
