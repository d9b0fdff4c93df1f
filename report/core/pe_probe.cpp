// SPDX-License-Identifier: Apache-2.0
#include "pe_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>

#include "byte_view.h"
#include "pe_layout.h"

namespace vantrel {
namespace {

// Reads up to size bytes at offset; the count read, or -1 on an error.
ssize_t ReadAt(int descriptor, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(descriptor, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Enough for the PE signature of nearly every file to lie among the first bytes read.
constexpr std::size_t kHeadSize = 512;

bool MayBePe(int descriptor) {
  std::array<std::uint8_t, kHeadSize> head{};
  const ssize_t headSize = ReadAt(descriptor, head.data(), head.size(), 0);
  if (headSize < 0) return true;
  const ByteView dos(std::span(head.data(), static_cast<std::size_t>(headSize)));
  if (!dos.contains(0, 2) || dos.u16(0) != kDosSignature || !dos.contains(kLfanewOffset, 4)) return false;
  const std::uint32_t lfanew = dos.u32(kLfanewOffset);
  if (dos.contains(lfanew, 4)) return dos.u32(lfanew) == kPeSignature;
  if (static_cast<std::size_t>(headSize) < head.size()) return false;  // the file ends before lfanew + 4
  std::array<std::uint8_t, 4> signature{};
  const ssize_t signatureSize = ReadAt(descriptor, signature.data(), signature.size(), lfanew);
  if (signatureSize < 0) return true;
  const ByteView pe(std::span(signature.data(), static_cast<std::size_t>(signatureSize)));
  return pe.contains(0, 4) && pe.u32(0) == kPeSignature;
}

}  // namespace

bool MayBePeFile(const std::string& path) {
  // As the analysis opens it: a FIFO must not wait for a writer.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return true;
  const bool result = MayBePe(descriptor);
  ::close(descriptor);
  return result;
}

}  // namespace vantrel
