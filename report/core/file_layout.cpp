// SPDX-License-Identifier: Apache-2.0
#include "file_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include "bus_guard.h"
#include "byte_view.h"
#include "image_context.h"
#include "overlay.h"
#include "pe_layout.h"
#include "section_header.h"

namespace vantrel {
namespace {


std::optional<std::uint32_t> PeHeaderOffset(const ByteView& view) {
  if (!view.contains(0, 2) || view.u16(0) != kDosSignature) return std::nullopt;
  if (!view.contains(kLfanewOffset, 4)) return std::nullopt;
  const std::uint32_t lfanew = view.u32(kLfanewOffset);
  if (!view.contains(lfanew, 4) || view.u32(lfanew) != kPeSignature) return std::nullopt;
  return lfanew;
}

FileRegion OfKind(FileRegion::Kind kind) {
  FileRegion region;
  region.kind = kind;
  return region;
}

FileRegion Clamped(FileRegion region, std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  region.offset = offset;
  region.size = std::min(size, fileSize - offset);
  return region;
}

// The image's structures that hold file bytes, highest priority first (see FileLayout::regions),
// each inside the file and not empty. Reads that fail leave the structure out.
std::vector<FileRegion> Candidates(const ByteView& view, std::uint32_t lfanew) {
  const std::uint64_t fileSize = view.size();
  std::vector<FileRegion> sections;
  std::vector<FileRegion> candidates;
  try {
    const ImageContext image(view, lfanew);
    std::uint64_t firstRawData = std::numeric_limits<std::uint64_t>::max();
    for (unsigned index = 0; index < image.numberOfSections(); ++index) {
      const std::uint64_t header = SectionHeaderOffset(image.sectionTable(), index);
      if (!view.contains(header, kSectionHeaderSize)) break;
      const SectionHeader fields = ReadSectionHeader(view, header);
      const std::uint32_t rawSize = fields.sizeOfRawData;
      const std::uint32_t rawPointer = fields.pointerToRawData;
      // A section without raw data has no bytes in the file, wherever PointerToRawData points.
      if (rawSize == 0 || rawPointer >= fileSize) continue;
      FileRegion section;
      section.kind = FileRegion::Kind::Section;
      section.name = std::string(fields.name);
      section.section = static_cast<int>(index + 1);
      sections.push_back(Clamped(std::move(section), rawPointer, rawSize, fileSize));
      if (rawPointer != 0) firstRawData = std::min<std::uint64_t>(firstRawData, rawPointer);
    }

    // The loader maps SizeOfHeaders bytes; a section whose raw data starts earlier cuts them short.
    std::uint64_t headersEnd = firstRawData;
    if (image.sizeOfHeaders() != 0) headersEnd = std::min<std::uint64_t>(headersEnd, image.sizeOfHeaders());
    if (headersEnd == std::numeric_limits<std::uint64_t>::max())
      headersEnd = SectionHeaderOffset(image.sectionTable(), image.numberOfSections());
    if (headersEnd != 0) candidates.push_back(Clamped(OfKind(FileRegion::Kind::Headers), 0, headersEnd, fileSize));

    try {
      // The certificate table's "address" is a file offset, not an RVA.
      const std::optional<DirectoryEntry> table = CertificateTable(image);
      if (table && table->virtualAddress < fileSize)
        candidates.push_back(
            Clamped(OfKind(FileRegion::Kind::Certificates), table->virtualAddress, table->size, fileSize));
    } catch (const AnalysisError&) {
      // NumberOfRvaAndSizes lies outside the file: there is no certificate table to show.
    }
    candidates.insert(candidates.end(), sections.begin(), sections.end());
    sections.clear();
    try {
      if (const std::optional<Overlay> overlay = FindOverlay(image))
        candidates.push_back(Clamped(OfKind(FileRegion::Kind::Overlay), overlay->offset, overlay->size, fileSize));
    } catch (const AnalysisError&) {
      // A section table cut by the end of the file: where the image ends is unknown.
    }
  } catch (const AnalysisError&) {
    // Only a page lost under the mapping gets here; keep what was read before it.
    candidates.insert(candidates.end(), sections.begin(), sections.end());
  }
  return candidates;
}

// Splits [0, fileSize) among the candidates: each stretch goes to the first candidate that
// covers it, or is a gap. A candidate cut in two by one before it shows as two regions.
std::vector<FileRegion> Resolve(const std::vector<FileRegion>& candidates, std::uint64_t fileSize) {
  struct Event {
    std::uint64_t at;
    bool start;
    std::size_t candidate;
  };
  std::vector<Event> events;
  events.reserve(2 * candidates.size());
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    events.push_back({candidates[index].offset, true, index});
    events.push_back({candidates[index].end(), false, index});
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

  constexpr std::size_t kGap = std::numeric_limits<std::size_t>::max();
  std::vector<FileRegion> regions;
  std::set<std::size_t> covering;
  std::size_t previous = kGap;
  std::size_t next = 0;
  for (std::uint64_t at = 0; at < fileSize;) {
    for (; next < events.size() && events[next].at <= at; ++next) {
      if (events[next].start) {
        covering.insert(events[next].candidate);
      } else {
        covering.erase(events[next].candidate);
      }
    }
    const std::uint64_t until = next < events.size() ? std::min(events[next].at, fileSize) : fileSize;
    const std::size_t owner = covering.empty() ? kGap : *covering.begin();
    if (!regions.empty() && owner == previous) {
      regions.back().size += until - at;
    } else {
      FileRegion region = owner == kGap ? OfKind(FileRegion::Kind::Gap) : candidates[owner];
      region.offset = at;
      region.size = until - at;
      regions.push_back(std::move(region));
    }
    previous = owner;
    at = until;
  }
  return regions;
}

// c * log2(c) for each count a block can hold, in fixed point: a block's sum is then exact
// integer arithmetic that the compiler may reorder freely.
constexpr int kFixedShift = 20;
struct CountTerms {
  CountTerms() {
    for (std::uint32_t count = 1; count <= kEntropyBlockSize; ++count)
      term[count] = static_cast<std::uint32_t>(std::lround(count * std::log2(count) * (1 << kFixedShift)));
  }
  std::array<std::uint32_t, kEntropyBlockSize + 1> term{};
};

std::uint8_t StoredEntropy(const std::uint16_t (&counts)[256], std::uint64_t length, const CountTerms& terms) {
  std::uint64_t sum = 0;
  for (unsigned value = 0; value < 256; ++value) sum += terms.term[counts[value]];
  // H = log2(n) - sum(c log2 c) / n
  const double n = static_cast<double>(length);
  const double bits = std::log2(n) - static_cast<double>(sum) / (1 << kFixedShift) / n;
  return static_cast<std::uint8_t>(std::clamp(std::lround(bits * kEntropyScale), 0L, 255L));
}

}  // namespace

const FileRegion* FileLayout::regionAt(std::uint64_t offset) const {
  const auto after =
      std::upper_bound(regions.begin(), regions.end(), offset,
                       [](std::uint64_t value, const FileRegion& region) { return value < region.offset; });
  if (after == regions.begin()) return nullptr;
  const FileRegion& region = *(after - 1);
  return offset < region.end() ? &region : nullptr;
}

double FileLayout::entropyAt(std::uint64_t offset) const {
  const std::uint64_t block = offset / kEntropyBlockSize;
  return offset < fileSize && block < blockEntropy.size() ? BlockEntropyBits(blockEntropy[block]) : 0;
}

std::vector<FileRegion> FileRegions(std::span<const std::uint8_t> bytes) {
  const ByteView view(bytes);
  if (view.size() == 0) return {};
  std::optional<std::uint32_t> lfanew;
  try {
    lfanew = PeHeaderOffset(view);
  } catch (const AnalysisError&) {
    // A page lost under the mapping; the caller learns of it from BusFaulted().
  }
  if (!lfanew) return {Clamped(OfKind(FileRegion::Kind::File), 0, view.size(), view.size())};
  return Resolve(Candidates(view, *lfanew), view.size());
}

std::vector<std::uint8_t> BlockEntropy(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel) {
  static const CountTerms terms;
  constexpr std::uint64_t kBlocksBetweenChecks = 4096;
  const std::uint64_t size = bytes.size();
  std::vector<std::uint8_t> entropy;
  entropy.reserve(static_cast<std::size_t>((size + kEntropyBlockSize - 1) / kEntropyBlockSize));
  std::uint16_t counts[256];
  for (std::uint64_t at = 0, block = 0; at < size; at += kEntropyBlockSize, ++block) {
    // A page lost under the mapping spoils the result; the pages behind it would each fault again.
    if (block % kBlocksBetweenChecks == 0 &&
        (BusFaulted() || (cancel != nullptr && cancel->load(std::memory_order_relaxed))))
      break;
    const std::uint64_t length = std::min(kEntropyBlockSize, size - at);
    std::memset(counts, 0, sizeof counts);
    const std::uint8_t* data = bytes.data() + at;
    for (std::uint64_t i = 0; i < length; ++i) ++counts[data[i]];
    entropy.push_back(StoredEntropy(counts, length, terms));
  }
  return entropy;
}

FileLayout MakeFileLayout(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel) {
  FileLayout layout;
  layout.fileSize = bytes.size();
  layout.regions = FileRegions(bytes);
  layout.blockEntropy = BlockEntropy(bytes, cancel);
  return layout;
}

}  // namespace vantrel
