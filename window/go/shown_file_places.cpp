// SPDX-License-Identifier: Apache-2.0
#include "shown_file_places.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <cstring>

#include "export_names.h"
#include "file_layout.h"
#include "examined_file.h"
#include "structure_index.h"

namespace vantrel {
namespace {

// Runs read over the file's bytes under a guard; false when the file cannot be mapped or was cut
// short while it was read.
template <typename Read>
bool ReadMapped(const QString& path, Read read) {
  std::string reason;
  const std::optional<ExaminedFile> file = ExaminedFile::Open(QFile::encodeName(path).toStdString(), &reason);
  return file && file->ReadGuarded(read);
}

}  // namespace

void ShownFilePlaces::Clear() {
  path_.clear();
  loaded_ = false;
  map_ = AddressMap();
  overlay_.reset();
  exportsRead_ = false;
  exports_.clear();
}

void ShownFilePlaces::Load(const QString& path) {
  Clear();
  path_ = path;
  loaded_ = ReadMapped(path, [this](std::span<const std::uint8_t> bytes) {
    map_ = AddressMap::Read(bytes);
    for (const FileRegion& region : FileRegions(bytes)) {
      if (region.kind == FileRegion::Kind::Overlay) {
        overlay_ = region.offset;
        break;
      }
    }
  });
  if (!loaded_) {
    map_ = AddressMap();
    overlay_.reset();
  }
}

std::optional<std::uint32_t> ShownFilePlaces::exportRva(const std::string& name) {
  if (!loaded_) return std::nullopt;
  if (!exportsRead_) {
    exportsRead_ = true;
    ReadMapped(path_, [this](std::span<const std::uint8_t> bytes) {
      // Of two exports of one name, the first in the table is kept.
      for (ExportName& each : ReadExportNames(bytes, map_)) exports_.try_emplace(std::move(each.name), each.rva);
    });
  }
  const auto found = exports_.find(name);
  if (found == exports_.end()) return std::nullopt;
  return found->second;
}

std::optional<int> ShownFilePlaces::exportLine(const std::string& name, const StructureIndex& structure) const {
  if (!loaded_) return std::nullopt;
  std::optional<int> line;
  ReadMapped(path_, [&](std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < structure.size() && !line; ++i) {
      const Place place = structure.place(i);
      if (place.size != name.size() || place.offset > bytes.size() || bytes.size() - place.offset < place.size) continue;
      if (std::memcmp(bytes.data() + place.offset, name.data(), name.size()) != 0) continue;
      const std::string path = structure.path(i);
      if (path.starts_with("export_details[") && path.ends_with("].name") && structure.line(i) > 0)
        line = static_cast<int>(std::min<std::uint64_t>(structure.line(i) - 1, INT_MAX));
    }
  });
  return line;
}

}  // namespace vantrel
