// SPDX-License-Identifier: Apache-2.0
#pragma once

// The outline's .NET group: the types by namespace with their methods and fields, the assembly
// references, the P/Invoke imports, the resources and the user strings, read from the .NET
// block's lists in the report's structure. As the rest of the outline, a node keeps where its
// text stands in a report line, never the text.

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class ReportLines;
class StructureIndex;

class DotNetOutline {
 public:
  static constexpr std::uint64_t kNoBytes = ~std::uint64_t{0};

  // Reads the .NET block whose scope is the entry first. Lines stay as they are until Clear.
  void Build(const ReportLines& lines, const StructureIndex& index, std::size_t first);
  void Clear();
  bool empty() const { return nodes_.size() <= 1; }

  // Keeps the rows whose text holds needle (case-folded, empty: all). A namespace or type found
  // by its own text keeps all its rows; a category's title keeps it, not its rows. True when
  // anything is left.
  bool Filter(std::u32string_view needle);

  // Nodes by number; 0 is the group itself.
  int shownCount(int node) const { return static_cast<int>(nodes_[static_cast<std::size_t>(node)].shown.size()); }
  int shownChild(int node, int row) const {
    return nodes_[static_cast<std::size_t>(node)].shown[static_cast<std::size_t>(row)];
  }
  int parentOf(int node) const { return nodes_[static_cast<std::size_t>(node)].parent; }
  int rowOf(int node) const { return nodes_[static_cast<std::size_t>(node)].row; }
  bool hasChildren(int node) const { return !nodes_[static_cast<std::size_t>(node)].children.empty(); }
  // The report line the node stands for: a method's body header where it has one.
  int line(int node) const { return nodes_[static_cast<std::size_t>(node)].line; }
  // The bytes a choice selects (a method's IL, a resource's data); offset kNoBytes for none.
  std::uint64_t offset(int node) const { return nodes_[static_cast<std::size_t>(node)].offset; }
  std::uint64_t size(int node) const { return nodes_[static_cast<std::size_t>(node)].size; }
  QString text(int node, bool filtering) const;
  // The text without its count, to find the same row in the next report.
  QString key(int node) const;
  QString toolTip(int node) const;

 private:
  enum class Kind : std::uint8_t { Root, Category, Namespace, Type, Member, Item };
  struct Node {
    Kind kind = Kind::Root;
    int parent = -1;
    int line = -1;
    // The text: bytes [column, column + length) of textLine; a category's is its title.
    int textLine = -1;
    std::uint32_t column = 0;
    std::uint32_t length = 0;
    int tipLine = -1;  // a member's signature line
    std::uint64_t offset = kNoBytes;
    std::uint64_t size = 0;
    const char* title = nullptr;
    std::vector<int> children{};
    std::vector<int> shown{};
    int row = 0;
  };

  std::string_view bytes(const Node& node) const;
  int Add(Node node);
  void ShowAll(int node);
  bool FilterNode(int node, std::u32string_view needle);
  std::size_t countLeaves(int node, bool shown) const;

  const ReportLines* lines_ = nullptr;
  std::vector<Node> nodes_;
};

}  // namespace vantrel
