// SPDX-License-Identifier: Apache-2.0
#include "shown_file_places.h"

#include <QFile>

#include "export_names.h"
#include "file_layout.h"
#include "examined_file.h"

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

}  // namespace vantrel
