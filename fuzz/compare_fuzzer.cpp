// SPDX-License-Identifier: Apache-2.0
// Compares two files made of one input. The input's first byte chooses the options (build noise
// ignored or not, the relocation list, the lines of the blocks beyond, and one block alone), the
// next four give the old file's length, little-endian, and the rest is the old file and then the
// new one; an input too short for its length is cut in half instead.
// Every comparison must hold together: each difference has the sides its kind says, rows nest
// under a changed row, the byte runs are in order, apart, inside the files and add up to the
// count; the text and the JSON are written, the JSON parses with its schema's name and one entry
// per difference shown. A file compared with itself has no difference, whatever the options.

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compare.h"

namespace {

using vantrel::compare::Comparison;
using vantrel::compare::CompareOptions;
using vantrel::compare::Difference;
using vantrel::compare::DifferenceKind;

[[noreturn]] void Broken(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  __builtin_trap();
}

// A file in memory with a path the library can open, map and read like any other.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes) : descriptor_(::memfd_create("compared", 0)) {
    if (descriptor_ < 0) Broken("no memory file");
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t written = ::write(descriptor_, bytes.data() + done, bytes.size() - done);
      if (written <= 0) Broken("the memory file cannot be written");
      done += static_cast<std::size_t>(written);
    }
    path_ = "/proc/self/fd/" + std::to_string(descriptor_);
  }
  ~MemoryFile() { ::close(descriptor_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  int descriptor_;
  std::string path_;
};

CompareOptions OptionsFor(std::uint8_t choice) {
  CompareOptions options;
  options.ignoreBuildNoise = (choice & 1) != 0;
  options.relocationList = (choice & 2) != 0;
  options.linesBeyond = (choice & 4) != 0;
  if ((choice & 8) != 0) {
    const std::vector<std::string>& keys = vantrel::compare::KnownBlockKeys();
    options.only.push_back(keys[(choice >> 4) % keys.size()]);
  }
  return options;
}

// Returns how many differences the JSON lists: all but the changed rows' headings.
std::size_t CheckDifferences(const Comparison& comparison) {
  // The levels of the changed rows that enclose the next difference.
  unsigned openRows = 0;
  std::string_view block;
  std::size_t listed = 0;
  for (const Difference& difference : comparison.differences) {
    const bool before = difference.before.present(), after = difference.after.present();
    switch (difference.kind) {
      case DifferenceKind::Added:
        if (before || !after) Broken("an addition without only its new side");
        break;
      case DifferenceKind::Removed:
        if (!before || after) Broken("a removal without only its old side");
        break;
      case DifferenceKind::Changed:
        if (!before || !after) Broken("a change without both sides");
        break;
    }
    if (difference.block.empty()) Broken("a difference without its block");
    if (difference.block != block) {
      if (difference.level != 0) Broken("a block starts inside a row");
      block = difference.block;
      openRows = 0;
    }
    if (difference.level > openRows) Broken("a difference deeper than the rows that enclose it");
    openRows = difference.level;
    if (difference.scope && difference.kind == DifferenceKind::Changed) {
      openRows = difference.level + 1;
    } else {
      ++listed;
    }
  }
  return listed;
}

void CheckBytes(const Comparison& comparison) {
  const vantrel::compare::ByteSummary& bytes = comparison.bytes;
  const std::uint64_t longer = std::max(bytes.oldSize, bytes.newSize);
  std::uint64_t counted = 0, end = 0;
  for (const vantrel::compare::ByteRun& run : bytes.runs) {
    if (run.length == 0) Broken("an empty byte run");
    if (run.offset < end && &run != &bytes.runs.front()) Broken("byte runs out of order or overlapping");
    if (run.offset > longer || run.length > longer - run.offset) Broken("a byte run past the longer file");
    end = run.offset + run.length;
    counted += run.length;
  }
  if (counted != bytes.differingBytes) Broken("the byte runs do not add up to the count");
}

void CheckJson(const Comparison& comparison, std::size_t listed) {
  std::string json;
  vantrel::compare::WriteJson(comparison, json);
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
  if (document.HasParseError()) {
    std::fprintf(stderr, "JSON error at %zu: %s\n", document.GetErrorOffset(),
                 rapidjson::GetParseError_En(document.GetParseError()));
    Broken("the comparison's JSON does not parse");
  }
  if (!document.IsObject() || !document.HasMember("schema") || !document["schema"].IsString() ||
      std::string_view(document["schema"].GetString()) != "vantrel-compare/1")
    Broken("the comparison's JSON has no schema");
  if (!document.HasMember("differences") || !document["differences"].IsArray())
    Broken("the comparison's JSON has no differences");
  if (document["differences"].Size() != listed) Broken("the JSON lists another number of differences");
  for (const rapidjson::Value& each : document["differences"].GetArray()) {
    if (!each.IsObject() || !each.HasMember("kind") || !each.HasMember("old_path") || !each.HasMember("new_path"))
      Broken("a JSON difference without its kind and paths");
  }
}

void Check(const Comparison& comparison) {
  if (!comparison.compared) {
    if (comparison.failedSide != 0 && comparison.failedSide != 1) Broken("a failure without its side");
    const auto& file = comparison.failedSide == 0 ? comparison.oldFile : comparison.newFile;
    if (file.outcome.kind == vantrel::AnalysisOutcome::Kind::Analysed) Broken("the failed side was analysed");
    if (vantrel::compare::DescribeFailure(file).empty()) Broken("a failure without words");
    return;
  }
  const std::size_t listed = CheckDifferences(comparison);
  CheckBytes(comparison);
  std::string text;
  vantrel::compare::WriteText(comparison, text);
  if (comparison.differs() == text.empty()) Broken("the text disagrees with the comparison");
  CheckJson(comparison, listed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const CompareOptions options = OptionsFor(data[0]);
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::size_t oldLength = rest.size() / 2;
  if (rest.size() >= 4) {
    const std::uint32_t declared = rest[0] | rest[1] << 8 | rest[2] << 16 | std::uint32_t(rest[3]) << 24;
    rest = rest.subspan(4);
    oldLength = declared <= rest.size() ? declared : rest.size() / 2;
  }
  const MemoryFile before(rest.first(oldLength));
  const MemoryFile after(rest.subspan(oldLength));

  const Comparison comparison = vantrel::compare::CompareFiles(before.path(), after.path(), options);
  Check(comparison);

  const Comparison same = vantrel::compare::CompareFiles(before.path(), before.path(), options);
  Check(same);
  if (same.compared != (comparison.compared || comparison.failedSide == 1)) Broken("one file analysed two ways");
  if (same.compared && same.differs()) Broken("a file differs from itself");
  return 0;
}
