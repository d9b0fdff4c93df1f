// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <optional>

#include "dump_routines.h"

namespace vantrel {
namespace {

// Far more callbacks than any linker emits; a list that runs on past it is not a list.
constexpr std::uint64_t kMaxCallbacks = 4096;

// The callback array holds VAs up to a zero one. It lies in initialised data in practice; an
// array that no file byte backs is all zeros when loaded, so it lists nothing.
template <bool kWide>
void DumpCallbacks(const ImageContext& image, ReportPrinter& out, std::uint64_t addressOfCallbacks) {
  const ByteView& view = image.view();
  constexpr std::uint64_t kSize = kWide ? 8 : 4;
  const std::optional<std::uint32_t> arrayRva = image.VaToRva(addressOfCallbacks);
  const std::optional<std::uint64_t> array = arrayRva ? image.RvaToOffset(*arrayRva) : std::nullopt;
  if (!array) {
    out.Text("\t(the callback array has no bytes in the file)");
    return;
  }
  std::uint64_t index = 0;
  for (; index < kMaxCallbacks; ++index) {
    const std::uint64_t va = kWide ? view.u64(*array + kSize * index) : view.u32(*array + kSize * index);
    if (va == 0) break;
    out.Open(nullptr, Shape::Object);
    const std::optional<std::uint32_t> rva = image.VaToRva(va);
    if constexpr (kWide) {
      if (rva) {
        out.Values({"va", "rva"}, "\t0x%llX (RVA 0x%X)", static_cast<unsigned long long>(va), *rva);
      } else {
        out.Values({"va"}, "\t0x%llX", static_cast<unsigned long long>(va));
      }
    } else {
      if (rva) {
        out.Values({"va", "rva"}, "\t0x%X (RVA 0x%X)", static_cast<unsigned>(va), *rva);
      } else {
        out.Values({"va"}, "\t0x%X", static_cast<unsigned>(va));
      }
    }
    out.Close();
  }
  if (index == kMaxCallbacks) out.Values({nullptr}, "\t(the list stops after %u callbacks)", unsigned{kMaxCallbacks});
}

// The TLS alignment in the Characteristics' bits 20 to 23, as a section's alignment is coded.
void DumpCharacteristics(ReportPrinter& out, std::uint32_t characteristics) {
  static const char* const kAlignments[] = {
      "",          " (ALIGN_1BYTES)",   " (ALIGN_2BYTES)",   " (ALIGN_4BYTES)",   " (ALIGN_8BYTES)",
      " (ALIGN_16BYTES)",  " (ALIGN_32BYTES)",  " (ALIGN_64BYTES)",  " (ALIGN_128BYTES)", " (ALIGN_256BYTES)",
      " (ALIGN_512BYTES)", " (ALIGN_1024BYTES)", " (ALIGN_2048BYTES)", " (ALIGN_4096BYTES)", " (ALIGN_8192BYTES)",
      ""};
  out.ValuesWithSuffix({"characteristics"}, kAlignments[characteristics >> 20 & 0xF], "Characteristics       : 0x%X",
                       characteristics);
}

}  // namespace

void DumpTlsDirectory(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const DirectoryEntry entry = image.directory(Directory::Tls);
  if (entry.virtualAddress == 0 || entry.size == 0) return;
  const ByteView& view = image.view();
  out.Role(ReportColor::clInactiveCaption);
  out.Text("[ TLS Directory ]");
  out.Role(ReportColor::clGreen);
  out.Open("tls", Shape::Object);

  // IMAGE_TLS_DIRECTORY64 widens the four addresses; the two 32-bit fields follow them.
  std::uint64_t addressOfCallbacks = 0;
  if (image.isPE32Plus()) {
    const std::uint64_t directory = image.RequireOffset(entry.virtualAddress, 40);
    out.Values({"start_address_of_raw_data"}, "StartAddressOfRawData : 0x%llX",
               static_cast<unsigned long long>(view.u64(directory)));
    out.Values({"end_address_of_raw_data"}, "EndAddressOfRawData   : 0x%llX",
               static_cast<unsigned long long>(view.u64(directory + 8)));
    out.Values({"address_of_index"}, "AddressOfIndex        : 0x%llX",
               static_cast<unsigned long long>(view.u64(directory + 16)));
    addressOfCallbacks = view.u64(directory + 24);
    out.Values({"address_of_callbacks"}, "AddressOfCallBacks    : 0x%llX",
               static_cast<unsigned long long>(addressOfCallbacks));
    out.Values({"size_of_zero_fill"}, "SizeOfZeroFill        : 0x%X", view.u32(directory + 32));
    DumpCharacteristics(out, view.u32(directory + 36));
  } else {
    const std::uint64_t directory = image.RequireOffset(entry.virtualAddress, 24);
    out.Values({"start_address_of_raw_data"}, "StartAddressOfRawData : 0x%X", view.u32(directory));
    out.Values({"end_address_of_raw_data"}, "EndAddressOfRawData   : 0x%X", view.u32(directory + 4));
    out.Values({"address_of_index"}, "AddressOfIndex        : 0x%X", view.u32(directory + 8));
    addressOfCallbacks = view.u32(directory + 12);
    out.Values({"address_of_callbacks"}, "AddressOfCallBacks    : 0x%X", static_cast<unsigned>(addressOfCallbacks));
    out.Values({"size_of_zero_fill"}, "SizeOfZeroFill        : 0x%X", view.u32(directory + 16));
    DumpCharacteristics(out, view.u32(directory + 20));
  }

  out.Open("callbacks", Shape::Array);
  if (addressOfCallbacks != 0) {
    out.Text("Callbacks             :");
    if (image.isPE32Plus()) {
      DumpCallbacks<true>(image, out, addressOfCallbacks);
    } else {
      DumpCallbacks<false>(image, out, addressOfCallbacks);
    }
  }
  out.Close();
  out.Close();
  out.Text("");
}

}  // namespace vantrel
