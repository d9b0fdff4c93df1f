// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byte_view.h"

namespace vantrel {

class FilePassTask;

enum class Layout { Pe32, Pe32Plus };

// Data-directory entries by their index in the optional header.
enum class Directory : unsigned {
  Export, Import, Resource, Exception, Security, BaseReloc, Debug, Architecture,
  GlobalPtr, Tls, LoadConfig, BoundImport, Iat, DelayImport, ComDescriptor,
};

struct DirectoryEntry {
  std::uint32_t virtualAddress = 0;
  std::uint32_t size = 0;
};

// What every block needs to know about the image, read once before the report is written: the
// layout, where the headers lie, the data directories and the section table. It is built without
// failing: a field that lies outside the file reads as zero here, and the block that shows it
// fails the analysis where the report reaches it, so a cut file still gets every line before the cut.
class ImageContext {
 public:
  ImageContext(ByteView view, std::uint64_t lfanew);

  const ByteView& view() const { return view_; }
  // Whether the report was asked for the blocks beyond the specified ones; work that only they
  // need (a pass over the whole file) is skipped otherwise.
  bool allBlocks() const { return allBlocks_; }
  void setAllBlocks(bool all) { allBlocks_ = all; }
  // Whether the facts that read the whole file (hashes, entropy, checksum, file digest) are made.
  bool wholeFile() const { return wholeFile_; }
  void setWholeFile(bool whole) { wholeFile_ = whole; }
  // The one pass over the whole file (file_pass.h), once it was started.
  std::shared_ptr<FilePassTask>& filePassTask() const { return filePass_; }
  Layout layout() const { return layout_; }
  bool isPE32Plus() const { return layout_ == Layout::Pe32Plus; }

  std::uint64_t fileHeader() const { return fileHeader_; }
  std::uint64_t optionalHeader() const { return fileHeader_ + 20; }
  std::uint64_t dataDirectories() const { return optionalHeader() + (isPE32Plus() ? 112 : 96); }
  std::uint64_t sectionTable() const { return sectionTable_; }
  std::uint16_t numberOfSections() const { return numberOfSections_; }

  DirectoryEntry directory(Directory which) const { return directories_[static_cast<unsigned>(which)]; }

  // Header fields that several blocks judge the image by (zero where they lie outside the file).
  std::uint16_t machine() const { return machine_; }
  std::uint16_t characteristics() const { return characteristics_; }
  std::uint16_t dllCharacteristics() const { return dllCharacteristics_; }
  std::uint64_t imageBase() const { return imageBase_; }
  std::uint32_t sizeOfImage() const { return sizeOfImage_; }
  std::uint32_t sizeOfHeaders() const { return sizeOfHeaders_; }

  // The file offset of rva as the loader maps the image: inside the headers, or inside a
  // section's raw data. Empty for an address that no byte of the file backs. The blocks beyond
  // the specified report use this; those use RvaToFileDelta.
  std::optional<std::uint64_t> RvaToOffset(std::uint32_t rva) const;
  // The file offset of a structure of length bytes at rva; a structure that no file byte backs
  // fails the analysis through the reader, like a read outside the file.
  std::uint64_t RequireOffset(std::uint32_t rva, std::uint64_t length) const {
    const std::optional<std::uint64_t> offset = RvaToOffset(rva);
    if (!offset) throw AnalysisError::NotInFile(rva, length);
    view_.require(*offset, length);
    return *offset;
  }
  // The RVA of a virtual address of the image, when it lies above the image base.
  std::optional<std::uint32_t> VaToRva(std::uint64_t va) const;

  // Blocks beyond the report that could not be read to their end, for the anomalies block.
  struct BlockFailureNote {
    std::string block;
    std::string message;
  };
  void RecordBlockFailure(std::string block, std::string message) const {
    blockFailures_.push_back({std::move(block), std::move(message)});
  }
  const std::vector<BlockFailureNote>& blockFailures() const { return blockFailures_; }

  // The first field of the report's own blocks that could not be read while a printer read on
  // past it (read_on.h): where the report's text ends in its failure path.
  struct UnreadField {
    std::string block;
    std::string message;  // the read's own error, as the text's failure path gives it
    bool hasRead = false;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  void NoteUnread(UnreadField field) const {
    if (!firstUnread_) firstUnread_ = std::move(field);
  }
  const std::optional<UnreadField>& firstUnread() const { return firstUnread_; }

  // The delta that turns rva into a file offset: offset = rva - delta, modulo 2^32. Reads the
  // section table through the checked reader on its first use.
  std::uint32_t RvaToFileDelta(std::uint32_t rva) const;
  // The file offset of rva, translated through its own delta.
  std::uint64_t OffsetOf(std::uint32_t rva) const { return static_cast<std::uint32_t>(rva - RvaToFileDelta(rva)); }

 private:
  std::uint32_t TolerantU32(std::uint64_t offset) const { return view_.contains(offset, 4) ? view_.u32(offset) : 0; }

  ByteView view_;
  bool allBlocks_ = false;
  bool wholeFile_ = true;
  mutable std::shared_ptr<FilePassTask> filePass_;
  mutable std::vector<BlockFailureNote> blockFailures_;
  mutable std::optional<UnreadField> firstUnread_;
  Layout layout_ = Layout::Pe32;
  std::uint64_t fileHeader_ = 0;
  std::uint64_t sectionTable_ = 0;
  std::uint16_t numberOfSections_ = 0;
  DirectoryEntry directories_[16] = {};
  std::uint16_t machine_ = 0;
  std::uint16_t characteristics_ = 0;
  std::uint16_t dllCharacteristics_ = 0;
  std::uint64_t imageBase_ = 0;
  std::uint32_t sizeOfImage_ = 0;
  std::uint32_t sizeOfHeaders_ = 0;

  // For each section header (in stored order), the highest raw-data end so far and its delta.
  struct SectionSpan {
    std::uint32_t highestEnd;
    std::uint32_t delta;
  };
  mutable std::vector<SectionSpan> sectionSpans_;
  mutable bool sectionSpansReady_ = false;
};

}  // namespace vantrel
