// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dump_routines.h"
#include "resource_tree.h"
#include "text_encoding.h"

namespace vantrel {
namespace {

// A manifest is a few kilobytes of XML; past this it is not read further.
constexpr std::uint32_t kMaxManifestBytes = 1 << 20;
// The text report shows at most this many lines of the manifest, each cut to this many characters.
constexpr std::size_t kMaxLines = 256;
constexpr std::size_t kMaxLineCharacters = 200;
// Both loops in Dependencies test this cap, so a manifest packed with identities cannot lengthen
// the report without bound.
constexpr std::size_t kMaxDependencies = 256;

struct Decoded {
  std::string text;  // UTF-8
  const char* encoding;
};

// A byte-order mark decides first, then the position of a zero among the first two bytes; the
// rest, empty input included, is labelled UTF-8. Trailing NULs are trimmed in both branches, so
// padding does not reach the report.
Decoded Decode(const std::string& bytes) {
  // Plain char may be signed, and then 0xEF would read as a negative number and match none of the
  // tests below.
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t start = 0;
  bool utf16 = false;
  bool bigEndian = false;
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    start = 3;
  } else if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    start = 2, utf16 = true;
  } else if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    start = 2, utf16 = true, bigEndian = true;
  } else if (bytes.size() >= 2 && byte(0) != 0 && byte(1) == 0) {
    utf16 = true;  // "<\0": UTF-16 without a byte-order mark
  } else if (bytes.size() >= 2 && byte(0) == 0 && byte(1) != 0) {
    utf16 = true, bigEndian = true;
  }
  Decoded decoded;
  if (utf16) {
    std::u16string units;
    // Stops before an odd last byte, which has no partner. The bytes 3C 00 give 0x3C | 0x00 << 8 =
    // 0x003C in little-endian order; 00 3C gives the same unit in big-endian order.
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<char16_t>(bigEndian ? byte(i) << 8 | byte(i + 1) : byte(i) | byte(i + 1) << 8));
    while (!units.empty() && units.back() == 0) units.pop_back();
    decoded.text = Utf16ToUtf8(units);
    decoded.encoding = bigEndian ? "UTF-16BE" : "UTF-16LE";
  } else {
    std::string_view rest(bytes);
    rest.remove_prefix(start);
    while (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
    AppendAsUtf8(rest, decoded.text);
    decoded.encoding = "UTF-8";
  }
  return decoded;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Setting bit 0x20 folds 'L' (0x4C) onto 'l' (0x6C). It folds some punctuation too, so the match
// is exact only while one side consists of ASCII letters, as the literals passed in this file do.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// The manifest with its comments blanked out, so that a commented-out element is not taken.
std::string WithoutComments(std::string text) {
  for (std::size_t open = text.find("<!--"); open != std::string::npos; open = text.find("<!--", open)) {
    // The search starts past the four opening characters so that their dashes cannot serve as the
    // end of the comment. An unterminated comment is blanked to the end of the text.
    const std::size_t close = text.find("-->", open + 4);
    const std::size_t end = close == std::string::npos ? text.size() : close + 3;
    // Spaces of equal length keep the text's size and stop the neighbours from joining: in
    // "a<!--x-->b" eight spaces replace offsets 1 to 8. The next search from the same offset then
    // finds no opening there, so the loop moves on.
    text.replace(open, end - open, end - open, ' ');
  }
  return text;
}

// A start tag found by a tolerant scan: the text between '<' and '>'.
struct Tag {
  // Begins right after the element name, so it holds the attributes and perhaps a closing slash.
  // It is a view: the searched string must outlive the tag.
  std::string_view text;
  // Holds the index of the closing '>' itself, or the length of the searched text if the tag is
  // not closed. Thus end - text.size() is where the text begins.
  std::size_t end;  // the offset after the tag
};

// The next start tag in [from, to) whose element name, without a namespace prefix, is `name`.
std::optional<Tag> FindTag(std::string_view xml, std::string_view name, std::size_t from, std::size_t to) {
  // The upper bound applies to where a tag opens, not to where it closes. An end tag such as
  // "</dependency>" yields an empty element name, because the name scan stops at '/', and so it
  // does not match. Names are compared with regard to case.
  for (std::size_t open = xml.find('<', from); open != std::string_view::npos && open < to;
       open = xml.find('<', open + 1)) {
    std::size_t p = open + 1;
    std::size_t nameEnd = p;
    while (nameEnd < xml.size() && !IsSpace(xml[nameEnd]) && xml[nameEnd] != '>' && xml[nameEnd] != '/') ++nameEnd;
    std::string_view element = xml.substr(p, nameEnd - p);
    if (const std::size_t colon = element.rfind(':'); colon != std::string_view::npos) element.remove_prefix(colon + 1);
    if (element != name) continue;
    const std::size_t close = xml.find('>', nameEnd);
    const std::size_t end = close == std::string_view::npos ? xml.size() : close;
    return Tag{xml.substr(nameEnd, end - nameEnd), end};
  }
  return std::nullopt;
}

// The value of an attribute of a tag, whatever its prefix and the case of its name.
std::optional<std::string> Attribute(std::string_view tag, std::string_view name) {
  // One pass takes one attribute, and p moves forward in each, past a name, an '=' or both, so the
  // scan ends on malformed tags as well.
  std::size_t p = 0;
  while (p < tag.size()) {
    while (p < tag.size() && (IsSpace(tag[p]) || tag[p] == '/')) ++p;
    const std::size_t nameStart = p;
    while (p < tag.size() && !IsSpace(tag[p]) && tag[p] != '=') ++p;
    std::string_view attribute = tag.substr(nameStart, p - nameStart);
    if (const std::size_t colon = attribute.rfind(':'); colon != std::string_view::npos)
      attribute.remove_prefix(colon + 1);
    while (p < tag.size() && IsSpace(tag[p])) ++p;
    // A name without a value is passed over: in ` a b="1"` the pass for a stops at b, and the next
    // pass reads b.
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && IsSpace(tag[p])) ++p;
    if (p >= tag.size()) break;
    std::string_view value;
    if (tag[p] == '"' || tag[p] == '\'') {
      const char quote = tag[p++];
      const std::size_t close = tag.find(quote, p);
      const std::size_t end = close == std::string_view::npos ? tag.size() : close;
      value = tag.substr(p, end - p);
      // With the closing quote missing, this puts p one past the tag's length; the loop condition
      // then ends the scan before another character is read.
      p = end + 1;
    } else {
      const std::size_t start = p;
      while (p < tag.size() && !IsSpace(tag[p])) ++p;
      value = tag.substr(start, p - start);
    }
    if (EqualsIgnoringCase(attribute, name)) return std::string(value);
  }
  return std::nullopt;
}

struct Dependency {
  std::string name;
  std::string version;
};

// An identity ahead of the first dependency element, such as the application's own, is not listed,
// since the inner search starts after that element's tag. One dependency may contribute several
// identities, and a missing attribute becomes an empty string.
std::vector<Dependency> Dependencies(std::string_view xml) {
  std::vector<Dependency> dependencies;
  std::size_t from = 0;
  while (dependencies.size() < kMaxDependencies) {
    const std::optional<Tag> dependency = FindTag(xml, "dependency", from, xml.size());
    if (!dependency) break;
    // The dependency's identity lies before the next dependency starts.
    const std::optional<Tag> next = FindTag(xml, "dependency", dependency->end, xml.size());
    // This is the offset just after the next tag's name. That tag's own '<' lies below it, which
    // does no harm because its name is not the one searched for.
    const std::size_t to = next ? next->end - next->text.size() : xml.size();
    from = dependency->end;
    for (std::size_t at = dependency->end; dependencies.size() < kMaxDependencies;) {
      const std::optional<Tag> identity = FindTag(xml, "assemblyIdentity", at, to);
      if (!identity) break;
      at = identity->end;
      dependencies.push_back(
          {Attribute(identity->text, "name").value_or(""), Attribute(identity->text, "version").value_or("")});
    }
  }
  return dependencies;
}

// The first characters of a line, at most kMaxLineCharacters of them.
std::string_view CutLine(std::string_view line) {
  // Bytes and characters are counted apart so that the cut falls between characters: 200 two-byte
  // characters keep 400 bytes.
  std::size_t bytes = 0;
  for (std::size_t characters = 0; bytes < line.size() && characters < kMaxLineCharacters; ++characters) {
    char32_t c;
    bytes += static_cast<std::size_t>(DecodeCharacter(line.substr(bytes), &c));
  }
  return line.substr(0, bytes);
}

void DumpLines(std::string_view text, ReportPrinter& out) {
  std::size_t lines = 0;
  std::size_t more = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(start, end - start);
    // Steps over the newline. A final newline therefore adds no empty line: "a\nb\n" is two lines.
    // Without a newline the offset passes the text's end and the loop finishes.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lines == kMaxLines) {
      ++more;
      continue;
    }
    ++lines;
    const std::string_view cut = CutLine(line);
    // The ellipsis depends on the lengths before and after CutLine, not on what TextSafe replaced.
    const std::string shown = TextSafe(cut) + (cut.size() < line.size() ? " ..." : "");
    out.Values({nullptr}, "\t%s", shown.c_str());
  }
  if (more != 0) out.Values({nullptr}, "\t... %llu more lines", static_cast<unsigned long long>(more));
}

}  // namespace

void DumpManifest(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const std::vector<ResourceLeaf> leaves = ResourceLeavesOfType(image, kRtManifest);
  if (leaves.empty()) return;
  const ResourceLeaf& leaf = leaves.front();
  const ByteView& view = image.view();
  out.Title("[ Manifest ]");
  out.Role(ReportColor::clGreen);
  const std::uint32_t length = std::min(leaf.size.value, kMaxManifestBytes);
  const std::uint64_t at = image.RequireOffset(leaf.dataRva.value, length);
  std::string bytes(length, '\0');
  for (std::uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(view.u8(at + i));
  const Decoded decoded = Decode(bytes);
  const std::string xml = WithoutComments(decoded.text);

  // The values found in the XML have no place of their own: the text was decoded and its
  // comments taken out before it was searched.
  out.Open("manifest_info", Shape::Object, {at, length});
  out.Values({"size", "encoding"}, "Size                    : 0x%X (%s)", leaf.size, decoded.encoding);
  if (length < leaf.size.value) out.Values({"bytes_read"}, "Read                    : 0x%X", length);
  if (const std::optional<Tag> level = FindTag(xml, "requestedExecutionLevel", 0, xml.size())) {
    if (const std::optional<std::string> value = Attribute(level->text, "level"))
      out.Values({"requested_execution_level"}, "RequestedExecutionLevel : %s", TextSafe(*value).c_str());
    if (const std::optional<std::string> value = Attribute(level->text, "uiAccess")) {
      out.Values({nullptr}, "UiAccess                : %s", TextSafe(*value).c_str());
      out.ExtraBool("ui_access", EqualsIgnoringCase(*value, "true"));
    }
  }
  out.Open("dependencies", Shape::Array);
  for (const Dependency& dependency : Dependencies(xml)) {
    out.Open(nullptr, Shape::Object);
    out.Values({"name", "version"}, "Dependency              : %s %s", TextSafe(dependency.name).c_str(),
               TextSafe(dependency.version).c_str());
    out.Close();
  }
  out.Close();
  out.Close();
  DumpLines(decoded.text, out);
  out.ExtraText("manifest", decoded.text, {at, length});
  out.Text("");
}

}  // namespace vantrel
