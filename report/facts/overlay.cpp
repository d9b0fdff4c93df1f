// SPDX-License-Identifier: Apache-2.0
#include "overlay.h"

#include <algorithm>

#include "dump_routines.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kCertificateAlignment = 8;

constexpr unsigned kSecurityIndex = static_cast<unsigned>(Directory::Security);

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
    const std::uint64_t header = image.sectionTable() + kSectionHeaderSize * index;
    const std::uint32_t rawSize = view.u32(header + 16);
    if (rawSize == 0) continue;  // no raw data, wherever PointerToRawData points
    end = std::max(end, std::uint64_t{view.u32(header + 20)} + rawSize);
  }
  end = std::min(end, fileSize);

  // The certificate table's "address" is a file offset; the signer appends it behind the image.
  if (const std::optional<DirectoryEntry> table = CertificateTable(image)) {
    const std::uint64_t tableEnd = std::uint64_t{table->virtualAddress} + table->size;
    const std::uint64_t alignedEnd = (end + kCertificateAlignment - 1) / kCertificateAlignment * kCertificateAlignment;
    if (table->virtualAddress <= alignedEnd && tableEnd > end) end = std::min(tableEnd, fileSize);
  }
  if (end >= fileSize) return std::nullopt;
  return Overlay{end, fileSize - end};
}

void DumpOverlay(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const std::optional<Overlay> overlay = FindOverlay(image);
  if (!overlay) return;
  out.Role(ReportColor::clInactiveCaption);
  out.Text("[ Overlay ]");
  out.Role(ReportColor::clGreen);
  out.Open("overlay", Shape::Object);
  out.Values({"offset"}, "Offset : 0x%llX", static_cast<unsigned long long>(overlay->offset));
  out.Values({"size"}, "Size   : 0x%llX", static_cast<unsigned long long>(overlay->size));
  out.Close();
  out.Text("");
}

}  // namespace vantrel
