// SPDX-License-Identifier: Apache-2.0
#include "examined_file.h"

namespace vantrel {

std::optional<ExaminedFile> ExaminedFile::Open(const std::string& path, std::string* reason) {
  std::optional<MappedFile> file = MappedFile::Open(path, reason);
  if (!file) return std::nullopt;
  return ExaminedFile(std::move(*file));
}

}  // namespace vantrel
