// SPDX-License-Identifier: Apache-2.0
#include "matching.h"

#include <array>
#include <bit>
#include <functional>
#include <string>

namespace vantrel::compare {

// A row's identity: up to three components, each the value of the first of its keys the row has.
struct Matcher::Rule {
  const char* table;  // the array's key
  std::array<std::array<const char*, 2>, 3> components;
};

namespace {

// An export or an import that has only an ordinal is known by it; the key tells the two apart,
// so "name" Foo never meets "ordinal" 5.
constexpr Matcher::Rule kRules[] = {
    {"sections", {{{"name", nullptr}}}},
    {"import_details", {{{"library_name", nullptr}}}},
    {"delayed_import_details", {{{"library_name", nullptr}}}},
    {"bound_imports", {{{"library_name", nullptr}}}},
    {"functions", {{{"name", "ordinal"}}}},
    {"export_details", {{{"name", "ordinal"}}}},
    {"resources", {{{"type", "type_string"}, {"id", "name"}, {"language", "language_string"}}}},
    {"version_info_tables", {{{"key", nullptr}}}},
    {"strings", {{{"key", nullptr}}}},
    {"signatures", {{{"subject", "issuer"}, {"digest", nullptr}}}},
    {"tools", {{{"toolid", nullptr}, {"version", nullptr}}}},
    {"debug_directories", {{{"type", nullptr}}}},
    {"anomalies", {{{"id", nullptr}}}},
    {"identification", {{{"kind", nullptr}, {"name", nullptr}}}},
    {"evidence", {{{"what", nullptr}}}},
    {"deps", {{{"path", nullptr}}}},
    {"settings", {{{"key", nullptr}}}},
    {"dependencies", {{{"name", nullptr}}}},
};

constexpr std::uint32_t kNone = Node::kRoot;

std::uint64_t Mix(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  return hash;
}

}  // namespace

Matcher::Matcher(const Document& before, const Document& after, const std::vector<std::uint32_t>& keyMap)
    : before_(before), after_(after), keyMap_(keyMap) {}

const Matcher::Rule* Matcher::RuleOf(const Document& document, std::uint32_t array) const {
  if (array == Node::kRoot) return nullptr;
  const std::string_view key = document.KeyName(array);
  for (const Rule& rule : kRules)
    if (key == rule.table) return &rule;
  return nullptr;
}

Matcher::RuleKeys Matcher::KeysOf(const Document& document, const Rule& rule) {
  RuleKeys keys;
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned i = 0; i < 2; ++i)
      keys.ids[c][i] = rule.components[c][i] == nullptr ? KeyTable::kMissing : document.keys.Find(rule.components[c][i]);
  return keys;
}

std::uint32_t Matcher::Component(const Document& document, std::uint32_t row, const RuleKeys& keys, unsigned component,
                                 unsigned* alternative) {
  for (unsigned i = 0; i < 2; ++i) {
    const std::uint32_t key = keys.ids[component][i];
    if (key == KeyTable::kMissing) continue;
    const std::uint32_t child = document.Child(row, key);
    if (child != kNone && !document[child].scope()) {
      if (alternative != nullptr) *alternative = i;
      return child;
    }
  }
  return kNone;
}

std::uint64_t Matcher::Hash(const Document& document, std::uint32_t row, const RuleKeys& keys) {
  std::uint64_t hash = 0;
  for (unsigned c = 0; c < 3; ++c) {
    unsigned alternative = 0;
    const std::uint32_t child = Component(document, row, keys, c, &alternative);
    hash = Mix(hash, child == kNone ? 7 : alternative);
    if (child != kNone) hash = Mix(hash, std::hash<std::string_view>{}(document.Text(child)));
  }
  return hash;
}

bool Matcher::SameIdentity(std::uint32_t before, std::uint32_t after, const RuleKeys& keysBefore,
                           const RuleKeys& keysAfter) const {
  for (unsigned c = 0; c < 3; ++c) {
    unsigned a = 0, b = 0;
    const std::uint32_t x = Component(before_, before, keysBefore, c, &a);
    const std::uint32_t y = Component(after_, after, keysAfter, c, &b);
    if ((x == kNone) != (y == kNone)) return false;
    if (x != kNone && (a != b || before_.Text(x) != after_.Text(y))) return false;
  }
  return true;
}

std::string Matcher::Identity(const Document& document, std::uint32_t row) const {
  const Rule* rule = document[row].parent == Node::kRoot ? nullptr : RuleOf(document, document[row].parent);
  std::string text;
  if (rule == nullptr) return text;
  const RuleKeys keys = KeysOf(document, *rule);
  for (unsigned c = 0; c < 3 && rule->components[c][0] != nullptr; ++c) {
    unsigned alternative = 0;
    const std::uint32_t child = Component(document, row, keys, c, &alternative);
    if (child == kNone) continue;
    if (!text.empty()) text.push_back(' ');
    // A name speaks for itself; a number says what it is.
    const std::string_view key = rule->components[c][alternative];
    if (key == "ordinal" || key == "id" || key == "language" || key == "type" || key == "toolid" || key == "version" ||
        key == "digest") {
      text.append(key).push_back(' ');
    }
    text.append(document.Text(child));
    // The name the report gives a number: a debug entry's "type 0x2 (CODEVIEW)".
    const std::uint32_t nameKey = document.keys.Find(std::string(key) + "_name");
    const std::uint32_t name = nameKey == KeyTable::kMissing ? kNone : document.Child(row, nameKey);
    if (name != kNone && !document[name].scope()) text.append(" (").append(document.Text(name)).append(")");
  }
  return text;
}

void Matcher::Pair(std::uint32_t before, std::uint32_t after, std::vector<ChildPair>& pairs) const {
  pairs.clear();
  std::vector<std::uint32_t>& left = left_;
  std::vector<std::uint32_t>& right = right_;
  left.clear();
  right.clear();
  before_.ForEachChild(before, [&](std::uint32_t child) { left.push_back(child); });
  after_.ForEachChild(after, [&](std::uint32_t child) { right.push_back(child); });
  std::vector<std::uint8_t>& taken = taken_;
  taken.assign(right.size(), 0);

  const bool array = (!left.empty() && before_[left.front()].item()) || (!right.empty() && after_[right.front()].item());
  const Rule* rule = array ? RuleOf(before_, before) : nullptr;
  if (array && rule == nullptr) {
    // No identity: by position.
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < left.size(); ++i) pairs.push_back({left[i], i < common ? right[i] : kNone});
    for (std::size_t i = common; i < right.size(); ++i) pairs.push_back({kNone, right[i]});
    return;
  }
  if (!array) {
    // An object's keys: the first unpaired one of the same key, most often the one at the same
    // place.
    for (std::size_t i = 0; i < left.size(); ++i) {
      const std::uint32_t key = before_[left[i]].key;
      std::uint32_t match = kNone;
      if (i < right.size() && !taken[i] && keyMap_[after_[right[i]].key] == key) {
        taken[i] = true;
        match = right[i];
      } else {
        for (std::size_t j = 0; j < right.size(); ++j) {
          if (taken[j] || keyMap_[after_[right[j]].key] != key) continue;
          taken[j] = true;
          match = right[j];
          break;
        }
      }
      pairs.push_back({left[i], match});
    }
  } else {
    // Rows by identity. Most rows keep their order: while the first new row not yet taken has
    // the old row's identity, it is that identity's first and is taken. Otherwise an
    // open-addressed table of hashes, made on the first need, gives each hash's chain of new rows
    // in their order; a row taken is skipped, and passed over once it heads its chain.
    const RuleKeys keysBefore = KeysOf(before_, *rule);
    const RuleKeys keysAfter = KeysOf(after_, *rule);
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, right.size() * 2));
    bool tabled = false;
    const auto slotOf = [&](std::uint64_t hash) {
      std::size_t slot = hash & (capacity - 1);
      while (slots_[slot] != kNone && hashes_[slots_[slot]] != hash) slot = (slot + 1) & (capacity - 1);
      return slot;
    };
    const auto table = [&] {
      slots_.assign(capacity, kNone);
      hashes_.resize(right.size());
      next_.assign(right.size(), kNone);
      for (std::size_t j = right.size(); j-- > 0;) {
        hashes_[j] = Hash(after_, right[j], keysAfter);
        const std::size_t slot = slotOf(hashes_[j]);
        next_[j] = slots_[slot];
        slots_[slot] = static_cast<std::uint32_t>(j);
      }
      heads_ = slots_;
      tabled = true;
    };
    std::size_t first = 0;  // the first new row not taken
    for (const std::uint32_t l : left) {
      while (first < right.size() && taken[first]) ++first;
      std::uint32_t match = kNone;
      if (first < right.size() && SameIdentity(l, right[first], keysBefore, keysAfter)) {
        taken[first] = true;
        match = right[first];
      } else {
        if (!tabled) table();
        const std::size_t slot = slotOf(Hash(before_, l, keysBefore));
        while (heads_[slot] != kNone && taken[heads_[slot]]) heads_[slot] = next_[heads_[slot]];
        for (std::uint32_t j = heads_[slot]; j != kNone; j = next_[j]) {
          if (taken[j] || !SameIdentity(l, right[j], keysBefore, keysAfter)) continue;
          taken[j] = true;
          match = right[j];
          break;
        }
      }
      pairs.push_back({l, match});
    }
  }
  for (std::size_t j = 0; j < right.size(); ++j)
    if (!taken[j]) pairs.push_back({kNone, right[j]});
}

}  // namespace vantrel::compare
