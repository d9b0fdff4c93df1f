// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dump_routines.h"
#include "named.h"
#include "resource_tree.h"
#include "version_strings.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint64_t kFixedFileInfoSize = 52;
constexpr std::uint64_t kNodeHeaderSize = 6;  // wLength, wValueLength, wType
// Only the first warnings of a version resource are shown.
constexpr std::size_t kMaxWarnings = 8;

constexpr Named kFileFlags[] = {
    {0x01, "DEBUG"},        {0x02, "PRERELEASE"},   {0x04, "PATCHED"},
    {0x08, "PRIVATEBUILD"}, {0x10, "INFOINFERRED"}, {0x20, "SPECIALBUILD"},
};

constexpr Named kFileOs[] = {
    {0x00000, " (UNKNOWN)"},
    {0x00001, " (WINDOWS16)"},
    {0x00002, " (PM16)"},
    {0x00003, " (PM32)"},
    {0x00004, " (WINDOWS32)"},
    {0x10000, " (DOS)"},
    {0x10001, " (DOS_WINDOWS16)"},
    {0x10004, " (DOS_WINDOWS32)"},
    {0x20000, " (OS216)"},
    {0x20002, " (OS216_PM16)"},
    {0x30000, " (OS232)"},
    {0x30003, " (OS232_PM32)"},
    {0x40000, " (NT)"},
    {0x40004, " (NT_WINDOWS32)"},
    {0x50000, " (WINCE)"},
};

constexpr Named kFileTypes[] = {
    {0, " (UNKNOWN)"}, {1, " (APP)"}, {2, " (DLL)"}, {3, " (DRV)"}, {4, " (FONT)"}, {5, " (VXD)"}, {7, " (STATIC_LIB)"},
};

// One node of the version resource: a length, a value length, a type, a key and children that
// fill the rest of the length. Offsets are file offsets; end never passes the parent's end.
struct Node {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint16_t valueLength = 0;
  std::uint16_t type = 0;  // 1: the value is text, its length counted in characters
  std::string key;
  Place keyPlace;  // the key's UTF-16 code units
  std::uint64_t value = 0;
  std::uint64_t children = 0;
};

struct Pair {
  std::string key;
  std::string value;
  Place keyPlace;
  Place valuePlace;
};

class VersionReader {
 public:
  VersionReader(const ByteView& view, std::uint64_t base) : view_(view), base_(base) {}

  // Offsets align to four bytes from the start of the resource, as the format lays them out.
  std::uint64_t Align(std::uint64_t offset) const { return base_ + ((offset - base_ + 3) & ~std::uint64_t{3}); }

  // The node at `at` inside [at, parentEnd); false when no node header fits. A length past the
  // parent is cut to it, which ends the parent's list after this node.
  bool Read(std::uint64_t at, std::uint64_t parentEnd, Node& node) {
    if (at >= parentEnd || parentEnd - at < kNodeHeaderSize) return false;
    const std::uint64_t length = view_.u16(at);
    if (length < kNodeHeaderSize) {
      Warn("a length of %llu at offset 0x%llX ends its list", 0ULL + length, 0ULL + at);
      return false;
    }
    node.start = at;
    node.end = at + length;
    if (node.end > parentEnd) {
      Warn("the length 0x%llX at offset 0x%llX runs past its parent's end at 0x%llX", 0ULL + length, 0ULL + at,
           0ULL + parentEnd);
      node.end = parentEnd;
    }
    node.valueLength = view_.u16(at + 2);
    node.type = view_.u16(at + 4);
    std::uint64_t afterKey = 0;
    const std::u16string key = ReadUtf16(view_, at + kNodeHeaderSize, node.end, &afterKey);
    node.key = Utf16ToUtf8(key);
    node.keyPlace = {at + kNodeHeaderSize, 2 * key.size()};
    node.value = std::min(Align(afterKey), node.end);
    const std::uint64_t valueBytes = node.type == 1 ? 2ULL * node.valueLength : node.valueLength;
    node.children = std::min(Align(std::min(node.value + valueBytes, node.end)), node.end);
    return true;
  }

  // The children of a node, in order; each is at least a header long, so the walk advances.
  template <typename Visit>
  void Children(const Node& parent, std::uint64_t from, Visit visit) {
    Node child;
    for (std::uint64_t at = from; Read(at, parent.end, child); at = Align(child.end)) visit(child);
  }

  // A String node's value: text up to its NUL or its node's end. The value length is often
  // counted in bytes instead of characters, so it only says whether there is a value.
  Field<std::string> Text(const Node& node) const {
    if (node.valueLength == 0) return {};
    const std::u16string text = ReadUtf16(view_, node.value, node.end);
    return {Utf16ToUtf8(text), {node.value, 2 * text.size()}};
  }

  [[gnu::format(printf, 2, 3)]] void Warn(const char* format, ...) {
    if (warnings.size() >= kMaxWarnings) return;
    char message[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    warnings.emplace_back(message);
  }

  std::vector<std::string> warnings;

 private:
  const ByteView& view_;
  std::uint64_t base_;
};

std::string VersionText(std::uint32_t high, std::uint32_t low) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
  return text;
}

void DumpFixedFileInfo(const ByteView& view, std::uint64_t at, ReportPrinter& out) {
  out.Open("fixed_file_info", Shape::Object, {at, kFixedFileInfoSize});
  out.Values({"signature"}, "Signature        : 0x%X", view.at32(at));
  out.Values({"struct_version"}, "StrucVersion     : 0x%X", view.at32(at + 4));
  // A version's text is its two DWORDs, most significant first.
  const std::string fileVersion = VersionText(view.u32(at + 8), view.u32(at + 12));
  out.Values({"file_version"}, "FileVersion      : %s", Field<const char*>{fileVersion.c_str(), {at + 8, 8}});
  const std::string productVersion = VersionText(view.u32(at + 16), view.u32(at + 20));
  out.Values({"product_version"}, "ProductVersion   : %s", Field<const char*>{productVersion.c_str(), {at + 16, 8}});
  out.Values({"file_flags_mask"}, "FileFlagsMask    : 0x%X", view.at32(at + 24));
  out.Flags("file_flags", "FileFlags        : 0x%X", view.at32(at + 28), kFileFlags);
  const Field<std::uint32_t> os = view.at32(at + 32);
  out.ValuesWithSuffix({"file_os"}, NameOf(kFileOs, os.value), "FileOS           : 0x%X", os);
  const Field<std::uint32_t> type = view.at32(at + 36);
  out.ValuesWithSuffix({"file_type"}, NameOf(kFileTypes, type.value), "FileType         : 0x%X", type);
  out.Values({"file_subtype"}, "FileSubtype      : 0x%X", view.at32(at + 40));
  out.Values({"file_date_ms", "file_date_ls"}, "FileDate         : 0x%X 0x%X", view.at32(at + 44), view.at32(at + 48));
  out.Close();
}

// The language and code page of a table key of eight hexadecimal digits.
bool ParseTableKey(const std::string& key, unsigned& language, unsigned& codePage) {
  if (key.size() != 8) return false;
  unsigned value = 0;
  for (char c : key) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  language = value >> 16;
  codePage = value & 0xFFFF;
  return true;
}

void DumpStringTable(VersionReader& reader, const Node& table, ReportPrinter& out, std::vector<Pair>& pairs) {
  out.Open(nullptr, Shape::Object, {table.start, table.end - table.start});
  unsigned language = 0;
  unsigned codePage = 0;
  const std::string key = TextSafe(table.key);
  if (ParseTableKey(table.key, language, codePage)) {
    // Four hexadecimal digits of the language, then four of the code page, two bytes each.
    out.Values({nullptr, "language", "code_page"}, "StringFileInfo   : %s (language 0x%X, code page %u)", key.c_str(),
               Field<unsigned>{language, {table.keyPlace.offset, 8}},
               Field<unsigned>{codePage, {table.keyPlace.offset + 8, 8}});
  } else {
    out.Values({nullptr}, "StringFileInfo   : %s", key.c_str());
  }
  out.ExtraText("key", table.key, table.keyPlace);
  out.Open("strings", Shape::Array);
  reader.Children(table, table.children, [&](const Node& string) {
    const Field<std::string> value = reader.Text(string);
    Pair pair{string.key, value.value, string.keyPlace, value.place};
    out.Open(nullptr, Shape::Object, {string.start, string.end - string.start});
    out.Values({nullptr, nullptr}, "\t%-20s : %s", TextSafe(pair.key).c_str(), TextSafe(pair.value).c_str());
    out.ExtraText("key", pair.key, pair.keyPlace);
    out.ExtraText("value", pair.value, pair.valuePlace);
    out.Close();
    pairs.push_back(std::move(pair));
  });
  out.Close();
  out.Close();
}

void DumpTranslations(const ByteView& view, VersionReader& reader, const Node& varFileInfo, ReportPrinter& out) {
  reader.Children(varFileInfo, varFileInfo.children, [&](const Node& var) {
    if (var.key != "Translation") return;
    const std::uint64_t end = std::min(var.value + var.valueLength, var.end);
    for (std::uint64_t at = var.value; at + 4 <= end; at += 4) {
      out.Open(nullptr, Shape::Object, {at, 4});
      out.Values({"language", "code_page"}, "Translation      : 0x%X %u", view.at16(at).as<unsigned>(),
                 view.at16(at + 2).as<unsigned>());
      out.Close();
    }
  });
}

}  // namespace

void DumpVersionInfo(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const std::vector<ResourceLeaf> leaves = ResourceLeavesOfType(image, kRtVersion);
  if (leaves.empty()) return;
  const ResourceLeaf& leaf = leaves.front();
  const ByteView& view = image.view();
  out.Title("[ Version Info ]");
  out.Role(ReportColor::clGreen);
  const std::uint64_t base = image.RequireOffset(leaf.dataRva.value, leaf.size.value);
  VersionReader reader(view, base);
  Node root;
  std::vector<Pair> pairs;
  std::size_t firstTableSize = 0;
  bool tableSeen = false;
  if (reader.Read(base, base + leaf.size.value, root)) {
    if (root.valueLength >= kFixedFileInfoSize && root.value + kFixedFileInfoSize <= root.end &&
        view.u32(root.value) == kFixedFileInfoSignature) {
      DumpFixedFileInfo(view, root.value, out);
    }
    std::vector<Node> varFileInfos;
    out.Open("version_info_tables", Shape::Array);
    reader.Children(root, root.children, [&](const Node& child) {
      if (child.key == "VarFileInfo") varFileInfos.push_back(child);
      if (child.key != "StringFileInfo") return;
      reader.Children(child, child.children, [&](const Node& table) {
        DumpStringTable(reader, table, out, pairs);
        if (!tableSeen) firstTableSize = pairs.size();
        tableSeen = true;
      });
    });
    out.Close();
    out.Open("version_info_translations", Shape::Array);
    for (const Node& varFileInfo : varFileInfos) DumpTranslations(view, reader, varFileInfo, out);
    out.Close();
  } else {
    reader.Warn("no version resource header fits in its 0x%X bytes", leaf.size.value);
  }

  // As YARA-X has it: the first table's strings by key, and every string in order.
  out.Open("version_info", Shape::Object);
  std::set<std::string> keys;
  for (std::size_t i = 0; i < firstTableSize; ++i)
    if (keys.insert(pairs[i].key).second) out.ExtraText(pairs[i].key.c_str(), pairs[i].value, pairs[i].valuePlace);
  out.Close();
  out.Open("version_info_list", Shape::Array);
  for (const Pair& pair : pairs) {
    out.Open(nullptr, Shape::Object);
    out.ExtraText("key", pair.key, pair.keyPlace);
    out.ExtraText("value", pair.value, pair.valuePlace);
    out.Close();
  }
  out.Close();
  if (!reader.warnings.empty()) {
    out.Open("version_info_warnings", Shape::Array);
    for (const std::string& warning : reader.warnings) {
      out.Open(nullptr, Shape::Object);
      out.Values({"message"}, "Warning          : %s", warning.c_str());
      out.Close();
    }
    out.Close();
  }
  out.Text("");
}

}  // namespace vantrel

namespace vantrel {

std::vector<VersionString> ReadVersionStrings(const ImageContext& image) {
  std::vector<VersionString> strings;
  const std::vector<ResourceLeaf> leaves = ResourceLeavesOfType(image, kRtVersion);
  if (leaves.empty()) return strings;
  const ResourceLeaf& leaf = leaves.front();
  const std::uint64_t base = image.RequireOffset(leaf.dataRva.value, leaf.size.value);
  VersionReader reader(image.view(), base);
  Node root;
  if (!reader.Read(base, base + leaf.size.value, root)) return strings;
  bool tableSeen = false;
  reader.Children(root, root.children, [&](const Node& child) {
    if (child.key != "StringFileInfo") return;
    reader.Children(child, child.children, [&](const Node& table) {
      if (tableSeen) return;
      tableSeen = true;
      reader.Children(table, table.children, [&](const Node& string) {
        Field<std::string> value = reader.Text(string);
        strings.push_back({string.key, std::move(value.value), value.place});
      });
    });
  });
  return strings;
}

}  // namespace vantrel
