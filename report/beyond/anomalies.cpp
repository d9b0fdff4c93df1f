// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dump_routines.h"
#include "file_pass.h"
#include "line.h"
#include "loaded_directory.h"
#include "overlay.h"
#include "resource_tree.h"
#include "section_header.h"
#include "tls_reading.h"

namespace vantrel {
namespace {

// Every read of this block is tested with contains() first: the anomalies judge a file that may be
// damaged anywhere, and what cannot be read is simply not judged. This block never fails a report.

constexpr std::uint64_t kDebugEntrySize = 28;
// Bounds the scan in HasReproEntry: a directory size of 0xFFFFFFFF would otherwise ask for over
// 153 million entries.
constexpr std::uint32_t kMaxDebugEntries = 65536;
constexpr std::uint32_t kDebugTypeRepro = 16;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::uint32_t kSectionWrite = 0x80000000;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint16_t kSubsystemNative = 1;
// Past this many warnings of one kind, the rest are counted in one more line.
constexpr unsigned kMaxWarningsPerKind = 32;

// The id is a bare pointer, so its text must outlive the list. It also groups the warnings when
// DumpAnomalies counts them.
struct Warning {
  const char* id;
  std::string message;
};

// A copy of the header fields the checks use, so that each header is read and bounds-tested once.
struct SectionFacts {
  std::string name;
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawSize;
  std::uint32_t rawPointer;
  std::uint32_t characteristics;

  // The loader maps VirtualSize bytes; a section that gives none maps its raw data.
  std::uint64_t virtualEnd() const { return std::uint64_t{virtualAddress} + (virtualSize != 0 ? virtualSize : rawSize); }
  // Widened before adding, so the sum cannot wrap: 0xFFFFFE00 + 0x400 gives 0x100000200, not
  // 0x200.
  std::uint64_t rawEnd() const { return std::uint64_t{rawPointer} + rawSize; }
};

class Judge {
 public:
  explicit Judge(const ImageContext& image) : image_(image), view_(image.view()) {
    for (unsigned index = 0; index < image.numberOfSections(); ++index) {
      const std::uint64_t header = SectionHeaderOffset(image.sectionTable(), index);
      // Stops at the first header that leaves the file; the sections before it are still judged.
      if (!view_.contains(header, kSectionHeaderSize)) break;
      const SectionHeader section = ReadSectionHeader(view_, header);
      sections_.push_back({std::string(section.name), section.virtualAddress, section.virtualSize,
                           section.sizeOfRawData, section.pointerToRawData, section.characteristics});
    }
    // False when the copy is cut short. Checks whose verdict depends on the whole table, such as
    // the entry point lying outside every section, then stay silent.
    allHeaders_ = sections_.size() == image.numberOfSections();
  }

  std::vector<Warning> Run() {
    Sections();
    EntryPoint();
    Overlaps();
    ImageSize();
    Checksum();
    TlsCallbacks();
    SizesIgnored();
    TablesPastEnd();
    SharedThunkArrays();
    Resources();
    Overlay();
    TimeStamp();
    return std::move(warnings_);
  }

 private:
  // An empty result means the field lies outside the file; callers then skip the check that needs
  // it.
  std::optional<std::uint16_t> U16(std::uint64_t offset) const {
    return view_.contains(offset, 2) ? std::optional<std::uint16_t>(view_.u16(offset)) : std::nullopt;
  }
  std::optional<std::uint32_t> U32(std::uint64_t offset) const {
    return view_.contains(offset, 4) ? std::optional<std::uint32_t>(view_.u32(offset)) : std::nullopt;
  }
  // Eight bytes in PE32+, otherwise four bytes widened to 64 bits, so callers handle one type.
  std::optional<std::uint64_t> Pointer(std::uint64_t offset) const {
    if (image_.isPE32Plus()) return view_.contains(offset, 8) ? std::optional<std::uint64_t>(view_.u64(offset)) : std::nullopt;
    return U32(offset);
  }
  // The offset counts from the start of the optional header. The fields read through here sit at
  // the same offsets in PE32 and PE32+. The read is bounded by the end of the file, not by the
  // header's declared size.
  std::optional<std::uint32_t> OptionalField(std::uint64_t offset) const { return U32(image_.optionalHeader() + offset); }

  void Add(const char* id, std::string message) { warnings_.push_back({id, std::move(message)}); }

  void Sections() {
    const std::optional<std::uint32_t> sectionAlignment = OptionalField(32);
    const std::optional<std::uint32_t> fileAlignment = OptionalField(36);
    for (const SectionFacts& section : sections_) {
      const char* name = section.name.c_str();
      // Both bits must be set: 0xE0000020 masked with the pair gives 0xA0000000 and is reported,
      // while 0x60000020 gives 0x20000000 and is not.
      if ((section.characteristics & (kSectionExecute | kSectionWrite)) == (kSectionExecute | kSectionWrite))
        Add("wx_section", strf("Section \"%s\" is both writable and executable.", name));
      // A section without raw data occupies nothing in the file, so its pointer is not judged here
      // or in the alignment test below.
      if (section.rawSize != 0 && section.rawEnd() > view_.size())
        Add("section_past_end_of_file",
            strf("Section \"%s\" has raw data up to offset 0x%llX, past the end of the file at 0x%llX.", name,
                 static_cast<unsigned long long>(section.rawEnd()), static_cast<unsigned long long>(view_.size())));
      // The zero test guards the modulo against division by zero. With FileAlignment 0x200, a
      // pointer of 0x450 leaves 0x50 and is reported.
      if (fileAlignment && *fileAlignment != 0 && section.rawSize != 0 && section.rawPointer % *fileAlignment != 0)
        Add("unaligned_raw_data", strf("Section \"%s\" has its raw data at 0x%X, not a multiple of FileAlignment 0x%X.",
                                       name, section.rawPointer, *fileAlignment));
      if (sectionAlignment && *sectionAlignment != 0 && section.virtualAddress % *sectionAlignment != 0)
        Add("unaligned_virtual_address",
            strf("Section \"%s\" starts at RVA 0x%X, not a multiple of SectionAlignment 0x%X.", name,
                 section.virtualAddress, *sectionAlignment));
    }
  }

  void EntryPoint() {
    const std::optional<std::uint32_t> entry = OptionalField(16);
    // With headers missing, the entry point might lie in a section that was not copied, so nothing
    // is said.
    if (!entry || *entry == 0 || !allHeaders_) return;  // no entry point (a DLL may have none)
    for (const SectionFacts& section : sections_) {
      // The end is exclusive: a section at 0x1000 with 0x500 bytes holds 0x14FF but not 0x1500.
      if (*entry < section.virtualAddress || *entry >= section.virtualEnd()) continue;
      if ((section.characteristics & kSectionExecute) == 0)
        Add("entry_point_not_executable",
            strf("The entry point 0x%X lies in section \"%s\", which is not executable.", *entry, section.name.c_str()));
      // The first section in header order that holds the entry point decides, even if a later one
      // overlaps it.
      return;
    }
    Add("entry_point_outside_sections", strf("The entry point 0x%X lies outside every section.", *entry));
  }

  // Sorted by start, a range overlaps an earlier one exactly when it starts before the highest end
  // seen so far: one pass finds every overlapping section without testing each pair.
  template <typename Begin, typename End>
  void Overlapping(const char* id, const char* where, Begin begin, End end) {
    // Pointers into sections_ are enough, as that vector does not change after the constructor.
    // Empty ranges are left out because they cannot overlap anything.
    std::vector<const SectionFacts*> order;
    for (const SectionFacts& section : sections_)
      if (end(section) > begin(section)) order.push_back(&section);
    // Stable, so sections with the same start keep their header order and the messages name them
    // in that order.
    std::stable_sort(order.begin(), order.end(),
                     [&](const SectionFacts* a, const SectionFacts* b) { return begin(*a) < begin(*b); });
    const SectionFacts* reaching = nullptr;
    for (const SectionFacts* section : order) {
      if (reaching != nullptr && begin(*section) < end(*reaching))
        Add(id, strf("Sections \"%s\" and \"%s\" overlap %s.", reaching->name.c_str(), section->name.c_str(), where));
      // With A at 0x400-0xA00, B at 0x600-0x800 and C at 0x900-0xB00, A stays the reaching section
      // past B. C is therefore reported against A, although it does not touch B, and then takes
      // over as the furthest.
      if (reaching == nullptr || end(*section) > end(*reaching)) reaching = section;
    }
  }

  void Overlaps() {
    Overlapping(
        "section_raw_overlap", "in the file", [](const SectionFacts& s) -> std::uint64_t { return s.rawPointer; },
        [](const SectionFacts& s) { return s.rawSize != 0 ? s.rawEnd() : s.rawPointer; });
    Overlapping(
        "section_virtual_overlap", "in memory",
        [](const SectionFacts& s) -> std::uint64_t { return s.virtualAddress; },
        [](const SectionFacts& s) { return s.virtualEnd(); });
  }

  // Measures from the last section in header order, not from the highest address, and so needs the
  // complete table.
  void ImageSize() {
    const std::optional<std::uint32_t> sectionAlignment = OptionalField(32);
    const std::optional<std::uint32_t> sizeOfImage = OptionalField(56);
    if (!sectionAlignment || *sectionAlignment == 0 || !sizeOfImage || sections_.empty() || !allHeaders_) return;
    const std::uint64_t end = sections_.back().virtualEnd();
    // Rounds up in 64 bits: with alignment 0x1000, an end of 0x5234 gives 0x6000 and 0x5000 stays
    // 0x5000. Dividing rather than masking also works for an alignment that is not a power of two.
    const std::uint64_t aligned = (end + *sectionAlignment - 1) / *sectionAlignment * *sectionAlignment;
    if (*sizeOfImage != aligned)
      Add("size_of_image_mismatch",
          strf("SizeOfImage is 0x%X, but the last section ends at 0x%llX, 0x%llX rounded to SectionAlignment.",
               *sizeOfImage, static_cast<unsigned long long>(end), static_cast<unsigned long long>(aligned)));
  }

  void Checksum() {
    const DirectoryEntry security = image_.directory(Directory::Security);
    const std::optional<std::uint32_t> stored = OptionalField(64);
    const std::optional<std::uint16_t> subsystem = U16(image_.optionalHeader() + 68);
    // These cheap tests come before FilePassChecksum, which depends on the pass over the whole
    // file. Only a file with a certificate table is judged, and of those only native-subsystem
    // files and DLLs.
    if (security.virtualAddress == 0 || security.size == 0 || !stored) return;
    const bool driver = subsystem && *subsystem == kSubsystemNative;
    if (!driver && (image_.characteristics() & kFileDll) == 0) return;
    // A pass over the file that could not read it has its own entry among the failures.
    const std::optional<std::uint32_t> checksum = FilePassChecksum(image_);
    if (!checksum) return;
    const std::uint32_t computed = *checksum;
    if (computed != *stored)
      Add("checksum_mismatch", strf("The signed %s stores the checksum 0x%X, but its bytes sum to 0x%X.",
                                    driver ? "driver" : "DLL", *stored, computed));
  }

  void TlsCallbacks() {
    const std::optional<std::uint64_t> first = FirstTlsCallback(image_);
    if (first)
      Add("tls_callbacks", strf("TLS callbacks run before the entry point, the first at 0x%llX.",
                                static_cast<unsigned long long>(*first)));
  }

  // A directory that the loader reads although its own Size says there is less, or nothing, to read.
  void SizesIgnored() {
    for (const DirectoryRule& rule : DirectoryRules()) {
      if (!SizeIgnored(image_, rule.directory)) continue;
      const DirectoryEntry entry = image_.directory(rule.directory);
      Add("directory_size_ignored",
          strf("The %s's Size is 0x%X, but the loader reads it at RVA 0x%X whatever its Size.", rule.name,
               entry.size, entry.virtualAddress));
    }
  }

  // The file offset of rva as the section table places it, even where that lies past the file's end.
  std::optional<std::uint64_t> UnclampedOffset(std::uint32_t rva) const {
    // The headers are mapped from the start of the file, so below SizeOfHeaders an RVA equals its
    // file offset.
    if (rva < image_.sizeOfHeaders()) return rva;
    // Testing rva against the start first keeps the subtraction from wrapping. For a section at
    // RVA 0x2000 with 0x400 raw bytes at offset 0x600, RVA 0x2100 gives 0x700, while 0x2400 has no
    // raw data behind it and matches nothing.
    for (const SectionFacts& section : sections_)
      if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize)
        return std::uint64_t{section.rawPointer} + (rva - section.virtualAddress);
    return std::nullopt;
  }

  void TablesPastEnd() {
    static constexpr struct {
      Directory directory;
      const char* name;
    } kTables[] = {{Directory::Import, "import"}, {Directory::Export, "export"}};
    for (const auto& table : kTables) {
      const DirectoryEntry entry = image_.directory(table.directory);
      if (entry.virtualAddress == 0 || entry.size == 0) continue;
      const std::optional<std::uint64_t> offset = UnclampedOffset(entry.virtualAddress);
      // Added in 64 bits, so a huge size cannot wrap back into the file. A table of 0x200 bytes at
      // 0x700 ends at 0x900 and is reported for a file of 0x800 bytes.
      if (offset && *offset + entry.size > view_.size())
        Add("table_past_end_of_file",
            strf("The %s table (0x%X bytes at offset 0x%llX) runs past the end of the file at 0x%llX.", table.name,
                 entry.size, static_cast<unsigned long long>(*offset), static_cast<unsigned long long>(view_.size())));
    }
  }

  // Linkers give each import descriptor its own thunk arrays. Descriptors that share one make the
  // import table hold descriptors x thunks imports out of a few bytes: a table built to swamp tools.
  void SharedThunkArrays() {
    const DirectoryEntry entry = image_.directory(Directory::Import);
    if (entry.virtualAddress == 0) return;
    const std::optional<std::uint64_t> start = image_.RvaToOffset(entry.virtualAddress);
    if (!start) return;
    constexpr std::uint64_t kDescriptorSize = 20;
    std::map<std::uint32_t, std::uint32_t> readers;  // thunk array RVA: descriptors reading it
    for (std::uint64_t at = *start; view_.contains(at, kDescriptorSize); at += kDescriptorSize) {
      const std::uint32_t lookup = view_.u32(at), name = view_.u32(at + 12), iat = view_.u32(at + 16);
      if (lookup == 0 && name == 0 && iat == 0) break;
      const std::uint32_t thunks = lookup != 0 ? lookup : iat;
      if (thunks != 0) ++readers[thunks];
    }
    for (const auto& [rva, count] : readers)
      if (count > 1)
        Add("shared_import_thunks",
            strf("%u import descriptors read the one thunk array at RVA 0x%X.", static_cast<unsigned>(count), rva));
  }

  // The walker's own warnings: a directory that refers back to itself or an ancestor, a tree deeper
  // than any loader follows, more entries than the file has room for. It reads through the checked
  // reader; a tree it cannot read has failed the report in the resource block already, and is not
  // judged here.
  void Resources() {
    if (image_.directory(Directory::Resource).virtualAddress == 0) return;
    try {
      // The leaves are ignored, as only the walker's warnings matter here. If the walk throws, no
      // resource warning has been added yet.
      const ResourceTree tree = WalkResourceTree(image_, [](const ResourceLeaf&) {});
      for (const ResourceWarning& warning : tree.warnings) {
        std::string message = warning.message;
        if (!message.empty() && message.back() != '.') message += '.';
        // The cast to unsigned char is required: std::toupper is undefined for negative values
        // other than EOF.
        if (!message.empty()) message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
        Add(warning.id, std::move(message));
      }
    } catch (const AnalysisError&) {
    }
  }

  void Overlay() {
    // FindOverlay reads the section table through the checked reader: only when all of it is there.
    if (!allHeaders_) return;
    // The type needs its namespace because this member function, also called Overlay, hides it
    // inside the class.
    const std::optional<vantrel::Overlay> overlay = FindOverlay(image_);
    if (!overlay) return;
    Add("overlay", strf("0x%llX bytes at offset 0x%llX lie past the image's headers and sections.",
                        static_cast<unsigned long long>(overlay->size), static_cast<unsigned long long>(overlay->offset)));
    // A signer puts the certificate table last: what follows it was added after signing.
    const std::uint64_t after = overlay->afterCertificates;
    // These bytes are the tail of the overlay, so their start is counted back from its end: an
    // overlay of 0x300 bytes at 0x1000 with 0x100 after the certificates gives 0x1200.
    if (after != 0)
      Add("data_after_signature",
          strf("0x%llX bytes at offset 0x%llX follow the certificate table, added after the file was signed.",
               static_cast<unsigned long long>(after),
               static_cast<unsigned long long>(overlay->offset + overlay->size - after)));
  }

  bool HasReproEntry() const {
    const DirectoryEntry debug = image_.directory(Directory::Debug);
    if (debug.virtualAddress == 0 || debug.size == 0) return false;
    const std::optional<std::uint64_t> first = image_.RvaToOffset(debug.virtualAddress);
    if (!first) return false;
    // The division drops an incomplete entry at the end: 60 bytes hold two entries of 28.
    const std::uint32_t count = std::min<std::uint32_t>(debug.size / kDebugEntrySize, kMaxDebugEntries);
    for (std::uint32_t index = 0; index < count; ++index) {
      // The type is at offset 12 of its entry, so for the second entry it is read 40 bytes after
      // the first one's start.
      const std::optional<std::uint32_t> type = U32(*first + kDebugEntrySize * index + 12);
      // Offsets only grow, so once one type lies outside the file the later ones do too.
      if (!type) return false;
      if (*type == kDebugTypeRepro) return true;
    }
    return false;
  }

  void TimeStamp() {
    const std::optional<std::uint32_t> stamp = U32(image_.fileHeader() + 4);
    if (!stamp) return;
    // Tested before the date, since a hash read as a time could fall in the future and give a
    // misleading second warning.
    if (HasReproEntry()) {
      Add("reproducible_timestamp",
          strf("The TimeDateStamp 0x%X is a hash of the build (a REPRO debug entry says so), not a date.", *stamp));
    } else if (static_cast<std::int64_t>(*stamp) > static_cast<std::int64_t>(std::time(nullptr))) {
      Add("future_timestamp",
          strf("The TimeDateStamp 0x%X (%s) lies in the future.", *stamp, FormatIsoTimeStamp(*stamp).c_str()));
    }
  }

  const ImageContext& image_;
  const ByteView& view_;
  std::vector<SectionFacts> sections_;
  bool allHeaders_ = false;
  std::vector<Warning> warnings_;
};

}  // namespace

void DumpAnomalies(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  std::vector<Warning> warnings = Judge(image).Run();
  for (const ImageContext::BlockFailureNote& failure : image.blockFailures())
    warnings.push_back({"block_not_read", strf("The %s block could not be read to its end: %s", failure.block.c_str(),
                                               failure.message.c_str())});
  out.Title("[ Anomalies ]");
  out.Role(ReportColor::clGreen);
  out.Open("anomalies", Shape::Array);
  if (warnings.empty()) out.Text("- None -");
  out.Role(ReportColor::clWarning);
  std::map<std::string_view, unsigned> shown;
  for (const Warning& warning : warnings) {
    if (++shown[warning.id] > kMaxWarningsPerKind) continue;
    out.Open(nullptr, Shape::Object);
    out.Values({"id", "message"}, "\t%s: %s", warning.id, warning.message.c_str());
    out.Close();
  }
  for (const auto& [id, count] : shown) {
    if (count <= kMaxWarningsPerKind) continue;
    const std::string message = strf("%u more warnings of this kind are not listed.", count - kMaxWarningsPerKind);
    out.Open(nullptr, Shape::Object);
    out.Values({"id", "message"}, "\t%s: %s", std::string(id).c_str(), message.c_str());
    out.Close();
  }
  out.Role(ReportColor::clGreen);
  out.Text("");
}

}  // namespace vantrel
