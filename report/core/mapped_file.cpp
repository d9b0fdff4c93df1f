// SPDX-License-Identifier: Apache-2.0
#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel {
namespace {

// Opens a regular file and wraps its descriptor and whole-file mapping in one owning object. Open
// checks type and size before it maps, and its failure paths after the open close the descriptor
// themselves, since no object owns it yet. The reason is written only on failure and may be null.
void SetReason(std::string* reason, const char* text) {
  if (reason != nullptr) *reason = text;
}

}  // namespace

std::optional<MappedFile> MappedFile::Open(const std::string& path, std::string* reason) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever. Whatever
  // is not a regular file is refused right after the open.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    SetReason(reason, std::strerror(errno));
    return std::nullopt;
  }
  // Zeroed so that a mode still 0 after a failed fstat selects the errno text below.
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    if (S_ISDIR(status.st_mode)) {
      SetReason(reason, std::strerror(EISDIR));
    } else if (status.st_mode != 0) {
      SetReason(reason, "Not a regular file");
    } else {
      SetReason(reason, std::strerror(error));
    }
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // mmap rejects a length of 0, so an empty file keeps just its descriptor.
  if (size == 0) return MappedFile(descriptor, nullptr, 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  if (data == MAP_FAILED) {
    SetReason(reason, std::strerror(errno));
    ::close(descriptor);
    return std::nullopt;
  }
  return MappedFile(descriptor, static_cast<const std::uint8_t*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : descriptor_(other.descriptor_), data_(other.data_), size_(other.size_) {
  // Emptied so that the source's destructor neither unmaps nor closes what moved here.
  other.descriptor_ = -1;
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace vantrel
