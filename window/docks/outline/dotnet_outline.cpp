// SPDX-License-Identifier: Apache-2.0
#include "dotnet_outline.h"

#include <QCoreApplication>
#include <algorithm>
#include <unordered_map>

#include "outline_model.h"
#include "report_lines.h"
#include "report_text.h"
#include "structure_index.h"

namespace vantrel {
namespace {

// "TypeDef                 : ", "Method                  : " ...: every row's label is as wide.
constexpr std::uint32_t kLabelWidth = 26;
constexpr std::string_view kTypePrefix = "\tType ";
constexpr std::string_view kSignaturePrefix = "\tSignature ";

enum class ListKind { None, Types, Methods, Fields, AssemblyRefs, Imports, Resources, UserStrings };

ListKind KindOfList(std::string_view key) {
  if (key == "type_defs") return ListKind::Types;
  if (key == "methods") return ListKind::Methods;
  if (key == "fields") return ListKind::Fields;
  if (key == "assembly_refs") return ListKind::AssemblyRefs;
  if (key == "imports") return ListKind::Imports;
  if (key == "manifest_resources") return ListKind::Resources;
  if (key == "user_strings") return ListKind::UserStrings;
  return ListKind::None;
}

// One row of a list, as the structure tells it.
struct Row {
  int line = -1;
  std::uint32_t column = kLabelWidth;  // its name's text
  std::uint32_t length = 0;
  bool named = false;
  int typeLine = -1;
  int signatureLine = -1;
  int bodyLine = -1;
  std::uint64_t offset = DotNetOutline::kNoBytes;
  std::uint64_t size = 0;
};

QString Grouped(std::size_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return QString::fromLatin1(text);
}

std::string_view Rest(std::string_view line, std::size_t from) { return from < line.size() ? line.substr(from) : std::string_view(); }

}  // namespace

void DotNetOutline::Clear() {
  lines_ = nullptr;
  nodes_.clear();
}

int DotNetOutline::Add(Node node) {
  const int at = static_cast<int>(nodes_.size());
  if (node.parent >= 0) nodes_[static_cast<std::size_t>(node.parent)].children.push_back(at);
  nodes_.push_back(std::move(node));
  return at;
}

std::string_view DotNetOutline::bytes(const Node& node) const {
  if (node.textLine < 0 || lines_ == nullptr || node.textLine >= lines_->lineCount()) return {};
  const std::string_view line = lines_->bytes(node.textLine);
  if (node.column >= line.size()) return {};
  return line.substr(node.column, node.length);
}

void DotNetOutline::Build(const ReportLines& lines, const StructureIndex& index, std::size_t first) {
  Clear();
  lines_ = &lines;
  nodes_.push_back(Node{});
  const int lineCount = lines.lineCount();
  std::vector<Row> rows[8];
  int listLines[8];
  std::fill(std::begin(listLines), std::end(listLines), -1);
  ListKind kind = ListKind::None;
  std::uint32_t list = StructureIndex::kNone;
  std::uint32_t item = StructureIndex::kNone;
  std::uint32_t body = StructureIndex::kNone;
  Row* row = nullptr;
  for (std::size_t at = first + 1; at < index.size() && index.depth(at) > 1; ++at) {
    const unsigned depth = index.depth(at);
    const bool scope = index.kind(at) == FieldRecord::Scope;
    const std::uint64_t entryLine = index.line(at);
    if (scope && depth == 2) {
      kind = KindOfList(index.key(at));
      list = kind == ListKind::None ? StructureIndex::kNone : static_cast<std::uint32_t>(at);
      item = body = StructureIndex::kNone;
      row = nullptr;
      if (kind != ListKind::None && entryLine >= 1 && entryLine <= static_cast<std::uint64_t>(lineCount))
        listLines[static_cast<int>(kind)] = static_cast<int>(entryLine - 1);
      continue;
    }
    if (list == StructureIndex::kNone) continue;
    if (scope && depth == 3) {
      item = index.parent(at) == list ? static_cast<std::uint32_t>(at) : StructureIndex::kNone;
      body = StructureIndex::kNone;
      row = nullptr;
      continue;
    }
    if (item == StructureIndex::kNone || entryLine == 0 || entryLine > static_cast<std::uint64_t>(lineCount)) continue;
    const int line = static_cast<int>(entryLine - 1);
    if (scope) {
      body = depth == 4 && row && index.parent(at) == item && index.key(at) == "body" ? static_cast<std::uint32_t>(at)
                                                                                      : StructureIndex::kNone;
      if (body != StructureIndex::kNone) row->bodyLine = line;
      continue;
    }
    const std::uint32_t parent = index.parent(at);
    if (parent == item && row == nullptr) {
      // A row is kept once its first line is written.
      if (entryLine != index.line(item)) continue;
      rows[static_cast<int>(kind)].push_back(Row{.line = line});
      row = &rows[static_cast<int>(kind)].back();
    }
    if (row == nullptr) continue;
    const std::string_view key = index.key(at);
    if (parent == item) {
      if (key == "name" && line == row->line && !row->named) {
        const StructureIndex::TextSpan span = index.span(at);
        const std::size_t size = lines.bytes(line).size();
        row->named = true;
        if (span.length != 0 && std::size_t{span.column} + span.length <= size) {
          row->column = span.column;
          row->length = span.length;
        } else {
          row->length = static_cast<std::uint32_t>(size > kLabelWidth ? size - kLabelWidth : 0);
        }
      } else if (key == "type") {
        row->typeLine = line;
      } else if (key == "signature") {
        row->signatureLine = line;
      } else if (key == "data_offset") {
        const Place place = index.place(at);
        if (place.known()) {
          row->offset = place.offset;
          row->size = place.size;
        }
      }
    } else if (parent == body && key == "il_offset") {
      const Place place = index.place(at);
      if (place.known()) {
        row->offset = place.offset;
        row->size = place.size;
      }
    }
  }

  const auto lineBytes = [&](int line) { return lines.bytes(line); };
  const auto category = [&](ListKind list, const char* title) {
    return Add(Node{.kind = Kind::Category, .parent = 0, .line = listLines[static_cast<int>(list)], .title = title});
  };
  const auto nameOf = [&](const Row& r) {
    const std::string_view line = lineBytes(r.line);
    return r.column < line.size() ? line.substr(r.column, r.length) : std::string_view();
  };

  // The types, by namespace; a nested type goes with its outermost type's namespace.
  const std::vector<Row>& types = rows[static_cast<int>(ListKind::Types)];
  if (!types.empty()) {
    const int typesNode = category(ListKind::Types, QT_TRANSLATE_NOOP("OutlineModel", "Types"));
    struct TypeInfo {
      std::string_view space, name;
      std::uint32_t column, length;
    };
    std::vector<TypeInfo> infos;
    infos.reserve(types.size());
    std::unordered_map<std::string, std::size_t> byFullName;
    for (std::size_t t = 0; t < types.size(); ++t) {
      const Row& r = types[t];
      const std::string_view line = lineBytes(r.line);
      const std::string_view name = nameOf(r);
      const std::string_view space =
          r.column > kLabelWidth && r.column - 1 <= line.size() ? line.substr(kLabelWidth, r.column - 1 - kLabelWidth)
                                                                : std::string_view();
      infos.push_back({space, name, r.column, r.length});
      std::string full(space);
      if (!full.empty()) full += '.';
      full += name;
      byFullName.try_emplace(std::move(full), t);
    }
    for (TypeInfo& info : infos) {
      const std::size_t slash = info.name.find('/');
      if (!info.space.empty() || slash == std::string_view::npos) continue;
      const auto outer = byFullName.find(std::string(info.name.substr(0, slash)));
      if (outer == byFullName.end()) continue;
      const std::string_view space = infos[outer->second].space;
      if (space.empty() || info.name.size() <= space.size() + 1 || !info.name.starts_with(space) ||
          info.name[space.size()] != '.')
        continue;
      info.space = space;
      info.column += static_cast<std::uint32_t>(space.size() + 1);
      info.length -= static_cast<std::uint32_t>(space.size() + 1);
      info.name = info.name.substr(space.size() + 1);
    }
    std::vector<std::size_t> order(types.size());
    for (std::size_t t = 0; t < order.size(); ++t) order[t] = t;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (infos[a].space != infos[b].space) return infos[a].space < infos[b].space;
      return infos[a].name < infos[b].name;
    });
    std::vector<int> typeNodes(types.size(), -1);
    int spaceNode = -1;
    std::string_view lastSpace;
    for (const std::size_t t : order) {
      const TypeInfo& info = infos[t];
      if (spaceNode < 0 || info.space != lastSpace) {
        Node space{.kind = Kind::Namespace, .parent = typesNode, .line = types[t].line};
        if (info.space.empty()) {
          space.title = QT_TRANSLATE_NOOP("OutlineModel", "(no namespace)");
        } else {
          space.textLine = types[t].line;
          space.column = kLabelWidth;
          space.length = static_cast<std::uint32_t>(info.space.size());
        }
        spaceNode = Add(std::move(space));
        lastSpace = info.space;
      }
      typeNodes[t] = Add(Node{.kind = Kind::Type, .parent = spaceNode, .line = types[t].line,
                              .textLine = types[t].line, .column = info.column, .length = info.length});
    }
    // Methods, then fields, under the type their "Type" line names.
    for (const ListKind members : {ListKind::Methods, ListKind::Fields}) {
      for (const Row& r : rows[static_cast<int>(members)]) {
        int owner = -1;
        if (r.typeLine >= 0) {
          const std::string_view type = Rest(lineBytes(r.typeLine), kTypePrefix.size());
          if (const auto found = byFullName.find(std::string(type)); found != byFullName.end())
            owner = typeNodes[found->second];
        }
        if (owner < 0) continue;
        Add(Node{.kind = Kind::Member, .parent = owner, .line = r.bodyLine >= 0 ? r.bodyLine : r.line,
                 .textLine = r.line, .column = r.column, .length = r.length, .tipLine = r.signatureLine,
                 .offset = r.offset, .size = r.size});
      }
    }
  }

  const auto items = [&](ListKind list, const char* title, auto textOf) {
    const std::vector<Row>& all = rows[static_cast<int>(list)];
    if (all.empty()) return;
    const int parent = category(list, title);
    for (const Row& r : all) {
      const std::string_view line = lineBytes(r.line);
      const auto [column, length] = textOf(r, line);
      Add(Node{.kind = Kind::Item, .parent = parent, .line = r.line, .textLine = r.line,
               .column = static_cast<std::uint32_t>(column), .length = static_cast<std::uint32_t>(length),
               .offset = r.offset, .size = r.size});
    }
  };
  const auto restOfLine = [](const Row&, std::string_view line) {
    return std::pair<std::size_t, std::size_t>{kLabelWidth, line.size() > kLabelWidth ? line.size() - kLabelWidth : 0};
  };
  items(ListKind::AssemblyRefs, QT_TRANSLATE_NOOP("OutlineModel", "Assembly References"), restOfLine);
  // "module!name": up to the end of the name.
  items(ListKind::Imports, QT_TRANSLATE_NOOP("OutlineModel", "P/Invoke Imports"), [&](const Row& r, std::string_view line) {
    if (r.column >= kLabelWidth && r.column + r.length <= line.size() && r.length != 0)
      return std::pair<std::size_t, std::size_t>{kLabelWidth, r.column + r.length - kLabelWidth};
    return restOfLine(r, line);
  });
  items(ListKind::Resources, QT_TRANSLATE_NOOP("OutlineModel", "Resources"), [](const Row& r, std::string_view) {
    return std::pair<std::size_t, std::size_t>{r.column, r.length};
  });
  // "0x%llX %s": the string after its offset.
  items(ListKind::UserStrings, QT_TRANSLATE_NOOP("OutlineModel", "User Strings"), [](const Row&, std::string_view line) {
    const std::size_t blank = line.find(' ', kLabelWidth);
    const std::size_t from = blank == std::string_view::npos ? line.size() : blank + 1;
    return std::pair<std::size_t, std::size_t>{from, line.size() - from};
  });
  ShowAll(0);
}

void DotNetOutline::ShowAll(int node) {
  Node& n = nodes_[static_cast<std::size_t>(node)];
  n.shown = n.children;
  for (std::size_t row = 0; row < n.children.size(); ++row) {
    nodes_[static_cast<std::size_t>(n.children[row])].row = static_cast<int>(row);
    ShowAll(nodes_[static_cast<std::size_t>(node)].children[row]);
  }
}

bool DotNetOutline::FilterNode(int node, std::u32string_view needle) {
  Node& n = nodes_[static_cast<std::size_t>(node)];
  const bool matches = n.kind != Kind::Root && ContainsFolded(n.title ? std::string_view(n.title) : bytes(n), needle);
  if (matches && (n.kind == Kind::Namespace || n.kind == Kind::Type)) {
    ShowAll(node);
    return true;
  }
  std::vector<int> shown;
  for (const int child : n.children)
    if (FilterNode(child, needle)) {
      nodes_[static_cast<std::size_t>(child)].row = static_cast<int>(shown.size());
      shown.push_back(child);
    }
  Node& again = nodes_[static_cast<std::size_t>(node)];
  again.shown = std::move(shown);
  return matches || !again.shown.empty();
}

bool DotNetOutline::Filter(std::u32string_view needle) {
  if (nodes_.empty()) return false;
  if (needle.empty()) {
    ShowAll(0);
    return !empty();
  }
  return FilterNode(0, needle) && !nodes_[0].shown.empty();
}

std::size_t DotNetOutline::countLeaves(int node, bool shown) const {
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  if (n.kind != Kind::Category || n.children.empty() ||
      nodes_[static_cast<std::size_t>(n.children.front())].kind != Kind::Namespace)
    return shown ? n.shown.size() : n.children.size();
  std::size_t count = 0;
  for (const int space : shown ? n.shown : n.children) {
    const Node& s = nodes_[static_cast<std::size_t>(space)];
    count += shown ? s.shown.size() : s.children.size();
  }
  return count;
}

QString DotNetOutline::key(int node) const {
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  if (n.title) return QCoreApplication::translate("OutlineModel", n.title);
  const std::string_view text = bytes(n);
  return text.empty() ? QStringLiteral("\"\"") : DecodeToQString(text);
}

QString DotNetOutline::text(int node, bool filtering) const {
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  QString text = key(node);
  if (n.kind != Kind::Category) return text;
  const QString total = Grouped(countLeaves(node, false));
  if (filtering) return text + QStringLiteral(" (%1 of %2)").arg(Grouped(countLeaves(node, true)), total);
  return text + QStringLiteral(" (%1)").arg(total);
}

QString DotNetOutline::toolTip(int node) const {
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  if (n.tipLine < 0 || lines_ == nullptr || n.tipLine >= lines_->lineCount()) return {};
  return DecodeToQString(Rest(lines_->bytes(n.tipLine), kSignaturePrefix.size()));
}

}  // namespace vantrel
