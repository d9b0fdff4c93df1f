// SPDX-License-Identifier: Apache-2.0
#pragma once

// Offsets and sizes of the PE/COFF structures that more than one part of the analysis reads.

#include <cstdint>

namespace vantrel {

inline constexpr std::uint16_t kDosSignature = 0x5A4D;  // "MZ"
inline constexpr std::uint32_t kPeSignature = 0x4550;   // "PE\0\0"
inline constexpr std::uint64_t kLfanewOffset = 0x3C;

inline constexpr std::uint64_t kFileHeaderSize = 20;
inline constexpr std::uint64_t kDataDirectorySize = 8;
inline constexpr std::uint64_t kSectionHeaderSize = 40;
inline constexpr std::uint64_t kSectionNameSize = 8;
inline constexpr std::uint64_t kImportDescriptorSize = 20;
inline constexpr std::uint64_t kExportDirectorySize = 40;

// Fields of a section header, from its start.
namespace section_header {
inline constexpr std::uint64_t kName = 0;
inline constexpr std::uint64_t kVirtualSize = 8;
inline constexpr std::uint64_t kVirtualAddress = 12;
inline constexpr std::uint64_t kSizeOfRawData = 16;
inline constexpr std::uint64_t kPointerToRawData = 20;
inline constexpr std::uint64_t kPointerToRelocations = 24;
inline constexpr std::uint64_t kPointerToLinenumbers = 28;
inline constexpr std::uint64_t kNumberOfRelocations = 32;
inline constexpr std::uint64_t kNumberOfLinenumbers = 34;
inline constexpr std::uint64_t kCharacteristics = 36;
}  // namespace section_header

}  // namespace vantrel
