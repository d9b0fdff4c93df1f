// SPDX-License-Identifier: Apache-2.0
#include "compare.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "build_noise.h"
#include "byte_summary.h"
#include "document.h"
#include "matching.h"
#include "tree_walk.h"

namespace vantrel::compare {
namespace {

constexpr std::uint64_t kMemoryFactor = 4;
constexpr std::uint64_t kMemoryFloor = 64 << 20;

// Runs a whole comparison: it analyses both files into documents, lists the differing fields, then
// compares the bytes and names them by field. Each step needs the one before it, since matching
// works on finished documents and the byte summary leaves out the fields that the listing found to
// be noise. A file that fails stops the process, and the result then carries the side and the
// reason, which DescribeFailure() turns into a line.
std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Analyses one file into its document, as the JSON output would (every block).
void Analyse(const std::string& path, const CompareOptions& options, Document& document, ComparedFile& file) {
  file.path = path;
  file.fileName = LastComponent(path);
  DocumentBuilder builder(document, options.linesBeyond, options.capacity);
  const AnalysisOptions analysis{.allBlocks = true, .relocationList = options.relocationList, .splitFilePass = false};
  try {
    file.outcome = AnalyzeFile(path, file.fileName, builder, analysis, &file.size);
  } catch (const std::exception& error) {
    // Out of memory for a document: the analysis failed as far as the comparison is concerned.
    file.outcome.kind = AnalysisOutcome::Kind::AnalysisError;
    file.outcome.message = error.what();
  }
  const std::uint32_t sha256 = document.keys.Find("sha256");
  document.ForEachChild(Node::kRoot, [&](std::uint32_t top) {
    if (document[top].key == sha256 && !document[top].scope()) file.sha256 = document.Text(top);
  });
}

}  // namespace

std::string DescribeFailure(const ComparedFile& file) {
  std::string line = file.path + ": ";
  switch (file.outcome.kind) {
    case AnalysisOutcome::Kind::NotPe: line.append("not a PE file"); break;
    case AnalysisOutcome::Kind::ReadError: line.append("Read File Error: ").append(file.outcome.message); break;
    case AnalysisOutcome::Kind::AnalysisError: line.append(AnalysisErrorText(file.outcome)); break;
    case AnalysisOutcome::Kind::Analysed: line.append("analysed"); break;
  }
  return line;
}

Comparison CompareFiles(const std::string& oldPath, const std::string& newPath, const CompareOptions& options) {
  Comparison result;
  Document before, after;
  // The two analyses are independent: one on another thread when one can be started.
  {
    std::jthread other;
    try {
      other = std::jthread([&] { Analyse(newPath, options, after, result.newFile); });
    } catch (const std::system_error&) {
    }
    Analyse(oldPath, options, before, result.oldFile);
    if (!other.joinable()) Analyse(newPath, options, after, result.newFile);
  }
  for (int side = 0; side < 2; ++side) {
    const ComparedFile& file = side == 0 ? result.oldFile : result.newFile;
    if (file.outcome.kind != AnalysisOutcome::Kind::Analysed) {
      result.failedSide = side;
      return result;
    }
  }

  // The new document's key ids in the old one's numbering.
  std::vector<std::uint32_t> keyMap(after.keys.size());
  for (std::uint32_t id = 0; id < after.keys.size(); ++id) keyMap[id] = before.keys.Intern(after.keys.Name(id));
  const Matcher matcher(before, after, keyMap);
  std::optional<BuildNoise> noise;
  if (options.ignoreBuildNoise) noise.emplace(before, after, matcher);
  IgnoredFields ignored;
  // The comparison keeps its memory within kMemoryFactor times the two documents' JSON (small
  // files get kMemoryFloor, a document's storage coming in chunks of megabytes): the documents,
  // then the differences and the text written from them, half of what is left each.
  const std::uint64_t limit = std::max(kMemoryFloor, kMemoryFactor * (before.jsonBytes() + after.jsonBytes()));
  const std::uint64_t held = before.memoryBytes() + after.memoryBytes();
  try {
    if (held > limit) throw DifferencesPassTheirBound();
    ListDifferences(before, after, matcher, noise ? &*noise : nullptr, options.only, result.differences, ignored,
                    (limit - held) / 2);
  } catch (const DifferencesPassTheirBound&) {
    result.differences = {};
    result.failedSide = 0;
    result.oldFile.outcome.kind = AnalysisOutcome::Kind::AnalysisError;
    result.oldFile.outcome.message = "the comparison with " + newPath + " passes its bound of " +
                                     std::to_string(limit) + " bytes of memory, " + std::to_string(kMemoryFactor) +
                                     " times the two reports' JSON";
    return result;
  }

  std::vector<ByteRange> ranges;
  std::string reason;
  if (!DifferingRanges(oldPath, newPath, ranges, result.bytes.oldSize, result.bytes.newSize, reason)) {
    result.failedSide = 0;
    result.oldFile.outcome.kind = AnalysisOutcome::Kind::ReadError;
    result.oldFile.outcome.message = reason;
    result.differences.clear();
    return result;
  }
  SummarizeBytes(before, after, ranges, noise ? &ignored : nullptr, options.only, result.bytes);
  result.compared = true;
  return result;
}

}  // namespace vantrel::compare
