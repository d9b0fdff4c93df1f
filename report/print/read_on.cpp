// SPDX-License-Identifier: Apache-2.0
#include "read_on.h"

#include <cstring>

#include "line.h"
#include "section_header.h"

namespace vantrel {
namespace {

// The report's own blocks: their first unread field is where the text's failure path begins.
bool IsReportBlock(const char* block) {
  for (const char* own : {"file_header", "optional_header", "data_directories", "sections", "import_details",
                          "export_details"})
    if (std::strcmp(block, own) == 0) return true;
  return false;
}

// The file offset the loader gives rva, even past the end of a file cut short; empty when it lies
// in no section's raw data (nor in the headers).
std::optional<std::uint64_t> LoaderOffset(const ImageContext& image, std::uint32_t rva) {
  if (rva < image.sizeOfHeaders()) return rva;
  const ByteView& view = image.view();
  for (unsigned index = 0; index < image.numberOfSections(); ++index) {
    const std::uint64_t header = SectionHeaderOffset(image.sectionTable(), index);
    if (!view.contains(header, kSectionHeaderSize)) break;
    const SectionHeader section = ReadSectionHeader(view, header);
    if (rva >= section.virtualAddress && rva - section.virtualAddress < section.sizeOfRawData)
      return std::uint64_t{section.pointerToRawData} + (rva - section.virtualAddress);
  }
  return std::nullopt;
}

// What an RVA that gave no readable field maps to, as the loader maps the image.
std::string WhereRvaLies(const ImageContext& image, std::uint32_t rva) {
  if (rva < image.sizeOfHeaders() && rva >= image.view().size())
    return strf("it lies in the headers, which end at 0x%X, past the end of the file", image.sizeOfHeaders());
  if (rva < image.sizeOfHeaders()) return strf("it lies in the headers, which end at 0x%X", image.sizeOfHeaders());
  if (const std::optional<std::uint64_t> offset = LoaderOffset(image, rva))
    return strf("the loader maps it to offset 0x%llX, past the end of the file at 0x%llX",
                static_cast<unsigned long long>(*offset), static_cast<unsigned long long>(image.view().size()));
  return "no section's raw data holds it";
}

}  // namespace

std::string UnreadFieldMessage(const ImageContext& image, const UnreadFieldName& name, const AnalysisError& error) {
  const auto hex = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
  const std::uint64_t fileSize = image.view().size();
  // An offset that is not where the loader puts the RVA was made up by the translation: the RVA
  // tells more.
  const bool pastEnd = !error.hasOffset() || error.offset() >= fileSize;
  if (name.rva && pastEnd && (!error.hasOffset() || LoaderOffset(image, *name.rva) != error.offset()))
    return strf("%s: RVA 0x%X maps to no byte of the file (%s)", name.what, *name.rva,
                WhereRvaLies(image, *name.rva).c_str());
  if (name.rva && pastEnd)
    return strf("%s: RVA 0x%X is at offset 0x%llX, past the end of the file at 0x%llX", name.what, *name.rva,
                hex(error.offset()), hex(fileSize));
  if (pastEnd)
    return strf("%s: offset 0x%llX lies past the end of the file at 0x%llX", name.what, hex(error.offset()),
                hex(fileSize));
  return strf("%s: the 0x%llX bytes at offset 0x%llX run past the end of the file at 0x%llX", name.what,
              hex(error.length()), hex(error.offset()), hex(fileSize));
}

AnalysisError DescribedError(const ImageContext& image, const UnreadFieldName& name, const AnalysisError& error) {
  const std::uint64_t fileSize = image.view().size();
  // A read that starts past the end has no place in the file; one that starts inside keeps its own.
  const bool inFile = error.hasOffset() && error.offset() < fileSize;
  return AnalysisError::Described(UnreadFieldMessage(image, name, error), inFile, inFile ? error.offset() : 0,
                                  inFile ? error.length() : 0);
}

void NoteTextStop(const ImageContext& image, const UnreadFieldName& name, const AnalysisError& error) {
  if (!IsReportBlock(name.block)) return;
  const AnalysisError described = DescribedError(image, name, error);
  image.NoteUnread({name.block, described.what(), described.hasOffset(), described.offset(), described.length()});
}

void NoteUnreadField(const ImageContext& image, ReportPrinter& out, const UnreadFieldName& name,
                     const std::string& path, const AnalysisError& error) {
  const AnalysisError described = DescribedError(image, name, error);
  BlockFailure failure{name.block, described.what()};
  failure.field = path;
  if (described.hasOffset()) {
    failure.hasRead = true;
    failure.offset = described.offset();
    failure.length = described.length();
  } else if (name.rva) {
    failure.hasRva = true;
    failure.rva = *name.rva;
  }
  if (IsReportBlock(name.block))
    image.NoteUnread({name.block, described.what(), described.hasOffset(), described.offset(), described.length()});
  out.FieldUnread(failure);
}

}  // namespace vantrel
