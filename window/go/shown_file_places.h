// SPDX-License-Identifier: Apache-2.0
#pragma once

// The places of the shown file that Go moves to: its address map, the start of its overlay and
// the RVAs of its exports by name. Read from the file when its report is shown, the exports only
// once a name is looked up.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "address_map.h"

namespace vantrel {

class StructureIndex;

class ShownFilePlaces {
 public:
  // Reads what is cheap to read (headers and section table) of the file at path; a file that
  // cannot be read leaves nothing loaded.
  void Load(const QString& path);
  void Clear();
  bool loaded() const { return loaded_; }

  const AddressMap& addresses() const { return map_; }
  std::optional<std::uint64_t> overlayOffset() const { return overlay_; }
  // The RVA of the function exported by this name; the names are read on the first call.
  std::optional<std::uint32_t> exportRva(const std::string& name);
  // The report line (0-based) of the export of this name: the line of the structure's
  // export_details[N].name field whose bytes are the name; none when no such field.
  std::optional<int> exportLine(const std::string& name, const StructureIndex& structure) const;

 private:
  QString path_;
  bool loaded_ = false;
  AddressMap map_;
  std::optional<std::uint64_t> overlay_;
  bool exportsRead_ = false;
  std::unordered_map<std::string, std::uint32_t> exports_;
};

}  // namespace vantrel
