// SPDX-License-Identifier: Apache-2.0
#include "code_names.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "analyze_file.h"
#include "bus_guard.h"
#include "field_printer.h"
#include "number_text.h"
#include "string_runs.h"

namespace vantrel {
namespace {

// The JSON keys of the import and export tables whose values name code.
constexpr std::string_view kImportTables[] = {"import_details[", "delayed_import_details["};
constexpr std::string_view kLibraryName = "library_name";
constexpr std::string_view kFunctions = "functions[";
constexpr std::string_view kImportName = "name";
constexpr std::string_view kImportOrdinal = "ordinal";
constexpr std::string_view kImportSlot = "rva";
constexpr std::string_view kExports = "export_details[";
constexpr std::string_view kExportName = "name";
constexpr std::string_view kExportRva = "rva";
constexpr std::string_view kExportForwarder = "forwarder";
constexpr std::string_view kEntryPointName = "entry point";

// "import_details[2].functions[5].name" -> table "import_details[", the items 2 and 5 and the
// key "name"; false when the path is no item of such a table.
struct ItemPath {
  std::string_view table;
  std::uint64_t item = 0;
  std::optional<std::uint64_t> function;
  std::string_view key;
};

std::optional<std::uint64_t> Index(std::string_view& rest) {
  const std::size_t close = rest.find(']');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest.substr(0, close)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  rest.remove_prefix(close + 1);
  return value;
}

std::optional<ItemPath> Parse(std::string_view path, std::span<const std::string_view> tables) {
  for (std::string_view table : tables) {
    if (!path.starts_with(table)) continue;
    std::string_view rest = path.substr(table.size());
    ItemPath item;
    item.table = table;
    const std::optional<std::uint64_t> index = Index(rest);
    if (!index || !rest.starts_with('.')) return std::nullopt;
    item.item = *index;
    rest.remove_prefix(1);
    if (rest.starts_with(kFunctions)) {
      rest.remove_prefix(kFunctions.size());
      item.function = Index(rest);
      if (!item.function || !rest.starts_with('.')) return std::nullopt;
      rest.remove_prefix(1);
    }
    item.key = rest;
    return item;
  }
  return std::nullopt;
}

// One import or export, gathered from its fields as they come.
struct Entry {
  std::string table;
  std::uint64_t item = 0, function = 0;
  std::string name;
  std::optional<std::uint64_t> ordinal, rva;
  bool forwarded = false;
};

}  // namespace

void CodeNames::AddText(std::uint32_t rva, std::uint32_t length, std::string text) {
  // In order of RVA: the scan adds each section's runs in order, so this is most often the end.
  const auto at = std::upper_bound(texts_.begin(), texts_.end(), rva, [](std::uint32_t a, const Text& t) { return a < t.rva; });
  texts_.insert(at, {rva, length, std::move(text)});
}

const CodeNames::Text* CodeNames::TextAt(std::uint32_t rva) const {
  auto after = std::upper_bound(texts_.begin(), texts_.end(), rva, [](std::uint32_t at, const Text& t) { return at < t.rva; });
  if (after == texts_.begin()) return nullptr;
  const Text& text = *std::prev(after);
  return rva - text.rva < text.length ? &text : nullptr;
}

std::string CodeNames::NameOf(const Instruction& instruction) const {
  if (instruction.memoryTarget) {
    if (auto slot = slots_.find(*instruction.memoryTarget); slot != slots_.end()) return slot->second;
  }
  if (instruction.target) {
    if (auto slot = slots_.find(*instruction.target); slot != slots_.end()) return slot->second;
    if (auto function = functions_.find(*instruction.target); function != functions_.end()) return function->second;
  }
  // Only an operand's address names text: a jump's target is code, whose bytes may look like it.
  if (instruction.memoryTarget) {
    if (const Text* text = TextAt(*instruction.memoryTarget)) return "\"" + text->text + "\"";
  }
  return {};
}

CodeNames CodeNames::Read(const std::string& path, std::span<const std::uint8_t> bytes, const AddressMap& map) {
  CodeNames names;
  if (!map.isPe()) return names;

  // The imports and exports as the analysis reads them; each entry is complete when the next
  // begins or the analysis ends.
  std::string library;
  std::uint64_t libraryItem = ~0ull;
  std::string libraryTable;
  Entry entry;
  const auto finish = [&] {
    if (!entry.rva) return;
    if (entry.table == kExports) {
      if (!entry.forwarded && !entry.name.empty()) names.AddFunction(static_cast<std::uint32_t>(*entry.rva), entry.name);
    } else if (entry.table == libraryTable && entry.item == libraryItem && !library.empty()) {
      if (!entry.name.empty()) {
        names.AddSlot(static_cast<std::uint32_t>(*entry.rva), library + "!" + entry.name);
      } else if (entry.ordinal) {
        names.AddSlot(static_cast<std::uint32_t>(*entry.rva), library + "!#" + std::to_string(*entry.ordinal));
      }
    }
  };
  std::vector<std::string_view> tables(std::begin(kImportTables), std::end(kImportTables));
  tables.push_back(kExports);
  FieldPrinter printer(
      [&](const FieldRecord& record) {
        if (record.kind != FieldRecord::Value) return;
        const std::optional<ItemPath> item = Parse(record.path, tables);
        if (!item) return;
        const bool isExport = item->table == kExports;
        if (!isExport && !item->function) {
          if (item->key == kLibraryName) {
            finish();  // the last function of the library before
            entry = Entry();
            library.assign(record.value);
            libraryItem = item->item;
            libraryTable.assign(item->table);
          }
          return;
        }
        const std::uint64_t function = item->function.value_or(0);
        if (entry.table != item->table || entry.item != item->item || entry.function != function) {
          finish();
          entry = Entry();
          entry.table = item->table;
          entry.item = item->item;
          entry.function = function;
        }
        if (item->key == (isExport ? kExportName : kImportName)) {
          entry.name.assign(record.value);
        } else if (!isExport && item->key == kImportOrdinal) {
          entry.ordinal = ParseNumberText(record.value);
        } else if (item->key == (isExport ? kExportRva : kImportSlot)) {
          entry.rva = ParseNumberText(record.value);
          if (entry.rva && *entry.rva > 0xFFFFFFFFu) entry.rva.reset();
        } else if (isExport && item->key == kExportForwarder) {
          entry.forwarded = true;
        }
      },
      {.linesBeyond = true, .extras = true});
  // Over the bytes the caller has, mapped or not: the file is not read a second time.
  const BusGuard guard(bytes.data(), bytes.size());
  AnalyzeBytes(bytes, path, path, printer, {.allBlocks = true, .wholeFile = false});
  finish();
  if (map.entryPoint() != 0) names.AddFunction(map.entryPoint(), std::string(kEntryPointName));

  // The sections' raw data, each byte of the file scanned once however many sections hold it
  // (hostile tables list thousands of sections over the same bytes), a run named at its RVA in
  // the section whose bytes were scanned there.
  struct Range {
    std::uint64_t first, last;
    std::uint32_t rva;  // of first
  };
  std::vector<Range> ranges;
  for (const AddressMap::SectionSpan& section : map.sections()) {
    if (section.rawOffset >= bytes.size() || section.rawSize == 0) continue;
    ranges.push_back({section.rawOffset, std::min<std::uint64_t>(bytes.size(), std::uint64_t{section.rawOffset} + section.rawSize),
                      section.rva});
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  std::uint64_t scanned = 0;
  std::uint64_t covered = 0;  // the file is scanned up to here
  std::string text;
  for (const Range& range : ranges) {
    const std::uint64_t from = std::max(range.first, covered);
    if (from >= range.last || scanned >= kScannedBytes) continue;
    const std::uint64_t length = std::min(range.last - from, kScannedBytes - scanned);
    const std::uint32_t rvaOfFrom = range.rva + static_cast<std::uint32_t>(from - range.first);
    scanned += length;
    covered = from + length;
    const std::span<const std::uint8_t> data = bytes.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(length));
    const StringScanEnd end = ScanStringRuns(data, kDefaultMinStringLength, [&](const StringRun& run) {
      text.clear();
      AppendStringRunText(data, run, text);
      if (text.size() > kShownCharacters) text.resize(kShownCharacters - 3), text.append("...");
      names.texts_.push_back({rvaOfFrom + static_cast<std::uint32_t>(run.offset), static_cast<std::uint32_t>(std::min<std::uint64_t>(run.byteLength, 0xFFFFFFFFu)), text});
      return true;
    });
    if (end == StringScanEnd::Faulted) break;
  }
  std::stable_sort(names.texts_.begin(), names.texts_.end(), [](const Text& a, const Text& b) { return a.rva < b.rva; });
  return names;
}

}  // namespace vantrel
