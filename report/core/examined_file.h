// SPDX-License-Identifier: Apache-2.0
#pragma once

// The file under examination: opened read-only, mapped whole, and read under a guard against
// another program cutting it short meanwhile. The one way the command line, the window and the
// Python module open such a file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bus_guard.h"
#include "mapped_file.h"

namespace vantrel {

class ExaminedFile {
 public:
  // Empty when path is not a regular file that can be opened and mapped; reason then says why.
  static std::optional<ExaminedFile> Open(const std::string& path, std::string* reason);

  std::span<const std::uint8_t> bytes() const { return file_.bytes(); }

  // Guards the reads of the bytes on this thread while it lives: a page lost to a truncation
  // reads as zeros, and BusFaulted() tells of it. A thread holds one guard at a time.
  [[nodiscard]] BusGuard Guard() const { return BusGuard(bytes().data(), bytes().size()); }

  // Runs read(bytes()) under a guard; false when a page was lost meanwhile.
  template <typename Read>
  bool ReadGuarded(Read&& read) const {
    const BusGuard guard = Guard();
    read(bytes());
    return !BusFaulted();
  }

 private:
  explicit ExaminedFile(MappedFile file) : file_(std::move(file)) {}

  MappedFile file_;
};

}  // namespace vantrel
