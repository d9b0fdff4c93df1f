// SPDX-License-Identifier: Apache-2.0
#include "blocks.h"

#include <algorithm>

#include "compare.h"

namespace vantrel::compare {
namespace {

// The analysis's blocks, in report order.
constexpr std::string_view kBlocks[] = {
    "file_header",  "optional_header",  "data_directories", "sections",      "import_details",
    "export_details", "identification", "debug_directories", "rich_signature", "delayed_import_details", "bound_imports",
    "tls",          "load_config",      "hardening",        "dotnet",        "base_relocations",
    "exception_directory", "resources", "version_info",     "manifest",      "icons",
    "signatures",   "overlay",          "hashes",           "entropy",       "checksum",
    "anomalies",
};

// Short names of blocks.
struct Alias {
  // The short form that --only accepts, and below it the entry of kBlocks it stands for;
  // Selected() compares that entry with a field's block, so it must be spelled exactly as in
  // kBlocks.
  std::string_view name;
  std::string_view block;
};
constexpr Alias kAliases[] = {{"imports", "import_details"}, {"exports", "export_details"}};

// Top-level JSON keys that are not a block's name, each selecting itself alone.
constexpr std::string_view kTopLevelKeys[] = {
    "export_directory", "pdb_path", "pdb_guid", "pdb_age", "resource_characteristics", "resource_timestamp",
    "resource_version", "number_of_resources", "resource_warnings", "version_info_list", "manifest_info",
    "certificate_table", "number_of_signatures", "md5", "sha1", "sha256", "imphash", "go_buildinfo",
    "ssdeep", "tlsh", "authentihash", "rich_hash", "exphash", "ssdeep_error", "tlsh_error", "main_icon",
};

}  // namespace

// The list is built once, on the first call, by the lambda that initialises the static, and later
// calls return the same vector, so callers may keep the reference. The short forms come first,
// then the blocks, then the other top-level keys.
const std::vector<std::string>& KnownBlockKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all;
    for (const Alias& alias : kAliases) all.emplace_back(alias.name);
    for (const std::string_view block : kBlocks) all.emplace_back(block);
    for (const std::string_view key : kTopLevelKeys) all.emplace_back(key);
    return all;
  }();
  return keys;
}

// An exact, case-sensitive match over the whole list: "imports" and "import_details" are both
// known, "Imports" is not.
bool IsKnownBlockKey(std::string_view key) {
  const std::vector<std::string>& known = KnownBlockKeys();
  return std::find(known.begin(), known.end(), key) != known.end();
}

// The rank is the index in kBlocks: "file_header" gives 0 and "sections" 3. A name that is not
// found leaves the iterator at the end, which gives 26, the number of blocks, so unknown blocks
// tie with each other behind the known ones.
std::size_t BlockRank(std::string_view block) {
  const auto found = std::find(std::begin(kBlocks), std::end(kBlocks), block);
  return static_cast<std::size_t>(found - std::begin(kBlocks));
}

// An empty list selects everything; otherwise one matching name is enough.
bool Selected(const std::vector<std::string>& only, std::string_view key, std::string_view block) {
  if (only.empty()) return true;
  for (const std::string& wanted : only) {
    if (wanted == key || wanted == block) return true;
    // A short form is compared through the block, not the key: "exports" selects a field whose
    // block is "export_details", whatever its own key is.
    for (const Alias& alias : kAliases)
      if (wanted == alias.name && alias.block == block) return true;
  }
  return false;
}

}  // namespace vantrel::compare
