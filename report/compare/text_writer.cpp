// SPDX-License-Identifier: Apache-2.0
// The comparison as text:
//
//   --- old.dll
//   +++ new.dll
//   file_header
//     file_header.timestamp: 0x5F000000 -> 0x5F000100  (2020-07-... -> 2020-07-...)
//   export_details
//     ~ export_details[3] -> export_details[4]  Foo
//         rva: 0x1000 -> 0x1010
//     + export_details[7]  ordinal 9
//   bytes: 6 differ in 2 runs
//     0x00000088       4  file_header.timestamp
//
// Rows are headed by their paths and identity; the fields of a row follow, one level deeper, by
// their paths inside it.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <vector>

#include "compare.h"

namespace vantrel::compare {
namespace {

// A path inside the row whose path is prefix, when it lies there.
std::string_view Inside(std::string_view path, std::string_view prefix) {
  if (prefix.empty() || !path.starts_with(prefix) || path.size() == prefix.size()) return path;
  path.remove_prefix(prefix.size());
  if (path.front() == '.') path.remove_prefix(1);
  return path;
}

void Indent(unsigned level, std::string& out) { out.append(2 + 4 * std::size_t{level}, ' '); }

// A value from the file may hold a NUL (a string only JSON shows, cut nowhere): no text output
// carries one, so it reads \x00, as a terminal is shown it.
void ShowNuls(std::string& out, std::size_t from) {
  std::size_t nul = out.find('\0', from);
  if (nul == std::string::npos) return;
  std::string shown(out, 0, nul);
  for (; nul < out.size(); ++nul) {
    if (out[nul] == '\0') {
      shown.append("\\x00");
    } else {
      shown.push_back(out[nul]);
    }
  }
  out.swap(shown);
}

void WriteTextLines(const Comparison& comparison, std::string& out, std::size_t shownRuns) {
  if (!comparison.differs()) return;
  out.append("--- ").append(comparison.oldFile.path).append("\n");
  out.append("+++ ").append(comparison.newFile.path).append("\n");
  std::string_view block;
  // The paths of the rows enclosing the current difference, by level, on each side.
  std::vector<std::string_view> rowsBefore, rowsAfter;
  for (const Difference& difference : comparison.differences) {
    if (difference.derived) continue;
    // A top-level value (a hash, the PDB path) stands alone, at the left; other blocks are headed
    // by their key.
    const bool alone = difference.before.path == difference.block || difference.after.path == difference.block;
    if (difference.block != block) {
      block = difference.block;
      if (!alone) out.append(block).append("\n");
    }
    rowsBefore.resize(difference.level);
    rowsAfter.resize(difference.level);
    const std::string_view before = Inside(difference.before.path, difference.level ? rowsBefore.back() : "");
    const std::string_view after = Inside(difference.after.path, difference.level ? rowsAfter.back() : "");
    if (!alone) Indent(difference.level, out);
    if (difference.scope) {
      const char* mark = difference.kind == DifferenceKind::Added     ? "+ "
                         : difference.kind == DifferenceKind::Removed ? "- "
                                                                      : "~ ";
      out.append(mark);
      const std::string& summary =
          difference.kind == DifferenceKind::Added ? difference.after.value : difference.before.value;
      if (difference.kind == DifferenceKind::Added) {
        out.append(after);
      } else {
        out.append(before);
        if (difference.kind == DifferenceKind::Changed && before != after) out.append(" -> ").append(after);
      }
      if (!summary.empty()) out.append("  ").append(summary);
      if (difference.kind == DifferenceKind::Changed) {
        rowsBefore.push_back(difference.before.path);
        rowsAfter.push_back(difference.after.path);
      }
    } else if (difference.kind == DifferenceKind::Added) {
      out.append("+ ").append(after).append(": ").append(difference.after.value);
    } else if (difference.kind == DifferenceKind::Removed) {
      out.append("- ").append(before).append(": ").append(difference.before.value);
    } else {
      out.append(before);
      if (before != after) out.append(" -> ").append(after);
      out.append(": ").append(difference.before.value).append(" -> ").append(difference.after.value);
      if (!difference.description.empty()) out.append("  (").append(difference.description).append(")");
    }
    out.append("\n");
  }

  const ByteSummary& bytes = comparison.bytes;
  char line[160];
  std::snprintf(line, sizeof line, "bytes: %" PRIu64 " differ in %zu run%s (old %" PRIu64 " bytes, new %" PRIu64 " bytes)\n",
                bytes.differingBytes, bytes.runs.size(), bytes.runs.size() == 1 ? "" : "s", bytes.oldSize,
                bytes.newSize);
  out.append(line);
  std::size_t shown = 0;
  for (const ByteRun& run : bytes.runs) {
    if (shownRuns != 0 && shown++ == shownRuns) {
      std::snprintf(line, sizeof line, "  ... and %zu more runs (--all-runs lists them)\n", bytes.runs.size() - shownRuns);
      out.append(line);
      break;
    }
    // "  0x%08X %8u  ", without printf: unlike files have a run every few bytes.
    char hex[16], count[24];
    const std::size_t hexLength = static_cast<std::size_t>(std::to_chars(hex, hex + sizeof hex, run.offset, 16).ptr - hex);
    const std::size_t countLength =
        static_cast<std::size_t>(std::to_chars(count, count + sizeof count, run.length).ptr - count);
    out.append("  0x").append(hexLength < 8 ? 8 - hexLength : 0, '0');
    for (std::size_t i = 0; i < hexLength; ++i) out.push_back(hex[i] >= 'a' ? static_cast<char>(hex[i] - 'a' + 'A') : hex[i]);
    out.append(" ").append(countLength < 8 ? 8 - countLength : 0, ' ').append(count, countLength).append("  ");
    if (run.tail) out.append(bytes.oldSize > bytes.newSize ? "(the old file's rest) " : "(the new file's rest) ");
    if (run.fields.empty()) out.append("(no field)");
    for (std::size_t i = 0; i < run.fields.size(); ++i) out.append(i ? ", " : "").append(run.fields[i]);
    if (run.moreFields != 0) {
      std::snprintf(line, sizeof line, " and %" PRIu64 " more", run.moreFields);
      out.append(line);
    }
    out.append("\n");
  }
}

}  // namespace

void WriteText(const Comparison& comparison, std::string& out, std::size_t shownRuns) {
  const std::size_t start = out.size();
  WriteTextLines(comparison, out, shownRuns);
  ShowNuls(out, start);
}

}  // namespace vantrel::compare
