// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testing {

// A fresh folder under TMPDIR (else /tmp), removed with everything in it when the object goes,
// even when a test took away its permissions.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes the bytes to the file name inside the folder, replacing it; returns its path.
  std::string write(std::string_view name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::string path_;
};

}  // namespace vantrel::testing
