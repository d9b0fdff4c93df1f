// SPDX-License-Identifier: Apache-2.0
#include "tree_walk.h"

#include <algorithm>
#include <string_view>

#include "blocks.h"

namespace vantrel::compare {
namespace {

// Turns two matched documents into a flat list of differences, in block order. Top pairs the
// roots' children and hands each pair to Compare, which recurses through matched scopes and passes
// values that differ, or nodes found on one side only, to Emit. Emit drops what the build noise
// covers, first writes the headings still owed for the enclosing rows, then appends the entry,
// with Side filling in each document's half and Describe the meaning of a changed value. The
// depth-first order matters: a heading has to land in the list just before the first difference
// inside its row.
constexpr std::uint32_t kNone = Node::kRoot;
// A row's or block's summary stops near here.
constexpr std::size_t kSummaryLength = 160;

// The pieces are views into names, so its text must outlive the list. Empty text gives an empty
// list.
std::vector<std::string_view> SplitFlags(std::string_view names) {
  std::vector<std::string_view> flags;
  while (!names.empty()) {
    const std::size_t bar = names.find(" | ");
    flags.push_back(names.substr(0, bar));
    // The 3 is the length of " | "; the last name has no bar after it and empties the rest.
    names.remove_prefix(bar == std::string_view::npos ? names.size() : bar + 3);
  }
  return flags;
}

// "added DLL, LARGE_ADDRESS_AWARE; removed RELOCS_STRIPPED"
std::string FlagChange(std::string_view before, std::string_view after) {
  // Going from "A | B" to "B | C" gives "added C; removed A". The same names in another order give
  // an empty text.
  const std::vector<std::string_view> old = SplitFlags(before);
  const std::vector<std::string_view> now = SplitFlags(after);
  std::string added, removed;
  for (const std::string_view flag : now)
    if (std::find(old.begin(), old.end(), flag) == old.end()) added.append(added.empty() ? "" : ", ").append(flag);
  for (const std::string_view flag : old)
    if (std::find(now.begin(), now.end(), flag) == now.end()) removed.append(removed.empty() ? "" : ", ").append(flag);
  std::string text;
  if (!added.empty()) text.append("added ").append(added);
  if (!removed.empty()) text.append(text.empty() ? "" : "; ").append("removed ").append(removed);
  return text;
}

class Walker {
 public:
  Walker(const Document& before, const Document& after, const Matcher& matcher, const BuildNoise* noise,
         std::vector<Difference>& out, IgnoredFields& ignored, std::uint64_t budget)
      : before_(before), after_(after), matcher_(matcher), noise_(noise), out_(out), ignored_(ignored), budget_(budget) {}

  void Top(const std::vector<std::string>& only) {
    std::vector<ChildPair> pairs;
    matcher_.Pair(kNone, kNone, pairs);
    struct Ranked {
      ChildPair pair;
      std::size_t rank;
    };
    std::vector<Ranked> ranked;
    for (const ChildPair& pair : pairs) {
      const Document& document = pair.before != kNone ? before_ : after_;
      const std::uint32_t node = pair.before != kNone ? pair.before : pair.after;
      const std::string_view block = document.BlockOf(node);
      if (!Selected(only, document.KeyName(node), block)) continue;
      ranked.push_back({pair, BlockRank(block)});
    }
    // Stable, so blocks of equal rank keep the matcher's order: the old document's, then the new
    // one's additions.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
    for (const Ranked& each : ranked) {
      const Document& document = each.pair.before != kNone ? before_ : after_;
      block_ = document.KeyName(each.pair.before != kNone ? each.pair.before : each.pair.after);
      Compare(each.pair, 0);
    }
  }

 private:
  void Compare(const ChildPair& pair, unsigned level) {
    if (pair.before == kNone || pair.after == kNone) {
      Emit(pair.before == kNone ? DifferenceKind::Added : DifferenceKind::Removed, pair, level);
      return;
    }
    const Node& old = before_[pair.before];
    const Node& now = after_[pair.after];
    // A value on one side and a scope on the other can't be shown as one change, since Emit takes
    // the kind of node from the old side alone. It becomes a removal and an addition, each checked
    // against the noise separately.
    if (old.scope() != now.scope()) {
      Emit(DifferenceKind::Removed, {pair.before, kNone}, level);
      Emit(DifferenceKind::Added, {kNone, pair.after}, level);
      return;
    }
    if (!old.scope()) {
      if (before_.Text(pair.before) != after_.Text(pair.after)) Emit(DifferenceKind::Changed, pair, level);
      return;
    }
    // A row gets a heading when something inside it changed: written before the first
    // difference inside it.
    const bool row = old.item();
    // Only a row deepens the level of what lies inside it; a plain object passes its own level on.
    if (row) pending_.push_back({pair, level, false});
    // One list of pairs per depth, kept from row to row.
    if (pools_.size() <= depth_) pools_.resize(depth_ + 1);
    matcher_.Pair(pair.before, pair.after, pools_[depth_]);
    // Deeper calls now fill the next list, so the one being iterated here is not overwritten.
    ++depth_;
    // By index: a deeper call may grow the pool.
    for (std::size_t i = 0; i < pools_[depth_ - 1].size(); ++i) Compare(pools_[depth_ - 1][i], row ? level + 1 : level);
    --depth_;
    // The row is left whether or not its heading was written; one never written means nothing was
    // listed inside it.
    if (row && !pending_.empty()) pending_.pop_back();
  }

  void Side(const Document& document, std::uint32_t node, bool summary, DifferenceSide& side) {
    // The missing side of an addition or removal keeps its default values.
    if (node == kNone) return;
    document.AppendPath(node, side.path);
    side.place = document.PlaceOf(node);
    side.line = document[node].line;
    side.meaning = document.Meaning(node);
    if (!document[node].scope()) {
      side.value = document.Text(node);
      return;
    }
    side.value = matcher_.Identity(document, node);
    if (!summary || !side.value.empty()) return;
    // A row without an identity, or a block: its first values.
    document.ForEachChild(node, [&](std::uint32_t child) {
      // The length is tested before appending, so a summary of 159 characters still takes one more
      // value whole and may pass the limit. Nested scopes are skipped.
      if (document[child].scope() || side.value.size() >= kSummaryLength) return;
      if (!side.value.empty()) side.value.append(", ");
      side.value.append(document.KeyName(child)).append(" ").append(document.Text(child));
    });
  }

  void Emit(DifferenceKind kind, const ChildPair& pair, unsigned level) {
    const bool heading = kind == DifferenceKind::Changed && pair.before != kNone && before_[pair.before].scope();
    if (!heading) {
      if (noise_ != nullptr && noise_->Ignored(pair.before, pair.after)) {
        if (pair.before != kNone) ignored_.before.push_back(pair.before);
        if (pair.after != kNone) ignored_.after.push_back(pair.after);
        return;
      }
      // The headings of the rows this difference lies in, outermost first; each is written once.
      for (Heading& each : pending_) {
        if (each.written) continue;
        each.written = true;
        Emit(DifferenceKind::Changed, each.pair, each.level);
      }
    }
    Difference& difference = out_.emplace_back();
    difference.kind = kind;
    difference.level = level;
    difference.block = block_;
    difference.scope = (pair.before != kNone ? before_[pair.before] : after_[pair.after]).scope();
    Side(before_, pair.before, kind != DifferenceKind::Changed, difference.before);
    Side(after_, pair.after, kind != DifferenceKind::Changed, difference.after);
    if (kind == DifferenceKind::Changed && !difference.scope) Describe(pair, difference);
    // The list's own growth counts as well: a vector holds up to twice what it uses.
    textBytes_ += MemoryOf(difference) - sizeof(Difference);
    if (textBytes_ + out_.capacity() * sizeof(Difference) > budget_) throw DifferencesPassTheirBound();
  }

  // The change's meaning: a flag word's names, a stamp's dates, the names the report gives.
  void Describe(const ChildPair& pair, Difference& difference) {
    const std::string_view key = before_.KeyName(pair.before);
    // With "timestamp" on both sides, a change of "timestamp_utc" beside it is marked derived, and
    // WriteText skips it: the change of "timestamp" carries the dates in its description.
    for (const std::string_view suffix : {std::string_view("_flags"), std::string_view("_utc")}) {
      if (key.size() > suffix.size() && key.ends_with(suffix) &&
          Sibling(pair, key.substr(0, key.size() - suffix.size())).before != kNone) {
        difference.derived = true;
        return;
      }
    }
    // The first source that applies wins: flag names, then dates, then the two meanings. Equal
    // meanings add no description, and an empty one is shown as "-".
    if (const ChildPair flags = Sibling(pair, std::string(key) + "_flags"); flags.before != kNone) {
      difference.description = FlagChange(before_.Text(flags.before), after_.Text(flags.after));
    } else if (const ChildPair date = Sibling(pair, std::string(key) + "_utc"); date.before != kNone) {
      difference.description.append(before_.Text(date.before)).append(" -> ").append(after_.Text(date.after));
    } else if (difference.before.meaning != difference.after.meaning) {
      difference.description.append(difference.before.meaning.empty() ? "-" : difference.before.meaning)
          .append(" -> ")
          .append(difference.after.meaning.empty() ? "-" : difference.after.meaning);
    }
  }

  // The fields beside a pair's under this key, on both sides (kNone when either lacks it).
  ChildPair Sibling(const ChildPair& pair, std::string_view key) const {
    const std::uint32_t parentBefore = before_[pair.before].parent;
    const std::uint32_t parentAfter = after_[pair.after].parent;
    // Each document numbers its keys itself, so the name is looked up once per side.
    const std::uint32_t keyBefore = before_.keys.Find(key);
    const std::uint32_t keyAfter = after_.keys.Find(key);
    if (parentBefore == kNone || parentAfter == kNone || keyBefore == KeyTable::kMissing ||
        keyAfter == KeyTable::kMissing)
      return {kNone, kNone};
    const std::uint32_t a = before_.Child(parentBefore, keyBefore);
    const std::uint32_t b = after_.Child(parentAfter, keyAfter);
    // Both or neither, so callers need to test only one half of the result.
    if (a == kNone || b == kNone) return {kNone, kNone};
    return {a, b};
  }

  const Document& before_;
  const Document& after_;
  const Matcher& matcher_;
  const BuildNoise* noise_;
  std::vector<Difference>& out_;
  IgnoredFields& ignored_;
  std::string block_;
  std::vector<std::vector<ChildPair>> pools_;
  // The rows entered, innermost last, and whether their headings are written.
  struct Heading {
    ChildPair pair;
    unsigned level;
    bool written = false;
  };
  std::vector<Heading> pending_;
  std::size_t depth_ = 0;
  std::uint64_t budget_;
  std::uint64_t textBytes_ = 0;
};

// The heap a string holds beyond the string itself.
std::uint64_t HeapOf(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }

}  // namespace

std::uint64_t MemoryOf(const Difference& difference) {
  std::uint64_t bytes = sizeof(Difference) + HeapOf(difference.block) + HeapOf(difference.description);
  for (const DifferenceSide* side : {&difference.before, &difference.after})
    bytes += HeapOf(side->path) + HeapOf(side->value) + HeapOf(side->meaning);
  return bytes;
}

void ListDifferences(const Document& before, const Document& after, const Matcher& matcher, const BuildNoise* noise,
                     const std::vector<std::string>& only, std::vector<Difference>& differences,
                     IgnoredFields& ignored, std::uint64_t budget) {
  Walker(before, after, matcher, noise, differences, ignored, budget).Top(only);
  std::sort(ignored.before.begin(), ignored.before.end());
  std::sort(ignored.after.begin(), ignored.after.end());
}

}  // namespace vantrel::compare
