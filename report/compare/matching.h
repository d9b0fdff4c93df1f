// SPDX-License-Identifier: Apache-2.0
#pragma once

// Pairs the children of a scope in two documents: an object's by key, a table's rows by their
// identity (a section by name, an export by name or else ordinal, ...), the first of a repeated
// identity with the first; a table without an identity by position.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"

namespace vantrel::compare {

// One child of each side, or of one side only (the other is Node::kRoot): in the old file's
// order, then the new file's additions in its order.
struct ChildPair {
  std::uint32_t before;
  std::uint32_t after;
};

class Matcher {
 public:
  // keyMap turns the new document's key ids into the old one's.
  Matcher(const Document& before, const Document& after, const std::vector<std::uint32_t>& keyMap);

  // The children of two matched scopes (Node::kRoot for the two roots).
  void Pair(std::uint32_t before, std::uint32_t after, std::vector<ChildPair>& pairs) const;

  // A row's identity as text ("KERNEL32.dll", "ordinal 12"), empty for a table without one.
  std::string Identity(const Document& document, std::uint32_t row) const;

  struct Rule;

 private:
  // A rule's keys as one document numbers them (KeyTable::kMissing: it has none of that name).
  struct RuleKeys {
    std::uint32_t ids[3][2];
  };
  const Rule* RuleOf(const Document& document, std::uint32_t array) const;
  static RuleKeys KeysOf(const Document& document, const Rule& rule);
  static std::uint32_t Component(const Document& document, std::uint32_t row, const RuleKeys& keys,
                                 unsigned component, unsigned* alternative);
  static std::uint64_t Hash(const Document& document, std::uint32_t row, const RuleKeys& keys);
  bool SameIdentity(std::uint32_t before, std::uint32_t after, const RuleKeys& keysBefore,
                    const RuleKeys& keysAfter) const;

  const Document& before_;
  const Document& after_;
  const std::vector<std::uint32_t>& keyMap_;
  // Reused from call to call: a table has millions of rows, each paired in turn.
  mutable std::vector<std::uint32_t> left_, right_, slots_, heads_, next_;
  mutable std::vector<std::uint64_t> hashes_;
  mutable std::vector<std::uint8_t> taken_;
};

}  // namespace vantrel::compare
