// SPDX-License-Identifier: Apache-2.0
#include "resource_tree.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "loaded_directory.h"
#include "named.h"
#include "text_encoding.h"

namespace vantrel {
namespace {

// In an entry's first field this bit marks a name instead of an id; in the second, a subdirectory
// instead of a data entry. The other 31 bits are an offset from the directory's start: 0x80000030
// means 0x30.
constexpr std::uint32_t kHighBit = 0x80000000;
constexpr std::uint64_t kDirectorySize = 16;
constexpr std::uint64_t kEntrySize = 8;
constexpr std::uint64_t kDataEntrySize = 16;
// The levels whose keys a leaf keeps: type, name, language.
constexpr unsigned kKeptLevels = 3;

constexpr Named kTypeNames[] = {
    {kRtCursor, "CURSOR"},
    {kRtBitmap, "BITMAP"},
    {kRtIcon, "ICON"},
    {kRtMenu, "MENU"},
    {kRtDialog, "DIALOG"},
    {kRtString, "STRING"},
    {kRtFontDir, "FONTDIR"},
    {kRtFont, "FONT"},
    {kRtAccelerator, "ACCELERATOR"},
    {kRtRcData, "RCDATA"},
    {kRtMessageTable, "MESSAGETABLE"},
    {kRtGroupCursor, "GROUP_CURSOR"},
    {kRtGroupIcon, "GROUP_ICON"},
    {kRtVersion, "VERSION"},
    {kRtDlgInclude, "DLGINCLUDE"},
    {kRtPlugPlay, "PLUGPLAY"},
    {kRtVxd, "VXD"},
    {kRtAniCursor, "ANICURSOR"},
    {kRtAniIcon, "ANIICON"},
    {kRtHtml, "HTML"},
    {kRtManifest, "MANIFEST"},
};

class Walker {
 public:
  Walker(const ImageContext& image, ResourceTree& tree, const std::function<void(const ResourceLeaf&)>& onLeaf,
         std::optional<std::uint32_t> onlyType)
      : image_(image),
        view_(image.view()),
        tree_(tree),
        onLeaf_(onLeaf),
        onlyType_(onlyType),
        entriesLeft_(image.view().size() / kEntrySize),
        nameBytesLeft_(image.view().size()) {}

  void Walk() {
    const std::uint64_t at = At(0, kDirectorySize);
    tree_.root.offset = at;
    tree_.root.characteristics = view_.at32(at);
    tree_.root.timeDateStamp = view_.at32(at + 4);
    tree_.root.majorVersion = view_.at16(at + 8);
    tree_.root.minorVersion = view_.at16(at + 10);
    Directory(0, 0);
  }

 private:
  // The file offset of a structure at an offset from the start of the resource directory,
  // translated as an RVA; one that no file byte backs fails the analysis through the reader.
  std::uint64_t At(std::uint64_t relative, std::uint64_t length) const {
    // Added in 64 bits, as the sum can pass 32: 0xFFFFF000 + 0x2000 is 0x100001000, which would
    // otherwise wrap to a low address.
    const std::uint64_t rva = std::uint64_t{tree_.root.rva} + relative;
    if (rva > UINT32_MAX) {
      view_.require(view_.size() + rva, length);  // past any file: the reader refuses it
      return view_.size();
    }
    return image_.RequireOffset(static_cast<std::uint32_t>(rva), length);
  }

  [[gnu::format(printf, 3, 4)]] void Warn(const char* id, const char* format, ...) {
    // The bound limits memory, and the counter still tells the reader how many were left out. The
    // id is kept as a pointer, so callers pass string literals.
    if (tree_.warnings.size() >= kMaxResourceWarnings) {
      ++tree_.warningsDropped;
      return;
    }
    char message[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    tree_.warnings.push_back({id, message});
  }

  ResourceKey Key(std::uint32_t field, std::uint64_t fieldOffset) {
    ResourceKey key;
    if ((field & kHighBit) == 0) {
      key.id = field;
      key.place = {fieldOffset, 4};
      return key;
    }
    key.named = true;
    const std::uint32_t relative = field & ~kHighBit;
    // Just the latest name is remembered, which suits runs of entries that share one; such a
    // repeat costs nothing from the name budget. The flag is needed because offset 0 is also the
    // initial value.
    if (relative == lastNameOffset_ && hasLastName_) {
      key.name = lastName_;
      key.place = lastNamePlace_;
      return key;
    }
    const std::uint64_t at = At(relative, 2);
    const std::uint64_t length = view_.u16(at);
    // Names shared by many entries are decoded once; distinct ones are paid for by the file's size.
    const std::uint64_t units = std::min<std::uint64_t>(length, nameBytesLeft_ / 2);
    nameBytesLeft_ -= units * 2;
    if (units < length) Warn("resource_names_cut", "names past %llu bytes in all are cut short", 0ULL + view_.size());
    std::u16string text;
    text.reserve(units);
    for (std::uint64_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(view_.u16(at + 2 + 2 * i)));
    key.name = Utf16ToUtf8(text);
    key.place = {at + 2, 2 * units};
    lastNameOffset_ = relative;
    lastName_ = key.name;
    lastNamePlace_ = key.place;
    hasLastName_ = true;
    return key;
  }

  // depth: the number of directories above this one.
  void Directory(std::uint32_t relative, unsigned depth) {
    const std::uint64_t at = At(relative, kDirectorySize);
    const std::uint64_t count = std::uint64_t{view_.u16(at + 12)} + view_.u16(at + 14);
    ancestors_[depth] = relative;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (entriesLeft_ == 0) {
        Warn("resource_too_many_entries", "the walk stopped after %llu entries, one per 8 bytes of the file",
             0ULL + view_.size() / kEntrySize);
        stopped_ = true;
        return;
      }
      --entriesLeft_;
      const std::uint64_t entry = At(std::uint64_t{relative} + kDirectorySize + kEntrySize * i, kEntrySize);
      const std::uint32_t nameField = view_.u32(entry);
      const std::uint32_t target = view_.u32(entry + 4);
      if (depth == 0 && onlyType_ && ((nameField & kHighBit) != 0 || nameField != *onlyType_)) continue;
      // An entry whose name, data entry or directory cannot be read is skipped, and the walk goes
      // on with the next: the loader looks each resource up by its own path. An error of the
      // reader of a leaf (onLeaf_) is that reader's, and goes on up.
      try {
        Entry(relative, depth, nameField, target, entry);
      } catch (const AnalysisError& error) {
        if (inLeafReader_ || error.fileChanged()) throw;
        Warn("resource_entry_unreadable", "the entry at offset 0x%llX was skipped: %s", 0ULL + entry, error.what());
      }
      if (stopped_) return;
    }
  }

  void Entry(std::uint32_t relative, unsigned depth, std::uint32_t nameField, std::uint32_t target,
             std::uint64_t entry) {
    if (depth < kKeptLevels) keys_[depth] = Key(nameField, entry);
    if ((target & kHighBit) == 0) {
      Leaf(target, depth + 1);
      return;
    }
    const std::uint32_t child = target & ~kHighBit;
    bool loops = false;
    for (unsigned up = 0; up <= depth; ++up) loops = loops || ancestors_[up] == child;
    if (loops) {
      Warn("resource_loop", "the directory at offset 0x%X refers to the directory at 0x%X, its own ancestor",
           relative, child);
    } else if (depth + 1 >= kMaxResourceDepth) {
      Warn("resource_too_deep", "the directory at offset 0x%X lies deeper than %u levels", child, kMaxResourceDepth);
    } else {
      Directory(child, depth + 1);
    }
  }

  void Leaf(std::uint32_t relative, unsigned depth) {
    const std::uint64_t at = At(relative, kDataEntrySize);
    ResourceLeaf leaf;
    if (depth > 0) leaf.type = keys_[0];
    if (depth > 1) leaf.name = keys_[1];
    if (depth > 2) leaf.language = keys_[2];
    leaf.depth = depth;
    leaf.entryOffset = at;
    leaf.dataRva = view_.at32(at);
    leaf.size = view_.at32(at + 4);
    leaf.codePage = view_.at32(at + 8);
    leaf.offset = image_.RvaToOffset(leaf.dataRva.value);
    // Left set while an error of the leaf's reader goes up: no entry of the walk takes it.
    inLeafReader_ = true;
    onLeaf_(leaf);
    inLeafReader_ = false;
  }

  const ImageContext& image_;
  const ByteView& view_;
  ResourceTree& tree_;
  const std::function<void(const ResourceLeaf&)>& onLeaf_;
  std::optional<std::uint32_t> onlyType_;
  std::uint64_t entriesLeft_;
  std::uint64_t nameBytesLeft_;
  bool stopped_ = false;
  bool inLeafReader_ = false;
  std::uint32_t ancestors_[kMaxResourceDepth] = {};
  ResourceKey keys_[kKeptLevels];
  std::uint32_t lastNameOffset_ = 0;
  bool hasLastName_ = false;
  std::string lastName_;
  Place lastNamePlace_;
};

ResourceTree Walk(const ImageContext& image, const std::function<void(const ResourceLeaf&)>& onLeaf,
                  std::optional<std::uint32_t> onlyType) {
  ResourceTree tree;
  const DirectoryEntry directory = image.directory(Directory::Resource);
  if (!LoaderReads(image, Directory::Resource)) return tree;
  tree.present = true;
  tree.root.rva = directory.virtualAddress;
  Walker(image, tree, onLeaf, onlyType).Walk();
  return tree;
}

}  // namespace

const char* ResourceTypeName(std::uint32_t type) {
  // NameOf gives an empty string for an id not in the table; callers here test for null instead.
  const char* name = NameOf(kTypeNames, type);
  return *name != '\0' ? name : nullptr;
}

ResourceTree WalkResourceTree(const ImageContext& image, const std::function<void(const ResourceLeaf&)>& onLeaf) {
  return Walk(image, onLeaf, std::nullopt);
}

ResourceTree ReadResourceTree(const ImageContext& image) {
  std::vector<ResourceLeaf> leaves;
  ResourceTree tree = Walk(
      image, [&leaves](const ResourceLeaf& leaf) { leaves.push_back(leaf); }, std::nullopt);
  // Walk leaves this list empty, so the leaves gathered by the callback are moved in afterwards.
  tree.leaves = std::move(leaves);
  return tree;
}

std::vector<ResourceLeaf> ResourceLeavesOfType(const ImageContext& image, std::uint32_t type) {
  std::vector<ResourceLeaf> leaves;
  Walk(
      image, [&leaves](const ResourceLeaf& leaf) { leaves.push_back(leaf); }, type);
  return leaves;
}

std::string TextSafe(std::string_view text) {
  std::string safe(text);
  // Bytes from 0x80 up stay, which keeps UTF-8 sequences whole; without the unsigned cast a signed
  // char would put them below 0x20.
  for (char& c : safe)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = ' ';
  return safe;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // Each half carries 10 bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra increment skips the second half.
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      AppendUtf8(0xFFFD, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

std::u16string ReadUtf16(const ByteView& view, std::uint64_t offset, std::uint64_t limit, std::uint64_t* end) {
  std::u16string text;
  // The first test keeps the unsigned subtraction from wrapping when offset is past limit; the
  // second leaves a lone last byte unread.
  while (offset < limit && limit - offset >= 2) {
    const char16_t unit = static_cast<char16_t>(view.u16(offset));
    offset += 2;
    if (unit == 0) break;
    text.push_back(unit);
  }
  if (end != nullptr) *end = offset;
  return text;
}

}  // namespace vantrel
