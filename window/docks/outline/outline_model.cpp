// SPDX-License-Identifier: Apache-2.0
#include "outline_model.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "report_lines.h"
#include "report_text.h"
#include "structure_index.h"

namespace vantrel {
namespace {

constexpr std::string_view kSectionLabel = " Sction Name       : ";
constexpr std::string_view kUnnamedExport = "(N/A)";
constexpr std::string_view kEmptyName = "\"\"";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsHexNumber(std::string_view text) {
  return text.size() > 2 && text.starts_with("0x") && std::all_of(text.begin() + 2, text.end(), IsHexDigit);
}

bool IsTitle(std::string_view line) {
  return line.size() >= 4 && line.starts_with("[ ") && line.ends_with(" ]");
}
// Safe on any line: a view may repaint while the report it was given is being replaced.
std::string_view TitleOf(std::string_view line) { return IsTitle(line) ? line.substr(2, line.size() - 4) : line; }

// "%2d Sction Name       : %s": the number grows past two digits in a table that long.
bool ParseSectionRow(std::string_view line, std::string_view& name) {
  std::size_t i = line.find_first_not_of(' ');
  const std::size_t digits = i;
  while (i < line.size() && IsDigit(line[i])) ++i;
  if (digits == std::string_view::npos || i == digits || line.substr(i, kSectionLabel.size()) != kSectionLabel)
    return false;
  name = line.substr(i + kSectionLabel.size());
  return true;
}

// "\t%7d  0x%-15X  " and then the name, "(N/A)" for an export without one, and possibly
// " <forward - target>". The widths are minimums, so the name's column is found by measuring
// the ordinal and the address rather than by a fixed offset: a name may itself begin with spaces.
bool ParseExportRow(std::string_view line, std::string_view& ordinal, std::string_view& rest) {
  if (!line.starts_with('\t')) return false;
  std::size_t i = 1;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t start = i;
  if (i < line.size() && line[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < line.size() && IsDigit(line[i])) ++i;
  if (i == digits || line.substr(i, 4) != "  0x") return false;
  ordinal = line.substr(start, i - start);
  const std::size_t hex = i + 4;
  i = hex;
  while (i < line.size() && IsHexDigit(line[i])) ++i;
  const std::size_t nameStart = hex + std::max<std::size_t>(15, i - hex) + 2;
  if (i == hex || nameStart > line.size()) return false;
  if (line.find_first_not_of(' ', i) < nameStart) return false;
  rest = line.substr(nameStart);
  return true;
}

// "%8d %s <IAT 0x%X>": the hint (the ordinal for an import by ordinal, whose name is "(N/A)"),
// the name, and the slot's value. The name may hold anything, so the slot is found from the end.
bool ParseImportFunctionRow(std::string_view line, std::string_view& number, std::string_view& name) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  const std::size_t start = i;
  if (line[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < line.size() && IsDigit(line[i])) ++i;
  if (i == digits || i >= line.size() || line[i] != ' ') return false;
  const std::size_t slot = line.rfind(" <IAT 0x");
  if (slot == std::string_view::npos || slot < i + 1 || !line.ends_with('>')) return false;
  number = line.substr(start, i - start);
  name = line.substr(i + 1, slot - i - 1);
  return true;
}

// Takes the last run of non-blanks off the end of text.
std::string_view TakeLastField(std::string_view& text) {
  const std::size_t end = text.find_last_not_of(' ');
  if (end == std::string_view::npos) {
    text = {};
    return {};
  }
  const std::size_t blank = text.find_last_of(' ', end);
  const std::size_t start = blank == std::string_view::npos ? 0 : blank + 1;
  const std::string_view field = text.substr(start, end + 1 - start);
  text = text.substr(0, start);
  return field;
}

// "\t%-14s %-20s %-8s " type, name and language, then RVA, offset ("-" when none), size and code
// page. A named key is quoted text that may hold blanks and quotes of its own, so the row is read
// from its end, where every column is a plain number.
bool ParseResourceRow(std::string_view line, std::string_view& key) {
  if (!line.starts_with('\t')) return false;
  std::string_view text = line.substr(1);
  const std::string_view codePage = TakeLastField(text);
  const std::string_view size = TakeLastField(text);
  const std::string_view offset = TakeLastField(text);
  const std::string_view rva = TakeLastField(text);
  if (codePage.empty() || !std::all_of(codePage.begin(), codePage.end(), IsDigit) || !IsHexNumber(size) ||
      !(offset == "-" || IsHexNumber(offset)) || !IsHexNumber(rva))
    return false;
  key = text;
  return true;
}

// The key columns with their padding taken out; an id language goes into parentheses.
void AppendResourceKey(std::string_view key, std::string& text) {
  std::string_view language = key;
  const std::string_view last = TakeLastField(language);
  const bool idLanguage = IsHexNumber(last);
  if (idLanguage) key = language;
  bool blank = false;
  for (char c : key) {
    if (c == ' ') {
      blank = !text.empty();
      continue;
    }
    if (blank) text += ' ';
    blank = false;
    text += c;
  }
  if (idLanguage) {
    text += " (";
    text += last;
    text += ')';
  }
}

QString Grouped(std::size_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return QString::fromLatin1(text);
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An item's text: mostly a part of its line, else put together in scratch; null when the line is
// no item of the kind.
std::optional<std::string_view> ItemText(OutlineItemKind kind, std::string_view line, std::string& scratch) {
  switch (kind) {
    case OutlineItemKind::None:
    case OutlineItemKind::DotNet:
      return std::nullopt;
    case OutlineItemKind::Section: {
      std::string_view name;
      if (!ParseSectionRow(line, name)) return std::nullopt;
      return name.empty() ? kEmptyName : name;
    }
    case OutlineItemKind::Import:
      if (line.empty()) return std::nullopt;
      return line;
    case OutlineItemKind::Export: {
      std::string_view ordinal;
      std::string_view rest;
      if (!ParseExportRow(line, ordinal, rest)) return std::nullopt;
      if (!rest.empty() && !rest.starts_with(kUnnamedExport)) return rest;
      scratch = '#';
      scratch += ordinal;
      if (rest.empty()) {
        scratch += ' ';
        scratch += kEmptyName;
      } else {
        scratch += rest.substr(kUnnamedExport.size());
      }
      return scratch;
    }
    case OutlineItemKind::ImportFunction: {
      std::string_view number;
      std::string_view name;
      if (!ParseImportFunctionRow(line, number, name)) return std::nullopt;
      if (name != kUnnamedExport) return name.empty() ? kEmptyName : name;
      scratch = '#';
      scratch += number;
      return scratch;
    }
    case OutlineItemKind::Finding:
    case OutlineItemKind::Evidence: {
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos) return std::nullopt;
      return line.substr(first, line.find_last_not_of(" \t") + 1 - first);
    }
    case OutlineItemKind::Resource: {
      std::string_view key;
      if (!ParseResourceRow(line, key)) return std::nullopt;
      scratch.clear();
      AppendResourceKey(key, scratch);
      return scratch;
    }
  }
  return std::nullopt;
}

OutlineItemKind ChildKind(OutlineItemKind kind) {
  return kind == OutlineItemKind::Finding ? OutlineItemKind::Evidence : OutlineItemKind::ImportFunction;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

OutlineItemKind OutlineKindOfList(std::string_view key) {
  if (key == "sections") return OutlineItemKind::Section;
  if (key == "import_details") return OutlineItemKind::Import;
  if (key == "export_details") return OutlineItemKind::Export;
  if (key == "resources") return OutlineItemKind::Resource;
  if (key == "dotnet") return OutlineItemKind::DotNet;
  if (key == "identification") return OutlineItemKind::Finding;
  return OutlineItemKind::None;
}

bool OutlineItemText(OutlineItemKind kind, std::string_view line, std::string& text) {
  std::string scratch;
  const std::optional<std::string_view> item = ItemText(kind, line, scratch);
  text = item.value_or(std::string_view());
  return item.has_value();
}

bool ContainsFolded(std::string_view text, std::u32string_view needle) {
  if (needle.empty()) return true;
  if (IsAscii(text)) {
    // Folding keeps ASCII ASCII, so a needle with other characters cannot match here.
    if (needle.size() > text.size() || !std::all_of(needle.begin(), needle.end(), [](char32_t c) { return c < 0x80; }))
      return false;
    // The filter runs this over every row of a million-row outline at each key the user types.
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
      std::size_t matched = 0;
      while (matched < needle.size() && static_cast<char32_t>(AsciiLower(text[at + matched])) == needle[matched])
        ++matched;
      if (matched == needle.size()) return true;
    }
    return false;
  }
  std::u32string characters = DecodeLine(text);
  FoldCase(characters);
  return std::u32string_view(characters).find(needle) != std::u32string_view::npos;
}

OutlineModel::OutlineModel(QObject* parent) : QAbstractItemModel(parent) {}

void OutlineModel::SetReport(const ReportLines& lines, const StructureIndex& index) {
  beginResetModel();
  lines_ = &lines;
  groups_.clear();
  sectionGroup_ = -1;
  dotnet_.Clear();
  dotnetGroup_ = -1;
  std::size_t dotnetEntry = 0;
  const int lineCount = lines.lineCount();
  for (const std::uint64_t title : index.titleLines())
    if (title >= 1 && title <= static_cast<std::uint64_t>(lineCount))
      groups_.push_back(Group{static_cast<int>(title - 1), OutlineItemKind::None, {}, {}, {}, {}, {}, {}});

  // A block's scopes follow its title: a block scope belongs to the last title before its first
  // line (an empty one's line is the line after it, which may be the next block's title). The
  // list scopes name the block's kind; their items are the scopes right inside them, each one
  // kept once its first line is written (a row whose reading failed never reached the report).
  // An import library's functions are the items of its "functions" list, kept the same way.
  constexpr std::uint32_t kNone = StructureIndex::kNone;
  std::size_t nextGroup = 0;
  int group = -1;
  std::uint32_t list = kNone;
  std::uint32_t item = kNone;
  std::uint32_t keptItem = kNone;  // the scope of the item last kept, whose children may follow
  std::uint32_t childList = kNone;
  std::uint32_t child = kNone;
  // The entries' parts are read one by one: a whole entry is made from several arrays.
  for (std::size_t at = 0; at < index.size(); ++at) {
    const std::uint64_t entryLine = index.line(at);
    if (entryLine == 0) continue;
    const std::uint64_t line = entryLine - 1;
    const FieldRecord::Kind entryKind = index.kind(at);
    const unsigned depth = entryKind == FieldRecord::Scope ? index.depth(at) : 0;
    if (entryKind == FieldRecord::Scope && depth == 1) {
      while (nextGroup < groups_.size() && static_cast<std::uint64_t>(groups_[nextGroup].line) < line) ++nextGroup;
      group = static_cast<int>(nextGroup) - 1;
      const OutlineItemKind kind = OutlineKindOfList(index.key(at));
      list = group >= 0 && kind != OutlineItemKind::None ? static_cast<std::uint32_t>(at) : kNone;
      item = keptItem = childList = child = kNone;
      if (kind == OutlineItemKind::DotNet) {
        list = kNone;
        if (group >= 0 && dotnetGroup_ < 0) {
          dotnetGroup_ = group;
          dotnetEntry = at;
          groups_[static_cast<std::size_t>(group)].kind = kind;
        }
      }
      if (list == kNone) continue;
      groups_[static_cast<std::size_t>(group)].kind = kind;
      if (kind == OutlineItemKind::Section && sectionGroup_ < 0) sectionGroup_ = group;
    } else if (entryKind == FieldRecord::Scope && depth == 2) {
      item = index.parent(at) == list ? static_cast<std::uint32_t>(at) : kNone;
      keptItem = childList = child = kNone;
    } else if (entryKind == FieldRecord::Scope) {
      item = kNone;
      const OutlineItemKind groupKind = group >= 0 ? groups_[static_cast<std::size_t>(group)].kind : OutlineItemKind::None;
      if (depth == 3 && keptItem != kNone && index.parent(at) == keptItem &&
          ((groupKind == OutlineItemKind::Import && index.key(at) == "functions") ||
           (groupKind == OutlineItemKind::Finding && index.key(at) == "evidence")))
        childList = static_cast<std::uint32_t>(at);
      child = depth == 4 && childList != kNone && index.parent(at) == childList ? static_cast<std::uint32_t>(at)
                                                                                  : kNone;
    } else if (line >= static_cast<std::uint64_t>(lineCount)) {
      continue;
    } else if (item != kNone && index.parent(at) == item && entryLine == index.line(item)) {
      Group& owner = groups_[static_cast<std::size_t>(group)];
      owner.items.push_back(static_cast<int>(line));
      if (owner.kind == OutlineItemKind::Import || owner.kind == OutlineItemKind::Finding) owner.children.emplace_back();
      if (owner.kind == OutlineItemKind::Finding) owner.childPlaces.emplace_back();
      keptItem = item;
      item = kNone;
    } else if (child != kNone && index.parent(at) == child && entryLine == index.line(child)) {
      Group& owner = groups_[static_cast<std::size_t>(group)];
      owner.children.back().push_back(static_cast<int>(line));
      if (owner.kind == OutlineItemKind::Finding) owner.childPlaces.back().push_back(index.place(child));
      child = kNone;
    }
  }
  if (dotnetGroup_ >= 0) dotnet_.Build(lines, index, dotnetEntry);
  linkEvidenceToFields(index);
  applyFilter(false);
  endResetModel();
}

void OutlineModel::Clear() {
  beginResetModel();
  lines_ = nullptr;
  dotnet_.Clear();
  dotnetGroup_ = -1;
  groups_.clear();
  shownGroups_.clear();
  sectionGroup_ = -1;
  endResetModel();
}

void OutlineModel::SetFilter(const QString& filter) {
  std::u32string needle = ToUtf32(filter);
  FoldCase(needle);
  if (needle == needle_) return;
  // A needle that holds the last one matches a part of what that one matched: typing on only
  // looks at the rows already shown.
  const bool narrowing = filtering() && needle.find(needle_) != std::u32string::npos;
  beginResetModel();
  needle_ = std::move(needle);
  applyFilter(narrowing);
  endResetModel();
}

void OutlineModel::applyFilter(bool narrowing) {
  shownGroups_.clear();
  std::string scratch;
  const auto matches = [&](OutlineItemKind kind, int line) {
    const std::optional<std::string_view> text = ItemText(kind, lines_->bytes(line), scratch);
    return text && ContainsFolded(*text, needle_);
  };
  for (std::size_t index = 0; index < groups_.size(); ++index) {
    Group& group = groups_[index];
    group.row = -1;
    std::vector<int> shown;
    std::vector<std::vector<int>> shownChildren;
    bool keep = true;
    if (group.kind == OutlineItemKind::DotNet) {
      keep = dotnet_.Filter(needle_) || !filtering() || ContainsFolded(TitleOf(lines_->bytes(group.line)), needle_);
    } else if (filtering()) {
      const bool withChildren = !group.children.empty();
      const auto consider = [&](int item) {
        const bool itemMatches = matches(group.kind, group.items[static_cast<std::size_t>(item)]);
        std::vector<int> children;
        if (withChildren) {
          const std::vector<int>& all = group.children[static_cast<std::size_t>(item)];
          // A library found by its own name shows all its functions; else those found.
          for (std::size_t c = 0; c < all.size(); ++c)
            if (itemMatches || matches(ChildKind(group.kind), all[c])) children.push_back(static_cast<int>(c));
        }
        if (!itemMatches && children.empty()) return;
        shown.push_back(item);
        if (withChildren) shownChildren.push_back(std::move(children));
      };
      if (narrowing) {
        for (const int item : group.shown) consider(item);
      } else {
        for (std::size_t item = 0; item < group.items.size(); ++item) consider(static_cast<int>(item));
      }
      keep = !shown.empty() || ContainsFolded(TitleOf(lines_->bytes(group.line)), needle_);
    }
    group.shown = std::move(shown);
    group.shownChildren = std::move(shownChildren);
    if (keep) {
      group.row = static_cast<int>(shownGroups_.size());
      shownGroups_.push_back(static_cast<int>(index));
    }
  }
}

const OutlineModel::Group& OutlineModel::groupAt(int row) const {
  return groups_[static_cast<std::size_t>(shownGroups_[static_cast<std::size_t>(row)])];
}

int OutlineModel::itemCount(const Group& group) const {
  if (group.kind == OutlineItemKind::DotNet) return dotnet_.shownCount(0);
  return static_cast<int>(filtering() ? group.shown.size() : group.items.size());
}

int OutlineModel::itemAt(const Group& group, int row) const {
  return filtering() ? group.shown[static_cast<std::size_t>(row)] : row;
}

int OutlineModel::childCount(const Group& group, int itemRow) const {
  if (group.children.empty()) return 0;
  if (filtering()) return static_cast<int>(group.shownChildren[static_cast<std::size_t>(itemRow)].size());
  return static_cast<int>(group.children[static_cast<std::size_t>(itemRow)].size());
}

std::size_t OutlineModel::childAt(const Group& group, int itemRow, int childRow) const {
  return static_cast<std::size_t>(
      filtering() ? group.shownChildren[static_cast<std::size_t>(itemRow)][static_cast<std::size_t>(childRow)] : childRow);
}

int OutlineModel::childLine(const Group& group, int itemRow, int childRow) const {
  const std::size_t item = static_cast<std::size_t>(itemAt(group, itemRow));
  const std::size_t child = childAt(group, itemRow, childRow);
  if (!group.childFieldLines.empty()) return group.childFieldLines[item][child];
  return group.children[item][child];
}

// The line of the field an evidence's bytes were read as: the narrowest value of the report
// outside the identification that covers the evidence's first byte. One pass over the index,
// made only when there is evidence.
void OutlineModel::linkEvidenceToFields(const StructureIndex& index) {
  for (Group& group : groups_) {
    if (group.kind != OutlineItemKind::Finding || group.children.empty()) continue;
    int last = group.line;
    for (const std::vector<int>& lines : group.children)
      for (const int line : lines) last = std::max(last, line);
    group.childFieldLines = group.children;
    std::vector<std::vector<std::uint64_t>> narrowest(group.children.size());
    for (std::size_t item = 0; item < group.children.size(); ++item)
      narrowest[item].assign(group.children[item].size(), Place::kNowhere);
    for (std::size_t at = 0; at < index.size(); ++at) {
      if (index.kind(at) != FieldRecord::Value) continue;
      const std::uint64_t entryLine = index.line(at);
      if (entryLine == 0) continue;
      const int line = static_cast<int>(entryLine - 1);
      if (line >= group.line && line <= last) continue;
      const Place place = index.place(at);
      if (!place.known()) continue;
      for (std::size_t item = 0; item < group.childPlaces.size(); ++item) {
        for (std::size_t child = 0; child < group.childPlaces[item].size(); ++child) {
          const Place& evidence = group.childPlaces[item][child];
          if (!evidence.known() || !place.covers(evidence.offset) || place.size >= narrowest[item][child]) continue;
          narrowest[item][child] = place.size;
          group.childFieldLines[item][child] = line;
        }
      }
    }
  }
}

int OutlineModel::sectionLine(int section) const {
  if (sectionGroup_ < 0 || section < 1) return -1;
  const std::vector<int>& sections = groups_[static_cast<std::size_t>(sectionGroup_)].items;
  return static_cast<std::size_t>(section) <= sections.size() ? sections[static_cast<std::size_t>(section) - 1] : -1;
}

// An index's internal id: 0 for a block; for an item, its group's index + 1; for an item's own
// row, that in the low half and the item's row + 1 in the high half.
namespace {
constexpr int kRowShift = 32;
// Set in the id of a .NET row, whose node number is the rest: an item's row never reaches it.
constexpr quintptr kDotNetId = quintptr{1} << 63;
bool IsDotNet(quintptr id) { return (id & kDotNetId) != 0; }
int NodeOf(quintptr id) { return static_cast<int>(id & ~kDotNetId); }
static_assert(sizeof(quintptr) >= 8, "an item's row and its group share one id");
quintptr GroupIdOf(quintptr id) { return id & 0xFFFFFFFFu; }
quintptr ItemRowIdOf(quintptr id) { return id >> kRowShift; }
}  // namespace

QModelIndex OutlineModel::index(int row, int column, const QModelIndex& parent) const {
  if (!hasIndex(row, column, parent)) return {};
  if (!parent.isValid()) return createIndex(row, column, quintptr{0});
  if (IsDotNet(parent.internalId()))
    return createIndex(row, column, kDotNetId | static_cast<quintptr>(dotnet_.shownChild(NodeOf(parent.internalId()), row)));
  if (parent.internalId() == 0 && groupAt(parent.row()).kind == OutlineItemKind::DotNet)
    return createIndex(row, column, kDotNetId | static_cast<quintptr>(dotnet_.shownChild(0, row)));
  if (parent.internalId() == 0)
    return createIndex(row, column, static_cast<quintptr>(shownGroups_[static_cast<std::size_t>(parent.row())]) + 1);
  return createIndex(row, column, parent.internalId() | (static_cast<quintptr>(parent.row()) + 1) << kRowShift);
}

QModelIndex OutlineModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  if (IsDotNet(child.internalId())) {
    const int up = dotnet_.parentOf(NodeOf(child.internalId()));
    if (up == 0) return createIndex(groups_[static_cast<std::size_t>(dotnetGroup_)].row, 0, quintptr{0});
    return createIndex(dotnet_.rowOf(up), 0, kDotNetId | static_cast<quintptr>(up));
  }
  const quintptr group = GroupIdOf(child.internalId());
  if (ItemRowIdOf(child.internalId()) == 0) return createIndex(groups_[group - 1].row, 0, quintptr{0});
  return createIndex(static_cast<int>(ItemRowIdOf(child.internalId()) - 1), 0, group);
}

int OutlineModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(shownGroups_.size());
  if (parent.column() != 0) return 0;
  if (IsDotNet(parent.internalId())) return dotnet_.shownCount(NodeOf(parent.internalId()));
  if (parent.internalId() == 0) return itemCount(groupAt(parent.row()));
  if (ItemRowIdOf(parent.internalId()) != 0) return 0;
  return childCount(groups_[parent.internalId() - 1], parent.row());
}

int OutlineModel::columnCount(const QModelIndex&) const { return 1; }

int OutlineModel::line(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return -1;
  if (index.internalId() == 0) return groupAt(index.row()).line;
  if (IsDotNet(index.internalId())) return dotnet_.line(NodeOf(index.internalId()));
  const Group& group = groups_[GroupIdOf(index.internalId()) - 1];
  if (const quintptr itemRow = ItemRowIdOf(index.internalId()); itemRow != 0)
    return childLine(group, static_cast<int>(itemRow - 1), index.row());
  return group.items[static_cast<std::size_t>(itemAt(group, index.row()))];
}

bool OutlineModel::bytes(const QModelIndex& index, quint64& offset, quint64& length) const {
  if (!index.isValid() || index.model() != this || index.internalId() == 0) return false;
  if (!IsDotNet(index.internalId())) {
    const Group& group = groups_[GroupIdOf(index.internalId()) - 1];
    const quintptr itemRow = ItemRowIdOf(index.internalId());
    if (itemRow == 0 || group.childPlaces.empty()) return false;
    const Place& place = group.childPlaces[static_cast<std::size_t>(itemAt(group, static_cast<int>(itemRow - 1)))]
                                          [childAt(group, static_cast<int>(itemRow - 1), index.row())];
    if (!place.known() || place.size == 0) return false;
    offset = place.offset;
    length = place.size;
    return true;
  }
  const int node = NodeOf(index.internalId());
  if (dotnet_.offset(node) == DotNetOutline::kNoBytes) return false;
  offset = dotnet_.offset(node);
  length = dotnet_.size(node);
  return true;
}

QString OutlineModel::groupText(const Group& group) const {
  QString text = DecodeToQString(TitleOf(lines_->bytes(group.line)));
  if (group.kind == OutlineItemKind::None || group.kind == OutlineItemKind::DotNet) return text;
  const QString total = Grouped(group.items.size());
  if (filtering()) return text + QStringLiteral(" (%1 of %2)").arg(Grouped(group.shown.size()), total);
  return text + QStringLiteral(" (%1)").arg(total);
}

QVariant OutlineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || lines_ == nullptr) return {};
  const int reportLine = line(index);
  if (role == kLineRole) return reportLine;
  if (IsDotNet(index.internalId())) {
    const int node = NodeOf(index.internalId());
    if (role == Qt::ToolTipRole) return dotnet_.toolTip(node);
    if (role == kKeyRole) return dotnet_.key(node);
    if (role == Qt::DisplayRole) return dotnet_.text(node, filtering());
    return {};
  }
  if (role != Qt::DisplayRole && role != kKeyRole) return {};
  if (index.internalId() == 0)
    return role == kKeyRole ? DecodeToQString(TitleOf(lines_->bytes(reportLine))) : groupText(groupAt(index.row()));
  const Group& owner = groups_[GroupIdOf(index.internalId()) - 1];
  const quintptr itemRow = ItemRowIdOf(index.internalId());
  // A piece of evidence leads to its field's line, but is named by its own.
  const int textLine = itemRow != 0 && !owner.childFieldLines.empty()
                           ? owner.children[static_cast<std::size_t>(itemAt(owner, static_cast<int>(itemRow - 1)))]
                                           [childAt(owner, static_cast<int>(itemRow - 1), index.row())]
                           : reportLine;
  const std::string_view bytes = lines_->bytes(textLine);
  const OutlineItemKind groupKind = groups_[GroupIdOf(index.internalId()) - 1].kind;
  const OutlineItemKind kind = ItemRowIdOf(index.internalId()) != 0 ? ChildKind(groupKind) : groupKind;
  std::string scratch;
  return DecodeToQString(ItemText(kind, bytes, scratch).value_or(bytes));
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (IsDotNet(index.internalId())) {
    if (!dotnet_.hasChildren(NodeOf(index.internalId()))) flags |= Qt::ItemNeverHasChildren;
    return flags;
  }
  if (index.internalId() != 0 && (ItemRowIdOf(index.internalId()) != 0 || rowCount(index) == 0))
    flags |= Qt::ItemNeverHasChildren;
  return flags;
}

}  // namespace vantrel
