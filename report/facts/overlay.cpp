// SPDX-License-Identifier: Apache-2.0
#include "overlay.h"

#include <algorithm>
#include <cstdio>

#include "dump_routines.h"
#include "file_pass.h"
#include "section_header.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kCertificateAlignment = 8;

constexpr unsigned kSecurityIndex = static_cast<unsigned>(Directory::Security);

std::uint64_t AlignUp(std::uint64_t offset) {
  return (offset + kCertificateAlignment - 1) / kCertificateAlignment * kCertificateAlignment;
}

// Whether a table that ends at tableEnd ends the file: nothing follows it, or only the zeros
// that pad it to a multiple of 8.
bool EndsFile(const ByteView& view, std::uint64_t tableEnd) {
  const std::uint64_t fileSize = view.size();
  if (tableEnd >= fileSize) return true;
  if (fileSize > AlignUp(tableEnd)) return false;
  for (std::uint64_t offset = tableEnd; offset < fileSize; ++offset)
    if (view.u8(offset) != 0) return false;
  return true;
}

}  // namespace

std::optional<DirectoryEntry> CertificateTable(const ImageContext& image) {
  const DirectoryEntry table = image.directory(Directory::Security);
  if (table.virtualAddress == 0 || table.size == 0) return std::nullopt;
  // NumberOfRvaAndSizes is the optional header's last field before the directories.
  if (image.view().u32(image.dataDirectories() - 4) <= kSecurityIndex) return std::nullopt;
  return table;
}

std::optional<Overlay> FindOverlay(const ImageContext& image) {
  const ByteView& view = image.view();
  const std::uint64_t fileSize = view.size();
  std::uint64_t end = image.sizeOfHeaders();
  for (unsigned index = 0; index < image.numberOfSections(); ++index) {
    const SectionRawData raw = ReadSectionRawData(view, SectionHeaderOffset(image.sectionTable(), index));
    if (raw.size == 0) continue;  // no raw data, wherever PointerToRawData points
    end = std::max(end, std::uint64_t{raw.pointer} + raw.size);
  }
  end = std::min(end, fileSize);

  // The certificate table's "address" is a file offset; the signer appends it behind what it
  // signs, which may hold data of its own past the image.
  std::uint64_t stop = fileSize;
  std::uint64_t afterCertificates = 0;
  if (const std::optional<DirectoryEntry> table = CertificateTable(image)) {
    const std::uint64_t tableStart = table->virtualAddress;
    const std::uint64_t tableEnd = tableStart + table->size;
    const bool atImageEnd = tableStart <= AlignUp(end);
    if (EndsFile(view, tableEnd)) {
      stop = atImageEnd ? end : std::min(tableStart, fileSize);
    } else if (tableEnd > end) {
      if (atImageEnd) end = tableEnd;
      afterCertificates = fileSize - tableEnd;
    }
  }
  if (end >= stop) return std::nullopt;
  return Overlay{end, stop - end, afterCertificates};
}

void DumpOverlay(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const std::optional<Overlay> overlay = FindOverlay(image);
  if (!overlay) return;
  out.Title("[ Overlay ]");
  out.Role(ReportColor::clGreen);
  // The offset and size are worked out from the image; the scope is the overlay's bytes.
  out.Open("overlay", Shape::Object, {overlay->offset, overlay->size});
  out.Values({"offset"}, "Offset : 0x%llX", static_cast<unsigned long long>(overlay->offset));
  out.Values({"size"}, "Size   : 0x%llX", static_cast<unsigned long long>(overlay->size));
  // The digests come from the pass over the file; when it failed, its own failure says so.
  const FilePass* pass = WholeFilePassIfRead(image);
  if (pass != nullptr && pass->overlay) {
    const FilePass::Region& region = *pass->overlay;
    const Place place{region.offset, region.size};
    out.Values({"md5"}, "MD5    : %s", Field<const char*>{region.md5.c_str(), place});
    out.Values({"sha256"}, "SHA-256: %s", Field<const char*>{region.sha256.c_str(), place});
    char entropy[16];
    std::snprintf(entropy, sizeof entropy, "%.3f", region.entropy);
    out.Values({nullptr}, "Entropy: %s", entropy);
    out.ExtraNumber("entropy", region.entropy);
  }
  out.Close();
  out.Text("");
}

}  // namespace vantrel
