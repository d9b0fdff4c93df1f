// SPDX-License-Identifier: Apache-2.0
#pragma once

// What changed between two PE files, field by field: both files are analysed with every block,
// their fields matched by path (tables' rows by identity), and their bytes compared. The command
// line and the window share this; they differ only in how they show the result.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analyze_file.h"
#include "place.h"

namespace vantrel::compare {

struct CompareOptions {
  // Leave out what differs between two builds of one source: time stamps, the checksum, the PDB
  // GUID, age and path (and the sizes that follow the path's length), the REPRO hash, the
  // signatures and the certificate table's size, the file hashes.
  bool ignoreBuildNoise = false;
  // The blocks compared, by name (KnownBlockKeys); empty: every block.
  std::vector<std::string> only;
  // Both files' base relocation blocks list every entry.
  bool relocationList = false;
  // The lines given are those of a text report that shows the blocks beyond the report (--all,
  // the window); otherwise those fields have line 0.
  bool linesBeyond = false;
  // Each file's report stops at this capacity, as its JSON does; 0: no bound.
  std::uint64_t capacity = kReportCapacity;
};

enum class DifferenceKind : std::uint8_t { Added, Removed, Changed };

// One file's side of a difference.
struct DifferenceSide {
  // The field's path as --fields writes it ("export_details[12].rva"); empty when this file has
  // no such field (an addition's old side, a removal's new side).
  std::string path;
  // The value as the report shows it; for a row or a block, a short summary of it.
  std::string value;
  // The report's meaning of the value where it has one (a machine's name, a stamp's date).
  std::string meaning;
  Place place;
  // 1-based line in this file's text report; 0 when the text does not show the field.
  std::uint64_t line = 0;

  bool present() const { return !path.empty(); }
};

struct Difference {
  DifferenceKind kind = DifferenceKind::Changed;
  // A whole row or block (a scope) rather than one value. A Changed scope is a heading: the
  // differences inside the row follow it, one level deeper.
  bool scope = false;
  // How many rows enclose it: 0 for a block's own fields and rows.
  unsigned level = 0;
  // The top-level JSON key it lies under ("file_header", "export_details").
  std::string block;
  // A value derived from another that the text shows beside it: "characteristics_flags" after
  // "characteristics", "timestamp_utc" after "timestamp". Its change is folded into the other's
  // description (flags added and removed, dates).
  bool derived = false;
  // For a changed value: its meaning's change, as the text shows it after the values
  // ("added DLL; removed RELOCS_STRIPPED", "2024-01-02T03:04:05Z -> 2024-02-03T04:05:06Z").
  std::string description;
  DifferenceSide before;  // the old file's
  DifferenceSide after;   // the new file's
};

// A run of consecutive differing bytes, at the same offsets in both files.
struct ByteRun {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // The run lies past the end of the shorter file: the longer file's rest.
  bool tail = false;
  // The paths of the innermost fields whose bytes the run touches, by place; the old file's
  // first, then those of the new file that the old one names differently. Empty: no field.
  std::vector<std::string> fields;
  // Fields beyond those listed (a long run touches many).
  std::uint64_t moreFields = 0;
};

struct ByteSummary {
  std::uint64_t oldSize = 0;
  std::uint64_t newSize = 0;
  // Bytes that differ, the longer file's rest included; those left out (build noise, blocks
  // outside --only) are not counted.
  std::uint64_t differingBytes = 0;
  std::vector<ByteRun> runs;
};

struct ComparedFile {
  std::string path;
  std::string fileName;
  std::string sha256;  // lower-case hex
  std::uint64_t size = 0;
  AnalysisOutcome outcome;
};

struct Comparison {
  // False when a file could not be compared: the side that failed says why (its outcome is not
  // Analysed, or is a NotPe); nothing else is filled then.
  bool compared = false;
  // The file that stopped the comparison: 0 old, 1 new.
  int failedSide = -1;
  ComparedFile oldFile;
  ComparedFile newFile;
  // Grouped by block in the report's order; inside a block, rows in the old file's order, then
  // the added ones in the new file's.
  std::vector<Difference> differences;
  ByteSummary bytes;

  // Whether anything differs that counts: a difference or a differing byte.
  bool differs() const { return !differences.empty() || bytes.differingBytes != 0; }
};

// Analyses both files with the same options and compares them. Never throws for what the files
// hold; a file that cannot be read, is not PE or whose analysis fails stops the comparison.
Comparison CompareFiles(const std::string& oldPath, const std::string& newPath, const CompareOptions& options);

// The names --only accepts: block names and top-level JSON keys, in the report's order, with the
// short forms "imports" and "exports".
const std::vector<std::string>& KnownBlockKeys();
bool IsKnownBlockKey(std::string_view key);

// A failure as one line: "FILE: not a PE file", "FILE: Read File Error: ...", "FILE: Analysis Error: ...".
std::string DescribeFailure(const ComparedFile& file);

// The comparison as text: the differences grouped by block, then the byte summary, whose list of
// runs stops after shownRuns (0: every run) with a line that counts the rest.
inline constexpr std::size_t kShownByteRuns = 100;
void WriteText(const Comparison& comparison, std::string& out, std::size_t shownRuns = kShownByteRuns);
// The comparison as one JSON document ("vantrel-compare/1"), without a line break at its end.
void WriteJson(const Comparison& comparison, std::string& out);

}  // namespace vantrel::compare
